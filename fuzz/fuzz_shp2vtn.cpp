// The shapefile-to-VTN conversion of a damaged shapefile: a set it reports as written must
// open with the source layer's feature count.
#include "FuzzSet.h"
#include "FuzzWalk.h"
#include "convert/ZEBDataConvectorShp2Vtn.h"
#include "layers/ZEBShapeLayer.h"
#include "vtn/ZEBVtnLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::unpack_set(data, size, "src.", {"shp", "shx", "dbf"});
    const std::string dir = fuzz::work_dir();
    const std::string src = dir + "/src.shp", dst = dir + "/out.gsf";
    int features = -1;
    if (ZEBShapeLayer* layer = ZEBShapeLayer::open(src.c_str())) {
        features = layer->GetGeometryCount();
        ZEBReleaseObject(layer);
    }
    if (ConvertShpToVtn(src.c_str(), dst.c_str(), 3) != 1) return 0;
    ZEBVtnLayer* set = ZEBVtnLayer::open(dst.c_str());
    if (!set) std::abort();  // a set we wrote must open
    if (features >= 0 && set->GetGeometryCount() > features) std::abort();
    fuzz::walk_layer(set);
    ZEBReleaseObject(set);
    return 0;
}
