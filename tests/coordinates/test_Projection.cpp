// Oracle: PROJ's tmerc with scale 1 and the same central meridian and false easting.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ProjOracle.h"
#include "base_lib/ZEBObject.h"
#include "coordinates/CCoordinateSystem.h"
#include "coordinates/CProjection.h"

namespace {
using ProjPtr = std::unique_ptr<CProjection, ZEBObjectReleaser>;
using CsPtr = std::unique_ptr<CCoordinateSystem, ZEBObjectReleaser>;

// Turns a ground distance into degrees: one millimetre, 1e-3 / 111320, is about 9e-9 degrees.
constexpr double kMetresPerDegree = 111320.0;

// The number selects our datum and the string describes it to PROJ; the two must name the same
// ellipsoid, or the comparison measures their difference.
struct Datum {
    int type;
    const char* proj;  // the same ellipsoid for PROJ
};
const Datum kDatums[] = {
    {1, "+a=6378245 +rf=298.3"},
    {2, "+a=6378140 +rf=298.257"},
    {3, "+a=6378137 +rf=298.257223563"},
};

// kind: 1 or 2 standard 3/6-degree zones with the zone number, -1/-2 without it, 0 custom.
struct Case {
    int kind;
    double line;  // custom central meridian
    double lon;
    double cm, fe;  // what the zone rule must choose
};
// cm and fe are worked out by the zone rule. For 6-degree zones, 117 gives d = 19, the meridian 19
// * 6 + 3 = 117 and the easting (19 + 1) * 1000000 + 500000 = 20500000. For 3-degree zones, 116
// gives d = 38, the meridian 115.5 and 39500000. Without the zone number the easting is plain
// 500000.
const Case kCases[] = {
    // central meridians and 3 degrees off them
    {0, 117, 117, 117, 500000},
    {0, 117, 114, 117, 500000},
    {0, 117, 120, 117, 500000},
    {0, 120, 120, 120, 500000},
    // 6-degree zones: zone d covers [6d, 6d + 6)
    {2, 0, 117, 117, 20500000},
    {2, 0, 114, 117, 20500000},
    {2, 0, 119.999, 117, 20500000},
    {2, 0, 0, 3, 1500000},
    {2, 0, 5.999, 3, 1500000},
    {2, 0, 6, 9, 2500000},
    {-2, 0, 117, 117, 500000},
    // 3-degree zones are centred on 3d + 1.5
    {1, 0, 116, 115.5, 39500000},
    {1, 0, 117, 118.5, 40500000},
    {1, 0, 114, 115.5, 39500000},
    {-1, 0, 115.5, 115.5, 500000},
};

// The sign of kind carries the zone flag and its absolute value the zone width; line matters only
// for kind 0, which is created with type 2.
ProjPtr make(int kind, double line) {
    if (kind == 0) return ProjPtr(CGaussProjection::createCustomGuassProjection(2, line));
    return ProjPtr(CGaussProjection::createStandardGaussProjection(std::abs(kind), kind > 0));
}

// std::to_string writes six decimals, which holds the half-degree meridians and the whole-metre
// eastings used here exactly.
std::string tmerc(const Datum& d, double cm, double fe) {
    return "+proj=tmerc +lat_0=0 +k=1 +y_0=0 +lon_0=" + std::to_string(cm) + " +x_0=" + std::to_string(fe) + " " +
           d.proj;
}

// Runs each datum against each case at five latitudes. Both directions are compared with PROJ
// itself, not only with each other, so an error that cancels in a round trip is still found.
TEST(GaussProjection, ForwardAndInverseMatchTransverseMercator) {
    for (const Datum& d : kDatums) {
        CsPtr cs(CCoordinateSystemFactory::CreateDefinedCoordinateSystem(d.type));
        for (const Case& c : kCases) {
            ProjPtr p = make(c.kind, c.line);
            ASSERT_NE(p, nullptr);
            const ProjOp oracle(tmerc(d, c.cm, c.fe));
            ASSERT_TRUE(oracle.ok());
            for (double lat : {0.0, 15.0, 30.0, 45.0, 60.0}) {
                SCOPED_TRACE(testing::Message() << "datum " << d.type << " kind " << c.kind << " lon " << c.lon
                                                << " lat " << lat);
                // PROJ works in radians here, while ProjCal takes and returns degrees on the
                // geographic side.
                const PJ_COORD want = oracle.fwd(proj_torad(c.lon), proj_torad(lat));
                double x = 0, y = 0;
                p->ProjCal(cs.get(), c.lon, lat, x, y);
                // The eastings reach 40500000 m, yet the tolerance is one millimetre.
                EXPECT_NEAR(x, want.xy.x, 1e-3);
                EXPECT_NEAR(y, want.xy.y, 1e-3);

                if (c.kind < 0) continue;  // without the zone the inverse assumes zone 0
                double lon = 0, back = 0;
                // Starts from PROJ's coordinates instead of our own forward result, so the inverse
                // is judged independently.
                p->ProjInvCal(cs.get(), want.xy.x, want.xy.y, lon, back);
                EXPECT_NEAR(back, lat, 1e-3 / kMetresPerDegree);
                // A degree of longitude shrinks with the cosine of the latitude; scaling the
                // difference keeps the limit at one millimetre on the ground at 60 degrees as at
                // the equator.
                EXPECT_NEAR((lon - c.lon) * std::cos(proj_torad(lat)), 0.0, 1e-3 / kMetresPerDegree);
            }
        }
    }
}

// For longitude -1 the zone index must come out as 0, as truncating -1/6 gives, and not -1 as
// rounding down would. The expected values are therefore the meridian 3 and the easting 1500000,
// with the point four degrees west of the meridian.
TEST(GaussProjection, NegativeLongitudesStayInZoneZero) {
    const Datum& d = kDatums[2];
    CsPtr cs(new CCoordinateSystem_WGS84);
    ProjPtr p = make(2, 0);
    const ProjOp oracle(tmerc(d, 3, 1500000));
    const PJ_COORD want = oracle.fwd(proj_torad(-1.0), proj_torad(30.0));
    double x = 0, y = 0;
    p->ProjCal(cs.get(), -1.0, 30.0, x, y);
    EXPECT_NEAR(x, want.xy.x, 1e-3);
    EXPECT_NEAR(y, want.xy.y, 1e-3);
}

TEST(GaussProjection, RoundTripsAtZoneEdges) {
    CsPtr cs(new CCoordinateSystem_XIAN80);
    // Pairs on both sides of a zone border. With 6-degree zones 113.9999999 still belongs to
    // meridian 111 and 114 already to 117; with 3-degree zones 114 and 116.9999999 share 115.5 and
    // 117 opens the next zone.
    struct Edge {
        int type;
        double lon;
    } edges[] = {{2, 108}, {2, 113.9999999}, {2, 114}, {2, 0}, {2, 179.9999999},
                 {1, 114}, {1, 116.9999999}, {1, 117}, {1, 0.0}, {1, 2.9999999}};
    for (const Edge& e : edges) {
        ProjPtr p = make(e.type, 0);
        for (double lat : {0.0, 30.0, 60.0, -45.0}) {
            double x = 0, y = 0, lon = 0, back = 0;
            p->ProjCal(cs.get(), e.lon, lat, x, y);
            // The types are positive, so x contains the zone number. The inverse has to find the
            // same zone from x that the forward step chose from the longitude, otherwise the
            // result is off by a whole zone.
            p->ProjInvCal(cs.get(), x, y, lon, back);
            EXPECT_NEAR(back, lat, 1e-3 / kMetresPerDegree) << e.type << " " << e.lon << " " << lat;
            EXPECT_NEAR((lon - e.lon) * std::cos(proj_torad(lat)), 0, 1e-3 / kMetresPerDegree)
                << e.type << " " << e.lon << " " << lat;
        }
    }
}

TEST(GaussProjection, WithoutZoneTheInverseShiftsByWholeZones) {
    CsPtr cs(new CCoordinateSystem_WGS84);
    ProjPtr p = make(-2, 0);
    double x = 0, y = 0, lon = 0, lat = 0;
    p->ProjCal(cs.get(), 117.5, 30, x, y);
    p->ProjInvCal(cs.get(), x, y, lon, lat);
    // 117.5 lies in zone index 19, half a degree east of its meridian 117. With the number missing
    // the inverse uses meridian 3 and returns 3.5, which is 117.5 - 114.
    EXPECT_NEAR(lon, 117.5 - 19 * 6, 1e-8);
    EXPECT_NEAR(lat, 30, 1e-8);
}

TEST(GaussProjection, CreatorsAndFlags) {
    // Both creators take the zone type as 1 or 2 and answer other values with null.
    for (int bad : {0, 3, -1}) {
        EXPECT_EQ(CGaussProjection::createStandardGaussProjection(bad, true), nullptr);
        EXPECT_EQ(CGaussProjection::createCustomGuassProjection(bad, 120), nullptr);
    }
    struct Row {
        ProjPtr p;
        int gaussType;
        bool custom;
        double line;
        bool zone;
    } rows[] = {
        {ProjPtr(CGaussProjection::createStandardGaussProjection(1, true)), 1, false, 0, true},
        {ProjPtr(CGaussProjection::createStandardGaussProjection(2, false)), 2, false, 0, false},
        {ProjPtr(CGaussProjection::createCustomGuassProjection(1, 120)), 1, true, 120, false},
        {ProjPtr(CGaussProjection::createCustomGuassProjection(2, 117.5)), 2, true, 117.5, false},
    };
    for (const Row& r : rows) {
        // The Gauss getters are reached through the derived class, so the cast also checks what
        // the creator really built.
        auto* g = dynamic_cast<CGaussProjection*>(r.p.get());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->getType(), 1);
        EXPECT_EQ(g->getGaussType(), r.gaussType);
        EXPECT_EQ(g->getIsCustom(), r.custom);
        EXPECT_EQ(g->getLine(), r.line);
        EXPECT_EQ(g->getHasZone(), r.zone);
    }
    EXPECT_EQ(CProjection().getType(), 0);

    // Without a datum there is nothing to compute on: the point passes through.
    double x = 0, y = 0;
    // The outputs start at 0, so the input must actually be written to them.
    rows[0].p->ProjCal(nullptr, 117, 30, x, y);
    EXPECT_EQ(x, 117);
    EXPECT_EQ(y, 30);
}

TEST(GaussProjection, EqualityComparesEverythingThatMovesAPoint) {
    ProjPtr s3(make(-1, 0)), s6(make(-2, 0)), s6b(make(-2, 0)), z6(make(2, 0));
    ProjPtr c3(CGaussProjection::createCustomGuassProjection(1, 120));
    ProjPtr c6(CGaussProjection::createCustomGuassProjection(2, 120));
    ProjPtr c6b(CGaussProjection::createCustomGuassProjection(2, 121));
    ProjPtr utm(CUTMProjection::createStandardUTMProjection(false));
    // Each pair is compared in both directions, since isEqual is virtual behaviour of two
    // different objects and has to be symmetric.
    struct Row {
        const CProjection* a;
        const CProjection* b;
        bool equal;
    } rows[] = {
        {s6.get(), s6b.get(), true},
        {s3.get(), s6.get(), false},  // different zone widths place points differently
        {s6.get(), z6.get(), false},
        {c3.get(), c6.get(), true},  // a custom meridian ignores the zone width
        {c6.get(), c6b.get(), false},
        {c6.get(), s6.get(), false},
        {s6.get(), utm.get(), false},
        {s6.get(), nullptr, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.a->isEqual(r.b), r.equal);
        if (r.b) {
            EXPECT_EQ(r.b->isEqual(r.a), r.equal);
        }
    }
    CProjection base;
    // The base class describes no projection, so it does not even equal itself.
    EXPECT_FALSE(base.isEqual(&base));
}

TEST(UTMProjection, PassesPointsThroughAndComparesFlags) {
    ProjPtr u(CUTMProjection::createStandardUTMProjection(true));
    ProjPtr v(CUTMProjection::createStandardUTMProjection(true));
    ProjPtr w(CUTMProjection::createStandardUTMProjection(false));
    CsPtr cs(new CCoordinateSystem_WGS84);
    // The values -7 show that the outputs are written and not just left alone. Here the projection
    // copies its input in both directions, so degrees stay degrees and metres stay metres.
    double x = -7, y = -7;
    u->ProjCal(cs.get(), 117.25, 30.5, x, y);
    EXPECT_EQ(x, 117.25);
    EXPECT_EQ(y, 30.5);
    u->ProjInvCal(cs.get(), 500000, 3300000, x, y);
    EXPECT_EQ(x, 500000);
    EXPECT_EQ(y, 3300000);
    EXPECT_EQ(u->getType(), 2);
    auto* utm = dynamic_cast<CUTMProjection*>(u.get());
    EXPECT_TRUE(utm->getHasZone());
    EXPECT_FALSE(utm->getIsCustom());
    EXPECT_TRUE(u->isEqual(v.get()));
    EXPECT_FALSE(u->isEqual(w.get()));
}

TEST(GaussProjection, CopiesAreIndependent) {
    auto p = std::make_unique<CGaussProjection6>(117.0);
    CGaussProjection6 copy(*p);
    // Starts out built from a flag instead of a meridian, so the assignment has to replace its
    // state for isEqual to hold.
    CGaussProjection6 assigned(true);
    assigned = *p;
    // Both copies must still work once their source is gone.
    p.reset();
    EXPECT_TRUE(copy.isEqual(&assigned));
    EXPECT_EQ(copy.getLine(), 117.0);
}
}  // namespace
