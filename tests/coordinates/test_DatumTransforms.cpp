// Oracles: PROJ's cart (geocentric) and helmert (seven parameters, coordinate frame, exact).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ProjOracle.h"
#include "coordinates/CCoordTrans4Param.h"
#include "coordinates/CCoordTrans7Param.h"
#include "coordinates/CCoordTransRightAngleParam.h"
#include "coordinates/CEllipsoid.h"

namespace {
// The converter takes pi as 3.1415926; PROJ is fed the radians it really uses.
constexpr double kPi7 = 3.1415926;
// The shorter pi is off by 5.4e-8, which at 180 degrees comes to about 0.34 m on the equator. With
// exact radians the comparison at 1e-4 would fail.
double used_radians(double deg) { return deg * kPi7 / 180.0; }
// A half circle has 180 * 3600 = 648000 arc seconds. The full pi is used here, because these
// angles do not pass through the degree conversion above.
constexpr double kArcsec = M_PI / 648000.0;

std::string cart(const CEllipsoid& e) {
    // std::to_string writes six decimals, enough for radii given to 0.1 mm.
    return "+proj=cart +a=" + std::to_string(e.get_long_radius()) + " +b=" + std::to_string(e.get_short_radius());
}

TEST(Geocentric, BothDirectionsMatchCart) {
    const std::unique_ptr<CEllipsoid> ells[] = {std::unique_ptr<CEllipsoid>(CEllipsoid::create_WGS84_ellipsoid()),
                                               std::unique_ptr<CEllipsoid>(CEllipsoid::create_BJ54_ellipsoid()),
                                               std::unique_ptr<CEllipsoid>(CEllipsoid::create_XIAN80_ellipsoid())};
    // Latitude, longitude and height. The points cover both hemispheres and all longitude
    // quadrants, lie close to the poles and the date line, and include a latitude just below zero.
    const double pts[][3] = {{0, 0, 0},       {30, 117, 100},   {-30, 117, 100},  {-45, -60, 500},
                             {89.9, 10, 0},   {-89.9, 170, 0},  {45, -170, 1000}, {60, 179.9, -50},
                             {-1e-9, -100, 0}, {10, 90, 20000}, {-60, -179.5, 3}};
    for (const auto& e : ells) {
        const ProjOp oracle(cart(*e));
        ASSERT_TRUE(oracle.ok());
        CCoordTransRightAngleParam t(e.get());
        for (const auto& p : pts) {
            SCOPED_TRACE(testing::Message() << e->get_long_radius() << ": " << p[0] << "," << p[1] << "," << p[2]);
            // PROJ takes the longitude first, while the table has the latitude first.
            const PJ_COORD want = oracle.fwd(used_radians(p[1]), used_radians(p[0]), p[2]);
            t.set_B(p[0]);
            t.set_L(p[1]);
            t.set_H(p[2]);
            ASSERT_TRUE(t.trans_to_rightangle());
            EXPECT_NEAR(t.get_X(), want.xyz.x, 1e-4);
            EXPECT_NEAR(t.get_Y(), want.xyz.y, 1e-4);
            EXPECT_NEAR(t.get_Z(), want.xyz.z, 1e-4);

            // Back from PROJ's point: southern latitudes converge like northern ones.
            t.set_X(want.xyz.x);
            t.set_Y(want.xyz.y);
            t.set_Z(want.xyz.z);
            ASSERT_TRUE(t.trans_to_earth());
            const PJ_COORD geo = oracle.inv(want.xyz.x, want.xyz.y, want.xyz.z);
            // PROJ's radians are turned into degrees with the same short pi as on the way in;
            // otherwise the angles would differ by more than 1e-9.
            EXPECT_NEAR(t.get_B(), geo.lpz.phi * 180.0 / kPi7, 1e-9);
            EXPECT_NEAR(t.get_L(), geo.lpz.lam * 180.0 / kPi7, 1e-9);
            EXPECT_NEAR(t.get_H(), geo.lpz.z, 1e-4);
            EXPECT_NEAR(t.get_B(), p[0], 1e-9);
            EXPECT_NEAR(t.get_L(), p[1], 1e-9);
        }
    }
}

TEST(Geocentric, PolarAxisTakesThePoleZPointsTo) {
    std::unique_ptr<CEllipsoid> e(CEllipsoid::create_WGS84_ellipsoid());
    CCoordTransRightAngleParam t(e.get());
    for (double sign : {1.0, -1.0}) {
        t.set_X(0);
        t.set_Y(0);
        // On the axis the latitude must take the sign of Z, and the height is what remains beyond
        // the short radius, 100 m. The longitude has no meaning there and is not checked.
        t.set_Z(sign * (e->get_short_radius() + 100));
        ASSERT_TRUE(t.trans_to_earth());
        EXPECT_NEAR(t.get_B(), sign * 90.0, 1e-12);
        EXPECT_NEAR(t.get_H(), 100.0, 1e-6);
    }
    // X and Y are both negative, so a plain arctangent of Y / X would give 45 degrees; the signs
    // have to select the third quadrant, -135.
    t.set_X(-1000000);
    t.set_Y(-1000000);
    t.set_Z(0);
    ASSERT_TRUE(t.trans_to_earth());
    EXPECT_NEAR(t.get_L(), -135.0, 1e-4);
}

TEST(Geocentric, EllipsoidStaysTheCallers) {
    CEllipsoid a("a", 6378137, 6356752.3142), b("b", 6378245, 6356863.0188);
    CCoordTransRightAngleParam t(&a);
    t.set_ellipsoid(&b);  // a stack object: deleting it would crash
    t.set_ellipsoid(&b);
    EXPECT_EQ(t.get_ellipsoid(), &b);
    ASSERT_TRUE(t.trans_to_rightangle());
    // No angle or height was set, so the point lies on the equator at longitude 0, where X is the
    // long radius. The value is that of b, which shows that the replacement is in use.
    EXPECT_EQ(t.get_X(), 6378245);

    CCoordTransRightAngleParam none(nullptr);
    none.set_X(5);
    EXPECT_FALSE(none.trans_to_rightangle());
    EXPECT_FALSE(none.trans_to_earth());
    // Without an ellipsoid both directions return false, and the stored coordinates stay as they
    // were.
    EXPECT_EQ(none.get_X(), 5);
}

struct Seven {
    double dx, dy, dz, rx, ry, rz, ppm;  // rotations in arc seconds
};

void apply(CCoordTrans7Param& t, const Seven& s) {
    t.set_dx(s.dx);
    t.set_dy(s.dy);
    t.set_dz(s.dz);
    // The converter wants radians, and below a plain ratio for the scale: 3.2 ppm becomes 3.2e-6.
    t.set_rx(s.rx * kArcsec);
    t.set_ry(s.ry * kArcsec);
    t.set_rz(s.rz * kArcsec);
    t.set_k(s.ppm * 1e-6);
}

// The same parameters go to PROJ unscaled, since its helmert takes arc seconds and ppm. A mistake
// in the units of apply would therefore show up as a difference.
std::string helmert(const Seven& s) {
    auto n = [](double v) { return std::to_string(v); };
    return "+proj=helmert +convention=coordinate_frame +exact +x=" + n(s.dx) + " +y=" + n(s.dy) + " +z=" + n(s.dz) +
           " +rx=" + n(s.rx) + " +ry=" + n(s.ry) + " +rz=" + n(s.rz) + " +s=" + n(s.ppm);
}

const Seven kParamSets[] = {
    {-15.8, 120.4, 85.3, 2.1, -1.7, 0.9, 3.2},
    {100, -200, 50, 3600, -1800, 7200, -25},  // large angles pin the rotation order
    {0, 0, 0, 0, 0, 0, 0},
};

// The points on the X and Z axes isolate single columns of the rotation matrix, so a wrong sign or
// order cannot hide in a sum.
const POINT_Z kGeocentric[] = {{-2509815.1524, 4925790.0091, 3170423.6862},
                               {6378137, 0, 0},
                               {-1000000, -5000000, -3700000},
                               {0, 0, 6356752.3142}};

TEST(SevenParam, TransformMatchesHelmertCoordinateFrame) {
    for (const Seven& s : kParamSets) {
        const ProjOp oracle(helmert(s));
        ASSERT_TRUE(oracle.ok());
        CCoordTrans7Param t;
        apply(t, s);
        for (const POINT_Z& p : kGeocentric) {
            const PJ_COORD want = oracle.fwd(p.x, p.y, p.z);
            const POINT_Z got = t.TransCoord(p);
            EXPECT_NEAR(got.x, want.xyz.x, 1e-5) << s.rx;
            EXPECT_NEAR(got.y, want.xyz.y, 1e-5) << s.rx;
            EXPECT_NEAR(got.z, want.xyz.z, 1e-5) << s.rx;
        }
    }
}

// A network of 8 points some 200 km across, with heights, targets from PROJ.
std::vector<TRANS_POINT> network(const Seven& s) {
    // Declared before the converter, which refers to it without owning it, so it is destroyed
    // after it.
    std::unique_ptr<CEllipsoid> e(CEllipsoid::create_BJ54_ellipsoid());
    CCoordTransRightAngleParam geo(e.get());
    const ProjOp oracle(helmert(s));
    const double bl[8][3] = {{30, 116, 50},     {30.9, 116.2, 800}, {31.5, 117.9, 20},  {30.2, 117.6, 300},
                             {31.1, 116.9, 1500}, {29.8, 116.9, 5},  {30.6, 117.3, 120}, {31.8, 116.5, 60}};
    std::vector<TRANS_POINT> pts;
    for (const auto& p : bl) {
        geo.set_B(p[0]);
        geo.set_L(p[1]);
        geo.set_H(p[2]);
        geo.trans_to_rightangle();
        const PJ_COORD t = oracle.fwd(geo.get_X(), geo.get_Y(), geo.get_Z());
        // The converter's geocentric coordinates are the source and PROJ's result is the target,
        // so the estimate below is compared with parameters that are known exactly.
        pts.push_back({geo.get_X(), geo.get_Y(), geo.get_Z(), t.xyz.x, t.xyz.y, t.xyz.z});
    }
    return pts;
}

TEST(SevenParam, EstimationRecoversKnownParameters) {
    const Seven s = kParamSets[0];
    const std::vector<TRANS_POINT> pts = network(s);
    CCoordTrans7Param t;
    ASSERT_TRUE(t.CalculateTrans7Param(pts.data(), static_cast<int>(pts.size())));
    EXPECT_NEAR(t.get_dx(), s.dx, 1e-3);
    EXPECT_NEAR(t.get_dy(), s.dy, 1e-3);
    EXPECT_NEAR(t.get_dz(), s.dz, 1e-3);
    EXPECT_NEAR(t.get_rx() / kArcsec, s.rx, 1e-3);
    EXPECT_NEAR(t.get_ry() / kArcsec, s.ry, 1e-3);
    EXPECT_NEAR(t.get_rz() / kArcsec, s.rz, 1e-3);
    EXPECT_NEAR(t.get_k() * 1e6, s.ppm, 1e-3);
    // The seven values partly compensate each other over a small area, so the fitted points are
    // checked as well as the single parameters.
    for (const TRANS_POINT& p : pts) {
        const POINT_Z q = t.TransCoord({p.sx, p.sy, p.sz});
        EXPECT_NEAR(q.x, p.tx, 1e-3);
        EXPECT_NEAR(q.y, p.ty, 1e-3);
        EXPECT_NEAR(q.z, p.tz, 1e-3);
    }
}

TEST(SevenParam, ShiftsAndIdentity) {
    const POINT_Z src[] = {{-2509815, 4925790, 3170423}, {-2400000, 4900000, 3250000}, {-2600000, 4880000, 3200000},
                           {-2500000, 4950000, 3100000}};
    // A pure shift must leave rotations and scale at zero, and a shift of zero must give the
    // identity.
    for (const POINT_Z shift : {POINT_Z{10, -5, 2}, POINT_Z{0, 0, 0}}) {
        std::vector<TRANS_POINT> pts;
        for (const POINT_Z& p : src) pts.push_back({p.x, p.y, p.z, p.x + shift.x, p.y + shift.y, p.z + shift.z});
        CCoordTrans7Param t;
        ASSERT_TRUE(t.CalculateTrans7Param(pts.data(), static_cast<int>(pts.size())));
        EXPECT_NEAR(t.get_dx(), shift.x, 1e-6);
        EXPECT_NEAR(t.get_dy(), shift.y, 1e-6);
        EXPECT_NEAR(t.get_dz(), shift.z, 1e-6);
        for (double v : {t.get_rx(), t.get_ry(), t.get_rz(), t.get_k()}) EXPECT_NEAR(v, 0, 1e-12);
    }
}

TEST(SevenParam, TooFewOrDegeneratePointsAreRefused) {
    std::vector<TRANS_POINT> all = network(kParamSets[0]);
    const TRANS_POINT same = all[0];
    std::vector<TRANS_POINT> collinear;
    for (int i = 0; i < 4; ++i) {
        // The point moves by 0, 1/4, 1/2 and 3/4 of the way between two network points. A rotation
        // about that line is left undetermined, so more than three points do not help.
        TRANS_POINT p = all[0];
        const double f = i * 0.25;
        p.sx += f * (all[1].sx - all[0].sx);
        p.sy += f * (all[1].sy - all[0].sy);
        p.sz += f * (all[1].sz - all[0].sz);
        collinear.push_back(p);
    }
    struct Row {
        const char* what;
        std::vector<TRANS_POINT> pts;
    } rows[] = {
        {"none", {}},
        {"one", {all[0]}},
        {"two", {all[0], all[1]}},
        {"three identical", {same, same, same}},
        {"four on a line", collinear},
    };
    for (const Row& r : rows) {
        CCoordTrans7Param t;
        // A mark that shows whether a refused estimation has written to the parameters.
        t.set_dx(42);
        EXPECT_FALSE(t.CalculateTrans7Param(r.pts.data(), static_cast<int>(r.pts.size()))) << r.what;
        EXPECT_EQ(t.get_dx(), 42) << r.what;  // the old parameters stay
    }
    CCoordTrans7Param t;
    EXPECT_FALSE(t.CalculateTrans7Param(nullptr, 5));
    // Three points in general position are accepted and two are refused above, so three is the
    // minimum.
    EXPECT_TRUE(t.CalculateTrans7Param(all.data(), 3));
}

TEST(FourParam, PlaneTransform) {
    // The expected values follow x' = dx + (1 + k)(x cos r + y sin r) and y' = dy + (1 + k)(y cos
    // r - x sin r). In the last row, with r = pi and k = 0.5, the x of 2 becomes 1 - 1.5 * 2 = -2.
    struct Row {
        double dx, dy, r, k;
        POINT_Z in, out;
    } rows[] = {
        {10, -20, 0, 0, {1, 2, 3}, {11, -18, 0}},
        {0, 0, M_PI / 2, 0, {1, 2, 3}, {2, -1, 0}},
        {5, 5, 0, 1, {1, 2, 3}, {7, 9, 0}},
        {1, 2, M_PI, 0.5, {2, 0, 0}, {-2, 2, 0}},
    };
    for (const Row& r : rows) {
        CCoordTrans4Param t;
        t.set_dx(r.dx);
        t.set_dy(r.dy);
        t.set_r(r.r);
        t.set_k(r.k);
        const POINT_Z got = t.TransCoord(r.in);
        EXPECT_NEAR(got.x, r.out.x, 1e-12);
        EXPECT_NEAR(got.y, r.out.y, 1e-12);
        // The transform is a plane one: the height is not carried over, and an input of 3 comes
        // out as exactly 0.
        EXPECT_EQ(got.z, 0.0);
    }
    CCoordTrans4Param zero;
    EXPECT_EQ(zero.get_dx() + zero.get_dy() + zero.get_r() + zero.get_k(), 0.0);
}
}  // namespace
