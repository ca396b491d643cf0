// Level-of-detail ranks of one point sequence at a time. The state (coordinates, distances,
// ranks, links) is kept per thread and grows to the longest sequence seen; it is never shrunk.
// Calling order: set the count, set points 0 .. count - 1, rank, read the ranks.
#pragma once

#include "base_lib/ZEBExport.h"

// Sets the count and makes room for n points; existing contents stay when room suffices.
ZEB_API void VertexRankSetCount(int n);
// Stores point i (ignored unless 0 <= i < count).
ZEB_API void VertexRankSetPoint(int i, double x, double y);
// Rank by removal of the shortest step to the predecessor: point 0 keeps rank 0, every other
// point gets the step length at which it was removed, never less than an earlier removal's.
// A step touching a NaN or infinite coordinate counts as infinitely long: those points go
// last and rank +infinity (kept at every scale). O(n log n) in every case.
ZEB_API void VertexRankByRemoval();
// Rank by farthest-point order starting at the point nearest the envelope's centre.
ZEB_API void VertexRankByFarthest(double minx, double miny, double maxx, double maxy);
// Rank of point i from the last ranking; 0 outside the count.
ZEB_API double VertexRankGet(int i);
// Room of the current thread's state, in points.
ZEB_API int VertexRankGetCapacity();
