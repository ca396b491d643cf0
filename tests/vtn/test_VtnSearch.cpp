// Searches on a VTN set answer like the shapefile it was written from: the same picks by
// point and polygon and the same attribute query ids (the shapefile layer's searches are
// checked against GEOS and GDAL's OGR SQL elsewhere).
#include <gtest/gtest.h>

#include <ogrsf_frmts.h>

#include <random>
#include <string>
#include <vector>

#include "VtnSetBuilder.h"
#include "display/render/CGisMap.h"
#include "layers/ZEBShapeLayer.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

// A layer in a map of its own (a view without projection), which the searches need; the map
// owns the layer.
template <class T>
struct Mapped {
    T* p;
    CGisMap* map = new CGisMap(L"search", nullptr);
    explicit Mapped(T* q) : p(q) {
        if (p) map->add_layer(p);
    }
    ~Mapped() { ZEBReleaseObject(map); }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
};

std::vector<int> by_point(ZEBFeatureLayer* l, double x, double y, double t, wchar_t* sql) {
    std::vector<int> ids(std::size_t(l->GetGeometryCount()) + 1);
    int n = -1;
    EXPECT_TRUE(l->SearchByPoint(_ZEB_POINT_D(x, y), t, sql, ids.data(), n));
    ids.resize(std::size_t(n));
    return ids;
}

std::vector<int> by_polygon(ZEBFeatureLayer* l, std::vector<_ZEB_POINT_D> poly) {
    std::vector<int> ids(std::size_t(l->GetGeometryCount()) + 1);
    int n = -1;
    EXPECT_TRUE(l->SearchByPolygon(poly.data(), int(poly.size()), nullptr, ids.data(), n));
    ids.resize(std::size_t(n));
    return ids;
}

std::vector<int> by_sql(ZEBFeatureLayer* l, std::wstring e) {
    std::vector<int> ids(std::size_t(l->GetGeometryCount()) + 1);
    int n = -1;
    if (!l->SearchBySQL(e.data(), ids.data(), n)) return {-1};
    ids.resize(std::size_t(n));
    return ids;
}

TEST(VtnSearch, AnswersLikeItsShapefile) {
    const std::string dir = vtntest::fresh_test_dir("vtnsearch");
    const std::string shp = dir + "/src.shp";
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0, 100);
    {
        GDALAllRegister();
        GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        GDALDataset* ds = drv->Create(shp.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        ASSERT_NE(ds, nullptr);
        OGRLayer* l = ds->CreateLayer("src", nullptr, wkbPolygon, nullptr);
        OGRFieldDefn f("POP", OFTInteger);
        ASSERT_EQ(l->CreateField(&f), OGRERR_NONE);
        for (int i = 0; i < 80; ++i) {
            OGRFeature feat(l->GetLayerDefn());
            feat.SetField("POP", i * 7 % 50);
            const double x = u(rng), y = u(rng), r = 1 + u(rng) / 20;
            OGRPolygon poly;
            OGRLinearRing ring;
            for (int k = 0; k < 6; ++k) ring.addPoint(x + r * std::cos(k * 1.047), y + r * std::sin(k * 1.047));
            ring.closeRings();
            poly.addRing(&ring);
            feat.SetGeometry(&poly);
            ASSERT_EQ(l->CreateFeature(&feat), OGRERR_NONE);
        }
        GDALClose(ds);
    }
    const std::string gsf = dir + "/set.gsf";
    ASSERT_TRUE(vtntest::write_vtn_set(shp, gsf, 3));
    Mapped<ZEBShapeLayer> source(ZEBShapeLayer::open(shp.c_str()));
    Mapped<ZEBVtnLayer> vtn(ZEBVtnLayer::open(gsf.c_str()));
    ASSERT_NE(source.p, nullptr);
    ASSERT_NE(vtn.p, nullptr);
    ASSERT_EQ(vtn.p->GetGeometryCount(), source.p->GetGeometryCount());
    wchar_t filter[] = L"POP < 25";
    for (int q = 0; q < 60; ++q) {
        const double x = u(rng), y = u(rng), t = u(rng) / 20;
        EXPECT_EQ(by_point(vtn.p, x, y, t, nullptr), by_point(source.p, x, y, t, nullptr));
        EXPECT_EQ(by_point(vtn.p, x, y, t, filter), by_point(source.p, x, y, t, filter));
        std::vector<_ZEB_POINT_D> poly = {{x, y}, {x + u(rng) / 5, y + 1}, {x + 1, y + u(rng) / 5}};
        EXPECT_EQ(by_polygon(vtn.p, poly), by_polygon(source.p, poly));
    }
    for (const wchar_t* e : {L"POP = 14", L"POP >= 10 and POP < 30", L"POP <> 0 or POP = 0", L"POP = "})
        EXPECT_EQ(by_sql(vtn.p, e), by_sql(source.p, e));
}

}  // namespace
