// The layer factories. They live here, above every layer kind (shapefile and GIS-library
// vector layers in layers, VTN sets in vtn, the raster kinds here), so that each kind is
// called directly and no registration is needed.
#include <string>

#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBLayer.h"
#include "layers/ZEBShapeLayer.h"
#include "raster/ZEBRasterLayer.h"
#include "vtn/ZEBVtnLayer.h"
#if __has_include("layers/ZEBOgrLayer.h")
#include "layers/ZEBOgrLayer.h"
#define QUENDEL_HAS_OGR_LAYER 1
#endif

// Each kind is tried once, in this order: shapefile ("shp"), VTN set ("gsf"), then the
// GIS-library vector drivers (so a shapefile without its table still opens through them).
ZEBFeatureLayer* ZEBFeatureLayer::open(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    if (ZEBShapeLayer* shp = ZEBShapeLayer::open(path, true)) return shp;
    if (ZEBVtnLayer* vtn = ZEBVtnLayer::open(path, false)) return vtn;
#ifdef QUENDEL_HAS_OGR_LAYER
    if (ZEBOgrLayer* ogr = ZEBOgrLayer::open(path, true)) return ogr;
#endif
    return nullptr;
}

ZEBLayer* ZEBLayer::open(const char* path) {
    if (ZEBFeatureLayer* feature = ZEBFeatureLayer::open(path)) return feature;
    return ZEBRasterLayer::open(path);
}
