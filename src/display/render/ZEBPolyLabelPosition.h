// Label position of a polygon ring, shared by the renderer (pixels) and the DXF export (map
// units).
#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"

namespace pl {
struct Point;
}  // namespace pl

namespace zeb {

// Over the n edges of the ring (the last one closing from point n - 1 to point 0):
// A = sum (x1 - x2)(y1 + y2)/2, B = sum (y1 - y2)(x1 + x2)/2 and M = max(A, B);
// X = sum ((x1 - x2)(y1 + y2)/2) * (x1 + x2)/2 / dA, Y = sum ((y1 - y2)(x1 + x2)/2) * (y1 + y2)/2 / dB,
// where dA is M when M * A >= 0, else -M (dB likewise with B). This is the area-weighted mean of
// the edge middles, not a centroid: the right triangle (0,0), (6,0), (0,6) gives (3, 3).
// A ring of no area (fewer than three distinct points, or all on one line) gives the centre of
// its box. False, out untouched, for no points or a coordinate that is not finite.
ZEB_API bool PolyLabelPositionD(const _ZEB_POINT_D* pts, int n, _ZEB_POINT_D& out);

// The same on pixel points, the result truncated toward zero; false also when it does not fit
// a pixel coordinate.
ZEB_API bool PolyLabelPosition(const pl::Point* pts, int n, pl::Point& out);

}  // namespace zeb
