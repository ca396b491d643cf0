// Oracle: a direct transcription of the removal rule (full scan per step, lowest index wins a
// tie) and the worked examples of the ranking.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "vtn/ZEBVertexRank.h"

namespace {

struct Pt {
    double x, y;
};

std::vector<double> rank_by_removal(const std::vector<Pt>& p) {
    VertexRankSetCount(int(p.size()));
    for (size_t i = 0; i < p.size(); ++i) VertexRankSetPoint(int(i), p[i].x, p[i].y);
    VertexRankByRemoval();
    std::vector<double> r;
    for (size_t i = 0; i < p.size(); ++i) r.push_back(VertexRankGet(int(i)));
    return r;
}

// A step touching a non-finite coordinate counts as infinitely long.
double dist(const Pt& a, const Pt& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    return std::isnan(d) ? INFINITY : d;
}

// The rule word for word; also returns the removal order.
std::vector<double> reference_removal(const std::vector<Pt>& p, std::vector<int>* order = nullptr) {
    const int n = int(p.size());
    std::vector<double> d(n, 0), rank(n, 0);
    std::vector<int> pred(n, -1), succ(n, -1);
    std::vector<bool> alive(n, true);
    for (int i = 1; i < n; ++i) {
        d[i] = dist(p[i - 1], p[i]);
        pred[i] = i - 1;
        succ[i - 1] = i;
    }
    double running = 0;
    for (;;) {
        int best = -1;
        for (int i = 1; i < n; ++i)
            if (alive[i] && (best < 0 || d[i] < d[best])) best = i;
        if (best < 0) break;
        if (!(d[best] < running)) running = d[best];  // "not below"
        rank[best] = running;
        alive[best] = false;
        if (order) order->push_back(best);
        const int a = pred[best], b = succ[best];
        succ[a] = b;
        if (b >= 0) {
            pred[b] = a;
            d[b] = dist(p[a], p[b]);
        }
    }
    return rank;
}

}  // namespace

TEST(VertexRank, WorkedExamples) {
    struct Case {
        std::vector<Pt> pts;
        std::vector<double> ranks;
    } cases[] = {
        {{{0, 0}, {1, 0}, {3, 0}, {6, 0}}, {0, 1, 3, 6}},
        {{{0, 0}, {10, 0}, {10.5, 0}}, {0, 10, 0.5}},
        {{{2, 2}, {5, 6}}, {0, 5}},
        {{{4, 4}}, {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(rank_by_removal(c.pts), c.ranks);

    VertexRankSetCount(3);
    VertexRankSetPoint(0, 0, 0);
    VertexRankSetPoint(1, 10, 0);
    VertexRankSetPoint(2, 5, 0);
    VertexRankByFarthest(0, 0, 10, 0);
    EXPECT_EQ(VertexRankGet(0), 5);
    EXPECT_EQ(VertexRankGet(1), 5);
    EXPECT_EQ(VertexRankGet(2), 0);
}

TEST(VertexRank, ReusesRoomAndRanksAPrefix) {
    rank_by_removal(std::vector<Pt>(50, Pt{1, 1}));
    const int room = VertexRankGetCapacity();
    EXPECT_GE(room, 50);
    EXPECT_EQ(rank_by_removal({{0, 0}, {1, 0}, {3, 0}, {6, 0}}), (std::vector<double>{0, 1, 3, 6}));
    EXPECT_EQ(VertexRankGetCapacity(), room);
    // Set five points, then rank only the first three.
    VertexRankSetCount(5);
    const double xs[] = {0, 10, 10.5, 100, 200};
    for (int i = 0; i < 5; ++i) VertexRankSetPoint(i, xs[i], 0);
    VertexRankSetCount(3);
    VertexRankByRemoval();
    EXPECT_EQ(VertexRankGet(1), 10);
    EXPECT_EQ(VertexRankGet(2), 0.5);
    EXPECT_EQ(VertexRankGet(3), 0);  // outside the count
    VertexRankSetCount(0);
    VertexRankByRemoval();
}

TEST(VertexRank, HeapMatchesTheScanRuleOnRandomSequencesWithTies) {
    std::mt19937 gen(20261225);
    for (int trial = 0; trial < 400; ++trial) {
        const int n = 1 + int(gen() % 120);
        // Coordinates on a coarse grid give many equal steps and repeated points.
        const int grid = 1 + int(gen() % 4);
        std::vector<Pt> p(static_cast<size_t>(n));
        for (Pt& q : p) q = {double(int(gen() % 5) * grid), double(int(gen() % 5) * grid)};
        std::vector<int> order;
        const std::vector<double> want = reference_removal(p, &order);
        ASSERT_EQ(rank_by_removal(p), want) << "trial " << trial;
        for (size_t k = 1; k < order.size(); ++k) ASSERT_LE(want[size_t(order[k - 1])], want[size_t(order[k])]);
    }
    // Both ways of finding the next removal, short sequences and long ones, on either side of
    // where one gives way to the other.
    for (int n : {4095, 4096, 4097, 6000}) {
        std::vector<Pt> p(static_cast<size_t>(n));
        for (Pt& q : p) q = {double(int(gen() % 40)), double(int(gen() % 40))};
        ASSERT_EQ(rank_by_removal(p), reference_removal(p)) << n;
    }
    // Non-finite coordinates follow the same rule.
    const std::vector<Pt> odd{{0, 0}, {NAN, 1}, {2, 2}, {3, 2}, {INFINITY, 0}, {5, 5}, {NAN, NAN}, {7, 7}};
    EXPECT_EQ(rank_by_removal(odd), reference_removal(odd));
}

TEST(VertexRank, NonFiniteStepsGoLastWithInfiniteRank) {
    const double inf = INFINITY;
    struct Case {
        std::vector<Pt> pts;
        std::vector<double> ranks;
    } cases[] = {
        // 1 goes (1), then 4 (3); 2 and 3 are infinitely far from their neighbours, 2 first.
        {{{0, 0}, {1, 0}, {NAN, 0}, {3, 0}, {6, 0}}, {0, 1, inf, inf, 3}},
        {{{0, 0}, {inf, 0}, {1, 0}}, {0, inf, inf}},
        {{{NAN, NAN}, {1, 1}, {2, 1}}, {0, inf, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(rank_by_removal(c.pts), c.ranks);

    // A long part with one NaN ranks as fast as any other, and the rule holds in it.
    const int n = 1000000;
    std::vector<Pt> ring(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ring[size_t(i)] = {std::cos(i * 1e-5) * (1 + 0.01 * (i % 7)), std::sin(i * 1e-5)};
    ring[size_t(n / 2)].x = NAN;
    const auto r = rank_by_removal(ring);
    EXPECT_EQ(r[size_t(n / 2)], inf);
    EXPECT_EQ(r[size_t(n / 2) + 1], inf);
    EXPECT_TRUE(std::isfinite(r[1]));
}
