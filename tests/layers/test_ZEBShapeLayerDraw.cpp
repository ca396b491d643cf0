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
#include "layers_test_util.h"

namespace {

struct Feature {
    std::string wkt;
    std::string name;
};

// Writes a shapefile with one text field "name" through GDAL.
void make_shp(const std::string& path, OGRwkbGeometryType type, const std::vector<Feature>& features) {
    layers_test::Dataset ds = layers_test::ogr_create(path);
    ASSERT_TRUE(ds);
    OGRLayer* layer = ds->CreateLayer("t", nullptr, type, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn field("name", OFTString);
    field.SetWidth(20);
    ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
    for (const Feature& f : features) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, f.name.c_str());
        OGRGeometry* g = nullptr;
        if (!f.wkt.empty()) ASSERT_EQ(OGRGeometryFactory::createFromWkt(f.wkt.c_str(), nullptr, &g), OGRERR_NONE);
        feature.SetGeometryDirectly(g);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

std::string line_wkt(int n, double y) {
    std::string s = "LINESTRING (";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(1 + 98.0 * i / (n - 1)) + " " + std::to_string(y);
    return s + ")";
}

// Records what the layer asks of the renderer.
class RecordingWork : public CDrawWork {
public:
    std::vector<std::string> calls;
    std::vector<CStyle*> styles;
    std::function<void()> afterPoint;

    void DrawPoint(pl::Canvas*, CPointStyle*, _ZEB_POINT_D p, bool selected) override {
        calls.push_back("point " + std::to_string(int(p.x)) + (selected ? " selected" : ""));
        if (afterPoint) afterPoint();
    }
    void DrawLine(pl::Canvas*, CLineStyle*, bool) override {
        calls.push_back("line " + std::to_string(g_drawBuffers.orgPointCount));
    }
    void DrawLinetest(pl::Canvas*, CLineStyle*, bool, CFeatureLayerDrawCache* cache) override {
        calls.push_back("linetest " + std::to_string(cache ? cache->GetCount() : -1));
    }
    void DrawPolygon(pl::Canvas*, CStyle* style, bool) override {
        styles.push_back(style);
        calls.push_back("polygon " + std::to_string(g_drawBuffers.orgPointCount));
    }
    void DrawPolygonRings(pl::Canvas*, CStyle* style, bool, const _ZEB_POINT_D*, const unsigned* counts,
                          unsigned rings) override {
        styles.push_back(style);
        std::string s = "rings";
        for (unsigned k = 0; k < rings; ++k) s += " " + std::to_string(counts[k]);
        calls.push_back(s);
    }
    void DrawLable(pl::Canvas*, ZEBFeatureLayer*, const char* text) override {
        calls.push_back(std::string("label ") + text);
    }
};

struct ReleaseLayer {
    void operator()(ZEBShapeLayer* l) const { ZEBReleaseObject(l); }
};
using LayerPtr = std::unique_ptr<ZEBShapeLayer, ReleaseLayer>;

// An index that answers a fixed list.
struct ListIndex : ZEBSpatialIndexEngine {
    std::vector<int> ids;
    int* create_id_list(ZEBEnvlopeD, int& count) override {
        count = static_cast<int>(ids.size());
        int* out = static_cast<int*>(ZEBMalloc(sizeof(int) * ids.size()));
        std::copy(ids.begin(), ids.end(), out);
        return out;
    }
};

struct ShapeDraw : testing::Test {
    std::string dir = layers_test::make_temp_dir();
    // A 100 x 100 frame showing (0, 0) - (100, 100) at one unit per pixel.
    std::unique_ptr<CGisMap, ZEBObjectReleaser> map{new CGisMap(L"t", nullptr)};
    RecordingWork work;
    pl::Canvas canvas{100, 100};

    void SetUp() override {
        CDisplayCondition* v = map->get_display_condition();
        v->set_frame(100, 100);
        v->set_envlope(ZEBEnvlopeD(0, 0, 100, 100));
        work.BeginWork(map.get());
    }
    LayerPtr layer_of(const std::string& name, OGRwkbGeometryType type, const std::vector<Feature>& f) {
        const std::string path = dir + "/" + name + ".shp";
        make_shp(path, type, f);
        return LayerPtr(ZEBShapeLayer::open(path.c_str()));
    }
    std::vector<std::string> draw(ZEBShapeLayer* l, bool labels = false) {
        work.calls.clear();
        CDisplayCondition* v = map->get_display_condition();
        if (labels) {
            l->SetLabelIndex(0);
            l->draw_label(&canvas, &work, v);
        } else {
            l->do_draw(&work, &canvas, v);
        }
        return work.calls;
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
    EXPECT_EQ(draw(l.get()), (Calls{"polygon 4", "polygon 4"}));

    // A group render whose values miss a feature draws it with the default style.
    auto* group = new CGroupRender(0);
    auto* narrowStyle = new CStyle;
    group->Add(L"narrow", narrowStyle);
    l->SetRender(group);
    draw(l.get());
    ASSERT_EQ(work.styles.size(), 4u);
    EXPECT_EQ(work.styles[2], narrowStyle);
    EXPECT_EQ(work.styles[3], group->GetStyle());

    // An attached index decides which features are drawn, in its order.
    auto* index = new ListIndex;
    index->ids = {2, 1, 7};  // 7 is past the layer: no feature, nothing drawn
    l->set_spatial_index_engine(index);
    EXPECT_EQ(draw(l.get()), (Calls{"polygon 4", "polygon 4"}));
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
    work.afterPoint = [] { g_editBusy.store(true); };
    EXPECT_EQ(draw(pts.get()), (Calls{"point 10"}));
    g_editBusy.store(false);
}

// Byte rasters of the same shapefile: ours through the map drawing, GDAL's by gdal_rasterize.
struct Raster {
    int w, h;
    std::vector<unsigned char> on;
};

Raster gdal_raster(const std::string& shp, const std::string& tif, int w, int h, const double* e, bool touched) {
    char cmd[2048];
    std::remove(tif.c_str());
    std::snprintf(cmd, sizeof cmd, "gdal_rasterize -q %s -burn 1 -ot Byte -ts %d %d -te %.17g %.17g %.17g %.17g '%s' '%s'",
                  touched ? "-at" : "", w, h, e[0], e[1], e[2], e[3], shp.c_str(), tif.c_str());
    Raster r{w, h, {}};
    if (std::system(cmd) != 0) return r;
    GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
    if (ds == nullptr) return r;
    r.on.resize(static_cast<size_t>(w) * h);
    if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, r.on.data(), w, h, GDT_Byte, 0, 0) != CE_None)
        r.on.clear();
    GDALClose(ds);
    return r;
}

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
    const std::vector<Case> cases = {{donut, 200, 100, {0, 0, 200, 100}}, {world, 720, 360, {-180, -90, 180, 90}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shp);
        // Inside: what GDAL fills by pixel centres; outside: what it does not even touch (the
        // outline marks islands smaller than a pixel too).
        const Raster inside = gdal_raster(c.shp, dir + "/inside.tif", c.w, c.h, c.e, false);
        const Raster touched = gdal_raster(c.shp, dir + "/touched.tif", c.w, c.h, c.e, true);
        ASSERT_EQ(inside.on.size(), static_cast<size_t>(c.w) * c.h);
        ASSERT_EQ(touched.on.size(), inside.on.size());

        ZEBShapeLayer* layer = ZEBShapeLayer::open(c.shp.c_str());
        ASSERT_NE(layer, nullptr);
        auto* style = new CStyle(1, 0x0000FF, 0x0000FF, new CPointStyle);
        auto* render = new CSimpleRender;
        render->SetStyle(style);
        layer->SetRender(render);
        std::unique_ptr<CGisMap, ZEBObjectReleaser> map(new CGisMap(L"t", nullptr));
        map->add_layer(layer);
        CDisplayCondition* v = map->get_display_condition();
        v->set_frame(c.w, c.h);
        ASSERT_TRUE(v->set_envlope(ZEBEnvlopeD(c.e[0], c.e[1], c.e[2], c.e[3])));
        CDrawWork work;
        work.BeginWork(map.get());
        ASSERT_TRUE(work.DrawMap());
        const pl::Image& img = work.GetFrontCanvas().image();

        int compared = 0, differ = 0;
        // Only pixels whose neighbourhood GDAL burns alike: vertices round to the nearest pixel
        // corner and the outline runs through pixel centres, so edges may move by a pixel or two.
        constexpr int r = 2;
        for (int y = r; y + r < c.h; ++y) {
            for (int x = r; x + r < c.w; ++x) {
                const size_t at = static_cast<size_t>(y) * c.w + x;
                const bool filled = img.pixel(x, y) != pl::kWhite;
                bool allIn = true, noneTouched = true;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        const size_t n = at + static_cast<size_t>(dy * c.w + dx);
                        allIn = allIn && inside.on[n] != 0;
                        noneTouched = noneTouched && touched.on[n] == 0;
                    }
                if (!allIn && !noneTouched) continue;
                ++compared;
                if (filled != allIn) {
                    if (differ < 5) ADD_FAILURE() << "pixel " << x << "," << y << (allIn ? " not filled" : " filled");
                    ++differ;
                }
            }
        }
        EXPECT_GT(compared, c.w * c.h / 2);
        EXPECT_EQ(differ, 0);
    }
}

}  // namespace

namespace {

// Every registered label: its quadrilateral (turned with the text about its top-left corner).
std::vector<_ZEB_POINT_D> label_quad(const pl::Rect& r, double angle) {
    const double rad = -angle * 3.14159265358979323846 / 180;  // counter-clockwise on screen
    const double c = std::cos(rad), s = std::sin(rad);
    std::vector<_ZEB_POINT_D> q;
    for (auto [x, y] : {std::pair<double, double>{double(r.left), double(r.top)}, {double(r.right), double(r.top)},
                        {double(r.right), double(r.bottom)}, {double(r.left), double(r.bottom)}}) {
        const double dx = x - r.left, dy = y - r.top;
        q.emplace_back(r.left + dx * c - dy * s, r.top + dx * s + dy * c);
    }
    return q;
}

TEST(ShapeDrawLabels, LabelsNeverOverlapAndDrawOnlyInsideTheirRectangles) {
    // Oracle: GEOS (through OGR) for the overlap of the registered label outlines.
    const std::string dir = layers_test::make_temp_dir();
    const std::string data = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/";
    const std::string rivers = dir + "/rivers.shp";
    make_shp(rivers, wkbLineString,
             {{"LINESTRING (-170 10,-145 -15,-120 -40)", "Diagonal"}, {"LINESTRING (-30 -50,-30 40)", "Upright"},
              {"LINESTRING (-170 -55,170 -55)", "Across"}});
    auto frame = [&](bool labels, int& count, std::vector<pl::Rect>& rects, std::vector<double>& angles) {
        std::unique_ptr<CGisMap, ZEBObjectReleaser> map(new CGisMap(L"t", nullptr));
        for (const std::string& shp : {rivers, data + "naturalearth_lowres.shp", data + "naturalearth_cities.shp"}) {
            ZEBShapeLayer* layer = ZEBShapeLayer::open(shp.c_str());
            EXPECT_NE(layer, nullptr);
            if (layer == nullptr) continue;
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
        return work.GetFrontCanvas().image();
    };
    int none = 0, count = 0;
    std::vector<pl::Rect> rects, unused;
    std::vector<double> angles, unusedAngles;
    const pl::Image plain = frame(false, none, unused, unusedAngles);
    const pl::Image labelled = frame(true, count, rects, angles);
    ASSERT_GT(count, 150);
    // The diagonal and the upright river are labelled along their lines.
    EXPECT_GE(std::count_if(angles.begin(), angles.end(), [](double a) { return a != 0; }), 2);

    std::vector<std::unique_ptr<OGRGeometry>> outlines;
    for (int i = 0; i < count; ++i) {
        OGRLinearRing ring;
        for (const _ZEB_POINT_D& p : label_quad(rects[static_cast<size_t>(i)], angles[static_cast<size_t>(i)]))
            ring.addPoint(p.x, p.y);
        ring.closeRings();
        auto poly = std::make_unique<OGRPolygon>();
        poly->addRing(&ring);
        outlines.push_back(std::move(poly));
    }
    int overlaps = 0;
    for (size_t i = 0; i < outlines.size(); ++i)
        for (size_t j = i + 1; j < outlines.size(); ++j) {
            std::unique_ptr<OGRGeometry> both(outlines[i]->Intersection(outlines[j].get()));
            // Rectangles that share an edge meet without overlapping; turned corners are whole pixels.
            if (both && both->getDimension() == 2 && both->toPolygon()->get_Area() > 2.0) ++overlaps;
        }
    EXPECT_EQ(overlaps, 0);

    // Every pixel the labels changed lies in a registered label (a pixel of slack for the
    // rounded corners of turned ones).
    std::vector<OGREnvelope> boxes(outlines.size());
    for (size_t i = 0; i < outlines.size(); ++i) outlines[i]->getEnvelope(&boxes[i]);
    int outside = 0;
    for (int y = 0; y < labelled.height(); ++y)
        for (int x = 0; x < labelled.width(); ++x) {
            if (labelled.pixel(x, y) == plain.pixel(x, y)) continue;
            bool in = false;
            for (int i = 0; i < count && !in; ++i) {
                const OGREnvelope& b = boxes[static_cast<size_t>(i)];
                if (x + 0.5 < b.MinX - 1 || x + 0.5 > b.MaxX + 1 || y + 0.5 < b.MinY - 1 || y + 0.5 > b.MaxY + 1) continue;
                const OGRPoint centre(x + 0.5, y + 0.5);
                in = outlines[static_cast<size_t>(i)]->Distance(&centre) <= 1.0;
            }
            if (!in) ++outside;
        }
    EXPECT_EQ(outside, 0);
}

}  // namespace
