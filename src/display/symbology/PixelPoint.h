#pragma once

#include "platform/Canvas.h"

// A device pixel: the vertex of symbol figures, dash pieces, labels and prepared geometries,
// the same type the canvas draws with. Pixel y grows downward.
using POINT = pl::Point;

static_assert(sizeof(POINT) == 8);
