// Points, lines and polygons on a canvas, and their preparation into a layer's draw cache.
#include "display/render/CDrawWork.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryFunc.h"
#include "display/render/CDisplayCondition.h"
#include "display/symbology/CElement.h"
#include "display/symbology/CFeatureLayerDrawCache.h"
#include "display/symbology/CLineStyle.h"
#include "display/symbology/CPointStyle.h"
#include "display/symbology/CPointSymbol.h"
#include "display/symbology/CStyle.h"
#include "display/symbology/ZEBGDIExtend.h"
#include "layers/ZEBFeatureLayer.h"

namespace {

// Largest pixel coordinate drawn directly; beyond it the polygon is clipped to the view first.
constexpr double kDirectPixelBound = 9999999;
// Truncated pi of the font symbol's rotation, kept so that symbols land where they always did.
constexpr double kFontPi = 3.14159265;
// Half the size of the selection mark: the circle reaches this many pixels from the point to each
// side.
constexpr int kPointMarkRadius = 5;
// For selected lines and polygon outlines; the mark on a selected point uses a pen of width 1.
constexpr int kSelectionPenWidth = 2;

// The drawing and preparing methods share these buffers: orgPoints holds the input vertices,
// pixelPoints their pixels and drawPoints the thinned copy being drawn. A call overwrites what an
// earlier one left, so the order of calls matters.
ZEBDrawBuffers& buffers() { return g_drawBuffers; }

// NaN and infinity have no integer value and break the range comparisons, so vertices are tested
// before they are turned into pixels.
bool finite_xy(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

pl::Pen polygon_pen(CStyle* style, bool selected) {
    // Selection replaces both the width and the colour of the style's outline.
    return selected ? pl::Pen::solid(kSelectionPenWidth, kZEBSelectionColor)
                    : pl::Pen::solid(style->GetLineWidth(), static_cast<pl::Color>(style->GetLineColor()));
}

bool outline_only(CStyle* style) { return style->GetFillColor() == kZEBNoFillColor; }

void draw_feature_symbol(pl::Canvas& dc, CPointSymbolFeature* sym, POINT p) {
    CElement* element = sym->GetElement();
    // The cast below is valid for element type 3 alone, so other elements are left undrawn.
    if (element == nullptr || element->GetType() != 3) return;
    auto* ellipse = static_cast<CElementElliptical*>(element);
    const int w = ellipse->GetWidth(), h = ellipse->GetHeight();
    pl::CanvasStateSaver saver(dc);
    dc.set_pen(pl::Pen::solid(sym->pen_width, sym->pen_color));
    dc.set_brush(pl::Brush::solid(sym->brush_color));
    // The halves are in integers, so a width of 7 reaches 3 pixels to each side.
    dc.ellipse(p.x - w / 2, p.y - h / 2, p.x + w / 2, p.y + h / 2);
}

void draw_font_symbol(pl::Canvas& dc, CPointSymbolFont* sym, POINT p) {
    std::shared_ptr<const pl::Font> font = sym->createFont();
    if (!font) return;
    pl::CanvasStateSaver saver(dc);
    dc.set_font(font);
    dc.set_bk_mode(pl::BkMode::Transparent);
    dc.set_text_color(sym->getColor());
    const std::wstring text(1, sym->getChar());
    const pl::Size ext = dc.text_extent(text);
    // The top-left corner of the glyph box when it is centred on the point and then shifted by the
    // symbol's offset.
    const _ZEB_POINT_D origin(p.x - ext.cx / 2.0 + sym->get_offx(), p.y - ext.cy / 2.0 + sym->get_offy());
    _ZEB_POINT_D turned;
    // The corner is turned about the point itself, so the offset turns together with the glyph.
    RotatePointAbout(turned, _ZEB_POINT_D(p.x, p.y), (360 - sym->getFontAngle()) * kFontPi / 180, origin);
    // Adding one half before the conversion rounds to the nearest pixel for positive coordinates:
    // 10.6 becomes 11.
    dc.text_out(pl::saturate_i32(turned.x + 0.5), pl::saturate_i32(turned.y + 0.5), text);
}

void draw_bmp_symbol(pl::Canvas& dc, CPointSymbolBmp* sym, POINT p) {
    if (sym->IsEmpty()) return;
    const int w = sym->GetWidth(), h = sym->GetHeight();
    // Source and target have the same size, so the bitmap is not scaled, and pixels in the key
    // colour let the background show.
    ZEBGDIExtend::TransparentBlt2(dc, p.x - w / 2, p.y - h / 2, w, h, *sym->getBmpDC(), 0, 0, w, h,
                                  sym->GetKeyColor());
}

// Copies the pixels, leaving out each one equal to the one kept before it; returns the count.
// out may be pts itself.
unsigned remove_repeated_copy(const POINT* pts, unsigned n, POINT* out) {
    // Returns before the first point is read, so an empty list needs no valid storage.
    if (n == 0) return 0;
    out[0] = pts[0];
    unsigned kept = 1;
    // Compares with the last point kept: A A B B A becomes A B A. The write position is never
    // ahead of the read position, which is what allows out to be pts.
    for (unsigned i = 1; i < n; ++i)
        if (!(pts[i] == out[kept - 1])) out[kept++] = pts[i];
    return kept;
}

unsigned remove_repeated(POINT* pts, unsigned n) { return remove_repeated_copy(pts, n, pts); }

}  // namespace

void CDrawWork::DrawPoint(pl::Canvas* dc, CPointStyle* style, _ZEB_POINT_D point, bool selected) {
    CDisplayCondition* v = view();
    if (dc == nullptr || v == nullptr || !finite_xy(point.x, point.y)) return;
    const ZEBEnvlopeD e = v->get_envlope();
    // Tested in map units before the conversion to pixels. A point on the border of the view is
    // still drawn.
    if (point.x < e.minx || point.x > e.maxx || point.y < e.miny || point.y > e.maxy) return;
    const POINT p = zeb::PixelFrame::of(v).round(point.x, point.y);
    ZEBDrawBuffers& b = buffers();
    // The pixel stays in the shared buffer after drawing, where MathPointLableByPixels looks for
    // the point to label.
    b.pixelPointCount = 1;
    b.pixelPoints[0] = p;
    // The first symbol ends on top.
    for (int k = style ? style->GetPointSymbolCount() - 1 : -1; k >= 0; --k) {
        CPointSymbol* sym = style->GetPointSymbol(k);
        if (sym == nullptr) continue;
        // The type number decides the cast, so it must match the real class of the symbol.
        switch (sym->GetType()) {
            case 1: draw_feature_symbol(*dc, static_cast<CPointSymbolFeature*>(sym), p); break;
            case 2: draw_bmp_symbol(*dc, static_cast<CPointSymbolBmp*>(sym), p); break;
            case 3: draw_font_symbol(*dc, static_cast<CPointSymbolFont*>(sym), p); break;
            default: break;
        }
    }
    // Drawn after the symbols, so the mark stays visible on top. It also appears when there is no
    // style.
    if (selected) {
        pl::CanvasStateSaver saver(*dc);
        dc->set_pen(pl::Pen::solid(1, kZEBSelectionColor));
        dc->set_brush(pl::Brush::solid(kZEBSelectionColor));
        dc->ellipse(p.x - kPointMarkRadius, p.y - kPointMarkRadius, p.x + kPointMarkRadius, p.y + kPointMarkRadius);
    }
}

void CDrawWork::DrawLine(pl::Canvas* dc, CLineStyle* style, bool selected) {
    ZEBDrawBuffers& b = buffers();
    const unsigned n = std::min(b.orgPointCount, MAX_ORG_POINTS);
    // One vertex that is not finite drops the whole line, before the pixel buffer is touched.
    for (unsigned i = 0; i < n; ++i)
        if (!finite_xy(b.orgPoints[i].x, b.orgPoints[i].y)) return;
    OrgPointToPixelPoint();
    draw_line_symbols(dc, style, selected);
}

// Draws what pixelPoints already holds, so the caller must have filled the points and their count
// first.
void CDrawWork::DrawLineByPixels(pl::Canvas* dc, CLineStyle* style, bool selected) {
    draw_line_symbols(dc, style, selected);
}

void CDrawWork::draw_line_symbols(pl::Canvas* dc, CLineStyle* style, bool selected) {
    if (dc == nullptr || style == nullptr) return;
    ZEBDrawBuffers& b = buffers();
    b.pixelPointCount = std::min(b.pixelPointCount, MAX_ORG_POINTS + 1);
    CDisplayCondition* v = view();
    // Falls back to 1 without a view or a positive scale, so the division for the symbol width
    // below stays valid.
    const double scale = v && v->get_scale() > 0 ? v->get_scale() : 1.0;
    pl::CanvasStateSaver saver(*dc);
    // Runs from the last symbol to the first, so the first one ends up on top.
    for (int k = style->GetLineSymbolCount() - 1; k >= 0; --k) {
        CLineSymbol* sym = style->GetLineSymbol(k);
        if (sym == nullptr) continue;
        if (sym->GetType() == 0) {
            dc->set_pen(pl::Pen::solid(sym->width, sym->color));
            // The thinned points go to drawPoints, and pixelPoints stays complete for the symbols
            // that follow.
            dc->polyline(b.drawPoints, remove_repeated_copy(b.pixelPoints, b.pixelPointCount, b.drawPoints));
        } else if (sym->GetType() == 1) {
            auto* cart = static_cast<CLineSymbolCartographic*>(sym);
            // Dashes step pixel by pixel; the symbols that follow see the shortened list too.
            b.pixelPointCount = remove_repeated(b.pixelPoints, b.pixelPointCount);
            int width = sym->width;
            const double reference = style->GetReferenceScale();
            // With a reference scale the width follows the zoom: width 3 at reference 2000 and
            // scale 1000 becomes 6. Without one it stays fixed in pixels.
            if (reference > 0) width = pl::saturate_i32(width * (reference / scale));
            dc->set_pen(pl::Pen::solid(width, sym->color));
            // The symbol works out its dashes and keeps them. They are read back line by line and
            // then cleared, so the next line starts without them.
            cart->MathLine(b.pixelPoints, static_cast<int>(b.pixelPointCount));
            for (int i = 0; i < cart->GetLineCount(); ++i)
                dc->polyline(cart->GetLine(i), static_cast<size_t>(std::max(0, cart->GetLinePointCount(i))));
            cart->ClearMathResult();
        }
    }
    if (selected) {
        dc->set_pen(pl::Pen::solid(kSelectionPenWidth, kZEBSelectionColor));
        dc->polyline(b.pixelPoints, b.pixelPointCount);
    }
}

void CDrawWork::DrawLinetest(pl::Canvas* dc, CLineStyle* style, bool selected, CFeatureLayerDrawCache* cache) {
    if (cache == nullptr) return;
    ZEBDrawBuffers& b = buffers();
    for (int i = 0; i < cache->GetCount(); ++i) {
        const POINT* pts = cache->GetPoints(i);
        const unsigned n = std::min(static_cast<unsigned>(std::max(0, cache->GetPointCount(i))), MAX_ORG_POINTS + 1);
        if (pts == nullptr) continue;
        // Copied because draw_line_symbols reads the shared buffer and may shorten it in place;
        // the cached points stay as they are.
        std::copy(pts, pts + n, b.pixelPoints);
        b.pixelPointCount = n;
        draw_line_symbols(dc, style, selected);
    }
}

// Draws one ring from pts. With closeOutline set, pts must hold one more point after count, a copy
// of the first; otherwise the points are taken as they come.
void CDrawWork::draw_polygon_pixels(pl::Canvas* dc, CStyle* style, bool selected, const POINT* pts, unsigned count,
                                    bool closeOutline) {
    pl::CanvasStateSaver saver(*dc);
    dc->set_pen(polygon_pen(style, selected));
    // Dense vertices fall on the same pixel many times; a repeat adds no edge and no pixel.
    POINT* unique = buffers().drawPoints;
    const unsigned total = std::min(count + (closeOutline ? 1u : 0u), MAX_ORG_POINTS + 1);
    const unsigned n = remove_repeated_copy(pts, total, unique);
    // A polyline does not close itself, so here the outline is closed only if the points already
    // return to the start.
    if (outline_only(style)) {
        dc->polyline(unique, n);
        return;
    }
    dc->set_brush(pl::Brush::solid(static_cast<pl::Color>(style->GetFillColor())));
    // The ring closes itself: a repeated first point at the end adds nothing.
    dc->polygon(unique, n > 1 && unique[n - 1] == unique[0] ? n - 1 : n);
}

// Turns the vertices straight into pixels while they stay within the bound. The first one beyond
// it ends that attempt, and the polygon is cut to the view instead.
void CDrawWork::DrawPolygon(pl::Canvas* dc, CStyle* style, bool selected) {
    CDisplayCondition* v = view();
    if (dc == nullptr || style == nullptr || v == nullptr) return;
    ZEBDrawBuffers& b = buffers();
    const unsigned n = std::min(b.orgPointCount, MAX_ORG_POINTS);
    const zeb::PixelFrame f = zeb::PixelFrame::of(v);
    bool inBound = true;
    b.pixelPointCount = n;
    for (unsigned i = 0; i < n; ++i) {
        const OrgPoint& o = b.orgPoints[i];
        if (!finite_xy(o.x, o.y)) {
            // Leaves an empty pixel list, so later code that reads the buffer finds no
            // half-converted ring.
            b.pixelPointCount = 0;
            return;
        }
        // Tested in floating point: the integer conversion of a far-off vertex saturates.
        const double px = (o.x - f.minx) / f.scale + 0.5, py = (f.maxy - o.y) / f.scale + 0.5;
        // Written as a negated test so that NaN, for which both comparisons are false, also counts
        // as out of bounds.
        if (!(std::fabs(px) < kDirectPixelBound + 1 && std::fabs(py) < kDirectPixelBound + 1)) {
            inBound = false;
            break;
        }
        b.pixelPoints[i] = POINT{static_cast<int32_t>(px), static_cast<int32_t>(py)};
    }
    if (inBound) {
        // Fewer than three vertices enclose nothing.
        if (n < 3) return;
        // The outline repeats its first point in the spare slot after the vertices.
        b.pixelPoints[n] = b.pixelPoints[0];
        draw_polygon_pixels(dc, style, selected, b.pixelPoints, n, true);
        return;
    }
    CFeatureLayerDrawCache pieces;
    // Preparing points curDrawCache at the local pieces, which end with this method, so the
    // earlier pointer is put back right after.
    CFeatureLayerDrawCache* previous = b.curDrawCache;
    // Thins orgPoints in place while cutting, so the original vertices are no longer all there
    // afterwards. The qualified name keeps an override in a derived class from being called.
    CDrawWork::PreparePolygon(0, DRAWCACHE_POLYGON, &pieces);
    b.curDrawCache = previous;
    for (int i = 0; i < pieces.GetCount(); ++i) {
        // A triangle is a piece too.
        if (pieces.GetPointCount(i) < 3) continue;
        draw_polygon_pixels(dc, style, selected, pieces.GetPoints(i), static_cast<unsigned>(pieces.GetPointCount(i)),
                            false);
    }
}

void CDrawWork::DrawPolygonByPixels(pl::Canvas* dc, CStyle* style, bool selected) {
    if (dc == nullptr || style == nullptr) return;
    ZEBDrawBuffers& b = buffers();
    draw_polygon_pixels(dc, style, selected, b.pixelPoints, std::min(b.pixelPointCount, MAX_ORG_POINTS + 1), false);
}

void CDrawWork::draw_cut_polygon_pixels(pl::Canvas* dc, CStyle* style, unsigned n, const ZEBEnvlopeD& block,
                                        bool selected, bool bothFlagged) {
    ZEBDrawBuffers& b = buffers();
    pl::CanvasStateSaver saver(*dc);
    // The fill has no outline: the cut edges along the block must stay invisible.
    if (!outline_only(style)) {
        dc->set_pen(pl::Pen::null());
        dc->set_brush(pl::Brush::solid(static_cast<pl::Color>(style->GetFillColor())));
        dc->polygon(b.pixelPoints, n);
    }
    dc->set_pen(polygon_pen(style, selected));
    // The last edge needs the first point again in slot n. The slot exists because the callers
    // limit n to MAX_ORG_POINTS and the buffer holds one more.
    b.pixelPoints[n] = b.pixelPoints[0];
    draw_cut_outline(dc, n, block, bothFlagged);
}

// Strokes the visible edges as unbroken runs. An edge is judged by orgPoints and drawn from
// pixelPoints, so both must hold the same vertices in the same order, and block must be in the
// units of orgPoints.
void CDrawWork::draw_cut_outline(pl::Canvas* dc, unsigned n, const ZEBEnvlopeD& block, bool bothFlagged) {
    ZEBDrawBuffers& b = buffers();
    auto on = [](double a, double c) { return ZEBBase::isEqual_D(a, c) != 0; };
    auto hidden = [&](unsigned k) {
        const OrgPoint& p = b.orgPoints[k];
        const OrgPoint& q = b.orgPoints[(k + 1) % n];
        // DrawCutPolygonByPixels asks for flags on both ends of an edge, DrawCutPolygon for one on
        // either end.
        const bool flagged = bothFlagged ? (p.flag != 0 && q.flag != 0) : (p.flag != 0 || q.flag != 0);
        if (!flagged) return false;
        // A flag alone does not hide an edge; it must also run along a side of the block. An edge
        // that just touches the side with one end is still drawn.
        return (on(p.x, q.x) && (on(p.x, block.minx) || on(p.x, block.maxx))) ||
               (on(p.y, q.y) && (on(p.y, block.miny) || on(p.y, block.maxy)));
    };
    long start = -1;
    for (unsigned k = 0; k < n; ++k) {
        if (!hidden(k)) {
            if (start < 0) start = static_cast<long>(k);
            continue;
        }
        // A run of edges has one more point than edges. With five vertices and edge 2 hidden, this
        // draws points 0 to 2, and the call after the loop draws points 3 to 5.
        if (start >= 0) dc->polyline(b.pixelPoints + start, k - static_cast<unsigned>(start) + 1);
        start = -1;
    }
    // The last edge ends at the copy of the first point after the vertices.
    if (start >= 0) dc->polyline(b.pixelPoints + start, n - static_cast<unsigned>(start) + 1);
}

void CDrawWork::DrawCutPolygon(pl::Canvas* dc, CStyle* style, ZEBEnvlopeD block, ZEBFeatureLayer* layer,
                               bool selected) {
    CDisplayCondition* v = view();
    if (dc == nullptr || style == nullptr || v == nullptr) return;
    ZEBDrawBuffers& b = buffers();
    const unsigned n = std::min(b.orgPointCount, MAX_ORG_POINTS);
    // Without a layer the points are converted with no projection and no angle lock.
    CProjection* projection = layer ? layer->getProjection() : nullptr;
    const bool lock = layer ? layer->GetAngleLock() : false;
    const zeb::PixelFrame f = zeb::PixelFrame::of(v);
    for (unsigned i = 0; i < n; ++i) {
        const OrgPoint& o = b.orgPoints[i];
        if (!finite_xy(o.x, o.y)) return;
        // Only the pixels are projected. The hidden-edge test still compares the unprojected
        // vertices with the block.
        const _ZEB_POINT_D d = v->get_display_point(_ZEB_POINT_D(o.x, o.y), projection, lock);
        b.pixelPoints[i] = f.round(d.x, d.y);
    }
    b.pixelPointCount = n;
    if (n == 0) return;
    draw_cut_polygon_pixels(dc, style, n, block, selected, false);
}

// The caller must have put the pixels of the n vertices in orgPoints into pixelPoints beforehand;
// nothing is converted here.
void CDrawWork::DrawCutPolygonByPixels(pl::Canvas* dc, CStyle* style, ZEBEnvlopeD block, bool selected) {
    if (dc == nullptr || style == nullptr) return;
    ZEBDrawBuffers& b = buffers();
    const unsigned n = std::min(b.orgPointCount, MAX_ORG_POINTS);
    if (n == 0) return;
    draw_cut_polygon_pixels(dc, style, n, block, selected, true);
    // Counts the closing copy of the first point as well, whereas DrawCutPolygon leaves the count
    // at n.
    b.pixelPointCount = n + 1;
}

void CDrawWork::DrawFont(pl::Canvas* dc, int x, int y, const wchar_t* faceName, int charCode, int size, double angle,
                         unsigned long color) {
    if (dc == nullptr) return;
    pl::FontSpec spec;
    spec.face = faceName ? faceName : L"";
    // Sizes 16 and -16 both become -16, so callers may pass either sign.
    spec.height = size > 0 ? -size : size;
    spec.escapement = pl::saturate_i32(angle * 10);
    std::shared_ptr<const pl::Font> font = pl::Font::create(spec);
    if (!font) return;
    pl::CanvasStateSaver saver(*dc);
    dc->set_font(font);
    dc->set_bk_mode(pl::BkMode::Transparent);
    dc->set_text_color(static_cast<pl::Color>(color));
    // Keeps the low 16 bits of the code, so one character is drawn.
    dc->text_out(x, y, std::wstring(1, static_cast<wchar_t>(charCode & 0xFFFF)));
}

// Returns true on each path, also when the point is left out, so the result does not tell whether
// something was added to the cache.
bool CDrawWork::PreparePoint(int id, _ZEB_POINT_D point, CFeatureLayerDrawCache* cache) {
    ZEBDrawBuffers& b = buffers();
    b.curDrawCache = cache;
    CDisplayCondition* v = view();
    if (cache == nullptr || v == nullptr || !finite_xy(point.x, point.y)) return true;
    const zeb::PixelFrame f = zeb::PixelFrame::of(v);
    const POINT p = f.trunc(point.x, point.y);
    if (p.x < 0 || p.y < 0 || p.x >= f.width || p.y >= f.height) return true;
    // The same row-by-row cell that DrawPointLable marks. The two must stay in step, or the wrong
    // points would be left out.
    const size_t cell = static_cast<size_t>(p.y) * static_cast<size_t>(f.width) + static_cast<size_t>(p.x);
    // Before the first pass there is no grid and no point label either.
    if (cell < m_pointLabelGrid.size() && m_pointLabelGrid[cell] != ' ') return true;
    b.pixelPoints[0] = p;
    cache->Add(&p, 1, DRAWCACHE_POINT, id);
    return true;
}

// Thins orgPoints in place to what one pixel can show and reports whether enough is left for the
// type: two vertices for a line, three for a polygon.
bool CDrawWork::_preparePolyline(int type) {
    ZEBDrawBuffers& b = buffers();
    const unsigned n = std::min(b.orgPointCount, MAX_ORG_POINTS);
    const unsigned minimum = type == DRAWCACHE_LINE ? 2 : type == DRAWCACHE_POLYGON ? 3 : 0;
    if (n == 0) return minimum == 0;
    for (unsigned i = 0; i < n; ++i)
        if (!finite_xy(b.orgPoints[i].x, b.orgPoints[i].y)) return false;
    CDisplayCondition* v = view();
    // The scale is the size of a pixel in map units. Without a view it is 0, and then the thinning
    // loop keeps each vertex.
    const double t = v ? v->get_scale() : 0;
    OrgPoint* pts = b.orgPoints;
    unsigned kept = 1;
    for (unsigned i = 1; i < n; ++i) {
        // Distances are taken from the last vertex kept, so small steps add up. With a scale of 1
        // and x at 0, 0.4, 0.8 and 1.2, the first and last stay.
        const OrgPoint& last = pts[kept - 1];
        if (ZEBBase::isGreaterEqual_D(std::fabs(pts[i].x - last.x), t) ||
            ZEBBase::isGreaterEqual_D(std::fabs(pts[i].y - last.y), t))
            pts[kept++] = pts[i];
    }
    // The front of the array is already thinned here while orgPointCount is unchanged, so after a
    // false result the vertices must be filled in anew.
    if (kept < minimum) return false;
    if (type == DRAWCACHE_POLYGON) {
        // A closing run back near the first vertex adds nothing one pixel can show.
        while (ZEBBase::isSmallerEqual_D(std::fabs(pts[kept - 1].x - pts[0].x), t) &&
               ZEBBase::isSmallerEqual_D(std::fabs(pts[kept - 1].y - pts[0].y), t)) {
            // Takes off end vertices until one lies more than a pixel from the first in x or y.
            // Below three there is no ring left, and the polygon is dropped.
            --kept;
            if (kept < 3) return false;
        }
    }
    b.orgPointCount = kept;
    return true;
}

namespace {

bool prepare_cut(CDrawWork& work, CDisplayCondition* v, int id, int type, CFeatureLayerDrawCache* cache) {
    ZEBDrawBuffers& b = buffers();
    // The cut gets no cache as an argument, so its target has to be set in the shared buffers
    // before it runs.
    b.curDrawCache = cache;
    // A frame without area shows nothing.
    if (v == nullptr || cache == nullptr || v->get_frame_width() <= 0 || v->get_frame_height() <= 0) return false;
    b.curDisplayCondition = v;
    const ZEBEnvlopeD e = v->get_envlope();
    // The rectangle takes the two x limits first, then the upper y before the lower.
    const _ZEB_RECT_D rect(e.minx, e.maxx, e.maxy, e.miny);
    // Thinning comes before the cut, so the cut has fewer vertices to handle and features too
    // small to show end here.
    if (!work._preparePolyline(type)) return false;
    return zeb::CutOrgPointsToCache(rect, type, id);
}

}  // namespace

bool CDrawWork::PreparePolyline(int id, int type, CFeatureLayerDrawCache* cache) {
    return prepare_cut(*this, view(), id, type, cache);
}

// Goes the same way as PreparePolyline; the type passed in, not the method, decides whether the
// vertices are treated as a line or as a ring.
bool CDrawWork::PreparePolygon(int id, int type, CFeatureLayerDrawCache* cache) {
    return prepare_cut(*this, view(), id, type, cache);
}
