#include "vtn/ZEBVertexRank.h"

#include <cmath>
#include <cstdint>
#include <queue>
#include <vector>

namespace {

// Seven parallel arrays, a count and a capacity; one state per thread so that two
// conversions on different threads never share ranks.
struct RankState {
    std::vector<double> x, y, distance, rank;
    std::vector<uint8_t> alive;
    std::vector<int32_t> pred, succ;
    int count = 0;
    int capacity = 0;
};

thread_local RankState g_rank;

double step(const RankState& s, int a, int b) {
    const double dx = s.x[size_t(b)] - s.x[size_t(a)];
    const double dy = s.y[size_t(b)] - s.y[size_t(a)];
    return std::sqrt(dx * dx + dy * dy);
}

void unlink(RankState& s, int i) {
    const int p = s.pred[size_t(i)];
    const int q = s.succ[size_t(i)];
    s.alive[size_t(i)] = 0;
    s.succ[size_t(p)] = q;
    if (q >= 0) {
        s.pred[size_t(q)] = p;
        s.distance[size_t(q)] = step(s, p, q);
    }
}

// The rule as stated: each step scans every alive point for the smallest distance, the lowest
// index winning a tie. Kept for sequences with non-finite coordinates, whose NaN distances have
// no order a heap could honour.
void remove_by_scan(RankState& s) {
    double running = 0;
    for (;;) {
        int best = -1;
        for (int i = 1; i < s.count; ++i)
            if (s.alive[size_t(i)] && (best < 0 || s.distance[size_t(i)] < s.distance[size_t(best)])) best = i;
        if (best < 0) return;
        const double d = s.distance[size_t(best)];
        if (!(d < running)) running = d;
        s.rank[size_t(best)] = running;
        unlink(s, best);
    }
}

// Same order as the scan: a min-heap on (distance, index); an entry whose distance no longer
// matches its point's current distance, or whose point is gone, is stale and skipped.
void remove_by_heap(RankState& s) {
    struct Entry {
        double d;
        int32_t i;
        bool operator>(const Entry& o) const { return d > o.d || (d == o.d && i > o.i); }
    };
    std::vector<Entry> store;
    store.reserve(size_t(s.count) * 2);
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap(std::greater<Entry>(),
                                                                            std::move(store));
    for (int i = 1; i < s.count; ++i) heap.push({s.distance[size_t(i)], i});
    double running = 0;
    while (!heap.empty()) {
        const Entry e = heap.top();
        heap.pop();
        if (!s.alive[size_t(e.i)] || e.d != s.distance[size_t(e.i)]) continue;
        if (!(e.d < running)) running = e.d;
        s.rank[size_t(e.i)] = running;
        const int q = s.succ[size_t(e.i)];
        unlink(s, e.i);
        if (q >= 0) heap.push({s.distance[size_t(q)], q});
    }
}

}  // namespace

void VertexRankSetCount(int n) {
    RankState& s = g_rank;
    if (n < 0) n = 0;
    s.count = n;
    if (n <= s.capacity) return;
    const size_t m = size_t(n);
    s.x.resize(m);
    s.y.resize(m);
    s.distance.resize(m);
    s.rank.resize(m);
    s.alive.resize(m);
    s.pred.resize(m);
    s.succ.resize(m);
    s.capacity = n;
}

void VertexRankSetPoint(int i, double x, double y) {
    RankState& s = g_rank;
    if (i < 0 || i >= s.count) return;
    s.x[size_t(i)] = x;
    s.y[size_t(i)] = y;
}

void VertexRankByRemoval() {
    RankState& s = g_rank;
    if (s.count <= 0) return;
    bool finite = true;
    s.rank[0] = 0;
    s.alive[0] = 1;
    s.pred[0] = -1;
    s.succ[0] = -1;
    s.distance[0] = 0;
    for (int i = 0; i < s.count; ++i)
        if (!std::isfinite(s.x[size_t(i)]) || !std::isfinite(s.y[size_t(i)])) finite = false;
    for (int i = 1; i < s.count; ++i) {
        s.distance[size_t(i)] = step(s, i - 1, i);
        s.rank[size_t(i)] = 0;
        s.alive[size_t(i)] = 1;
        s.pred[size_t(i)] = i - 1;
        s.succ[size_t(i - 1)] = i;
        s.succ[size_t(i)] = -1;
    }
    if (finite)
        remove_by_heap(s);
    else
        remove_by_scan(s);
}

void VertexRankByFarthest(double minx, double miny, double maxx, double maxy) {
    RankState& s = g_rank;
    if (s.count <= 0) return;
    const double mx = (minx + maxx) / 2, my = (miny + maxy) / 2;
    int first = 0;
    double best = 0;
    for (int i = 0; i < s.count; ++i) {
        s.alive[size_t(i)] = 1;
        const double dx = s.x[size_t(i)] - mx, dy = s.y[size_t(i)] - my;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (i == 0 || d < best) {
            best = d;
            first = i;
        }
    }
    s.rank[size_t(first)] = 0;
    s.alive[size_t(first)] = 0;
    int last = first;
    for (bool first_pass = true;; first_pass = false) {
        int pick = -1;
        for (int k = 0; k < s.count; ++k) {
            if (!s.alive[size_t(k)]) continue;
            const double d = step(s, k, last);
            if (first_pass || d < s.distance[size_t(k)]) s.distance[size_t(k)] = d;
            if (pick < 0 || s.distance[size_t(k)] > s.distance[size_t(pick)]) pick = k;
        }
        if (pick < 0) return;
        s.rank[size_t(pick)] = s.distance[size_t(pick)];
        s.alive[size_t(pick)] = 0;
        last = pick;
    }
}

double VertexRankGet(int i) {
    const RankState& s = g_rank;
    if (i < 0 || i >= s.count) return 0;
    return s.rank[size_t(i)];
}

int VertexRankGetCapacity() { return g_rank.capacity; }
