// Polygons of several rings: one even-odd fill over all rings, so holes stay open.
#include <algorithm>
#include <cmath>
#include <vector>

#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/symbology/CStyle.h"

namespace {

// Vertices stay fractional until the cuts are done, so a crossing comes from the true edge and not
// from rounded pixels.
struct PixelD {
    double x;
    double y;
};

// Cuts a closed ring to the rectangle [lo, hi] on one axis (Sutherland-Hodgman). Cutting each
// ring on its own keeps the even-odd parity of every point inside the rectangle; the edges it
// adds run along the rectangle, which lies outside the frame.
void cut_axis(const std::vector<PixelD>& in, std::vector<PixelD>& out, bool xAxis, double bound, bool keepBelow) {
    // The output is emptied before the input is read, so in and out must be different vectors.
    out.clear();
    const size_t n = in.size();
    if (n == 0) return;
    auto value = [&](const PixelD& p) { return xAxis ? p.x : p.y; };
    auto inside = [&](const PixelD& p) { return keepBelow ? value(p) <= bound : value(p) >= bound; };
    for (size_t i = 0; i < n; ++i) {
        const PixelD& a = in[i];
        const PixelD& b = in[(i + 1) % n];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) {
            // Exactly one end is inside, so the two values differ and the divisor is not zero.
            // With bound -4 on x, the edge (-6, 0) to (4, 10) gives t = 0.2 and the crossing (-4,
            // 2).
            const double t = (bound - value(a)) / (value(b) - value(a));
            out.push_back(xAxis ? PixelD{bound, a.y + (b.y - a.y) * t} : PixelD{a.x + (b.x - a.x) * t, bound});
        }
    }
}

}  // namespace

void CDrawWork::DrawPolygonRings(pl::Canvas* dc, CStyle* style, bool selected, const _ZEB_POINT_D* pts,
                                 const unsigned* counts, unsigned rings) {
    CDisplayCondition* v = view();
    if (dc == nullptr || style == nullptr || v == nullptr || pts == nullptr || counts == nullptr) return;
    const zeb::PixelFrame f = zeb::PixelFrame::of(v);
    const pl::Pen pen = selected ? pl::Pen::solid(2, kZEBSelectionColor)
                                 : pl::Pen::solid(style->GetLineWidth(), static_cast<pl::Color>(style->GetLineColor()));
    // A pen 2 pixels wide gives a margin of 4, which keeps the stroke along the added edges out of
    // the frame too.
    const double margin = 2.0 + std::max(0, pen.width);
    std::vector<POINT> all;
    std::vector<int32_t> kept;
    std::vector<PixelD> ring, tmp;
    size_t at = 0;
    for (unsigned r = 0; r < rings; ++r) {
        const unsigned n = counts[r];
        ring.clear();
        bool finite = true;
        for (unsigned k = 0; k < n; ++k) {
            const _ZEB_POINT_D& p = pts[at + k];
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) finite = false;
            // Pixel centres as the view's get_pixel places them.
            ring.push_back(PixelD{(p.x - f.minx) / f.scale + 0.5, (f.maxy - p.y) / f.scale + 0.5});
        }
        // Advance before the ring can be skipped, or the next one would read the wrong vertices:
        // with counts 5 and 4 the second ring starts at 5 either way.
        at += n;
        if (!finite || ring.size() < 3) continue;
        // The four cuts alternate between the two buffers, and their even number leaves the result
        // in ring.
        cut_axis(ring, tmp, true, -margin, false);
        cut_axis(tmp, ring, true, f.width + margin, true);
        cut_axis(ring, tmp, false, -margin, false);
        cut_axis(tmp, ring, false, f.height + margin, true);
        if (ring.size() < 3) continue;
        for (const PixelD& p : ring) all.push_back(POINT{static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)});
        kept.push_back(static_cast<int32_t>(ring.size()));
    }
    if (kept.empty()) return;
    pl::CanvasStateSaver saver(*dc);
    dc->set_pen(pen);
    if (style->GetFillColor() == kZEBNoFillColor) {
        size_t start = 0;
        std::vector<POINT> closed;
        for (int32_t c : kept) {
            closed.assign(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(start + c));
            closed.push_back(closed.front());
            dc->polyline(closed);
            start += static_cast<size_t>(c);
        }
    } else {
        dc->set_brush(pl::Brush::solid(static_cast<pl::Color>(style->GetFillColor())));
        // kept holds one vertex count per surviving ring, and the counts add up to all.size().
        // Only a single call over all rings lets one ring cut a hole in another.
        dc->poly_polygon(all.data(), kept.data(), kept.size());
    }
    // The label computations read the last ring's pixels.
    ZEBDrawBuffers& b = g_drawBuffers;
    const size_t last = static_cast<size_t>(kept.back());
    // Cutting can add vertices, so the copy is capped by the buffer: of 30010 pixels the first
    // 30000 are kept.
    const size_t n = std::min(last, static_cast<size_t>(MAX_ORG_POINTS));
    std::copy(all.end() - static_cast<long>(last), all.end() - static_cast<long>(last) + static_cast<long>(n),
              b.pixelPoints);
    b.pixelPointCount = static_cast<unsigned>(n);
}
