// Alpha lines and translucent polygons: the scan fill against GDAL's rasteriser
// (GDALRasterizeGeometries on a MEM dataset), the coverage and the painted pixels against
// hand-worked values.
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/GdalBurn.h"
#include "display/render/AlphaLineWork.h"
#include "render_test_util.h"

namespace {

// Two different colours, so a painted pixel shows whether it was covered once or by a crossing.
constexpr pl::Color kLine = 0xFF0000, kCross = 0x00FF00;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Pts = std::vector<_ZEB_POINT_D>;
using Cells = std::set<std::pair<int, int>>;

// A 64 x 48 frame showing display [0, 64] x [0, 48], one unit per pixel, drawn once.
struct Scene {
    // The order matters: an alpha line can be created only after BeginWork and a first DrawMap.
    // Display y points up and pixel y down, so display (10, 20) is pixel (10, 48 - 20) = (10, 28),
    // which the pixel checks below rely on.
    Scene() : map(render_test::make_map(64, 48, 0, 48, 1)) {
        work.BeginWork(map.get());
        EXPECT_TRUE(work.DrawMap());
    }
    // The returned work belongs to the caller, who has to give it back with DeleteAlphaLineWork.
    AlphaLineWork* line(const Pts& pts, double width = 6, pl::Color colour = kLine) {
        AlphaLineWork* a = work.CreateAlphaLineWork(colour, kCross, width);
        EXPECT_NE(a, nullptr);
        for (const auto& p : pts) EXPECT_TRUE(work.AlphaLineWorkAddPoint(a, p.x, p.y));
        return a;
    }
    CDisplayCondition* view() { return map->get_display_condition(); }

    // Declared before work, so the map is built first and destroyed last while work refers to it.
    render_test::MapPtr map;
    CDrawWork work;
};

// The distinct values of the buffer: 0 is uncovered, a positive value the number of the segment,
// -1 an overlap.
std::set<int32_t> values(const AlphaLineWork* a) { return {a->coverage.begin(), a->coverage.end()}; }

// Covers the order of decisions: segments of zero length and parallels never meet, collinear ones
// answer with the end of a, and a crossing of the lines counts only if it lies within both
// segments. For (0,0)-(3,2) at y = 1 the x is 1.5 and becomes 2. In the last case the x difference
// is 4294967294, too large for 32-bit int, so the arithmetic must be wider.
TEST(ScanFill, IntersectSegments) {
    struct Case {
        POINT a0, a1, b0, b1;
        bool meets;
        POINT at;
    };
    const std::vector<Case> cases = {
        {{0, 0}, {0, 0}, {0, 0}, {5, 0}, false, {}},      // zero length
        {{0, 0}, {5, 0}, {0, 1}, {5, 1}, false, {}},      // parallel
        {{0, 0}, {5, 0}, {2, 0}, {8, 0}, true, {5, 0}},   // collinear: the end of a
        {{3, 0}, {3, 10}, {0, 4}, {10, 4}, true, {3, 4}},  // a vertical
        {{3, 0}, {3, 2}, {0, 4}, {10, 4}, false, {}},     // ... outside a
        {{0, 0}, {10, 10}, {4, -5}, {4, 20}, true, {4, 4}},  // b vertical
        {{0, 0}, {3, 3}, {4, -5}, {4, 20}, false, {}},       // ... outside a
        {{0, 0}, {3, 2}, {0, 1}, {9, 1}, true, {2, 1}},      // x = 1.5 rounds up
        {{-2147483647, 0}, {2147483647, 2}, {0, 1}, {5, 1}, true, {0, 1}},  // far ends
    };
    for (const Case& c : cases) {
        POINT out{-99, -99};
        EXPECT_EQ(ScanFillPolygon::IntersectSegments(c.a0, c.a1, c.b0, c.b1, out), c.meets)
            << c.a0.x << "," << c.a0.y << " " << c.a1.x << "," << c.a1.y;
        if (c.meets) {
            EXPECT_TRUE(out == c.at) << out.x << "," << out.y;
        }
    }
    // Sorted in place over the given count; the duplicate 1 has to stay.
    int v[] = {5, 1, 4, 1, 3};
    ScanFillPolygon::SortValues(v, 5);
    EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{1, 1, 3, 4, 5}));
}

// Fills the polygon with the value 1 into a zeroed row-major buffer and returns the cells that got
// it, so results can be compared as sets.
Cells filled(const std::vector<POINT>& quad, int w, int h) {
    ScanFillPolygon s(static_cast<int>(quad.size()));
    for (size_t i = 0; i < quad.size(); ++i) s.SetPoint(static_cast<int>(i), quad[i].x, quad[i].y);
    std::vector<int32_t> cov(size_t(w) * h, 0);
    EXPECT_TRUE(s.Fill(cov.data(), w, h, 1));
    Cells c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (cov[size_t(y) * w + x] == 1) c.insert({x, y});
    return c;
}

// Two edges meet in the vertex (5, 2). Its row must yield exactly that one pixel, neither lost nor
// stretched into a run to some other edge.
TEST(ScanFill, APeakVertexFillsOnePixel) {
    const Cells c = filled({{5, 2}, {9, 8}, {1, 8}}, 12, 10);
    int top = 0;
    for (auto [x, y] : c) top += y == 2;
    EXPECT_EQ(top, 1);
    EXPECT_TRUE(c.count({5, 2}));
    for (auto [x, y] : c) EXPECT_LT(y, 8);  // the bottom row is left out
}

// GDAL burns the pixel-space ring (y down) into a w x h grid.
Cells gdal_burn(const std::vector<POINT>& ring, int w, int h) {
    // Unit pixels with y growing upwards in the world, so pixel row y lies at -y. The ring below
    // is therefore written with negated y to land on the same rows.
    const double gt[6] = {0, 1, 0, 0, 0, -1};
    std::string wkt = "POLYGON ((";
    // Runs one step past the last point and wraps round, because a WKT ring must end with its
    // first point.
    for (size_t i = 0; i <= ring.size(); ++i)
        wkt += (i ? "," : "") + std::to_string(ring[i % ring.size()].x) + " " + std::to_string(-ring[i % ring.size()].y);
    wkt += "))";
    const std::vector<uint8_t> buf = quendel_test::gdal_burn_wkt(wkt, w, h, gt);
    Cells c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (buf[size_t(y) * w + x]) c.insert({x, y});
    return c;
}

// The cells whose eight neighbours are all in the set.
Cells eroded(const Cells& c) {
    // A cell at the border of the grid has neighbours outside the set and so drops out as well.
    Cells out;
    for (auto [x, y] : c) {
        bool inner = true;
        for (int dy = -1; dy <= 1 && inner; ++dy)
            for (int dx = -1; dx <= 1 && inner; ++dx) inner = c.count({x + dx, y + dy}) > 0;
        if (inner) out.insert({x, y});
    }
    return out;
}

TEST(ScanFill, QuadsCoverWhatGdalBurns) {
    // Oracle: GDAL's rasteriser. Rows are sampled at the pixel's top rather than its centre,
    // so the two agree up to one pixel at the edges.
    const int w = 40, h = 40;
    std::vector<std::vector<POINT>> quads;
    for (int deg = 0; deg < 360; deg += 23) {
        const double r = deg * M_PI / 180, c = std::cos(r), s = std::sin(r);
        // Rotates (u, v) around (20, 20) and cuts to whole pixels, giving a 24 by 8 bar at sixteen
        // angles from 0 to 345 degrees.
        auto at = [&](double u, double v) { return POINT{int(20 + u * c - v * s), int(20 + u * s + v * c)}; };
        quads.push_back({at(-12, -4), at(-12, 4), at(12, 4), at(12, -4)});
    }
    quads.push_back({{-10, 5}, {60, 5}, {60, 30}, {-10, 30}});  // beyond the buffer on both sides
    quads.push_back({{3, 3}, {30, 8}, {35, 36}, {6, 20}});
    for (const auto& q : quads) {
        const Cells ours = filled(q, w, h), gdal = gdal_burn(q, w, h);
        // Each side's interior has to lie in the other's full set. Checking both ways finds holes
        // as well as spills, while a difference of one pixel along the edges is allowed.
        for (auto cell : eroded(gdal)) EXPECT_TRUE(ours.count(cell)) << cell.first << "," << cell.second;
        for (auto cell : eroded(ours)) EXPECT_TRUE(gdal.count(cell)) << cell.first << "," << cell.second;
    }
}

TEST(AlphaLine, Coverage) {
    {
        Scene s;
        // One point makes no segment yet, so nothing may be covered.
        AlphaLineWork* a = s.line({{10, 10}});
        EXPECT_EQ(values(a), (std::set<int32_t>{0}));
        s.work.DeleteAlphaLineWork(a);
    }
    // Straight lines in every direction: the shared edge is no overlap.
    for (int deg = 0; deg < 360; deg += 15) {
        Scene s;
        const double r = deg * M_PI / 180;
        auto p = [&](double t) { return _ZEB_POINT_D(32 + t * std::cos(r), 24 + t * std::sin(r)); };
        // Three points on one line make segments 1 and 2. They touch at the middle point, and the
        // absence of -1 shows that neighbours sharing an edge are not taken for a crossing.
        AlphaLineWork* a = s.line({p(-18), p(1.5), p(18)});
        EXPECT_EQ(values(a), (std::set<int32_t>{0, 1, 2})) << deg;
        s.work.DeleteAlphaLineWork(a);
    }
    // Crossing its own first segment at (20, 20).
    Scene s;
    // Segment 1 runs along y = 20 and segment 4 comes down along x = 20. Pixel (20, 28) is display
    // (20, 20), covered by both, hence -1; (10, 28) has only segment 1; (20, 12) is display (20,
    // 36), just segment 4.
    AlphaLineWork* a = s.line({{5, 20}, {40, 20}, {40, 40}, {20, 40}, {20, 5}});
    EXPECT_EQ(a->cell(20, 28), -1);
    EXPECT_EQ(a->cell(10, 28), 1);
    EXPECT_EQ(a->cell(20, 12), 4);
    s.work.DeleteAlphaLineWork(a);
}

// The coverage is in pixels of one view, so after the view moves it has to match the new position.
// Adding points while away and then returning must leave exactly what a line drawn wholly at home
// has, compared over the entire buffer.
TEST(AlphaLine, ViewMovedAwayAndBackShowsAFreshFill) {
    Scene s;
    const Pts pts = {{5, 5}, {30, 20}, {50, 10}, {60, 40}};
    AlphaLineWork* moved = s.line({pts[0], pts[1]});
    const _ZEB_POINT_D home = s.view()->get_center();
    s.view()->set_center(_ZEB_POINT_D(home.x + 13, home.y - 7));
    EXPECT_TRUE(s.work.AlphaLineWorkAddPoint(moved, pts[2].x, pts[2].y));
    s.view()->set_center(home);
    EXPECT_TRUE(s.work.AlphaLineWorkAddPoint(moved, pts[3].x, pts[3].y));
    AlphaLineWork* fresh = s.line(pts);
    EXPECT_EQ(moved->coverage, fresh->coverage);
    // Painting away from home and at home again.
    s.view()->set_center(_ZEB_POINT_D(home.x - 5, home.y));
    pl::Canvas target(64, 48);
    s.work.PaintAlphaLine(&target, moved);
    s.view()->set_center(home);
    s.work.PaintAlphaLine(&target, moved);
    EXPECT_EQ(moved->coverage, fresh->coverage);
    s.work.DeleteAlphaLineWork(moved);
    s.work.DeleteAlphaLineWork(fresh);
}

TEST(AlphaLine, KeepsItsSizeAcrossFrameChanges) {
    // One frame smaller and one larger than the 64 x 48 at creation. The buffer keeps its first
    // size, so neither adding points beyond it nor painting onto a canvas of another size may
    // index outside either of them.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{32, 24}, {128, 96}}) {
        Scene s;
        AlphaLineWork* a = s.line({{2, 2}});
        s.view()->set_frame(w, h);
        ASSERT_TRUE(s.work.DrawMap());
        for (const auto& p : Pts{{60, 40}, {120, 2}, {2, 90}}) EXPECT_TRUE(s.work.AlphaLineWorkAddPoint(a, p.x, p.y));
        pl::Canvas target(w, h);
        target.fill(pl::kWhite);
        s.work.PaintAlphaLine(&target, a);
        EXPECT_EQ(a->width, 64);
        EXPECT_EQ(a->coverage.size(), 64u * 48u);
        s.work.DeleteAlphaLineWork(a);
    }
}

TEST(AlphaLine, RefusedWorksAndPoints) {
    {
        CDrawWork w;
        // Refused twice for different reasons: first there is no map, then there is a map but no
        // drawn frame.
        EXPECT_EQ(w.CreateAlphaLineWork(kLine, kCross, 4), nullptr);
        auto map = render_test::make_map(64, 48, 0, 48, 1);
        w.BeginWork(map.get());
        EXPECT_EQ(w.CreateAlphaLineWork(kLine, kCross, 4), nullptr);  // before the first frame
        w.DeleteAlphaLineWork(nullptr);
        EXPECT_FALSE(w.AlphaLineWorkAddPoint(nullptr, 1, 1));
        _ZEB_POINT_D tri[3] = {{1, 1}, {9, 1}, {5, 9}};
        pl::Canvas target(64, 48);
        target.fill(pl::kWhite);
        w.DrawPolygonAlpha(&target, tri, 3, kLine, 255);
        // Pixel (5, 44) is display (5, 4), well inside the triangle, so white proves that nothing
        // was painted before the first frame.
        EXPECT_EQ(target.pixel(5, 44), pl::kWhite);
    }
    Scene s;
    // NaN needs its own case, as a test such as width <= 0 is false for it.
    for (double width : {0.0, -2.0, kNaN}) EXPECT_EQ(s.work.CreateAlphaLineWork(kLine, kCross, width), nullptr);
    AlphaLineWork* a = s.line({{5, 5}, {20, 5}});
    EXPECT_FALSE(s.work.AlphaLineWorkAddPoint(a, kNaN, 3));
    EXPECT_FALSE(s.work.AlphaLineWorkAddPoint(a, 3, INFINITY));
    // The refused points must not be kept, so only the two from the start remain.
    EXPECT_EQ(a->point_count(), 2);
    s.work.DeleteAlphaLineWork(a);
}

TEST(AlphaLine, PaintsCrossingsInTheOverlapColourAndKeepsWhiteOut) {
    // White as the line colour means that singly covered pixels are left as they are: (10, 28)
    // stays grey. The crossing at (20, 28) is still painted in its own colour.
    for (pl::Color colour : {kLine, pl::kWhite}) {
        Scene s;
        AlphaLineWork* a = s.line({{5, 20}, {40, 20}, {40, 40}, {20, 40}, {20, 5}}, 6, colour);
        pl::Canvas target(64, 48);
        target.fill(0x808080);
        s.work.PaintAlphaLine(&target, a);
        EXPECT_EQ(target.pixel(20, 28), kCross);
        EXPECT_EQ(target.pixel(10, 28), colour == pl::kWhite ? 0x808080 : kLine);
        EXPECT_EQ(target.pixel(60, 2), 0x808080u);
        s.work.DeleteAlphaLineWork(a);
    }
}

TEST(AlphaLine, ManyPointsStayInTheBuffer) {
    Scene s;
    AlphaLineWork* a = s.work.CreateAlphaLineWork(kLine, kCross, 3);
    for (int i = 0; i < 100000; ++i) {
        // Reaches about 70 radians, some eleven turns on an ellipse with half axes 40 and 30. The
        // frame reaches only 32 and 24 from the centre, so the line keeps leaving and entering the
        // buffer and overlaps itself many times.
        const double t = i * 0.0007;
        ASSERT_TRUE(s.work.AlphaLineWorkAddPoint(a, 32 + 40 * std::cos(t), 24 + 30 * std::sin(t)));
    }
    pl::Canvas target(64, 48);
    target.fill(pl::kWhite);
    s.work.PaintAlphaLine(&target, a);
    // The ellipse stays at least 30 units from the centre, so a line of width 3 cannot cover this
    // pixel.
    EXPECT_NE(target.pixel(32, 24), kLine);
    s.work.DeleteAlphaLineWork(a);
}

TEST(PolygonAlpha, BlendsTheColourOverTheTarget) {
    struct Case {
        pl::Color colour, under;
        int alpha;
        pl::Color inside;
    };
    // Alpha 0 keeps the ground and 255 replaces it. In the third case the low byte stays at 255
    // and the other two fall to 127, which also shows that the first argument of pl::rgb is the
    // low byte. Unlike alpha lines, white is an ordinary colour here.
    const std::vector<Case> cases = {
        {kLine, pl::kWhite, 0, pl::kWhite},
        {kLine, pl::kWhite, 255, kLine},
        {0x0000FF, pl::kWhite, 128, pl::rgb(255, 127, 127)},  // (0 * 128 + 255 * 127 + 127) / 255
        {pl::kWhite, pl::kBlack, 300, pl::kWhite},            // alpha clamped; white blends too
    };
    for (const Case& c : cases) {
        Scene s;
        pl::Canvas target(64, 48);
        target.fill(c.under);
        const Pts square = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
        s.work.DrawPolygonAlpha(&target, square.data(), 4, c.colour, c.alpha);
        // The square covers display y from 10 to 30, that is pixel rows around 18 to 38, so (20,
        // 28) is inside and (50, 5) outside.
        EXPECT_EQ(target.pixel(20, 28), c.inside) << c.alpha;
        EXPECT_EQ(target.pixel(50, 5), c.under);
        const Pts bad = {{10, 10}, {kNaN, 10}, {30, 30}};
        // The canvas is reset first, so that paint from the valid square cannot hide whether the
        // NaN ring or the two-point ring drew something.
        target.fill(c.under);
        s.work.DrawPolygonAlpha(&target, bad.data(), 3, c.colour, 255);
        s.work.DrawPolygonAlpha(&target, square.data(), 2, c.colour, 255);
        EXPECT_EQ(target.pixel(20, 28), c.under);
    }
}

}  // namespace
