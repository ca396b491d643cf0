/*
 * Draws or labels the features of one layer in a single pass. start_pass fills a Pass with the
 * view's box, scale and projection and refuses a layer whose extent lies off the view;
 * for_each_feature then calls draw_one or label_one for each candidate index. Those load the
 * geometry, convert it to display coordinates in the Pass's reused vectors, and hand it to
 * CDrawWork part by part. The layer's draw cache is shared by both kinds of pass and is cleared at
 * the start of a visit, so its contents belong to one feature at a time.
 */
#include "layers/ZEBFeatureDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/symbology/CFeatureLayerDrawCache.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBSpatialIndexEngine.h"

namespace zeb {

namespace {

// The limit of a huge coordinate that marks a point as not drawable.
constexpr double kHugeCoordinate = 1e200;

// Lets the early returns in draw_one and label_one give the geometry back through ZEBReleaseObject
// instead of delete.
struct GeometryReleaser {
    void operator()(ZEBGeometry* g) const { ZEBReleaseObject(g); }
};
using GeometryPtr = std::unique_ptr<ZEBGeometry, GeometryReleaser>;

enum class Kind { None, Point, MultiPoint, Line, Polygon };

Kind kind_of(unsigned type) {
    // Codes 10 or 20 apart share a kind, so 3, 13 and 23 are all Line. Any other code, 0 for
    // instance, becomes None, and the callers then skip the feature.
    switch (type) {
        case 1: case 11: case 21: return Kind::Point;
        case 8: case 18: case 28: return Kind::MultiPoint;
        case 3: case 13: case 23: return Kind::Line;
        case 5: case 15: case 25: return Kind::Polygon;
        default: return Kind::None;
    }
}

// What one pass over a layer needs, taken once.
struct Pass {
    ZEBFeatureLayer* layer;
    CDrawWork* work;
    pl::Canvas* dc;
    CDisplayCondition* view;
    CProjection* projection;
    bool lock;
    // In display coordinates, like points, so the two compare directly; an index query has to
    // convert it back to map coordinates first.
    ZEBEnvlopeD viewBox;
    double scale;
    std::vector<_ZEB_POINT_D> points;  // display coordinates of the current feature
    // Vertices per part, in the order the parts lie in points. It stays empty when load_points is
    // called without parts.
    std::vector<unsigned> counts;

    _ZEB_POINT_D display(double x, double y) const {
        return view->get_display_point(_ZEB_POINT_D(x, y), projection, lock);
    }
    bool inside(const _ZEB_POINT_D& p) const {
        return !(ZEBBase::isGreater_D(p.x, viewBox.maxx) || ZEBBase::isGreater_D(p.y, viewBox.maxy) ||
                 ZEBBase::isSmaller_D(p.x, viewBox.minx) || ZEBBase::isSmaller_D(p.y, viewBox.miny));
    }
    // The geometry's box in display coordinates, from one pass over its points.
    ZEBEnvlopeD display_box(ZEBGeometry* g) const {
        const unsigned n = g->get_geometry_point_count();
        const auto* bytes = reinterpret_cast<const unsigned char*>(g->get_points());
        // Without points to scan, the box the geometry itself reports is used.
        if (bytes == nullptr || n == 0)
            return view->get_display_envlope(
                ZEBEnvlopeD(g->get_min_x(), g->get_min_y(), g->get_max_x(), g->get_max_y()), projection, lock);
        double xy[2];
        // The points are read as pairs of doubles by memcpy, which works at any alignment. The
        // first point seeds the box, so no artificial start values are needed.
        std::memcpy(xy, bytes, sizeof xy);
        ZEBEnvlopeD box(xy[0], xy[1], xy[0], xy[1]);
        for (unsigned k = 1; k < n; ++k) {
            // Each point takes 16 bytes, x then y: point 3 starts at byte 48.
            std::memcpy(xy, bytes + static_cast<size_t>(k) * 16, sizeof xy);
            box.minx = std::min(box.minx, xy[0]);
            box.maxx = std::max(box.maxx, xy[0]);
            box.miny = std::min(box.miny, xy[1]);
            box.maxy = std::max(box.maxy, xy[1]);
        }
        // The box is built in the geometry's own coordinates and converted once, which spares
        // converting each point just to find out that the feature is off the view.
        return view->get_display_envlope(box, projection, lock);
    }
    // Lines and polygons: skipped when off the view or smaller than the smallest drawable size
    // in both directions.
    bool shows(ZEBGeometry* g) const {
        const ZEBEnvlopeD box = display_box(g);
        if (viewBox.is_disjoint(box)) return false;
        // A scale of zero or below counts as 1, so the divisions below never divide by zero.
        const double s = scale > 0 ? scale : 1.0;
        // Both directions must be too small for a skip. With scale 4 and a smallest size of 2
        // pixels, a box 6 wide and 40 high gives 1.5 and 10, so a long thin feature is still
        // drawn.
        return !(box.get_width() / s < view->get_smallest_width_pixel() &&
                 box.get_height() / s < view->get_smallest_height_pixel());
    }
};

// Must return true before the Pass is used. False means a null layer, work or view, or a layer
// extent that misses the view; in both cases there is nothing to visit.
bool start_pass(Pass& p, ZEBFeatureLayer* layer, CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) {
    if (layer == nullptr || work == nullptr || view == nullptr) return false;
    p.layer = layer;
    p.work = work;
    p.dc = dc;
    p.view = view;
    p.projection = layer->getProjection();
    p.lock = layer->GetAngleLock();
    p.viewBox = view->get_envlope();
    p.scale = view->get_scale();
    const ZEBEnvlopeD extent = view->get_display_envlope(layer->get_envlope(), p.projection, p.lock);
    return !p.viewBox.is_disjoint(extent);
}

// Visits the candidate features: the index's list when one is attached, else all in order.
// Stops before the next feature once an edit has started; each visit holds the read lock.
template <class Visit>
void for_each_feature(Pass& p, Visit visit) {
    auto one = [&](int i) {
        // The flag is tested twice: first to avoid taking the lock when an edit is already under
        // way, then again under the lock, because an edit may have started in between. False ends
        // the whole pass, not just this feature.
        if (g_editBusy.load()) return false;
        FeatureReadLock lock;
        if (g_editBusy.load()) return false;
        visit(i);
        return true;
    };
    if (ZEBSpatialIndexEngine* index = p.layer->get_spatial_index_engine()) {
        // The view box is in display coordinates, so it is turned back into map coordinates for
        // the index.
        const ZEBEnvlopeD query = p.view->get_map_envlope(p.viewBox, p.projection, p.lock);
        int count = 0;
        int* ids = index->create_id_list(query, count);
        // A null list visits nothing; there is no fallback to the full scan below. The list
        // belongs to this function and is freed after an early stop too.
        for (int k = 0; ids != nullptr && k < count; ++k)
            if (!one(ids[k])) break;
        ZEBFree(ids);
        return;
    }
    const int n = p.layer->GetGeometryCount();
    for (int i = 0; i < n; ++i)
        if (!one(i)) break;
}

// The cell text of a field as a string; false for a missing row or cell.
bool cell_text(ZEBFeatureLayer* layer, int i, int field, std::string& out) {
    // A negative field means none is chosen, as with a layer's initial label index of -1.
    if (field < 0) return false;
    ZEBDataRow* row = layer->get_datarow(static_cast<unsigned>(i));
    if (row == nullptr) return false;
    const char* text = row->get_cell_string(static_cast<unsigned>(field));
    const bool ok = text != nullptr;
    // The text may live in the row's own buffer, so it is copied before the row is released.
    if (ok) out = text;
    ZEBReleaseObject(row);
    return ok;
}

CStyle* feature_style(ZEBFeatureLayer* layer, int i) {
    CRender* render = layer->GetRender();
    if (render == nullptr) return nullptr;
    // A simple render needs no attribute value, which saves reading a row per feature. Any other
    // type is treated as a CGroupRender, so a new kind of render must derive from it or get its
    // own branch here.
    if (render->GetType() == RENDER_SIMPLE) return ZEBChooseRenderStyle(render, nullptr);
    std::string text;
    const bool has = cell_text(layer, i, static_cast<CGroupRender*>(render)->GetFieldIndex(), text);
    // A missing row or cell is passed on as null, which keeps it distinct from an empty text.
    return ZEBChooseRenderStyle(render, has ? text.c_str() : nullptr);
}

bool is_selected(ZEBFeatureLayer* layer, int i) {
    int n = 0;
    const int* ids = layer->GetSelectedIds(n);
    // A linear search for each drawn feature, so the cost grows with the size of the selection. A
    // negative count is treated as an empty range.
    return ids != nullptr && std::find(ids, ids + std::max(0, n), i) != ids + std::max(0, n);
}

// Display coordinates of every point of the geometry, with the part counts.
void load_points(Pass& p, ZEBGeometry* g, bool parts) {
    // Cleared before any return, so a geometry without points cannot leave the previous feature's
    // vertices behind.
    p.points.clear();
    p.counts.clear();
    const unsigned total = g->get_geometry_point_count();
    const _ZEB_POINT_D* raw = g->get_points();
    if (raw == nullptr || total == 0) return;
    p.points.resize(total);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw);
    for (unsigned k = 0; k < total; ++k) {
        double xy[2];
        std::memcpy(xy, bytes + static_cast<size_t>(k) * 16, sizeof xy);
        p.points[k] = p.display(xy[0], xy[1]);
    }
    // Point kinds need no part counts, and their callers walk points directly.
    if (!parts) return;
    const unsigned n = g->get_geometry_segment_count();
    for (unsigned part = 0; part < n; ++part) p.counts.push_back(g->get_geometry_segment_point_count(part));
}

// Loads part k (starting at offset in p.points) into the renderer's vertex buffer.
void load_part(Pass& p, size_t offset, unsigned n) {
    // The caller must keep offset + n within p.points; for_each_part guarantees this for the pairs
    // it passes on.
    p.work->set_org_point_count(n);
    for (unsigned k = 0; k < n; ++k) p.work->set_org_point(k, p.points[offset + k].x, p.points[offset + k].y);
}

// Offsets of the parts, clamped to the points really there.
template <class PartVisit>
void for_each_part(Pass& p, PartVisit visit) {
    size_t offset = 0;
    for (unsigned n : p.counts) {
        // A part that runs past the loaded points is dropped whole, along with those after it.
        // With counts 5 and 4 but 7 points, the first part is visited at offset 0 and the second
        // is not, since 5 + 4 exceeds 7.
        if (offset + n > p.points.size()) break;
        visit(offset, n);
        // The offset advances even when the visitor ignored the part, so an oversized part does
        // not shift the ones behind it.
        offset += n;
    }
}

// Picks the style from the attribute row, then draws by kind. A feature without a geometry, a
// style or a known kind is passed over silently. Points are tested one by one against the view,
// while lines and polygons are tested by their box.
void draw_one(Pass& p, int i) {
    CFeatureLayerDrawCache* cache = p.layer->GetFeatureLayerDrawCache();
    if (cache) cache->Clear();
    CStyle* style = feature_style(p.layer, i);
    GeometryPtr g(p.layer->get_geometry(static_cast<unsigned>(i)));
    if (!g || style == nullptr) return;
    const Kind kind = kind_of(g->get_type());
    if (kind == Kind::None) return;
    const bool selected = is_selected(p.layer, i);
    // A multipoint of one point takes the direct route: the test of that point makes a box test
    // needless.
    if (kind == Kind::Point || (kind == Kind::MultiPoint && g->get_geometry_point_count() == 1)) {
        if (g->get_geometry_point_count() < 1) return;
        const double x = g->get_geometry_point_x(0), y = g->get_geometry_point_y(0);
        // Written as a negated "less than" so that NaN is rejected as well, since every comparison
        // with NaN is false.
        if (kind == Kind::Point && !(std::fabs(x) < kHugeCoordinate && std::fabs(y) < kHugeCoordinate)) return;
        const _ZEB_POINT_D d = p.display(x, y);
        if (p.inside(d)) p.work->DrawPoint(p.dc, style->GetPointStyle(), d, selected);
        return;
    }
    if (kind == Kind::MultiPoint) {
        // One box test can spare converting all the points of a multipoint that is off the view.
        if (p.viewBox.is_disjoint(p.display_box(g.get()))) return;
        load_points(p, g.get(), false);
        for (const _ZEB_POINT_D& d : p.points)
            if (p.inside(d)) p.work->DrawPoint(p.dc, style->GetPointStyle(), d, selected);
        return;
    }
    if (!p.shows(g.get())) return;
    load_points(p, g.get(), true);
    if (kind == Kind::Line) {
        for_each_part(p, [&](size_t offset, unsigned n) {
            // Returns from the visitor only, so the feature's other parts are still drawn. A part
            // of exactly 30000 vertices passes here, but not in label_one.
            if (n > kMaxDrawPartPoints) return;
            load_part(p, offset, n);
            // A two-point part goes through the draw cache, while longer ones are drawn straight
            // from the vertex buffer.
            if (n == 2) {
                p.work->PreparePolyline(i, DRAWCACHE_LINE, cache);
                p.work->DrawLinetest(p.dc, style->GetLineStyle(), selected, cache);
            } else {
                p.work->DrawLine(p.dc, style->GetLineStyle(), selected);
            }
        });
        return;
    }
    // Polygons: the drawable rings of the feature go into one fill.
    std::vector<_ZEB_POINT_D> ringPoints;
    // Grows in step with ringPoints: an oversized ring adds to neither, so the counts keep
    // describing the collected points.
    std::vector<unsigned> ringCounts;
    for_each_part(p, [&](size_t offset, unsigned n) {
        if (n > kMaxDrawPartPoints) return;
        ringPoints.insert(ringPoints.end(), p.points.begin() + static_cast<long>(offset),
                          p.points.begin() + static_cast<long>(offset + n));
        ringCounts.push_back(n);
    });
    if (ringCounts.size() == 1) {
        load_part(p, 0, ringCounts[0]);
        p.work->DrawPolygon(p.dc, style, selected);
    } else if (!ringCounts.empty()) {
        p.work->DrawPolygonRings(p.dc, style, selected, ringPoints.data(), ringCounts.data(),
                                 static_cast<unsigned>(ringCounts.size()));
    }
}

// Collects label positions in the draw cache and draws the text once at the end. The text is
// fetched first, so a feature with no label costs no geometry read. A layer without a draw cache
// gets no labels.
void label_one(Pass& p, int i) {
    CFeatureLayerDrawCache* cache = p.layer->GetFeatureLayerDrawCache();
    if (cache == nullptr) return;
    cache->Clear();
    std::string text;
    if (!cell_text(p.layer, i, p.layer->GetLabelIndex(), text)) return;
    if (ZEBBase::IsMultiByteSpace(text.c_str())) return;
    GeometryPtr g(p.layer->get_geometry(static_cast<unsigned>(i)));
    if (!g) return;
    const Kind kind = kind_of(g->get_type());
    if (kind == Kind::None) return;
    if (kind == Kind::Point || kind == Kind::MultiPoint) {
        if (kind == Kind::MultiPoint && g->get_geometry_point_count() > 1 &&
            p.viewBox.is_disjoint(p.display_box(g.get())))
            return;
        load_points(p, g.get(), false);
        // Each visible point of a multipoint becomes a label candidate of its own.
        for (const _ZEB_POINT_D& d : p.points)
            if (p.inside(d)) p.work->PreparePoint(i, d, cache);
    } else {
        if (!p.shows(g.get())) return;
        load_points(p, g.get(), true);
        for_each_part(p, [&](size_t offset, unsigned n) {
            if (n >= kMaxDrawPartPoints) return;
            load_part(p, offset, n);
            if (kind == Kind::Line) p.work->PreparePolyline(i, DRAWCACHE_LINE, cache);
            else p.work->PreparePolygon(i, DRAWCACHE_POLYGON, cache);
        });
    }
    // The geometry's record buffer may be reused by the label drawing's reads; it is done with.
    g.reset();
    // The cache is empty when no point was inside the view or no part was small enough, and then
    // nothing is drawn.
    if (cache->GetCount() > 0) p.work->DrawLable(p.dc, p.layer, text.c_str());
}

}  // namespace

void draw_layer_features(ZEBFeatureLayer* layer, CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) {
    Pass p{};
    if (!start_pass(p, layer, work, dc, view)) return;
    for_each_feature(p, [&](int i) { draw_one(p, i); });
}

void draw_layer_labels(ZEBFeatureLayer* layer, CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) {
    Pass p{};
    if (!start_pass(p, layer, work, dc, view)) return;
    for_each_feature(p, [&](int i) { label_one(p, i); });
}

}  // namespace zeb
