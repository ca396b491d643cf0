// A VTN set with one file damaged: open, every record and row, then the export, whose
// shapefile must reopen with one record per feature.
#include "FuzzSet.h"
#include "FuzzWalk.h"
#include "layers/ZEBShapeLayer.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::unpack_set(data, size, "set.", {"gsf", "ZUM", "HWC", "uqa", "jyb", "xfy", "owz"});
    const std::string dir = fuzz::work_dir();
    ZEBVtnLayer* layer = ZEBVtnLayer::open((dir + "/set.gsf").c_str());
    if (!layer) return 0;
    fuzz::walk_layer(layer);
    const int count = layer->GetGeometryCount();
    ZEBVtnConvertEngine engine;
    const std::string out = dir + "/export.shp";
    if (engine.export_shapefile(layer, out.c_str(), nullptr, nullptr)) {
        ZEBShapeLayer* shp = ZEBShapeLayer::open(out.c_str());
        if (!shp || shp->GetGeometryCount() != count) std::abort();
        fuzz::walk_layer(shp);
        ZEBReleaseObject(shp);
    }
    ZEBReleaseObject(layer);
    return 0;
}
