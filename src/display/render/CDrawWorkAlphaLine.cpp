// Alpha lines and translucent polygons over a picture.
#include <algorithm>
#include <cmath>
#include <new>

#include "display/render/AlphaLineWork.h"
#include "display/render/CDrawWork.h"

namespace {

// Paints translucent lines and polygons over a target canvas. A line is collected in a work object
// that is created for the current buffer size, fed with points, painted through its own scratch
// picture and deleted by the caller. The view is read again at each of these steps except
// deletion, so the work follows a view that changes. Polygons need no such object: one call draws
// the shape on a temporary canvas and blends it.
AlphaLineView view_of(CDisplayCondition* v) {
    const zeb::PixelFrame f = zeb::PixelFrame::of(v);
    return AlphaLineView{f.minx, f.maxy, f.scale};
}

}  // namespace

AlphaLineWork* CDrawWork::CreateAlphaLineWork(unsigned long colour, unsigned long overlapColour, double width) {
    CDisplayCondition* v = view();
    // DrawMap sets both buffer sizes to -1 when it cannot resize, which ends here as a null
    // result. The isfinite test also stops NaN, which would pass width <= 0.
    if (v == nullptr || m_bufferWidth <= 0 || m_bufferHeight <= 0 || !std::isfinite(width) || width <= 0)
        return nullptr;
    auto* work = new (std::nothrow) AlphaLineWork;
    if (work == nullptr) return nullptr;
    work->width = m_bufferWidth;
    work->height = m_bufferHeight;
    work->lineWidth = width;
    work->colour = static_cast<uint32_t>(colour);
    work->overlapColour = static_cast<uint32_t>(overlapColour);
    work->filledView = view_of(v);
    try {
        // Both factors are widened before multiplying, since 50000 x 50000 would overflow an int.
        work->coverage.assign(static_cast<size_t>(m_bufferWidth) * static_cast<size_t>(m_bufferHeight), 0);
    } catch (const std::bad_alloc&) {
        delete work;
        return nullptr;
    }
    if (!work->scratch.create(m_bufferWidth, m_bufferHeight)) {
        delete work;
        return nullptr;
    }
    return work;
}

bool CDrawWork::AlphaLineWorkAddPoint(AlphaLineWork* work, double x, double y) {
    CDisplayCondition* v = view();
    if (work == nullptr || v == nullptr) return false;
    return work->add_point(x, y, view_of(v));
}

void CDrawWork::PaintAlphaLine(pl::Canvas* target, AlphaLineWork* work) {
    CDisplayCondition* v = view();
    if (target == nullptr || work == nullptr || v == nullptr) return;
    // The view may have changed since the points were added, so the work gets the current one
    // before it renders.
    work->refill_for(view_of(v));
    work->render();
    pl::blit_keyed(target->image(), 0, 0, work->width, work->height, work->scratch, 0, 0, work->width, work->height,
                   pl::kWhite);
}

void CDrawWork::DeleteAlphaLineWork(AlphaLineWork* work) { delete work; }

void CDrawWork::DrawPolygonAlpha(pl::Canvas* target, const _ZEB_POINT_D* points, int count, unsigned long colour,
                                 int alpha) {
    CDisplayCondition* v = view();
    if (target == nullptr || points == nullptr || count < 3 || v == nullptr || m_bufferWidth <= 0 ||
        m_bufferHeight <= 0)
        return;
    const zeb::PixelFrame f = zeb::PixelFrame::of(v);
    std::vector<POINT> pts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // One NaN or infinite coordinate drops the whole polygon before the target is touched.
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return;
        pts[i] = f.round(points[i].x, points[i].y);
    }
    const auto c = static_cast<pl::Color>(colour & 0xFFFFFF);
    // The background is a colour the polygon does not have, so that a white polygon blends too.
    const pl::Color key = c == pl::kWhite ? pl::kBlack : pl::kWhite;
    pl::Canvas scratch(m_bufferWidth, m_bufferHeight);
    if (scratch.image().empty()) return;
    scratch.fill(key);
    scratch.set_pen(pl::Pen::solid(0, c));
    scratch.set_brush(pl::Brush::solid(c));
    scratch.polygon(pts);
    // Without the clamp the cast would wrap: an alpha of 300 would become 44 instead of 255.
    pl::blend_const(target->image(), 0, 0, m_bufferWidth, m_bufferHeight, scratch.image(), 0, 0, m_bufferWidth,
                    m_bufferHeight, static_cast<uint8_t>(std::clamp(alpha, 0, 255)), key);
}
