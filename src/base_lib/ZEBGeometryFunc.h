#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"

namespace pl {
struct Point;  // pixel point and rectangle of the canvas (platform/Canvas.h)
struct Rect;
}  // namespace pl

// Computational geometry on the value types. Every decision whether values, points or
// lines coincide uses the tolerant comparisons of ZEBBase (1e-10 with the sign rule);
// only the parallel-line test of IntersectLines is a plain comparison.
// Rings are a count and that many points, closed implicitly; inside tests answer
// 0 inside, 1 on the boundary, 2 outside.

// Measures and primitives.
ZEB_API double CalcRingArea(int n, const _ZEB_POINT_D* points);  // positive when counter-clockwise
ZEB_API double CalcOrgRingArea(int n, const OrgPoint* points);
ZEB_API bool IsRingCCW(int n, const _ZEB_POINT_D* points);
ZEB_API bool IsOrgRingCCW(int n, const OrgPoint* points);
ZEB_API double DotProduct(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q, const _ZEB_POINT_D& o);
// Positive when o, p, q turn counter-clockwise.
ZEB_API double CrossProduct(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q, const _ZEB_POINT_D& o);
ZEB_API double PointDistance(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q);
ZEB_API double PointDistanceXY(double x1, double y1, double x2, double y2);
ZEB_API double DegreeToRadian(double degrees);
// Direction of p -> q in degrees, [0, 360).
ZEB_API double GetLineAngle(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q);
// Signed angle in radians from a -> b to a -> c; collinear and clockwise turns are negative.
ZEB_API double GetVectorAngle(const _ZEB_POINT_D& a, const _ZEB_POINT_D& b, const _ZEB_POINT_D& c);
// p turned counter-clockwise about centre by *angle radians; also written to result.
ZEB_API _ZEB_POINT_D RotatePoint(_ZEB_POINT_D& result, const _ZEB_POINT_D& p, const _ZEB_POINT_D& centre,
                                 const double* angle);
ZEB_API _ZEB_POINT_D RotatePointAbout(_ZEB_POINT_D& result, const _ZEB_POINT_D& centre, double angle,
                                      const _ZEB_POINT_D& p);
// corners[0..3] = (left, top), (left, bottom), (right, bottom), (right, top) turned about
// centre and truncated toward zero.
ZEB_API void RotateRectCorners(const pl::Rect& rect, const double* angle, const pl::Point& centre,
                               pl::Point* corners);

// Lines and segments.
ZEB_API _ZEB_LINE_EQUATION_D GetLineEquation(_ZEB_LINE_EQUATION_D& result, const _ZEB_POINT_D& p1,
                                             const _ZEB_POINT_D& p2);
ZEB_API bool IntersectLines(const _ZEB_LINE_EQUATION_D& l1, const _ZEB_LINE_EQUATION_D& l2,
                            _ZEB_POINT_D& result);
ZEB_API double GetProjectionRatio(const _ZEB_POINT_D& p, const _ZEB_SEGMENT_D& s);
ZEB_API _ZEB_POINT_D GetProjectionPoint(_ZEB_POINT_D& result, const _ZEB_POINT_D& p, const _ZEB_SEGMENT_D& s);
ZEB_API double GetPointSegmentDistance(const _ZEB_POINT_D& p, const _ZEB_SEGMENT_D& s, _ZEB_POINT_D& nearest);
// 1e200 and the point (0, 0) with fewer than 2 points.
ZEB_API double GetPointPolylineDistance(const int* n, const _ZEB_POINT_D* points, const _ZEB_POINT_D& p,
                                        _ZEB_POINT_D& nearest);
ZEB_API bool IsPointOnSegment(const _ZEB_SEGMENT_D& s, const _ZEB_POINT_D& p);
ZEB_API bool IsSegmentIntersect(const _ZEB_SEGMENT_D& s, const _ZEB_SEGMENT_D& u);  // touching counts
ZEB_API bool IsSegmentCross(const _ZEB_SEGMENT_D& s, const _ZEB_SEGMENT_D& u);      // proper crossings only
// The point is written whenever the lines are not parallel.
ZEB_API bool GetSegmentIntersection(const _ZEB_SEGMENT_D& s, const _ZEB_SEGMENT_D& u, _ZEB_POINT_D& result);

// Rectangles and envelopes.
ZEB_API int GetRectOutCode(const _ZEB_POINT_D& p, const _ZEB_RECT_D& r);   // 1 left, 2 right, 8 above, 4 below
ZEB_API int GetRectEdgeCode(const _ZEB_POINT_D& p, const _ZEB_RECT_D& r);  // sides p lies on, same bits
ZEB_API _ZEB_RECT_D GetOrgPointsRect(_ZEB_RECT_D& result, const OrgPoint* points, const int* n);
// The default (invalid) envelope when n < 1.
ZEB_API ZEBEnvlopeD GetPointsEnvlope(const _ZEB_POINT_D* points, int n);
// Quarters of e reached by f: 1 upper right, 2 upper left, 4 lower left, 8 lower right.
ZEB_API int GetQuadrantMask(ZEBEnvlopeD e, ZEBEnvlopeD f);
// Crossings (0, 1 or 2) of a -> b with the sides of r; see the flag, code and sides fields.
ZEB_API int ClipSegmentByRect(const OrgPoint& a, const OrgPoint& b, const _ZEB_RECT_D& r, OrgPoint& first,
                              OrgPoint& second);

// Point in ring.
ZEB_API int PointInRing(int n, const _ZEB_POINT_D* points, const _ZEB_POINT_D& p);
ZEB_API int PointInOrgRing(int n, const OrgPoint* points, const _ZEB_POINT_D& p);
// PointInRing on the counter-clockwise order of the ring.
ZEB_API int PointInPolygon(int n, const _ZEB_POINT_D* points, const _ZEB_POINT_D& p);
