// Alpha lines: a line of fixed width that the host draws point by point over a picture. Each
// segment is rasterised into a coverage buffer of the work's own size; painting colours the
// cells covered once in the line colour and those covered by two segments that do not follow
// each other in the overlap colour, and copies them onto the target with white transparent.
#pragma once

#include <cstdint>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "display/symbology/PixelPoint.h"
#include "platform/Canvas.h"

// A polygon of pixel points rasterised row by row into a coverage buffer.
class ZEB_API ScanFillPolygon {
public:
    explicit ScanFillPolygon(int n) : m_points(n > 0 ? n : 0) {}

    int GetCount() const { return static_cast<int>(m_points.size()); }
    void SetPoint(int i, int x, int y);
    const POINT& GetPoint(int i) const { return m_points[i]; }
    int NextIndex(int i) const { return i + 1 < GetCount() ? i + 1 : 0; }
    int PrevIndex(int i) const { return i > 0 ? i - 1 : GetCount() - 1; }

    // Ascending bubble sort that stops after a pass without exchange.
    static void SortValues(int* values, int count);
    // Integer crossing point of segments a0-a1 and b0-b1, coordinates rounded half up; two
    // collinear segments meet at a1. False for a zero-length segment, parallel segments or a
    // crossing outside a.
    static bool IntersectSegments(POINT a0, POINT a1, POINT b0, POINT b1, POINT& out);

    // Sets the cells of the rows the polygon spans (its bottom row left out) to value; a cell
    // another segment holds becomes -1, except a cell of the previous segment (value - 1) on
    // the polygon's first edge, the edge the two share.
    bool Fill(int32_t* coverage, int width, int height, int value) const;

private:
    bool on_first_edge(int x, int y) const;

    std::vector<POINT> m_points;
};

// The pixel frame of a view: where display coordinates land in the coverage.
struct AlphaLineView {
    double minx = 0;
    double maxy = 0;
    double scale = 1;
    bool operator==(const AlphaLineView& o) const { return minx == o.minx && maxy == o.maxy && scale == o.scale; }
    bool operator!=(const AlphaLineView& o) const { return !(*this == o); }
    POINT pixel(const _ZEB_POINT_D& p) const;
};

struct ZEB_API AlphaLineWork {
    int width = 0;  // pixels of the coverage and the scratch picture
    int height = 0;
    pl::Image scratch;
    double lineWidth = 0;
    uint32_t colour = 0;
    uint32_t overlapColour = 0;
    AlphaLineView filledView;  // the view the coverage was filled at
    bool hasLast = false;
    _ZEB_POINT_D lastPoint;
    _ZEB_POINT_D lastLeft, lastRight;
    std::vector<_ZEB_POINT_D> lefts;  // offset points from the first segment on
    std::vector<_ZEB_POINT_D> rights;
    ScanFillPolygon scan{4};
    // One cell per pixel, row by row: 0 empty, k > 0 segment k alone, -1 several segments.
    std::vector<int32_t> coverage;

    int point_count() const { return static_cast<int>(lefts.size()); }
    int32_t cell(int x, int y) const { return coverage[static_cast<size_t>(y) * width + x]; }

    // Fills segment k (1 .. point_count() - 1) at the view.
    void fill_segment(int k, const AlphaLineView& view);
    // Fills every segment again when the view differs from the one the coverage shows.
    void refill_for(const AlphaLineView& view);
    // Adds a point seen at the view; false for a non-finite one.
    bool add_point(double x, double y, const AlphaLineView& view);
    // Colours the scratch picture from the coverage.
    void render();
};

namespace zeb::alpha {

// Left and right offset of a point reached in direction m (degrees).
ZEB_API void offsets(const _ZEB_POINT_D& p, double m, double width, _ZEB_POINT_D& left, _ZEB_POINT_D& right);

}  // namespace zeb::alpha
