#pragma once

#include <cstdint>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "display/symbology/PixelPoint.h"

class CDisplayCondition;
class CFeatureLayerDrawCache;

// Capacity of each vertex buffer: the most vertices one geometry part may have.
constexpr unsigned MAX_ORG_POINTS = 30000;

// An entry of the clipping's crossing list: a boundary point of the cut ring, sorted by its
// distance along the view rectangle.
struct CutCrossing {
    double distance = 0;
    int32_t index = 0;
    int32_t used = 0;
    int32_t reserved[2] = {0, 0};
};

// The renderer's process-wide state: the buffers through which layers hand one geometry
// at a time to the renderer, the clipping's work buffers, and the view and draw cache of
// the current pass. One drawing pass runs at a time in the process (DrawMap refuses a
// second), so these are shared by every renderer and layer.
struct ZEB_API ZEBDrawBuffers {
    OrgPoint orgPoints[MAX_ORG_POINTS];
    unsigned orgPointCount = 0;
    // One slot more than the vertices: closed outlines repeat their first point.
    POINT pixelPoints[MAX_ORG_POINTS + 1];
    unsigned pixelPointCount = 0;
    // The pixels handed to the canvas, without the repeats that change no pixel.
    POINT drawPoints[MAX_ORG_POINTS + 1];
    OrgPoint cutPoints[MAX_ORG_POINTS];
    unsigned cutPointCount = 0;
    CutCrossing cutCrossings[MAX_ORG_POINTS];
    unsigned cutCrossingCount = 0;
    // The view of the map being drawn; the clipping reads envelope, scale and frame from it.
    CDisplayCondition* curDisplayCondition = nullptr;
    // The draw cache the last Prepare call named; the clipping adds its pieces to it.
    CFeatureLayerDrawCache* curDrawCache = nullptr;
};

ZEB_API extern ZEBDrawBuffers g_drawBuffers;

namespace zeb {

// Display coordinates to pixels for one view, taken once per geometry. A scale that is not
// above 0 counts as 1, as the view's pixel envelope does.
struct PixelFrame {
    double minx = 0;
    double maxy = 0;
    double scale = 1;
    int width = 0;
    int height = 0;

    // Read from the view; the zero frame without a view.
    static PixelFrame of(CDisplayCondition* view);
    // The view's get_pixel: half a pixel added, then truncated and saturated.
    POINT round(double x, double y) const;
    // Truncated and saturated (the draw cache and the clipping).
    POINT trunc(double x, double y) const;
};

// Cuts the vertices in g_drawBuffers.orgPoints to the rectangle (display coordinates) and
// adds the visible pieces, in pixels of g_drawBuffers.curDisplayCondition, to
// g_drawBuffers.curDrawCache. Type 3 is cut as a polygon, any other type as a line. False
// when nothing is visible, the crossings are inconsistent or the buffers would overflow.
ZEB_API bool CutOrgPointsToCache(const _ZEB_RECT_D& rect, int type, int id);

}  // namespace zeb
