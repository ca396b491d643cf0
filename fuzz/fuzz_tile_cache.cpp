// Tile cache configurations: the envelope file and the tiling scheme beside it load or are
// refused; a cache that opens draws (its missing tiles left white) into a small frame.
#include <cpl_error.h>

#include "FuzzSet.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"
#include "raster/ZEBCtfLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        return true;
    }();
    (void)quiet;
    fuzz::unpack_set(data, size, "", {"layers.cdi", "conf.xml"});
    ZEBCtfLayer* layer = ZEBCtfLayer::open((fuzz::work_dir() + "/layers.cdi").c_str());
    if (layer == nullptr) return 0;
    for (double scale : {1e-9, 0.5, 1.0, 2.0, 1e9}) layer->choose_level(scale);
    for (int l = -1; l <= layer->get_lod_count(); ++l) layer->get_level_resolution(l);
    auto* view = new CDisplayCondition;
    view->set_frame(64, 48);
    CGisMap* map = new CGisMap(L"fuzz", view);
    if (map->add_layer(layer) < 0) {
        ZEBReleaseObject(layer);
    } else {
        CDrawWork work;
        work.BeginWork(map);
        work.DrawMap();
        work.EndWork();
    }
    ZEBReleaseObject(map);
    return 0;
}
