// Brush lines: the swept triangles and smooth-turn positions against hand-worked values, the
// overlap polygons against GEOS through OGR, and the painted pixels of a small frame.
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/ZEBMalloc.h"
#include "base_lib/ZEBOverlapPolygon.h"
#include "display/render/BrushLineWork.h"
#include "render_test_util.h"

namespace {

// Two colours that differ from each other and from the white background, so one pixel shows
// whether it was left alone, painted as stroke or painted as overlap.
constexpr pl::Color kStroke = 0x0000FF, kOverlap = 0x00FF00;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A 64 x 64 frame showing display [0, 64] x [0, 64], one unit per pixel, drawn once.
struct Scene {
    // Display y runs up while pixel rows run down, so a point at display y lands on row 64 - y: y
    // = 10 is read back at row 54 and y = 52 at row 12. The work is attached to the map before its
    // brush work is created.
    explicit Scene(double width = 4, uint32_t colour = kStroke) : map(render_test::make_map(64, 64, 0, 64, 1)) {
        work.BeginWork(map.get());
        work.CreateBrushLineWork(colour, kOverlap, width);
    }
    // Must run before at() is read. A failed draw is recorded without ending the test; the result
    // is in the front canvas, not in the returned 0.
    pl::Color paint() {
        EXPECT_TRUE(work.DrawMap());
        return 0;
    }
    // Takes pixel coordinates, with y counted down from the top row, not display coordinates.
    pl::Color at(int x, int y) const { return work.GetFrontCanvas().pixel(x, y); }

    // Declared before the work, which is handed a raw pointer to it: members are destroyed in
    // reverse order, so the map outlives the work.
    render_test::MapPtr map;
    CDrawWork work;
};

// The absolute value makes the result independent of the winding, so areas can be summed without
// opposite turns cancelling out.
double triangle_area(const BrushTriangle& t) { return std::fabs(CalcRingArea(3, t.data())); }

// Centres, lefts and rights are parallel arrays with one entry per position, so the centre count
// bounds the index for all three.
bool all_finite(const BrushLine* line) {
    for (size_t i = 0; i < line->centres.size(); ++i)
        for (const _ZEB_POINT_D* p : {&line->centres[i], &line->lefts[i], &line->rights[i]})
            if (!std::isfinite(p->x) || !std::isfinite(p->y)) return false;
    for (double a : line->angles)
        if (!std::isfinite(a)) return false;
    return true;
}

TEST(BrushLine, SweptTrianglesAndSmoothSteps) {
    struct Case {
        const char* name;
        void (*build)(BrushLine*);
        std::vector<double> angles;  // positions' angles afterwards
        // -1 marks the case whose triangles are neither counted nor measured.
        int triangles;
        double area;  // total area of the triangles
    };
    // About 14.324 degrees, so four steps make the 57.296 degrees of one radian. The shortened pi
    // is far more exact than the 1e-4 tolerance on angles.
    const double step = 0.25 * 180 / 3.14159265;  // a quarter radian in degrees
    const std::vector<Case> cases = {
        {"one point", [](BrushLine* l) { zeb::brush::add_point(l, 5, 5, 0); }, {0}, 0, 0},
        {"straight move across the nib",
         [](BrushLine* l) {
             // At angle 0 the nib of width 4 stands upright, from (0, 2) to (0, -2). Moving it 10
             // to the right sweeps a 10 x 4 rectangle: two triangles with a total area of 40.
             zeb::brush::add_point(l, 0, 0, 0);
             zeb::brush::add_point(l, 10, 0, 0);
         },
         {0, 0}, 2, 40},
        {"smooth add of the same nib",
         [](BrushLine* l) {
             // The second call repeats position and angle, so it must leave one position with
             // angle 45 and no triangle.
             zeb::brush::add_smooth_point(l, 3, 3, 45);
             zeb::brush::add_smooth_point(l, 3, 3, 45);
         },
         {45}, 0, 0},
        {"turn on the spot, move, turn",
         [](BrushLine* l) {
             zeb::brush::add_point(l, 0, 0, 0);
             // The target lies 10 units away in direction 100 degrees. The nib first turns from 0
             // to 100 at the start in four steps of 25, then moves, which gives the second 100 in
             // the expected angles.
             const double r = 100 * M_PI / 180;
             const _ZEB_POINT_D c1(10 * std::cos(r), 10 * std::sin(r));
             zeb::brush::_addRotateCenter(l, {0, 0}, 0, c1, GetLineAngle({0, 0}, c1));
         },
         {0, 25, 50, 75, 100, 100}, -1, -1},
        {"arc of one radian about the left end",
         [](BrushLine* l) {
             zeb::brush::add_point(l, 0, 0, 0);  // left end (0, 2), right end (0, -2)
             _ZEB_POINT_D r1;
             // Swings the right end by one radian about the fixed left end, at radius 4. With one
             // end at rest each quarter-radian step sweeps a single triangle of 0.5 * 16 *
             // sin(0.25), about 1.979, so four make about 7.917.
             RotatePointAbout(r1, {0, 2}, 1.0, {0, -2});
             zeb::brush::_addArcPoint(l, {0, 2}, {0, -2}, {0, 2}, r1);
         },
         {0, step, 2 * step, 3 * step, 4 * step}, 4, 0.5 * 16 * std::sin(0.25) * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrushLineWork work(kStroke, kOverlap, 4);
        auto* line = new BrushLine;
        // The stroke is wired up by hand because these tests call the zeb::brush functions
        // directly: it needs its work for the width and the overlaps, and the work needs it in its
        // list. The test itself never deletes it.
        line->work = &work;
        work.lines.push_back(line);
        c.build(line);
        // Ends the test on a mismatch, since the next loop indexes both arrays by the expected
        // count.
        ASSERT_EQ(line->angles.size(), c.angles.size());
        for (size_t i = 0; i < c.angles.size(); ++i) EXPECT_NEAR(line->angles[i], c.angles[i], 1e-4) << i;
        if (c.triangles < 0) {  // turning on the spot sweeps the nib's disc over itself
            // Positions 1 to 4 are the turning steps and must still sit on the start; the sixth,
            // after the move, is left out.
            for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(ZEBBase::isEqual_POINT(line->centres[i], line->centres[0]));
            continue;
        }
        EXPECT_EQ(static_cast<int>(line->triangles.size()), c.triangles);
        double area = 0;
        for (const BrushTriangle& t : line->triangles) area += triangle_area(t);
        EXPECT_NEAR(area, c.area, 1e-6);
        // Neighbouring triangles share an edge, and that contact must not be recorded as an
        // overlap.
        EXPECT_TRUE(work.overlaps.empty());
    }
}

TEST(BrushLine, SmoothTurnsKeepTheNibWidthAndStayFinite) {
    // Every nib keeps the work's width; turns of every size and direction, forwards and back.
    const std::vector<std::vector<_ZEB_POINT_D>> paths = {
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
        {{0, 0}, {10, 1}, {20, -1}, {30, 0}},
        {{0, 0}, {10, 0}, {0, 0.5}},
        {{0, 0}, {0.1, 0}, {0.1, 0.1}, {0, 0.1}},
    };
    for (const auto& path : paths) {
        BrushLineWork work(kStroke, kOverlap, 4);
        auto* line = new BrushLine;
        line->work = &work;
        work.lines.push_back(line);
        for (size_t i = 0; i < path.size(); ++i) {
            // The nib takes the direction of arrival; the first point has no predecessor and
            // starts at 0. The third path nearly doubles back, and the fourth moves 0.1 at a time,
            // far less than the nib's width of 4.
            const double a = i ? GetLineAngle(path[i - 1], path[i]) : 0;
            EXPECT_TRUE(zeb::brush::add_smooth_point(line, path[i].x, path[i].y, a));
        }
        EXPECT_TRUE(all_finite(line));
        // Positions inserted for the turns are checked too, not just the points passed in.
        for (size_t i = 0; i < line->centres.size(); ++i)
            EXPECT_NEAR(PointDistance(line->lefts[i], line->rights[i]), 4, 1e-9);
    }
}

// OGR polygon of a ring.
OGRGeometryH ogr_ring(const _ZEB_POINT_D* p, size_t n) {
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    // Runs to n inclusive so that the modulo repeats the first vertex at the end, closing the
    // ring.
    for (size_t i = 0; i <= n; ++i) OGR_G_AddPoint_2D(ring, p[i % n].x, p[i % n].y);
    OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
    // The polygon takes ownership of the ring, so the caller destroys just the polygon.
    OGR_G_AddGeometryDirectly(poly, ring);
    return poly;
}

// Consumes its input: the handles in parts are destroyed and must not be used afterwards, while
// the returned geometry belongs to the caller. An empty list yields an empty multipolygon with
// area 0.
OGRGeometryH union_of(std::vector<OGRGeometryH>& parts) {
    OGRGeometryH all = OGR_G_CreateGeometry(wkbMultiPolygon);
    for (OGRGeometryH g : parts) {
        // Triangles that only touch meet in points or lines, which carry no area.
        const OGRwkbGeometryType t = wkbFlatten(OGR_G_GetGeometryType(g));
        const bool surface = t == wkbPolygon || t == wkbMultiPolygon || t == wkbGeometryCollection;
        if (surface && OGR_G_Area(g) > 1e-12) {
            // The union is a new geometry, so the previous total has to be destroyed before it is
            // replaced.
            OGRGeometryH u = OGR_G_Union(all, g);
            OGR_G_DestroyGeometry(all);
            all = u;
        }
        OGR_G_DestroyGeometry(g);
    }
    return all;
}

TEST(BrushLine, OverlapPolygonsCoverWhatTrianglesShare) {
    // Oracle: GEOS through OGR, the union of the pairwise intersections of all triangles.
    const std::vector<std::vector<_ZEB_POINT_D>> paths = {
        {{0, 0}, {20, 0}, {20, 20}, {10, 20}, {10, -10}},  // crosses its first leg
        {{0, 0}, {30, 10}, {30, 0}, {0, 10}},              // a bow tie
        {{0, 0}, {20, 0}, {21, 1}},                        // a tight bend
    };
    for (const auto& path : paths) {
        BrushLineWork work(kStroke, kOverlap, 4);
        auto* line = new BrushLine;
        line->work = &work;
        work.lines.push_back(line);
        for (size_t i = 0; i < path.size(); ++i)
            zeb::brush::add_smooth_point(line, path[i].x, path[i].y, i ? GetLineAngle(path[i - 1], path[i]) : 0);
        const auto& tris = line->triangles;
        std::vector<OGRGeometryH> pieces;
        for (size_t i = 0; i < tris.size(); ++i)
            for (size_t j = i + 1; j < tris.size(); ++j) {
                OGRGeometryH a = ogr_ring(tris[i].data(), 3), b = ogr_ring(tris[j].data(), 3);
                // Intersection returns a new geometry, which union_of later frees; a and b are
                // still owned here and are destroyed below.
                if (OGR_G_Intersects(a, b)) pieces.push_back(OGR_G_Intersection(a, b));
                OGR_G_DestroyGeometry(a);
                OGR_G_DestroyGeometry(b);
            }
        OGRGeometryH expected = union_of(pieces);
        std::vector<OGRGeometryH> ours;
        for (const BrushOverlap& o : work.overlaps) ours.push_back(ogr_ring(o.points.data(), o.points.size()));
        OGRGeometryH got = union_of(ours);
        // Guards against comparing two empty results and keeps the relative tolerances below
        // meaningful.
        ASSERT_GT(OGR_G_Area(expected), 1);
        EXPECT_NEAR(OGR_G_Area(got), OGR_G_Area(expected), 1e-6 * OGR_G_Area(expected));
        // Equal areas could still lie in different places; the symmetric difference is near zero
        // just when both cover the same ground.
        OGRGeometryH diff = OGR_G_SymDifference(got, expected);
        EXPECT_LT(OGR_G_Area(diff), 1e-6 * OGR_G_Area(expected));
        for (OGRGeometryH g : {diff, got, expected}) OGR_G_DestroyGeometry(g);
    }
}

TEST(BrushLine, TheBoxIndexFindsWhatThePlainScanFinds) {
    // Every triangle against every earlier one, without the index, in the order they came.
    BrushLineWork work(kStroke, kOverlap, 5);
    auto* line = new BrushLine;
    line->work = &work;
    work.lines.push_back(line);
    for (int i = 0; i < 120; ++i) {
        const double t = i * 0.05;
        // A closed-looking curve that crosses itself, with the nib turning at its own rate of 57
        // degrees per unit of t rather than following the path, so the triangles vary in shape and
        // many overlap.
        zeb::brush::add_smooth_point(line, 40 * std::sin(3 * t), 30 * std::sin(2 * t), 90 + t * 57);
    }
    std::vector<std::vector<_ZEB_POINT_D>> plain;
    std::vector<BrushTriangle> tris = line->triangles;
    for (size_t i = 0; i < tris.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            int count = 0, status = 0;
            _ZEB_POINT_D* o = OverlapPolygon(tris[i].data(), 3, tris[j].data(), 3, &count, &status);
            if (o != nullptr) {
                // 25 is the width of 5 squared, so an area up to 0.000025 counts as mere contact
                // and is dropped. A returned ring must be released with ZEBFree in either case.
                if (std::fabs(CalcRingArea(count, o)) > 1e-6 * 25) plain.emplace_back(o, o + count);
                ZEBFree(o);
            } else if (status == 1) {
                // With no ring returned, status 1 means the first triangle as a whole is the
                // shared part, and status 2 the second. Any other status adds nothing.
                plain.emplace_back(tris[i].begin(), tris[i].end());
            } else if (status == 2) {
                plain.emplace_back(tris[j].begin(), tris[j].end());
            }
        }
    // The curve must produce real overlaps, otherwise the comparison would prove nothing.
    ASSERT_GT(plain.size(), 10u);
    ASSERT_EQ(work.overlaps.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(work.overlaps[k].points.size(), plain[k].size()) << k;
}

TEST(BrushLine, DeletedStrokesLeaveTheirWork) {
    Scene s;
    CDrawWork& w = s.work;
    // Leaves an empty stroke in the work, which is why two strokes remain after one of three is
    // deleted.
    EXPECT_EQ(w.CreateBrushLine() != nullptr, true);
    BrushLine* across = w.CreateBrushLine();
    BrushLine* down = w.CreateBrushLine();
    w.BrushLineAddPoint(across, 10, 32, 0);
    w.BrushLineAddPoint(across, 50, 32, 0);
    w.BrushLineAddPoint(down, 32, 50, 270);
    w.BrushLineAddPoint(down, 32, 10, 270);
    ASSERT_GT(w.GetBrushLineWorkOverCount(), 0);
    // The strokes cross around (32, 32). Deleting one must also remove the overlaps it took part
    // in, although the other stroke survives.
    w.DeleteBrushLine(across);
    EXPECT_EQ(w.GetBrushLineWorkOverCount(), 0);
    EXPECT_EQ(w.GetBrushLineWork()->lines.size(), 2u);
    s.paint();
    // Column 20 on row 32 was covered by the deleted stroke alone; column 32 on row 20 is display
    // y = 44, on the remaining one.
    EXPECT_EQ(s.at(20, 32), pl::kWhite);
    EXPECT_EQ(s.at(32, 20), kStroke);
    // New triangles are tested against the remaining strokes only.
    w.BrushLineAddPoint(down, 32, 5, 270);
    EXPECT_EQ(w.GetBrushLineWorkOverCount(), 0);
    // Null is accepted by both calls and changes nothing, as the following lines still find the
    // work in place.
    w.DeleteBrushLine(nullptr);
    w.DeleteBrushLineWork(nullptr);
    // A second work frees the first with all its strokes.
    w.CreateBrushLineWork(kStroke, kOverlap, 2);
    EXPECT_EQ(w.GetBrushLineWork()->lines.size(), 0u);
    w.DeleteBrushLineWork(w.GetBrushLineWork());
    EXPECT_EQ(w.GetBrushLineWork(), nullptr);
    EXPECT_EQ(w.CreateBrushLine(), nullptr);
    // Drawing without a brush work still succeeds and clears what the earlier frame showed.
    s.paint();
    EXPECT_EQ(s.at(32, 20), pl::kWhite);
}

TEST(BrushLine, ReadersRefuseWhatIsNotThere) {
    CDrawWork w;
    // The 7 is a marker: refused reads must leave the output arguments untouched, which is checked
    // on x before the one successful read.
    double x = 7, y = 7;
    EXPECT_EQ(w.CreateBrushLine(), nullptr);
    EXPECT_EQ(w.GetBrushLineWorkOverCount(), 0);
    EXPECT_EQ(w.GetBrushLineWorkOverPointCount(0), 0);
    EXPECT_FALSE(w.GetBrushLineWorkOverPoint(0, 0, x, y));
    EXPECT_EQ(w.GetBrushLineSegmentCount(nullptr), 0);
    EXPECT_FALSE(w.GetBrushLineSegmentPoint(nullptr, 0, 0, x, y));
    EXPECT_FALSE(w.BrushLineAddPoint(nullptr, 1, 1, 0));
    w.CreateBrushLineWork(kStroke, kOverlap, 4);
    BrushLine* a = w.CreateBrushLine();
    BrushLine* b = w.CreateBrushLine();
    w.BrushLineAddPoint(a, 0, 0, 0);
    w.BrushLineAddPoint(a, 10, 0, 0);
    w.BrushLineAddPoint(b, 5, 10, 270);
    w.BrushLineAddPoint(b, 5, -10, 270);
    const int n = w.GetBrushLineWorkOverCount();
    ASSERT_GT(n, 0);
    // One below the first index and one past the last.
    for (int i : {-1, n}) {
        EXPECT_EQ(w.GetBrushLineWorkOverPointCount(i), 0);
        EXPECT_FALSE(w.GetBrushLineWorkOverPoint(i, 0, x, y));
    }
    EXPECT_FALSE(w.GetBrushLineWorkOverPoint(0, w.GetBrushLineWorkOverPointCount(0), x, y));
    // The single move of stroke a gives two triangles, so segments 0 and 1 and corners 0 to 2
    // exist. Each pair here breaks one of these bounds; the read of (1, 2) below is the last valid
    // one.
    for (auto [i, j] : std::vector<std::pair<int, int>>{{-1, 0}, {2, 0}, {0, 3}, {0, -1}})
        EXPECT_FALSE(w.GetBrushLineSegmentPoint(a, i, j, x, y));
    EXPECT_EQ(x, 7);
    EXPECT_TRUE(w.GetBrushLineSegmentPoint(a, 1, 2, x, y));
}

TEST(BrushLine, CrossingStrokesPaintTheOverlapColourOnTop) {
    // 0xD5D5D5 is the no-fill colour; the overlap must be filled even then.
    for (uint32_t colour : {kStroke, uint32_t(0xD5D5D5)}) {
        Scene s(6, colour);
        CDrawWork& w = s.work;
        BrushLine* across = w.CreateBrushLine();
        BrushLine* down = w.CreateBrushLine();
        for (double x = 8; x <= 56; x += 8) w.BrushLineAddSmoothPoint(across, x, 32, 0);
        for (double y = 56; y >= 8; y -= 8) w.BrushLineAddSmoothPoint(down, 32, y, 270);
        s.paint();
        EXPECT_EQ(s.at(32, 32), kOverlap);
        EXPECT_EQ(s.at(2, 2), pl::kWhite);
        // The no-fill colour outlines the strokes only.
        EXPECT_EQ(s.at(20, 32), colour == kStroke ? kStroke : pl::kWhite);
        // With width 6 the horizontal stroke spans display y 29 to 35, so its upper edge falls on
        // row 64 - 35 = 29, where the outline shows in either colour.
        EXPECT_EQ(s.at(20, 29), colour);
    }
}

TEST(BrushLine, ACurveThatMissesItselfHasNoOverlapPixels) {
    Scene s(6);
    BrushLine* line = s.work.CreateBrushLine();
    std::vector<_ZEB_POINT_D> pts;
    for (int i = 0; i <= 120; ++i) {
        // A spiral whose t ends at 4.8, about 275 degrees, so it never completes a turn, while its
        // radius grows from 8 to 22.4 and stays inside the frame.
        const double t = i * 0.04;
        pts.emplace_back(32 + (8 + 3 * t) * std::cos(t), 32 + (8 + 3 * t) * std::sin(t));
    }
    // Each nib lies across the direction it arrives from; the first across the first move.
    for (size_t i = 0; i < pts.size(); ++i)
        s.work.BrushLineAddSmoothPoint(line, pts[i].x, pts[i].y, GetLineAngle(pts[i ? i - 1 : 0], pts[i ? i : 1]));
    s.paint();
    int overlap = 0, stroke = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            overlap += s.at(x, y) == kOverlap;
            stroke += s.at(x, y) == kStroke;
        }
    EXPECT_EQ(overlap, 0);
    // Shows that the stroke was painted at all: it is about 73 long and 6 wide, roughly 440
    // pixels.
    EXPECT_GT(stroke, 300);
}

TEST(BrushLine, BadInputAddsNothingAndPaintsNothing) {
    // With an unusable width even good points are refused, by the plain and the smooth call alike.
    for (double width : {0.0, -3.0, kNaN, kInf}) {
        Scene s(width);
        BrushLine* line = s.work.CreateBrushLine();
        EXPECT_FALSE(s.work.BrushLineAddPoint(line, 10, 10, 0));
        EXPECT_FALSE(s.work.BrushLineAddSmoothPoint(line, 30, 10, 0));
        s.paint();
        // Display (20, 10), midway between the two refused points.
        EXPECT_EQ(s.at(20, 54), pl::kWhite);
    }
    Scene s;
    BrushLine* line = s.work.CreateBrushLine();
    ASSERT_TRUE(s.work.BrushLineAddPoint(line, 10, 10, 0));
    // One bad value per row, so each argument is shown to be checked on its own.
    for (auto [x, y, a] : std::vector<std::array<double, 3>>{
             {kNaN, 1, 0}, {1, kInf, 0}, {1, 1, kNaN}, {-kInf, 1, 0}}) {
        EXPECT_FALSE(s.work.BrushLineAddPoint(line, x, y, a));
        EXPECT_FALSE(s.work.BrushLineAddSmoothPoint(line, x, y, a));
    }
    // The refused calls must not disturb the one good point added before them.
    EXPECT_EQ(line->point_count(), 1);
    s.paint();
    EXPECT_EQ(s.at(10, 54), pl::kWhite);  // a single point is no stroke
}

TEST(BrushLine, LongStrokesArePaintedWhole) {
    // Far more positions than the vertex buffers hold.
    Scene s(4);
    BrushLine* line = s.work.CreateBrushLine();
    // Far to the right along one row and back along another, which only the last positions
    // bring into the frame.
    for (int i = 0; i < 50000; ++i) ASSERT_TRUE(s.work.BrushLineAddPoint(line, 2 + i * 1.0, 52, 0));
    // Starts above the far end of the first row at x = 50001, so the link between the rows lies
    // outside the frame. The return reaches x = 10 just before the end of 100,000 positions, so
    // painting that stopped early would leave row 54 white.
    for (int i = 0; i < 50000; ++i) ASSERT_TRUE(s.work.BrushLineAddPoint(line, 50001 - i * 1.0, 10, 180));
    EXPECT_TRUE(all_finite(line));
    s.paint();
    EXPECT_EQ(s.at(10, 12), kStroke);
    EXPECT_EQ(s.at(10, 54), kStroke);
    // Display y = 32, between the two rows, must stay unpainted.
    EXPECT_EQ(s.at(10, 32), pl::kWhite);
}

}  // namespace
