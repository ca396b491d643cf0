// Import of any raster GDAL reads into a new 24-bit GLX pyramid, one windowed read per block.
#include <gdal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base_lib/ZEBObject.h"
#include "raster/ZEBRasterGlx.h"

namespace {

void register_raster_drivers() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

struct DatasetCloser {
    void operator()(void* ds) const {
        if (ds) GDALClose(ds);
    }
};
using DatasetPtr = std::unique_ptr<void, DatasetCloser>;

enum class SourceKind { Grey, Palette, Rgb };

// How the pixels of one block are read and turned into blue, green, red.
struct SourcePlan {
    SourceKind kind = SourceKind::Grey;
    GDALDataType type = GDT_Byte;
    int band_count = 1;
    int band_map[3] = {0, 0, 0};
    int pixel_bytes = 1;
    std::vector<std::array<unsigned char, 3>> lut;  // palette index -> blue, green, red
};

unsigned char clamp_byte(short v) { return static_cast<unsigned char>(std::clamp<int>(v, 0, 255)); }

// Picks the bands by colour interpretation (the last band of each kind wins): grey first,
// then a palette band through its own colour table, then red, green and blue.
bool plan_source(GDALDatasetH ds, SourcePlan& plan) {
    int grey = 0, pal = 0, red = 0, green = 0, blue = 0;
    const int count = GDALGetRasterCount(ds);
    for (int b = 1; b <= count; ++b) {
        switch (GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, b))) {
            case GCI_GrayIndex: grey = b; break;
            case GCI_PaletteIndex: pal = b; break;
            case GCI_RedBand: red = b; break;
            case GCI_GreenBand: green = b; break;
            case GCI_BlueBand: blue = b; break;
            default: break;  // alpha and undefined bands are not used
        }
    }
    if (grey != 0) {
        // Wider grey types are clamped to 0..255 by GDAL's conversion and shown as a grey ramp.
        plan.kind = SourceKind::Grey;
        plan.type = GDT_Byte;
        plan.band_count = 1;
        plan.band_map[0] = grey;
        plan.pixel_bytes = 1;
        return true;
    }
    if (pal != 0) {
        GDALRasterBandH band = GDALGetRasterBand(ds, pal);
        GDALColorTableH table = GDALGetRasterColorTable(band);
        if (table == nullptr) return false;
        const int entries = std::min(GDALGetColorEntryCount(table), 65536);
        plan.kind = SourceKind::Palette;
        plan.type = GDALGetRasterDataType(band) == GDT_Byte ? GDT_Byte : GDT_UInt16;
        plan.band_count = 1;
        plan.band_map[0] = pal;
        plan.pixel_bytes = plan.type == GDT_Byte ? 1 : 2;
        plan.lut.assign(plan.type == GDT_Byte ? 256 : 65536, {0, 0, 0});
        for (int k = 0; k < entries; ++k) {
            GDALColorEntry rgb;
            if (!GDALGetColorEntryAsRGB(table, k, &rgb)) {
                const GDALColorEntry* raw = GDALGetColorEntry(table, k);
                if (raw == nullptr) continue;
                rgb = *raw;
            }
            plan.lut[size_t(k)] = {clamp_byte(rgb.c3), clamp_byte(rgb.c2), clamp_byte(rgb.c1)};
        }
        return true;
    }
    if (red != 0 && green != 0 && blue != 0) {
        plan.kind = SourceKind::Rgb;
        plan.type = GDT_Byte;
        plan.band_count = 3;
        plan.band_map[0] = blue;
        plan.band_map[1] = green;
        plan.band_map[2] = red;
        plan.pixel_bytes = 3;
        return true;
    }
    return false;
}

// Value + 0.5 truncated toward zero, kept inside [lo, hi].
int round_into(double v, int lo, int hi) {
    v += 0.5;
    if (!(v > lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(v);
}

// The finest level's grid along one axis: whole blocks around a data span of `span` map units
// at resolution r, with the padding split into whole pixels (`before` of them left of or above
// the data). create_glx keeps such a grid; left to centre the data itself it would split an
// odd padding into half pixels and put the finest level half a pixel off the source's grid,
// so that each block would be resampled and a column and a row lost. False when the span is
// not a whole number of pixels.
bool aligned_padding(double span, double r, uint32_t block, double& before, double& grid_span) {
    const double pixels = span / r;
    const double whole = std::round(pixels);
    if (!(whole >= 1) || !(whole < 4294967296.0 * block) ||
        std::fabs(pixels - whole) > 1e-6 * std::max(1.0, whole))
        return false;
    const uint64_t n = uint64_t(whole);
    const uint64_t blocks = (n + block - 1) / block;
    before = double((blocks * block - n) / 2);
    grid_span = double(blocks) * block * r;
    return true;
}

bool same_file(const char* a, const char* b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

bool ZEBRasterGlx::import_gdal_tiff(const char* glx_path, const char* src_path, uint32_t block_width,
                                    uint32_t block_height, const double* extent,
                                    GDALProgressFunc progress, void* progress_arg) {
    if (glx_path == nullptr || src_path == nullptr || block_width == 0 || block_height == 0)
        return false;
    // Creating the pyramid over its own source would destroy the source.
    if (same_file(glx_path, src_path)) return false;
    register_raster_drivers();

    // Any raster GDAL reads; only the colour interpretation of its bands decides.
    DatasetPtr ds(GDALOpenEx(src_path, GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds) return false;
    const int width = GDALGetRasterXSize(ds.get());
    const int height = GDALGetRasterYSize(ds.get());
    if (width <= 0 || height <= 0) return false;

    // The import keeps its own georeferencing; the source dataset is never changed.
    double gt[6] = {0, 1, 0, 0, 0, 1};
    if (extent != nullptr) {
        const double minx = extent[0], miny = extent[1], maxx = extent[2], maxy = extent[3];
        if (!std::isfinite(minx) || !std::isfinite(miny) || !std::isfinite(maxx) ||
            !std::isfinite(maxy) || !(maxx > minx) || !(maxy > miny))
            return false;
        gt[0] = minx;
        gt[1] = (maxx - minx) / width;
        gt[3] = miny;
        gt[5] = (maxy - miny) / height;
    } else if (GDALGetGeoTransform(ds.get(), gt) != CE_None) {
        // An ungeoreferenced raster is placed at 0..width, 0..height.
        const double identity[6] = {0, 1, 0, 0, 0, 1};
        std::memcpy(gt, identity, sizeof gt);
    }
    for (double t : gt)
        if (!std::isfinite(t)) return false;
    // A rotated grid cannot be expressed in axis-aligned blocks.
    if (gt[2] != 0.0 || gt[4] != 0.0) return false;
    if (gt[1] == 0.0 || gt[5] == 0.0) return false;

    const double pixel_w = std::fabs(gt[1]);
    const double pixel_h = std::fabs(gt[5]);
    const bool mirrored = gt[1] < 0;  // column 0 lies at the raster's right edge
    // Row 0 at the bottom (a south-up raster); an explicit extent always puts row 0 at its top.
    const bool south_up = extent == nullptr && gt[5] > 0;
    const double x0 = gt[0];
    const double x1 = x0 + width * gt[1];
    const double min_x = std::min(x0, x1), max_x = std::max(x0, x1);
    const double ya = gt[3], yb = gt[3] + height * gt[5];
    const double max_y = std::max(ya, yb), min_y = std::min(ya, yb);
    const double resolution = pixel_w > gt[5] ? pixel_w : gt[5];

    SourcePlan plan;
    if (!plan_source(ds.get(), plan)) return false;

    ZEBRasterHead head{};
    head.data_minx = head.grid_minx = min_x;
    head.data_miny = head.grid_miny = min_y;
    head.data_maxx = head.grid_maxx = max_x;
    head.data_maxy = head.grid_maxy = max_y;
    double before = 0, grid_span = 0;
    if (aligned_padding(max_x - min_x, resolution, block_width, before, grid_span)) {
        head.grid_minx = min_x - before * resolution;
        head.grid_maxx = head.grid_minx + grid_span;
    }
    if (aligned_padding(max_y - min_y, resolution, block_height, before, grid_span)) {
        head.grid_maxy = max_y + before * resolution;
        head.grid_miny = head.grid_maxy - grid_span;
    }
    head.block_width = block_width;
    head.block_height = block_height;
    head.base_resolution = resolution;
    head.palette_count = 0;
    std::unique_ptr<ZEBRasterGlx, ZEBObjectReleaser> glx(create_glx(glx_path, &head));
    if (!glx) return false;

    auto fail = [&]() {
        glx.reset();
        pl::remove_regular_file(glx_path);
        return false;
    };
    if (!glx->begin_edit()) return fail();

    const ZEBRasterHead& h = *glx->raster_head;
    uint64_t total = 0;
    for (uint32_t k = 0; k < h.level_count; ++k)
        total += uint64_t(glx->level_table[k].block_cols) * glx->level_table[k].block_rows;

    const uint32_t stride = row_stride(block_width, 24);
    std::vector<unsigned char> block(h.block_bytes);
    std::vector<unsigned char> pixels(size_t(block_width) * block_height * plan.pixel_bytes);
    const int bw = int(std::min<uint32_t>(block_width, INT32_MAX));
    const int bh = int(std::min<uint32_t>(block_height, INT32_MAX));

    uint64_t done = 0;
    for (uint32_t level = 0; level < h.level_count; ++level) {
        const double v = glx->get_view_pixel(int(level));
        const ZEBRasterViewHead lv = glx->level_table[level];
        for (uint32_t row = 0; row < lv.block_rows; ++row) {
            for (uint32_t col = 0; col < lv.block_cols; ++col) {
                double bminx, bminy, bmaxx, bmaxy;
                glx->get_block_envlope(int(level), int(col), int(row), bminx, bminy, bmaxx, bmaxy);
                const double wminx = std::max(min_x, bminx), wmaxx = std::min(max_x, bmaxx);
                const double wminy = std::max(min_y, bminy), wmaxy = std::min(max_y, bmaxy);

                int sx0, sx1;
                if (!mirrored) {
                    sx0 = round_into((wminx - x0) / pixel_w, 0, width);
                    sx1 = round_into((wmaxx - x0) / pixel_w, 0, width);
                } else {
                    sx0 = round_into((x0 - wmaxx) / pixel_w, 0, width);
                    sx1 = round_into((x0 - wminx) / pixel_w, 0, width);
                }
                int sy0, sy1;
                if (!south_up) {
                    sy0 = round_into((max_y - wmaxy) / pixel_h, 0, height);
                    sy1 = round_into((max_y - wminy) / pixel_h, 0, height);
                } else {
                    sy0 = round_into((wminy - min_y) / pixel_h, 0, height);
                    sy1 = round_into((wmaxy - min_y) / pixel_h, 0, height);
                }
                const int dx0 = round_into((wminx - bminx) / v, 0, bw);
                const int dx1 = round_into((wmaxx - bminx) / v, 0, bw);
                const int dy0 = round_into((bmaxy - wmaxy) / v, 0, bh);
                const int dy1 = round_into((bmaxy - wminy) / v, 0, bh);
                const bool any = sx1 > sx0 && sy1 > sy0 && dx1 > dx0 && dy1 > dy0 && wmaxx > wminx &&
                                 wmaxy > wminy;
                const bool whole = any && dx0 == 0 && dy0 == 0 && dx1 == bw && dy1 == bh;

                // Pixels outside the raster are white; the row padding is written as zero.
                std::memset(block.data(), 0, block.size());
                if (!whole)
                    for (uint32_t r = 0; r < block_height; ++r)
                        std::memset(&block[size_t(r) * stride], 0xFF, size_t(block_width) * 3);

                if (any) {
                    const int dw = dx1 - dx0, dh = dy1 - dy0;
                    const GSpacing pix = plan.pixel_bytes;
                    const GSpacing line = GSpacing(dw) * pix;
                    const GSpacing band_space = plan.kind == SourceKind::Rgb ? 1 : 0;
                    if (GDALDatasetRasterIOEx(ds.get(), GF_Read, sx0, sy0, sx1 - sx0, sy1 - sy0,
                                              pixels.data(), dw, dh, plan.type, plan.band_count,
                                              plan.band_map, pix, line, band_space, nullptr) != CE_None)
                        return fail();
                    for (int ty = 0; ty < dh; ++ty) {
                        // Stored rows run from the block's bottom up.
                        unsigned char* dst =
                            &block[size_t(block_height - 1 - uint32_t(dy0 + ty)) * stride + size_t(dx0) * 3];
                        const int sy = south_up ? dh - 1 - ty : ty;
                        const unsigned char* src = &pixels[size_t(sy) * size_t(line)];
                        for (int k = 0; k < dw; ++k, dst += 3) {
                            const int sk = mirrored ? dw - 1 - k : k;
                            switch (plan.kind) {
                                case SourceKind::Grey:
                                    dst[0] = dst[1] = dst[2] = src[sk];
                                    break;
                                case SourceKind::Palette: {
                                    size_t index = src[size_t(sk) * pix];
                                    if (plan.type != GDT_Byte) {
                                        uint16_t wide;
                                        std::memcpy(&wide, &src[size_t(sk) * 2], 2);
                                        index = wide;
                                    }
                                    std::memcpy(dst, plan.lut[index].data(), 3);
                                    break;
                                }
                                case SourceKind::Rgb:
                                    std::memcpy(dst, &src[size_t(sk) * 3], 3);
                                    break;
                            }
                        }
                    }
                }
                if (!glx->write_view_block_byte(int(level), int(col), int(row), block.data())) return fail();
                ++done;
                if (progress) progress(double(done) / double(total), "", progress_arg);
            }
        }
    }
    if (!glx->save_edit()) return fail();
    return true;
}
