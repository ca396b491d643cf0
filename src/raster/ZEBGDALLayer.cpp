/*
 * Keeps a list of open raster datasets with their map extents and draws them in list order. Add
 * opens a file, derives its extent from the geotransform and appends it, and the destructor closes
 * the handles. do_draw skips files outside the view; draw_file turns the part a file shares with
 * the view into a source window in pixels and a target rectangle on the canvas, and the library
 * resamples between the two.
 */
#include "raster/ZEBGDALLayer.h"

#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "display/render/CDisplayCondition.h"
#include "platform/Canvas.h"
#include "raster/ZEBRasterGdalUtil.h"

namespace {

// GDALOpenEx reads this list up to the null entry, so the terminator has to stay last. A format
// without an entry here is refused even if the library has a driver for it.
const char* const kRasterDrivers[] = {"GTiff", "HFA", "PNG", nullptr};

int trunc_int(double v) { return pl::saturate_i32(v); }

// Bands by colour interpretation; the last band of each kind wins.
struct Bands {
    // Band numbers start at 1, so 0 stands for a kind the file does not have.
    int grey = 0, palette = 0, red = 0, green = 0, blue = 0;
};

Bands find_bands(GDALDatasetH ds) {
    Bands b;
    const int n = GDALGetRasterCount(ds);
    for (int k = 1; k <= n; ++k) {
        switch (GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, k))) {
            case GCI_GrayIndex: b.grey = k; break;
            case GCI_PaletteIndex: b.palette = k; break;
            case GCI_RedBand: b.red = k; break;
            case GCI_GreenBand: b.green = k; break;
            case GCI_BlueBand: b.blue = k; break;
            default: break;
        }
    }
    return b;
}

}  // namespace

// File holds a bare handle and has no destructor of its own, so the handles are closed here. The
// deleted copy operations keep two layers from closing the same one.
ZEBGDALLayer::~ZEBGDALLayer() {
    for (File& f : files)
        if (f.dataset) GDALClose(f.dataset);
}

ZEBGDALLayer* ZEBGDALLayer::open(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    zeb::register_gdal_drivers();
    ZEBGDALLayer* layer = new ZEBGDALLayer();
    if (!layer->Add(path, 0, 0)) {
        ZEBReleaseObject(layer);
        return nullptr;
    }
    layer->Ini(path, path);
    return layer;
}

bool ZEBGDALLayer::Add(const char* path, double minScale, double maxScale) {
    if (path == nullptr || *path == '\0') return false;
    zeb::register_gdal_drivers();
    // Until the push_back below the handle belongs to this call, so a return in between has to
    // close it.
    GDALDatasetH ds = zeb::open_raster_quietly(path, kRasterDrivers);
    if (ds == nullptr) return false;
    File f;
    f.dataset = ds;
    f.min_scale = minScale;
    f.max_scale = maxScale;
    f.path = path;
    f.width = GDALGetRasterXSize(ds);
    f.height = GDALGetRasterYSize(ds);
    double gt[6];
    // Without a geotransform one pixel counts as one map unit: a picture of 400 by 300 pixels
    // spans 0..400 and 0..300.
    if (GDALGetGeoTransform(ds, gt) != CE_None) {
        gt[0] = 0, gt[1] = 1, gt[2] = 0, gt[3] = 0, gt[4] = 0, gt[5] = 1;
    }
    // A north-up file has a negative gt[5], hence the min and max below: with gt[3] = 1000, gt[5]
    // = -2 and 300 rows, y1 is 400 and the file spans 400..1000.
    const double x1 = gt[0] + f.width * gt[1], y1 = gt[3] + f.height * gt[5];
    f.minx = std::min(gt[0], x1);
    f.maxx = std::max(gt[0], x1);
    f.miny = std::min(gt[3], y1);
    f.maxy = std::max(gt[3], y1);
    // draw_file divides by the pixel size, so an empty or non-finite extent is refused here. The
    // negated comparisons also catch NaN.
    if (f.width <= 0 || f.height <= 0 || !std::isfinite(f.minx) || !std::isfinite(f.maxx) ||
        !std::isfinite(f.miny) || !std::isfinite(f.maxy) || !(f.minx < f.maxx) || !(f.miny < f.maxy)) {
        GDALClose(ds);
        return false;
    }
    files.push_back(std::move(f));
    return true;
}

bool ZEBGDALLayer::Ini(const char* name, const char* caption) {
    SetName(name);
    SetCaption(caption);
    return true;
}

ZEBEnvlopeD ZEBGDALLayer::get_envlope(int i) {
    if (!in_range(i)) return ZEBEnvlopeD();
    const File& f = files[size_t(i)];
    ZEBEnvlopeD e(f.minx, f.miny, f.maxx, f.maxy);
    e.valid = true;
    return e;
}

ZEBEnvlopeD ZEBGDALLayer::get_envlope() {
    if (files.empty()) return ZEBEnvlopeD();
    double b[4];
    GetBound(b);
    ZEBEnvlopeD e(b[0], b[1], b[2], b[3]);
    e.valid = true;
    return e;
}

void ZEBGDALLayer::GetBound(double* out) {
    if (out == nullptr) return;
    if (files.empty()) {
        out[0] = 0, out[1] = 0, out[2] = -1, out[3] = -1;
        return;
    }
    // The union starts from the first file, not from zeros, which would stretch it to the origin.
    out[0] = files[0].minx, out[1] = files[0].miny, out[2] = files[0].maxx, out[3] = files[0].maxy;
    for (const File& f : files) {
        out[0] = std::min(out[0], f.minx);
        out[1] = std::min(out[1], f.miny);
        out[2] = std::max(out[2], f.maxx);
        out[3] = std::max(out[3], f.maxy);
    }
}

GDALDatasetH ZEBGDALLayer::GetTif(int i) const { return in_range(i) ? files[size_t(i)].dataset : nullptr; }
int ZEBGDALLayer::GetWidth(int i) const { return in_range(i) ? files[size_t(i)].width : 0; }
int ZEBGDALLayer::GetHeight(int i) const { return in_range(i) ? files[size_t(i)].height : 0; }
double ZEBGDALLayer::GetMinX(int i) const { return in_range(i) ? files[size_t(i)].minx : 0; }
double ZEBGDALLayer::GetMaxX(int i) const { return in_range(i) ? files[size_t(i)].maxx : 0; }
double ZEBGDALLayer::GetMinY(int i) const { return in_range(i) ? files[size_t(i)].miny : 0; }
double ZEBGDALLayer::GetMaxY(int i) const { return in_range(i) ? files[size_t(i)].maxy : 0; }
double ZEBGDALLayer::GetMinScale(int i) const { return in_range(i) ? files[size_t(i)].min_scale : 0; }
double ZEBGDALLayer::GetMaxScale(int i) const { return in_range(i) ? files[size_t(i)].max_scale : 0; }
void ZEBGDALLayer::SetMinScale(int i, double v) {
    if (in_range(i)) files[size_t(i)].min_scale = v;
}
void ZEBGDALLayer::SetMaxScale(int i, double v) {
    if (in_range(i)) files[size_t(i)].max_scale = v;
}

void ZEBGDALLayer::do_draw(CDrawWork*, pl::Canvas* dc, CDisplayCondition* view) {
    if (dc == nullptr || view == nullptr || files.empty()) return;
    const double scale = view->get_scale();
    if (!(scale > 0) || view->get_frame_width() <= 0 || view->get_frame_height() <= 0) return;
    const ZEBEnvlopeD E = view->get_envlope();
    // The union test spares the loop when the view misses all files; within the union a single
    // file can still lie outside the view.
    if (get_envlope().is_disjoint(E)) return;
    for (const File& f : files) {
        ZEBEnvlopeD fe(f.minx, f.miny, f.maxx, f.maxy);
        fe.valid = true;
        if (!fe.is_disjoint(E)) draw_file(f, dc, E, scale);
    }
}

void ZEBGDALLayer::draw_file(const File& f, pl::Canvas* dc, const ZEBEnvlopeD& E, double scale) {
    const double qminx = std::max(f.minx, E.minx), qmaxx = std::min(f.maxx, E.maxx);
    const double qminy = std::max(f.miny, E.miny), qmaxy = std::min(f.maxy, E.maxy);
    if (!(qminx < qmaxx) || !(qminy < qmaxy)) return;
    const double px = (f.maxx - f.minx) / f.width, py = (f.maxy - f.miny) / f.height;
    int x0 = trunc_int((qminx - f.minx) / px), x1 = trunc_int((qmaxx - f.minx) / px);
    // Rows count down from the top edge while y grows upward, so qmaxy gives the first row. With
    // 300 rows of height 1 from miny 0, a part from y 100 to 250 becomes rows 50 to 200.
    int y0 = trunc_int(f.height - (qmaxy - f.miny) / py), y1 = trunc_int(f.height - (qminy - f.miny) / py);
    // The starts are clamped first because the ends use them as lower limits; stopping at width -
    // 1 leaves room for one pixel.
    x0 = std::clamp(x0, 0, f.width - 1);
    y0 = std::clamp(y0, 0, f.height - 1);
    // Zoomed in below one source pixel, the window still holds the pixel under the view.
    x1 = std::clamp(x1, x0 + 1, f.width);
    y1 = std::clamp(y1, y0 + 1, f.height);
    // The scale is map units per canvas pixel: 500 units at scale 2 are 250 pixels. A part
    // narrower or lower than one pixel is not drawn.
    const int w = trunc_int((qmaxx - qminx) / scale), h = trunc_int((qmaxy - qminy) / scale);
    if (w <= 0 || h <= 0) return;
    // Q lies inside the view, so w and h are at most the frame's size. Row 0 is drawn at the
    // top whatever the sign of the pixel-height term.
    const int tx = trunc_int((qminx - E.minx) / scale), ty = trunc_int((E.maxy - qmaxy) / scale);

    GDALDatasetH ds = f.dataset;
    const Bands b = find_bands(ds);
    bool drawn = false;
    // Grey wins over palette, and both win over colour bands. A file with none of these, or with
    // an incomplete red, green and blue set, draws nothing.
    if (b.grey || b.palette) {
        const int band_no = b.grey ? b.grey : b.palette;
        GDALRasterBandH band = GDALGetRasterBand(ds, band_no);
        pl::IndexedImage img;
        GDALColorTableH ct = b.grey ? nullptr : GDALGetRasterColorTable(band);
        std::vector<pl::Color> pal = zeb::palette_of(ct);
        // Grey bands and palette bands without a table get a grey ramp. palette_of returns an
        // empty list for null, so value k lands at index k.
        if (ct == nullptr)
            for (int k = 0; k < 256; ++k) pal.push_back(pl::rgb(uint8_t(k), uint8_t(k), uint8_t(k)));
        img.set_palette(pal);
        // The read itself scales the source window to w by h. The image's stride is passed as line
        // spacing because a row may be longer than w bytes.
        if (img.create(w, h) &&
            GDALRasterIO(band, GF_Read, x0, y0, x1 - x0, y1 - y0, img.data(), w, h, GDT_Byte, 1,
                         GSpacing(img.stride())) == CE_None) {
            pl::stretch_copy(dc->image(), tx, ty, w, h, img, 0, 0, w, h);
            drawn = true;
        }
    } else if (b.red && b.green && b.blue) {
        pl::Image img;
        // Bytes are stored blue, green, red within a pixel: a pixel spacing of 3 and a band
        // spacing of 1 interleave the three bands in this order.
        int map[3] = {b.blue, b.green, b.red};
        if (img.create(w, h) &&
            GDALDatasetRasterIO(ds, GF_Read, x0, y0, x1 - x0, y1 - y0, img.data(), w, h, GDT_Byte, 3, map, 3,
                                GSpacing(img.stride()), 1) == CE_None) {
            pl::blit(dc->image(), tx, ty, w, h, img, 0, 0);
            drawn = true;
        }
    }
    if (drawn) GDALFlushCache(ds);
}
