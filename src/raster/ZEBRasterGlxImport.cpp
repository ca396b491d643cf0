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
#include "layers/ZEBGdalDrivers.h"
#include "raster/ZEBRasterGlx.h"

namespace {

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

// The reason of a failed import, through GDAL's error handler as the host shows it.
bool fail_because(const char* format, const char* path = "") {
    CPLError(CE_Failure, CPLE_AppDefined, format, path);
    return false;
}

// Where the source lies on the pyramid's grid.
struct SourceGrid {
    int width, height;
    double x0, pixel_w, pixel_h, min_x, max_x, min_y, max_y;
    bool mirrored, south_up;
};

// One axis of a block's window: the source pixels [s0, s1) that fill the block pixels [d0, d1).
struct AxisWindow {
    int s0 = 0, s1 = 0, d0 = 0, d1 = 0;
    bool any = false;
};

AxisWindow x_window(const SourceGrid& g, double bminx, double bmaxx, double v, int bw) {
    AxisWindow a;
    const double wminx = std::max(g.min_x, bminx), wmaxx = std::min(g.max_x, bmaxx);
    if (!g.mirrored) {
        a.s0 = round_into((wminx - g.x0) / g.pixel_w, 0, g.width);
        a.s1 = round_into((wmaxx - g.x0) / g.pixel_w, 0, g.width);
    } else {
        a.s0 = round_into((g.x0 - wmaxx) / g.pixel_w, 0, g.width);
        a.s1 = round_into((g.x0 - wminx) / g.pixel_w, 0, g.width);
    }
    a.d0 = round_into((wminx - bminx) / v, 0, bw);
    a.d1 = round_into((wmaxx - bminx) / v, 0, bw);
    a.any = a.s1 > a.s0 && a.d1 > a.d0 && wmaxx > wminx;
    return a;
}

AxisWindow y_window(const SourceGrid& g, double bminy, double bmaxy, double v, int bh) {
    AxisWindow a;
    const double wminy = std::max(g.min_y, bminy), wmaxy = std::min(g.max_y, bmaxy);
    if (!g.south_up) {
        a.s0 = round_into((g.max_y - wmaxy) / g.pixel_h, 0, g.height);
        a.s1 = round_into((g.max_y - wminy) / g.pixel_h, 0, g.height);
    } else {
        a.s0 = round_into((wminy - g.min_y) / g.pixel_h, 0, g.height);
        a.s1 = round_into((wmaxy - g.min_y) / g.pixel_h, 0, g.height);
    }
    a.d0 = round_into((bmaxy - wmaxy) / v, 0, bh);
    a.d1 = round_into((bmaxy - wminy) / v, 0, bh);
    a.any = a.s1 > a.s0 && a.d1 > a.d0 && wmaxy > wminy;
    return a;
}

// The source pixel that GDAL's nearest-neighbour read of n pixels from s0 into d buffer pixels
// puts at each buffer position, computed as GDAL computes it, so that a level picked from
// full-resolution rows is the level a windowed read would give: rows take the centre of
// their span, columns step from the first centre (by whole pixels for a whole factor).
int nearest_row(int t, int s0, int n, int d, int limit) {
    const double v = (t + 0.5) * (double(n) / double(d)) + s0 + 1e-10;
    return int(std::min(std::max(0.0, v), double(limit - 1)));
}

void nearest_columns(int s0, int n, int d, int limit, std::vector<int>& out) {
    out.resize(size_t(d));
    const double inc = double(n) / double(d);
    const double start = 0.5 * inc + s0 + 1e-10;
    if (int(inc) == inc) {
        for (int t = 0; t < d; ++t) out[size_t(t)] = int(start) + t * int(inc);
        return;
    }
    double x = start;
    for (int t = 0; t < d; ++t, x += inc) out[size_t(t)] = int(std::min(std::max(0.0, x), double(limit - 1)));
}

// Blue, green, red of the source pixel at index k of a row read by plan.
inline void put_pixel(const SourcePlan& plan, const unsigned char* src, int k, unsigned char* dst) {
    switch (plan.kind) {
        case SourceKind::Grey:
            dst[0] = dst[1] = dst[2] = src[k];
            break;
        case SourceKind::Palette: {
            size_t index = src[size_t(k)];
            if (plan.type != GDT_Byte) {
                uint16_t wide;
                std::memcpy(&wide, &src[size_t(k) * 2], 2);
                index = wide;
            }
            std::memcpy(dst, plan.lut[index].data(), 3);
            break;
        }
        case SourceKind::Rgb:
            std::memcpy(dst, &src[size_t(k) * 3], 3);
            break;
    }
}

// A block with white pixels and zero row padding, as blocks outside the raster stay.
void white_block(std::vector<unsigned char>& block, uint32_t block_width, uint32_t block_height, uint32_t stride) {
    std::fill(block.begin(), block.end(), 0);
    for (uint32_t r = 0; r < block_height; ++r) std::memset(&block[size_t(r) * stride], 0xFF, size_t(block_width) * 3);
}

// One level of the pyramid while the source is read from top to bottom once: the blocks of
// the block row being filled, the source rows that row still waits for, and the rows after it.
struct LevelPass {
    uint32_t level = 0;
    std::vector<AxisWindow> cols, rows;
    std::vector<std::vector<int>> sources;  // per block column: source column of each block pixel
    std::vector<char> runs;                 // per block column: its source columns follow one another
    std::vector<uint32_t> order;            // block rows with data, by source row
    size_t next = 0;                        // the block row being filled: order[next]
    std::vector<std::pair<int, int>> needs; // (source row, pixel row of the block) by source row
    size_t need = 0;
    std::vector<unsigned char> blocks;      // the row's blocks, one after the other

    void start_row(const SourceGrid& g) {
        needs.clear();
        need = 0;
        if (next >= order.size()) return;
        const AxisWindow& y = rows[order[next]];
        const int dh = y.d1 - y.d0;
        for (int t = 0; t < dh; ++t)
            needs.push_back({nearest_row(g.south_up ? dh - 1 - t : t, y.s0, y.s1 - y.s0, dh, g.height), t});
        std::sort(needs.begin(), needs.end());
    }

    // Copies source row y into each pixel row of the block row that waits for it; true when
    // the block row has all its rows.
    bool take_row(int y, const unsigned char* src, const SourcePlan& plan, uint32_t block_height, uint32_t stride,
                  size_t block_bytes) {
        const AxisWindow& yw = rows[order[next]];
        for (; need < needs.size() && needs[need].first == y; ++need) {
            // Stored rows run from the block's bottom up.
            const size_t at = size_t(block_height - 1 - uint32_t(yw.d0 + needs[need].second)) * stride;
            for (size_t c = 0; c < cols.size(); ++c) {
                if (!cols[c].any) continue;
                unsigned char* dst = &blocks[c * block_bytes + at + size_t(cols[c].d0) * 3];
                if (runs[c] && plan.kind == SourceKind::Rgb) {
                    std::memcpy(dst, src + size_t(sources[c].front()) * 3, sources[c].size() * 3);
                    continue;
                }
                for (int source : sources[c]) {
                    put_pixel(plan, src, source, dst);
                    dst += 3;
                }
            }
        }
        return need == needs.size();
    }
};

}  // namespace

bool ZEBRasterGlx::import_gdal_tiff(const char* glx_path, const char* src_path, uint32_t block_width,
                                    uint32_t block_height, const double* extent,
                                    GDALProgressFunc progress, void* progress_arg) {
    if (glx_path == nullptr || src_path == nullptr || block_width == 0 || block_height == 0)
        return fail_because("no source, no target or an empty block size");
    // Creating the pyramid over its own source would destroy the source.
    if (same_file(glx_path, src_path)) return fail_because("the target '%s' is the source itself", glx_path);
    zeb::register_gdal_drivers();

    // Any raster GDAL reads; only the colour interpretation of its bands decides.
    DatasetPtr ds(GDALOpenEx(src_path, GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds) return fail_because("cannot open '%s' as a raster", src_path);
    const int width = GDALGetRasterXSize(ds.get());
    const int height = GDALGetRasterYSize(ds.get());
    if (width <= 0 || height <= 0) return fail_because("'%s' has no pixels", src_path);

    // The import keeps its own georeferencing; the source dataset is never changed.
    double gt[6] = {0, 1, 0, 0, 0, 1};
    if (extent != nullptr) {
        const double minx = extent[0], miny = extent[1], maxx = extent[2], maxy = extent[3];
        if (!std::isfinite(minx) || !std::isfinite(miny) || !std::isfinite(maxx) ||
            !std::isfinite(maxy) || !(maxx > minx) || !(maxy > miny))
            return fail_because("the extent given is not a rectangle");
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
        if (!std::isfinite(t)) return fail_because("the georeferencing of '%s' is not finite", src_path);
    // A rotated grid cannot be expressed in axis-aligned blocks.
    if (gt[2] != 0.0 || gt[4] != 0.0) return fail_because("'%s' is a rotated grid", src_path);
    if (gt[1] == 0.0 || gt[5] == 0.0) return fail_because("the pixel size of '%s' is zero", src_path);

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
    if (!plan_source(ds.get(), plan))
        return fail_because("'%s' has no grey, paletted or red, green and blue bands", src_path);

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
    if (!glx) return fail_because("cannot create '%s'", glx_path);

    // A failed import leaves no pyramid behind.
    auto fail = [&](const char* why, const char* path) {
        fail_because(why, path);
        glx.reset();
        pl::remove_regular_file(glx_path);
        return false;
    };
    if (!glx->begin_edit()) return fail("cannot open '%s' for writing", glx_path);

    const ZEBRasterHead& h = *glx->raster_head;
    uint64_t total = 0;
    for (uint32_t k = 0; k < h.level_count; ++k)
        total += uint64_t(glx->level_table[k].block_cols) * glx->level_table[k].block_rows;

    const uint32_t stride = row_stride(block_width, 24);
    const int bw = int(std::min<uint32_t>(block_width, INT32_MAX));
    const int bh = int(std::min<uint32_t>(block_height, INT32_MAX));
    const SourceGrid grid{width, height, x0, pixel_w, pixel_h, min_x, max_x, min_y, max_y, mirrored, south_up};
    const GSpacing pix = plan.pixel_bytes;
    const GSpacing band_space = plan.kind == SourceKind::Rgb ? 1 : 0;
    std::vector<unsigned char> white(h.block_bytes);
    white_block(white, block_width, block_height, stride);

    uint64_t done = 0;
    auto write_block = [&](uint32_t level, uint32_t col, uint32_t row, const unsigned char* data) {
        if (!glx->write_view_block_byte(int(level), int(col), int(row), data))
            return fail("cannot write '%s'", glx_path);
        ++done;
        if (progress) progress(double(done) / double(total), "", progress_arg);
        return true;
    };

    // Every level is picked from the full-resolution rows in one pass over the source, each
    // source row read once. A source with overviews of its own is read level by level as
    // before, since GDAL answers a reduced read from those overviews.
    bool has_overviews = false;
    for (int b = 0; b < plan.band_count; ++b)
        has_overviews |= GDALGetOverviewCount(GDALGetRasterBand(ds.get(), plan.band_map[b])) > 0;

    std::vector<LevelPass> passes(has_overviews ? 0 : h.level_count);
    bool one_pass = !has_overviews;
    for (uint32_t level = 0; level < passes.size() && one_pass; ++level) {
        LevelPass& p = passes[level];
        p.level = level;
        const double v = glx->get_view_pixel(int(level));
        const ZEBRasterViewHead lv = glx->level_table[level];
        double bminx, bminy, bmaxx, bmaxy;
        for (uint32_t col = 0; col < lv.block_cols; ++col) {
            glx->get_block_envlope(int(level), int(col), 0, bminx, bminy, bmaxx, bmaxy);
            p.cols.push_back(x_window(grid, bminx, bmaxx, v, bw));
            const AxisWindow& x = p.cols.back();
            std::vector<int> in_order, columns;
            if (x.any) nearest_columns(x.s0, x.s1 - x.s0, x.d1 - x.d0, width, in_order);
            for (size_t k = 0; k < in_order.size(); ++k)
                columns.push_back(in_order[mirrored ? in_order.size() - 1 - k : k]);
            bool run = !columns.empty();
            for (size_t k = 1; k < columns.size() && run; ++k) run = columns[k] == columns[k - 1] + 1;
            p.runs.push_back(run);
            p.sources.push_back(std::move(columns));
        }
        for (uint32_t row = 0; row < lv.block_rows; ++row) {
            glx->get_block_envlope(int(level), 0, int(row), bminx, bminy, bmaxx, bmaxy);
            p.rows.push_back(y_window(grid, bminy, bmaxy, v, bh));
            if (p.rows.back().any) p.order.push_back(row);
        }
        std::sort(p.order.begin(), p.order.end(),
                  [&](uint32_t a, uint32_t b) { return p.rows[a].s0 < p.rows[b].s0; });
        // Each block row must take its source rows after those of the row before it.
        for (size_t k = 1; k < p.order.size(); ++k)
            if (p.rows[p.order[k]].s0 < p.rows[p.order[k - 1]].s1 - 1) one_pass = false;
    }

    if (one_pass) {
        // Block rows outside the data are white throughout.
        for (LevelPass& p : passes)
            for (uint32_t row = 0; row < p.rows.size(); ++row)
                if (!p.rows[row].any)
                    for (uint32_t col = 0; col < p.cols.size(); ++col)
                        if (!write_block(p.level, col, row, white.data())) return false;
        for (LevelPass& p : passes) {
            p.blocks.resize(p.cols.size() * white.size());
            for (size_t c = 0; c < p.cols.size(); ++c)
                std::memcpy(&p.blocks[c * white.size()], white.data(), white.size());
            p.start_row(grid);
        }
        const size_t row_bytes = size_t(width) * size_t(pix);
        const int strip_rows = std::max(1, std::min(bh, height));
        std::vector<unsigned char> strip(row_bytes * size_t(strip_rows));
        for (int y0 = 0; y0 < height; y0 += strip_rows) {
            const int n = std::min(strip_rows, height - y0);
            if (GDALDatasetRasterIOEx(ds.get(), GF_Read, 0, y0, width, n, strip.data(), width, n, plan.type,
                                      plan.band_count, plan.band_map, pix, GSpacing(row_bytes), band_space,
                                      nullptr) != CE_None)
                return fail("cannot read the rows of '%s'", src_path);
            // The rows are ours now: GDAL's cache would otherwise keep every block of the source.
            GDALFlushCache(ds.get());
            for (int y = y0; y < y0 + n; ++y) {
                const unsigned char* src = &strip[size_t(y - y0) * row_bytes];
                for (LevelPass& p : passes) {
                    while (p.next < p.order.size() && p.take_row(y, src, plan, block_height, stride, white.size())) {
                        const uint32_t row = p.order[p.next];
                        for (uint32_t c = 0; c < p.cols.size(); ++c) {
                            if (!write_block(p.level, c, row, &p.blocks[c * white.size()])) return false;
                            std::memcpy(&p.blocks[c * white.size()], white.data(), white.size());
                        }
                        ++p.next;
                        p.start_row(grid);
                    }
                }
            }
        }
        for (const LevelPass& p : passes)
            if (p.next < p.order.size()) return fail("rows of '%s' were left unread", src_path);
    } else {
        std::vector<unsigned char> block(h.block_bytes);
        std::vector<unsigned char> pixels(size_t(block_width) * block_height * plan.pixel_bytes);
        for (uint32_t level = 0; level < h.level_count; ++level) {
            const double v = glx->get_view_pixel(int(level));
            const ZEBRasterViewHead lv = glx->level_table[level];
            for (uint32_t row = 0; row < lv.block_rows; ++row) {
                for (uint32_t col = 0; col < lv.block_cols; ++col) {
                    double bminx, bminy, bmaxx, bmaxy;
                    glx->get_block_envlope(int(level), int(col), int(row), bminx, bminy, bmaxx, bmaxy);
                    const AxisWindow x = x_window(grid, bminx, bmaxx, v, bw);
                    const AxisWindow y = y_window(grid, bminy, bmaxy, v, bh);
                    std::memcpy(block.data(), white.data(), block.size());
                    if (x.any && y.any) {
                        const int dw = x.d1 - x.d0, dh = y.d1 - y.d0;
                        const GSpacing line = GSpacing(dw) * pix;
                        if (GDALDatasetRasterIOEx(ds.get(), GF_Read, x.s0, y.s0, x.s1 - x.s0, y.s1 - y.s0,
                                                  pixels.data(), dw, dh, plan.type, plan.band_count,
                                                  plan.band_map, pix, line, band_space, nullptr) != CE_None)
                            return fail("cannot read the pixels of '%s'", src_path);
                        for (int ty = 0; ty < dh; ++ty) {
                            // Stored rows run from the block's bottom up.
                            unsigned char* dst =
                                &block[size_t(block_height - 1 - uint32_t(y.d0 + ty)) * stride + size_t(x.d0) * 3];
                            const int sy = south_up ? dh - 1 - ty : ty;
                            const unsigned char* src = &pixels[size_t(sy) * size_t(line)];
                            for (int k = 0; k < dw; ++k, dst += 3) put_pixel(plan, src, mirrored ? dw - 1 - k : k, dst);
                        }
                    }
                    if (!write_block(level, col, row, block.data())) return false;
                }
            }
        }
    }
    if (!glx->save_edit()) return fail("cannot finish '%s'", glx_path);
    return true;
}
