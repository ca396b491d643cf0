// Picking features of a set by a point or a polygon through the block quadtree: only the
// blocks that meet the search area are read, and records and parts whose boxes miss it are
// passed over by their lengths.
#include <cmath>
#include <cstring>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/ZEBMalloc.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CGisMap.h"
#include "layers/CQueryFliter.h"
#include "layers/ZEBFeatureSearch.h"
#include "layers/ZEBGeometry.h"
#include "vtn/ZEBVtnFormat.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

using Ring = std::vector<_ZEB_POINT_D>;
using Rings = std::vector<Ring>;

// NaN has to be stopped before the box tests: every comparison in box_misses is false for it, so
// no block or record would be passed over.
bool finite(const _ZEB_POINT_D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Boxes that only touch still meet: a point on a block's edge or on the set's extent must
// not fall between the blocks.
bool box_misses(const ZEBEnvlopeD& a, const ZEBEnvlopeD& b) {
    return a.maxx < b.minx || a.maxy < b.miny || a.minx > b.maxx || a.miny > b.maxy;
}

// The search area lies over the whole block.
bool covers(const ZEBEnvlopeD& v, const ZEBEnvlopeD& d) {
    return ZEBBase::isGreaterEqual_D(v.maxx, d.maxx) && ZEBBase::isGreaterEqual_D(v.maxy, d.maxy) &&
           ZEBBase::isSmallerEqual_D(v.minx, d.minx) && ZEBBase::isSmallerEqual_D(v.miny, d.miny);
}

// Child k (1 .. 4: north-east, south-east, north-west, south-west) of a block's area.
ZEBEnvlopeD child_area(const ZEBEnvlopeD& a, int k) {
    // For the area 0..100 by 0..100, k = 2 is east and not north, giving x 50..100 and y 0..50; k
    // = 3 gives x 0..50 and y 50..100. The order must match the numbering 4 * block + k used in
    // select_search_blocks.
    const double mx = (a.minx + a.maxx) / 2, my = (a.miny + a.maxy) / 2;
    const bool east = k <= 2, north = k == 1 || k == 3;
    return ZEBEnvlopeD(east ? mx : a.minx, north ? my : a.miny, east ? a.maxx : mx, north ? a.maxy : my);
}

int ring_size(const Ring& r) { return ZEBFeatureSearch::RingSize(r); }
// The probes read 0 as strictly inside and 2 as outside; a point on the outline is neither, so
// each probe decides for itself whether that counts.
int point_in_rings(const Rings& rings, const _ZEB_POINT_D& p) { return ZEBFeatureSearch::PointInRings(rings, p); }
bool crosses_outline(const _ZEB_POINT_D& a, const _ZEB_POINT_D& b, const Ring& poly) {
    return ZEBFeatureSearch::CrossesOutline(a, b, poly);
}
Rings parts_of(ZEBGeometry* g) { return ZEBFeatureSearch::Parts(g); }

// These are the shapefile type numbers: plain, Z and M variants fall into one kind, with
// multipoints counted as points. For example 5, 15 and 25 are all polygons. A result of 0 makes
// the moved-feature loop leave the feature out.
int kind_of_shape(unsigned type) {
    switch (type) {
        case 1: case 8: case 11: case 18: case 21: case 28: return ZEBVtnPartRecord::kPoint;
        case 3: case 13: case 23: return ZEBVtnPartRecord::kLine;
        case 5: case 15: case 25: return ZEBVtnPartRecord::kPolygon;
        default: return 0;
    }
}

}  // namespace

// What one search tests, on vertices in the layer's coordinates. A polygon part is decided
// on the whole feature (all its rings), because a piece's cut edges are no outline of the
// feature and a ring alone does not know the holes.
struct ZEBVtnLayer::SearchProbe {
    virtual ~SearchProbe() = default;
    // True settles the feature as found. False for a polygon part settles nothing yet: search_sets
    // then asks rings about the whole feature.
    virtual bool part(int kind, const Ring& vertices) const = 0;
    virtual bool rings(const Rings& rings) const = 0;
};

namespace {

// Points and lines within the tolerance of the point, polygons strictly containing it, in
// the view's coordinates.
struct PointProbe : ZEBVtnLayer::SearchProbe {
    const CDisplayCondition* view;
    CProjection* projection;
    bool lock;
    _ZEB_POINT_D p;
    // Both p and t are in view coordinates, while the vertices handed to the probe are in layer
    // coordinates, so they must go through shown before anything is measured.
    double t;
    PointProbe(const CDisplayCondition* v, CProjection* pr, bool l, _ZEB_POINT_D q, double tol)
        : view(v), projection(pr), lock(l), p(q), t(tol) {}

    Ring shown(const Ring& r) const {
        Ring out;
        out.reserve(r.size());
        for (const _ZEB_POINT_D& q : r) out.push_back(view->get_display_point(q, projection, lock));
        return out;
    }
    bool part(int kind, const Ring& vertices) const override {
        if (vertices.empty()) return false;
        const Ring v = shown(vertices);
        if (kind == ZEBVtnPartRecord::kPoint) {
            for (const _ZEB_POINT_D& q : v) {
                const double dx = q.x - p.x, dy = q.y - p.y;
                // Squares are compared, which spares the root: with t = 5, an offset of 3 and 4
                // gives 25 <= 25 and is a hit.
                if (ZEBBase::isSmallerEqual_D(dx * dx + dy * dy, t * t)) return true;
            }
            return false;
        }
        // A polygon part gets false here on purpose, which sends search_sets on to rings, where
        // containment is decided.
        if (kind != ZEBVtnPartRecord::kLine) return false;
        const int n = int(v.size());
        _ZEB_POINT_D nearest;
        // The address of n serves as an array of one part length. A line of a single vertex has no
        // segment to measure, so it is treated as a point.
        const double d = n == 1 ? PointDistance(v[0], p) : GetPointPolylineDistance(&n, v.data(), p, nearest);
        return ZEBBase::isSmallerEqual_D(d, t);
    }
    bool rings(const Rings& rs) const override {
        Rings v;
        for (const Ring& r : rs) v.push_back(shown(r));
        return point_in_rings(v, p) == 0;
    }
};

// Features meeting the search polygon, in the layer's coordinates; inside includes the
// polygon's outline.
struct PolygonProbe : ZEBVtnLayer::SearchProbe {
    // Filled by SearchByPolygon in layer coordinates before the search starts, with at least three
    // vertices.
    Ring pl;
    bool inside(const _ZEB_POINT_D& q) const { return PointInRing(int(pl.size()), pl.data(), q) < 2; }
    bool part(int kind, const Ring& v) const override {
        if (kind == ZEBVtnPartRecord::kPoint) {
            for (const _ZEB_POINT_D& q : v)
                if (inside(q)) return true;
            return false;
        }
        // A polygon has an edge from its last vertex back to its first, a line has not. With n =
        // 4, i = 3 tests the edge from v[3] to v[0] for a polygon; for a line the last vertex is
        // only tested for being inside.
        const std::size_t n = kind == ZEBVtnPartRecord::kPolygon ? std::size_t(ring_size(v)) : v.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (inside(v[i])) return true;
            const bool closing = kind == ZEBVtnPartRecord::kPolygon && n > 1;
            if (i + 1 < n || closing) {
                if (crosses_outline(v[i], v[(i + 1) % n], pl)) return true;
            }
        }
        return false;
    }
    // The search polygon lies within the feature: one of its vertices is in it.
    bool rings(const Rings& rs) const override {
        for (const _ZEB_POINT_D& q : pl)
            if (point_in_rings(rs, q) != 2) return true;
        return false;
    }
};

}  // namespace

// Walks the quadtree from the root and marks which blocks to read, and in which of them the pieces
// are read too. The caller supplies both arrays zeroed, with m_blockCount entries each. Children
// of a block are numbered 4 * block + 1 to 4 * block + 4, so block 2 has 9 to 12. inherited says
// that a block above was already marked.
void ZEBVtnLayer::select_search_blocks(const CDisplayCondition* view, const ZEBEnvlopeD& area_box, int32_t block,
                                       int32_t level, const ZEBEnvlopeD& area, bool inherited, bool points,
                                       unsigned char* visible, unsigned char* pieces) {
    if (block >= m_blockCount) return;
    // Blocks are compared in view coordinates, as area_box is; records and parts are later
    // compared in layer coordinates against layer_box.
    const ZEBEnvlopeD d = view->get_display_envlope(area, getProjection(), GetAngleLock());
    if (box_misses(area_box, d)) return;
    // Levels count from 0, so with m_levelCount = 3 the blocks of level 2 are the deepest.
    const bool deepest = level + 1 >= m_levelCount;
    // Points have no pieces, and one lying on a block's middle line stays in that block:
    // every block that meets the area is read whole.
    if (points || deepest || covers(area_box, d)) {
        visible[block] = 1;
        // Pieces are taken only from the topmost marked block on a path. Blocks below it add just
        // their whole records, as the block above has already supplied the pieces for this area.
        pieces[block] = inherited ? 0 : 1;
        if (deepest) return;
        for (int k = 1; k <= 4; ++k)
            select_search_blocks(view, area_box, 4 * block + k, level + 1, child_area(area, k), true, points, visible,
                                 pieces);
        return;
    }
    // A block only partly under the area is not marked itself; the search narrows to its children.
    // inherited is passed on unchanged, so the first marked block below still reads its pieces.
    for (int k = 1; k <= 4; ++k)
        select_search_blocks(view, area_box, 4 * block + k, level + 1, child_area(area, k), inherited, points, visible,
                             pieces);
}

// Collects hits from the block records and then from the moved features, and filters them by sql
// if given. The caller sets count to 0 first, since the filtered path adds to it, and ids needs
// room for GetGeometryCount() entries. Finding nothing still returns true.
bool ZEBVtnLayer::search_sets(const SearchProbe& probe, const CDisplayCondition* view, const ZEBEnvlopeD& area_box,
                              const ZEBEnvlopeD& layer_box, wchar_t* sql, int* ids, int& count) {
    const ZEBEnvlopeD extent = get_envlope();
    if (!extent.valid || box_misses(layer_box, extent) || !ids) return true;
    const int features = GetGeometryCount();
    // Per feature index: bit 0 found, bit 1 its rings were tested.
    std::vector<unsigned char> state(std::size_t(features), 0);
    auto test_rings = [&](int f) {
        if (state[std::size_t(f)] & 2) return;
        // Set before the geometry is fetched, so a polygon cut into many pieces is loaded and
        // tested at most once, even when the fetch or the test fails.
        state[std::size_t(f)] |= 2;
        ZEBGeometry* g = get_geometry(unsigned(f));
        if (!g) return;
        if (probe.rings(parts_of(g))) state[std::size_t(f)] |= 1;
        ZEBReleaseObject(g);
    };

    if (m_blockCount > 0) {
        std::vector<unsigned char> visible(std::size_t(m_blockCount), 0), pieces(std::size_t(m_blockCount), 0);
        const bool points = m_geometryType == 11 || m_geometryType == 18;
        select_search_blocks(view, area_box, 0, 0, m_rootArea, false, points, visible.data(), pieces.data());
        std::vector<unsigned char> rec;
        Ring vertices;
        for (int32_t b = 0; b < m_blockCount; ++b) {
            if (!visible[std::size_t(b)]) continue;
            const uint64_t start = uint64_t(m_blockOffset[std::size_t(b)]);
            unsigned char hb[ZEBVtnBlockHead::kSize];
            if (!m_mainFile.read(start, hb, sizeof hb)) continue;
            const ZEBVtnBlockHead bh = ZEBVtnBlockHead::read(hb);
            if (bh.length <= int32_t(ZEBVtnBlockHead::kSize)) continue;
            // The end is held to the file's size, so a block length that runs past the file cannot
            // lead the record walk beyond it.
            const uint64_t end = std::min<uint64_t>(start + uint64_t(bh.length), m_mainSize);
            // Whole records come first and pieces after them, so leaving the pieces out just means
            // stopping early. With 5 whole and 3 pieces, k runs to 7 or only to 4, and k >= 5
            // marks a piece.
            const int64_t records = int64_t(std::max(bh.whole_count, 0)) +
                                    (pieces[std::size_t(b)] ? int64_t(std::max(bh.piece_count, 0)) : 0);
            uint64_t at = start + ZEBVtnBlockHead::kSize;
            for (int64_t k = 0; k < records; ++k) {
                const bool piece = k >= bh.whole_count;
                unsigned char rb[ZEBVtnFeatureRecord::kSize];
                if (at + sizeof rb > end || !m_mainFile.read(at, rb, sizeof rb)) break;
                const ZEBVtnFeatureRecord head = ZEBVtnFeatureRecord::read(rb);
                // A record without parts takes up only its head, whatever its length field holds.
                const uint64_t length = head.part_count == 0 ? uint64_t(ZEBVtnFeatureRecord::kSize)
                                                             : uint64_t(std::max<int32_t>(head.length, 0));
                // A record that does not fit its block ends the block: what follows is lost.
                if (length < ZEBVtnFeatureRecord::kSize || at + length > end) break;
                // The start is kept and at moved on before the checks below, so each continue
                // lands on the next record.
                const uint64_t here = at;
                at += length;
                const int32_t r = head.record_number;
                if (head.part_count <= 0 || r < 0 || r >= m_recordCount) continue;
                unsigned char flag = 0;
                // A flag of 1 means update_geometry or delete_feature has retired this record.
                // Testing it would find the feature at its old place, or find a deleted one; a
                // replaced geometry is reached through the moved list instead.
                if (!m_indexFile.read(uint64_t(vtn::zum_flag_at(m_recordCount, r)), &flag, 1) || flag == 1) continue;
                unsigned char lb[ZEBVtnRecordLocation::kSize];
                if (!m_indexFile.read(uint64_t(vtn::zum_location_at(m_recordCount, r)), lb, sizeof lb)) continue;
                // Record numbers stay fixed, while feature indexes shift down when delete_feature
                // removes one, so the index must be looked up here and not taken from the record
                // number.
                const int32_t f = ZEBVtnRecordLocation::read(lb).feature_index;
                if (f < 0 || f >= features || (state[std::size_t(f)] & 1)) continue;
                const vtn::Bounds6& rbx = head.bounds;
                if (box_misses(layer_box, ZEBEnvlopeD(rbx.minx, rbx.miny, rbx.maxx, rbx.maxy))) continue;
                rec.resize(std::size_t(length));
                if (!m_mainFile.read(here, rec.data(), rec.size())) continue;
                std::size_t pa = ZEBVtnFeatureRecord::kSize;
                for (int32_t p = 0; p < head.part_count && !(state[std::size_t(f)] & 1); ++p) {
                    if (pa + ZEBVtnPartRecord::kSize > rec.size()) break;
                    const ZEBVtnPartRecord part = ZEBVtnPartRecord::read(rec.data() + pa);
                    // Only polygon parts of a piece use the cut vertex layout. It decides both the
                    // vertex count and the stride; a wrong stride would misplace every vertex
                    // after the first.
                    const bool cut = piece && part.kind == ZEBVtnPartRecord::kPolygon;
                    const int64_t n = vtn::part_vertex_count(part.length, cut);
                    if (n < 0 || pa + std::size_t(part.length) > rec.size()) break;
                    const std::size_t first = pa + ZEBVtnPartRecord::kSize;
                    // Moved past the part before its box is tested, so a part that misses is
                    // skipped without reading its vertices.
                    pa += std::size_t(part.length);
                    const vtn::Bounds6& pbx = part.bounds;
                    if (box_misses(layer_box, ZEBEnvlopeD(pbx.minx, pbx.miny, pbx.maxx, pbx.maxy))) continue;
                    const std::size_t stride = cut ? ZEBVtnPoint::kCutSize : ZEBVtnPoint::kSize;
                    vertices.clear();
                    for (int64_t i = 0; i < n; ++i) {
                        const ZEBVtnPoint v = ZEBVtnPoint::read(rec.data() + first + std::size_t(i) * stride);
                        vertices.emplace_back(v.x, v.y);
                    }
                    // A polygon part may fail although the feature meets the area: a feature lying
                    // around the whole search polygon has no vertex in it and no edge across it.
                    // The whole feature is then tested.
                    if (probe.part(part.kind, vertices)) state[std::size_t(f)] |= 1;
                    else if (part.kind == ZEBVtnPartRecord::kPolygon) test_rings(f);
                }
            }
        }
    }

    // Features whose geometry lives in the uqa file.
    for (int32_t k = 0; k < m_movedCount; ++k) {
        unsigned char eb[4];
        // The list is a 4-byte count followed by 4-byte feature indexes, so entry 2 lies at offset
        // 12. The first entry that cannot be read ends the loop, and the hits so far are kept.
        if (!m_movedFile.read_at(4 + 4 * uint64_t(k), eb, 4)) break;
        const int32_t f = zeb::get_i32le(eb);
        if (f < 0 || f >= features || (state[std::size_t(f)] & 1)) continue;
        ZEBGeometry* g = get_geometry(unsigned(f));
        if (!g) continue;
        const int kind = kind_of_shape(g->get_type());
        const bool beside = kind != ZEBVtnPartRecord::kPoint &&
                            box_misses(layer_box, ZEBEnvlopeD(g->get_min_x(), g->get_min_y(), g->get_max_x(), g->get_max_y()));
        if (kind != 0 && !beside) {
            const Rings parts = parts_of(g);
            if (kind == ZEBVtnPartRecord::kPoint) {
                Ring all;
                // All points of a multipoint go to the probe in one call, and any one of them is
                // enough.
                for (unsigned i = 0, n = g->get_geometry_point_count(); i < n; ++i)
                    all.emplace_back(g->get_geometry_point_x(i), g->get_geometry_point_y(i));
                if (probe.part(kind, all)) state[std::size_t(f)] |= 1;
            } else {
                for (const Ring& r : parts)
                    if (probe.part(kind, r)) state[std::size_t(f)] |= 1;
                if (kind == ZEBVtnPartRecord::kPolygon && !(state[std::size_t(f)] & 1) && probe.rings(parts))
                    state[std::size_t(f)] |= 1;
            }
        }
        ZEBReleaseObject(g);
    }

    // Collected by index from the state array, so the hits are ascending and free of duplicates,
    // however many records or pieces matched.
    std::vector<int> hits;
    for (int f = 0; f < features; ++f)
        if (state[std::size_t(f)] & 1) hits.push_back(f);
    if (hits.empty()) return true;
    if (!sql) {
        std::memcpy(ids, hits.data(), hits.size() * sizeof(int));
        count = int(hits.size());
        return true;
    }
    CQueryFliter* filter = CQueryFliter::AnalyzeSQL(this, sql);
    // An sql text that gives no filter yields no hits, not the unfiltered ones.
    if (!filter) return true;
    int m = 0;
    int* kept = filter->search(hits.data(), int(hits.size()), true, m);
    ZEBReleaseObject(filter);
    // Bounded by features as well as m, so the result cannot run past the room the caller gave in
    // ids.
    for (int i = 0; kept && i < m && i < features; ++i) ids[count++] = kept[i];
    ZEBFree(kept);
    return true;
}

// Point and tolerance are in view coordinates. False means the search could not run: no map or
// view, no features, or an unusable point or tolerance. A tolerance of 0 is allowed, and the point
// can still pick a polygon around it.
bool ZEBVtnLayer::SearchByPoint(_ZEB_POINT_D point, double tolerance, wchar_t* sql, int* ids, int& count) {
    count = 0;
    CGisMap* map = GetMap();
    const CDisplayCondition* view = map ? map->get_display_condition() : nullptr;
    if (!view || GetGeometryCount() == 0) return false;
    if (!finite(point) || !std::isfinite(tolerance) || tolerance < 0) return false;
    const double t = tolerance;
    // For the point (100, 50) and a tolerance of 5 the area is 95..105 by 45..55. It serves to
    // choose blocks; the same box in layer coordinates rejects records and parts.
    const ZEBEnvlopeD area(point.x - t, point.y - t, point.x + t, point.y + t);
    const ZEBEnvlopeD local = view->get_map_envlope(area, getProjection(), GetAngleLock());
    const PointProbe probe(view, getProjection(), GetAngleLock(), point, t);
    return search_sets(probe, view, area, local, sql, ids, count);
}

// Takes the polygon in view coordinates. Unlike SearchByPoint, unusable vertices give true with a
// count of 0; only a missing map or view gives false.
bool ZEBVtnLayer::SearchByPolygon(_ZEB_POINT_D* points, int n, wchar_t* sql, int* ids, int& count) {
    count = 0;
    CGisMap* map = GetMap();
    const CDisplayCondition* view = map ? map->get_display_condition() : nullptr;
    if (!view) return false;
    // Fewer than three vertices enclose nothing.
    if (!points || n < 3) return true;
    PolygonProbe probe;
    for (int i = 0; i < n; ++i) {
        if (!finite(points[i])) return true;
        // A finite view point may still convert to a value that is not finite, so the result is
        // checked as well as the input.
        probe.pl.push_back(view->get_map_point(points[i], getProjection(), GetAngleLock()));
        if (!finite(probe.pl.back())) return true;
    }
    const ZEBEnvlopeD area = GetPointsEnvlope(points, n);
    const ZEBEnvlopeD local = GetPointsEnvlope(probe.pl.data(), n);
    return search_sets(probe, view, area, local, sql, ids, count);
}
