// Picking by point and polygon through a map's view, with GEOS through OGR (distance and
// intersection on the same features, read back by GDAL) as the oracle, on random shapes away
// from exact boundaries; PROJ for the points a projected view shows.
#include <gtest/gtest.h>

#include <ogr_geometry.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base_lib/ZEBMalloc.h"
#include "coordinates/CCoordinateSystem.h"
#include "coordinates/CProjection.h"
#include "coordinates/ProjOracle.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CGisMap.h"
#include "layers/ZEBFeatureSearch.h"
#include "layers/ZEBSpatialIndexEngine.h"
#include "layers/ZEBSpatialIndexEngineFile.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBSpxFile.h"
#include "layers_test_util.h"

namespace {

constexpr double kPi = 3.14159265358979;

// Returns a new closed ring that the caller owns. Each vertex stays in the first 0.8 of its own
// slot of 360/n degrees, so the angles strictly increase: with n = 5 the slots are 72 degrees wide
// and neighbours are at least 14.4 degrees apart.
OGRLinearRing* star(std::mt19937& rng, double cx, double cy, double rmin, double rmax, int n) {
    std::uniform_real_distribution<double> u(0, 1);
    // Jittered, evenly spread angles: a simple ring around its centre.
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back((i + 0.8 * u(rng)) * 2 * kPi / n);
    auto* ring = new OGRLinearRing;
    for (double a : angles) {
        const double r = rmin + (rmax - rmin) * u(rng);
        ring->addPoint(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    // Repeats the first point at the end; ours_polygon counts on that when it drops the last one.
    ring->closeRings();
    return ring;
}

// The outline's radii run from r/2 to r and the hole's from r/8 to r/4, so the hole's vertices lie
// closer to the centre than any vertex of the outline. addRingDirectly takes over the rings, and
// the caller owns the polygon.
OGRPolygon* star_polygon(std::mt19937& rng, double cx, double cy, double r, bool hole) {
    auto* p = new OGRPolygon;
    p->addRingDirectly(star(rng, cx, cy, r / 2, r, 5 + int(rng() % 8)));
    if (hole) p->addRingDirectly(star(rng, cx, cy, r / 8, r / 4, 4 + int(rng() % 4)));
    return p;
}

std::unique_ptr<OGRGeometry> random_geometry(std::mt19937& rng, OGRwkbGeometryType type) {
    std::uniform_real_distribution<double> u(0, 100);
    switch (type) {
        case wkbPoint: return std::make_unique<OGRPoint>(u(rng), u(rng));
        case wkbMultiPoint: {
            auto mp = std::make_unique<OGRMultiPoint>();
            for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i) mp->addGeometryDirectly(new OGRPoint(u(rng), u(rng)));
            return mp;
        }
        case wkbMultiLineString: {
            auto ml = std::make_unique<OGRMultiLineString>();
            for (int p = 0, parts = 1 + int(rng() % 2); p < parts; ++p) {
                auto* l = new OGRLineString;
                double x = u(rng), y = u(rng);
                for (int i = 0, n = 2 + int(rng() % 5); i < n; ++i) {
                    l->addPoint(x, y);
                    // Each step moves by -10 to 10 on both axes, so a line is a short random walk
                    // that may leave the 0 to 100 square.
                    x += u(rng) / 5 - 10;
                    y += u(rng) / 5 - 10;
                }
                ml->addGeometryDirectly(l);
            }
            return ml;
        }
        default: {
            auto mp = std::make_unique<OGRMultiPolygon>();
            // The radius lies between 3 and 15.5.
            const double cx = u(rng), cy = u(rng), r = 3 + u(rng) / 8;
            mp->addGeometryDirectly(star_polygon(rng, cx, cy, r, rng() % 2 == 0));
            // Neither part reaches further than r from its centre and the centres are 3r apart, so
            // at least r stays free between them and the multipolygon does not overlap itself.
            if (rng() % 3 == 0) mp->addGeometryDirectly(star_polygon(rng, cx + 3 * r, cy, r, false));
            return mp;
        }
    }
}

// A shapefile of random features of one type, written by GDAL; the geometries as GDAL
// reads them back.
std::string write_shapes(const std::string& dir, OGRwkbGeometryType type, int n, std::mt19937& rng,
                         std::vector<std::unique_ptr<OGRGeometry>>& back) {
    const std::string path = dir + "/s" + std::to_string(int(type)) + ".shp";
    {
        // The dataset must be closed, at the end of this block, before the file is opened again
        // for reading.
        auto ds = layers_test::ogr_create(path);
        OGRLayer* l = ds->CreateLayer("s", nullptr, type, nullptr);
        OGRFieldDefn f("K", OFTInteger);
        EXPECT_EQ(l->CreateField(&f), OGRERR_NONE);
        for (int i = 0; i < n; ++i) {
            OGRFeature feat(l->GetLayerDefn());
            feat.SetField("K", i % 3);
            // The feature takes over the released geometry.
            feat.SetGeometryDirectly(random_geometry(rng, type).release());
            EXPECT_EQ(l->CreateFeature(&feat), OGRERR_NONE);
        }
    }
    auto ds = layers_test::ogr_open(path);
    OGRLayer* l = ds->GetLayer(0);
    back.clear();
    // The geometry belongs to its feature, which lasts only for this pass of the loop, so a copy
    // is kept. Position i in back is feature id i, and the tests compare ids on that basis.
    for (auto& f : *l) back.emplace_back(f->GetGeometryRef()->clone());
    return path;
}

// A shapefile layer in a map of its own, whose view has no projection unless one is given;
// the map owns the layer.
struct Layer {
    ZEBShapeLayer* p;
    CGisMap* map;
    // When the open fails, p stays null and the map stays empty; tests check p before using it.
    explicit Layer(const std::string& path, CDisplayCondition* view = nullptr)
        : p(ZEBShapeLayer::open(path.c_str())), map(new CGisMap(L"search", view)) {
        if (p) map->add_layer(p);
    }
    ~Layer() { ZEBReleaseObject(map); }
    // A copy would release the same map twice.
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
};

// Returns the ids in the order the search gave them, so a comparison with an ascending list also
// checks the order. The filter is copied because the search takes a writable string. n starts at
// -1: if a search left it so, the resize would throw instead of passing as an empty answer.
std::vector<int> ours_point(ZEBShapeLayer* l, double x, double y, double t, const wchar_t* sql = nullptr) {
    std::vector<int> ids(std::size_t(l->GetGeometryCount()) + 1);
    int n = -1;
    std::wstring s = sql ? sql : L"";
    EXPECT_TRUE(l->SearchByPoint(_ZEB_POINT_D(x, y), t, sql ? s.data() : nullptr, ids.data(), n));
    ids.resize(std::size_t(n));
    return ids;
}

std::vector<int> ours_polygon(ZEBShapeLayer* l, const OGRLinearRing& ring) {
    std::vector<_ZEB_POINT_D> pts;
    // The closing point is left out, so the search gets each corner once: a closed ring of four
    // points is passed as three.
    for (int i = 0; i + 1 < ring.getNumPoints(); ++i) pts.emplace_back(ring.getX(i), ring.getY(i));
    std::vector<int> ids(std::size_t(l->GetGeometryCount()) + 1);
    int n = -1;
    EXPECT_TRUE(l->SearchByPolygon(pts.data(), int(pts.size()), nullptr, ids.data(), n));
    ids.resize(std::size_t(n));
    return ids;
}

TEST(FeatureSearch, PointAndPolygonAgreeWithGeos) {
    const std::string dir = layers_test::make_temp_dir();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 100);
    for (OGRwkbGeometryType type : {wkbPoint, wkbMultiPoint, wkbMultiLineString, wkbMultiPolygon}) {
        SCOPED_TRACE(OGRGeometryTypeToName(type));
        std::vector<std::unique_ptr<OGRGeometry>> geoms;
        const std::string path = write_shapes(dir, type, 120, rng, geoms);
        Layer layer(path);
        ASSERT_NE(layer.p, nullptr);
        // The grid index as the candidate source gives the same picks.
        const std::string stem = path.substr(0, path.size() - 4);
        // The index file is created first, under the shapefile's stem without ".shp", and the
        // candidate source is then opened on that stem.
        CIndex spx;
        ASSERT_EQ(spx.CreateIndexFile(stem.c_str()), 1);
        CIndexCandidates grid(stem);
        // And the layer's attached spatial index (WCX), which the layer's own search uses.
        ZEBSpatialIndexEngine* wcx = ZEBSpatialIndexEngineFactory::create_spatial_index((stem + ".wcx").c_str(), layer.p);
        ASSERT_NE(wcx, nullptr);
        wcx->owner = 1;  // attached and detached in turn; released at the end
        for (int q = 0; q < 150; ++q) {
            const double x = u(rng), y = u(rng), t = u(rng) / 10;
            OGRPoint p(x, y);
            std::vector<int> want;
            for (std::size_t i = 0; i < geoms.size(); ++i) {
                // A polygon is hit only when the point touches or lies in it, so the tolerance
                // plays no part there; points and lines are hit within distance t, with t itself
                // included.
                const bool hit = type == wkbMultiPolygon ? geoms[i]->Intersects(&p) : geoms[i]->Distance(&p) <= t;
                if (hit) want.push_back(int(i));
            }
            // Without an engine the layer's own search runs unindexed, and its ids are compared
            // unsorted.
            layer.p->set_spatial_index_engine(nullptr);
            EXPECT_EQ(ours_point(layer.p, x, y, t), want) << x << " " << y << " " << t;
            std::vector<int> fast(geoms.size() + 1);
            int nf = -1;
            ASSERT_TRUE(
                ZEBFeatureSearch::SearchByPoint(layer.p, _ZEB_POINT_D(x, y), t, nullptr, fast.data(), nf, &grid));
            fast.resize(std::size_t(nf));
            // Candidates may come in the index's order, so only the set of ids is compared, here
            // and for the attached engine below.
            std::sort(fast.begin(), fast.end());
            EXPECT_EQ(fast, want);
            layer.p->set_spatial_index_engine(wcx);
            std::vector<int> indexed = ours_point(layer.p, x, y, t);
            std::sort(indexed.begin(), indexed.end());
            EXPECT_EQ(indexed, want);
        }
        // The engine is detached before its release, so the layer, which lives on for the polygon
        // searches, keeps no pointer to it. The owner mark set above is taken back first.
        layer.p->set_spatial_index_engine(nullptr);
        wcx->owner = 0;
        ZEBReleaseObject(wcx);
        for (int q = 0; q < 100; ++q) {
            std::unique_ptr<OGRLinearRing> ring(star(rng, u(rng), u(rng), 2, 4 + u(rng) / 4, 3 + int(rng() % 8)));
            OGRPolygon search;
            // addRing copies the ring, so the original stays with its pointer and can be passed to
            // ours_polygon below.
            search.addRing(ring.get());
            std::vector<int> want;
            for (std::size_t i = 0; i < geoms.size(); ++i)
                if (geoms[i]->Intersects(&search)) want.push_back(int(i));
            EXPECT_EQ(ours_polygon(layer.p, *ring), want);
        }
    }
}

// Holes and bays: a click in a hole misses the polygon, as does a search polygon inside
// the hole; a click in the box but outside the outline misses; points at exactly the
// tolerance are found.
TEST(FeatureSearch, HolesTolerancesAndBadInput) {
    const std::string dir = layers_test::make_temp_dir();
    const std::string path = dir + "/h.shp";
    {
        auto ds = layers_test::ogr_create(path);
        OGRLayer* l = ds->CreateLayer("h", nullptr, wkbPolygon, nullptr);
        OGRFieldDefn f("K", OFTInteger);
        ASSERT_EQ(l->CreateField(&f), OGRERR_NONE);
        // The first shape is a square with a hole from 3 to 7 on both axes. The second is a U
        // whose bay, x from 22 to 28 and y above 2, opens at the top and so lies inside the
        // bounding box but outside the outline.
        for (const char* wkt : {"POLYGON ((0 0,10 0,10 10,0 10,0 0),(3 3,7 3,7 7,3 7,3 3))",
                                "POLYGON ((20 0,30 0,30 10,28 10,28 2,22 2,22 10,20 10,20 0))"}) {
            OGRFeature feat(l->GetLayerDefn());
            OGRGeometry* g = nullptr;
            ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkt, nullptr, &g), OGRERR_NONE);
            feat.SetGeometryDirectly(g);
            feat.SetField("K", 1);
            ASSERT_EQ(l->CreateFeature(&feat), OGRERR_NONE);
        }
        OGRLayer* pts = ds->CreateLayer("p", nullptr, wkbPoint, nullptr);
        ASSERT_EQ(pts->CreateField(&f), OGRERR_NONE);
        OGRFeature feat(pts->GetLayerDefn());
        // This point is exactly 5 from the origin (3, 4, 5 triangle), which the tolerance checks
        // below rely on.
        OGRPoint p(3, 4);
        feat.SetGeometry(&p);
        feat.SetField("K", 2);
        ASSERT_EQ(pts->CreateFeature(&feat), OGRERR_NONE);
    }
    Layer layer(path);
    ASSERT_NE(layer.p, nullptr);
    EXPECT_EQ(ours_point(layer.p, 5, 5, 0.1), std::vector<int>{});  // in the hole
    EXPECT_EQ(ours_point(layer.p, 1, 5, 0.1), std::vector<int>{0});
    EXPECT_EQ(ours_point(layer.p, 25, 8, 0.1), std::vector<int>{});  // in the bay
    EXPECT_EQ(ours_point(layer.p, 21, 1, 0.1), std::vector<int>{1});
    // Both polygons have K = 1, so this filter removes the one the point would hit.
    EXPECT_EQ(ours_point(layer.p, 1, 5, 0.1, L"K = 2"), std::vector<int>{});
    EXPECT_EQ(ours_point(layer.p, 1, 5, 0.1, L"K = 1"), std::vector<int>{0});
    OGRLinearRing inHole;
    for (auto [x, y] : {std::pair{4.0, 4.0}, {6.0, 4.0}, {5.0, 6.0}, {4.0, 4.0}}) inHole.addPoint(x, y);
    EXPECT_EQ(ours_polygon(layer.p, inHole), std::vector<int>{});
    OGRLinearRing around;
    for (auto [x, y] : {std::pair{-1.0, -1.0}, {40.0, -1.0}, {40.0, 11.0}, {-1.0, 11.0}, {-1.0, -1.0}})
        around.addPoint(x, y);
    EXPECT_EQ(ours_polygon(layer.p, around), (std::vector<int>{0, 1}));

    Layer points(dir + "/p.shp");
    ASSERT_NE(points.p, nullptr);
    EXPECT_EQ(ours_point(points.p, 0, 0, 5), std::vector<int>{0});  // exactly at the tolerance
    EXPECT_EQ(ours_point(points.p, 0, 0, 4.999), std::vector<int>{});

    // n starts at 7 so that the zero after a refused search shows that the search reset it.
    int ids[4] = {-1, -1, -1, -1}, n = 7;
    wchar_t bad[] = L"K = ";
    EXPECT_FALSE(layer.p->SearchByPoint(_ZEB_POINT_D(1, 5), 0.1, bad, ids, n));
    EXPECT_EQ(n, 0);
    _ZEB_POINT_D tri[3] = {{0, 0}, {1, 0}, {0, 1}};
    EXPECT_FALSE(layer.p->SearchByPolygon(tri, 3, bad, ids, n));
    // Two points make no polygon, so this is refused even without a filter; a NaN coordinate and a
    // negative tolerance are refused too.
    EXPECT_FALSE(layer.p->SearchByPolygon(tri, 2, nullptr, ids, n));
    EXPECT_FALSE(layer.p->SearchByPoint(_ZEB_POINT_D(NAN, 0), 1, nullptr, ids, n));
    EXPECT_FALSE(layer.p->SearchByPoint(_ZEB_POINT_D(0, 0), -1, nullptr, ids, n));
    wchar_t none[] = L"K = 9";
    // A filter that parses but matches no row is a successful search with no ids, unlike the
    // malformed one above.
    EXPECT_TRUE(layer.p->SearchByPoint(_ZEB_POINT_D(1, 5), 0.1, none, ids, n));
    EXPECT_EQ(n, 0);
}

}  // namespace

namespace {

// A scripted spatial index (our own seam): its candidates are the only features tested,
// ids it names that the layer lacks are dropped, and an empty list finds nothing.
struct ScriptedIndex : ZEBSpatialIndexEngine {
    std::vector<int> ids;
    int calls = 0;
    ZEBEnvlopeD asked;
    // Records the box it was asked for and hands out the scripted ids. The block comes from
    // ZEBMalloc and is not kept here, so it passes to the caller; an empty list is a null pointer
    // with count 0.
    int* create_id_list(ZEBEnvlopeD box, int& count) override {
        ++calls;
        asked = box;
        count = int(ids.size());
        if (ids.empty()) return nullptr;
        auto* block = static_cast<int*>(ZEBMalloc(ids.size() * sizeof(int)));
        std::copy(ids.begin(), ids.end(), block);
        return block;
    }
};

TEST(FeatureSearch, AttachedIndexNarrowsThePointSearch) {
    const std::string dir = layers_test::make_temp_dir();
    std::mt19937 rng(8);
    std::vector<std::unique_ptr<OGRGeometry>> geoms;
    const std::string path = write_shapes(dir, wkbPoint, 10, rng, geoms);
    Layer layer(path);
    ASSERT_NE(layer.p, nullptr);
    // The raw pointer is kept to change the script between searches; the test does not release it
    // itself.
    auto* index = new ScriptedIndex;
    layer.p->set_spatial_index_engine(index);
    const OGRPoint* p3 = geoms[3]->toPoint();
    // No candidates: the search ran and found nothing.
    EXPECT_EQ(ours_point(layer.p, p3->getX(), p3->getY(), 0.01), std::vector<int>{});
    // The index is asked for the search point widened by the tolerance on each side.
    EXPECT_NEAR(index->asked.minx, p3->getX() - 0.01, 1e-9);
    EXPECT_NEAR(index->asked.maxy, p3->getY() + 0.01, 1e-9);
    // 3 is named twice but must be found once, 99 and -1 are not among the ten features, and 5
    // exists but does not lie at the search point.
    index->ids = {3, 3, 99, -1, 5};
    EXPECT_EQ(ours_point(layer.p, p3->getX(), p3->getY(), 0.01), std::vector<int>{3});
    EXPECT_EQ(index->calls, 2);
}

// Oracle: GEOS through OGR for the picks in a plain view, PROJ for the display point of each
// feature in a view whose plane (Gauss-Krueger 6-degree, meridian 120) is not the layer's
// (3-degree, meridian 117); a layer in no map has no view to search in.
TEST(FeatureSearch, ThroughTheViewOfTheLayersMap) {
    const std::string dir = layers_test::make_temp_dir();
    const ProjOp layerPlane("+proj=tmerc +lat_0=0 +k=1 +x_0=500000 +y_0=0 +lon_0=117 +ellps=WGS84");
    const ProjOp viewPlane("+proj=tmerc +lat_0=0 +k=1 +x_0=500000 +y_0=0 +lon_0=120 +ellps=WGS84");
    ASSERT_TRUE(layerPlane.ok() && viewPlane.ok());
    const std::string path = dir + "/gk.shp";
    std::vector<std::pair<double, double>> lonlat = {{117.5, 35.0}, {117.52, 35.01}, {116.9, 34.8}};
    // at holds each point in the layer's plane, as written to the file, and shown holds it in the
    // view's plane. For longitude 117.5 the eastings are about 545,600 and 271,800, since the
    // point lies east of one meridian and west of the other.
    std::vector<PJ_COORD> at, shown;
    {
        auto ds = layers_test::ogr_create(path);
        OGRLayer* l = ds->CreateLayer("gk", nullptr, wkbPoint, nullptr);
        for (auto [lon, lat] : lonlat) {
            at.push_back(layerPlane.fwd(proj_torad(lon), proj_torad(lat)));
            shown.push_back(viewPlane.fwd(proj_torad(lon), proj_torad(lat)));
            OGRFeature feat(l->GetLayerDefn());
            OGRPoint p(at.back().xy.x, at.back().xy.y);
            feat.SetGeometry(&p);
            ASSERT_EQ(l->CreateFeature(&feat), OGRERR_NONE);
        }
    }
    auto* view = new CDisplayCondition;
    view->set_coordinateSystem(new CCoordinateSystem_WGS84);
    view->set_projection(CGaussProjection::createCustomGuassProjection(2, 120));
    Layer layer(path, view);
    ASSERT_NE(layer.p, nullptr);
    // The shapefile was created without a spatial reference, so the layer must be told its
    // projection here.
    layer.p->setProjection(CGaussProjection::createCustomGuassProjection(1, 117));
    for (std::size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours_point(layer.p, shown[i].xy.x, shown[i].xy.y, 0.5), std::vector<int>{int(i)});
        // The layer's own coordinates are far from where the view shows the point.
        EXPECT_EQ(ours_point(layer.p, at[i].xy.x, at[i].xy.y, 0.5), std::vector<int>{});
        const double x = shown[i].xy.x, y = shown[i].xy.y;
        OGRLinearRing square;
        for (auto [dx, dy] : {std::pair{-5.0, -5.0}, {5.0, -5.0}, {5.0, 5.0}, {-5.0, 5.0}, {-5.0, -5.0}})
            square.addPoint(x + dx, y + dy);
        EXPECT_EQ(ours_polygon(layer.p, square), std::vector<int>{int(i)});
    }

    // No map owns this layer, so the test releases it itself.
    ZEBShapeLayer* alone = ZEBShapeLayer::open(path.c_str());
    ASSERT_NE(alone, nullptr);
    int ids[4], n = 7;
    EXPECT_FALSE(alone->SearchByPoint(_ZEB_POINT_D(at[0].xy.x, at[0].xy.y), 1, nullptr, ids, n));
    EXPECT_EQ(n, 0);
    n = 7;
    // The triangle is large enough to contain the points in the layer's own plane, so the refusal
    // cannot be mistaken for a search that found nothing.
    _ZEB_POINT_D tri[3] = {{0, 0}, {1e7, 0}, {0, 1e7}};
    EXPECT_FALSE(alone->SearchByPolygon(tri, 3, nullptr, ids, n));
    EXPECT_EQ(n, 0);
    ZEBReleaseObject(alone);
}

}  // namespace
