// Helpers shared by the canvas sources; not part of the public interface.
#pragma once

#include "platform/Canvas.h"

namespace pl {

struct DPoint {
    double x, y;
};

namespace canvas_detail {

// Even-odd fill of one ring in double coordinates by pixel centres.
void fill_polygon(Image& img, const DPoint* pts, size_t n, Color c);

}  // namespace canvas_detail
}  // namespace pl
