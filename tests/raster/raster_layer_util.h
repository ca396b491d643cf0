// Fixtures of the raster layer tests and benchmark: GeoTIFFs written through GDAL, rasters read
// back through GDAL, and drawing a layer into a fresh canvas.
#pragma once

#include <gdal.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/render/CDisplayCondition.h"
#include "layers/ZEBLayer.h"
#include "platform/Canvas.h"

namespace quendel_test {

struct LayerRelease {
    void operator()(ZEBLayer* l) const { ZEBReleaseObject(l); }
};
using LayerPtr = std::unique_ptr<ZEBLayer, LayerRelease>;

// Colour of source pixel (x, y): constant over cells of `cell` pixels, one of 8 colours.
inline pl::Color cell_color(int x, int y, int cell) {
    static const pl::Color kColors[8] = {pl::rgb(200, 30, 30),  pl::rgb(30, 160, 40), pl::rgb(20, 40, 210),
                                         pl::rgb(240, 220, 20), pl::rgb(0, 0, 0),     pl::rgb(120, 120, 120),
                                         pl::rgb(250, 250, 250), pl::rgb(10, 200, 220)};
    const unsigned cx = unsigned(x / cell), cy = unsigned(y / cell);
    return kColors[(cx * 7u + cy * 13u + (cx ^ cy)) % 8u];
}

// An RGB GeoTIFF of w x h pixels of size 1 with its top-left corner at (x0, y0), coloured by
// cell_color; with overviews (nearest) when asked.
inline bool write_cell_tif(const std::string& path, int w, int h, double x0, double y0, int cell,
                           bool overviews = false) {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), w, h, 3, GDT_Byte, nullptr);
    if (!ds) return false;
    double gt[6] = {x0, 1, 0, y0, 0, -1};
    GDALSetGeoTransform(ds, gt);
    std::vector<uint8_t> row(size_t(w) * 3);
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        for (int x = 0; x < w; ++x) {
            const pl::Color c = cell_color(x, y, cell);
            row[size_t(x)] = pl::red_of(c);
            row[size_t(w) + x] = pl::green_of(c);
            row[size_t(2 * w) + x] = pl::blue_of(c);
        }
        int bands[3] = {1, 2, 3};
        ok = GDALDatasetRasterIO(ds, GF_Write, 0, y, w, 1, row.data(), w, 1, GDT_Byte, 3, bands, 1, 0, w) == CE_None;
    }
    if (ok && overviews) {
        int levels[] = {2, 4, 8, 16, 32};
        ok = GDALBuildOverviews(ds, "NEAREST", 5, levels, 0, nullptr, nullptr, nullptr) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

// The first three bands of a raster as a 24-bit image (an empty image when it does not read).
inline pl::Image read_rgb(const std::string& path) {
    pl::Image img;
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return img;
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    int bands[3] = {3, 2, 1};
    if (GDALGetRasterCount(ds) < 3 || !img.create(w, h) ||
        GDALDatasetRasterIO(ds, GF_Read, 0, 0, w, h, img.data(), w, h, GDT_Byte, 3, bands, 3,
                            GSpacing(img.stride()), 1) != CE_None)
        img.reset();
    GDALClose(ds);
    return img;
}

constexpr pl::Color kUntouched = pl::rgb(255, 0, 255);

// Draws a layer into a w x h canvas first filled with kUntouched, the view centred at (cx, cy)
// at the given scale.
inline pl::Canvas draw_layer(ZEBLayer* layer, int w, int h, double cx, double cy, double scale) {
    pl::Canvas canvas(w, h);
    canvas.fill(kUntouched);
    CDisplayCondition* view = new CDisplayCondition();
    view->set_frame(w, h);
    view->set_center(_ZEB_POINT_D{cx, cy});
    view->set_scale(scale);
    layer->do_draw(nullptr, &canvas, view);
    ZEBReleaseObject(view);
    return canvas;
}

}  // namespace quendel_test
