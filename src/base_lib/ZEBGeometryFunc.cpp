/*
 * Measures points, segments, rings and rectangles and decides how they lie to one another, keeping
 * no state between calls. The decisions are layered: CrossProduct feeds IsPointOnSegment and
 * IsSegmentIntersect, IsSegmentCross combines those two, and the ring tests and ClipSegmentByRect
 * rest on IsSegmentCross. A change to a lower predicate or its tolerance therefore shifts the
 * answers of those above it. Rings of either point layout run through the same templates, so both
 * layouts give the same results. Distances follow a second chain, from projection ratio to nearest
 * point on a segment to nearest point on a polyline.
 */
#include "base_lib/ZEBGeometryFunc.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "platform/Canvas.h"

namespace {

// Truncated values of pi kept on purpose: stored angles and label placements were computed
// with them, and results must match to the last digit.
constexpr double kPiDegree = 3.14159265;  // degree to radian, opposite vectors
constexpr double kPiLine = 3.1415926;     // line directions

// Far end of the point-in-ring ray.
constexpr double kRayEnd = 1e200;

// The two overloads let point_in_ring read either point layout and work on plain coordinates.
inline _ZEB_POINT_D xy(const _ZEB_POINT_D& p) { return p; }
inline _ZEB_POINT_D xy(const OrgPoint& p) { return _ZEB_POINT_D(p.x, p.y); }

// Shoelace sum, each y weighted by the x of the previous vertex minus that of the next, with
// indices wrapping at both ends. For the square (0,0), (1,0), (1,1), (0,1) only the last two terms
// are non-zero, 1 * (1 - 0) each, so the area is 2 / 2 = 1; the reverse order gives -1. Fewer than
// three points give 0.
template <class P>
double ring_area(int n, const P* pts) {
    if (n < 3 || !pts) return 0;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double xprev = pts[i == 0 ? n - 1 : i - 1].x;
        const double xnext = pts[i == n - 1 ? 0 : i + 1].x;
        sum += pts[i].y * (xprev - xnext);
    }
    return sum / 2;
}

int32_t trunc_to_i32(double v) {
    // Truncation toward zero; values beyond the 32-bit range (or not numbers) are clamped
    // instead of left to an undefined conversion.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The ray's far end multiplies a height difference by about 1e200 in the cross product, so the
// tolerance leaves practically no slack in y here. A shorter ray would loosen this test.
inline bool on_ray(const _ZEB_SEGMENT_D& ray, const _ZEB_POINT_D& v) { return IsPointOnSegment(ray, v); }

// Casts a horizontal ray from p towards larger x and counts how often the ring passes through it;
// an odd count means inside. An empty or null ring counts as outside.
template <class P>
int point_in_ring(int n, const P* pts, const _ZEB_POINT_D& p) {
    if (n < 1 || !pts) return 2;
    const _ZEB_SEGMENT_D ray(p, _ZEB_POINT_D(kRayEnd, p.y));
    // The index wraps, so the edge from the last point back to the first is tested like the others
    // and callers need not repeat the first point.
    auto at = [&](int i) { return xy(pts[i % n]); };
    int crossings = 0;
    for (int i = 0; i < n; ++i) {
        const _ZEB_POINT_D a = at(i);
        const _ZEB_POINT_D b = at(i + 1);
        const _ZEB_SEGMENT_D edge(a, b);
        // The boundary answer comes before any counting, because a point on an edge has no
        // meaningful crossing parity.
        if (IsPointOnSegment(edge, p)) return 1;
        // A proper crossing has no end point on the ray, so it can't be counted again by the
        // vertex handling below.
        if (IsSegmentCross(ray, edge)) {
            ++crossings;
            continue;
        }
        if (!on_ray(ray, b)) continue;
        // The ring meets the ray at b. Decide once, at the edge leading into the vertex or
        // into a run of vertices along the ray: count it when the ring passes from one side
        // of the ray's line to the other.
        if (on_ray(ray, a)) continue;  // inside a run, decided at its first edge
        // m steps past the vertices lying on the ray; the bound m < n ends the walk after one turn
        // of the ring.
        int m = 2;
        while (m < n && on_ray(ray, at(i + m))) ++m;
        const _ZEB_POINT_D last = at(i + m - 1);
        const _ZEB_POINT_D after = at(i + m);
        // Both products share the vertex on the ray, so their product is positive only when a and
        // after lie on opposite sides. With p = (0,0), a = (2,-1) and last = (2,0), after = (2,1)
        // gives 2 * 2 = 4 and counts, while after = (3,-1) gives 2 * -2 = -4, a mere touch.
        if (ZEBBase::isGreater_D(CrossProduct(a, last, p) * CrossProduct(last, after, p), 0)) ++crossings;
    }
    return (crossings % 2 == 1) ? 0 : 2;
}

inline double seg_minx(const _ZEB_SEGMENT_D& s) { return s.p1.x < s.p2.x ? s.p1.x : s.p2.x; }
inline double seg_maxx(const _ZEB_SEGMENT_D& s) { return s.p1.x > s.p2.x ? s.p1.x : s.p2.x; }
inline double seg_miny(const _ZEB_SEGMENT_D& s) { return s.p1.y < s.p2.y ? s.p1.y : s.p2.y; }
inline double seg_maxy(const _ZEB_SEGMENT_D& s) { return s.p1.y > s.p2.y ? s.p1.y : s.p2.y; }

// Accepts points on the border within the tolerance. It decides only the extent, so q must already
// lie on the segment's line.
bool within_box(const _ZEB_POINT_D& q, const _ZEB_SEGMENT_D& s) {
    if (ZEBBase::isGreater_D(q.x, seg_maxx(s)) || ZEBBase::isSmaller_D(q.x, seg_minx(s))) return false;
    if (ZEBBase::isGreater_D(q.y, seg_maxy(s)) || ZEBBase::isSmaller_D(q.y, seg_miny(s))) return false;
    return true;
}

}  // namespace

double CalcRingArea(int n, const _ZEB_POINT_D* points) { return ring_area(n, points); }
double CalcOrgRingArea(int n, const OrgPoint* points) { return ring_area(n, points); }
// False also for rings of zero area or fewer than three points, so false does not prove a
// clockwise ring.
bool IsRingCCW(int n, const _ZEB_POINT_D* points) { return ZEBBase::isGreater_D(CalcRingArea(n, points), 0); }
bool IsOrgRingCCW(int n, const OrgPoint* points) { return ZEBBase::isGreater_D(CalcOrgRingArea(n, points), 0); }

double DotProduct(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q, const _ZEB_POINT_D& o) {
    return (p.x - o.x) * (q.x - o.x) + (p.y - o.y) * (q.y - o.y);
}

double CrossProduct(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q, const _ZEB_POINT_D& o) {
    return (p.x - o.x) * (q.y - o.y) - (q.x - o.x) * (p.y - o.y);
}

double PointDistance(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q) { return PointDistanceXY(p.x, p.y, q.x, q.y); }

double PointDistanceXY(double x1, double y1, double x2, double y2) {
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}

double DegreeToRadian(double degrees) { return degrees * kPiDegree / 180; }

// The arc tangent only covers -90 to 90 degrees, so the result is moved to the right quadrant by
// comparing x. From (0,0), the target (-1,1) gives -45 + 180 = 135, (1,-1) gives -45 + 360 = 315
// and (-1,-1) gives 45 + 180 = 225. Horizontal and vertical directions are settled first, which
// also keeps a zero out of the divisor; coinciding points give 0.
double GetLineAngle(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q) {
    if (ZEBBase::isEqual_D(p.y, q.y)) return ZEBBase::isGreater_D(p.x, q.x) ? 180 : 0;
    if (ZEBBase::isEqual_D(p.x, q.x)) return ZEBBase::isGreater_D(q.y, p.y) ? 90 : 270;
    double r = std::atan((q.y - p.y) / (q.x - p.x)) / kPiLine * 180;
    if (ZEBBase::isSmaller_D(r, 0)) {
        r += ZEBBase::isGreater_D(p.x, q.x) ? 180 : 360;
    } else if (!ZEBBase::isSmaller_D(p.x, q.x)) {
        r += 180;
    }
    return r;
}

double GetVectorAngle(const _ZEB_POINT_D& a, const _ZEB_POINT_D& b, const _ZEB_POINT_D& c) {
    const double ux = b.x - a.x, uy = b.y - a.y;
    const double vx = c.x - a.x, vy = c.y - a.y;
    const double k = (ux * vx + uy * vy) / std::sqrt((ux * ux + uy * uy) * (vx * vx + vy * vy));
    // Rounding can push the cosine slightly past 1 or -1, where acos yields no number, so both
    // ends are settled before the call.
    if (ZEBBase::isGreaterEqual_D(k, 1)) return 0;
    if (ZEBBase::isSmallerEqual_D(k, -1)) return -kPiDegree;
    const double theta = std::acos(k);
    // acos gives only the size of the angle; the cross product supplies its sign. From (1,0), a
    // turn to (0,1) gives about +1.57 and a turn to (0,-1) about -1.57.
    return ZEBBase::isGreater_D(ux * vy - uy * vx, 0) ? theta : -theta;
}

// A null angle means no rotation. Note that the centre and the point swap places in the call
// below.
_ZEB_POINT_D RotatePoint(_ZEB_POINT_D& result, const _ZEB_POINT_D& p, const _ZEB_POINT_D& centre,
                         const double* angle) {
    return RotatePointAbout(result, centre, angle ? *angle : 0, p);
}

_ZEB_POINT_D RotatePointAbout(_ZEB_POINT_D& result, const _ZEB_POINT_D& centre, double angle,
                              const _ZEB_POINT_D& p) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double dx = p.x - centre.x, dy = p.y - centre.y;
    // The inputs are fully read before result is assigned, so result may be the same object as p
    // or centre.
    result = _ZEB_POINT_D(centre.x + dx * c - dy * s, centre.y + dx * s + dy * c);
    return result;
}

// The angle is in radians, and corners must have room for four points.
void RotateRectCorners(const pl::Rect& rect, const double* angle, const pl::Point& centre, pl::Point* corners) {
    if (!corners) return;
    const _ZEB_POINT_D c(centre.x, centre.y);
    const _ZEB_POINT_D src[4] = {{double(rect.left), double(rect.top)},
                                 {double(rect.left), double(rect.bottom)},
                                 {double(rect.right), double(rect.bottom)},
                                 {double(rect.right), double(rect.top)}};
    for (int i = 0; i < 4; ++i) {
        _ZEB_POINT_D r;
        RotatePoint(r, src[i], c, angle);
        corners[i].x = trunc_to_i32(r.x);
        corners[i].y = trunc_to_i32(r.y);
    }
}

_ZEB_LINE_EQUATION_D GetLineEquation(_ZEB_LINE_EQUATION_D& result, const _ZEB_POINT_D& p1,
                                     const _ZEB_POINT_D& p2) {
    double a = p2.y - p1.y;
    double b = p1.x - p2.x;
    double c = p1.y * p2.x - p1.x * p2.y;
    // Flipping all three signs keeps the same line but makes a non-negative. Points (0,2) and
    // (2,0) give -2, -2, 4, stored as 2, 2, -4. For a horizontal line a is 0 and the sign of b
    // still follows the direction of the points.
    if (ZEBBase::isSmaller_D(a, 0)) {
        a = -a;
        b = -b;
        c = -c;
    }
    result = _ZEB_LINE_EQUATION_D(a, b, c);
    return result;
}

// Solves the two equations by Cramer's rule; x + y - 2 = 0 and x - y = 0 give d = -2 and the point
// (1,1). When the lines count as parallel, result keeps its earlier value.
bool IntersectLines(const _ZEB_LINE_EQUATION_D& l1, const _ZEB_LINE_EQUATION_D& l2, _ZEB_POINT_D& result) {
    const double d = l1.a * l2.b - l2.a * l1.b;
    if (std::fabs(d) < 1e-10) return false;
    result.x = (l1.b * l2.c - l2.b * l1.c) / d;
    result.y = (l2.a * l1.c - l1.a * l2.c) / d;
    return true;
}

// Position of p's perpendicular foot along s: 0 at p1, 1 at p2, outside that range beyond the
// ends. For (0,0)-(4,0) and p = (1,3) it is 4 / 16 = 0.25. The squared length is the divisor, so s
// must not have zero length.
double GetProjectionRatio(const _ZEB_POINT_D& p, const _ZEB_SEGMENT_D& s) {
    const double dx = s.p2.x - s.p1.x, dy = s.p2.y - s.p1.y;
    return DotProduct(p, s.p2, s.p1) / (dx * dx + dy * dy);
}

_ZEB_POINT_D GetProjectionPoint(_ZEB_POINT_D& result, const _ZEB_POINT_D& p, const _ZEB_SEGMENT_D& s) {
    const double t = GetProjectionRatio(p, s);
    result = _ZEB_POINT_D(s.p1.x + t * (s.p2.x - s.p1.x), s.p1.y + t * (s.p2.y - s.p1.y));
    return result;
}

double GetPointSegmentDistance(const _ZEB_POINT_D& p, const _ZEB_SEGMENT_D& s, _ZEB_POINT_D& nearest) {
    const double t = GetProjectionRatio(p, s);
    // A foot beyond either end is replaced by that end point. For the segment (0,0)-(4,0) and p =
    // (6,0) the ratio is 1.5, so nearest is (4,0) and the distance 2.
    if (ZEBBase::isSmaller_D(t, 0)) {
        nearest = s.p1;
    } else if (ZEBBase::isGreater_D(t, 1)) {
        nearest = s.p2;
    } else {
        GetProjectionPoint(nearest, p, s);
    }
    return PointDistance(p, nearest);
}

double GetPointPolylineDistance(const int* n, const _ZEB_POINT_D* points, const _ZEB_POINT_D& p,
                                _ZEB_POINT_D& nearest) {
    double best = 1e200;
    _ZEB_POINT_D bestPoint(0, 0);
    const int count = (n && points) ? *n : 0;
    for (int i = 0; i + 1 < count; ++i) {
        _ZEB_POINT_D q;
        const double d = GetPointSegmentDistance(p, _ZEB_SEGMENT_D(points[i], points[i + 1]), q);
        if (ZEBBase::isSmaller_D(d, best)) {  // first of equally near segments wins
            best = d;
            bestPoint = q;
        }
    }
    nearest = bestPoint;
    return best;
}

// On the line when the cross product is zero, and between the ends when the offsets to both ends
// differ in sign or one is zero. On (0,0)-(4,4), the point (2,2) gives 2 * -2 = -4 and passes;
// (5,5) gives 5 * 1 = 5 and fails.
bool IsPointOnSegment(const _ZEB_SEGMENT_D& s, const _ZEB_POINT_D& p) {
    const double k = CrossProduct(s.p2, p, s.p1);
    return ZEBBase::isEqual_D(0, k) && ZEBBase::isGreaterEqual_D(0, (p.x - s.p1.x) * (p.x - s.p2.x)) &&
           ZEBBase::isGreaterEqual_D(0, (p.y - s.p1.y) * (p.y - s.p2.y));
}

bool IsSegmentIntersect(const _ZEB_SEGMENT_D& s, const _ZEB_SEGMENT_D& u) {
    // The bounding boxes must be compared as well: for collinear segments such as (0,0)-(1,0) and
    // (2,0)-(3,0) the cross products below are all zero and would pass.
    if (!ZEBBase::isGreaterEqual_D(seg_maxx(s), seg_minx(u)) || !ZEBBase::isGreaterEqual_D(seg_maxx(u), seg_minx(s)) ||
        !ZEBBase::isGreaterEqual_D(seg_maxy(s), seg_miny(u)) || !ZEBBase::isGreaterEqual_D(seg_maxy(u), seg_miny(s)))
        return false;
    // The shared end s.p2 stands second in one factor and first in the other, which reverses one
    // sign, so a product of zero or more means u's ends lie on opposite sides of s or touch its
    // line. The next test does the same with the roles exchanged.
    if (!ZEBBase::isGreaterEqual_D(CrossProduct(u.p1, s.p2, s.p1) * CrossProduct(s.p2, u.p2, s.p1), 0)) return false;
    return ZEBBase::isGreaterEqual_D(CrossProduct(s.p1, u.p2, u.p1) * CrossProduct(u.p2, s.p2, u.p1), 0) != 0;
}

bool IsSegmentCross(const _ZEB_SEGMENT_D& s, const _ZEB_SEGMENT_D& u) {
    return IsSegmentIntersect(s, u) && !IsPointOnSegment(s, u.p1) && !IsPointOnSegment(s, u.p2) &&
           !IsPointOnSegment(u, s.p2) && !IsPointOnSegment(u, s.p1);
}

bool GetSegmentIntersection(const _ZEB_SEGMENT_D& s, const _ZEB_SEGMENT_D& u, _ZEB_POINT_D& result) {
    _ZEB_LINE_EQUATION_D ls, lu;
    GetLineEquation(ls, s.p1, s.p2);
    GetLineEquation(lu, u.p1, u.p2);
    if (!IntersectLines(ls, lu, result)) return false;
    return within_box(result, s) && within_box(result, u);
}

// The tests within each axis exclude one another, so at most one horizontal and one vertical bit
// are set. In a rectangle from 0 to 10 both ways, (12,-1) gives 2 | 4 = 6; points inside or on the
// border give 0.
int GetRectOutCode(const _ZEB_POINT_D& p, const _ZEB_RECT_D& r) {
    int code = 0;
    if (ZEBBase::isSmaller_D(p.x, r.left)) {
        code = 1;
    } else if (ZEBBase::isGreater_D(p.x, r.right)) {
        code = 2;
    }
    if (ZEBBase::isGreater_D(p.y, r.top)) {
        code |= 8;
    } else if (ZEBBase::isSmaller_D(p.y, r.bottom)) {
        code |= 4;
    }
    return code;
}

// Compares with the lines through the sides, not their extent: a point level with the left side
// but far above the rectangle still gets 1.
int GetRectEdgeCode(const _ZEB_POINT_D& p, const _ZEB_RECT_D& r) {
    int code = 0;
    if (ZEBBase::isEqual_D(p.x, r.left)) {
        code = 1;
    } else if (ZEBBase::isEqual_D(p.x, r.right)) {
        code = 2;
    }
    if (ZEBBase::isEqual_D(p.y, r.top)) {
        code |= 8;
    } else if (ZEBBase::isEqual_D(p.y, r.bottom)) {
        code |= 4;
    }
    return code;
}

_ZEB_RECT_D GetOrgPointsRect(_ZEB_RECT_D& result, const OrgPoint* points, const int* n) {
    const int count = (n && points) ? *n : 0;
    // An empty list gives the same rectangle as a single point at the origin, so callers that must
    // tell them apart have to check the count.
    if (count <= 0) {
        result = _ZEB_RECT_D(0, 0, 0, 0);
        return result;
    }
    _ZEB_RECT_D r(points[0].x, points[0].x, points[0].y, points[0].y);
    for (int i = 1; i < count; ++i) {
        if (points[i].x < r.left) r.left = points[i].x;
        if (points[i].x > r.right) r.right = points[i].x;
        if (points[i].y > r.top) r.top = points[i].y;
        if (points[i].y < r.bottom) r.bottom = points[i].y;
    }
    result = r;
    return result;
}

ZEBEnvlopeD GetPointsEnvlope(const _ZEB_POINT_D* points, int n) {
    if (n < 1 || !points) return ZEBEnvlopeD();
    ZEBEnvlopeD e(points[0].x, points[0].y, points[0].x, points[0].y);
    for (int i = 1; i < n; ++i) {
        if (points[i].x < e.minx) e.minx = points[i].x;
        if (points[i].x > e.maxx) e.maxx = points[i].x;
        if (points[i].y < e.miny) e.miny = points[i].y;
        if (points[i].y > e.maxy) e.maxy = points[i].y;
    }
    return e;
}

// Only f's position relative to e's centre matters; overlap with e is not checked. With e from 0
// to 10 both ways, f from 4 to 6 both ways gives 15, and f spanning x 6 to 8, y 2 to 4 gives 8.
// Merely touching a centre line does not reach across it.
int GetQuadrantMask(ZEBEnvlopeD e, ZEBEnvlopeD f) {
    const double cx = e.get_center_x(), cy = e.get_center_y();
    int mask = 0;
    if (ZEBBase::isGreater_D(f.maxx, cx) && ZEBBase::isGreater_D(f.maxy, cy)) mask |= 1;
    if (ZEBBase::isSmaller_D(f.minx, cx) && ZEBBase::isGreater_D(f.maxy, cy)) mask |= 2;
    if (ZEBBase::isSmaller_D(f.minx, cx) && ZEBBase::isSmaller_D(f.miny, cy)) mask |= 4;
    if (ZEBBase::isGreater_D(f.maxx, cx) && ZEBBase::isSmaller_D(f.miny, cy)) mask |= 8;
    return mask;
}

// first and second follow the order in which the sides are tested, left, right, top, bottom, not
// the order along a -> b. Only sides is reset up front, so with fewer crossings the other fields
// keep old values and the returned count tells which points to read.
int ClipSegmentByRect(const OrgPoint& a, const OrgPoint& b, const _ZEB_RECT_D& r, OrgPoint& first,
                      OrgPoint& second) {
    const _ZEB_POINT_D lt(r.left, r.top), lb(r.left, r.bottom), rt(r.right, r.top), rb(r.right, r.bottom);
    const _ZEB_SEGMENT_D sides[4] = {{lt, lb}, {rt, rb}, {lt, rt}, {lb, rb}};
    const int bits[4] = {1, 2, 8, 4};
    const _ZEB_POINT_D pa = xy(a);
    const _ZEB_SEGMENT_D ab(pa, xy(b));
    first.sides = 0;
    second.sides = 0;
    int count = 0;
    for (int k = 0; k < 4; ++k) {
        if (count >= 2) break;
        // Proper crossings only, so a segment that ends on a side or passes exactly through a
        // corner gets no point there.
        if (!IsSegmentCross(ab, sides[k])) continue;
        OrgPoint& target = (count == 0) ? first : second;
        _ZEB_POINT_D q;
        GetSegmentIntersection(ab, sides[k], q);
        target.x = q.x;
        target.y = q.y;
        target.sides |= bits[k];
        ++count;
    }
    if (count == 1) {
        first.flag = 1;
        // With one crossing the direction comes from a.code, so the caller must have set it
        // beforehand: non-zero when a lies outside the rectangle.
        first.code = (a.code != 0) ? 1 : -1;
    } else if (count == 2) {
        first.flag = 1;
        second.flag = 1;
        // The crossing nearer to a is the entry. For a = (12,5), b = (-2,5) and a rectangle from 0
        // to 10, first is (0,5) at distance 12 and second is (10,5) at distance 2, so first gets
        // -1 and second +1.
        const bool firstNearer = ZEBBase::isSmaller_D(PointDistance(pa, xy(first)), PointDistance(pa, xy(second)));
        first.code = firstNearer ? 1 : -1;
        second.code = firstNearer ? -1 : 1;
    }
    return count;
}

int PointInRing(int n, const _ZEB_POINT_D* points, const _ZEB_POINT_D& p) { return point_in_ring(n, points, p); }
int PointInOrgRing(int n, const OrgPoint* points, const _ZEB_POINT_D& p) { return point_in_ring(n, points, p); }

int PointInPolygon(int n, const _ZEB_POINT_D* points, const _ZEB_POINT_D& p) {
    // Empty and null rings go straight on, as PointInRing answers them without reading a point.
    // Zero-area rings do not count as counter-clockwise and take the reversed copy below.
    if (n < 1 || !points || IsRingCCW(n, points)) return PointInRing(n, points, p);
    auto* rev = static_cast<_ZEB_POINT_D*>(ZEBMalloc(sizeof(_ZEB_POINT_D) * static_cast<std::size_t>(n)));
    // When the copy can't be allocated the answer is 2, which the caller can't tell from a point
    // outside.
    if (!rev) return 2;
    for (int i = 0; i < n; ++i) rev[i] = points[n - 1 - i];
    const int result = PointInRing(n, rev, p);
    ZEBFree(rev);
    return result;
}
