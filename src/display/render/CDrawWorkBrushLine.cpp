// The renderer's brush-line work: its strokes, readers and painting.
#include <algorithm>

#include "display/render/BrushLineWork.h"
#include "display/render/CDrawWork.h"
#include "display/symbology/CStyle.h"

namespace {

// One ring in a colour with a 1-pixel outline; the outline alone for the no-fill colour.
// The points are the caller's, so a stroke of any length is painted whole.
void paint_ring(pl::Canvas& dc, std::vector<POINT>& pts, uint32_t colour) {
    if (pts.size() < 3) return;
    pl::CanvasStateSaver saver(dc);
    dc.set_pen(pl::Pen::solid(1, colour));
    // The ring is closed by repeating its first point, which lengthens the caller's vector.
    // PaintBrushLineWork can reuse that vector because it resizes or clears it before each ring.
    if (colour == kZEBNoFillColor) {
        pts.push_back(pts.front());
        dc.polyline(pts);
        return;
    }
    dc.set_brush(pl::Brush::solid(colour));
    dc.polygon(pts);
}

}  // namespace

void CDrawWork::CreateBrushLineWork(unsigned long colour, unsigned long overlapColour, double width) {
    // Deleting the old work also sets m_brushLineWork to null, so the member does not dangle if
    // the allocation below throws. With no old work the call does nothing.
    DeleteBrushLineWork(m_brushLineWork);
    m_brushLineWork =
        new BrushLineWork(static_cast<uint32_t>(colour), static_cast<uint32_t>(overlapColour), width);
}

BrushLine* CDrawWork::CreateBrushLine() {
    if (m_brushLineWork == nullptr) return nullptr;
    auto* line = new BrushLine;
    line->work = m_brushLineWork;
    // Taken before the push, the size is the index the new line will have: 0 for the first line, 2
    // for the third.
    line->slot = static_cast<int>(m_brushLineWork->lines.size());
    m_brushLineWork->lines.push_back(line);
    return line;
}

bool CDrawWork::BrushLineAddPoint(BrushLine* line, double x, double y, double angle) {
    return zeb::brush::add_point(line, x, y, angle);
}

bool CDrawWork::BrushLineAddSmoothPoint(BrushLine* line, double x, double y, double angle) {
    return zeb::brush::add_smooth_point(line, x, y, angle);
}

void CDrawWork::PaintBrushLineWork(BrushLineWork* work) {
    CDisplayCondition* v = view();
    if (work == nullptr || v == nullptr || m_front.image().empty()) return;
    const zeb::PixelFrame f = zeb::PixelFrame::of(v);
    std::vector<POINT> pts;
    // The outline runs along the left ends and back along the right ends.
    for (const BrushLine* line : work->lines) {
        if (line->triangles.empty()) continue;
        const size_t n = line->centres.size();
        pts.resize(2 * n);
        for (size_t i = 0; i < n; ++i) {
            pts[i] = f.round(line->lefts[i].x, line->lefts[i].y);
            // Filling from the back closes the outline without crossing it. With n = 3 the left
            // ends take places 0, 1, 2 and the right ends 5, 4, 3, so the last left end is
            // followed by the last right end. Both arrays must hold at least as many points as
            // centres.
            pts[2 * n - 1 - i] = f.round(line->rights[i].x, line->rights[i].y);
        }
        paint_ring(m_front, pts, work->colour);
    }
    // Overlaps come after all strokes, so their colour lies on top.
    for (const BrushOverlap& o : work->overlaps) {
        pts.clear();
        for (const _ZEB_POINT_D& p : o.points) pts.push_back(f.round(p.x, p.y));
        paint_ring(m_front, pts, work->overlapColour);
    }
}

void CDrawWork::DeleteBrushLineWork(BrushLineWork* work) {
    if (work == nullptr) return;
    // The current work is forgotten before it is freed, because DrawMap and the overlap getters
    // reach it through this member.
    if (work == m_brushLineWork) m_brushLineWork = nullptr;
    delete work;
}

void CDrawWork::DeleteBrushLine(BrushLine* line) {
    if (line == nullptr) return;
    // Out of the work first, so that no painting or overlap test reaches it afterwards.
    if (BrushLineWork* work = line->work) {
        auto& lines = work->lines;
        lines.erase(std::remove(lines.begin(), lines.end(), line), lines.end());
        auto& overlaps = work->overlaps;
        overlaps.erase(std::remove_if(overlaps.begin(), overlaps.end(),
                                      [line](const BrushOverlap& o) { return o.first == line || o.second == line; }),
                       overlaps.end());
        // Erasing moves later lines down: with slots 0, 1, 2 and the middle line removed, the last
        // one sits at index 1 but still holds slot 2. The renumbering must therefore follow the
        // erase.
        work->reindex();
    }
    delete line;
}

int CDrawWork::GetBrushLineWorkOverCount() {
    return m_brushLineWork ? static_cast<int>(m_brushLineWork->overlaps.size()) : 0;
}

int CDrawWork::GetBrushLineWorkOverPointCount(int i) {
    // The count is 0 when there is no work, so this range test also guards the pointer used below.
    if (i < 0 || i >= GetBrushLineWorkOverCount()) return 0;
    return static_cast<int>(m_brushLineWork->overlaps[i].points.size());
}

bool CDrawWork::GetBrushLineWorkOverPoint(int i, int j, double& x, double& y) {
    // A bad i gives a point count of 0, which fails every j; x and y then keep their old values.
    if (j < 0 || j >= GetBrushLineWorkOverPointCount(i)) return false;
    const _ZEB_POINT_D& p = m_brushLineWork->overlaps[i].points[j];
    x = p.x;
    y = p.y;
    return true;
}

int CDrawWork::GetBrushLineSegmentCount(BrushLine* line) {
    return line ? static_cast<int>(line->triangles.size()) : 0;
}

bool CDrawWork::GetBrushLineSegmentPoint(BrushLine* line, int i, int j, double& x, double& y) {
    // A null line has no segments and is rejected here as well. The index j picks one of the three
    // corners of triangle i.
    if (i < 0 || i >= GetBrushLineSegmentCount(line) || j < 0 || j > 2) return false;
    x = line->triangles[i][j].x;
    y = line->triangles[i][j].y;
    return true;
}
