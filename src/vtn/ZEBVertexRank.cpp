#include "vtn/ZEBVertexRank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Per point: coordinates, distance, rank, alive flag and links, kept together so that a
// removal touches one cache line per point. One state per thread so that two conversions on
// different threads never share ranks; it grows to the longest sequence and never shrinks.
struct RankPoint {
    double x, y, distance, rank;
    int32_t pred, succ;
    uint8_t alive;
};
// The removal heap's entries, kept with the state so that ranking many short parts does not
// allocate for each.
struct HeapEntry {
    double d;
    int32_t i;
    bool operator<(const HeapEntry& o) const { return d < o.d || (d == o.d && i < o.i); }
};
struct RankState {
    std::vector<RankPoint> p;
    int count = 0;
    int capacity = 0;
    std::vector<HeapEntry> heap;
    std::vector<int32_t> pos;
    std::vector<unsigned __int128> tree;
};

thread_local RankState g_rank;

// A step with a non-finite coordinate at either end (NaN or infinite) counts as infinitely
// long: it orders after every finite step, so such vertices go last and rank +infinity.
double step(const RankState& s, int a, int b) {
    const double dx = s.p[size_t(b)].x - s.p[size_t(a)].x;
    const double dy = s.p[size_t(b)].y - s.p[size_t(a)].y;
    const double d = std::sqrt(dx * dx + dy * dy);
    return std::isnan(d) ? HUGE_VAL : d;
}

void unlink(RankState& s, int i) {
    const int p = s.p[size_t(i)].pred;
    const int q = s.p[size_t(i)].succ;
    s.p[size_t(i)].alive = 0;
    s.p[size_t(p)].succ = q;
    if (q >= 0) {
        s.p[size_t(q)].pred = p;
        s.p[size_t(q)].distance = step(s, p, q);
    }
}

// Each step removes the alive point with the smallest distance, the lowest index winning a
// tie; in O(n log n) through an indexed min-heap on (distance, index) whose entry for the
// successor moves when its distance changes.
class RemovalHeap {
public:
    explicit RemovalHeap(RankState& s) : s_(s), heap_(s.heap), pos_(s.pos) {
        heap_.clear();
        pos_.assign(size_t(s.count), -1);
        heap_.reserve(size_t(s.count));
        for (int i = 1; i < s.count; ++i) {
            pos_[size_t(i)] = int32_t(heap_.size());
            heap_.push_back({s.p[size_t(i)].distance, i});
        }
        for (size_t k = heap_.size() / 2; k-- > 0;) down(k);
    }
    bool empty() const { return heap_.empty(); }
    int pop() {
        const int top = heap_[0].i;
        pos_[size_t(top)] = -1;
        const Entry last = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) {
            place(0, last);
            down(0);
        }
        return top;
    }
    // Point i's distance changed: its entry moves to its new place.
    void changed(int i) {
        const int32_t k = pos_[size_t(i)];
        if (k < 0) return;
        heap_[size_t(k)].d = s_.p[size_t(i)].distance;
        up(size_t(k));
        down(size_t(pos_[size_t(i)]));
    }

private:
    // A shallow heap: four children per entry halve the levels a removal walks.
    static constexpr size_t kArity = 4;
    // The key is stored with the index so that comparisons stay inside the heap array.
    using Entry = HeapEntry;
    void place(size_t k, const Entry& e) {
        heap_[k] = e;
        pos_[size_t(e.i)] = int32_t(k);
    }
    void up(size_t k) {
        const Entry v = heap_[k];
        while (k > 0) {
            const size_t parent = (k - 1) / kArity;
            if (!(v < heap_[parent])) break;
            place(k, heap_[parent]);
            k = parent;
        }
        place(k, v);
    }
    void down(size_t k) {
        const Entry v = heap_[k];
        const size_t n = heap_.size();
        for (;;) {
            const size_t first = kArity * k + 1;
            if (first >= n) break;
            size_t c = first;
            const size_t end = std::min(n, first + kArity);
            for (size_t m = first + 1; m < end; ++m)
                if (heap_[m] < heap_[c]) c = m;
            if (!(heap_[c] < v)) break;
            place(k, heap_[c]);
            k = c;
        }
        place(k, v);
    }

    RankState& s_;
    std::vector<Entry>& heap_;
    std::vector<int32_t>& pos_;
};

// (distance, index) as one unsigned 128-bit key: a distance is never negative or NaN, so its
// bits order as the values do, and the index breaks ties towards the lower one.
using TreeKey = unsigned __int128;
constexpr TreeKey kRemovedKey = ~TreeKey(0);
TreeKey tree_key(double d, int i) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (TreeKey(bits) << 32) | uint32_t(i);
}
TreeKey smaller(TreeKey a, TreeKey b) { return b < a ? b : a; }

// The same removals through a tree of minima over the points' fixed places: an update walks
// up one path with a comparison per level and no branch on its outcome, which for the short
// sequences of most parts costs far less than a heap's moves.
class RemovalTree {
public:
    explicit RemovalTree(RankState& s) : s_(s), t_(s.tree) {
        const int n = s.count;
        while (leaves_ < size_t(n)) leaves_ <<= 1;
        t_.assign(2 * leaves_, kRemovedKey);
        for (int i = 1; i < n; ++i) t_[leaves_ + size_t(i)] = tree_key(s.p[size_t(i)].distance, i);
        for (size_t k = leaves_ - 1; k >= 1; --k) t_[k] = smaller(t_[2 * k], t_[2 * k + 1]);
    }
    bool empty() const { return t_[1] == kRemovedKey; }
    int pop() {
        const int i = int(uint32_t(t_[1]));
        update(i, kRemovedKey);
        return i;
    }
    void changed(int i) { update(i, tree_key(s_.p[size_t(i)].distance, i)); }

private:
    // The minimum climbs in a register: each level reads only the sibling.
    void update(int i, TreeKey key) {
        size_t k = leaves_ + size_t(i);
        t_[k] = key;
        for (; k > 1; k >>= 1) {
            key = smaller(key, t_[k ^ 1]);
            t_[k >> 1] = key;
        }
    }

    RankState& s_;
    std::vector<TreeKey>& t_;
    size_t leaves_ = 1;
};

// Removes the points in the queue's order: each gets the running maximum of the removal
// distances as its rank, and its successor's distance changes.
template <class Queue>
void remove_in_order(RankState& s) {
    Queue queue(s);
    double running = 0;
    while (!queue.empty()) {
        const int i = queue.pop();
        const double d = s.p[size_t(i)].distance;
        if (!(d < running)) running = d;
        s.p[size_t(i)].rank = running;
        const int q = s.p[size_t(i)].succ;
        unlink(s, i);
        if (q >= 0) queue.changed(q);
    }
}

}  // namespace

void VertexRankSetCount(int n) {
    RankState& s = g_rank;
    if (n < 0) n = 0;
    s.count = n;
    if (n <= s.capacity) return;
    s.p.resize(size_t(n));
    s.capacity = n;
}

void VertexRankSetPoint(int i, double x, double y) {
    RankState& s = g_rank;
    if (i < 0 || i >= s.count) return;
    s.p[size_t(i)].x = x;
    s.p[size_t(i)].y = y;
}

void VertexRankByRemoval() {
    RankState& s = g_rank;
    if (s.count <= 0) return;
    s.p[0].rank = 0;
    s.p[0].alive = 1;
    s.p[0].pred = -1;
    s.p[0].succ = -1;
    s.p[0].distance = 0;
    for (int i = 1; i < s.count; ++i) {
        s.p[size_t(i)].distance = step(s, i - 1, i);
        s.p[size_t(i)].rank = 0;
        s.p[size_t(i)].alive = 1;
        s.p[size_t(i)].pred = i - 1;
        s.p[size_t(i - 1)].succ = i;
        s.p[size_t(i)].succ = -1;
    }
    // The tree takes two entries per place up to the next power of two: short sequences (most
    // parts) go through it, long ones through the heap.
    if (s.count <= 4096)
        remove_in_order<RemovalTree>(s);
    else
        remove_in_order<RemovalHeap>(s);
}

void VertexRankByFarthest(double minx, double miny, double maxx, double maxy) {
    RankState& s = g_rank;
    if (s.count <= 0) return;
    const double mx = (minx + maxx) / 2, my = (miny + maxy) / 2;
    int first = 0;
    double best = 0;
    for (int i = 0; i < s.count; ++i) {
        s.p[size_t(i)].alive = 1;
        const double dx = s.p[size_t(i)].x - mx, dy = s.p[size_t(i)].y - my;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (i == 0 || d < best) {
            best = d;
            first = i;
        }
    }
    s.p[size_t(first)].rank = 0;
    s.p[size_t(first)].alive = 0;
    int last = first;
    for (bool first_pass = true;; first_pass = false) {
        int pick = -1;
        for (int k = 0; k < s.count; ++k) {
            if (!s.p[size_t(k)].alive) continue;
            const double d = step(s, k, last);
            if (first_pass || d < s.p[size_t(k)].distance) s.p[size_t(k)].distance = d;
            if (pick < 0 || s.p[size_t(k)].distance > s.p[size_t(pick)].distance) pick = k;
        }
        if (pick < 0) return;
        s.p[size_t(pick)].rank = s.p[size_t(pick)].distance;
        s.p[size_t(pick)].alive = 0;
        last = pick;
    }
}

double VertexRankGet(int i) {
    const RankState& s = g_rank;
    if (i < 0 || i >= s.count) return 0;
    return s.p[size_t(i)].rank;
}

int VertexRankGetCapacity() { return g_rank.capacity; }
