#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"

// Outline of the region two convex polygons A (a points) and B (b points) have in common.
// Returns a ZEBMalloc block of *count points (counter-clockwise; the caller frees it with
// ZEBFree), or null with *status set:
//   0  no overlap polygon (apart, separated by an edge of A, or a degenerate outline),
//   1  every vertex of A lies in B or on its boundary: A itself is the overlap,
//   2  every vertex of B lies in A or on its boundary: B itself is the overlap.
// *count is written only when an outline is returned and *status only when none is, so
// callers initialise both. A and B are made counter-clockwise in place.
ZEB_API _ZEB_POINT_D* OverlapPolygon(_ZEB_POINT_D* A, int a, _ZEB_POINT_D* B, int b, int* count, int* status);
