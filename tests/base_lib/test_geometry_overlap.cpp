// Overlap outline of two convex polygons: fixed cases, then areas against GEOS (through
// OGR's Intersection) on random triangles.
#include <gtest/gtest.h>

#include <ogr_api.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/geometry_ogr.h"
#include "base_lib/ZEBMalloc.h"
#include "base_lib/ZEBOverlapPolygon.h"

namespace {

using P = _ZEB_POINT_D;
using Ring = std::vector<P>;

// Status stays at -1 when an outline exists; otherwise 0 means no overlap, 1 that A lies inside B
// and 2 that B lies inside A.
struct Overlap {
    int status = -1;
    Ring outline;
};

// Both rings are taken by reference because OverlapPolygon may turn them counter-clockwise in
// place, which the clockwise case below looks at. The returned points belong to the caller, so
// they are copied and then released with ZEBFree.
Overlap overlap(Ring& a, Ring& b) {
    Overlap r;
    int count = -1;
    P* pts = OverlapPolygon(a.data(), int(a.size()), b.data(), int(b.size()), &count, &r.status);
    if (pts) {
        EXPECT_EQ(r.status, -1) << "status is written only without an outline";
        r.outline.assign(pts, pts + count);
        ZEBFree(pts);
    } else {
        EXPECT_EQ(count, -1) << "count is written only with an outline";
    }
    return r;
}

// Start vertex and direction are ignored. Each match is erased from the copy, so a point occurring
// twice in got needs two partners in want.
bool same_point_set(const Ring& got, Ring want) {
    if (got.size() != want.size()) return false;
    for (const P& g : got) {
        auto it = std::find_if(want.begin(), want.end(),
                               [&](const P& w) { return std::fabs(w.x - g.x) < 1e-9 && std::fabs(w.y - g.y) < 1e-9; });
        if (it == want.end()) return false;
        want.erase(it);
    }
    return true;
}

TEST(OverlapPolygon, FixedCases) {
    {
        Ring a = {{0, 0}, {4, 0}, {0, 4}}, b = {{1, 1}, {5, 1}, {1, 5}};
        // The side y = 1 meets x + y = 4 at (3, 1), the side x = 1 meets it at (1, 3), and (1, 1)
        // is B's vertex inside A. Comparing by index also fixes the starting vertex.
        const Overlap o = overlap(a, b);
        ASSERT_EQ(o.outline.size(), 3u);
        const Ring want = {{3, 1}, {1, 3}, {1, 1}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(o.outline[i].x, want[i].x) << i;
            EXPECT_DOUBLE_EQ(o.outline[i].y, want[i].y) << i;
        }
    }
    struct StatusCase {
        Ring a, b;
        int status;
        const char* what;
    };
    // The second row has overlapping envelopes, but B's points have x + y of at least 6 and A's at
    // most 4, so the line x + y = 4 separates them. Equal polygons count as A inside B.
    const StatusCase statuses[] = {
        {{{0, 0}, {4, 0}, {0, 4}}, {{4, 0}, {8, 0}, {4, 4}}, 0, "envelopes only touch"},
        {{{0, 0}, {4, 0}, {0, 4}}, {{3, 3}, {6, 1}, {6, 6}}, 0, "an edge of A separates"},
        {{{1, 1}, {2, 1}, {1, 2}}, {{0, 0}, {10, 0}, {0, 10}}, 1, "A inside B"},
        {{{0, 0}, {10, 0}, {0, 10}}, {{1, 1}, {2, 1}, {1, 2}}, 2, "B inside A"},
        {{{0, 0}, {10, 0}, {0, 10}}, {{0, 0}, {10, 0}, {0, 10}}, 1, "equal triangles"},
    };
    for (const auto& c : statuses) {
        Ring a = c.a, b = c.b;
        const Overlap o = overlap(a, b);
        EXPECT_TRUE(o.outline.empty()) << c.what;
        EXPECT_EQ(o.status, c.status) << c.what;
    }
    {
        // A six-pointed star: the outline is the hexagon of the six crossings.
        Ring a = {{0, 1}, {6, 1}, {3, 7}}, b = {{0, 5}, {3, -1}, {6, 5}};
        const Overlap o = overlap(a, b);
        EXPECT_TRUE(same_point_set(o.outline, {{2, 1}, {4, 1}, {5, 3}, {4, 5}, {2, 5}, {1, 3}}));
        EXPECT_GT(CalcRingArea(int(o.outline.size()), o.outline.data()), 0);
    }
    {
        // Clockwise inputs come back counter-clockwise in the caller's arrays.
        Ring a = {{0, 4}, {4, 0}, {0, 0}}, b = {{1, 5}, {5, 1}, {1, 1}};
        const Overlap o = overlap(a, b);
        EXPECT_TRUE(IsRingCCW(3, a.data()));
        EXPECT_TRUE(IsRingCCW(3, b.data()));
        EXPECT_TRUE(same_point_set(o.outline, {{3, 1}, {1, 3}, {1, 1}}));
    }
    {
        // The edge from outside to a shared vertex enters B before reaching it.
        Ring a = {{20, 2}, {3, 18}, {5, 1}}, b = {{0, 13}, {6, 17}, {3, 18}};
        const Overlap o = overlap(a, b);
        ASSERT_GE(o.outline.size(), 3u);
        EXPECT_NEAR(CalcRingArea(int(o.outline.size()), o.outline.data()), 2.3078, 1e-3);
    }
    {
        Ring a = {{0, 0}, {4, 0}}, b = {{1, 1}, {5, 1}, {1, 5}};
        EXPECT_EQ(overlap(a, b).status, 0);
    }
}

double geos_overlap_area(const Ring& a, const Ring& b) {
    auto pa = ring_to_ogr(a), pb = ring_to_ogr(b);
    std::unique_ptr<OGRGeometry> x(pa->Intersection(pb.get()));
    return (x && x->getDimension() == 2) ? OGR_G_Area(OGRGeometry::ToHandle(x.get())) : 0;
}

double our_overlap_area(Ring a, Ring b, Ring* outline) {
    const Ring a0 = a, b0 = b;
    const Overlap o = overlap(a, b);
    if (outline) *outline = o.outline;
    if (!o.outline.empty()) {
        const double area = CalcRingArea(int(o.outline.size()), o.outline.data());
        EXPECT_GE(area, -1e-9) << "outline runs counter-clockwise";
        return std::fabs(area);
    }
    // Without an outline the overlap is the whole inner polygon. Its own area is used, without the
    // sign because the input may be clockwise.
    if (o.status == 1) return std::fabs(CalcRingArea(int(a0.size()), a0.data()));
    if (o.status == 2) return std::fabs(CalcRingArea(int(b0.size()), b0.data()));
    return 0;
}

std::string text(const Ring& r) {
    std::string out;
    for (const P& p : r) out += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return out;
}

struct Mismatch {
    int count = 0;
    void check(const Ring& a, const Ring& b) {
        Ring outline;
        const double ours = our_overlap_area(a, b, &outline);
        const double theirs = geos_overlap_area(a, b);
        // The tolerance is absolute near zero and relative for large overlaps: 1e-6 for none, 1e-5
        // for an area of 9.
        if (std::fabs(ours - theirs) > 1e-6 * (1 + theirs)) {
            // At most five mismatches are printed, but all are counted, so the check of count at
            // the end of each test still fails.
            if (++count <= 5) ADD_FAILURE() << "A=" << text(a) << " B=" << text(b) << " ours " << ours << " GEOS " << theirs;
            return;
        }
        // Every outline vertex lies on the boundary of the true overlap.
        if (outline.empty()) return;
        // Equal areas could hide a wrong shape, hence the second look at each vertex. ASSERT_TRUE
        // returns from check, which compiles only because check returns void.
        auto pa = ring_to_ogr(a), pb = ring_to_ogr(b);
        std::unique_ptr<OGRGeometry> x(pa->Intersection(pb.get()));
        ASSERT_TRUE(x);
        std::unique_ptr<OGRGeometry> boundary(x->Boundary());
        for (const P& v : outline) {
            OGRPoint pt(v.x, v.y);
            EXPECT_LT(boundary->Distance(&pt), 1e-7) << v.x << "," << v.y;
        }
    }
};

// Reads exactly three points, so it suits only the triangle tests.
bool degenerate(const Ring& r) { return std::fabs(CalcRingArea(3, r.data())) < 1e-6; }

TEST(OverlapPolygon, AreaMatchesGeosOnRandomTriangles) {
    ASSERT_TRUE(OGRGeometryFactory::haveGEOS());
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> coord(0, 10);
    Mismatch m;
    int tested = 0;
    while (tested < 3000) {
        Ring a(3), b(3);
        for (auto& p : a) p = P(coord(rng), coord(rng));
        for (auto& p : b) p = P(coord(rng), coord(rng));
        if (degenerate(a) || degenerate(b)) continue;
        m.check(a, b);
        ++tested;
    }
    EXPECT_EQ(m.count, 0);
}

TEST(OverlapPolygon, AreaMatchesGeosOnIntegerGridsWithSharedVertices) {
    ASSERT_TRUE(OGRGeometryFactory::haveGEOS());
    std::mt19937 rng(7331);
    // Small integer coordinates make shared edges, collinear sides and vertices on edges common.
    // Coin gives 0 in one of three draws, which reuses a vertex of A for B.
    std::uniform_int_distribution<int> coord(0, 6), coin(0, 2), pick(0, 2);
    Mismatch m;
    int tested = 0;
    while (tested < 6000) {
        Ring a(3), b(3);
        for (auto& p : a) p = P(coord(rng), coord(rng));
        // Often reuse a vertex of A, as neighbouring triangles of one stroke do.
        for (auto& p : b) p = coin(rng) == 0 ? a[pick(rng)] : P(coord(rng), coord(rng));
        if (degenerate(a) || degenerate(b)) continue;
        bool repeated = false;
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j) repeated |= (b[i].x == b[j].x && b[i].y == b[j].y);
        if (repeated) continue;
        m.check(a, b);
        ++tested;
    }
    EXPECT_EQ(m.count, 0);
}

// Convex hull without collinear points (monotone chain), counter-clockwise.
Ring convex_hull(Ring pts) {
    std::sort(pts.begin(), pts.end(), [](const P& l, const P& r) { return l.x < r.x || (l.x == r.x && l.y < r.y); });
    pts.erase(std::unique(pts.begin(), pts.end(), [](const P& l, const P& r) { return l.x == r.x && l.y == r.y; }),
              pts.end());
    // Three or more points on one line get past this check and come out as a hull of two points,
    // so callers must test the size as well.
    if (pts.size() < 3) return {};
    auto turn = [](const P& o, const P& p, const P& q) { return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x); };
    Ring hull(2 * pts.size());
    size_t k = 0;
    // This builds the lower chain: a last point that makes no strict left turn is dropped, which
    // removes collinear points too.
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    // The upper chain runs back from the point before the last. The limit lo = k + 1 keeps it from
    // removing the end of the lower chain, on which it builds.
    for (size_t i = pts.size() - 1, lo = k + 1; i-- > 0;) {
        while (k >= lo && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    // The upper chain ends at the first point again, so the repeated entry is cut off.
    hull.resize(k - 1);
    return hull;
}

// Convex polygons of 3 to 8 vertices on a 7 x 7 grid; B often takes vertices or a whole edge of
// A, as neighbouring pieces of a stroke do. Starting vertex and orientation are random.
TEST(OverlapPolygon, AreaMatchesGeosOnConvexPolygonsOnAGrid) {
    ASSERT_TRUE(OGRGeometryFactory::haveGEOS());
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> coord(0, 6), size(3, 7), share(0, 3), coin(0, 1);
    // The extra points only seed the hull: a random point may push them inside, so sharing a
    // vertex is likely but not certain.
    auto random_hull = [&](const Ring& extra) {
        Ring pts = extra;
        for (int n = size(rng); n > 0; --n) pts.push_back(P(coord(rng), coord(rng)));
        return convex_hull(pts);
    };
    auto shuffle_ring = [&](Ring r) {
        // Needs a non-empty ring, since size() - 1 would wrap around; both hulls are checked for
        // three vertices before the call.
        std::rotate(r.begin(), r.begin() + std::uniform_int_distribution<size_t>(0, r.size() - 1)(rng), r.end());
        if (coin(rng)) std::reverse(r.begin(), r.end());
        return r;
    };
    Mismatch m;
    int tested = 0, larger = 0;
    while (tested < 20000) {
        const Ring a = random_hull({});
        if (a.size() < 3) continue;
        Ring seed;
        const size_t i = std::uniform_int_distribution<size_t>(0, a.size() - 1)(rng);
        switch (share(rng)) {
            case 0: break;
            case 1: seed = {a[i]}; break;                          // a shared vertex
            case 2: seed = {a[i], a[(i + 1) % a.size()]}; break;  // a shared edge
            // The vertex after next gives a diagonal of A from four vertices up; in a triangle it
            // is the previous vertex, so another shared edge.
            default: seed = {a[i], a[(i + 2) % a.size()]}; break;
        }
        const Ring b = random_hull(seed);
        if (b.size() < 3) continue;
        larger += a.size() > 3 || b.size() > 3;
        m.check(shuffle_ring(a), shuffle_ring(b));
        ++tested;
    }
    EXPECT_EQ(m.count, 0);
    // This guards the generator itself: larger counts pairs with at least one polygon of more than
    // three vertices, so a hull function that lost points could show here.
    EXPECT_GT(larger, tested / 2) << "most pairs go beyond triangles";
}

}  // namespace
