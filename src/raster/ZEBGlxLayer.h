#pragma once

#include "base_lib/ZEBMemoryPool.h"
#include "raster/ZEBRasterGlx.h"
#include "raster/ZEBRasterLayer.h"

// Raster layer over one GLX pyramid file. Drawing picks the level that suits the view scale,
// assembles the blocks the view touches and stretches the part inside the data extent onto the
// target canvas (nearest neighbour).
class ZEB_API ZEBGlxLayer : public ZEBGenericMP<ZEBGlxLayer, 10>, public ZEBRasterLayer {
public:
    ZEBGlxLayer() = default;
    ~ZEBGlxLayer() override;
    ZEBGlxLayer(const ZEBGlxLayer&) = delete;
    ZEBGlxLayer& operator=(const ZEBGlxLayer&) = delete;

    // True when the last three characters are "glx" in any case.
    static bool accepts_path(const char* path);
    // Null for another extension or a file that does not open as a pyramid. Name: the path;
    // caption: the stem of its final component.
    static ZEBGlxLayer* open(const char* path);
    bool Ini(const char* path);

    int GetRasterLayerType() override { return RASTER_LAYER_GLX; }
    // The grid extent (whole blocks), valid; the default envelope before Ini.
    ZEBEnvlopeD get_envlope() override;
    void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) override;

    ZEBRasterGlx* get_glx() { return raster_file; }
    // Level drawn at a view scale: the coarsest whose resolution is at most the scale (within
    // 1e-10), else the finest; -1 before Ini.
    int choose_level(double scale) const;

private:
    ZEBRasterGlx* raster_file = nullptr;
};
