// Aliased primitives of the canvas: lines, polygons, ellipses.
#include "platform/Canvas.h"

namespace pl {

void Canvas::polyline(const Point* pts, size_t n) {}
void Canvas::polygon(const Point* pts, size_t n) {}
void Canvas::poly_polygon(const Point* pts, const int32_t* counts, size_t ring_count) {}
void Canvas::ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {}

}  // namespace pl
