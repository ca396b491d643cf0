// Shapefile drawing observed through a recording renderer, over shapefiles that GDAL's own
// writer made; the filled pixels checked against gdal_rasterize of the same files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base_lib/ZEBMalloc.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CFeatureLayerDrawCache.h"
#include "display/symbology/CLabelCache.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBSpatialIndexEngine.h"
#include "common/LabelOutlines.h"
#include "draw_test_util.h"
#include "layers_test_util.h"

namespace {

using layers_test::Feature;
using layers_test::RecordingWork;
using layers_test::make_shp;
using layers_test::line_wkt;


// Lets unique_ptr hand the layer back through ZEBReleaseObject instead of delete. unique_ptr skips
// its deleter for null, so a failed open simply gives an empty pointer that a test can assert on.
struct ReleaseLayer {
    void operator()(ZEBShapeLayer* l) const { ZEBReleaseObject(l); }
};
using LayerPtr = std::unique_ptr<ZEBShapeLayer, ReleaseLayer>;

// An index that answers a fixed list.
struct ListIndex : ZEBSpatialIndexEngine {
    // The ids are feature indexes, and the test that fills them chooses both the selection and the
    // order. The envelope passed to create_id_list is ignored, so the same list comes back for any
    // view.
    std::vector<int> ids;
    int* create_id_list(ZEBEnvlopeD, int& count) override {
        count = static_cast<int>(ids.size());
        // The array is a separate ZEBMalloc block and not the vector's own storage, so the vector
        // can be changed or destroyed without touching what the caller received.
        int* out = static_cast<int*>(ZEBMalloc(sizeof(int) * ids.size()));
        std::copy(ids.begin(), ids.end(), out);
        return out;
    }
};

struct ShapeDraw : layers_test::DrawFixture {
    // Writes the features to a shapefile in the fixture's folder and opens it. Reusing a name
    // reuses the path, so an earlier layer on that name should be released first, as the loop over
    // the cases does by keeping its pointer local to one pass.
    LayerPtr layer_of(const std::string& name, OGRwkbGeometryType type, const std::vector<Feature>& f) {
        const std::string path = dir + "/" + name + ".shp";
        make_shp(path, type, f);
        return LayerPtr(ZEBShapeLayer::open(path.c_str()));
    }
};

using Calls = std::vector<std::string>;

TEST_F(ShapeDraw, FeaturesReachTheRendererByTheirKind) {
    struct Case {
        const char* name;
        OGRwkbGeometryType type;
        std::vector<Feature> features;
        Calls drawn, labelled;
    };
    // The two lines lie on either side of the drawing limit: 30000 points is the largest count
    // still drawn, 30001 the first one refused.
    const std::string big = line_wkt(30000, 50), bigger = line_wkt(30001, 60);
    const std::vector<Case> cases = {
        {"points, a huge one left out, blank and empty names unlabelled",
         wkbPoint,
         {{"POINT (10 10)", "A"}, {"POINT (1e300 5)", "B"}, {"POINT (30 30)", "   "}, {"POINT (40 40)", ""},
          {"POINT (500 500)", "far"}},
         {"point 10", "point 30", "point 40"},
         {"label A"}},
        {"a line of two points goes through the draw cache, longer ones are drawn",
         wkbLineString,
         {{"LINESTRING (10 10,90 10)", "two"}, {"LINESTRING (10 20,50 30,90 20)", "three"}},
         {"linetest 1", "line 3"},
         {"label two", "label three"}},
        {"30000 points are drawn but not labelled, 30001 neither",
         wkbLineString,
         {{big, "big"}, {bigger, "bigger"}},
         {"line 30000"},
         {}},
        {"a polygon with a hole is one fill of its rings",
         wkbPolygon,
         {{"POLYGON ((10 10,90 10,90 90,10 90,10 10),(30 30,30 70,70 70,70 30,30 30))", "donut"},
          {"POLYGON ((1 1,5 1,5 5,1 1))", "tri"}},
         {"rings 5 5", "polygon 4"},
         {"label donut", "label tri"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerPtr l = layer_of("case", c.type, c.features);
        ASSERT_TRUE(l);
        // The same layer goes through two passes. The first records the geometry calls, and the
        // second, with true, records the label calls, so a feature can be expected in one list and
        // not in the other.
        EXPECT_EQ(draw(l.get()), c.drawn);
        EXPECT_EQ(draw(l.get(), true), c.labelled);
    }
}

TEST_F(ShapeDraw, SizeExtentSelectionStyleIndexAndEditStop) {
    LayerPtr l = layer_of("polys", wkbPolygon,
                          {{"POLYGON ((10 10,10.5 10,10.5 10.5,10 10))", "tiny"},
                           {"POLYGON ((20 10,20.5 10,20.5 30,20 10))", "narrow"},
                           {"POLYGON ((40 40,60 40,60 60,40 40))", "other"}});
    ASSERT_TRUE(l);
    // Smaller than the smallest drawable size both ways: skipped; narrow but tall: drawn.
    map->get_display_condition()->set_smallest_pixel(2, 2);
    // "tiny" is 0.5 by 0.5 units and drops out. "narrow" is just as thin but 20 units high, so one
    // large side is enough to keep it. The two calls left are "narrow" and "other".
    EXPECT_EQ(draw(l.get()), (Calls{"polygon 4", "polygon 4"}));

    // A group render whose values miss a feature draws it with the default style.
    auto* group = new CGroupRender(0);
    // The group is keyed on the value "narrow", which one feature carries. "other" matches no key
    // and must fall back to the group's own style.
    auto* narrowStyle = new CStyle;
    group->Add(L"narrow", narrowStyle);
    l->SetRender(group);
    draw(l.get());
    // The recorder keeps its styles from one draw to the next. The first draw left two entries and
    // this one adds two, so indexes 2 and 3 belong to the group render.
    ASSERT_EQ(work.styles.size(), 4u);
    EXPECT_EQ(work.styles[2], narrowStyle);
    EXPECT_EQ(work.styles[3], group->GetStyle());

    // An attached index decides which features are drawn, in its order.
    auto* index = new ListIndex;
    index->ids = {2, 1, 7};  // 7 is past the layer: no feature, nothing drawn
    l->set_spatial_index_engine(index);
    EXPECT_EQ(draw(l.get()), (Calls{"polygon 4", "polygon 4"}));
    // The index has to go before the next check: it ignores the view, so it would still offer
    // features 2 and 1 when the view lies beside the layer.
    l->set_spatial_index_engine(nullptr);

    // A view beside the layer draws nothing.
    map->get_display_condition()->set_envlope(ZEBEnvlopeD(1000, 1000, 1100, 1100));
    EXPECT_TRUE(draw(l.get()).empty());

    // Selected features are marked; an edit that starts stops the drawing before the next one.
    map->get_display_condition()->set_envlope(ZEBEnvlopeD(0, 0, 100, 100));
    LayerPtr pts = layer_of("pts", wkbPoint, {{"POINT (10 10)", "a"}, {"POINT (20 20)", "b"}, {"POINT (30 30)", "c"}});
    int selected[] = {1};
    pts->SetSelectedIds(selected, 1);
    EXPECT_EQ(draw(pts.get()), (Calls{"point 10", "point 20 selected", "point 30"}));
    // The hook runs from inside the drawing, after a point has been recorded. It plays the part of
    // an edit starting halfway, so the second and third points must not appear.
    work.afterPoint = [] { g_editBusy.store(true); };
    EXPECT_EQ(draw(pts.get()), (Calls{"point 10"}));
    // The flag is global to the process. Left set, it would stop the drawings of later tests as
    // well.
    g_editBusy.store(false);
}

// The donut has an outer ring from 10 to 190, a hole from 40 to 160 and an island from 100 to 120
// inside that hole. A fill that ignored either inner ring would differ from the oracle over a wide
// area, not just along the edges.
TEST(ShapeDrawOracle, FilledPixelsMatchGdalRasterizeAwayFromEdges) {
    // Oracle: gdal_rasterize of the same shapefile at the same size and extent.
    const std::string dir = layers_test::make_temp_dir();
    const std::string donut = dir + "/donut.shp";
    make_shp(donut, wkbPolygon,
             {{"MULTIPOLYGON (((10 10,190 10,190 90,10 90,10 10),(40 30,40 70,160 70,160 30,40 30)),"
               "((100 35,120 35,120 65,100 65,100 35)))", "d"}});
    const std::string world = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp";
    struct Case {
        std::string shp;
        int w, h;
        double e[4];
    };
    // Both cases use square pixels: the donut has one pixel to a unit, and the world has 720
    // pixels over 360 degrees, two to a degree.
    const std::vector<Case> cases = {{donut, 200, 100, {0, 0, 200, 100}}, {world, 720, 360, {-180, -90, 180, 90}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shp);
        ZEBShapeLayer* layer = ZEBShapeLayer::open(c.shp.c_str());
        ASSERT_NE(layer, nullptr);
        layers_test::expect_fill_like_rasterize(c.shp, layer, c.w, c.h, c.e, dir);
    }
}

}  // namespace

namespace {

// The same map is rendered twice, without and with labels. The registered label rectangles are
// tested against each other, and then each pixel that differs between the two images must be
// explained by one of those labels.
TEST(ShapeDrawLabels, LabelsNeverOverlapAndDrawOnlyInsideTheirRectangles) {
    // Oracle: GEOS (through OGR) for the overlap of the registered label outlines.
    const std::string dir = layers_test::make_temp_dir();
    const std::string data = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/";
    const std::string rivers = dir + "/rivers.shp";
    make_shp(rivers, wkbLineString,
             {{"LINESTRING (-170 10,-145 -15,-120 -40)", "Diagonal"}, {"LINESTRING (-30 -50,-30 40)", "Upright"},
              {"LINESTRING (-170 -55,170 -55)", "Across"}});
    // Renders one frame and returns its image. The label count, rectangles and angles come back
    // through the references, copied while the CDrawWork that holds them is still alive.
    auto frame = [&](bool labels, int& count, std::vector<pl::Rect>& rects, std::vector<double>& angles) {
        std::unique_ptr<CGisMap, ZEBObjectReleaser> map(new CGisMap(L"t", nullptr));
        for (const std::string& shp : {rivers, data + "naturalearth_lowres.shp", data + "naturalearth_cities.shp"}) {
            ZEBShapeLayer* layer = ZEBShapeLayer::open(shp.c_str());
            EXPECT_NE(layer, nullptr);
            if (layer == nullptr) continue;
            // Column 2 is used when the table has more than two columns, otherwise column 0, which
            // covers the small river table written above. Without this call no label column is
            // chosen, so the plain frame differs in its labels alone.
            if (labels) layer->SetLabelIndex(layer->get_field_count() > 2 ? 2 : 0);  // "name"
            map->add_layer(layer);
        }
        CDisplayCondition* v = map->get_display_condition();
        v->set_frame(1024, 768);
        v->set_envlope(ZEBEnvlopeD(-180, -90, 180, 90));
        CDrawWork work;
        work.BeginWork(map.get());
        EXPECT_TRUE(work.DrawMap());
        count = work.GetPlacedLabelCount();
        rects.assign(work.GetPlacedLabelRects(), work.GetPlacedLabelRects() + count);
        angles.assign(work.GetPlacedLabelAngles(), work.GetPlacedLabelAngles() + count);
        // The lambda's deduced return type is a value, so the caller gets its own image before the
        // work and the map are destroyed on return.
        return work.GetFrontCanvas().image();
    };
    int none = 0, count = 0;
    std::vector<pl::Rect> rects, unused;
    std::vector<double> angles, unusedAngles;
    const pl::Image plain = frame(false, none, unused, unusedAngles);
    const pl::Image labelled = frame(true, count, rects, angles);
    // Guards the checks below: with few or no labels, the overlap and pixel tests would pass
    // without proving anything.
    ASSERT_GT(count, 150);
    // The diagonal and the upright river are labelled along their lines.
    EXPECT_GE(std::count_if(angles.begin(), angles.end(), [](double a) { return a != 0; }), 2);

    std::vector<std::unique_ptr<OGRGeometry>> outlines;
    for (int i = 0; i < count; ++i)
        outlines.push_back(testlabels::label_outline(rects[static_cast<size_t>(i)], angles[static_cast<size_t>(i)]));
    // Turned corners are whole pixels.
    const int overlaps = testlabels::count_overlaps(outlines, 2.0);
    EXPECT_EQ(overlaps, 0);

    // Every pixel the labels changed lies in a registered label (a pixel of slack for the
    // rounded corners of turned ones).
    std::vector<OGREnvelope> boxes(outlines.size());
    for (size_t i = 0; i < outlines.size(); ++i) outlines[i]->getEnvelope(&boxes[i]);
    int outside = 0;
    for (int y = 0; y < labelled.height(); ++y)
        for (int x = 0; x < labelled.width(); ++x) {
            // An equal pixel needs no explanation. This also skips the slow geometry test for most
            // of a frame in which labels cover only part of the map.
            if (labelled.pixel(x, y) == plain.pixel(x, y)) continue;
            bool in = false;
            for (int i = 0; i < count && !in; ++i) {
                const OGREnvelope& b = boxes[static_cast<size_t>(i)];
                // A cheap box test before the GEOS distance. Pixel 10 has its centre at 10.5, so a
                // box ending at 9.4 is passed over because 10.5 is beyond 10.4. The margin equals
                // the distance allowed below, so no label that could explain the pixel is lost.
                if (x + 0.5 < b.MinX - 1 || x + 0.5 > b.MaxX + 1 || y + 0.5 < b.MinY - 1 || y + 0.5 > b.MaxY + 1) continue;
                const OGRPoint centre(x + 0.5, y + 0.5);
                in = outlines[static_cast<size_t>(i)]->Distance(&centre) <= 1.0;
            }
            if (!in) ++outside;
        }
    EXPECT_EQ(outside, 0);
}

}  // namespace
