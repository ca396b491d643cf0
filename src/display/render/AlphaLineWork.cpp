/*
 * Turns a polyline, added point by point, into a coverage buffer of segment numbers and then into
 * a coloured picture. AlphaLineWork offsets each new point to both sides of its direction of
 * travel, maps the four corners of the new segment to pixels and has ScanFillPolygon write the
 * segment's number into the shared coverage. That buffer is only valid for one view, so add_point
 * brings it up to date before drawing the new segment. render reads nothing but the coverage, so
 * it comes after the points.
 */
#include "display/render/AlphaLineWork.h"

#include <algorithm>
#include <cmath>

#include "base_lib/ZEBGeometryFunc.h"

namespace {

// The truncated pi of the original offsets, kept so that the pixels agree.
constexpr double kAlphaPi = 3.14159265;

using Wide = __int128;

int32_t round_half_up(double v) { return pl::saturate_i32(v + 0.5); }

// Inclusive, with the bounds in either order, because polygon edges run in any direction.
bool within(int64_t v, int64_t a, int64_t b) { return v >= std::min(a, b) && v <= std::max(a, b); }

bool finite(const _ZEB_POINT_D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

void ScanFillPolygon::SetPoint(int i, int x, int y) {
    if (i >= 0 && i < GetCount()) m_points[i] = POINT{x, y};
}

void ScanFillPolygon::SortValues(int* values, int count) {
    // An empty vector may hand over a null pointer.
    if (values == nullptr) return;
    for (int end = count - 1; end > 0; --end) {
        bool swapped = false;
        for (int i = 0; i < end; ++i)
            if (values[i] > values[i + 1]) {
                std::swap(values[i], values[i + 1]);
                swapped = true;
            }
        if (!swapped) break;
    }
}

bool ScanFillPolygon::IntersectSegments(POINT a0, POINT a1, POINT b0, POINT b1, POINT& out) {
    if (a0 == a1 || b0 == b1) return false;
    // 128-bit products: pixel coordinates may be anywhere in the int32 range.
    const Wide adx = Wide(a0.x) - a1.x, ady = Wide(a0.y) - a1.y;
    const Wide bdx = Wide(b0.x) - b1.x, bdy = Wide(b0.y) - b1.y;
    if (ady * bdx == bdy * adx) {
        // Parallel: a nonzero cross product means b lies on another line. Otherwise the two are
        // collinear and a1 is reported, which Fill recognises as the vertex ending the edge.
        const Wide side = (Wide(a1.x) - a0.x) * (Wide(b0.y) - a0.y) - (Wide(a1.y) - a0.y) * (Wide(b0.x) - a0.x);
        if (side != 0) return false;
        out = a1;
        return true;
    }
    if (a0.x == a1.x) {
        const double y = b0.y + double(a0.x - double(b0.x)) * double(bdy) / double(bdx);
        const int32_t ry = round_half_up(y);
        if (!within(ry, a0.y, a1.y)) return false;
        out = POINT{a0.x, ry};
        return true;
    }
    if (b0.x == b1.x) {
        const double y = a0.y + double(b0.x - double(a0.x)) * double(ady) / double(adx);
        const int32_t ry = round_half_up(y);
        if (!within(ry, a0.y, a1.y) || !within(b0.x, a0.x, a1.x)) return false;
        out = POINT{b0.x, ry};
        return true;
    }
    // a: y = a0.y + ka (x - a0.x); b: y = b0.y + kb (x - b0.x).
    const double ka = double(ady) / double(adx), kb = double(bdy) / double(bdx);
    // With a from (0,0) to (4,10) and b on row 5, ka is 2.5 and kb is 0, so x = 5 / 2.5 = 2.
    const double x = (b0.y - double(a0.y) + ka * a0.x - kb * b0.x) / (ka - kb);
    const double y = a0.y + ka * (x - a0.x);
    const int32_t rx = round_half_up(x), ry = round_half_up(y);
    if (!within(ry, a0.y, a1.y) || !within(rx, a0.x, a1.x)) return false;
    out = POINT{rx, ry};
    return true;
}

bool ScanFillPolygon::on_first_edge(int x, int y) const {
    const POINT& p0 = m_points[0];
    const POINT& p1 = m_points[1];
    // Only cells along the edge's own extent belong to it.
    if (!within(x, p0.x, p1.x) || !within(y, p0.y, p1.y)) return false;
    // Vertical and horizontal edges leave here, so neither division below has a zero divisor.
    if (p0.x == p1.x) return x == p0.x;
    if (p0.y == p1.y) return y == p0.y;
    // The cell where the edge crosses the row (a row's fill starts or ends there) or the
    // column: either test alone misses cells of steep or of flat edges.
    const double dx = double(p1.x) - p0.x, dy = double(p1.y) - p0.y;
    // On an edge (0,0)-(10,2), row 1 crosses at x = 5 only, but column 3 crosses at y = 0.6, which
    // rounds to 1, so cell (3,1) is found by the column test.
    return round_half_up((x - double(p0.x)) * dy / dx + p0.y) == y ||
           round_half_up((y - double(p0.y)) * dx / dy + p0.x) == x;
}

bool ScanFillPolygon::Fill(int32_t* coverage, int width, int height, int value) const {
    const int n = GetCount();
    if (coverage == nullptr || width <= 0 || height <= 0 || n < 3) return true;
    int32_t left = m_points[0].x, right = left, top = m_points[0].y, bottom = top;
    for (const POINT& p : m_points) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // The bottom row of the polygon is left out, but the last row of the buffer is not.
    const int32_t first = std::max(top, 0), end = std::min(bottom, height);
    std::vector<int> xs;
    for (int32_t y = first; y < end; ++y) {
        xs.clear();
        const POINT b0{left, y}, b1{right, y};
        for (int i = 0; i < n; ++i) {
            const POINT& pp = m_points[PrevIndex(i)];
            const POINT& pi = m_points[i];
            const POINT& pq = m_points[NextIndex(i)];
            POINT x;
            if (!IntersectSegments(pp, pi, b0, b1, x)) continue;
            if (x == pi) {
                // A peak with both neighbours on lower rows opens and closes a span at once, so it
                // counts twice: a peak at (5,2) gives 5, 5 and fills one cell while the pairs stay
                // in step.
                if (y < pp.y && y < pq.y) {
                    xs.push_back(x.x);
                    xs.push_back(x.x);
                } else if ((int64_t(pp.y) - y) * (int64_t(pq.y) - y) < 0 || y == pq.y) {
                    xs.push_back(x.x);
                }
            } else if (!(x == pp)) {
                // A crossing at the edge's start is skipped, as the edge ending at that vertex has
                // already dealt with it.
                xs.push_back(x.x);
            }
        }
        SortValues(xs.data(), static_cast<int>(xs.size()));
        int32_t* row = coverage + static_cast<size_t>(y) * width;
        // Sorted crossings are taken in pairs, and the cells from one to the other, both ends
        // included, are inside.
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            const int x0 = std::max(xs[k], 0), x1 = std::min(xs[k + 1], width - 1);
            for (int x = x0; x <= x1; ++x) {
                int32_t& cell = row[x];
                // For value 3, an empty cell becomes 3, a 2 on the first edge stays 2 and a 1
                // becomes -1. A cell at -1 stays so until the coverage is cleared.
                if (cell == 0)
                    cell = value;
                else if (cell > 0 && cell != value && !(cell == value - 1 && on_first_edge(x, y)))
                    cell = -1;
            }
        }
    }
    return true;
}

POINT AlphaLineView::pixel(const _ZEB_POINT_D& p) const {
    // Rows count downwards from maxy: with minx 100, maxy 50 and scale 2, the point (106,44) lands
    // on pixel (3,3).
    return POINT{round_half_up((p.x - minx) / scale), round_half_up((maxy - p.y) / scale)};
}

namespace zeb::alpha {

void offsets(const _ZEB_POINT_D& p, double m, double width, _ZEB_POINT_D& left, _ZEB_POINT_D& right) {
    // At m = 90 nothing turns and the offsets lie level with p: width 4 around (0,0) gives (-2,0)
    // and (2,0).
    const double a = (m - 90) * kAlphaPi / 180;
    RotatePointAbout(left, p, a, _ZEB_POINT_D(p.x - width / 2, p.y));
    RotatePointAbout(right, p, a, _ZEB_POINT_D(p.x + width / 2, p.y));
}

}  // namespace zeb::alpha

void AlphaLineWork::fill_segment(int k, const AlphaLineView& view) {
    // The corners go round the outline, starting with the edge shared with segment k - 1, since
    // Fill treats points 0 and 1 as that edge.
    const _ZEB_POINT_D* q[4] = {&lefts[k - 1], &rights[k - 1], &rights[k], &lefts[k]};
    for (int i = 0; i < 4; ++i) {
        const POINT p = view.pixel(*q[i]);
        scan.SetPoint(i, p.x, p.y);
    }
    // Fill trusts these sizes, so coverage must already hold width * height cells.
    scan.Fill(coverage.data(), width, height, k);
}

void AlphaLineWork::refill_for(const AlphaLineView& view) {
    if (view == filledView) return;
    filledView = view;
    std::fill(coverage.begin(), coverage.end(), 0);
    // Ascending order matters: the shared-edge exception expects the previous segment's number to
    // be there already.
    for (int k = 1; k < point_count(); ++k) fill_segment(k, view);
}

bool AlphaLineWork::add_point(double x, double y, const AlphaLineView& view) {
    const _ZEB_POINT_D p(x, y);
    if (!finite(p)) return false;
    // A single point has no direction yet, so it is only remembered.
    if (!hasLast) {
        lastPoint = p;
        hasLast = true;
        return true;
    }
    const double m = GetLineAngle(lastPoint, p);
    _ZEB_POINT_D l, r;
    zeb::alpha::offsets(p, m, lineWidth, l, r);
    // Rejected before anything is stored, so a failed call leaves the line as it was.
    if (!finite(l) || !finite(r)) return false;
    refill_for(view);
    // The first segment gives its start the same direction as its end. Later ones start from the
    // offsets already stored, so neighbours share an edge exactly.
    if (lefts.empty()) {
        _ZEB_POINT_D l0, r0;
        zeb::alpha::offsets(lastPoint, m, lineWidth, l0, r0);
        lefts = {l0, l};
        rights = {r0, r};
    } else {
        lefts.push_back(l);
        rights.push_back(r);
    }
    lastLeft = l;
    lastRight = r;
    // After three accepted points there are three offset pairs, and this fills segment 2.
    fill_segment(point_count() - 1, view);
    lastPoint = p;
    return true;
}

void AlphaLineWork::render() {
    // Clears what an earlier call painted, as empty cells are not written below.
    scratch.fill(pl::kWhite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int32_t c = cell(x, y);
            if (c != 0) scratch.set_pixel(x, y, c < 0 ? overlapColour : colour);
        }
}
