// Clipping of the geometry in the vertex buffer to the view rectangle. Lines become the
// runs inside the rectangle; polygons are rebuilt as closed outlines from their parts inside
// joined by pieces of the rectangle's boundary, found by walking the boundary crossings in
// order along the rectangle. Everything happens in the fixed process-wide buffers.
#include <algorithm>
#include <cmath>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryFunc.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/ZEBDrawBuffers.h"
#include "display/symbology/CFeatureLayerDrawCache.h"

namespace {

constexpr int kPolygonType = 3;
constexpr int kLineType = 2;
// Side bits of a rectangle (GetRectEdgeCode).
constexpr int kLeft = 1, kRight = 2, kBottom = 4, kTop = 8;

ZEBDrawBuffers& B = g_drawBuffers;

_ZEB_POINT_D xy(const OrgPoint& p) { return _ZEB_POINT_D(p.x, p.y); }

zeb::PixelFrame frame() { return zeb::PixelFrame::of(B.curDisplayCondition); }

void add_piece(const POINT* pts, unsigned n, int type, int id) {
    if (B.curDrawCache != nullptr) B.curDrawCache->Add(pts, static_cast<int>(n), type, id);
}

// A crossing lies on its side by construction; rounding in the intersection must not move
// it a hair inside, where truncation to pixels would lose the frame's last column or row.
void snap_to_sides(OrgPoint& c, const _ZEB_RECT_D& r) {
    if (c.sides & kLeft) c.x = r.left;
    if (c.sides & kRight) c.x = r.right;
    if (c.sides & kBottom) c.y = r.bottom;
    if (c.sides & kTop) c.y = r.top;
}

// The part of a -> b inside the rectangle as parameters t0 < t1 along the segment, with the
// sides that limit it (Liang-Barsky); false when the segment misses or only touches it.
bool inside_part(const OrgPoint& a, const OrgPoint& b, const _ZEB_RECT_D& r, double& t0, double& t1, int& s0,
                 int& s1) {
    t0 = 0;
    t1 = 1;
    s0 = s1 = 0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    // One side: p * t <= q.
    auto side = [&](double p, double q, int bit) {
        if (p == 0) return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1) return false;
            if (t > t0) t0 = t, s0 = bit;
            else if (t == t0) s0 |= bit;
        } else {
            if (t < t0) return false;
            if (t < t1) t1 = t, s1 = bit;
            else if (t == t1) s1 |= bit;
        }
        return true;
    };
    return side(-dx, a.x - r.left, kLeft) && side(dx, r.right - a.x, kRight) && side(-dy, a.y - r.bottom, kBottom) &&
           side(dy, r.top - a.y, kTop) && t0 < t1;
}

OrgPoint crossing_at(const OrgPoint& a, const OrgPoint& b, double t, int sides, int code, const _ZEB_RECT_D& r) {
    OrgPoint c;
    c.x = a.x + t * (b.x - a.x);
    c.y = a.y + t * (b.y - a.y);
    c.flag = 1;
    c.code = code;
    c.sides = sides;
    snap_to_sides(c, r);
    return c;
}

// A segment through a corner of the rectangle touches two sides at their ends and crosses
// neither properly, so the side test misses where it enters or leaves. When the segment runs
// through the inside and the side test found fewer crossings than its outside ends need, the
// crossings come from the inside part instead. For a line, a part along a side counts as
// inside too; a ring's boundary walk follows the sides itself.
int corner_crossings(const OrgPoint& a, const OrgPoint& b, const _ZEB_RECT_D& r, bool line, int found, OrgPoint& c1,
                     OrgPoint& c2) {
    const int needed = (a.code != 0) + (b.code != 0);
    double t0, t1;
    int s0, s1;
    if (found == needed || !inside_part(a, b, r, t0, t1, s0, s1)) return found;
    const double tm = (t0 + t1) / 2;
    const _ZEB_POINT_D mid(a.x + tm * (b.x - a.x), a.y + tm * (b.y - a.y));
    if (GetRectOutCode(mid, r) != 0 || (!line && GetRectEdgeCode(mid, r) != 0)) return found;
    int k = 0;
    if (a.code != 0) (k++ == 0 ? c1 : c2) = crossing_at(a, b, t0, s0, 1, r);
    if (b.code != 0) (k++ == 0 ? c1 : c2) = crossing_at(a, b, t1, s1, -1, r);
    return k;
}

// Appends the crossings of segment a -> b, the entering one first; false when the buffer
// would not also hold the vertex that follows them.
bool append_crossings(const OrgPoint& a, const OrgPoint& b, const _ZEB_RECT_D& r, bool line, unsigned& count,
                      unsigned room) {
    if ((a.code & b.code) != 0) return true;
    OrgPoint c1, c2;
    const int k = corner_crossings(a, b, r, line, ClipSegmentByRect(a, b, r, c1, c2), c1, c2);
    if (k == 0) return true;
    if (count + static_cast<unsigned>(k) + room > MAX_ORG_POINTS) return false;
    snap_to_sides(c1, r);
    snap_to_sides(c2, r);
    if (k == 1) {
        B.cutPoints[count++] = c1;
    } else {
        B.cutPoints[count++] = c1.code == 1 ? c1 : c2;
        B.cutPoints[count++] = c1.code == 1 ? c2 : c1;
    }
    return true;
}

// The open line with the crossings of each edge between its two vertices.
bool CutPolyline(const _ZEB_RECT_D& r, bool line = true) {
    const unsigned n = B.orgPointCount;
    unsigned count = 0;
    B.cutPoints[count++] = B.orgPoints[0];
    for (unsigned i = 0; i + 1 < n; ++i) {
        if (!append_crossings(B.orgPoints[i], B.orgPoints[i + 1], r, line, count, 1)) return false;
        if (count + 1 > MAX_ORG_POINTS) return false;
        B.cutPoints[count++] = B.orgPoints[i + 1];
    }
    B.cutPointCount = count;
    return true;
}

// CutPolyline and the closing edge; the first point is not repeated (read as a ring).
bool CutRing(const _ZEB_RECT_D& r) {
    if (!CutPolyline(r, false)) return false;
    unsigned count = B.cutPointCount;
    if (!append_crossings(B.cutPoints[count - 1], B.cutPoints[0], r, false, count, 0)) return false;
    B.cutPointCount = count;
    return true;
}

// The inside runs of the cut line, each one piece.
bool BuildCutPolylines(int type, int id) {
    const zeb::PixelFrame f = frame();
    const unsigned m = B.cutPointCount;
    unsigned run = 0;
    bool open = false;
    auto append = [&](const OrgPoint& p) { B.pixelPoints[run++] = f.trunc(p.x, p.y); };
    auto finish = [&]() {
        if (open) add_piece(B.pixelPoints, run, type, id);
        B.pixelPointCount = run;
        run = 0;
        open = false;
    };
    for (unsigned i = 0; i < m; ++i) {
        const OrgPoint& p = B.cutPoints[i];
        // A vertex outside ends the open run: the run reached the boundary at a vertex, where
        // no crossing marks its end.
        if (p.flag == 0 && p.code != 0) {
            if (open) finish();
            continue;
        }
        if (i == 0 || (p.flag == 0 && i + 1 < m)) {
            if (!open) run = 0;
            open = true;
            append(p);
        } else if (i + 1 == m) {
            if (!open) run = 0;
            open = true;
            append(p);
            finish();
        } else if (p.code == -1) {
            if (!open) run = 0;
            open = true;
            append(p);
            finish();
        } else {
            run = 0;
            open = true;
            append(p);
        }
    }
    return true;
}

// Position along the boundary, counter-clockwise from the top-left corner; -1 off it.
double boundary_distance(const OrgPoint& p, const _ZEB_RECT_D& r, double W, double H) {
    if (p.sides & kLeft) return std::fabs(p.y - r.top);
    if (p.sides & kBottom) return H + std::fabs(p.x - r.left);
    if (p.sides & kRight) return H + W + std::fabs(p.y - r.bottom);
    if (p.sides & kTop) return 2 * H + W + std::fabs(p.x - r.right);
    return -1;
}

// True when the open segment a - b runs strictly inside the rectangle. Crossings are already
// inserted, so no segment of the cut ring passes the boundary between its ends and its
// middle tells for all of it.
bool runs_inside(const OrgPoint& a, const OrgPoint& b, const _ZEB_RECT_D& r) {
    const _ZEB_POINT_D mid((a.x + b.x) / 2, (a.y + b.y) / 2);
    return GetRectOutCode(mid, r) == 0 && GetRectEdgeCode(mid, r) == 0;
}

// Entry (+1), exit (-1) or neither (0) of a cut-ring vertex on the boundary: an entry where
// the ring passes from outside to inside, an exit the other way. A segment along a side counts
// as outside, so the boundary walk follows the side there; judging by the segments rather
// than by the neighbours' codes and sides keeps the entries and exits alternating when the
// ring touches or runs along the boundary, in either direction.
int classify_boundary_vertex(const OrgPoint& prev, const OrgPoint& p, const OrgPoint& next, const _ZEB_RECT_D& r) {
    const bool prevIn = runs_inside(prev, p, r), nextIn = runs_inside(p, next, r);
    if (!prevIn && nextIn) return 1;
    if (prevIn && !nextIn) return -1;
    return 0;
}

bool BuildCutPolygons(const _ZEB_RECT_D& r, int type, int id) {
    const double W = r.right - r.left, H = r.top - r.bottom;
    const unsigned m = B.cutPointCount;
    OrgPoint* cut = B.cutPoints;
    CutCrossing* list = B.cutCrossings;
    unsigned count = 0;
    for (unsigned i = 0; i < m; ++i) {
        OrgPoint& p = cut[i];
        if (p.sides == 0) continue;
        if (p.flag != 1) {
            const int dir = classify_boundary_vertex(cut[(i + m - 1) % m], p, cut[(i + 1) % m], r);
            if (dir == 0) continue;
            p.flag = 1;
            p.code = dir;
        }
        CutCrossing c;
        c.distance = boundary_distance(p, r, W, H);
        c.index = static_cast<int32_t>(i);
        list[count++] = c;
    }
    // Sorted along the boundary; points at the same distance keep their ring order.
    std::stable_sort(list, list + count, [](const CutCrossing& a, const CutCrossing& b) {
        return ZEBBase::isSmaller_D(a.distance, b.distance) != 0;
    });
    B.cutCrossingCount = count;
    for (unsigned k = 0; k < count; ++k) {
        // Entries and exits alternate along the boundary; a single crossing cannot close.
        if (cut[list[k].index].code == cut[list[(k + 1) % count].index].code) return false;
        cut[list[k].index].reserved = static_cast<int32_t>(k);  // list position of the point
    }

    const double sides[4] = {H, W, H, W};
    const _ZEB_POINT_D corners[4] = {{r.left, r.bottom}, {r.right, r.bottom}, {r.right, r.top}, {r.left, r.top}};
    const zeb::PixelFrame f = frame();
    const unsigned capacity = MAX_ORG_POINTS + 1;
    // Every step appends a point; a consistent ring needs fewer than this many in all.
    unsigned long budget = static_cast<unsigned long>(m) + 4ul * count + 8;
    for (;;) {
        unsigned start = count;
        for (unsigned k = 0; k < count; ++k)
            if (!list[k].used && cut[list[k].index].code == 1) {
                start = k;
                break;
            }
        if (start == count) return true;
        const unsigned S = static_cast<unsigned>(list[start].index);
        unsigned n = 0;
        unsigned P = S;
        auto append = [&](double x, double y) {
            if (n >= capacity || budget == 0) return false;
            --budget;
            B.pixelPoints[n++] = f.trunc(x, y);
            return true;
        };
        for (;;) {
            if (!append(cut[P].x, cut[P].y)) return false;
            if (cut[P].code != -1) {
                P = (P + 1) % m;
                continue;
            }
            const unsigned b = static_cast<unsigned>(cut[P].reserved);
            unsigned e = count;
            for (unsigned j = 1; j <= count; ++j) {
                const unsigned k = (b + j) % count;
                if (!list[k].used && cut[list[k].index].code == 1) {
                    e = k;
                    break;
                }
            }
            if (e == count) return false;
            // The walk passes the top-left corner.
            if (ZEBBase::isSmaller_D(list[e].distance, list[b].distance)) list[e].distance += 2 * W + 2 * H;
            double sum = 0;
            for (unsigned k = 0; k < 12; ++k) {
                sum += sides[k % 4];
                if (!(sum < list[e].distance)) break;
                if (sum > list[b].distance && !append(corners[k % 4].x, corners[k % 4].y)) return false;
            }
            list[e].used = 1;
            if (static_cast<unsigned>(list[e].index) == S) break;
            P = static_cast<unsigned>(list[e].index);
        }
        B.pixelPointCount = n;
        add_piece(B.pixelPoints, n, type, id);
    }
}

}  // namespace

namespace zeb {

bool CutOrgPointsToCache(const _ZEB_RECT_D& R, int type, int id) {
    const unsigned n = std::min(B.orgPointCount, MAX_ORG_POINTS);
    if (n == 0) return false;
    B.orgPointCount = n;
    OrgPoint* pts = B.orgPoints;
    const int count = static_cast<int>(n);
    _ZEB_RECT_D box;
    GetOrgPointsRect(box, pts, &count);
    auto isEqual_D = [](double a, double b) { return ZEBBase::isEqual_D(a, b) != 0; };
    if (ZEBBase::isGreater_D(box.left, R.right) || ZEBBase::isSmaller_D(box.right, R.left) ||
        ZEBBase::isSmaller_D(box.top, R.bottom) || ZEBBase::isGreater_D(box.bottom, R.top) ||
        isEqual_D(box.left, R.right) || isEqual_D(box.right, R.left) || isEqual_D(box.top, R.bottom) ||
        isEqual_D(box.bottom, R.top))
        return false;

    const zeb::PixelFrame f = frame();
    if (ZEBBase::isGreaterEqual_D(box.left, R.left) && ZEBBase::isSmallerEqual_D(box.right, R.right) &&
        ZEBBase::isSmallerEqual_D(std::max(box.top, box.bottom), std::max(R.top, R.bottom)) &&
        ZEBBase::isGreaterEqual_D(std::min(box.top, box.bottom), std::min(R.top, R.bottom))) {
        for (unsigned i = 0; i < n; ++i) B.pixelPoints[i] = f.trunc(pts[i].x, pts[i].y);
        B.pixelPointCount = n;
        add_piece(B.pixelPoints, n, type, id);
        return true;
    }

    bool anyInside = false;
    for (unsigned i = 0; i < n; ++i) {
        OrgPoint& p = pts[i];
        p.flag = 0;
        p.code = GetRectOutCode(xy(p), R);
        p.sides = p.code == 0 ? GetRectEdgeCode(xy(p), R) : 0;
        if (p.code == 0 && p.sides == 0) anyInside = true;
    }

    if (!anyInside) {
        // Does the geometry pass through the rectangle at all? Every edge whose ends are not
        // beyond one side is tested, also one that starts or ends on the boundary.
        const _ZEB_SEGMENT_D d1(_ZEB_POINT_D(R.left, R.bottom), _ZEB_POINT_D(R.right, R.top));
        const _ZEB_SEGMENT_D d2(_ZEB_POINT_D(R.left, R.top), _ZEB_POINT_D(R.right, R.bottom));
        const unsigned edges = type == kPolygonType ? n : n - 1;
        bool passes = false;
        for (unsigned k = 0; k < edges && !passes; ++k) {
            const OrgPoint& a = pts[k];
            const OrgPoint& b = pts[(k + 1) % n];
            if ((a.code & b.code) != 0) continue;
            const _ZEB_SEGMENT_D s(xy(a), xy(b));
            passes = IsSegmentCross(s, d1) || IsSegmentCross(s, d2);
        }
        if (!passes) {
            if (type == kLineType) return false;
            const _ZEB_POINT_D centre((R.left + R.right) / 2, (R.top + R.bottom) / 2);
            if (PointInOrgRing(count, pts, centre) != 0) return false;
            // The view lies inside the polygon.
            B.pixelPointCount = 4;
            B.pixelPoints[0] = POINT{0, 0};
            B.pixelPoints[1] = POINT{0, f.height};
            B.pixelPoints[2] = POINT{f.width, f.height};
            B.pixelPoints[3] = POINT{f.width, 0};
            add_piece(B.pixelPoints, 4, type, id);
            return true;
        }
    }

    if (type == kPolygonType) {
        if (!IsOrgRingCCW(count, pts)) std::reverse(pts, pts + n);
        return CutRing(R) && BuildCutPolygons(R, type, id);
    }
    return CutPolyline(R) && BuildCutPolylines(type, id);
}

}  // namespace zeb
