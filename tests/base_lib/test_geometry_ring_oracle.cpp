// PointInRing against GEOS (through OGR's Contains and Distance) on random simple integer
// rings with extra collinear vertices, tested at grid points whose rays run through
// vertices and along edges.
#include <gtest/gtest.h>

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/geometry_ogr.h"

namespace {

using P = _ZEB_POINT_D;
using Ring = std::vector<P>;

// A star-shaped ring about a non-lattice centre; some vertices share the previous y so
// that edges lie along the rays.
Ring random_ring(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(4, 9), coord(0, 16), coin(0, 2);
    // The fractional centre never coincides with a lattice vertex, so atan2 always has a nonzero
    // offset to sort by.
    const double cx = 8.37, cy = 8.21;
    Ring r;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) r.emplace_back(coord(rng), coord(rng));
    std::sort(r.begin(), r.end(), [&](const P& a, const P& b) {
        return std::atan2(a.y - cy, a.x - cx) < std::atan2(b.y - cy, b.x - cx);
    });
    // The copied y may itself be a copy, so level runs can grow beyond two vertices. Moving
    // vertices after the sort can make the ring cross itself; the test drops such rings through
    // IsValid.
    for (std::size_t i = 1; i < r.size(); ++i)
        if (coin(rng) == 0) r[i].y = r[i - 1].y;
    return r;
}

// Inserts lattice points along edges, giving runs of collinear vertices.
Ring with_collinear_vertices(const Ring& r, std::mt19937& rng) {
    std::uniform_int_distribution<int> coin(0, 3);
    Ring out;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const P a = r[i], b = r[(i + 1) % r.size()];
        out.push_back(a);
        const int dx = int(b.x - a.x), dy = int(b.y - a.y);
        // For an edge from (2,5) to (6,5) g is 4 and the candidates are x = 3, 4 and 5. A repeated
        // vertex gives g = 0, so the loop does not run and nothing is divided by zero.
        const int g = std::gcd(std::abs(dx), std::abs(dy));
        for (int k = 1; k < g; ++k)
            if (coin(rng) != 0) out.emplace_back(a.x + dx / g * k, a.y + dy / g * k);
    }
    return out;
}

TEST(PointInRingOracle, MatchesGeosOnIntegerRingsWithCollinearRuns) {
    ASSERT_TRUE(OGRGeometryFactory::haveGEOS());
    std::mt19937 rng(424242);
    int rings = 0, checked = 0, runs = 0, mismatches = 0;
    while (rings < 250) {
        const Ring base = random_ring(rng);
        auto poly = ring_to_ogr(base);
        if (!poly->IsValid() || poly->get_Area() < 1) continue;
        // The GEOS polygon keeps the base ring. The added vertices lie exactly on its edges, so
        // both describe the same region.
        const Ring ring = with_collinear_vertices(base, rng);
        ++rings;
        for (std::size_t i = 0; i + 2 < ring.size(); ++i)
            runs += (ring[i].y == ring[i + 1].y && ring[i + 1].y == ring[i + 2].y);
        std::unique_ptr<OGRGeometry> boundary(poly->Boundary());
        // The answer must not depend on the direction in which the ring is walked.
        Ring rev(ring.rbegin(), ring.rend());
        std::vector<OrgPoint> org;
        for (const P& v : ring) org.push_back(OrgPoint{v.x, v.y});
        const int n = int(ring.size());
        for (int y = -1; y <= 17; ++y) {
            // Half steps from -1 to 17 give 37 columns by 19 rows, 703 points per ring, reaching
            // one unit beyond the vertices' range of 0 to 16.
            for (int x2 = -2; x2 <= 34; ++x2) {
                const P p(x2 / 2.0, y);
                OGRPoint pt(p.x, p.y);
                const double d = boundary->Distance(&pt);
                int expect;
                if (d == 0) {
                    expect = 1;
                } else if (d < 1e-9) {
                    // A half-step point off an edge is at least 0.5 / 22.6, about 0.02, away from
                    // it, so a tiny nonzero distance is rounding and says nothing certain.
                    continue;
                } else {
                    // Contains is false on the boundary as well, so code 1 has to be settled by
                    // distance before 0 (inside) and 2 (outside) are told apart.
                    expect = poly->Contains(&pt) ? 0 : 2;
                }
                ++checked;
                const int got = PointInRing(n, ring.data(), p);
                if (got != expect || PointInRing(n, rev.data(), p) != expect ||
                    PointInOrgRing(n, org.data(), p) != expect) {
                    if (++mismatches <= 5) {
                        std::string s;
                        for (const P& v : ring) s += "(" + std::to_string(int(v.x)) + "," + std::to_string(int(v.y)) + ")";
                        ADD_FAILURE() << "ring " << s << " point (" << p.x << "," << p.y << ") got " << got
                                      << " GEOS " << expect;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(runs, 50) << "the generator must produce runs along rays";
    EXPECT_GT(checked, 100000);
}

}  // namespace
