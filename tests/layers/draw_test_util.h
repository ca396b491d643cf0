// What the feature layers' drawing tests share: fixtures written through GDAL, a renderer
// that records what a layer asks of it, and gdal_rasterize as the oracle for filled pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "layers/ZEBFeatureLayer.h"
#include "display/symbology/CFeatureLayerDrawCache.h"
#include "layers_test_util.h"

namespace layers_test {

struct Feature {
    std::string wkt;
    std::string name;
};

// Writes a shapefile with one text field "name" through GDAL.
inline void make_shp(const std::string& path, OGRwkbGeometryType type, const std::vector<Feature>& features) {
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

// A line of n points across the frame at height y.
inline std::string line_wkt(int n, double y) {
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

// A 100 x 100 frame showing (0, 0) - (100, 100) at one unit per pixel, drawn into a
// recording renderer.
struct DrawFixture : testing::Test {
    std::string dir = make_temp_dir();
    std::unique_ptr<CGisMap, ZEBObjectReleaser> map{new CGisMap(L"t", nullptr)};
    RecordingWork work;
    pl::Canvas canvas{100, 100};

    void SetUp() override {
        CDisplayCondition* v = map->get_display_condition();
        v->set_frame(100, 100);
        v->set_envlope(ZEBEnvlopeD(0, 0, 100, 100));
        work.BeginWork(map.get());
    }
    // What the layer's drawing (or labelling, by field 0) asks of the renderer.
    std::vector<std::string> draw(ZEBFeatureLayer* l, bool labels = false) {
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

// Byte rasters of the same shapefile: ours through the map drawing, GDAL's by gdal_rasterize.
struct Raster {
    int w, h;
    std::vector<unsigned char> on;
};

inline Raster gdal_raster(const std::string& shp, const std::string& tif, int w, int h, const double* e, bool touched) {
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


// Draws the layer (taken over) alone in a map of w x h pixels showing e (minx, miny, maxx,
// maxy) and compares the filled pixels with gdal_rasterize of src, away from the edges.
inline void expect_fill_like_rasterize(const std::string& src, ZEBFeatureLayer* layer, int w, int h, const double* e,
                                       const std::string& dir) {
    auto* style = new CStyle(1, 0x0000FF, 0x0000FF, new CPointStyle);
    auto* render = new CSimpleRender;
    render->SetStyle(style);
    layer->SetRender(render);
    std::unique_ptr<CGisMap, ZEBObjectReleaser> map(new CGisMap(L"t", nullptr));
    map->add_layer(layer);
    // Inside: what GDAL fills by pixel centres; outside: what it does not even touch (the
    // outline marks islands smaller than a pixel too).
    const Raster inside = gdal_raster(src, dir + "/inside.tif", w, h, e, false);
    const Raster touched = gdal_raster(src, dir + "/touched.tif", w, h, e, true);
    ASSERT_EQ(inside.on.size(), static_cast<size_t>(w) * h);
    ASSERT_EQ(touched.on.size(), inside.on.size());

    CDisplayCondition* v = map->get_display_condition();
    v->set_frame(w, h);
    ASSERT_TRUE(v->set_envlope(ZEBEnvlopeD(e[0], e[1], e[2], e[3])));
    CDrawWork work;
    work.BeginWork(map.get());
    ASSERT_TRUE(work.DrawMap());
    const pl::Image& img = work.GetFrontCanvas().image();

    int compared = 0, differ = 0;
    // Only pixels whose neighbourhood GDAL burns alike: vertices round to the nearest pixel
    // corner and the outline runs through pixel centres, so edges may move by a pixel or two.
    constexpr int r = 2;
    for (int y = r; y + r < h; ++y) {
        for (int x = r; x + r < w; ++x) {
            const size_t at = static_cast<size_t>(y) * w + x;
            const bool filled = img.pixel(x, y) != pl::kWhite;
            bool allIn = true, noneTouched = true;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const size_t n = at + static_cast<size_t>(dy * w + dx);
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
    EXPECT_GT(compared, w * h / 2);
    EXPECT_EQ(differ, 0);
}

}  // namespace layers_test
