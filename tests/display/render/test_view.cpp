// View transform: fitting, envelopes and pixels against hand-worked tables; layer-to-view
// reprojection against PROJ (a tmerc pipeline from the layer's meridian to the view's).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

#include "coordinates/CCoordinateSystem.h"
#include "coordinates/CProjection.h"
#include "coordinates/ProjOracle.h"
#include "platform/Canvas.h"
#include "render_test_util.h"

using render_test::TestFeatureLayer;
using render_test::TestRasterLayer;

namespace {

// The arguments go minx, maxx, miny, maxy, one axis after the other, while the ZEBEnvlopeD
// constructor takes minx, miny, maxx, maxy. The valid flag is not compared, so a test that cares
// about it checks it separately.
void expect_envelope(const ZEBEnvlopeD& e, double minx, double maxx, double miny, double maxy) {
    EXPECT_DOUBLE_EQ(e.minx, minx);
    EXPECT_DOUBLE_EQ(e.maxx, maxx);
    EXPECT_DOUBLE_EQ(e.miny, miny);
    EXPECT_DOUBLE_EQ(e.maxy, maxy);
}

TEST(DisplayCondition, NewViewShowsItsCentreAtScaleOne) {
    // Runs the same checks on a view by itself and on one held by a map without layers. With
    // nothing to fit, both show 800 x 600 display units around (0, 0), and reading the envelope
    // leaves the default flag set.
    for (bool inMap : {false, true}) {
        auto* view = new CDisplayCondition;
        render_test::MapPtr map(inMap ? new CGisMap(L"m", view) : nullptr);
        // Only one of the two holders gets the view: the map when there is one, otherwise this
        // releaser. Giving it to both would release it twice.
        std::unique_ptr<CDisplayCondition, ZEBObjectReleaser> alone(inMap ? nullptr : view);
        view->set_frame(800, 600);
        ZEBEnvlopeD e = view->get_envlope();
        expect_envelope(e, -400, 400, -300, 300);
        EXPECT_TRUE(e.valid);
        EXPECT_TRUE(view->get_is_default_envlope());
        EXPECT_TRUE(view->get_label_dodge());
    }
}

// The fitted scale is the larger of width / frame width and height / frame height, so the whole
// box stays visible. For 10 x 5 in 100 x 100 pixels that is max(0.1, 0.05) = 0.1; for 10 x 50 it
// is max(0.1, 0.5) = 0.5. The centre becomes the middle of the box.
TEST(DisplayCondition, SetEnvlopeTable) {
    struct Case {
        ZEBEnvlopeD e;
        int w, h;
        bool ok;
        double cx, cy, scale;
    };
    const Case cases[] = {
        {ZEBEnvlopeD(10, 0, 0, 5), 100, 100, true, 5, 2.5, 0.1},   // minx above maxx
        {ZEBEnvlopeD(0, 0, 10, 5), 100, 100, true, 5, 2.5, 0.1},
        {ZEBEnvlopeD(0, 0, 10, 50), 100, 100, true, 5, 25, 0.5},   // the taller axis decides
        {ZEBEnvlopeD(3, 4, 3, 4), 100, 100, true, 3, 4, 7},        // a point keeps the scale
        {ZEBEnvlopeD(0, 0, 10, 5), 100, 0, false, 1, 2, 7},         // frame without height
        {ZEBEnvlopeD(0, 0, 10, 5), -5, 100, false, 1, 2, 7},
        {ZEBEnvlopeD(), 100, 100, false, 1, 2, 7},                  // not valid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.e.minx << "," << c.e.miny << "," << c.e.maxx << "," << c.e.maxy);
        CDisplayCondition view;
        view.set_frame(c.w, c.h);
        // Centre (1, 2) and scale 7 match no fitted result in the table, so a refused envelope
        // shows up as these values still being there.
        view.set_center(_ZEB_POINT_D(1, 2));
        view.set_scale(7);
        // The setters above have marked the view dirty. Clearing the flag here lets the last check
        // tell whether set_envlope itself changed the view: accepted boxes set the flag, refused
        // ones leave it clear.
        view.set_dirty(false);
        EXPECT_EQ(view.set_envlope(c.e), c.ok);
        EXPECT_DOUBLE_EQ(view.get_center().x, c.cx);
        EXPECT_DOUBLE_EQ(view.get_center().y, c.cy);
        EXPECT_DOUBLE_EQ(view.get_scale(), c.scale);
        EXPECT_EQ(view.get_dirty(), c.ok);
    }
}

TEST(DisplayCondition, DefaultViewFitsVisibleLayersUntilPlaced) {
    auto* view = new CDisplayCondition;
    CGisMap map(L"m", view);
    view->set_frame(100, 50);
    auto* hidden = new TestFeatureLayer("hidden", nullptr, ZEBEnvlopeD(-1000, -1000, 1000, 1000));
    // If the hidden layer counted, its 2000 x 2000 box would dominate the fit and give a scale of
    // 40 in this frame instead of 0.3.
    hidden->SetVisible(false);
    map.add_layer(hidden);
    map.add_layer(new TestFeatureLayer("empty", nullptr));  // the empty box (0, -1) adds nothing
    // Nothing usable yet: the view keeps trying.
    expect_envelope(view->get_envlope(), -50, 50, -25, 25);
    EXPECT_TRUE(view->get_is_default_envlope());
    map.add_layer(new TestFeatureLayer("a", nullptr, ZEBEnvlopeD(0, 0, 10, 10)));
    // The two visible boxes join to 30 x 15. In a 100 x 50 frame both axes give 0.3, so the view
    // matches the joined box exactly and (0, 10) is its top-left corner.
    map.add_layer(new TestRasterLayer(ZEBEnvlopeD(20, -5, 30, 0)));
    // The first pixel conversion fits the view: [0, 30] x [-5, 10] at scale 0.3.
    const POINT p = view->get_pixel(_ZEB_POINT_D(0, 10));
    EXPECT_FALSE(view->get_is_default_envlope());
    EXPECT_DOUBLE_EQ(view->get_scale(), 0.3);
    EXPECT_EQ(p.x, 0);
    expect_envelope(view->get_envlope_full(), 0, 30, -5, 10);
    // Once placed by hand, the view no longer refits.
    view->set_scale(2);
    map.add_layer(new TestFeatureLayer("far", nullptr, ZEBEnvlopeD(1e6, 1e6, 2e6, 2e6)));
    // 100 pixels at scale 2 make 200 units. A refit to take in the new far layer would give a
    // width of at least 2e6.
    EXPECT_DOUBLE_EQ(view->get_envlope().get_width(), 200);
}

// The expected pixels follow x' = trunc((x - minx) / scale + 0.5) and y' = trunc((maxy - y) /
// scale + 0.5), with y turned over because pixel rows run downwards. For (1, 199) both give 0.5 +
// 0.5 = 1. Truncation works toward zero, so results just left of or above the frame still land on
// pixel 0.
TEST(DisplayCondition, PixelRoundingTable) {
    CDisplayCondition view;
    view.set_frame(100, 100);
    view.set_scale(2);
    view.set_center(_ZEB_POINT_D(100, 100));  // envelope [0, 200] x [0, 200]
    struct Case {
        double x, y;
        int px, py;
    };
    const Case cases[] = {
        {0, 200, 0, 0},           // the top-left corner
        {-1, 200, 0, 0},          // half a pixel left: -0.5 + 0.5 truncates to 0
        {-1.4, 200, 0, 0},        // 0.7 pixels left: -0.2 truncates toward zero
        {-3.2, 200, -1, 0},       // 1.6 pixels left
        {0.999, 199.001, 0, 0},
        {1, 199, 1, 1},           // exactly half a pixel rounds up
        {200, 0, 100, 100},
        {1e300, -1e300, INT_MAX, INT_MAX},      // saturates
        {-1e300, 1e300, INT_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // Converting a double outside the int range is undefined in C++, so the huge coordinates
        // must be clamped before the conversion. The y signs in those two rows are opposite to x
        // because of the flipped axis.
        const POINT p = view.get_pixel(_ZEB_POINT_D(c.x, c.y));
        EXPECT_EQ(p.x, c.px);
        EXPECT_EQ(p.y, c.py);
    }
}

TEST(DisplayCondition, ScaleWithoutValueNeverDivides) {
    // NaN is listed because every ordered comparison with it is false: a guard written as s <= 0
    // would let it through, whereas one that requires s > 0 catches all three values.
    for (double s : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        CDisplayCondition view;
        view.set_frame(10, 20);
        view.set_scale(s);
        // The pixel envelope, one display unit per pixel.
        expect_envelope(view.get_envlope(), 0, 10, 0, 20);
        // The y axis is still flipped in this fallback: with a frame 20 pixels high, y = 5 lands
        // on row 20 - 5 = 15.
        const POINT p = view.get_pixel(_ZEB_POINT_D(3, 5));
        EXPECT_EQ(p.x, 3);
        EXPECT_EQ(p.y, 15);
    }
}

TEST(DisplayCondition, DirtyFlagMatrix) {
    using Op = void (*)(CDisplayCondition&);
    // Each row applies one setter to a fresh view. A setter in the first group marks the view
    // dirty even when the value does not change: label dodging is already on in a new view, yet
    // open_label_dodge sets the flag.
    struct Case {
        const char* name;
        Op op;
        bool dirty;
    };
    const Case cases[] = {
        {"set_frame", [](CDisplayCondition& v) { v.set_frame(5, 5); }, true},
        {"set_smallest_pixel", [](CDisplayCondition& v) { v.set_smallest_pixel(1, 1); }, true},
        {"set_center", [](CDisplayCondition& v) { v.set_center(_ZEB_POINT_D(1, 1)); }, true},
        {"set_scale", [](CDisplayCondition& v) { v.set_scale(3); }, true},
        {"open_label_dodge", [](CDisplayCondition& v) { v.open_label_dodge(); }, true},
        {"close_label_dodge", [](CDisplayCondition& v) { v.close_label_dodge(); }, true},
        {"set_projection", [](CDisplayCondition& v) { v.set_projection(nullptr); }, true},
        {"set_coordinateSystem", [](CDisplayCondition& v) { v.set_coordinateSystem(nullptr); }, true},
        {"set_selection_color", [](CDisplayCondition& v) { v.set_selection_color(1); }, false},
        {"set_selection_line_width", [](CDisplayCondition& v) { v.set_selection_line_width(4); }, false},
        {"set_anglecenter", [](CDisplayCondition& v) { v.set_anglecenter(_ZEB_POINT_D(1, 1)); }, false},
        {"set_angle", [](CDisplayCondition& v) { v.set_angle(30); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDisplayCondition view;
        // A new view starts dirty, so the flag has to be cleared before the setter runs or every
        // row would read true.
        EXPECT_TRUE(view.get_dirty());
        view.set_dirty(false);
        c.op(view);
        EXPECT_EQ(view.get_dirty(), c.dirty);
        EXPECT_EQ(view.get_angle(), 0);
    }
}

// Sizes are pixels / 96 * 0.0254 metres, and the distance scale is the width in display units over
// that physical width: 1000 pixels at scale 0.5 are 500 units on about 0.2646 m, roughly 1890.
TEST(DisplayCondition, PhysicalSizeInFloatingPoint) {
    CDisplayCondition view;
    view.set_frame(1000, 48);
    // 96 dpi: 1000 px are 10.4166 inches, not 10; 48 px are half an inch, not 0.
    EXPECT_NEAR(view.get_frame_width_meter(), 1000.0 / 96 * 0.0254, 1e-12);
    EXPECT_NEAR(view.get_frame_height_meter(), 0.0127, 1e-12);
    view.set_scale(0.5);
    EXPECT_NEAR(view.get_distance_scale(), 500 / (1000.0 / 96 * 0.0254), 1e-9);
    // A zero frame width would be a divisor in both calculations below, so each reports 0 instead.
    view.set_frame(0, 10);
    EXPECT_EQ(view.get_distance_scale(), 0);
    const double box[4] = {0, 0, 30, 10};
    EXPECT_EQ(view.math_scale(box), 0);
    view.set_frame(10, 10);
    // The box is read as minx, miny, maxx, maxy, and the larger ratio wins again: max(30 / 10, 10
    // / 10) = 3.
    EXPECT_DOUBLE_EQ(view.math_scale(box), 3);
    EXPECT_EQ(view.math_scale(nullptr), 0);
}

// Without a coordinate system the extents pass through unchanged, which leaves the flags to look
// at. The display direction returns a valid box for an input marked invalid, and the map direction
// returns an invalid one for a valid input, so callers cannot read the input's flag from the
// result.
TEST(DisplayCondition, EnvelopeTransformsCarryTheirValidFlags) {
    CDisplayCondition view;
    ZEBEnvlopeD e(1, 2, 3, 4);
    e.valid = false;
    const ZEBEnvlopeD d = view.get_display_envlope(e, nullptr);
    EXPECT_TRUE(d.valid);
    expect_envelope(d, 1, 3, 2, 4);
    const ZEBEnvlopeD m = view.get_map_envlope(ZEBEnvlopeD(1, 2, 3, 4), nullptr);
    EXPECT_FALSE(m.valid);
    expect_envelope(m, 1, 3, 2, 4);
}

using ProjPtr = std::unique_ptr<CProjection, ZEBObjectReleaser>;

TEST(DisplayCondition, ReprojectionMatchesProj) {
    // Oracle: PROJ, layer plane (3-degree custom meridian 117) -> lon/lat -> view plane (6-degree
    // custom meridian 120), both on WGS84 as the view's coordinate system says.
    const std::string ell = " +ellps=WGS84";
    // The two pipelines differ only in the central meridian. The zone width does not appear in
    // them, since it does not alter a transverse Mercator projection whose meridian is given
    // explicitly.
    const ProjOp layerPlane("+proj=tmerc +lat_0=0 +k=1 +x_0=500000 +y_0=0 +lon_0=117" + ell);
    const ProjOp viewPlane("+proj=tmerc +lat_0=0 +k=1 +x_0=500000 +y_0=0 +lon_0=120" + ell);
    ASSERT_TRUE(layerPlane.ok() && viewPlane.ok());
    CDisplayCondition view;
    view.set_coordinateSystem(new CCoordinateSystem_WGS84);
    view.set_projection(CGaussProjection::createCustomGuassProjection(2, 120));
    ProjPtr layer(CGaussProjection::createCustomGuassProjection(1, 117));
    // The longitudes lie on both sides of the layer's meridian and up to four degrees west of the
    // view's, so a wrong sign or a swapped meridian cannot cancel out.
    for (double lon : {116.0, 117.5, 119.0}) {
        for (double lat : {20.0, 35.0, 50.0}) {
            SCOPED_TRACE(testing::Message() << lon << " " << lat);
            // PROJ takes radians here, while the view's own longitude and latitude input further
            // down is in degrees.
            const PJ_COORD src = layerPlane.fwd(proj_torad(lon), proj_torad(lat));
            const PJ_COORD want = viewPlane.fwd(proj_torad(lon), proj_torad(lat));
            const _ZEB_POINT_D got = view.get_display_point(_ZEB_POINT_D(src.xy.x, src.xy.y), layer.get(), true);
            // Plane coordinates are in metres, so the tolerance is one centimetre.
            EXPECT_NEAR(got.x, want.xy.x, 1e-2);
            EXPECT_NEAR(got.y, want.xy.y, 1e-2);
            // And back to the layer plane.
            const _ZEB_POINT_D back = view.get_map_point(got, layer.get(), false);
            EXPECT_NEAR(back.x, src.xy.x, 1e-2);
            EXPECT_NEAR(back.y, src.xy.y, 1e-2);
            // A layer without projection is longitude and latitude.
            const _ZEB_POINT_D fromGeo = view.get_display_point(_ZEB_POINT_D(lon, lat), nullptr);
            EXPECT_NEAR(fromGeo.x, want.xy.x, 1e-2);
            EXPECT_NEAR(fromGeo.y, want.xy.y, 1e-2);
        }
    }
}

TEST(DisplayCondition, UntouchedWithoutCoordinateSystemOrWithTheSameProjection) {
    CDisplayCondition view;
    view.set_projection(CGaussProjection::createCustomGuassProjection(2, 120));
    // A separate object with the same parameters as the view's projection. The point must come
    // back unchanged although the two pointers differ, so the match cannot rest on identity.
    ProjPtr same(CGaussProjection::createCustomGuassProjection(2, 120));
    const _ZEB_POINT_D p(500123.5, 3900000.25);
    // No coordinate system: nothing is projected.
    EXPECT_DOUBLE_EQ(view.get_display_point(p, same.get()).x, p.x);
    view.set_coordinateSystem(new CCoordinateSystem_WGS84);
    const _ZEB_POINT_D q = view.get_display_point(p, same.get());
    EXPECT_DOUBLE_EQ(q.x, p.x);
    EXPECT_DOUBLE_EQ(q.y, p.y);
    // A projection that writes nothing leaves the point as it was.
    view.set_projection(CUTMProjection::createStandardUTMProjection(false));
    const _ZEB_POINT_D u = view.get_display_point(p, nullptr);
    EXPECT_DOUBLE_EQ(u.x, p.x);
    EXPECT_DOUBLE_EQ(u.y, p.y);
}

}  // namespace
