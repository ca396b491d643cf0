#pragma once

#include <string>

#include "raster/ZEBRasterLayer.h"

// Raster layer over a pre-rendered tile cache: an envelope file (extension "cdi"), the tiling
// scheme "conf.xml" beside it and the folder "_alllayers" holding level folders "L%02X", row
// folders "R%08X" and paletted PNG tiles "C%08X.PNG". Read only.
class ZEB_API ZEBCtfLayer : public ZEBRasterLayer {
public:
    static constexpr int kMaxLevels = 1024;

    ~ZEBCtfLayer() override = default;
    ZEBCtfLayer(const ZEBCtfLayer&) = delete;
    ZEBCtfLayer& operator=(const ZEBCtfLayer&) = delete;

    // Null for another extension, a configuration that does not load, misses an element or
    // holds an unusable value (a tile size or resolution not above 0, a level id outside
    // 0..1023), or whose scheme file or tile folder lies outside the envelope file's folder.
    // Name: the envelope file's path; caption: its folder.
    static ZEBCtfLayer* open(const char* path);

    int GetRasterLayerType() override { return RASTER_LAYER_CTF; }
    ZEBEnvlopeD get_envlope() override;
    // Missing folders and tiles, and tiles that are not paletted PNGs of the cache's tile size,
    // are reported through the library's error function and left white.
    void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) override;

    // The level drawn at a view scale (-1 without listed levels): see zeb::choose_raster_level.
    int choose_level(double scale) const;
    int get_lod_count() const { return lod_count; }
    double get_level_resolution(int level) const {
        return level >= 0 && level < lod_count ? level_resolutions[level] : 0;
    }
    const std::string& get_tiles_folder() const { return tiles_folder; }

private:
    ZEBCtfLayer() = default;

    double cache_minx = 0, cache_miny = 0, cache_maxx = 0, cache_maxy = 0;
    double origin_x = 0, origin_y = 0;
    int tile_rows = 0;  // tile height in pixels
    int tile_cols = 0;  // tile width in pixels
    int lod_count = 0;
    double level_resolutions[kMaxLevels] = {};
    std::string tile_format;
    std::string tiles_folder;
};
