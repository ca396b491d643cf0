/*
 * Finds the features of a layer that are hit by a point or a polygon given in view coordinates.
 * Both searches gather candidate ids, from the index if there is one and narrowed by the
 * expression, and then run an exact geometric test on each. They differ in where that test runs:
 * the point search converts every candidate geometry to the view, so the tolerance keeps its unit,
 * while the polygon search converts the search polygon to layer coordinates once and leaves the
 * geometries as they are. The ring tests share one set of answers: 0 inside, 1 on the ring, 2
 * outside.
 */
#include "layers/ZEBFeatureSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/ZEBMalloc.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CGisMap.h"
#include "layers/CQueryFliter.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBGeometry.h"

namespace {

enum class Kind { None, Point, Line, Polygon };

// The Z and measured forms fold into the plain kind, so 13 and 23 are tested as 3 is and heights
// play no part. Multipoints (8, 18, 28) count as points: one of their points being hit is enough.
// Other codes give None, which the hit tests answer with false.
Kind kind_of(unsigned type) {
    switch (type) {
        case 1: case 8: case 11: case 18: case 21: case 28: return Kind::Point;
        case 3: case 13: case 23: return Kind::Line;
        case 5: case 15: case 25: return Kind::Polygon;
        default: return Kind::None;
    }
}

// Layer coordinates to the coordinates the test runs in: the view's, or unchanged.
struct Frame {
    const CDisplayCondition* view = nullptr;
    CProjection* projection = nullptr;
    bool lock = false;
    // Without a view the point passes through unchanged, so the same extraction code serves the
    // tests in layer coordinates.
    _ZEB_POINT_D operator()(double x, double y) const {
        const _ZEB_POINT_D p(x, y);
        return view ? view->get_display_point(p, projection, lock) : p;
    }
};

// The parts of a geometry as point arrays (record images need not be aligned, so the
// points are copied out through the interface).
std::vector<std::vector<_ZEB_POINT_D>> parts_of(ZEBGeometry* g, const Frame& f = {}) {
    // An empty part stays in the result as an empty array, so the callers have to cope with parts
    // of no points.
    std::vector<std::vector<_ZEB_POINT_D>> parts;
    const unsigned n = g->get_geometry_segment_count();
    for (unsigned p = 0; p < n; ++p) {
        const unsigned m = g->get_geometry_segment_point_count(p);
        std::vector<_ZEB_POINT_D> pts;
        pts.reserve(m);
        for (unsigned i = 0; i < m; ++i)
            pts.push_back(f(g->get_geometry_segment_point_x(p, i), g->get_geometry_segment_point_y(p, i)));
        parts.push_back(std::move(pts));
    }
    return parts;
}

std::vector<_ZEB_POINT_D> points_of(ZEBGeometry* g, const Frame& f = {}) {
    std::vector<_ZEB_POINT_D> pts;
    const unsigned n = g->get_geometry_point_count();
    for (unsigned i = 0; i < n; ++i) pts.push_back(f(g->get_geometry_point_x(i), g->get_geometry_point_y(i)));
    return pts;
}

// The box of the converted parts: a projection bends the layer's box, so its corners alone
// could leave out part of the geometry.
ZEBEnvlopeD box_of(const std::vector<std::vector<_ZEB_POINT_D>>& parts) {
    // The inverted box stands for "no points". The first point replaces it whole, so the origin
    // does not slip into the bounds of a geometry that lies far from it.
    ZEBEnvlopeD b(0, 0, -1, -1);
    bool first = true;
    for (const auto& part : parts)
        for (const _ZEB_POINT_D& q : part) {
            if (first) b = ZEBEnvlopeD(q.x, q.y, q.x, q.y);
            b.minx = std::min(b.minx, q.x);
            b.miny = std::min(b.miny, q.y);
            b.maxx = std::max(b.maxx, q.x);
            b.maxy = std::max(b.maxy, q.y);
            first = false;
        }
    return b;
}

// The view of the layer's map, or null for a layer in no map.
const CDisplayCondition* view_of(ZEBFeatureLayer* layer) {
    // A null layer answers null as well, so the searches' check for a view also catches it before
    // they use the layer.
    CGisMap* map = layer ? layer->GetMap() : nullptr;
    return map ? map->get_display_condition() : nullptr;
}

int ring_size(const std::vector<_ZEB_POINT_D>& r) { return ZEBFeatureSearch::RingSize(r); }

int point_in_rings(const std::vector<std::vector<_ZEB_POINT_D>>& rings, const _ZEB_POINT_D& p) {
    return ZEBFeatureSearch::PointInRings(rings, p);
}

bool finite(const _ZEB_POINT_D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool crosses_outline(const _ZEB_POINT_D& a, const _ZEB_POINT_D& b, const std::vector<_ZEB_POINT_D>& poly) {
    return ZEBFeatureSearch::CrossesOutline(a, b, poly);
}

// Candidates: from the index for the box, else every feature; then narrowed by the
// expression. False when the expression does not parse.
bool candidates(ZEBFeatureLayer* layer, const ZEBEnvlopeD& box, const wchar_t* sql, ZEBSearchCandidates* index,
                std::vector<int>& out) {
    out.clear();
    const int features = layer->GetGeometryCount();
    bool listed = false;
    if (index) {
        int n = 0;
        int* ids = index->create_id_list(box, n);
        // One flag per feature drops an id that the index lists twice, so a feature is tested and
        // reported once.
        std::vector<char> seen(std::size_t(features > 0 ? features : 0), 0);
        for (int i = 0; ids && i < n; ++i) {
            // An index from another state of the layer may name features it no longer has.
            if (ids[i] < 0 || ids[i] >= features || seen[std::size_t(ids[i])]) continue;
            seen[std::size_t(ids[i])] = 1;
            out.push_back(ids[i]);
        }
        ZEBFree(ids);
        listed = true;
        // With no candidates left there is nothing for the expression to narrow, so no filter is
        // built.
        if (out.empty()) return true;
    }
    if (sql) {
        CQueryFliter* filter = CQueryFliter::AnalyzeSQL(layer, sql);
        if (!filter) return false;
        int n = 0;
        // After an index lookup the filter looks only at the listed ids; with the null list it
        // covers the whole layer. Its result replaces the candidates, so from here on their order
        // is the filter's.
        int* ids = listed ? filter->search(out.data(), int(out.size()), true, n) : filter->search(nullptr, 0, false, n);
        ZEBReleaseObject(filter);
        out.assign(ids, ids + n);
        ZEBFree(ids);
        return true;
    }
    // With neither an index nor an expression each feature is a candidate, in ascending order.
    if (!listed)
        for (int i = 0; i < features; ++i) out.push_back(i);
    return true;
}

template <class Hit>
void test_all(ZEBFeatureLayer* layer, const std::vector<int>& cands, int* ids, int& count, Hit hit) {
    // The caller's array has one entry per feature, so this count is the hard limit for writing
    // into ids, whatever the candidate list holds.
    const int room = layer->GetGeometryCount();
    for (int id : cands) {
        if (count >= room) break;
        // The geometry obtained here is released at the end of the round whether it was hit or
        // not. A feature without one is skipped.
        ZEBGeometry* g = layer->get_geometry(unsigned(id));
        if (!g) continue;
        if (hit(g)) ids[count++] = id;
        ZEBReleaseObject(g);
    }
}

}  // namespace

int ZEBFeatureSearch::RingSize(const Ring& r) {
    int n = int(r.size());
    // A square stored as five points, the last equal to the first, has size 4. The check for n > 1
    // keeps a single point, which equals itself, from shrinking to 0.
    if (n > 1 && ZEBBase::isEqual_POINT(r[0], r[std::size_t(n) - 1])) --n;
    return n;
}

int ZEBFeatureSearch::PointInRings(const std::vector<Ring>& rings, _ZEB_POINT_D p) {
    // Each ring around the point flips the flag. Inside the outer ring alone gives one flip and
    // the answer 0; inside a hole of it as well gives two flips and the answer 2.
    bool inside = false;
    for (const Ring& r : rings) {
        const int n = RingSize(r);
        // Fewer than three vertices enclose no area, so such a ring neither flips the flag nor
        // counts as touched.
        if (n < 3) continue;
        const int where = PointInRing(n, r.data(), p);
        // Lying on a ring settles the answer at once, for the edge of a hole too, whatever the
        // earlier rings gave.
        if (where == 1) return 1;
        if (where == 0) inside = !inside;
    }
    return inside ? 0 : 2;
}

bool ZEBFeatureSearch::CrossesOutline(_ZEB_POINT_D a, _ZEB_POINT_D b, const Ring& poly) {
    const _ZEB_SEGMENT_D s(a, b);
    // The modulo closes the polygon: with 4 vertices, i = 3 tests the edge from vertex 3 back to
    // vertex 0.
    for (std::size_t i = 0; i < poly.size(); ++i)
        if (IsSegmentCross(s, _ZEB_SEGMENT_D(poly[i], poly[(i + 1) % poly.size()]))) return true;
    return false;
}

std::vector<ZEBFeatureSearch::Ring> ZEBFeatureSearch::Parts(ZEBGeometry* g) { return parts_of(g); }

bool ZEBFeatureSearch::HitByPoint(ZEBGeometry* g, _ZEB_POINT_D p, double t, const CDisplayCondition* view,
                                  CProjection* projection, bool angleLock) {
    if (!g) return false;
    const Frame frame{view, projection, angleLock};
    switch (kind_of(g->get_type())) {
        case Kind::Point:
            for (const _ZEB_POINT_D& q : points_of(g, frame)) {
                const double dx = q.x - p.x, dy = q.y - p.y;
                // Comparing squares saves the root: with t = 5, a point 3 across and 4 up gives 25
                // against 25 and is a hit.
                if (ZEBBase::isSmallerEqual_D(dx * dx + dy * dy, t * t)) return true;
            }
            return false;
        case Kind::Line: {
            const auto parts = parts_of(g, frame);
            const ZEBEnvlopeD b = box_of(parts);
            // Rejects a far line before any segment is measured, with the box widened by t on each
            // side. For t = 2 and a line whose smallest x is 10, a point at x = 7 compares 10 with
            // 9 and misses.
            if (ZEBBase::isGreater_D(b.minx, p.x + t) || ZEBBase::isGreater_D(b.miny, p.y + t) ||
                ZEBBase::isSmaller_D(b.maxx, p.x - t) || ZEBBase::isSmaller_D(b.maxy, p.y - t))
                return false;
            for (const auto& part : parts) {
                const int n = int(part.size());
                _ZEB_POINT_D nearest;
                double d;
                // A part of one point has no segment, so the distance is taken to the point
                // itself. An empty part has nothing to measure and is skipped.
                if (n == 1) d = PointDistance(part[0], p);
                else if (n < 1) continue;
                else d = GetPointPolylineDistance(&n, part.data(), p, nearest);
                if (ZEBBase::isSmallerEqual_D(d, t)) return true;
            }
            return false;
        }
        case Kind::Polygon: {
            const auto rings = parts_of(g, frame);
            const ZEBEnvlopeD b = box_of(rings);
            // Unlike the line test, this box is not widened: the tolerance plays no part for
            // polygons, which have to contain the point.
            if (ZEBBase::isSmaller_D(p.x, b.minx) || ZEBBase::isGreater_D(p.x, b.maxx) ||
                ZEBBase::isSmaller_D(p.y, b.miny) || ZEBBase::isGreater_D(p.y, b.maxy))
                return false;
            // The outline itself, not its box: a click in a hole or a bay misses.
            return point_in_rings(rings, p) != 2;
        }
        default: return false;
    }
}

bool ZEBFeatureSearch::HitByPolygon(ZEBGeometry* g, const _ZEB_POINT_D* polygon, int n) {
    if (!g || !polygon || n < 3) return false;
    std::vector<_ZEB_POINT_D> poly(polygon, polygon + n);
    switch (kind_of(g->get_type())) {
        case Kind::Point:
            for (const _ZEB_POINT_D& q : points_of(g))
                if (PointInRing(n, poly.data(), q) != 2) return true;
            return false;
        case Kind::Line:
            for (const auto& part : parts_of(g)) {
                for (std::size_t i = 0; i < part.size(); ++i) {
                    // Both checks are needed. A line lying wholly inside the polygon crosses
                    // nothing, and a long segment passing right through it has no vertex inside.
                    if (PointInRing(n, poly.data(), part[i]) != 2) return true;
                    // A line is not closed, so its last vertex starts no segment.
                    if (i + 1 < part.size() && crosses_outline(part[i], part[i + 1], poly)) return true;
                }
            }
            return false;
        case Kind::Polygon: {
            const auto rings = parts_of(g);
            for (const auto& r : rings) {
                const int m = ring_size(r);
                for (int i = 0; i < m; ++i) {
                    // Only 0 counts here, not 1 as for points and lines, so a vertex that merely
                    // lies on the search outline does not select a neighbouring polygon.
                    if (PointInRing(n, poly.data(), r[std::size_t(i)]) == 0) return true;
                    // The modulo joins the last vertex to the first, since ring_size has left out
                    // a repeated closing vertex. A ring of one vertex has no edge to test.
                    if (m > 1 && crosses_outline(r[std::size_t(i)], r[std::size_t((i + 1) % m)], poly)) return true;
                }
            }
            // Catches a search polygon drawn wholly within the feature, where no feature vertex
            // lies inside it and no edges cross.
            for (const _ZEB_POINT_D& v : poly)
                if (point_in_rings(rings, v) == 0) return true;
            return false;
        }
        default: return false;
    }
}

bool ZEBFeatureSearch::SearchByPoint(ZEBFeatureLayer* layer, _ZEB_POINT_D p, double t, const wchar_t* sql, int* ids,
                                     int& count, ZEBSearchCandidates* index) {
    // Cleared before the first return, so a failed search does not leave an old count with the
    // caller.
    count = 0;
    const CDisplayCondition* view = view_of(layer);
    // The finite check on t is needed beside t < 0, because a comparison with NaN is false and
    // would let it pass.
    if (!view || !ids || !finite(p) || !std::isfinite(t) || t < 0) return false;
    CProjection* projection = layer->getProjection();
    const bool lock = layer->GetAngleLock();
    // The square around the point, carried into layer coordinates, serves only to ask the index.
    // For p = (100, 50) and t = 3 it spans 97 to 103 by 47 to 53 in the view.
    const ZEBEnvlopeD box = view->get_map_envlope(ZEBEnvlopeD(p.x - t, p.y - t, p.x + t, p.y + t), projection, lock);
    std::vector<int> cands;
    if (!candidates(layer, box, sql, index, cands)) return false;
    test_all(layer, cands, ids, count, [&](ZEBGeometry* g) { return HitByPoint(g, p, t, view, projection, lock); });
    return true;
}

bool ZEBFeatureSearch::SearchByPolygon(ZEBFeatureLayer* layer, const _ZEB_POINT_D* polygon, int n, const wchar_t* sql,
                                       int* ids, int& count, ZEBSearchCandidates* index) {
    count = 0;
    const CDisplayCondition* view = view_of(layer);
    if (!view || !ids || !polygon || n < 3) return false;
    CProjection* projection = layer->getProjection();
    const bool lock = layer->GetAngleLock();
    // The tests run in the layer's coordinates, on the search polygon brought there.
    std::vector<_ZEB_POINT_D> local;
    local.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        if (!finite(polygon[i])) return false;
        local.push_back(view->get_map_point(polygon[i], projection, lock));
        // A finite view position may have no finite counterpart in the layer's projection. One
        // such vertex makes the polygon unusable, so the whole search fails rather than testing a
        // distorted shape.
        if (!finite(local.back())) return false;
    }
    const ZEBEnvlopeD box = GetPointsEnvlope(local.data(), n);
    std::vector<int> cands;
    if (!candidates(layer, box, sql, index, cands)) return false;
    test_all(layer, cands, ids, count, [&](ZEBGeometry* g) {
        // Comparing boxes first spares HitByPolygon from copying out the points of geometries that
        // lie clear of the polygon. Both boxes are in layer coordinates.
        const ZEBEnvlopeD gb(g->get_min_x(), g->get_min_y(), g->get_max_x(), g->get_max_y());
        // Boxes that only touch can still meet at a vertex of a point or line feature.
        if (gb.maxx < box.minx || gb.minx > box.maxx || gb.maxy < box.miny || gb.miny > box.maxy) return false;
        return HitByPolygon(g, local.data(), n);
    });
    return true;
}
