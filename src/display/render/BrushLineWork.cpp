#include "display/render/BrushLineWork.h"

#include <algorithm>
#include <cmath>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/ZEBMalloc.h"
#include "base_lib/ZEBOverlapPolygon.h"

namespace {

// The truncated constants of the original stroke geometry, kept so that positions agree.
constexpr double kBrushPi = 3.14159265;
constexpr double kHalfPi = 1.570796325;
constexpr double kMaxArcStep = 0.314159265;  // radians
constexpr double kMaxTurnStep = 30;          // degrees
// A triangle whose box spans more cells than this on a side is kept apart and tested always.
constexpr double kMaxCellsPerSide = 64;
// Boxes or triangles closer than this still count as meeting; the overlap test's own tolerance
// is smaller.
constexpr double kBoxSlack = 1e-6;
// Overlap outlines smaller than this share of the nib's square are rounding specks.
constexpr double kSpeckArea = 1e-6;

using B = ZEBBase;

double rad(double degrees) { return degrees * kBrushPi / 180; }

// Reduces a value of [0, 720) into [0, 360).
double norm(double v) {
    for (int i = 0; i < 3 && B::isGreaterEqual_D(v, 360); ++i) v -= 360;
    return v;
}
double ccw(double f, double t) { return norm(t + 360 - f); }
double cw(double f, double t) { return norm(f + 360 - t); }

// Any finite angle into [0, 360).
double reduce(double a) {
    a = std::fmod(a, 360.0);
    if (a < 0) a += 360;
    return a >= 360 ? 0 : a;
}

double dist(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q) { return PointDistanceXY(p.x, p.y, q.x, q.y); }
_ZEB_POINT_D mid(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q) { return {(p.x + q.x) / 2, (p.y + q.y) / 2}; }
_ZEB_POINT_D turned(const _ZEB_POINT_D& p, const _ZEB_POINT_D& centre, double radians) {
    _ZEB_POINT_D r;
    return RotatePointAbout(r, centre, radians, p);
}
bool finite(const _ZEB_POINT_D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The angle at the first corner is 0 or a straight angle (or undefined).
bool flat_corner(const _ZEB_POINT_D& a, const _ZEB_POINT_D& b, const _ZEB_POINT_D& c) {
    const double v = GetVectorAngle(a, b, c);
    return !std::isfinite(v) || B::isEqual_D5(v, 0) || B::isEqual_D5(std::fabs(v), kBrushPi);
}

ZEBEnvlopeD box_of(const BrushTriangle& t) {
    ZEBEnvlopeD e(t[0].x, t[0].y, t[0].x, t[0].y);
    for (const auto& p : t) {
        e.minx = std::min(e.minx, p.x);
        e.maxx = std::max(e.maxx, p.x);
        e.miny = std::min(e.miny, p.y);
        e.maxy = std::max(e.maxy, p.y);
    }
    return e;
}

// True when an edge of one counter-clockwise triangle has the other wholly beyond it by more
// than the slack: such triangles share no point, and the overlap test would find nothing.
bool apart(const BrushTriangle& a, const BrushTriangle& b) {
    auto beyond = [](const BrushTriangle& s, const BrushTriangle& o) {
        for (int i = 0; i < 3; ++i) {
            const _ZEB_POINT_D& p = s[i];
            const _ZEB_POINT_D& q = s[(i + 1) % 3];
            const double nx = p.y - q.y, ny = q.x - p.x;
            const double limit = -kBoxSlack * std::hypot(nx, ny);
            bool all = true;
            for (const _ZEB_POINT_D& v : o) all = all && nx * (v.x - p.x) + ny * (v.y - p.y) < limit;
            if (all) return true;
        }
        return false;
    };
    return beyond(a, b) || beyond(b, a);
}

struct CellRange {
    int64_t x0, x1, y0, y1;
    bool wide;
};

CellRange cells_of(const ZEBEnvlopeD& e, double size) {
    const double x0 = std::floor((e.minx - kBoxSlack) / size), x1 = std::floor((e.maxx + kBoxSlack) / size);
    const double y0 = std::floor((e.miny - kBoxSlack) / size), y1 = std::floor((e.maxy + kBoxSlack) / size);
    const bool wide = !(x1 - x0 <= kMaxCellsPerSide && y1 - y0 <= kMaxCellsPerSide && std::fabs(x0) < 1e9 &&
                        std::fabs(x1) < 1e9 && std::fabs(y0) < 1e9 && std::fabs(y1) < 1e9);
    if (wide) return {0, -1, 0, -1, true};
    return {int64_t(x0), int64_t(x1), int64_t(y0), int64_t(y1), false};
}

uint64_t cell_key(int64_t x, int64_t y) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
}

}  // namespace

BrushLineWork::BrushLineWork(uint32_t c, uint32_t oc, double w) : colour(c), overlapColour(oc), width(w) {
    // Nib-sized cells: a stroke's triangles are about as large as its nib.
    cellSize = usable() ? std::max(w, 1e-6) : 1;
}

BrushLineWork::~BrushLineWork() {
    for (BrushLine* line : lines) delete line;
}

bool BrushLineWork::usable() const { return std::isfinite(width) && width > 0; }

void BrushLineWork::index_triangle(BrushLine* line, int index) {
    const ZEBEnvlopeD e = box_of(line->triangles[index]);
    const TriangleRef ref{line, index, e.minx, e.maxx, e.miny, e.maxy};
    const CellRange r = cells_of(e, cellSize);
    if (r.wide) {
        wide.push_back(ref);
        return;
    }
    for (int64_t x = r.x0; x <= r.x1; ++x)
        for (int64_t y = r.y0; y <= r.y1; ++y) cells[cell_key(x, y)].push_back(ref);
}

void BrushLineWork::reindex() {
    cells.clear();
    wide.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i]->slot = static_cast<int>(i);
        for (size_t t = 0; t < lines[i]->triangles.size(); ++t) index_triangle(lines[i], static_cast<int>(t));
    }
}

std::vector<BrushLineWork::TriangleRef> BrushLineWork::candidates(const ZEBEnvlopeD& box) const {
    std::vector<TriangleRef> out;
    const CellRange r = cells_of(box, cellSize);
    auto take = [&](const TriangleRef& ref) {
        if (box.minx <= ref.maxx + kBoxSlack && ref.minx <= box.maxx + kBoxSlack && box.miny <= ref.maxy + kBoxSlack &&
            ref.miny <= box.maxy + kBoxSlack)
            out.push_back(ref);
    };
    if (r.wide) {
        for (BrushLine* line : lines)
            for (size_t t = 0; t < line->triangles.size(); ++t) {
                const ZEBEnvlopeD e = box_of(line->triangles[t]);
                take({line, static_cast<int>(t), e.minx, e.maxx, e.miny, e.maxy});
            }
        return out;
    }
    for (int64_t x = r.x0; x <= r.x1; ++x)
        for (int64_t y = r.y0; y <= r.y1; ++y) {
            auto it = cells.find(cell_key(x, y));
            if (it != cells.end())
                for (const TriangleRef& ref : it->second) take(ref);
        }
    for (const TriangleRef& ref : wide) take(ref);
    // Stored order: stroke by stroke, each in the order of its triangles.
    auto less = [](const TriangleRef& a, const TriangleRef& b) {
        return a.line->slot != b.line->slot ? a.line->slot < b.line->slot : a.index < b.index;
    };
    auto same = [](const TriangleRef& a, const TriangleRef& b) { return a.line == b.line && a.index == b.index; };
    std::sort(out.begin(), out.end(), less);
    out.erase(std::unique(out.begin(), out.end(), same), out.end());
    return out;
}

namespace zeb::brush {

void nib_ends(const _ZEB_POINT_D& centre, double angle, double width, _ZEB_POINT_D& left, _ZEB_POINT_D& right) {
    RotatePointAbout(left, centre, rad(angle), _ZEB_POINT_D(centre.x, centre.y + width / 2));
    RotatePointAbout(right, centre, rad(angle), _ZEB_POINT_D(centre.x, centre.y - width / 2));
}

namespace {

bool line_usable(const BrushLine* line) { return line != nullptr && line->work != nullptr && line->work->usable(); }

// Tests a new triangle against every stored one of the work and stores it.
void add_triangle(BrushLine* line, BrushTriangle t) {
    // Two corners that coincide make the angles meaningless (a nib pivoting on its right end
    // repeats that end only up to rounding), so they are tested first.
    if (B::isEqual_POINT(t[0], t[1]) || B::isEqual_POINT(t[1], t[2]) || B::isEqual_POINT(t[0], t[2])) return;
    if (flat_corner(t[0], t[1], t[2]) || flat_corner(t[1], t[0], t[2])) return;
    // The overlap test turns both triangles counter-clockwise; doing it here keeps the
    // stored triangles the same whichever of them the box index lets through.
    if (!IsRingCCW(3, t.data())) std::reverse(t.begin(), t.end());
    BrushLineWork* work = line->work;
    for (const BrushLineWork::TriangleRef& ref : work->candidates(box_of(t))) {
        BrushTriangle& stored = ref.line->triangles[ref.index];
        if (apart(t, stored)) continue;
        int count = 0, status = 0;
        _ZEB_POINT_D* outline = OverlapPolygon(t.data(), 3, stored.data(), 3, &count, &status);
        BrushOverlap o{{}, line, ref.line};
        if (outline != nullptr) {
            o.points.assign(outline, outline + count);
            ZEBFree(outline);
            // Triangles of a turning nib touch at ends that agree only up to rounding; the
            // specks they leave would paint single pixels in the overlap colour.
            if (std::fabs(CalcRingArea(count, o.points.data())) <= kSpeckArea * work->width * work->width) continue;
        } else if (status == 1) {
            o.points.assign(t.begin(), t.end());
        } else if (status == 2) {
            o.points.assign(stored.begin(), stored.end());
        } else {
            continue;
        }
        work->overlaps.push_back(std::move(o));
    }
    line->triangles.push_back(t);
    work->index_triangle(line, static_cast<int>(line->triangles.size()) - 1);
}

// The previous nib of a stroke, or the nib at a new position.
struct Nib {
    _ZEB_POINT_D c, l, r;
    double a;
};

void smooth_same_angle(BrushLine* line, const _ZEB_POINT_D& l0, const _ZEB_POINT_D& r0,
                       const _ZEB_POINT_D& l1, const _ZEB_POINT_D& r1, const _ZEB_POINT_D& c1) {
    const double w = line->work->width;
    const double dA = dist(l0, r1), dB = dist(r0, l1);
    // The callers' tolerant "not closer than the width" lets the ratio pass 1 by a hair.
    auto beta = [w](double d) { return kHalfPi - std::asin(std::min(1.0, w / d)); };
    if (B::isSmaller_D(dA, dB)) {
        const double delta = GetVectorAngle(l0, r0, r1) - beta(dA);
        const _ZEB_POINT_D r0t = turned(r0, l0, delta), l1t = turned(l1, r1, delta);
        _addArcPoint(line, l0, r0, l0, r0t);
        add_point(line, (l1t.x + r1.x) / 2, (l1t.y + r1.y) / 2, norm(GetLineAngle(l1t, r1) + 90));
        _addArcPoint(line, l1t, r1, l1, r1);
    } else if (B::isSmaller_D(dB, dA)) {
        const double delta = GetVectorAngle(r0, l0, l1) + beta(dB);
        const _ZEB_POINT_D l0t = turned(l0, r0, delta), r1t = turned(r1, l1, delta);
        _addArcPoint(line, l0, r0, l0t, r0);
        add_point(line, (l1.x + r1t.x) / 2, (l1.y + r1t.y) / 2, norm(GetLineAngle(l1, r1t) + 90));
        _addArcPoint(line, l1, r1t, l1, r1);
    } else {
        add_point(line, c1.x, c1.y, norm(GetLineAngle(l1, r1) + 90));
    }
}

// Turns at the start, then moves: the turned nib (p, q) and its centre m.
bool rotate_begin(const Nib& n0, const Nib& n1, double w, _ZEB_POINT_D& p, _ZEB_POINT_D& q, _ZEB_POINT_D& m) {
    const double u = ccw(n0.a, n1.a), d = cw(n0.a, n1.a);
    bool aboutLeft = B::isSmaller_D(u, d);
    if (!aboutLeft && !B::isSmaller_D(d, u)) aboutLeft = B::isSmallerEqual_D(dist(n0.l, n1.c), dist(n0.r, n1.c));
    if (aboutLeft) {
        p = n0.l;
        q = turned(n0.r, n0.l, rad(u));
    } else {
        p = turned(n0.l, n0.r, -rad(d));
        q = n0.r;
    }
    m = mid(p, q);
    const double g = GetLineAngle(m, n1.c);
    if (B::isGreaterEqual_D(ccw(n1.a, g), 90) && B::isGreaterEqual_D(cw(n1.a, g), 90)) return false;
    const double e = dist(p, n1.r), f = dist(q, n1.l);
    return B::isEqual_D(e, f) || (B::isGreaterEqual_D(e, w) && B::isGreaterEqual_D(f, w));
}

// Moves, then turns at the end: the nib (p, q) before the turn and its centre m.
bool rotate_end(const Nib& n0, const Nib& n1, double w, _ZEB_POINT_D& p, _ZEB_POINT_D& q, _ZEB_POINT_D& m) {
    const double u = norm(n0.a + 360 - n1.a), d = norm(n1.a + 360 - n0.a);
    bool aboutRight = B::isSmaller_D(u, d);
    if (!aboutRight && !B::isSmaller_D(d, u)) aboutRight = B::isGreater_D(dist(n1.l, n0.c), dist(n1.r, n0.c));
    if (aboutRight) {
        p = turned(n1.l, n1.r, rad(u));
        q = n1.r;
    } else {
        p = n1.l;
        q = turned(n1.r, n1.l, -rad(d));
    }
    m = mid(p, q);
    const double g = GetLineAngle(n0.c, m);
    if (B::isGreater_D(norm(g + 360 - n0.a), 90) && B::isGreater_D(norm(n0.a + 360 - g), 90)) return false;
    const double e = dist(n0.l, q), f = dist(n0.r, p);
    return B::isEqual_D(e, f) || (B::isGreaterEqual_D(e, w) && B::isGreaterEqual_D(f, w));
}

}  // namespace

bool add_point(BrushLine* line, double x, double y, double angle) {
    if (!line_usable(line) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angle)) return false;
    const _ZEB_POINT_D c(x, y);
    const double a = reduce(angle);
    _ZEB_POINT_D l, r;
    nib_ends(c, a, line->work->width, l, r);
    if (!finite(l) || !finite(r)) return false;
    line->centres.push_back(c);
    line->angles.push_back(a);
    line->lefts.push_back(l);
    line->rights.push_back(r);
    const size_t n = line->centres.size();
    if (n >= 2) {
        const auto& L = line->lefts;
        const auto& R = line->rights;
        add_triangle(line, {L[n - 2], R[n - 2], L[n - 1]});
        add_triangle(line, {R[n - 2], R[n - 1], L[n - 1]});
    }
    return true;
}

void _addRotateCenter(BrushLine* line, const _ZEB_POINT_D& c0, double a0, const _ZEB_POINT_D& c1, double a1) {
    const double m = GetLineAngle(c0, c1);
    auto steps = [](double total) {
        int k = 1;
        while (k < 360 && B::isGreater_D(total / k, kMaxTurnStep)) ++k;
        return k;
    };
    if (!B::isEqual_D(m, a0)) {
        const double s = norm(a0 + 360 - m), t = norm(m + 360 - a0);
        if (B::isSmallerEqual_D(s, t)) {
            const int k = steps(s);
            for (int j = 1; j <= k; ++j) add_point(line, c0.x, c0.y, norm(a0 + 360 - j * s / k));
        } else {
            const int k = steps(t);
            for (int j = 1; j <= k; ++j) add_point(line, c0.x, c0.y, norm(a0 + j * t / k));
        }
    }
    add_point(line, c1.x, c1.y, m);
    if (!B::isEqual_D(m, a1)) {
        const double s = norm(a1 + 360 - m), t = norm(m + 360 - a1);
        if (B::isSmallerEqual_D(s, t)) {
            const int k = steps(s);
            for (int j = 1; j <= k; ++j) add_point(line, c1.x, c1.y, norm(m + j * s / k));
        } else {
            const int k = steps(t);
            for (int j = 1; j <= k; ++j) add_point(line, c1.x, c1.y, norm(m + 360 - j * t / k));
        }
    }
}

void _addArcPoint(BrushLine* line, const _ZEB_POINT_D& l0, const _ZEB_POINT_D& r0, const _ZEB_POINT_D& l1,
                  const _ZEB_POINT_D& r1) {
    // Counter-clockwise about a left pivot, clockwise about a right one.
    const bool leftPivot = B::isEqual_POINT(l0, l1);
    const _ZEB_POINT_D& pivot = leftPivot ? l0 : r0;
    const _ZEB_POINT_D& moving = leftPivot ? r0 : l0;
    const double theta = leftPivot ? std::fabs(GetVectorAngle(l0, r0, r1)) : -std::fabs(GetVectorAngle(r0, l0, l1));
    if (!std::isfinite(theta)) return;
    int k = 1;
    while (k < 64 && B::isGreater_D(std::fabs(theta) / k, kMaxArcStep)) ++k;
    for (int j = 1; j <= k; ++j) {
        const _ZEB_POINT_D e = turned(moving, pivot, j * theta / k);
        const _ZEB_POINT_D c = mid(pivot, e);
        const double a = leftPivot ? norm(GetLineAngle(pivot, e) + 90) : norm(GetLineAngle(pivot, e) + 360 - 90);
        add_point(line, c.x, c.y, a);
    }
}

bool add_smooth_point(BrushLine* line, double x, double y, double angle) {
    if (!line_usable(line) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angle)) return false;
    if (line->centres.empty()) return add_point(line, x, y, angle);
    const double w = line->work->width;
    Nib n0{line->centres.back(), line->lefts.back(), line->rights.back(), line->angles.back()};
    Nib n1{{x, y}, {}, {}, reduce(angle)};
    nib_ends(n1.c, n1.a, w, n1.l, n1.r);
    if (!finite(n1.l) || !finite(n1.r)) return false;
    const bool sameL = B::isEqual_POINT(n0.l, n1.l), sameR = B::isEqual_POINT(n0.r, n1.r);
    if (sameL && sameR) return true;
    if (sameL || sameR) {
        _addArcPoint(line, n0.l, n0.r, n1.l, n1.r);
        return true;
    }
    if (B::isEqual_D(n0.a, n1.a)) {
        const double m = GetLineAngle(n0.c, n1.c);
        if (B::isEqual_D(m, n1.a)) return add_point(line, x, y, n1.a);
        const bool backwards = B::isGreaterEqual_D(ccw(n1.a, m), 90) && B::isGreaterEqual_D(cw(n1.a, m), 90);
        if (backwards || B::isSmaller_D(dist(n0.l, n1.r), w) || B::isSmaller_D(dist(n0.r, n1.l), w))
            _addRotateCenter(line, n0.c, n0.a, n1.c, n1.a);
        else
            smooth_same_angle(line, n0.l, n0.r, n1.l, n1.r, n1.c);
        return true;
    }
    _ZEB_POINT_D p, q, m;
    if (rotate_begin(n0, n1, w, p, q, m)) {
        _addArcPoint(line, n0.l, n0.r, p, q);
        smooth_same_angle(line, p, q, n1.l, n1.r, n1.c);
    } else if (rotate_end(n0, n1, w, p, q, m)) {
        smooth_same_angle(line, n0.l, n0.r, p, q, m);
        if (!B::isEqual_POINT(n1.l, p))
            _addArcPoint(line, p, n1.r, n1.l, n1.r);
        else
            _addArcPoint(line, n1.l, q, n1.l, n1.r);
    } else {
        _addRotateCenter(line, n0.c, n0.a, n1.c, n1.a);
    }
    return true;
}

}  // namespace zeb::brush
