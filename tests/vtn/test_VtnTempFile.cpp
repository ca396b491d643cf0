// Oracle: GEOS through OGR (areas of ring pieces against the ring intersected with each
// half-plane, validity of every piece) and the hand-worked cuts of simple runs.
#include <gtest/gtest.h>

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "vtn/ZEBVtnTempFile.h"

namespace {

using P = ZEBVtnTempFile::Point;

struct XY {
    double x, y;
};

std::vector<P> read_run(ZEBVtnTempFile& s, int64_t off) {
    std::vector<P> out;
    const int n = s.seek_run(off);
    for (int i = 0; i < n; ++i) {
        P p{};
        EXPECT_TRUE(s.read_point(p.x, p.y, p.z, p.flag));
        out.push_back(p);
    }
    return out;
}

void fill(ZEBVtnTempFile& s, bool polygon, const std::vector<XY>& pts) {
    polygon ? s.begin_polygon() : s.begin_line();
    for (const XY& p : pts) s.add_point(p.x, p.y, 0);
}

std::unique_ptr<OGRPolygon> to_polygon(const std::vector<XY>& pts) {
    auto ring = std::make_unique<OGRLinearRing>();
    for (const XY& p : pts) ring->addPoint(p.x, p.y);
    ring->addPoint(pts[0].x, pts[0].y);
    auto poly = std::make_unique<OGRPolygon>();
    poly->addRingDirectly(ring.release());
    return poly;
}

std::unique_ptr<OGRPolygon> to_polygon(const std::vector<P>& pts) {
    std::vector<XY> xy;
    for (const P& p : pts) xy.push_back({p.x, p.y});
    return to_polygon(xy);
}

// Area of the ring on one side of the cut line, by GEOS.
double half_area(const std::vector<XY>& ring, int axis, double value, bool upper) {
    const double big = 1e6;
    std::vector<XY> box;
    if (axis == 1)
        box = upper ? std::vector<XY>{{-big, value}, {big, value}, {big, big}, {-big, big}}
                    : std::vector<XY>{{-big, -big}, {big, -big}, {big, value}, {-big, value}};
    else
        box = upper ? std::vector<XY>{{value, -big}, {big, -big}, {big, big}, {value, big}}
                    : std::vector<XY>{{-big, -big}, {value, -big}, {value, big}, {-big, big}};
    auto poly = to_polygon(ring);
    auto half = to_polygon(box);
    std::unique_ptr<OGRGeometry> cut(poly->Intersection(half.get()));
    if (!cut) return -1;
    const auto t = wkbFlatten(cut->getGeometryType());
    if (t == wkbPolygon) return cut->toPolygon()->get_Area();
    if (t == wkbMultiPolygon) return cut->toMultiPolygon()->get_Area();
    if (t == wkbGeometryCollection) return cut->toGeometryCollection()->get_Area();
    return 0;
}

}  // namespace

TEST(VtnTempFile, LineCuts) {
    ZEBVtnTempFile s;
    ASSERT_TRUE(s.is_open());
    int lo = -1, hi = -1;

    fill(s, false, {{0, -1}, {0, 1}});
    auto runs = s.split_run(0, 0, 1, lo, hi);
    ASSERT_EQ(lo, 1);
    ASSERT_EQ(hi, 1);
    auto low = read_run(s, runs[0]), high = read_run(s, runs[1]);
    ASSERT_EQ(low.size(), 2u);
    ASSERT_EQ(high.size(), 2u);
    EXPECT_EQ(low[0].y, -1);
    EXPECT_EQ(low[0].flag, 0);
    EXPECT_EQ(low[1].y, 0);
    EXPECT_EQ(low[1].flag, 1);
    EXPECT_EQ(high[0].y, 0);
    EXPECT_EQ(high[0].flag, 1);
    EXPECT_EQ(high[1].y, 1);

    // Wholly above: the very run; lying on the line: lower.
    fill(s, false, {{0, 1}, {5, 2}, {6, 0}});
    runs = s.split_run(0, 0, 1, lo, hi);
    EXPECT_EQ(runs, std::vector<int64_t>{0});
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    fill(s, false, {{0, 0}, {5, 0}});
    runs = s.split_run(0, 0, 1, lo, hi);
    EXPECT_EQ(runs, std::vector<int64_t>{0});
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 0);

    // A stretch along the line between crossings stays with the lower side: nothing of the
    // line is lost, nothing is held twice.
    struct Along {
        const char* what;
        std::vector<XY> line;
        std::vector<std::vector<XY>> low, high;
    } const along[] = {
        {"from above to below", {{0, 1}, {1, 0}, {3, 0}, {4, -1}}, {{{1, 0}, {3, 0}, {4, -1}}}, {{{0, 1}, {1, 0}}}},
        {"from below to above", {{0, -1}, {1, 0}, {3, 0}, {4, 1}}, {{{0, -1}, {1, 0}, {3, 0}}}, {{{3, 0}, {4, 1}}}},
        {"starting on the line",
         {{0, 0}, {2, 0}, {3, 1}, {4, -1}},
         {{{0, 0}, {2, 0}}, {{3.5, 0}, {4, -1}}},
         {{{2, 0}, {3, 1}, {3.5, 0}}}},
    };
    for (const Along& c : along) {
        SCOPED_TRACE(c.what);
        fill(s, false, c.line);
        runs = s.split_run(0, 0, 1, lo, hi);
        ASSERT_EQ(lo, int(c.low.size()));
        ASSERT_EQ(hi, int(c.high.size()));
        for (int k = 0; k < lo + hi; ++k) {
            const auto got = read_run(s, runs[size_t(k)]);
            const auto& want = k < lo ? c.low[size_t(k)] : c.high[size_t(k - lo)];
            ASSERT_EQ(got.size(), want.size()) << k;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].x, want[i].x) << k << " " << i;
                EXPECT_EQ(got[i].y, want[i].y) << k << " " << i;
            }
        }
    }

    // Too short to cut.
    fill(s, false, {{0, -1}});
    EXPECT_TRUE(s.split_run(0, 0, 1, lo, hi).empty());
    EXPECT_EQ(lo + hi, 0);
    fill(s, true, {{0, -1}, {0, 1}});
    EXPECT_TRUE(s.split_run(0, 0, 1, lo, hi).empty());

    // A zigzag across x = 0 gives alternating stretches in line order, z interpolated.
    s.begin_line();
    s.add_point(-1, 0, 0);
    s.add_point(1, 1, 2);
    s.add_point(-1, 2, 2);
    s.add_point(1, 3, 2);
    runs = s.split_run(0, 0, 0, lo, hi);
    ASSERT_EQ(lo, 2);
    ASSERT_EQ(hi, 2);
    low = read_run(s, runs[0]);
    ASSERT_EQ(low.size(), 2u);
    EXPECT_DOUBLE_EQ(low[1].y, 0.5);
    EXPECT_DOUBLE_EQ(low[1].z, 1.0);
    EXPECT_EQ(read_run(s, runs[1]).size(), 3u);  // (0,1.5) (-1,2) (0,2.5)
    EXPECT_EQ(read_run(s, runs[2]).size(), 3u);
    // Runs made by a cut can be cut again.
    runs = s.split_run(runs[2], 1.0, 1, lo, hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 1);
    EXPECT_TRUE(s.good());
}

TEST(VtnTempFile, PolygonPiecesMatchGeosOnBothSides) {
    struct Case {
        const char* what;
        std::vector<XY> ring;  // counter-clockwise; each case also runs reversed
        int axis;
        double value;
        int low_rings, high_rings;
    };
    const std::vector<XY> square{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const std::vector<XY> u{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
    const std::vector<XY> diamond{{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    const std::vector<XY> step{{-1, -1}, {1, -1}, {1, 0}, {2, 0}, {2, 1}, {-1, 1}};
    const std::vector<XY> comb{{0, 0}, {5, 0}, {5, 2}, {4, 2}, {4, 1}, {3, 1}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    // Two diamonds walked as one ring that touches itself at the origin.
    const std::vector<XY> lobes{{0, 0}, {-1, 2}, {-2, 0.5}, {-1, -1}, {0, 0}, {1, -1}, {2, 0}, {1, 1}};
    // A square below y = 0 whose only way across it is a spike of width 1e-12.
    const std::vector<XY> spike{{-1, -3}, {1, -3}, {1, -1}, {1e-12, -1}, {0, 2}, {0, -1}, {-1, -1}};
    const Case cases[] = {
        {"square at x = 0", square, 0, 0, 1, 1},
        {"hair-thin spike across the line", spike, 1, 0, 1, 1},
        {"self-touching ring, touch on the line", lobes, 0, 0, 1, 1},
        {"self-touching ring, cut through the touch", lobes, 1, 0, 1, 1},
        {"self-touching ring, cut beside the touch", lobes, 1, 0.5, 1, 2},
        {"square at y = 0.5", square, 1, 0.5, 1, 1},
        {"U across both arms", u, 1, 2, 1, 2},
        {"U down the middle", u, 0, 1.5, 1, 1},
        {"U along its inner bottom", u, 1, 1, 1, 2},
        {"vertex on the line, passing", diamond, 1, 0, 1, 1},
        {"edge along the line", step, 1, 0, 1, 1},
        {"comb of three teeth", comb, 1, 1.5, 1, 3},
        {"comb cut between teeth", comb, 0, 2.5, 1, 1},
    };
    ZEBVtnTempFile s;
    for (const Case& c : cases) {
        for (bool reversed : {false, true}) {
            std::vector<XY> ring = c.ring;
            if (reversed) std::reverse(ring.begin(), ring.end());
            SCOPED_TRACE(std::string(c.what) + (reversed ? " (clockwise)" : ""));
            fill(s, true, ring);
            EXPECT_EQ(s.is_counter_clockwise(0), !reversed);
            int lo = 0, hi = 0;
            const auto runs = s.split_run(0, c.value, c.axis, lo, hi);
            ASSERT_EQ(lo, c.low_rings);
            ASSERT_EQ(hi, c.high_rings);
            double area[2] = {0, 0};
            // A ring that touches itself is not valid as one ring, nor are its pieces.
            const bool valid = to_polygon(ring)->IsValid();
            for (int k = 0; k < lo + hi; ++k) {
                const auto piece = read_run(s, runs[size_t(k)]);
                auto poly = to_polygon(piece);
                if (valid) EXPECT_TRUE(poly->IsValid()) << "piece " << k;
                area[k < lo ? 0 : 1] += poly->get_Area();
                // Pieces keep the orientation of their ring (a hair-thin sliver has none).
                if (poly->get_Area() > 1e-9) EXPECT_EQ(ZEBVtnTempFile::ring_is_counter_clockwise(piece), !reversed);
                for (const P& p : piece) {
                    const double on = c.axis == 0 ? p.x : p.y;
                    if (p.flag) {
                        EXPECT_DOUBLE_EQ(on, c.value);
                    }
                    if (k < lo) EXPECT_LE(on, c.value + 1e-12);
                    else EXPECT_GE(on, c.value - 1e-12);
                }
            }
            EXPECT_NEAR(area[0], half_area(ring, c.axis, c.value, false), 1e-9);
            EXPECT_NEAR(area[1], half_area(ring, c.axis, c.value, true), 1e-9);
        }
    }
    // A ring that touches the line without crossing it stays whole.
    fill(s, true, {{0, 0}, {1, 1}, {-1, 1}});
    int lo = 0, hi = 0;
    EXPECT_EQ(s.split_run(0, 0, 1, lo, hi), std::vector<int64_t>{0});
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(s.runaway_count(), 0);
}

TEST(VtnTempFile, SquareAtXZeroCarriesTheTwoCutPoints) {
    ZEBVtnTempFile s;
    fill(s, true, {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
    int lo = 0, hi = 0;
    const auto runs = s.split_run(0, 0, 0, lo, hi);
    ASSERT_EQ(runs.size(), 2u);
    for (int64_t r : runs) {
        const auto piece = read_run(s, r);
        ASSERT_EQ(piece.size(), 4u);
        int cut = 0;
        for (const P& p : piece) cut += p.flag;
        EXPECT_EQ(cut, 2);
    }
}

TEST(VtnTempFile, RandomStarPolygonsAgreeWithGeos) {
    ZEBVtnTempFile s;
    unsigned seed = 7;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) % 1000) / 1000.0;
    };
    for (int trial = 0; trial < 60; ++trial) {
        // A star-shaped ring around the origin, crossing the cut lines many times.
        const int n = 5 + trial % 40;
        std::vector<XY> ring;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n, r = 0.3 + rnd();
            ring.push_back({r * std::cos(a), r * std::sin(a)});
        }
        if (trial % 2) std::reverse(ring.begin(), ring.end());
        const int axis = trial % 3 == 0 ? 0 : 1;
        const double value = (rnd() - 0.5) * 0.8;
        fill(s, true, ring);
        int lo = 0, hi = 0;
        const auto runs = s.split_run(0, value, axis, lo, hi);
        double area[2] = {0, 0};
        for (int k = 0; k < lo + hi; ++k) {
            auto poly = to_polygon(read_run(s, runs[size_t(k)]));
            area[k < lo ? 0 : 1] += poly->get_Area();
        }
        EXPECT_NEAR(area[0], half_area(ring, axis, value, false), 1e-9) << trial;
        EXPECT_NEAR(area[1], half_area(ring, axis, value, true), 1e-9) << trial;
    }
}

// Oracle: same_area over the ring clip_ring_to_side makes. The check that sums the clipped ring
// without making it must decide alike, also for rings that come back to their first point,
// repeat points and lie along the cut line.
TEST(VtnTempFile, AreaCheckWithoutTheClippedRingDecidesAsWithIt) {
    std::mt19937 gen(424242);
    int agree = 0, disagree = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = 3 + int(gen() % 14);
        std::vector<P> run;
        for (int i = 0; i < n; ++i) {
            // A coarse grid puts points on the cut line and repeats them.
            P p{double(int(gen() % 7) - 3), double(int(gen() % 7) - 3), 0, 0};
            if (i > 0 && gen() % 5 == 0) p = run[0];
            run.push_back(p);
        }
        const int axis = int(gen() % 2);
        const double value = double(int(gen() % 5) - 2) + (gen() % 2 ? 0.5 : 0.0);
        std::vector<uint8_t> codes;
        ZEBVtnTempFile::classify_run(run, value, axis, codes);
        for (uint8_t side : {ZEBVtnTempFile::kBelow, ZEBVtnTempFile::kAbove}) {
            // Traced rings stand in for any candidate: the ring itself, a piece, or nothing.
            std::vector<std::vector<P>> rings;
            if (gen() % 3 == 0) rings.push_back(run);
            std::vector<P> clip;
            ZEBVtnTempFile::clip_ring_to_side(run, codes, value, axis, side, clip);
            if (gen() % 2 == 0) rings.push_back(clip);
            const bool want = ZEBVtnTempFile::same_area(rings, clip);
            ASSERT_EQ(ZEBVtnTempFile::clipped_area_agrees(run, codes, value, axis, side, rings), want) << trial;
            (want ? agree : disagree)++;
        }
    }
    // Both answers occur, so the table tests the decision and not one side of it.
    EXPECT_GT(agree, 100);
    EXPECT_GT(disagree, 100);
}
