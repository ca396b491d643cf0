// Brush lines: wide strokes swept by a nib of fixed width whose direction the host gives at
// every position. A work is a set of strokes sharing two colours and the nib width; where
// strokes overlap themselves or each other, the work keeps overlap polygons that are
// painted in the second colour. Positions, widths and polygons are in display coordinates,
// angles in degrees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"

struct BrushLineWork;

using BrushTriangle = std::array<_ZEB_POINT_D, 3>;

// One stroke: the nib positions and the triangles of the swept area.
struct ZEB_API BrushLine {
    std::vector<double> angles;
    std::vector<_ZEB_POINT_D> centres;
    std::vector<_ZEB_POINT_D> lefts;
    std::vector<_ZEB_POINT_D> rights;
    std::vector<BrushTriangle> triangles;  // counter-clockwise
    BrushLineWork* work = nullptr;         // not owned
    int slot = 0;                          // index in the work's lines

    int point_count() const { return static_cast<int>(centres.size()); }
};

// An overlap polygon and the strokes whose triangles made it, so that deleting a stroke takes
// its overlaps along.
struct BrushOverlap {
    std::vector<_ZEB_POINT_D> points;
    const BrushLine* first = nullptr;
    const BrushLine* second = nullptr;
};

struct ZEB_API BrushLineWork {
    uint32_t colour = 0;
    uint32_t overlapColour = 0;
    double width = 0;
    std::vector<BrushLine*> lines;  // owned
    std::vector<BrushOverlap> overlaps;

    BrushLineWork(uint32_t c, uint32_t oc, double w);
    ~BrushLineWork();
    BrushLineWork(const BrushLineWork&) = delete;
    BrushLineWork& operator=(const BrushLineWork&) = delete;

    // False for a width that is not finite or not above 0: such a work takes no points.
    bool usable() const;

    // Box index of the stored triangles: a new triangle is tested only against the stored
    // ones whose boxes meet its own; the others cannot overlap it.
    struct TriangleRef {
        BrushLine* line;
        int index;
        double minx, maxx, miny, maxy;  // the triangle's box, kept here for a quick scan
    };
    double cellSize = 1;
    std::unordered_map<uint64_t, std::vector<TriangleRef>> cells;
    std::vector<TriangleRef> wide;  // triangles spanning too many cells
    void index_triangle(BrushLine* line, int index);
    void reindex();
    // The stored triangles whose boxes meet the box, in the order of lines and triangles.
    std::vector<TriangleRef> candidates(const ZEBEnvlopeD& box) const;
};

namespace zeb::brush {

// Left and right end of the nib at a centre and angle.
ZEB_API void nib_ends(const _ZEB_POINT_D& centre, double angle, double width, _ZEB_POINT_D& left,
                      _ZEB_POINT_D& right);

// Appends one nib position unchanged; false (nothing added) for a non-finite value or a line
// without a usable work.
ZEB_API bool add_point(BrushLine* line, double x, double y, double angle);
// Appends the position and the intermediate ones that make the turn from the previous
// position smooth; false as add_point.
ZEB_API bool add_smooth_point(BrushLine* line, double x, double y, double angle);

// Steps of the smooth addition, open for tests.
void _addRotateCenter(BrushLine* line, const _ZEB_POINT_D& c0, double a0, const _ZEB_POINT_D& c1, double a1);
void _addArcPoint(BrushLine* line, const _ZEB_POINT_D& l0, const _ZEB_POINT_D& r0, const _ZEB_POINT_D& l1,
                  const _ZEB_POINT_D& r1);

}  // namespace zeb::brush
