#include "base_lib/ZEBOverlapPolygon.h"

#include <algorithm>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/ZEBMalloc.h"

namespace {

// Location of a vertex against the other polygon.
enum : int { kOutside = 0, kOnBoundary = 1, kInside = 2 };

struct OutlinePoint {
    _ZEB_POINT_D pt;
    int edgeA;  // edge of A the point lies on
    int edgeB;  // edge of B the point lies on (or the B vertex it is)
};

int locate(const _ZEB_POINT_D& p, int n, const _ZEB_POINT_D* ring) {
    switch (PointInRing(n, ring, p)) {
        case 0: return kInside;
        case 1: return kOnBoundary;
        default: return kOutside;
    }
}

void set_status(int* status, int v) {
    if (status) *status = v;
}

// True when some edge of A has every vertex of B on the far side of its line (or on it).
bool separated_by_edge_of_a(const _ZEB_POINT_D* A, int a, const _ZEB_POINT_D* B, int b) {
    for (int i = 0; i < a; ++i) {
        const _ZEB_POINT_D& p = A[i];
        const _ZEB_POINT_D& q = A[(i + 1) % a];
        int j = 0;
        while (j == i || j == (i + 1) % a) ++j;
        const double s = GetVectorAngle(p, q, A[j]);
        const bool degenerate = ZEBBase::isEqual_POINT5(p, q);
        bool separates = true;
        for (int t = 0; t < b && separates; ++t) {
            if (degenerate || ZEBBase::isEqual_POINT5(B[t], p) || ZEBBase::isEqual_POINT5(B[t], q)) continue;
            const double r = GetVectorAngle(p, q, B[t]);
            if (ZEBBase::isEqual_D(r, 0)) continue;
            if (ZEBBase::isGreater_D(s * r, 0)) separates = false;
        }
        if (separates) return true;
    }
    return false;
}

class Walker {
public:
    Walker(const _ZEB_POINT_D* A, int a, const std::vector<int>& codeA, const _ZEB_POINT_D* B, int b,
           const std::vector<int>& codeB)
        : A_(A), a_(a), codeA_(codeA), B_(B), b_(b), codeB_(codeB) {}

    std::vector<OutlinePoint> walk() {
        for (int i = 0; i < a_; ++i) {
            const _ZEB_POINT_D& P = A_[i];
            const _ZEB_POINT_D& Q = A_[(i + 1) % a_];
            const int cP = codeA_[i];
            const int cQ = codeA_[(i + 1) % a_];
            const _ZEB_SEGMENT_D pq(P, Q);
            if (cP == kOnBoundary) {
                out_.push_back({P, i, first_b_edge_holding(P)});
                if (cQ == kOutside) exit_point(pq, i, true);
            } else if (cP == kInside) {
                if (cQ == kOutside) exit_point(pq, i, false);
            } else if (cQ == kOutside) {
                pass_through(pq, i);
            } else {
                entry_point(pq, i);
            }
        }
        return out_;
    }

private:
    bool crossable(int t) const { return codeB_[t] == kOutside || codeB_[(t + 1) % b_] == kOutside; }
    _ZEB_SEGMENT_D edge_b(int t) const { return _ZEB_SEGMENT_D(B_[t], B_[(t + 1) % b_]); }

    int first_b_edge_holding(const _ZEB_POINT_D& p) const {
        for (int t = 0; t < b_; ++t)
            if (IsPointOnSegment(edge_b(t), p)) return t;
        return 0;
    }

    bool b_vertex_on(const _ZEB_SEGMENT_D& pq, int t, bool skipP) const {
        if (codeB_[t] != kOnBoundary || !IsPointOnSegment(pq, B_[t])) return false;
        return !skipP || !ZEBBase::isEqual_POINT(B_[t], pq.p1);
    }

    bool crossing(const _ZEB_SEGMENT_D& pq, int t, _ZEB_POINT_D& x) const {
        if (!crossable(t) || !IsSegmentCross(pq, edge_b(t))) return false;
        GetSegmentIntersection(pq, edge_b(t), x);
        return true;
    }

    // Where the edge leaves B: an on-boundary vertex of B on it, else the first crossing.
    void exit_point(const _ZEB_SEGMENT_D& pq, int i, bool skipP) {
        for (int t = 0; t < b_; ++t) {
            if (b_vertex_on(pq, t, skipP)) {
                out_.push_back({B_[t], i, t});
                return;
            }
        }
        for (int t = 0; t < b_; ++t) {
            _ZEB_POINT_D x;
            if (crossing(pq, t, x)) {
                out_.push_back({x, i, t});
                return;
            }
        }
    }

    // Where the edge from an outside P enters B: the candidate nearest P. Taking an
    // on-boundary vertex first would pick Q itself when Q is a shared vertex and lose the
    // real entry crossing.
    void entry_point(const _ZEB_SEGMENT_D& pq, int i) {
        bool found = false;
        OutlinePoint best{};
        double bestDist = 0;
        auto offer = [&](const _ZEB_POINT_D& pt, int t) {
            const double d = PointDistance(pq.p1, pt);
            if (!found || ZEBBase::isSmaller_D(d, bestDist)) {
                best = {pt, i, t};
                bestDist = d;
                found = true;
            }
        };
        for (int t = 0; t < b_; ++t)
            if (b_vertex_on(pq, t, true)) offer(B_[t], t);
        for (int t = 0; t < b_; ++t) {
            _ZEB_POINT_D x;
            if (crossing(pq, t, x)) offer(x, t);
        }
        if (found) out_.push_back(best);
    }

    // Both ends outside B: the edge may still pass through it.
    void pass_through(const _ZEB_SEGMENT_D& pq, int i) {
        OutlinePoint found[2];
        int n = 0;
        for (int t = 0; t < b_ && n < 2; ++t)
            if (b_vertex_on(pq, t, false)) found[n++] = {B_[t], i, t};
        for (int t = 0; t < b_ && n < 2; ++t) {
            _ZEB_POINT_D x;
            if (crossing(pq, t, x)) found[n++] = {x, i, t};
        }
        if (n == 1) {
            out_.push_back(found[0]);
        } else if (n == 2) {
            const bool firstNearer =
                ZEBBase::isSmaller_D(PointDistance(pq.p1, found[0].pt), PointDistance(pq.p1, found[1].pt));
            out_.push_back(found[firstNearer ? 0 : 1]);
            out_.push_back(found[firstNearer ? 1 : 0]);
        }
    }

    const _ZEB_POINT_D* A_;
    int a_;
    const std::vector<int>& codeA_;
    const _ZEB_POINT_D* B_;
    int b_;
    const std::vector<int>& codeB_;
    std::vector<OutlinePoint> out_;
};

void reverse_ring(_ZEB_POINT_D* ring, int n, std::vector<int>& codes) {
    std::reverse(ring, ring + n);
    std::reverse(codes.begin(), codes.end());
}

// Appends the inside vertices of a ring after edge `from` up to and including vertex `to`.
void append_inner(std::vector<_ZEB_POINT_D>& dst, const _ZEB_POINT_D* ring, int n, const std::vector<int>& codes,
                  int from, int to) {
    for (int v = (from + 1) % n;; v = (v + 1) % n) {
        if (codes[v] == kInside) dst.push_back(ring[v]);
        if (v == to) break;
    }
}

_ZEB_POINT_D* to_block(const std::vector<_ZEB_POINT_D>& pts, int* count, int* status) {
    auto* block = static_cast<_ZEB_POINT_D*>(ZEBMalloc(sizeof(_ZEB_POINT_D) * pts.size()));
    if (!block) {
        set_status(status, 0);
        return nullptr;
    }
    std::copy(pts.begin(), pts.end(), block);
    if (count) *count = static_cast<int>(pts.size());
    return block;
}

}  // namespace

_ZEB_POINT_D* OverlapPolygon(_ZEB_POINT_D* A, int a, _ZEB_POINT_D* B, int b, int* count, int* status) {
    // Fewer than three points make no polygon and leave the separating-edge test without
    // a third vertex.
    if (!A || !B || a < 3 || b < 3) {
        set_status(status, 0);
        return nullptr;
    }
    const ZEBEnvlopeD ea = GetPointsEnvlope(A, a);
    const ZEBEnvlopeD eb = GetPointsEnvlope(B, b);
    if (ZEBBase::isGreaterEqual_D(ea.minx, eb.maxx) || ZEBBase::isGreaterEqual_D(ea.miny, eb.maxy) ||
        ZEBBase::isSmallerEqual_D(ea.maxx, eb.minx) || ZEBBase::isSmallerEqual_D(ea.maxy, eb.miny)) {
        set_status(status, 0);
        return nullptr;
    }

    std::vector<int> codeA(a), codeB(b);
    bool anyOut = false, aIn = false;
    for (int i = 0; i < a; ++i) {
        codeA[i] = locate(A[i], b, B);
        anyOut |= codeA[i] == kOutside;
        aIn |= codeA[i] == kInside;
    }
    if (!anyOut) {
        set_status(status, 1);
        return nullptr;
    }
    anyOut = false;
    bool bIn = false;
    for (int t = 0; t < b; ++t) {
        codeB[t] = locate(B[t], a, A);
        anyOut |= codeB[t] == kOutside;
        bIn |= codeB[t] == kInside;
    }
    if (!anyOut) {
        set_status(status, 2);
        return nullptr;
    }
    if (!aIn && !bIn && separated_by_edge_of_a(A, a, B, b)) {
        set_status(status, 0);
        return nullptr;
    }

    if (!IsRingCCW(a, A)) reverse_ring(A, a, codeA);
    if (!IsRingCCW(b, B)) reverse_ring(B, b, codeB);

    const std::vector<OutlinePoint> outline = Walker(A, a, codeA, B, b, codeB).walk();
    std::vector<_ZEB_POINT_D> result;
    if (!aIn && !bIn) {
        for (const auto& o : outline) result.push_back(o.pt);
    } else {
        const std::size_t m = outline.size();
        for (std::size_t k = 0; k < m; ++k) {
            const OutlinePoint& cur = outline[k];
            const OutlinePoint& next = outline[(k + 1) % m];
            result.push_back(cur.pt);
            // A vertex shared by A and B is found twice, once on each of two edges meeting
            // there; walking "from" one tag "to" the other would go round the whole ring.
            if (ZEBBase::isEqual_POINT(cur.pt, next.pt)) continue;
            if (aIn && cur.edgeA != next.edgeA) append_inner(result, A, a, codeA, cur.edgeA, next.edgeA);
            if (bIn && cur.edgeB != next.edgeB) append_inner(result, B, b, codeB, cur.edgeB, next.edgeB);
        }
    }
    if (result.size() <= 2) {
        set_status(status, 0);
        return nullptr;
    }
    return to_block(result, count, status);
}
