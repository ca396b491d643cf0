// The shapefile layer over a damaged set: every record, row and cell.
#include "FuzzSet.h"
#include "FuzzWalk.h"
#include "layers/ZEBShapeLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::unpack_set(data, size, "layer.", {"shp", "shx", "dbf", "cpg"});
    ZEBShapeLayer* layer = ZEBShapeLayer::open((fuzz::work_dir() + "/layer.shp").c_str());
    if (!layer) return 0;
    fuzz::walk_layer(layer);
    ZEBReleaseObject(layer);
    return 0;
}
