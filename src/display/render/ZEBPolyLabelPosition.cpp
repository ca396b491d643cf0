/*
 * Computes one label point for a polygon ring, in map or in pixel coordinates. Both entry points
 * pass accessors for their point type to a shared template that works in double. They write the
 * caller's output only after it succeeds, and the pixel variant also checks the integer range
 * first.
 */
#include "display/render/ZEBPolyLabelPosition.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/Canvas.h"

namespace zeb {

namespace {

// A ring whose area is below this share of its box's squared extent counts as flat: rounding
// leaves collinear rings a tiny area that would otherwise throw the position far away.
constexpr double kFlatRatio = 1e-12;

template <class GetX, class GetY>
bool label_position(int n, GetX get_x, GetY get_y, double& out_x, double& out_y) {
    if (n <= 0) return false;
    double minx = get_x(0), maxx = minx, miny = get_y(0), maxy = miny;
    double a = 0, b = 0, sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
        const double x1 = get_x(i), y1 = get_y(i);
        const int j = i + 1 < n ? i + 1 : 0;
        const double x2 = get_x(j), y2 = get_y(j);
        // Testing the start point is enough, since each vertex starts one edge.
        if (!std::isfinite(x1) || !std::isfinite(y1)) return false;
        minx = std::fmin(minx, x1);
        maxx = std::fmax(maxx, x1);
        miny = std::fmin(miny, y1);
        maxy = std::fmax(maxy, y1);
        const double ta = (x1 - x2) * (y1 + y2) / 2;
        const double tb = (y1 - y2) * (x1 + x2) / 2;
        a += ta;
        b += tb;
        sx += ta * ((x1 + x2) / 2);
        sy += tb * ((y1 + y2) / 2);
    }
    const double m = a > b ? a : b;
    const double extent = std::fmax(maxx - minx, maxy - miny);
    // Negated so that a NaN area also takes the box centre. A single point has area 0 and extent
    // 0, and lands here too.
    if (!(std::fabs(m) > kFlatRatio * extent * extent)) {
        out_x = (minx + maxx) / 2;
        out_y = (miny + maxy) / 2;
        return true;
    }
    // The divisors take the signs of a and b, so winding cancels out. For (0,0), (6,0), (0,6), a =
    // 18 and sx = 54; reversed, both turn negative and x is still 3.
    const double da = m * a >= 0 ? m : -m;
    const double db = m * b >= 0 ? m : -m;
    out_x = sx / da;
    out_y = sy / db;
    return std::isfinite(out_x) && std::isfinite(out_y);
}

}  // namespace

bool PolyLabelPositionD(const _ZEB_POINT_D* pts, int n, _ZEB_POINT_D& out) {
    if (pts == nullptr) return false;
    double x = 0, y = 0;
    if (!label_position(n, [pts](int i) { return pts[i].x; }, [pts](int i) { return pts[i].y; }, x, y))
        return false;
    out = _ZEB_POINT_D(x, y);
    return true;
}

bool PolyLabelPosition(const pl::Point* pts, int n, pl::Point& out) {
    if (pts == nullptr) return false;
    double x = 0, y = 0;
    if (!label_position(n, [pts](int i) { return static_cast<double>(pts[i].x); },
                        [pts](int i) { return static_cast<double>(pts[i].y); }, x, y))
        return false;
    constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    // Truncation is defined only for values inside the pixel range.
    if (!(x > lo - 1 && x < hi + 1.0 && y > lo - 1 && y < hi + 1.0)) return false;
    out.x = static_cast<int32_t>(x);
    out.y = static_cast<int32_t>(y);
    return true;
}

}  // namespace zeb
