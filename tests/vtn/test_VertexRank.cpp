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

double dist(const Pt& a, const Pt& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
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
    // Non-finite coordinates keep the scan's order too.
    std::vector<Pt> odd{{0, 0}, {NAN, 1}, {2, 2}, {3, 2}, {INFINITY, 0}, {5, 5}};
    const auto got = rank_by_removal(odd);
    const auto want = reference_removal(odd);
    for (size_t i = 0; i < odd.size(); ++i)
        EXPECT_TRUE(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i]))) << i;
}
