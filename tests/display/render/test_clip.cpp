// Clipping to the frame: hand-worked cases, and clipped areas and lengths of seeded random
// polygons and lines checked against GEOS through OGR (OGR_G_Intersection with the view).
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "display/symbology/CFeatureLayerDrawCache.h"
#include "render_test_util.h"

namespace {

using Pts = std::vector<_ZEB_POINT_D>;
using Piece = std::vector<POINT>;

// A 100 x 100 frame over display [0, 100 * s] x [0, 100 * s].
struct ClipFixture {
    explicit ClipFixture(double scale = 1) : map(render_test::make_map(100, 100, 0, 100 * scale, scale)) {
        g_drawBuffers.curDisplayCondition = map->get_display_condition();
        g_drawBuffers.curDrawCache = &cache;
        const ZEBEnvlopeD e = map->get_display_condition()->get_envlope();
        rect = _ZEB_RECT_D(e.minx, e.maxx, e.maxy, e.miny);
    }
    ~ClipFixture() { g_drawBuffers.curDrawCache = nullptr; }

    bool cut(const Pts& pts, int type) {
        cache.Clear();
        render_test::load_points(work, pts);
        return zeb::CutOrgPointsToCache(rect, type, 7);
    }
    std::vector<Piece> pieces() {
        std::vector<Piece> v;
        for (int i = 0; i < cache.GetCount(); ++i) {
            EXPECT_EQ(cache.GetValue(i), 7);
            v.emplace_back(cache.GetPoints(i), cache.GetPoints(i) + cache.GetPointCount(i));
        }
        return v;
    }

    render_test::MapPtr map;
    CDrawWork work;
    CFeatureLayerDrawCache cache;
    _ZEB_RECT_D rect;
};

// Shoelace area in display orientation (pixel y points down): positive when counter-clockwise.
double display_area(const Piece& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const POINT& u = p[i];
        const POINT& v = p[(i + 1) % p.size()];
        a += double(u.x) * -double(v.y) - double(v.x) * -double(u.y);
    }
    return a / 2;
}

TEST(Clip, HandWorkedCases) {
    struct Case {
        const char* name;
        int type;
        Pts pts;
        bool ok;
        std::vector<Piece> want;
    };
    std::vector<Piece> frame = {{{0, 0}, {0, 100}, {100, 100}, {100, 0}}};
    const std::vector<Case> cases = {
        {"touches the right edge", 2, {{100, 10}, {120, 20}}, false, {}},
        {"beside the view", 2, {{-30, 10}, {-20, 20}}, false, {}},
        {"inside: one piece as it is", 2, {{10, 10}, {20, 30}}, true, {{{10, 90}, {20, 70}}}},
        {"passes through", 2, {{-10, 50}, {110, 50}}, true, {{{0, 50}, {100, 50}}}},
        {"leaves and re-enters", 2, {{50, 50}, {150, 50}, {150, 60}, {50, 60}}, true,
         {{{50, 50}, {100, 50}}, {{100, 40}, {50, 40}}}},
        {"starts on the left edge", 2, {{0, 50}, {150, 50}}, true, {{{0, 50}, {100, 50}}}},
        {"surrounds the view", 3, {{-10, -10}, {110, -10}, {110, 110}, {-10, 110}}, true, frame},
        {"L shape round a corner", 3, {{-20, 120}, {50, 120}, {50, 105}, {-5, 105}, {-5, 50}, {-20, 50}}, false, {}},
        {"clockwise, turned before cutting", 3, {{50, 50}, {50, 150}, {150, 150}, {150, 50}}, true,
         {{{50, 0}, {50, 50}, {100, 50}, {100, 0}}}},
        {"triangle with one vertex inside", 3, {{-10, 10}, {50, 50}, {-10, 90}}, true, {{{0, 83}, {50, 50}, {0, 16}}}},
        {"out through the top, in through the left", 3, {{50, 50}, {50, 150}, {-50, 150}, {-50, 50}}, true,
         {{{0, 50}, {50, 50}, {50, 0}, {0, 0}}}},
    };
    ClipFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.cut(c.pts, c.type), c.ok);
        const std::vector<Piece> got = f.pieces();
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].size(), c.want[i].size());
            for (size_t k = 0; k < std::min(got[i].size(), c.want[i].size()); ++k) {
                EXPECT_EQ(got[i][k].x, c.want[i][k].x) << "piece " << i << " point " << k;
                EXPECT_EQ(got[i][k].y, c.want[i][k].y) << "piece " << i << " point " << k;
            }
        }
    }
}

TEST(Clip, PolygonWithAVertexOnTheEdgeIsCutNotTakenForTheFrame) {
    // The triangle reaches from the left edge out past the right one; only its vertex on the
    // edge lies on the view, yet its middle covers the view's centre.
    ClipFixture f;
    ASSERT_TRUE(f.cut({{0, 50}, {150, 20}, {150, 80}}, 3));
    const std::vector<Piece> got = f.pieces();
    ASSERT_EQ(got.size(), 1u);
    // The part x in [0, 100]: 0.2 * 100^2.
    EXPECT_NEAR(display_area(got[0]), 2000, 100 * 2);
}

TEST(Clip, EdgesThroughACornerEnterAndLeaveThere) {
    // An edge through a corner of the view touches two sides at their ends and crosses
    // neither properly; the part inside is kept all the same.
    ClipFixture f;
    const Pts triangle = {{-10, -10}, {50, 50}, {50, -10}};
    ASSERT_TRUE(f.cut(triangle, 2));
    EXPECT_EQ(f.pieces(), (std::vector<Piece>{{{0, 100}, {50, 50}, {50, 100}}}));
    ASSERT_TRUE(f.cut(triangle, 3));
    const std::vector<Piece> got = f.pieces();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(display_area(got[0]), 50 * 50 / 2.0, 1e-9);
    // Corner to corner across the view, entering and leaving through corners.
    ASSERT_TRUE(f.cut({{-10, -10}, {110, 110}}, 2));
    EXPECT_EQ(f.pieces(), (std::vector<Piece>{{{0, 100}, {100, 0}}}));
}

TEST(Clip, CapacityIsCheckedBeforeEveryInsertion) {
    // Every edge crosses the view twice: three points per edge do not fit 29,999 vertices.
    Pts zigzag;
    for (int i = 0; i < 29999; ++i) zigzag.push_back(_ZEB_POINT_D(i % 2 ? 110 : -10, 1 + i * (98.0 / 29999)));
    ClipFixture f;
    EXPECT_FALSE(f.cut(zigzag, 2));
    EXPECT_FALSE(f.cut(zigzag, 3));
    // A short zigzag fits: one piece per crossing edge.
    zigzag.resize(50);
    EXPECT_TRUE(f.cut(zigzag, 2));
    EXPECT_EQ(f.pieces().size(), 49u);
}

struct OgrGeom {
    OGRGeometryH g;
    explicit OgrGeom(OGRGeometryH h) : g(h) {}
    ~OgrGeom() {
        if (g) OGR_G_DestroyGeometry(g);
    }
};

OGRGeometryH ogr_ring_polygon(const Pts& pts) {
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (size_t i = 0; i <= pts.size(); ++i) OGR_G_AddPoint_2D(ring, pts[i % pts.size()].x, pts[i % pts.size()].y);
    OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(poly, ring);
    return poly;
}

OGRGeometryH ogr_line(const Pts& pts) {
    OGRGeometryH line = OGR_G_CreateGeometry(wkbLineString);
    for (const auto& p : pts) OGR_G_AddPoint_2D(line, p.x, p.y);
    return line;
}

// A star-shaped (so simple) ring round a random centre near the view, counter-clockwise or not.
Pts random_star(std::mt19937& rng, double size) {
    std::uniform_real_distribution<double> centre(-0.3 * size, 1.3 * size), radius(0.05 * size, 0.8 * size);
    std::uniform_int_distribution<int> count(3, 40);
    const double cx = centre(rng), cy = centre(rng), r = radius(rng);
    const int n = count(rng);
    std::uniform_real_distribution<double> jitter(0.3, 1.0);
    Pts pts;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double q = r * jitter(rng);
        pts.push_back(_ZEB_POINT_D(cx + q * std::cos(a), cy + q * std::sin(a)));
    }
    if (rng() % 2) std::reverse(pts.begin(), pts.end());
    return pts;
}

// Star-shaped rings with vertices on a 10-unit grid: many lie on the view's sides or corners
// and many edges run along a side.
Pts grid_star(std::mt19937& rng) {
    std::uniform_int_distribution<int> centre(-2, 12), radius(3, 9), count(3, 12);
    const double cx = centre(rng) * 10, cy = centre(rng) * 10;
    const int n = count(rng);
    Pts pts;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (i + 0.5) / n, q = radius(rng) * 10;
        pts.push_back(_ZEB_POINT_D(std::round((cx + q * std::cos(a)) / 10) * 10, std::round((cy + q * std::sin(a)) / 10) * 10));
    }
    return pts;
}

TEST(Clip, BoundaryTouchingAreasAndLengthsMatchGeos) {
    // Oracle: GEOS through OGR, as below, on rings and lines whose vertices sit on the view's
    // sides and corners and whose edges run along them. Display units are pixels here.
    ClipFixture f;
    OgrGeom view(ogr_ring_polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
    std::mt19937 rng(5);
    int compared = 0;
    for (int t = 0; t < 400; ++t) {
        SCOPED_TRACE(testing::Message() << "case " << t);
        const Pts pts = grid_star(rng);
        OgrGeom poly(ogr_ring_polygon(pts));
        if (!OGR_G_IsValid(poly.g) || OGR_G_Area(poly.g) <= 0) continue;
        OgrGeom inter(OGR_G_Intersection(poly.g, view.g));
        if (inter.g == nullptr) GTEST_SKIP() << "GDAL without GEOS";
        OgrGeom boundary(OGR_G_Boundary(inter.g));
        const double perimeter = boundary.g ? OGR_G_Length(boundary.g) : 0;
        f.cut(pts, 3);
        double got = 0;
        for (const Piece& p : f.pieces()) got += std::fabs(display_area(p));
        EXPECT_NEAR(got, OGR_G_Area(inter.g), 1.5 * perimeter + 4);

        OgrGeom line(ogr_line(pts));
        OgrGeom cutLine(OGR_G_Intersection(line.g, view.g));
        f.cut(pts, 2);
        double length = 0;
        size_t vertices = 0;
        for (const Piece& p : f.pieces()) {
            for (size_t i = 1; i < p.size(); ++i) length += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
            vertices += p.size();
        }
        EXPECT_NEAR(length, OGR_G_Length(cutLine.g), 3.0 * double(vertices) + 1e-9);
        ++compared;
    }
    EXPECT_GT(compared, 200);
}

TEST(Clip, ClippedAreasMatchGeos) {
    // Oracle: GEOS through OGR, the area of the polygon's intersection with the view.
    const double s = 0.5;
    ClipFixture f(s);
    OgrGeom view(ogr_ring_polygon({{0, 0}, {100 * s, 0}, {100 * s, 100 * s}, {0, 100 * s}}));
    std::mt19937 rng(20261226);
    int compared = 0;
    for (int t = 0; t < 300; ++t) {
        const Pts pts = random_star(rng, 100 * s);
        OgrGeom poly(ogr_ring_polygon(pts));
        OgrGeom inter(OGR_G_Intersection(poly.g, view.g));
        if (inter.g == nullptr) GTEST_SKIP() << "GDAL without GEOS";
        const double want = OGR_G_Area(inter.g);
        OgrGeom boundary(OGR_G_Boundary(inter.g));
        const double perimeter = boundary.g ? OGR_G_Length(boundary.g) : 0;
        const bool ok = f.cut(pts, 3);
        // A polygon inside the view is handed on as it is; cut pieces run counter-clockwise.
        bool inside = true;
        for (const auto& p : pts) inside = inside && p.x >= 0 && p.x <= 100 * s && p.y >= 0 && p.y <= 100 * s;
        double got = 0;
        for (const Piece& p : f.pieces()) {
            const double a = display_area(p);
            if (!inside) {
                EXPECT_GE(a, 0) << "pieces run counter-clockwise";
            }
            got += std::fabs(a) * s * s;
            for (const POINT& q : p) {
                EXPECT_TRUE(q.x >= 0 && q.x <= 100 && q.y >= 0 && q.y <= 100) << q.x << "," << q.y;
            }
        }
        SCOPED_TRACE(testing::Message() << "case " << t << " ok " << ok);
        // Truncation to whole pixels moves the outline by less than 1.5 pixels.
        EXPECT_NEAR(got, want, 1.5 * s * perimeter + 4 * s * s);
        ++compared;
    }
    EXPECT_EQ(compared, 300);
}

TEST(Clip, ClippedLengthsMatchGeos) {
    // Oracle: GEOS through OGR, the length of the line's intersection with the view.
    const double s = 2;
    ClipFixture f(s);
    OgrGeom view(ogr_ring_polygon({{0, 0}, {100 * s, 0}, {100 * s, 100 * s}, {0, 100 * s}}));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-60 * s, 160 * s);
    std::uniform_int_distribution<int> count(2, 30);
    for (int t = 0; t < 300; ++t) {
        Pts pts(static_cast<size_t>(count(rng)));
        for (auto& p : pts) p = _ZEB_POINT_D(coord(rng), coord(rng));
        OgrGeom line(ogr_line(pts));
        OgrGeom inter(OGR_G_Intersection(line.g, view.g));
        if (inter.g == nullptr) GTEST_SKIP() << "GDAL without GEOS";
        const double want = OGR_G_Length(inter.g);
        f.cut(pts, 2);
        double got = 0;
        size_t vertices = 0;
        for (const Piece& p : f.pieces()) {
            for (size_t i = 1; i < p.size(); ++i) got += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y) * s;
            vertices += p.size();
        }
        SCOPED_TRACE(testing::Message() << "case " << t);
        // Each truncated vertex moves by less than sqrt(2) pixels.
        EXPECT_NEAR(got, want, 2 * 1.5 * s * double(vertices) + 1e-9);
    }
}

}  // namespace
