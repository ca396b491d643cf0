// Tables of the geometry value types and functions; expected values are worked out by hand
// (the truncated pi values are recomputed from their own definitions, not from our code).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "platform/Canvas.h"

namespace {

using P = _ZEB_POINT_D;

TEST(GeometryTypes, EnvelopeDefaultsOrderAndDisjoint) {
    const ZEBEnvlopeD d;
    EXPECT_FALSE(d.valid);
    EXPECT_EQ(d.get_width(), -1);
    EXPECT_EQ(d.get_height(), -1);
    // The arguments run minx, miny, maxx, maxy, unlike _ZEB_RECT_D below, which takes left, right,
    // top, bottom.
    const ZEBEnvlopeD e(1, 2, 3, 4);
    EXPECT_TRUE(e.valid);
    EXPECT_EQ(e.minx, 1);
    EXPECT_EQ(e.maxx, 3);
    EXPECT_EQ(e.miny, 2);
    EXPECT_EQ(e.maxy, 4);
    EXPECT_EQ(e.get_center_x(), 2);
    EXPECT_EQ(e.get_center_y(), 3);

    struct Case {
        ZEBEnvlopeD a, b;
        bool disjoint;
    };
    // Boxes count as overlapping only if their interiors share more than the tolerance in both
    // directions. Touching sides, an overlap of 5e-11 and a box without any extent are therefore
    // disjoint.
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, true},          // shared edge x = 10
        {{0, 0, 10, 10}, {10, 10, 20, 20}, true},         // shared corner
        {{0, 0, 10, 10}, {10 - 5e-11, 0, 20, 10}, true},  // overlap below the tolerance
        {{0, 0, 10, 10}, {2, 2, 8, 8}, false},            // inside
        {{0, 0, 10, 10}, {0, 0, 10, 10}, false},          // identical
        {{5, 5, 5, 5}, {5, 5, 5, 5}, true},               // a point's box is disjoint from itself
        {{0, 0, 10, 10}, {9, 9, 20, 20}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.is_disjoint(c.b), c.disjoint) << c.b.minx << "," << c.b.miny;
        EXPECT_EQ(c.b.is_disjoint(c.a), c.disjoint);
    }

    const _ZEB_RECT_D r(1, 5, 8, 2);
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.bottom, 2);
    EXPECT_EQ(r.get_height(), 6);
    EXPECT_EQ(r.get_width(), 4);
    EXPECT_EQ(r.get_center_x(), 3);
    const OrgPoint o;
    EXPECT_EQ(o.flag | o.code | o.sides | o.reserved, 0);
    P pts[3];
    EXPECT_EQ(pts[2].x, 0);
    EXPECT_EQ(pts[2].y, 0);
}

TEST(GeometryMeasures, AreasAnglesAndRotation) {
    const P sq[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const P sqCw[] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const P sqClosed[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    EXPECT_EQ(CalcRingArea(4, sq), 1);
    EXPECT_EQ(CalcRingArea(4, sqCw), -1);
    // Repeating the first point adds an edge of length zero, which contributes nothing, so open
    // and closed rings give the same area. The sign carries the direction: positive is
    // counter-clockwise.
    EXPECT_EQ(CalcRingArea(5, sqClosed), 1);
    EXPECT_EQ(CalcRingArea(2, sq), 0);
    EXPECT_TRUE(IsRingCCW(4, sq));
    EXPECT_FALSE(IsRingCCW(4, sqCw));
    const OrgPoint osq[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    EXPECT_EQ(CalcOrgRingArea(4, osq), 4);
    EXPECT_TRUE(IsOrgRingCCW(4, osq));

    // The third argument is the common origin of both vectors: (2, 0) and (0, 3) are
    // perpendicular, and in the next line (1, 0) and (0, 1) give 1 * 1 - 0 * 0.
    EXPECT_EQ(DotProduct({3, 1}, {1, 4}, {1, 1}), 0);
    EXPECT_EQ(CrossProduct({2, 1}, {1, 2}, {1, 1}), 1);  // counter-clockwise turn
    EXPECT_EQ(PointDistance({0, 0}, {3, 4}), 5);
    EXPECT_EQ(PointDistanceXY(1, 1, 4, 5), 5);
    EXPECT_DOUBLE_EQ(DegreeToRadian(180), 3.14159265);
    EXPECT_EQ(DegreeToRadian(90), 90 * 3.14159265 / 180);

    // Line directions use pi = 3.1415926, so a diagonal is not exactly 45 degrees.
    const double diag = std::atan(1.0) / 3.1415926 * 180;
    struct AngleCase {
        P q;
        double deg;
    };
    // Angles run counter-clockwise from the positive x axis, from 0 up towards 360. Axis
    // directions give whole multiples of 90, which dividing by the short pi would miss by about
    // 0.0000015, and coinciding points give 0.
    const AngleCase angles[] = {
        {{-1, 0}, 180}, {{0, -1}, 270}, {{0, 0}, 0},      {{0, 1}, 90},           {{1, 0}, 0},
        {{1, 1}, diag}, {{-1, -1}, 180 + diag}, {{1, -1}, 360 - diag}, {{-1, 1}, 180 - diag},
    };
    for (const auto& c : angles) EXPECT_DOUBLE_EQ(GetLineAngle({0, 0}, c.q), c.deg) << c.q.x << "," << c.q.y;
    EXPECT_NEAR(GetLineAngle({0, 0}, {1, 1}), 45.0000008, 1e-7);
    EXPECT_NEAR(GetLineAngle({0, 0}, {-1, -1}), 225.0000008, 1e-7);
    EXPECT_NEAR(GetLineAngle({0, 0}, {1, -1}), 314.9999992, 1e-7);

    const P a(0, 0), b(1, 0);
    // The result is the signed angle at a from b to the third point, positive counter-clockwise.
    // The exactly opposite direction yields the truncated pi with a minus sign, not a positive
    // half turn.
    EXPECT_EQ(GetVectorAngle(a, b, {-1, 0}), -3.14159265);
    EXPECT_DOUBLE_EQ(GetVectorAngle(a, b, {0, 1}), M_PI / 2);
    EXPECT_DOUBLE_EQ(GetVectorAngle(a, b, {0, -1}), -M_PI / 2);
    EXPECT_EQ(GetVectorAngle(a, b, {5, 0}), 0);

    P r;
    const double quarter = M_PI / 2;
    const P got = RotatePoint(r, {2, 1}, {1, 1}, &quarter);
    EXPECT_NEAR(r.x, 1, 1e-15);
    EXPECT_NEAR(r.y, 2, 1e-15);
    EXPECT_EQ(got.x, r.x);
    // The centre comes before the angle and the point last here, while RotatePoint takes the point
    // before the centre. Both are the same type, so the compiler accepts swapped arguments.
    RotatePointAbout(r, {1, 1}, quarter, {2, 1});
    EXPECT_NEAR(r.x, 1, 1e-15);
    EXPECT_NEAR(r.y, 2, 1e-15);

    pl::Point corners[4];
    const double half = 0.5;
    // The angle is in radians, and bottom is the larger y in this rectangle. The corner (10, 5)
    // goes to 8.776 - 2.397 = 6.379 and 4.794 + 4.388 = 9.182, so it becomes (6, 9).
    RotateRectCorners(pl::Rect{0, 0, 10, 5}, &half, pl::Point{0, 0}, corners);
    // (left, top), (left, bottom), (right, bottom), (right, top), truncated toward zero.
    const int expect[4][2] = {{0, 0},
                              {int(-5 * std::sin(0.5)), int(5 * std::cos(0.5))},
                              {int(10 * std::cos(0.5) - 5 * std::sin(0.5)), int(10 * std::sin(0.5) + 5 * std::cos(0.5))},
                              {int(10 * std::cos(0.5)), int(10 * std::sin(0.5))}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(corners[i].x, expect[i][0]) << i;
        EXPECT_EQ(corners[i].y, expect[i][1]) << i;
    }
    EXPECT_EQ(corners[1].x, -2);  // -2.397 truncates toward zero
}

TEST(GeometrySegments, LinesProjectionsAndIntersections) {
    _ZEB_LINE_EQUATION_D l;
    GetLineEquation(l, {1, 1}, {0, 0});  // a < 0 is negated
    EXPECT_EQ(l.a, 1);
    EXPECT_EQ(l.b, -1);
    EXPECT_EQ(l.c, 0);
    // With a equal to 0 the sign is left alone, so b stays negative: -4y + 8 = 0 is the line y =
    // 2.
    GetLineEquation(l, {0, 2}, {4, 2});
    EXPECT_EQ(l.a, 0);
    EXPECT_EQ(l.b, -4);
    EXPECT_EQ(l.c, 8);

    _ZEB_LINE_EQUATION_D m1, m2, m3;
    GetLineEquation(m1, {0, 0}, {2, 2});
    GetLineEquation(m2, {0, 2}, {2, 0});
    GetLineEquation(m3, {0, 1}, {2, 3});
    P x;
    EXPECT_TRUE(IntersectLines(m1, m2, x));
    EXPECT_EQ(x.x, 1);
    EXPECT_EQ(x.y, 1);
    EXPECT_FALSE(IntersectLines(m1, m3, x));

    const _ZEB_SEGMENT_D s({0, 0}, {2, 0});
    EXPECT_EQ(GetProjectionRatio({1, 1}, s), 0.5);
    GetProjectionPoint(x, {1.5, 7}, s);
    EXPECT_EQ(x.x, 1.5);
    EXPECT_EQ(x.y, 0);
    // The foot of the perpendicular would lie at x = -1, before the start, so the distance is
    // measured to the end point (0, 0) and x receives that point.
    EXPECT_DOUBLE_EQ(GetPointSegmentDistance({-1, 1}, s, x), std::sqrt(2.0));
    EXPECT_EQ(x.x, 0);
    EXPECT_EQ(GetPointSegmentDistance({3, 0}, s, x), 1);
    EXPECT_EQ(x.x, 2);
    EXPECT_EQ(GetPointSegmentDistance({1, -3}, s, x), 3);
    // A segment without length makes the projection ratio 0 / 0. NaN fails every ordered
    // comparison, so a search for the smallest distance must allow for it.
    EXPECT_TRUE(std::isnan(GetPointSegmentDistance({1, 1}, _ZEB_SEGMENT_D({1, 0}, {1, 0}), x)));

    const P line[] = {{0, 0}, {10, 0}, {10, 10}};
    int n = 3;
    EXPECT_EQ(GetPointPolylineDistance(&n, line, {5, 1}, x), 1);
    EXPECT_EQ(x.x, 5);
    EXPECT_EQ(x.y, 0);
    EXPECT_EQ(GetPointPolylineDistance(&n, line, {12, 4}, x), 2);
    EXPECT_EQ(x.x, 10);
    EXPECT_EQ(x.y, 4);
    n = 1;
    x = P(7, 7);
    // Without a segment the result is a huge distance, and x is reset to the origin instead of
    // keeping (7, 7).
    EXPECT_EQ(GetPointPolylineDistance(&n, line, {5, 1}, x), 1e200);
    EXPECT_EQ(x.x, 0);
    EXPECT_EQ(x.y, 0);

    // The sign rule: a hair to the left of the segment counts as on it, to the right not.
    const _ZEB_SEGMENT_D h({0, 0}, {10, 0});
    EXPECT_TRUE(IsPointOnSegment(h, {5, 0}));
    EXPECT_TRUE(IsPointOnSegment(h, {10, 0}));
    EXPECT_TRUE(IsPointOnSegment(h, {5, 5e-12}));
    EXPECT_FALSE(IsPointOnSegment(h, {5, -5e-12}));
    EXPECT_FALSE(IsPointOnSegment(h, {11, 0}));
    EXPECT_FALSE(IsPointOnSegment(h, {5, 1e-9}));

    struct SegCase {
        _ZEB_SEGMENT_D s, u;
        bool intersect, cross;
        const char* what;
    };
    // Intersecting includes touching, while crossing needs a single common point in the interior
    // of both segments. Rows 0, 4 and 5 are used by index below, so new rows belong at the end.
    const SegCase segs[] = {
        {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, true, true, "proper X"},
        {{{0, 0}, {5, 5}}, {{5, 5}, {10, 0}}, true, false, "shared end point"},
        {{{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}, true, false, "T touch"},
        {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}, true, false, "collinear overlap"},
        {{{0, 0}, {10, 0}}, {{0, 1}, {10, 1}}, false, false, "parallel"},
        {{{0, 0}, {1, 1}}, {{3, 0}, {2, 1}}, false, false, "apart, lines meet outside"},
    };
    for (const auto& c : segs) {
        EXPECT_EQ(IsSegmentIntersect(c.s, c.u), c.intersect) << c.what;
        EXPECT_EQ(IsSegmentIntersect(c.u, c.s), c.intersect) << c.what;
        EXPECT_EQ(IsSegmentCross(c.s, c.u), c.cross) << c.what;
    }

    EXPECT_TRUE(GetSegmentIntersection(segs[0].s, segs[0].u, x));
    EXPECT_EQ(x.x, 5);
    EXPECT_EQ(x.y, 5);
    x = P(-9, -9);
    // The lines y = x and y = 3 - x meet at 1.5, beyond both segments, so x holds a usable point
    // only if the call returns true.
    EXPECT_FALSE(GetSegmentIntersection(segs[5].s, segs[5].u, x));
    EXPECT_EQ(x.x, 1.5);  // written although outside both segments
    EXPECT_EQ(x.y, 1.5);
    EXPECT_FALSE(GetSegmentIntersection(segs[4].s, segs[4].u, x));
}

TEST(GeometryRects, CodesBoundsQuadrantsAndClipping) {
    const _ZEB_RECT_D r(0, 10, 10, 0);
    struct CodeCase {
        P p;
        int out, edge;
    };
    // The side bits are 1 left, 2 right, 4 bottom and 8 top, and corners add two of them: (-1, 11)
    // is 1 + 8 = 9. The out code marks sides the point lies beyond, the edge code sides it lies
    // on.
    const CodeCase codes[] = {
        {{-1, 5}, 1, 0}, {{11, 5}, 2, 0}, {{5, 11}, 8, 0}, {{5, -1}, 4, 0}, {{-1, 11}, 9, 0},
        {{11, -1}, 6, 0}, {{5, 5}, 0, 0}, {{0, 5}, 0, 1},  {{10, 5}, 0, 2}, {{0, 10}, 0, 9},
        {{10, 0}, 0, 6},  {{5, 0}, 0, 4}, {{1e-11, 5}, 0, 1},
        {{-1e-11, 5}, 1, 0},  // the sign rule: a negative hair is not equal to 0
    };
    for (const auto& c : codes) {
        EXPECT_EQ(GetRectOutCode(c.p, r), c.out) << c.p.x << "," << c.p.y;
        EXPECT_EQ(GetRectEdgeCode(c.p, r), c.edge) << c.p.x << "," << c.p.y;
    }

    _ZEB_RECT_D b(9, 9, 9, 9);
    const OrgPoint op[] = {{1, 2}, {-3, 5}, {4, -1}};
    int n = 0;
    // With no points the old 9s are replaced by zeros, which looks the same as a box at the
    // origin, so callers have to check n; GetPointsEnvlope marks the same case as invalid.
    GetOrgPointsRect(b, op, &n);
    EXPECT_EQ(b.left + b.right + b.top + b.bottom, 0);
    n = 3;
    GetOrgPointsRect(b, op, &n);
    EXPECT_EQ(b.left, -3);
    EXPECT_EQ(b.right, 4);
    EXPECT_EQ(b.top, 5);
    EXPECT_EQ(b.bottom, -1);

    const P pts[] = {{1, 2}, {-3, 5}, {4, -1}};
    const ZEBEnvlopeD none = GetPointsEnvlope(pts, 0);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.get_width(), -1);
    const ZEBEnvlopeD e = GetPointsEnvlope(pts, 3);
    EXPECT_TRUE(e.valid);
    EXPECT_EQ(e.minx, -3);
    EXPECT_EQ(e.maxx, 4);
    EXPECT_EQ(e.miny, -1);
    EXPECT_EQ(e.maxy, 5);

    const ZEBEnvlopeD q(0, 0, 10, 10);
    // The envelope is split at its centre (5, 5), with bits 1 upper right, 2 upper left, 4 lower
    // left and 8 lower right. A box over the centre gets 1 + 2 + 4 + 8 = 15.
    EXPECT_EQ(GetQuadrantMask(q, {6, 6, 8, 8}), 1);
    EXPECT_EQ(GetQuadrantMask(q, {5, 6, 8, 8}), 1);  // reaching x = 5 exactly adds nothing
    EXPECT_EQ(GetQuadrantMask(q, {2, 2, 8, 8}), 15);
    EXPECT_EQ(GetQuadrantMask(q, {1, 1, 3, 3}), 4);
    EXPECT_EQ(GetQuadrantMask(q, {1, 6, 3, 9}), 2);
    EXPECT_EQ(GetQuadrantMask(q, {6, 1, 9, 3}), 8);

    struct ClipCase {
        OrgPoint a, b;
        int count;
        P first, second;
        int firstSides, secondSides, firstCode, secondCode;
        const char* what;
    };
    auto op2 = [](double x, double y, int code) {
        OrgPoint o;
        o.x = x;
        o.y = y;
        o.code = code;
        return o;
    };
    // Crossings come in a fixed order of sides, left before right and top before bottom, not along
    // the segment: right to left still returns (0, 5) first. Sides names the side that was hit,
    // and code is 1 where the segment enters and -1 where it leaves.
    const ClipCase clips[] = {
        {op2(-5, 5, 1), op2(5, 5, 0), 1, {0, 5}, {}, 1, 0, 1, 0, "enter through the left side"},
        {op2(5, 5, 0), op2(15, 5, 2), 1, {10, 5}, {}, 2, 0, -1, 0, "leave through the right side"},
        {op2(5, 5, 0), op2(5, 15, 8), 1, {5, 10}, {}, 8, 0, -1, 0, "leave through the top"},
        {op2(-5, 5, 1), op2(15, 5, 2), 2, {0, 5}, {10, 5}, 1, 2, 1, -1, "through, left to right"},
        {op2(15, 5, 2), op2(-5, 5, 1), 2, {0, 5}, {10, 5}, 1, 2, -1, 1, "through, right to left"},
        {op2(5, -5, 4), op2(5, 15, 8), 2, {5, 10}, {5, 0}, 8, 4, -1, 1, "through, bottom to top"},
        {op2(-5, -5, 5), op2(15, 15, 10), 0, {}, {}, 0, 0, 0, 0, "through two corners"},
        {op2(-5, 5, 1), op2(0, 5, 0), 0, {}, {}, 0, 0, 0, 0, "ending on a side"},
        {op2(2, 2, 0), op2(8, 8, 0), 0, {}, {}, 0, 0, 0, 0, "inside"},
    };
    for (const auto& c : clips) {
        OrgPoint f, s;
        // The 99 shows that sides is cleared in both outputs even when nothing is found, and the 7
        // that reserved is left alone.
        f.sides = s.sides = 99;
        f.reserved = 7;
        const int got = ClipSegmentByRect(c.a, c.b, r, f, s);
        ASSERT_EQ(got, c.count) << c.what;
        EXPECT_EQ(f.sides, c.firstSides) << c.what;
        EXPECT_EQ(s.sides, c.secondSides) << c.what;
        EXPECT_EQ(f.reserved, 7) << c.what;
        if (got >= 1) {
            EXPECT_EQ(f.x, c.first.x) << c.what;
            EXPECT_EQ(f.y, c.first.y) << c.what;
            EXPECT_EQ(f.flag, 1) << c.what;
            EXPECT_EQ(f.code, c.firstCode) << c.what;
        }
        if (got == 2) {
            EXPECT_EQ(s.x, c.second.x) << c.what;
            EXPECT_EQ(s.y, c.second.y) << c.what;
            EXPECT_EQ(s.flag, 1) << c.what;
            EXPECT_EQ(s.code, c.secondCode) << c.what;
        }
    }
}

TEST(GeometryPointInRing, RayCasesVerticesAndRuns) {
    // The result is 0 inside, 1 on the boundary and 2 outside. The ray runs from p towards larger
    // x, and an odd number of crossings means inside.
    struct Case {
        std::vector<P> ring;
        P p;
        int expect;
        const char* what;
    };
    const std::vector<P> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<P> diamond = {{5, 0}, {10, 5}, {5, 10}, {0, 5}};
    // The vertex (4, 5) has both neighbours above it, so the ray from (1, 5) only touches the ring
    // there. Counting it as one crossing would add to the one at x = 10 and give an even number,
    // hence outside.
    const std::vector<P> notch = {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {4, 5}, {2, 10}, {0, 10}};
    // The run from (10, 5) to (3, 5) is reached from below and left upwards, so it counts as one
    // crossing however many points it has. In bump both ends of the floor go up, so that run must
    // not change the parity.
    const std::vector<P> step = {{0, 0}, {10, 0}, {10, 5}, {7, 5}, {3, 5}, {3, 10}, {0, 10}};
    const std::vector<P> stepOneEdge = {{0, 0}, {10, 0}, {10, 5}, {3, 5}, {3, 10}, {0, 10}};
    const std::vector<P> bump = {{0, 0}, {10, 0}, {10, 10}, {8, 10}, {8, 5}, {6, 5}, {4, 5}, {4, 10}, {0, 10}};
    const std::vector<P> closed = {{0, 0}, {10, 0}, {10, 5}, {7, 5}, {3, 5}, {3, 10}, {0, 10}, {0, 0}};
    const Case cases[] = {
        {square, {5, 5}, 0, "square centre"},
        {square, {10, 5}, 1, "on the right edge"},
        {square, {15, 5}, 2, "right of the square"},
        {square, {5, 10}, 1, "on the top edge"},
        {square, {-5, 10}, 2, "ray along the top edge"},
        {square, {-5, 0}, 2, "ray along the bottom edge"},
        {square, {0, 0}, 1, "at a vertex"},
        {diamond, {5, 5}, 0, "ray through a vertex with neighbours on both sides"},
        {diamond, {-1, 5}, 2, "ray through two vertices from outside"},
        {notch, {1, 5}, 0, "ray touching a vertex"},
        {stepOneEdge, {1, 5}, 0, "ray along one edge of a step"},
        {step, {1, 5}, 0, "ray along a run of two edges of a step"},
        {step, {-1, 5}, 2, "run of two edges, from outside"},
        {step, {5, 5}, 1, "on the run"},
        {bump, {1, 5}, 0, "ray along the floor of a notch, both sides up"},
        {bump, {5, 7}, 2, "inside the notch"},
        {bump, {5, 5}, 1, "on the floor of the notch"},
        {bump, {1, 4}, 0, "below the notch"},
        {closed, {1, 5}, 0, "first point repeated at the end"},
        {closed, {11, 5}, 2, "first point repeated, outside"},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.ring.size());
        EXPECT_EQ(PointInRing(n, c.ring.data(), c.p), c.expect) << c.what;
        std::vector<OrgPoint> org;
        for (const auto& v : c.ring) org.push_back(OrgPoint{v.x, v.y});
        EXPECT_EQ(PointInOrgRing(n, org.data(), c.p), c.expect) << c.what;
        std::vector<P> rev(c.ring.rbegin(), c.ring.rend());
        EXPECT_EQ(PointInRing(n, rev.data(), c.p), c.expect) << c.what << " (reversed)";
        EXPECT_EQ(PointInPolygon(n, rev.data(), c.p), c.expect) << c.what << " (polygon)";
    }
    EXPECT_EQ(PointInRing(0, square.data(), {5, 5}), 2);

    // Within 1e-10 of an edge, the result depends on the edge's direction; PointInPolygon
    // always tests the counter-clockwise order.
    const std::vector<P> cw(square.rbegin(), square.rend());
    // The point lies 5e-12 above the bottom edge. Run left to right, the edge has it on the left,
    // which counts as on it; run right to left it is on the right, so the ray decides and gives
    // inside.
    const P hair(5, 5e-12);
    EXPECT_EQ(PointInRing(4, square.data(), hair), 1);
    EXPECT_EQ(PointInRing(4, cw.data(), hair), 0);
    EXPECT_EQ(PointInPolygon(4, cw.data(), hair), 1);
}

}  // namespace
