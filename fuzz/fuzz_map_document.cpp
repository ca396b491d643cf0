// Map documents: any bytes load or are refused, and a map that loaded saves to a document
// that loads again with the same layers.
#include <cstdlib>
#include <string>

#include "FuzzSet.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CGisMap.h"
#include "platform/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The document and the small shapefile its seeds name beside it ("../m").
    fuzz::unpack_set(data, size, "m.", {"rhv", "shp", "shx", "dbf"});
    const std::string dir = fuzz::work_dir();
    CGisMap* map = new CGisMap(L"fuzz", new CDisplayCondition);
    map->get_display_condition()->set_frame(320, 240);
    const std::wstring doc = pl::utf8_to_wide(dir + "/m.rhv");
    if (map->from_rhv(doc.c_str())) {
        const std::wstring copy = pl::utf8_to_wide(dir + "/copy.rhv");
        if (!map->save_rhv(copy.c_str())) std::abort();  // a loaded map must save
        CGisMap* again = new CGisMap(L"again", new CDisplayCondition);
        if (!again->from_rhv(copy.c_str()) || again->get_layer_count() != map->get_layer_count()) std::abort();
        ZEBReleaseObject(again);
    }
    ZEBReleaseObject(map);
    return 0;
}
