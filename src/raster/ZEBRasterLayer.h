#pragma once

#include <string>
#include <vector>

#include "layers/ZEBGdalDrivers.h"
#include "base_lib/ZEBExport.h"
#include "layers/ZEBLayer.h"

// Kinds of raster layer (GetRasterLayerType).
enum RasterLayerType { RASTER_LAYER_BASE = 0, RASTER_LAYER_GLX = 1, RASTER_LAYER_GDAL = 2, RASTER_LAYER_CTF = 3 };

// Base of the raster layers. Rasters carry no projection: their extents and pixels are in the
// view's display coordinates. A raster layer's name is the full path of its data file, so that
// open(GetName()) reopens the same layer.
class ZEB_API ZEBRasterLayer : public ZEBLayer {
public:
    LayerType GetType() override { return LAYER_TYPE_RASTER; }
    CProjection* getProjection() override { return nullptr; }
    virtual int GetRasterLayerType() { return RASTER_LAYER_BASE; }

    // The raster kinds in turn: a path ending in "glx" (any case) is decided by the pyramid
    // kind alone; otherwise a file of the allowed GIS-library raster drivers, then a tile
    // cache (extension "cdi"). Null when no kind accepts the path.
    static ZEBRasterLayer* open(const char* path);

protected:
    ZEBRasterLayer() = default;
};

namespace zeb {

// Level for a view scale, over resolutions listed coarsest first (entries <= 0 are not
// levels): the first whose resolution is at most the scale (within 1e-10), so a scale equal
// to a level's resolution draws that level pixel for pixel; when none is, the last listed
// level. -1 when no entry is a level.
ZEB_API int choose_raster_level(const std::vector<double>& resolutions, double scale);

// Final component of a path ('/' or '\\' separated) without its last extension.
ZEB_API std::string path_stem_name(const char* path);

}  // namespace zeb
