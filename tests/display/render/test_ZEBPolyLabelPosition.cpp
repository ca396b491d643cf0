// Polygon label position against values worked out by hand from its formula (it is the
// area-weighted mean of the edge middles, so a centroid oracle would not apply).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "display/render/ZEBPolyLabelPosition.h"
#include "platform/Canvas.h"

namespace {

// When ok is false, x and y are not used: the function must then leave its output as it was.
struct Case {
    std::string name;
    std::vector<_ZEB_POINT_D> ring;
    bool ok;
    double x, y;
};

// The square gives the same point in either winding and with its first point repeated at the end.
// The triangle tells the formula from a centroid: that would be (2, 2), but the result is (3, 3),
// the middle of the slanted edge. Rings without area fall back to the box centre, so (0,0), (1,1),
// (3,3) gives 1.5 and not the points' mean of 4/3.
TEST(PolyLabelPosition, MapUnits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"square counter-clockwise", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true, 5, 5},
        {"square clockwise", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, true, 5, 5},
        {"square closed explicitly", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true, 5, 5},
        {"right triangle lands on the hypotenuse", {{0, 0}, {6, 0}, {0, 6}}, true, 3, 3},
        {"offset rectangle", {{100, 200}, {104, 200}, {104, 202}, {100, 202}}, true, 102, 201},
        {"two points: box centre", {{0, 0}, {4, 2}}, true, 2, 1},
        {"collinear points: box centre", {{0, 0}, {1, 1}, {3, 3}}, true, 1.5, 1.5},
        {"one point repeated", {{7, 8}, {7, 8}, {7, 8}}, true, 7, 8},
        {"a NaN coordinate", {{0, 0}, {10, nan}, {10, 10}}, false, 0, 0},
        {"no points", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value -1 is no expected result, so a refused ring that still wrote its output
        // would be noticed.
        _ZEB_POINT_D out(-1, -1);
        ASSERT_EQ(zeb::PolyLabelPositionD(c.ring.data(), static_cast<int>(c.ring.size()), out), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out.x, -1);
            continue;
        }
        EXPECT_NEAR(out.x, c.x, 1e-9);
        EXPECT_NEAR(out.y, c.y, 1e-9);
    }
}

// The negative triangle matters most: -3.5 must become -3, where rounding down would give -4.
TEST(PolyLabelPosition, PixelsTruncateTowardZero) {
    struct PixelCase {
        std::vector<pl::Point> ring;
        pl::Point expect;
    };
    const std::vector<PixelCase> cases = {
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {5, 5}},
        {{{0, 0}, {7, 0}, {0, 7}}, {3, 3}},      // (3.5, 3.5)
        {{{0, 0}, {-7, 0}, {0, -7}}, {-3, -3}},  // (-3.5, -3.5)
        {{{2, 2}, {2, 9}}, {2, 5}},              // flat: box centre (2, 5.5)
    };
    for (const PixelCase& c : cases) {
        pl::Point out;
        ASSERT_TRUE(zeb::PolyLabelPosition(c.ring.data(), static_cast<int>(c.ring.size()), out));
        EXPECT_EQ(out, c.expect);
    }
    pl::Point out;
    // A null ring is refused even though the count claims three points.
    EXPECT_FALSE(zeb::PolyLabelPosition(nullptr, 3, out));
}

}  // namespace
