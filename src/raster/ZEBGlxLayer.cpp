/*
 * Draws one GLX pyramid file, which the layer owns through raster_file. Until Ini succeeds there
 * is no file, and drawing does nothing. do_draw cuts the view to the data extent, takes a level
 * from choose_level and the touched blocks from get_block_list, copies those blocks into one
 * mosaic and stretches the wanted part of it onto the canvas.
 */
#include "raster/ZEBGlxLayer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "display/render/CDisplayCondition.h"
#include "platform/Canvas.h"

namespace {

int trunc_int(double v) { return pl::saturate_i32(v); }

// Largest mosaic a draw assembles (pixels); a bigger one is not drawn.
constexpr uint64_t kMaxMosaicPixels = uint64_t(1) << 28;

}  // namespace

ZEBGlxLayer::~ZEBGlxLayer() { ZEBReleaseObject(raster_file); }

bool ZEBGlxLayer::accepts_path(const char* path) {
    if (path == nullptr) return false;
    const size_t n = std::strlen(path);
    if (n < 3) return false;
    const char* e = path + n - 3;
    // toupper is undefined for negative values other than EOF, which bytes above 127 become where
    // char is signed, hence the casts.
    return std::toupper((unsigned char)e[0]) == 'G' && std::toupper((unsigned char)e[1]) == 'L' &&
           std::toupper((unsigned char)e[2]) == 'X';
}

ZEBGlxLayer* ZEBGlxLayer::open(const char* path) {
    if (!accepts_path(path)) return nullptr;
    ZEBGlxLayer* layer = new ZEBGlxLayer();
    if (!layer->Ini(path)) {
        ZEBReleaseObject(layer);
        return nullptr;
    }
    return layer;
}

// The new file is opened before the old one is released, so a failed call leaves the layer with
// the file and name it had.
bool ZEBGlxLayer::Ini(const char* path) {
    ZEBRasterGlx* glx = ZEBRasterGlx::open_glx(path);
    if (glx == nullptr) return false;
    ZEBReleaseObject(raster_file);
    raster_file = glx;
    SetName(path);
    SetCaption(zeb::path_stem_name(path).c_str());
    return true;
}

ZEBEnvlopeD ZEBGlxLayer::get_envlope() {
    if (raster_file == nullptr) return ZEBEnvlopeD();
    const ZEBRasterHead* h = raster_file->get_glx_head();
    ZEBEnvlopeD e(h->grid_minx, h->grid_miny, h->grid_maxx, h->grid_maxy);
    e.valid = true;
    return e;
}

// Resolutions run from coarsest to finest. With 8, 4 and 2 units per pixel, scale 5 gives level 1,
// and scale 1, finer than all of them, gives level 2.
int ZEBGlxLayer::choose_level(double scale) const {
    if (raster_file == nullptr) return -1;
    const uint32_t n = raster_file->get_glx_head()->level_count;
    std::vector<double> res(n);
    for (uint32_t k = 0; k < n; ++k) res[k] = raster_file->get_view_pixel(int(k));
    return zeb::choose_raster_level(res, scale);
}

void ZEBGlxLayer::do_draw(CDrawWork*, pl::Canvas* dc, CDisplayCondition* view) {
    if (raster_file == nullptr || dc == nullptr || view == nullptr) return;
    const int fw = view->get_frame_width(), fh = view->get_frame_height();
    if (fw <= 0 || fh <= 0 || !(view->get_scale() > 0)) return;
    const ZEBEnvlopeD E = view->get_envlope();
    if (get_envlope().is_disjoint(E)) return;
    const ZEBRasterHead& h = *raster_file->get_glx_head();

    // Only the data part is shown: a view over the grid's margin alone draws nothing.
    const double qminx = std::max(h.data_minx, E.minx), qminy = std::max(h.data_miny, E.miny);
    const double qmaxx = std::min(h.data_maxx, E.maxx), qmaxy = std::min(h.data_maxy, E.maxy);
    if (!(qminx < qmaxx) || !(qminy < qmaxy)) return;

    const int level = choose_level(view->get_scale());
    if (level < 0) return;
    int i0, ni, j0, nj, wx, wy, ww, wh;
    // The blocks are listed for the whole view, so the window returned here describes the whole
    // view too. The source rectangle below is worked out separately for the data part.
    if (!raster_file->get_block_list(level, E.minx, E.miny, E.maxx, E.maxy, i0, ni, j0, nj, wx, wy, ww, wh))
        return;
    // get_block_list also succeeds when it finds no blocks, and i0 or j0 may then be -1.
    if (ni <= 0 || nj <= 0) return;
    const uint32_t bw = h.block_width, bh = h.block_height;
    const uint64_t mw = uint64_t(ni) * bw, mh = uint64_t(nj) * bh;
    if (mw * mh > kMaxMosaicPixels || mw > INT32_MAX || mh > INT32_MAX) return;

    const double v = raster_file->get_view_pixel(level);
    const ZEBRasterViewHead& lv = raster_file->get_view_head()[level];
    const double cx = (h.grid_minx + h.grid_maxx) / 2, cy = (h.grid_miny + h.grid_maxy) / 2;
    // A level is centred on the grid, so its corner follows from its own block counts, as in
    // get_block_list; the grid's corner would be wrong for a coarser level that reaches beyond it.
    const double left = cx - lv.block_cols * double(bw) * v / 2;
    const double top = cy + lv.block_rows * double(bh) * v / 2;

    const double sx = (E.maxx - E.minx) / fw, sy = (E.maxy - E.miny) / fh;
    const int tx = trunc_int((qminx - E.minx) / sx + 0.5), ty = trunc_int((E.maxy - qmaxy) / sy + 0.5);
    const int tw = trunc_int((qmaxx - qminx) / sx + 0.5), th = trunc_int((qmaxy - qminy) / sy + 0.5);
    // Source positions count from the mosaic's corner, so the blocks before i0 are taken off. With
    // left 0, v 2, blocks of 256 pixels, i0 2 and qminx 1500, this is 750.5 - 512, cut to 238.
    const int srcx = trunc_int((qminx - left) / v + 0.5 - double(i0) * bw);
    const int srcy = trunc_int((top - qmaxy) / v + 0.5 - double(j0) * bh);
    const int srcw = trunc_int((qmaxx - qminx) / v + 0.5), srch = trunc_int((qmaxy - qminy) / v + 0.5);
    if (tw <= 0 || th <= 0 || srcw <= 0 || srch <= 0) return;

    // Blocks are bottom-up rows padded to 4 bytes; the mosaic is top-down. A block that
    // cannot be read stays black, as a fresh bitmap is.
    const bool paletted = h.palette_count > 0;
    const uint32_t bits = paletted ? 8 : 24;
    const size_t block_stride = ZEBRasterGlx::row_stride(bw, bits);
    // The copied part of a row leaves out the padding: 250 pixels at 24 bits fill 750 bytes of a
    // 752-byte row. Copying the whole stride would spill into the block to the right.
    const size_t row_bytes = size_t(bw) * (bits / 8);
    std::vector<unsigned char> block(h.block_bytes);
    pl::Image rgb;
    pl::IndexedImage indexed;
    if (paletted) {
        std::vector<pl::Color> pal(h.palette_count);
        const ZEBColor* p = raster_file->get_color_table();
        for (uint32_t k = 0; k < h.palette_count; ++k) pal[k] = pl::rgb(p[k].red, p[k].green, p[k].blue);
        indexed.set_palette(pal);
        if (!indexed.create(int32_t(mw), int32_t(mh))) return;
    } else if (!rgb.create(int32_t(mw), int32_t(mh))) {
        return;
    }
    for (int l = 0; l < nj; ++l) {
        for (int m = 0; m < ni; ++m) {
            if (!raster_file->read_view_block_byte(level, i0 + m, j0 + l, block.data())) continue;
            for (uint32_t r = 0; r < bh; ++r) {
                // Mosaic row 0 of a block comes from the block's last stored row, which turns the
                // picture the right way up.
                const unsigned char* src = block.data() + size_t(bh - 1 - r) * block_stride;
                const int32_t y = int32_t(l * bh + r);
                uint8_t* dst = (paletted ? indexed.row(y) : rgb.row(y)) + size_t(m) * row_bytes;
                std::memcpy(dst, src, row_bytes);
            }
        }
    }
    if (paletted)
        pl::stretch_copy(dc->image(), tx, ty, tw, th, indexed, srcx, srcy, srcw, srch);
    else
        pl::stretch_copy(dc->image(), tx, ty, tw, th, rgb, srcx, srcy, srcw, srch);
}
