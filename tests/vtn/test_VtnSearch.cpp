// Searches on a VTN set through a map's view: GEOS through OGR (distance and intersection on
// the source features as GDAL reads them back) for picks over a tiled quadtree, and the
// shapefile the set was written from for the same picks and attribute query ids.
#include <gtest/gtest.h>

#include <ogrsf_frmts.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "VtnSetBuilder.h"
#include "display/render/CGisMap.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBShpGeometry.h"
#include "vtn/ZEBVtnFormat.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

// A layer in a map of its own (a view without projection), which the searches need; the map
// owns the layer.
template <class T>
struct Held {
    // Owns the layer directly, for the case where no map has taken it over.
    T* p;
    explicit Held(T* q) : p(q) {}
    ~Held() { ZEBReleaseObject(p); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

template <class T>
struct Mapped {
    T* p;
    CGisMap* map = new CGisMap(L"search", nullptr);
    // A set that fails to open arrives as null and is not added. The map is still released at the
    // end, and the tests assert on p before they use it.
    explicit Mapped(T* q) : p(q) {
        if (p) map->add_layer(p);
    }
    // Releasing the map releases the layer with it, so p must not be released here as well. That
    // is the difference from Held.
    ~Mapped() { ZEBReleaseObject(map); }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
};

// The buffer has one slot per feature and one spare, so data() has storage even for a layer
// without features. n starts at -1: a search that left it untouched would make resize throw
// instead of passing for an empty result. Callers compare the vectors as they come, so the order
// of the ids counts too.
std::vector<int> by_point(ZEBFeatureLayer* l, double x, double y, double t, wchar_t* sql) {
    std::vector<int> ids(std::size_t(l->GetGeometryCount()) + 1);
    int n = -1;
    EXPECT_TRUE(l->SearchByPoint(_ZEB_POINT_D(x, y), t, sql, ids.data(), n));
    ids.resize(std::size_t(n));
    return ids;
}

// Takes the corners by value because the search wants a pointer to mutable points. The corners are
// passed as they are given, without repeating the first one at the end.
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
    // A refused expression becomes {-1}, which is no feature index. It therefore equals another
    // refusal but never an empty answer, and the two layers must agree on which of the two they
    // give.
    if (!l->SearchBySQL(e.data(), ids.data(), n)) return {-1};
    ids.resize(std::size_t(n));
    return ids;
}

// A shapefile of WKT features written by GDAL, with an integer field POP = index; the
// geometries as GDAL reads them back.
void write_wkt(const std::string& shp, OGRwkbGeometryType type, const std::vector<std::string>& wkts,
               std::vector<std::unique_ptr<OGRGeometry>>* back = nullptr) {
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = drv->Create(shp.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr);
    OGRLayer* l = ds->CreateLayer("src", nullptr, type, nullptr);
    OGRFieldDefn f("POP", OFTInteger);
    ASSERT_EQ(l->CreateField(&f), OGRERR_NONE);
    for (std::size_t i = 0; i < wkts.size(); ++i) {
        OGRFeature feat(l->GetLayerDefn());
        feat.SetField("POP", int(i));
        OGRGeometry* g = nullptr;
        ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkts[i].c_str(), nullptr, &g), OGRERR_NONE);
        // The feature takes ownership of g here, so nothing in the loop destroys it.
        feat.SetGeometryDirectly(g);
        ASSERT_EQ(l->CreateFeature(&feat), OGRERR_NONE);
    }
    // Closing writes out what GDAL still buffers. It has to come before the file is opened again
    // below and before a caller builds a set from it.
    GDALClose(ds);
    if (!back) return;
    GDALDataset* in = static_cast<GDALDataset*>(GDALOpenEx(shp.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    ASSERT_NE(in, nullptr);
    back->clear();
    // The feature owns its geometry and goes away with the loop step, hence the clone. Position i
    // in the result is also the POP value and the id expected from the searches.
    for (auto& feat : *in->GetLayer(0)) back->emplace_back(feat->GetGeometryRef()->clone());
    GDALClose(in);
}

TEST(VtnSearch, AnswersLikeItsShapefile) {
    const std::string dir = vtntest::fresh_test_dir("vtnsearch");
    const std::string shp = dir + "/src.shp";
    // A fixed seed repeats the same shapes and queries in each run, so a failing query can be
    // reproduced.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0, 100);
    std::vector<std::string> hexagons;
    for (int i = 0; i < 80; ++i) {
        const double x = u(rng), y = u(rng), r = 1 + u(rng) / 20;
        std::string wkt = "POLYGON ((";
        // Seven points for six corners: k % 6 makes the last one run through the same arithmetic
        // as the first, so both print the same text and the ring closes exactly. The step of 1.047
        // is about a sixth of a full turn in radians.
        for (int k = 0; k <= 6; ++k)
            wkt += std::to_string(x + r * std::cos(k % 6 * 1.047)) + " " + std::to_string(y + r * std::sin(k % 6 * 1.047)) +
                   (k < 6 ? "," : "))");
        hexagons.push_back(wkt);
    }
    write_wkt(shp, wkbPolygon, hexagons);
    const std::string gsf = dir + "/set.gsf";
    ASSERT_TRUE(vtntest::write_vtn_set(shp, gsf, 3));
    Mapped<ZEBShapeLayer> source(ZEBShapeLayer::open(shp.c_str()));
    Mapped<ZEBVtnLayer> vtn(ZEBVtnLayer::open(gsf.c_str()));
    ASSERT_NE(source.p, nullptr);
    ASSERT_NE(vtn.p, nullptr);
    ASSERT_EQ(vtn.p->GetGeometryCount(), source.p->GetGeometryCount());
    wchar_t filter[] = L"POP < 40";
    for (int q = 0; q < 60; ++q) {
        const double x = u(rng), y = u(rng), t = u(rng) / 20;
        EXPECT_EQ(by_point(vtn.p, x, y, t, nullptr), by_point(source.p, x, y, t, nullptr));
        EXPECT_EQ(by_point(vtn.p, x, y, t, filter), by_point(source.p, x, y, t, filter));
        // The triangle's direction varies with the draw. With offsets a and b its doubled signed
        // area is a * b - 1, so 10 and 10 give 99, counter-clockwise, while 0.5 and 1 give -0.5,
        // clockwise. Both layers have to cope with either.
        std::vector<_ZEB_POINT_D> poly = {{x, y}, {x + u(rng) / 5, y + 1}, {x + 1, y + u(rng) / 5}};
        EXPECT_EQ(by_polygon(vtn.p, poly), by_polygon(source.p, poly));
    }
    // The third expression holds for any POP value, and the last one lacks its right-hand side.
    for (const wchar_t* e : {L"POP = 14", L"POP >= 10 and POP < 30", L"POP <> 0 or POP = 0", L"POP = "})
        EXPECT_EQ(by_sql(vtn.p, e), by_sql(source.p, e));
}


// Gives only the bracketed ring, so that callers can join an outline and a hole in one POLYGON.
// Five points, the last repeating the first. A number in %.9g takes at most 16 characters, so ten
// of them with separators stay under the 200 of the buffer.
std::string square(double x0, double y0, double x1, double y1) {
    char b[200];
    std::snprintf(b, sizeof b, "(%.9g %.9g,%.9g %.9g,%.9g %.9g,%.9g %.9g,%.9g %.9g)", x0, y0, x1, y0, x1, y1, x0, y1, x0,
                  y0);
    return b;
}

// Oracle: GEOS through OGR on the source features. Lines and polygons (with holes) large
// enough to cross the quadtree's middle lines are found from their whole records and from
// their pieces alike; random queries stay off exact boundaries.
TEST(VtnSearch, TiledSetAgreesWithGeos) {
    const std::string dir = vtntest::fresh_test_dir("vtnsearch");
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(0, 100);
    for (OGRwkbGeometryType type : {wkbPoint, wkbLineString, wkbPolygon}) {
        SCOPED_TRACE(OGRGeometryTypeToName(type));
        std::vector<std::string> wkts;
        for (int i = 0; i < 60; ++i) {
            const double x = u(rng), y = u(rng), w = 1 + u(rng) / 3, h = 1 + u(rng) / 3;
            if (type == wkbPoint) {
                wkts.push_back("POINT (" + std::to_string(x) + " " + std::to_string(y) + ")");
            } else if (type == wkbLineString) {
                wkts.push_back("LINESTRING (" + std::to_string(x) + " " + std::to_string(y) + "," +
                               std::to_string(x + w) + " " + std::to_string(y + h / 2) + "," + std::to_string(x + w / 3) +
                               " " + std::to_string(y + h) + ")");
            } else {
                std::string wkt = "POLYGON (" + square(x, y, x + w, y + h);
                // Features with an even index get a hole inside the outline: a 20 by 20 box at the
                // origin would have one from 5 to 10 on both axes.
                if (i % 2 == 0) wkt += "," + square(x + w / 4, y + h / 4, x + w / 2, y + h / 2);
                wkts.push_back(wkt + ")");
            }
        }
        const std::string shp = dir + "/t" + std::to_string(int(type)) + ".shp";
        std::vector<std::unique_ptr<OGRGeometry>> geoms;
        write_wkt(shp, type, wkts, &geoms);
        const std::string gsf = dir + "/t" + std::to_string(int(type)) + ".gsf";
        ASSERT_TRUE(vtntest::write_vtn_set(shp, gsf, 4));
        Mapped<ZEBVtnLayer> vtn(ZEBVtnLayer::open(gsf.c_str()));
        ASSERT_NE(vtn.p, nullptr);
        for (int q = 0; q < 120; ++q) {
            const double x = u(rng), y = u(rng), t = u(rng) / 10;
            OGRPoint p(x, y);
            std::vector<int> want;
            // The tolerance counts for points and lines only, where a distance of exactly t is
            // still a hit. A polygon has to contain the point whatever t is, although t is passed
            // to the layer all the same.
            for (std::size_t i = 0; i < geoms.size(); ++i)
                if (type == wkbPolygon ? geoms[i]->Intersects(&p) : geoms[i]->Distance(&p) <= t) want.push_back(int(i));
            EXPECT_EQ(by_point(vtn.p, x, y, t, nullptr), want) << x << " " << y << " " << t;
            const double r = 1 + u(rng) / 8;
            // Always counter-clockwise: the doubled signed area is r * r - r * r / 12, which is
            // positive for any r used here (1 to 13.5).
            std::vector<_ZEB_POINT_D> tri = {{x, y}, {x + r, y + r / 3}, {x + r / 4, y + r}};
            OGRLinearRing ring;
            for (const _ZEB_POINT_D& v : tri) ring.addPoint(v.x, v.y);
            // OGR needs the ring closed, while the layer gets the three bare corners.
            ring.closeRings();
            OGRPolygon search;
            // addRing copies the ring, so the local one keeps its own lifetime.
            search.addRing(&ring);
            want.clear();
            for (std::size_t i = 0; i < geoms.size(); ++i)
                if (geoms[i]->Intersects(&search)) want.push_back(int(i));
            EXPECT_EQ(by_polygon(vtn.p, tri), want) << x << " " << y << " " << r;
        }
    }
}

// A one-ring geometry to hand to update_geometry. The points are taken as given, so the caller
// repeats the first one at the end to close the ring.
struct ShapeRing {
    std::unique_ptr<ZEBShpGeometry, ZEBObjectReleaser> g;
    explicit ShapeRing(const std::vector<_ZEB_POINT_D>& pts) {
        ZEB_GEOMETRY_DEFINE d;
        d.type = 15;
        unsigned n = unsigned(pts.size());
        d.count = 1;
        // Points at the local n, which must therefore outlive the call to create below.
        d.point_counts = &n;
        unsigned long len = 0;
        unsigned char* blob = ZEBShpGeometry::create(d, len);
        g.reset(new ZEBShpGeometry(blob, len));
        for (unsigned k = 0; k < n; ++k) {
            g->set_geometry_point_x(k, pts[k].x);
            g->set_geometry_point_y(k, pts[k].y);
        }
        // Comes after the coordinate loop, since bounds taken earlier would not reflect these
        // points.
        g->math_bound();
    }
    // This body runs before the member is destroyed, so clear() still has a live object to work
    // on.
    ~ShapeRing() { g->clear(); }
};

// The root area's middle of a set, from its header.
_ZEB_POINT_D root_middle(const std::string& gsf) {
    // Zeroed so that a file that cannot be opened gives a defined header; the expectations then
    // report the failure.
    unsigned char hb[ZEBVtnHead::kSize] = {};
    FILE* f = std::fopen(gsf.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_EQ(std::fread(hb, 1, sizeof hb, f), sizeof hb);
        std::fclose(f);
    }
    const ZEBVtnHead h = ZEBVtnHead::read(hb);
    // With a single level there would be no middle lines for the callers to probe.
    EXPECT_GE(h.level_count, 2);
    return _ZEB_POINT_D((h.bounds.minx + h.bounds.maxx) / 2, (h.bounds.miny + h.bounds.maxy) / 2);
}

// Points on the quadtree's middle lines, polygons cut there, boundaries, holes, edits and
// filters; a layer in no map or without features.
TEST(VtnSearch, CutLinesBoundariesHolesAndEdits) {
    const std::string dir = vtntest::fresh_test_dir("vtnsearch");
    const std::string shp = dir + "/e.shp", gsf = dir + "/e.gsf";
    // 0 and 1 fix the extent to 0..100; 2 is cut by both middle lines and has a hole; 3 is
    // replaced, 4 deleted.
    write_wkt(shp, wkbPolygon,
              {"POLYGON (" + square(0, 0, 1, 1) + ")", "POLYGON (" + square(99, 99, 100, 100) + ")",
               "POLYGON (" + square(20, 20, 80, 80) + "," + square(30, 60, 40, 70) + ")",
               "POLYGON (" + square(84, 40, 90, 46) + ")", "POLYGON (" + square(60, 84, 65, 88) + ")"});
    ASSERT_TRUE(vtntest::write_vtn_set(shp, gsf, 3));
    const _ZEB_POINT_D mid = root_middle(gsf);
    {
        // The inner scope releases the edited layer before the set is opened again, so the cases
        // below see what stop_edit left in the files and not the state of the editing session.
        Mapped<ZEBVtnLayer> layer(ZEBVtnLayer::open(gsf.c_str()));
        ASSERT_NE(layer.p, nullptr);
        ASSERT_TRUE(layer.p->begin_edit());
        // An L: an upright from x 10 to 12 and a foot from y 85 to 87. Its box reaches to (30,
        // 95), so (25, 92) lies in the box but outside the ring, which a test on boxes alone would
        // get wrong.
        ShapeRing ell({{10, 85}, {10, 95}, {12, 95}, {12, 87}, {30, 87}, {30, 85}, {10, 85}});
        ASSERT_TRUE(layer.p->update_geometry(3, ell.g.get()));
        ASSERT_TRUE(layer.p->delete_feature(4));
        ASSERT_TRUE(layer.p->stop_edit(true));
    }
    Mapped<ZEBVtnLayer> layer(ZEBVtnLayer::open(gsf.c_str()));
    ASSERT_NE(layer.p, nullptr);
    // Five features less the deleted one. The ids do not close up: the replaced feature is still
    // expected as 3.
    ASSERT_EQ(layer.p->GetGeometryCount(), 4);
    wchar_t none[] = L"POP = 9", bad[] = L"POP = ", two[] = L"POP = 2";
    struct PointCase {
        const char* what;
        double x, y, t;
        wchar_t* sql;
        std::vector<int> want;
    };
    // by_point also expects success, so a filter that does not parse must yield no ids without
    // failing the search. In the hole case the nearest edge is 5 away, well beyond the tolerance
    // of 0.5.
    const std::vector<PointCase> points = {
        {"on the vertical cut line", mid.x, 30, 0.5, nullptr, {2}},
        {"at the crossing of the cut lines", mid.x, mid.y, 0, nullptr, {2}},
        {"on the horizontal cut line", 75, mid.y, 0.1, nullptr, {2}},
        {"in the hole", 35, 65, 0.5, nullptr, {}},
        {"on the outline (strictly inside only)", 20, 30, 0, nullptr, {}},
        {"the filter keeps it", mid.x, 30, 0.5, two, {2}},
        {"the filter keeps none", mid.x, 30, 0.5, none, {}},
        {"a filter that does not parse", mid.x, 30, 0.5, bad, {}},
        {"the replaced feature's old place", 87, 43, 0.5, nullptr, {}},
        {"the replaced feature's new rings", 11, 90, 0.5, nullptr, {3}},
        {"its box outside its rings", 25, 92, 0.5, nullptr, {}},
        {"the deleted feature", 62, 86, 0.5, nullptr, {}},
    };
    for (const PointCase& c : points) EXPECT_EQ(by_point(layer.p, c.x, c.y, c.t, c.sql), c.want) << c.what;
    struct PolygonCase {
        const char* what;
        std::vector<_ZEB_POINT_D> poly;
        std::vector<int> want;
    };
    // Touching counts here, unlike in the point search: (20, 30) on the outline finds feature 2 as
    // a triangle corner but not as a point. The triangle over the new rings has its base at y 84,
    // below the foot of the L, and only its tip at (21, 86) reaches in. The two-vertex diagonal
    // runs across several features and still finds none.
    const std::vector<PolygonCase> polygons = {
        {"a vertex on the outline", {{20, 30}, {15, 28}, {15, 32}}, {2}},
        {"wholly inside, across a cut line", {{mid.x - 2, 40}, {mid.x + 2, 40}, {mid.x, 43}}, {2}},
        {"inside the hole", {{32, 62}, {38, 62}, {35, 68}}, {}},
        {"over the replaced feature's new rings", {{20, 84}, {22, 84}, {21, 86}}, {3}},
        {"over the deleted feature", {{61, 85}, {63, 85}, {62, 87}}, {}},
        {"two vertices enclose nothing", {{0, 0}, {100, 100}}, {}},
    };
    for (const PolygonCase& c : polygons) EXPECT_EQ(by_polygon(layer.p, c.poly), c.want) << c.what;

    // A layer in no map has no view to search in.
    Held<ZEBVtnLayer> alone(ZEBVtnLayer::open(gsf.c_str()));
    ASSERT_NE(alone.p, nullptr);
    // n starts at 7, and is set back to it before each further call, so that a zero afterwards
    // must come from the search itself, on failure too.
    int ids[8], n = 7;
    EXPECT_FALSE(alone.p->SearchByPoint(_ZEB_POINT_D(mid.x, 30), 1, nullptr, ids, n));
    EXPECT_EQ(n, 0);
    std::vector<_ZEB_POINT_D> tri = {{0, 0}, {100, 0}, {0, 100}};
    n = 7;
    EXPECT_FALSE(alone.p->SearchByPolygon(tri.data(), 3, nullptr, ids, n));
    EXPECT_EQ(n, 0);

    // An empty set: the point search fails, the polygon search finds nothing.
    vtntest::SetSpec empty;
    empty.type = 15;
    const vtntest::BuiltSet built = vtntest::build_set(dir, "empty", empty);
    Mapped<ZEBVtnLayer> nothing(ZEBVtnLayer::open(built.gsf.c_str()));
    ASSERT_NE(nothing.p, nullptr);
    n = 7;
    EXPECT_FALSE(nothing.p->SearchByPoint(_ZEB_POINT_D(0, 0), 1, nullptr, ids, n));
    EXPECT_EQ(n, 0);
    n = 7;
    EXPECT_TRUE(nothing.p->SearchByPolygon(tri.data(), 3, nullptr, ids, n));
    EXPECT_EQ(n, 0);
}

// A point on a middle line stays in the block above and has no pieces: a search area that
// only partly covers that block still finds it.
TEST(VtnSearch, PointsOnMiddleLinesAreFound) {
    const std::string dir = vtntest::fresh_test_dir("vtnsearch");
    const std::string shp = dir + "/p.shp", gsf = dir + "/p.gsf";
    // The first two points span the extent 0 to 100, which puts the middle lines at 50. Point 2
    // lies on both lines, 3 on the vertical one and 4 on the horizontal one.
    write_wkt(shp, wkbPoint, {"POINT (0 0)", "POINT (100 100)", "POINT (50 50)", "POINT (50 20)", "POINT (80 50)"});
    ASSERT_TRUE(vtntest::write_vtn_set(shp, gsf, 3));
    const _ZEB_POINT_D mid = root_middle(gsf);
    // The cases below rely on this: with the middle elsewhere, these would be ordinary points
    // inside a quarter.
    ASSERT_DOUBLE_EQ(mid.x, 50);
    Mapped<ZEBVtnLayer> layer(ZEBVtnLayer::open(gsf.c_str()));
    ASSERT_NE(layer.p, nullptr);
    // The query centre is in the upper right quarter, about 0.71 from the point at (50, 50) and so
    // within the tolerance of 1.
    EXPECT_EQ(by_point(layer.p, 50.5, 50.5, 1, nullptr), std::vector<int>{2});
    EXPECT_EQ(by_point(layer.p, 50, 20, 0, nullptr), std::vector<int>{3});
    EXPECT_EQ(by_point(layer.p, 80, 50.2, 0.5, nullptr), std::vector<int>{4});
    // At y = 50 this triangle spans x from 49.5 to 50.5, so it encloses the point while covering
    // only a small part of the root area.
    EXPECT_EQ(by_polygon(layer.p, {{49, 49}, {51, 49}, {50, 51}}), std::vector<int>{2});
}

}  // namespace
