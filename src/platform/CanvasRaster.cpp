// Aliased primitives of the canvas: lines, polygons, ellipses.
//
// All arithmetic on coordinates is done in 64-bit integers or doubles, and every loop runs over
// rows or columns of the image only, so coordinates anywhere in the int32 range are safe.
#include "platform/Canvas.h"
#include "platform/CanvasInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace pl {

namespace {

// Pixels [x0, x1] of row y (inclusive, any int64), clipped to the image.
void hspan(Image& img, int64_t y, int64_t x0, int64_t x1, Color c) {
    if (y < 0 || y >= img.height()) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, int64_t(img.width()) - 1);
    if (x0 > x1) return;
    const uint8_t px[3] = {blue_of(c), green_of(c), red_of(c)};
    uint8_t* p = img.row(static_cast<int32_t>(y)) + 3 * x0;
    for (int64_t x = x0; x <= x1; ++x, p += 3) std::memcpy(p, px, 3);
}

// floor(v) as int64, clamped to [lo, hi] before conversion.
int64_t floor_clamped(double v, int64_t lo, int64_t hi) {
    if (!(v >= double(lo))) return lo;  // also NaN
    if (v >= double(hi)) return hi;
    return static_cast<int64_t>(std::floor(v));
}

// Insertion sort for the few values of a small polygon, std::sort beyond.
template <class T, class Less>
void sort_small(T* v, size_t n, Less less) {
    if (n > 24) {
        std::sort(v, v + n, less);
        return;
    }
    for (size_t i = 1; i < n; ++i) {
        T x = v[i];
        size_t j = i;
        for (; j > 0 && less(x, v[j - 1]); --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

// Even-odd scanline fill of rings by pixel centres. A row's centre c = y + 0.5 meets an edge
// from (x1, y1) to (x2, y2), y1 < y2, when y1 <= c < y2, at
//   x = (c - y1) * (x2 - x1) / (y2 - y1) + x1,
// and the pixels between two crossings a <= b are floor(a + 0.5) .. floor(b + 0.5) - 1.
// Horizontal edges meet no row. These are exactly the rules of GDAL's polygon rasteriser.
class ScanFill {
    struct Edge;

public:
    // The work vectors of the thread's last fill are taken over, so that a stream of small
    // polygons allocates nothing; a fill inside a fill gets its own.
    ScanFill() {
        Store& s = store();
        edges_.swap(s.edges);
        active_.swap(s.active);
        xs_.swap(s.xs);
        edges_.clear();
    }
    ~ScanFill() {
        Store& s = store();
        edges_.swap(s.edges);
        active_.swap(s.active);
        xs_.swap(s.xs);
    }
    ScanFill(const ScanFill&) = delete;
    ScanFill& operator=(const ScanFill&) = delete;

    void add_ring(const DPoint* p, size_t n) {
        if (n < 2) return;
        for (size_t i = 0; i < n; ++i) {
            DPoint a = p[i], b = p[(i + 1) % n];
            if (a.y == b.y || std::isnan(a.y) || std::isnan(b.y)) continue;
            if (a.y > b.y) std::swap(a, b);
            edges_.push_back(Edge{a.x, a.y, b.x, b.y, 0, 0});
        }
    }

    void fill(Image& img, Color c) {
        const int64_t H = img.height();
        if (edges_.empty() || img.empty()) return;
        int64_t lo = H, hi = 0;
        // Edges that meet no row centre are dropped before sorting.
        size_t kept = 0;
        for (Edge& e : edges_) {
            e.row0 = first_row_at_or_above(e.y1, H);
            e.row1 = first_row_at_or_above(e.y2, H);
            if (e.row0 >= e.row1) continue;
            lo = std::min(lo, e.row0);
            hi = std::max(hi, e.row1);
            edges_[kept++] = e;
        }
        edges_.resize(kept);
        if (lo >= hi) return;
        // The order of edges starting on one row does not matter: the crossings are sorted.
        sort_small(edges_.data(), edges_.size(), [](const Edge& a, const Edge& b) { return a.row0 < b.row0; });
        std::vector<const Edge*>& active = active_;
        std::vector<double>& xs = xs_;
        active.clear();
        size_t next = 0;
        const int64_t W = img.width();
        for (int64_t y = lo; y < hi; ++y) {
            while (next < edges_.size() && edges_[next].row0 <= y) active.push_back(&edges_[next++]);
            const double cy = double(y) + 0.5;
            xs.clear();
            size_t live = 0;
            for (const Edge* e : active) {
                if (e->row1 <= y) continue;
                active[live++] = e;
                xs.push_back((cy - e->y1) * (e->x2 - e->x1) / (e->y2 - e->y1) + e->x1);
            }
            active.resize(live);
            if (xs.empty()) continue;
            sort_small(xs.data(), xs.size(), std::less<double>());
            for (size_t i = 0; i + 1 < xs.size(); i += 2) {
                const int64_t x0 = floor_clamped(xs[i] + 0.5, -1, W + 1);
                const int64_t x1 = floor_clamped(xs[i + 1] + 0.5, -1, W + 1);
                if (x0 < x1) hspan(img, y, x0, x1 - 1, c);
            }
        }
    }

private:
    struct Edge {
        double x1, y1, x2, y2;
        int64_t row0, row1;  // rows [row0, row1) whose centres meet the edge, clipped to [0, H]
    };

    // Smallest row r in [0, H] with r + 0.5 >= v (H when none).
    static int64_t first_row_at_or_above(double v, int64_t H) {
        if (v <= 0.5) return 0;
        if (!(v < double(H) + 0.5)) return H;
        int64_t r = static_cast<int64_t>(std::ceil(v - 0.5));
        while (r > 0 && double(r - 1) + 0.5 >= v) --r;
        while (r < H && double(r) + 0.5 < v) ++r;
        return r;
    }

    struct Store {
        std::vector<Edge> edges;
        std::vector<const Edge*> active;
        std::vector<double> xs;
    };
    static Store& store() {
        thread_local Store s;
        return s;
    }

    std::vector<Edge> edges_;
    std::vector<const Edge*> active_;
    std::vector<double> xs_;
};

// A disc by pixel centres: (x + 0.5 - cx)^2 + (y + 0.5 - cy)^2 <= r^2.
void fill_disc(Image& img, double cx, double cy, double r, Color c) {
    const int64_t H = img.height();
    const int64_t y0 = floor_clamped(cy - r - 0.5, -1, H), y1 = floor_clamped(cy + r - 0.5, -1, H);
    for (int64_t y = std::max<int64_t>(y0, 0); y <= std::min<int64_t>(y1, H - 1); ++y) {
        const double dy = double(y) + 0.5 - cy;
        const double q = r * r - dy * dy;
        if (q < 0) continue;
        const double half = std::sqrt(q);
        const int64_t W = img.width();
        const int64_t xa = -floor_clamped(-(cx - half - 0.5), -W - 1, 1);  // ceil
        const int64_t xb = floor_clamped(cx + half - 0.5, -1, W + 1);
        hspan(img, y, xa, xb, c);
    }
}

bool box_misses(const Image& img, double x0, double y0, double x1, double y1) {
    return std::max(x0, x1) < 0 || std::max(y0, y1) < 0 || std::min(x0, x1) > img.width() ||
           std::min(y0, y1) > img.height();
}

// A wide stroke through pixel centres: one quad of half-width w/2 per segment and a disc of
// diameter w at every vertex.
void stroke_wide(Image& img, const Point* pts, size_t n, bool closed, int32_t width, Color c) {
    const double r = width / 2.0;
    auto centre = [&](size_t i) { return DPoint{pts[i].x + 0.5, pts[i].y + 0.5}; };
    const size_t segs = closed ? n : n - 1;
    for (size_t i = 0; i < segs; ++i) {
        const DPoint a = centre(i), b = centre((i + 1) % n);
        if (box_misses(img, std::min(a.x, b.x) - r, std::min(a.y, b.y) - r,
                       std::max(a.x, b.x) + r, std::max(a.y, b.y) + r))
            continue;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len = std::hypot(dx, dy);
        if (len == 0) continue;
        const double nx = -dy / len * r, ny = dx / len * r;
        const DPoint quad[4] = {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny},
                                {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
        ScanFill f;
        f.add_ring(quad, 4);
        f.fill(img, c);
    }
    for (size_t i = 0; i < n; ++i) {
        const DPoint p = centre(i);
        if (box_misses(img, p.x - r, p.y - r, p.x + r, p.y + r)) continue;
        fill_disc(img, p.x, p.y, r, c);
    }
}

// One pixel-to-pixel segment that leaves out its end pixel. Pixel i along the major axis sits
// at the minor offset round(i * dminor / dmajor), halves rounding away from the start. Only the
// steps whose major coordinate lies in the image are visited.
void line_1px(Image& img, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Color c) {
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    if (adx == 0 && ady == 0) return;
    const bool x_major = adx >= ady;
    const int64_t major0 = x_major ? x0 : y0, minor0 = x_major ? y0 : x0;
    const int64_t smaj = (x_major ? dx : dy) < 0 ? -1 : 1;
    const int64_t smin = (x_major ? dy : dx) < 0 ? -1 : 1;
    const int64_t amaj = x_major ? adx : ady, amin = x_major ? ady : adx;
    const int64_t limit_major = x_major ? img.width() : img.height();
    const int64_t limit_minor = x_major ? img.height() : img.width();
    // Steps i in [0, amaj) with 0 <= major0 + smaj * i < limit_major.
    int64_t ilo, ihi;
    if (smaj > 0) {
        ilo = std::max<int64_t>(0, -major0);
        ihi = std::min<int64_t>(amaj, limit_major - major0);
    } else {
        ilo = std::max<int64_t>(0, major0 - limit_major + 1);
        ihi = std::min<int64_t>(amaj, major0 + 1);
    }
    if (ilo >= ihi) return;
    // off(i) = floor((2 * i * amin + amaj) / (2 * amaj)), stepped by its remainder: one division
    // for the first visited step, then at most one carry per step since amin <= amaj.
    // Coordinates are int32, so den < 2^34 and rem + step fits 64 bits; only the first
    // numerator may need 128.
    const int64_t den = 2 * amaj, step = 2 * amin;
    int64_t off = 0, rem = 0;
    if (ilo < (int64_t(1) << 30) && amin < (int64_t(1) << 30)) {
        const int64_t num = 2 * ilo * amin + amaj;
        off = num / den;
        rem = num % den;
    } else {
        const __int128 num = (__int128)2 * ilo * amin + amaj;
        off = static_cast<int64_t>(num / den);
        rem = static_cast<int64_t>(num % den);
    }
    const uint8_t px[3] = {blue_of(c), green_of(c), red_of(c)};
    for (int64_t i = ilo; i < ihi; ++i) {
        const int64_t minor = minor0 + smin * off;
        if (minor >= 0 && minor < limit_minor) {
            const int64_t major = major0 + smaj * i;
            const int64_t x = x_major ? major : minor, y = x_major ? minor : major;
            std::memcpy(img.row(static_cast<int32_t>(y)) + 3 * x, px, 3);
        }
        rem += step;
        if (rem >= den) {
            rem -= den;
            ++off;
        }
    }
}

void stroke(Image& img, const Pen& pen, const Point* pts, size_t n, bool closed) {
    if (pen.style == PenStyle::Null || n < 2) return;
    if (pen.width > 1) {
        stroke_wide(img, pts, n, closed, pen.width, pen.color);
        return;
    }
    const size_t segs = closed ? n : n - 1;
    for (size_t i = 0; i < segs; ++i) {
        const Point& a = pts[i];
        const Point& b = pts[(i + 1) % n];
        line_1px(img, a.x, a.y, b.x, b.y, pen.color);
    }
}

void fill_rings(Image& img, const Point* pts, const int32_t* counts, size_t rings, Color c) {
    ScanFill f;
    thread_local std::vector<DPoint> ring;
    size_t at = 0;
    for (size_t r = 0; r < rings; ++r) {
        const size_t n = counts[r] > 0 ? static_cast<size_t>(counts[r]) : 0;
        ring.resize(n);
        for (size_t i = 0; i < n; ++i) ring[i] = DPoint{double(pts[at + i].x), double(pts[at + i].y)};
        f.add_ring(ring.data(), n);
        at += n;
    }
    f.fill(img, c);
}

// Row span [l, r] of the ellipse with centre (cx, cy) and radii (ra, rb) by pixel centres;
// false when the row misses it.
bool ellipse_span(double cx, double cy, double ra, double rb, int64_t y, int64_t W, int64_t& l,
                  int64_t& r) {
    if (ra <= 0 || rb <= 0) return false;
    const double t = (double(y) + 0.5 - cy) / rb;
    const double q = 1.0 - t * t;
    if (q < 0) return false;
    const double half = ra * std::sqrt(q);
    l = -floor_clamped(-(cx - half - 0.5), -W - 2, 2);
    r = floor_clamped(cx + half - 0.5, -2, W + 2);
    return l <= r;
}

}  // namespace

namespace canvas_detail {

void fill_polygon(Image& img, const DPoint* pts, size_t n, Color c) {
    ScanFill f;
    f.add_ring(pts, n);
    f.fill(img, c);
}

}  // namespace canvas_detail

void Canvas::polyline(const Point* pts, size_t n) {
    if (!pts || image_.empty()) return;
    stroke(image_, state_.pen, pts, n, false);
}

void Canvas::polygon(const Point* pts, size_t n) {
    if (!pts || n == 0 || image_.empty()) return;
    const int32_t count = n > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
    poly_polygon(pts, &count, 1);
}

void Canvas::poly_polygon(const Point* pts, const int32_t* counts, size_t ring_count) {
    if (!pts || !counts || ring_count == 0 || image_.empty()) return;
    if (state_.brush.style == BrushStyle::Solid)
        fill_rings(image_, pts, counts, ring_count, state_.brush.color);
    size_t at = 0;
    for (size_t r = 0; r < ring_count; ++r) {
        const size_t n = counts[r] > 0 ? static_cast<size_t>(counts[r]) : 0;
        stroke(image_, state_.pen, pts + at, n, true);
        at += n;
    }
}

void Canvas::ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (image_.empty()) return;
    int64_t l = std::min(left, right), r = std::max(left, right);
    int64_t t = std::min(top, bottom), b = std::max(top, bottom);
    if (l == r || t == b) return;
    const int64_t W = image_.width(), H = image_.height();
    const double cx = (double(l) + double(r)) / 2, cy = (double(t) + double(b)) / 2;
    const double ra = double(r - l) / 2, rb = double(b - t) / 2;
    const Pen& pen = state_.pen;
    const bool outline = pen.style != PenStyle::Null;
    const bool wide = outline && pen.width > 1;
    const double hw = wide ? pen.width / 2.0 : 0.0;
    const int64_t y_lo = std::max<int64_t>(0, t - (wide ? pen.width : 0));
    const int64_t y_hi = std::min<int64_t>(H, b + (wide ? pen.width : 0));
    for (int64_t y = y_lo; y < y_hi; ++y) {
        int64_t L, R;
        const bool in = ellipse_span(cx, cy, ra, rb, y, W, L, R);
        if (in && state_.brush.style == BrushStyle::Solid) hspan(image_, y, L, R, state_.brush.color);
        if (!outline) continue;
        if (wide) {
            // The ring between the ellipses grown and shrunk by half the pen width.
            int64_t Lo, Ro, Li, Ri;
            if (!ellipse_span(cx, cy, ra + hw, rb + hw, y, W, Lo, Ro)) continue;
            if (ellipse_span(cx, cy, ra - hw, rb - hw, y, W, Li, Ri)) {
                hspan(image_, y, Lo, Li - 1, pen.color);
                hspan(image_, y, Ri + 1, Ro, pen.color);
            } else {
                hspan(image_, y, Lo, Ro, pen.color);
            }
            continue;
        }
        if (!in) continue;
        // 1-pixel outline: the pixels of the filled area with a 4-neighbour outside it.
        int64_t Lu, Ru, Ld, Rd;
        const bool up = y > t && ellipse_span(cx, cy, ra, rb, y - 1, W, Lu, Ru);
        const bool dn = y + 1 < b && ellipse_span(cx, cy, ra, rb, y + 1, W, Ld, Rd);
        if (!up || !dn) {
            hspan(image_, y, L, R, pen.color);
            continue;
        }
        const int64_t il = std::max({L + 1, Lu, Ld}), ir = std::min({R - 1, Ru, Rd});
        if (il > ir) {
            hspan(image_, y, L, R, pen.color);
        } else {
            hspan(image_, y, L, il - 1, pen.color);
            hspan(image_, y, ir + 1, R, pen.color);
        }
    }
}

}  // namespace pl
