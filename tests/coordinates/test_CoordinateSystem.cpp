// Oracles: PROJ's geodesic routines on a sphere for the great-circle distance; the datums'
// published a and 1/f for the ellipsoids.
#include <geodesic.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "base_lib/ZEBObject.h"
#include "coordinates/CCoordinateSystem.h"
#include "coordinates/CEllipsoid.h"

namespace {
using CsPtr = std::unique_ptr<CCoordinateSystem, ZEBObjectReleaser>;

TEST(CoordinateSystem, FactoryBuildsTheDefinedDatums) {
    struct Row {
        int type;
        const wchar_t* name;
        double a, rf;
    } rows[] = {
        {1, L"BEIJING54", 6378245, 298.3},
        {2, L"XIAN80", 6378140, 298.257},
        {3, L"WGS84", 6378137, 298.257223563},
    };
    for (const Row& r : rows) {
        CsPtr cs(CCoordinateSystemFactory::CreateDefinedCoordinateSystem(r.type));
        ASSERT_NE(cs, nullptr) << r.type;
        EXPECT_EQ(cs->getType(), r.type);
        EXPECT_STREQ(cs->getName(), r.name);
        EXPECT_EQ(cs->getA(), r.a);
        // Compared exactly: the expected value is the same division of the same doubles, so there
        // is no rounding to allow for.
        EXPECT_EQ(cs->getF(), 1.0 / r.rf);
    }
    // 9999 is the type that a custom system reports, yet this factory builds only the three
    // defined datums and returns null for it.
    for (int bad : {0, 4, -1, 9999}) EXPECT_EQ(CCoordinateSystemFactory::CreateDefinedCoordinateSystem(bad), nullptr);
    EXPECT_EQ(CCoordinateSystem_WGS84().getF(), 0.0033528106647474805);
}

TEST(CoordinateSystem, CustomKeepsItsValuesAndCopiesOwnTheName) {
    // A negative axis and a zero flattening are no usable ellipsoid; they show that the values are
    // stored without being checked.
    CsPtr cs(CCoordinateSystemFactory::CreateCustomCoordinateSystem(L"mine", -1.0, 0.0));
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->getType(), 9999);
    EXPECT_STREQ(cs->getName(), L"mine");
    EXPECT_EQ(cs->getA(), -1.0);
    EXPECT_EQ(CCoordinateSystem_CUSTOM(nullptr, 1, 2).getName(), nullptr);
    EXPECT_EQ(CCoordinateSystem().getType(), 0);

    // A copy frees its own name (a shared one would be freed twice).
    auto copy = std::make_unique<CCoordinateSystem_XIAN80>(CCoordinateSystem_XIAN80());
    CCoordinateSystem_XIAN80 assigned;
    assigned = *copy;
    // The source of the assignment is destroyed before the name is read, so a name shared between
    // the two would dangle here.
    copy.reset();
    EXPECT_STREQ(assigned.getName(), L"XIAN80");
}

TEST(CoordinateSystem, DistanceMatchesGeodesicOnTheSphere) {
    geod_geodesic sphere;
    // With a flattening of 0 the geodesic becomes a great circle. The library takes degrees with
    // latitude before longitude, the same order as get_distance.
    geod_init(&sphere, 6378137.0, 0.0);
    // Besides ordinary pairs there is an exactly antipodal one, (10, 20) to (-10, -160), a nearly
    // antipodal one on the equator, and two identical points. For the last the distance is 0 and
    // only the absolute 1e-9 of the tolerance is left.
    const double pts[][4] = {{0, 0, 0, 1},       {30, 117, 40, 116}, {-33.9, 18.4, 51.5, -0.1},
                             {10, 20, -10, -160}, {0, 0, 0, 179.9},    {45, 45, 45, 45}};
    for (const auto& p : pts) {
        double s12 = 0;
        geod_inverse(&sphere, p[0], p[1], p[2], p[3], &s12, nullptr, nullptr);
        const double d = CCoordinateSystem::get_distance(p[0], p[1], p[2], p[3]);
        // The eight-decimal pi costs about 1e-9 of the distance.
        EXPECT_NEAR(d, s12, 1e-8 * s12 + 1e-9) << p[0] << "," << p[1] << " " << p[2] << "," << p[3];
    }
    // One degree of arc on this sphere: 6378137 * pi / 180 = 111319.49 m.
    EXPECT_NEAR(CCoordinateSystem::get_distance(0, 0, 0, 1), 111319.49, 0.01);
}

TEST(Ellipsoid, AxesAgreeWithTheDatumsFlattening) {
    // The ellipsoids are plain objects freed by delete, whereas the coordinate systems go through
    // the releaser, so each row needs two kinds of pointer.
    struct Row {
        std::unique_ptr<CEllipsoid> e;
        CsPtr cs;
        const char* name;
    } rows[] = {
        {std::unique_ptr<CEllipsoid>(CEllipsoid::create_WGS84_ellipsoid()), CsPtr(new CCoordinateSystem_WGS84),
         "WGS-84坐标系"},
        {std::unique_ptr<CEllipsoid>(CEllipsoid::create_BJ54_ellipsoid()), CsPtr(new CCoordinateSystem_BEIJING54),
         "北京-54坐标系"},
        {std::unique_ptr<CEllipsoid>(CEllipsoid::create_XIAN80_ellipsoid()), CsPtr(new CCoordinateSystem_XIAN80),
         "西安-80坐标系"},
    };
    for (const Row& r : rows) {
        ASSERT_NE(r.e, nullptr);
        const double f = r.cs->getF();
        EXPECT_EQ(r.e->get_name(), r.name);
        EXPECT_EQ(r.e->get_long_radius(), r.cs->getA());
        // The short radii are published to 0.1 mm.
        EXPECT_NEAR(r.e->get_short_radius(), r.cs->getA() * (1 - f), 1e-4) << r.name;
        // A short radius that is off by 0.1 mm shifts the flattening by about 1.6e-11, which is
        // well inside 1e-10.
        EXPECT_NEAR(r.e->get_alpha(), f, 1e-10) << r.name;
        // The value is the square of the first eccentricity, 2f - f * f, and not its root; for
        // WGS84 that is about 0.00669. The second one below is squared as well.
        EXPECT_NEAR(r.e->get_first_e(), 2 * f - f * f, 1e-10) << r.name;
        EXPECT_NEAR(r.e->get_second_e(), (2 * f - f * f) / ((1 - f) * (1 - f)), 1e-10) << r.name;
    }
    CEllipsoid e("x", 2, 1);
    // The copy is changed and the source is read afterwards, so name and radius must not be
    // shared.
    CEllipsoid copy = e;
    copy.set_name("y");
    copy.set_short_radius(1.5);
    EXPECT_EQ(e.get_name(), "x");
    EXPECT_EQ(e.get_short_radius(), 1.0);
}
}  // namespace
