// Oracles: OGR reading the source shapefiles (geometry of every whole record), GEOS through
// OGR (areas and lengths of the clipped pieces against the source intersected with each
// block), and a test-side walker that decodes every block, record and length chain.
#include <gtest/gtest.h>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "VtnTestBytes.h"
#include "VtnWalker.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBShapeLayer.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnLayer.h"

using namespace vtntest;

namespace {

// Converts shapefiles into VTN sets and checks the results from outside the writer. A typical case
// writes its source with make_shapefile or takes the sample layer, runs convert, reads the set
// back with walk_set, and compares it with what OGR, GEOS or the clipping code below says about
// the same source. Output goes to one temporary folder, chosen on first use and shared by the
// cases, so file names must differ between cases. A set is addressed by its .gsf path, and its
// .ZUM and .HWC files share that stem.
std::string test_dir() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = std::getenv("QUENDEL_TEST_TMP");
        std::string root = base && *base ? base : "/tmp";
        pl::File probe;
        std::string templ = root + "/vtn_XXXXXX";
        // mkdtemp creates just the last folder, so its parent has to exist first.
        std::system(("mkdir -p '" + root + "'").c_str());
        std::vector<char> buf(templ.begin(), templ.end());
        // mkdtemp overwrites the XXXXXX in place and needs a writable, zero-terminated buffer.
        buf.push_back(0);
        const char* made = mkdtemp(buf.data());
        dir = made ? made : "/tmp";
    }
    return dir;
}

std::string sample() { return std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp"; }

struct Geometry {
    OGRwkbGeometryType type;
    std::vector<std::vector<OGRRawPoint>> parts;
};

// A shapefile written by OGR with one integer field "ID".
std::string make_shapefile(const std::string& stem, OGRwkbGeometryType type,
                           const std::vector<std::unique_ptr<OGRGeometry>>& geoms, bool with_field = true) {
    // Registering twice does no harm, so the helpers that need the drivers do it themselves and a
    // case can run alone.
    GDALAllRegister();
    const std::string path = test_dir() + "/" + stem + ".shp";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayer* layer = ds->CreateLayer(stem.c_str(), nullptr, type, nullptr);
    if (with_field) {
        OGRFieldDefn f("ID", OFTInteger);
        layer->CreateField(&f);
    }
    // Counts along with the geometries, so a row's ID equals its record index; the pending-edit
    // case relies on this.
    int id = 0;
    for (const auto& g : geoms) {
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        if (with_field) feat->SetField("ID", id++);
        // SetGeometry stores a copy, so the caller's list keeps its geometries. A null pointer
        // leaves the feature without geometry and yields a null shape.
        feat->SetGeometry(g.get());
        EXPECT_EQ(layer->CreateFeature(feat), OGRERR_NONE);
        OGRFeature::DestroyFeature(feat);
    }
    // Closing writes out headers and index; until then the files on disk may be incomplete for
    // another reader.
    GDALClose(ds);
    return path;
}

std::unique_ptr<OGRGeometry> wkt(const char* text) {
    OGRGeometry* g = nullptr;
    OGRGeometryFactory::createFromWkt(text, nullptr, &g);
    return std::unique_ptr<OGRGeometry>(g);
}

// Widens byte by byte, which fits ASCII paths.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Returns false both when the source cannot be opened and when the conversion is refused. An empty
// source converts successfully but leaves the layer with the caller, so the empty-set case opens
// and releases its layer itself instead of calling this.
bool convert(const std::string& shp, const std::string& gsf, int levels, ZEBVtnProgressFunc cb = nullptr,
             void* arg = nullptr) {
    ZEBShapeLayer* layer = ZEBShapeLayer::open(shp.c_str(), false);
    if (layer == nullptr) return false;
    ZEBVtnConvertEngine engine;
    const bool ok = engine.import_feature_layer(layer, wide(gsf).c_str(), levels, cb, arg);
    if (!ok) ZEBReleaseObject(layer);  // released by the writer only on success
    return ok;
}

// Cuts four characters, so the name must end in a dot and three letters: /t/diag.gsf gives
// /t/diag. It serves .shp paths as well.
std::string stem_of(const std::string& gsf) { return gsf.substr(0, gsf.size() - 4); }

// A failed walk is reported but does not stop the test, as a function with a return value cannot
// use ASSERT; the caller then gets a partly filled set.
WSet walk_set(const std::string& gsf) {
    WSet s;
    Walker w;
    EXPECT_TRUE(w.walk(gsf, stem_of(gsf) + ".ZUM", s)) << w.error;
    return s;
}

// Takes the corner order that block_area returns: min x, min y, max x, max y. addRingDirectly
// takes ownership of the ring, hence the release().
std::unique_ptr<OGRPolygon> rect(const std::array<double, 4>& a) {
    auto ring = std::make_unique<OGRLinearRing>();
    ring->addPoint(a[0], a[1]);
    ring->addPoint(a[2], a[1]);
    ring->addPoint(a[2], a[3]);
    ring->addPoint(a[0], a[3]);
    ring->addPoint(a[0], a[1]);
    auto p = std::make_unique<OGRPolygon>();
    p->addRingDirectly(ring.release());
    return p;
}

// An intersection that merely touches comes back as points or lines and counts as 0, as does a
// null result. Flattening the type drops the Z and M variants before the comparison.
double area_of(const OGRGeometry* g) {
    if (g == nullptr) return 0;
    const auto t = wkbFlatten(g->getGeometryType());
    if (t == wkbPolygon) return g->toPolygon()->get_Area();
    if (t == wkbMultiPolygon) return g->toMultiPolygon()->get_Area();
    if (t == wkbGeometryCollection) return g->toGeometryCollection()->get_Area();
    return 0;
}

// Mixed results are summed member by member through recursion, and points or surfaces among them
// add 0.
double length_of(const OGRGeometry* g) {
    if (g == nullptr) return 0;
    const auto t = wkbFlatten(g->getGeometryType());
    if (t == wkbLineString) return g->toLineString()->get_Length();
    if (t == wkbMultiLineString) return g->toMultiLineString()->get_Length();
    if (t == wkbGeometryCollection) {
        double l = 0;
        for (const OGRGeometry* m : g->toGeometryCollection()) l += length_of(m);
        return l;
    }
    return 0;
}

// Every ring or line string of an OGR geometry, as point sequences.
void collect_parts(const OGRGeometry* g, std::vector<std::vector<std::pair<double, double>>>& out) {
    // Rings keep their repeated closing point, just as OGR delivers them. A point becomes a part
    // of one vertex, and multi-part types are unfolded by recursion.
    const auto t = wkbFlatten(g->getGeometryType());
    auto add = [&](const OGRSimpleCurve* c) {
        std::vector<std::pair<double, double>> pts;
        for (int i = 0; i < c->getNumPoints(); ++i) pts.push_back({c->getX(i), c->getY(i)});
        out.push_back(pts);
    };
    if (t == wkbPolygon) {
        for (const OGRLinearRing* r : g->toPolygon()) add(r);
    } else if (t == wkbLineString) {
        add(g->toLineString());
    } else if (t == wkbMultiPolygon || t == wkbMultiLineString || t == wkbGeometryCollection) {
        for (const OGRGeometry* m : g->toGeometryCollection()) collect_parts(m, out);
    } else if (t == wkbPoint) {
        out.push_back({{g->toPoint()->getX(), g->toPoint()->getY()}});
    }
}

struct OgrSource {
    GDALDataset* ds;
    explicit OgrSource(const std::string& path) {
        GDALAllRegister();
        ds = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    }
    ~OgrSource() { GDALClose(ds); }
    // The result follows the layer's reading order, so its index serves as the feature number when
    // compared with a set.
    std::vector<std::unique_ptr<OGRGeometry>> geometries() {
        std::vector<std::unique_ptr<OGRGeometry>> out;
        OGRLayer* l = ds->GetLayer(0);
        l->ResetReading();
        while (OGRFeature* f = l->GetNextFeature()) {
            // Takes the geometry out of the feature, which would otherwise delete it in the
            // DestroyFeature below.
            OGRGeometry* g = f->StealGeometry();
            out.emplace_back(g);
            OGRFeature::DestroyFeature(f);
        }
        return out;
    }
};

}  // namespace

// Spells out a whole set byte by byte. The diagonal crosses the centre of the 0..10 root, so block
// 0 holds it whole, and the two child blocks it runs through, north-east and south-west, each get
// a piece.
TEST(VtnWriter, SmallLineSetKnownBytes) {
    std::vector<std::unique_ptr<OGRGeometry>> g;
    g.push_back(wkt("LINESTRING (0 0,10 10)"));
    const std::string shp = make_shapefile("diag", wkbLineString, g);
    const std::string gsf = test_dir() + "/diag.gsf";
    ASSERT_TRUE(convert(shp, gsf, 2));

    // A two-point line gives its last point the distance to the first as rank: sqrt(200) for the
    // whole diagonal, sqrt(50) for each half.
    const double r2 = std::sqrt(200.0), h2 = std::sqrt(50.0);
    // The part is 56 bytes of head plus two points of 32, so 120; the record adds its own 60-byte
    // head and makes 180.
    auto line_record = [](Bytes& b, double x0, double y0, double x1, double y1, double rank) {
        b.i32(0).i32(180).i32(1).f64(x0).f64(y0).f64(0).f64(x1).f64(y1).f64(0);
        b.i32(2).i32(120).f64(x0).f64(y0).f64(0).f64(x1).f64(y1).f64(0);
        b.f64(x0).f64(y0).f64(0).f64(0).f64(x1).f64(y1).f64(0).f64(rank);
    };
    Bytes want;
    // The third word is the file length: a 68-byte header, three blocks of 16 + 180 = 196 and two
    // empty ones of 16 give 688.
    want.i32(1).i32(13).i32(688).i32(1).i32(2).f64(0).f64(0).f64(0).f64(10).f64(10).f64(0);
    want.i32(0).i32(196).i32(1).i32(0);
    line_record(want, 0, 0, 10, 10, r2);
    want.i32(1).i32(196).i32(0).i32(1);  // NE: the piece from the centre up
    line_record(want, 5, 5, 10, 10, h2);
    // A block without records is still written as its bare 16-byte head, so block numbers stay
    // gapless.
    want.i32(2).i32(16).i32(0).i32(0);
    want.i32(3).i32(16).i32(0).i32(0);
    want.i32(4).i32(196).i32(0).i32(1);  // SW
    line_record(want, 0, 0, 5, 5, h2);
    EXPECT_EQ(slurp(gsf), want.b);

    Bytes zum;
    zum.i32(1).i32(0).i32(86).i32(1).f64(0).f64(0).f64(0).f64(10).f64(10).f64(0);
    // The location says offset 84, which is the 68-byte header plus the first block's 16-byte
    // head, and length 180.
    zum.u8(0).i32(84).i32(180).i32(0).i32(0).i32(0).u8(0);
    EXPECT_EQ(slurp(stem_of(gsf) + ".ZUM"), zum.b);
    // The attribute table is expected to be a byte-for-byte copy of the source table.
    EXPECT_EQ(slurp(stem_of(gsf) + ".HWC"), slurp(stem_of(shp) + ".dbf"));
    walk_set(gsf);
}

TEST(VtnWriter, EmptySourceGivesEmptySetDatedToday) {
    std::vector<std::unique_ptr<OGRGeometry>> none;
    const std::string shp = make_shapefile("empty", wkbPolygon, none);
    const std::string gsf = test_dir() + "/empty.gsf";
    ZEBShapeLayer* layer = ZEBShapeLayer::open(shp.c_str(), false);
    ASSERT_NE(layer, nullptr);
    {
        ZEBVtnConvertEngine engine;
        ASSERT_TRUE(engine.import_feature_layer(layer, wide(gsf).c_str(), 3, nullptr, nullptr));
    }
    ZEBReleaseObject(layer);  // the empty path leaves the layer with the caller
    // Three levels were asked for, but an empty set stores 0 levels and no blocks. Its box runs
    // from 0 to -1, an inverted range that contains nothing, while the type word still follows the
    // polygon source.
    EXPECT_EQ(slurp(gsf), Bytes().i32(1).i32(15).i32(1).i32(0).i32(0).f64(0).f64(0).f64(0).f64(-1).f64(-1).f64(-1).b);
    EXPECT_EQ(slurp(stem_of(gsf) + ".ZUM"),
              Bytes().i32(1).i32(0).i32(64).i32(0).f64(0).f64(0).f64(0).f64(-1).f64(-1).f64(-1).b);
    const auto hwc = slurp(stem_of(gsf) + ".HWC");
    // A table with no rows: the 32-byte header, one 32-byte field descriptor and two closing
    // bytes.
    ASSERT_EQ(hwc.size(), 32u + 32u + 2u);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The date sits in bytes 1 to 3 of a dBASE header as year since 1900, month from 1 and day.
    // tm_year counts the same way, while tm_mon starts at 0. The expected date is taken in UTC.
    EXPECT_EQ(hwc[1], utc.tm_year);
    EXPECT_EQ(hwc[2], utc.tm_mon + 1);
    EXPECT_EQ(hwc[3], utc.tm_mday);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&hwc[32])), "ID");

    // Without a field the table, and so the set, cannot be made; nothing is left behind.
    const std::string bare = test_dir() + "/bare.gsf";
    EXPECT_FALSE(ZEBVtnLayer::create_vtnfile(bare.c_str(), 5, nullptr, 0, 126, 1, 1, true));
    EXPECT_FALSE(pl::file_exists(bare));
    // An existing file is kept when overwriting is not allowed.
    field_element f{};
    std::strcpy(f.name, "A");
    f.type = 'C';
    f.length = 4;
    EXPECT_FALSE(ZEBVtnLayer::create_vtnfile(gsf.c_str(), 5, &f, 1, 126, 1, 1, false));
    EXPECT_EQ(slurp(stem_of(gsf) + ".ZUM").size(), 64u);
}

// Each request must be turned down without leaving a main file, index or table under the target's
// name. Both ends of the level range are tried, and a valid deep tree follows as the counterpart.
TEST(VtnWriter, RefusedRequestsLeaveNothing) {
    std::vector<std::unique_ptr<OGRGeometry>> g;
    g.push_back(wkt("POLYGON ((0 0,4 0,4 4,0 4,0 0))"));
    const std::string shp = make_shapefile("square", wkbPolygon, g);
    std::vector<std::unique_ptr<OGRGeometry>> mp;
    mp.push_back(wkt("MULTIPOINT (1 1,2 2)"));
    const std::string multi = make_shapefile("multi", wkbMultiPoint, mp);
    struct Case {
        const char* what;
        std::string source, target;
        int levels;
    } cases[] = {
        {"too many levels", shp, test_dir() + "/deep.gsf", 13},
        {"no level", shp, test_dir() + "/flat.gsf", 0},
        {"not a .gsf name", shp, test_dir() + "/square.out", 2},
        {"bare name", shp, test_dir() + "/squaregsf", 2},
        {"unwritable folder", shp, test_dir() + "/missing/dir/square.gsf", 2},
        {"multipoint source", multi, test_dir() + "/multi.gsf", 2},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(convert(c.source, c.target, c.levels)) << c.what;
        // Cuts three characters and keeps what precedes them, so deep.gsf is probed as deep.ZUM,
        // and the bare name squaregsf as squareZUM.
        const std::string stem = c.target.substr(0, c.target.size() - 3);
        EXPECT_FALSE(pl::file_exists(c.target)) << c.what;
        EXPECT_FALSE(pl::file_exists(stem + "ZUM")) << c.what;
        EXPECT_FALSE(pl::file_exists(stem + "HWC")) << c.what;
    }
    ZEBVtnConvertEngine engine;
    EXPECT_FALSE(engine.import_feature_layer(nullptr, L"x.gsf", 2, nullptr, nullptr));
    // A deep tree is accepted; every one of its 5461 blocks is written.
    ASSERT_TRUE(convert(shp, test_dir() + "/square7.gsf", 7));
    // Seven levels make (4^7 - 1) / 3 = 5461 blocks, though a single square is stored.
    EXPECT_EQ(walk_set(test_dir() + "/square7.gsf").blocks.size(), 5461u);
}

// Checks build_quadtree directly, before anything is written. A feature sinks to the deepest cell
// that contains it, and stops in a cell whose centre line it touches or crosses.
TEST(VtnWriter, QuadtreeAssignmentAndOrder) {
    // Root box 0..8 x 0..8 (centre 4, 4); level-1 cells have centres at 2 and 6.
    std::vector<std::unique_ptr<OGRGeometry>> g;
    g.push_back(wkt("POLYGON ((0 0,8 0,8 8,0 8,0 0))"));          // the root box itself
    g.push_back(wkt("POLYGON ((4 5,5 5,5 6,4 6,4 5))"));          // touches x = 4: stays in the root
    g.push_back(wkt("POLYGON ((7 7,7.5 7,7.5 7.5,7 7.5,7 7))"));  // deep in the north-east
    g.push_back(wkt("POLYGON ((6 1,6.5 1,6.5 3,6 3,6 1))"));      // crosses y = 2 of the south-east cell
    const std::string shp = make_shapefile("assign", wkbPolygon, g);
    ZEBShapeLayer* layer = ZEBShapeLayer::open(shp.c_str(), false);
    ASSERT_NE(layer, nullptr);
    ZEBVtnConvertEngine engine;
    int deepest = 0;
    SpatialIndexForConvert* root = engine.build_quadtree(layer, 3, deepest, nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(deepest, 3);
    // Three levels are 1 + 4 + 16 cells, and the empty ones count too.
    EXPECT_EQ(engine.get_total_cell_count(), 21);
    std::vector<SpatialIndexForConvert*> bfs;
    // A cell's position in this list is its block number, so cells can be compared with
    // block_area.
    engine.list_cells_breadth_first(root, 21, bfs);
    ASSERT_EQ(bfs.size(), 21u);
    // Holds non-empty cells only, so a feature stored in an extra cell makes the map comparison
    // fail as well.
    std::map<int, std::vector<int32_t>> held;
    for (int i = 0; i < 21; ++i)
        if (!bfs[size_t(i)]->ids.empty()) held[i] = bfs[size_t(i)]->ids;
    // Root 0; NE is 1 and its NE child 5; SE is 2.
    EXPECT_EQ(held, (std::map<int, std::vector<int32_t>>{{0, {0, 1}}, {5, {2}}, {2, {3}}}));
    // Breadth-first cells have the areas the readers derive by halving.
    WSet s;
    s.box[0] = 0, s.box[1] = 0, s.box[3] = 8, s.box[4] = 8;
    for (int i = 0; i < 21; ++i) {
        const auto a = block_area(s, i);
        EXPECT_EQ(bfs[size_t(i)]->minx, a[0]) << i;
        EXPECT_EQ(bfs[size_t(i)]->miny, a[1]) << i;
        EXPECT_EQ(bfs[size_t(i)]->maxx, a[2]) << i;
        EXPECT_EQ(bfs[size_t(i)]->maxy, a[3]) << i;
    }
    // Ids are depth-first: the root's first child is 1, that child's first child 2.
    EXPECT_EQ(bfs[1]->id, 1);
    EXPECT_EQ(bfs[5]->id, 2);
    // The north-east child and its four children take ids 1 to 5, so the south-east child gets 6,
    // although its breadth-first position is 2.
    EXPECT_EQ(bfs[2]->id, 6);
    // build_quadtree leaves the layer with the caller, unlike a successful import with features.
    ZEBReleaseObject(layer);

    // A point on a centre line of a level-1 cell stays in that cell.
    std::vector<std::unique_ptr<OGRGeometry>> p;
    p.push_back(wkt("POINT (0 0)"));
    p.push_back(wkt("POINT (8 8)"));
    p.push_back(wkt("POINT (6 7)"));    // on x = 6 of the north-east cell
    p.push_back(wkt("POINT (7.5 7.5)"));
    const std::string pts = make_shapefile("points", wkbPoint, p);
    layer = ZEBShapeLayer::open(pts.c_str(), false);
    ASSERT_NE(layer, nullptr);
    root = engine.build_quadtree(layer, 3, deepest, nullptr, nullptr);
    // bfs still holds the first tree's cells here; the indexed checks below depend on the call
    // starting the list afresh.
    engine.list_cells_breadth_first(root, 21, bfs);
    EXPECT_EQ(bfs[1]->ids, std::vector<int32_t>{2});
    // The point at 8, 8 lies on the outer corner of the root and still finds its way to the
    // deepest north-east cell.
    EXPECT_EQ(bfs[5]->ids, (std::vector<int32_t>{1, 3}));
    // Block 20 is the last child of block 4, the south-west quarter of the south-west quarter:
    // 0..2 by 0..2.
    EXPECT_EQ(bfs[20]->ids, std::vector<int32_t>{0});
    ZEBReleaseObject(layer);

    // Points are stored whole as one 88-byte part of rank 0, and a point layer has no pieces.
    const std::string gsf = test_dir() + "/points.gsf";
    ASSERT_TRUE(convert(pts, gsf, 3));
    const WSet s3 = walk_set(gsf);
    EXPECT_EQ(s3.type, 11);
    int stored = 0;
    for (const WBlock& b : s3.blocks) {
        EXPECT_EQ(b.pieces, 0);
        for (const WRecord& r : b.w) {
            ASSERT_EQ(r.p.size(), 1u);
            EXPECT_EQ(r.p[0].kind, 1);
            // A 56-byte part head and one 32-byte point.
            EXPECT_EQ(r.p[0].length, 88);
            EXPECT_EQ(r.p[0].pts[0].rank, 0);
            ++stored;
        }
    }
    // The total shows that no point was lost and none stored twice.
    EXPECT_EQ(stored, 4);
}

TEST(VtnWriter, SampleLayerRecordsMatchTheSource) {
    OgrSource src(sample());
    ASSERT_NE(src.ds, nullptr);
    const auto geoms = src.geometries();
    for (int levels : {1, 3, 5}) {
        SCOPED_TRACE("levels " + std::to_string(levels));
        const std::string gsf = test_dir() + "/ne" + std::to_string(levels) + ".gsf";
        std::vector<double> seen;
        // The engine takes a plain function pointer, so the lambda captures nothing and reaches
        // the vector through the untyped argument. Returning 0 lets the conversion go on.
        auto record = [](double f, const char*, void* arg) {
            static_cast<std::vector<double>*>(arg)->push_back(f);
            return 0;
        };
        ASSERT_TRUE(convert(sample(), gsf, levels, record, &seen));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1.0);
        for (double f : seen) EXPECT_TRUE(f >= 0 && f <= 1.0) << f;
        EXPECT_NE(std::find(seen.begin(), seen.end(), 0.1), seen.end());
        // The blocks report 0.1 + 0.88 i / B each, then the run ends at 1.0.
        const size_t blocks = size_t(((int64_t(1) << (2 * levels)) - 1) / 3);
        ASSERT_GT(seen.size(), blocks + 1);
        // Counts back from the end, where the last entry is the final 1.0 and the reports of the
        // blocks stand just before it. With one level there is one block, and the second-last
        // entry must be 0.1.
        for (size_t i = 0; i < blocks; ++i)
            EXPECT_DOUBLE_EQ(seen[seen.size() - 1 - blocks + i], 0.1 + 0.88 * double(i) / double(blocks));

        const WSet s = walk_set(gsf);
        ASSERT_EQ(s.n, int(geoms.size()));
        EXPECT_EQ(s.type, 15);
        EXPECT_EQ(s.levels, levels);
        ASSERT_EQ(int64_t(s.blocks.size()), ((int64_t(1) << (2 * levels)) - 1) / 3);
        // The pointers refer to records inside s, which stays unchanged while the map is in use.
        std::map<int64_t, const WRecord*> by_offset;
        std::set<int> whole_seen;
        for (const WBlock& b : s.blocks)
            for (const WRecord& r : b.w) {
                by_offset[r.offset] = &r;
                // A feature is held whole by exactly one block; insert reports false for a number
                // already seen.
                EXPECT_TRUE(whole_seen.insert(r.number).second) << "feature stored twice";
                const auto a = block_area(s, b.number);
                EXPECT_TRUE(r.box[0] >= a[0] - 1e-9 && r.box[3] <= a[2] + 1e-9 && r.box[1] >= a[1] - 1e-9 &&
                            r.box[4] <= a[3] + 1e-9);
            }
        // With one level there is no block below the root that could take a piece.
        if (levels == 1) {
            EXPECT_EQ(s.blocks[0].pieces, 0);
        }
        for (size_t i = 0; i < geoms.size(); ++i) {
            SCOPED_TRACE("feature " + std::to_string(i));
            EXPECT_EQ(s.entries[i], (std::array<int32_t, 3>{int32_t(i), int32_t(i), 0}));
            EXPECT_EQ(s.flags[i], 0);
            ASSERT_EQ(s.locations[i][2], int32_t(i));
            // The stored offset must hit the start of a record the walker found. The check also
            // has to come first, because operator[] would insert a null pointer for an unknown
            // offset.
            ASSERT_TRUE(by_offset.count(s.locations[i][0]));
            const WRecord& r = *by_offset[s.locations[i][0]];
            EXPECT_EQ(r.number, int(i));
            EXPECT_EQ(r.length, s.locations[i][1]);
            OGREnvelope env;
            geoms[i]->getEnvelope(&env);
            // Compared without tolerance: the box must carry the source's doubles unchanged.
            // Indices 2 and 5 are z and are not compared here.
            EXPECT_EQ(r.box[0], env.MinX);
            EXPECT_EQ(r.box[1], env.MinY);
            EXPECT_EQ(r.box[3], env.MaxX);
            EXPECT_EQ(r.box[4], env.MaxY);
            std::vector<std::vector<std::pair<double, double>>> want, got;
            collect_parts(geoms[i].get(), want);
            for (const WPart& p : r.p) {
                EXPECT_EQ(p.kind, 3);
                std::vector<std::pair<double, double>> pts;
                for (const WPoint& v : p.pts) pts.push_back({v.x, v.y});
                // Stops before pts[0] is read from an empty part.
                ASSERT_FALSE(p.pts.empty());
                EXPECT_EQ(p.pts[0].rank, 0);
                for (const WPoint& v : p.pts) EXPECT_GE(v.rank, 0);
                got.push_back(pts);
            }
            // OGR groups rings by polygon, so its ring order may differ from the stored one.
            // Sorting removes that difference, while the points within a ring still have to match
            // in order.
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(slurp(stem_of(gsf) + ".HWC"), slurp(stem_of(sample()) + ".dbf"));
    }
}

TEST(VtnWriter, PolygonPiecesCoverTheirBlocksLikeGeos) {
    OgrSource src(sample());
    const auto geoms = src.geometries();
    const std::string gsf = test_dir() + "/ne4.gsf";
    ASSERT_TRUE(convert(sample(), gsf, 4));
    const WSet s = walk_set(gsf);
    int checked = 0;
    for (const WBlock& b : s.blocks) {
        // The root has no block above it and so receives no pieces.
        if (b.number == 0) continue;
        // Borders of this block and of every block above it.
        std::vector<double> xs, ys;
        // Climbs by (up - 1) / 4 and leaves after handling the root; block 20 visits 20, 4 and 0.
        for (int64_t up = b.number;; up = (up - 1) / 4) {
            const auto a = block_area(s, up);
            xs.insert(xs.end(), {a[0], a[2]});
            ys.insert(ys.end(), {a[1], a[3]});
            if (up == 0) break;
        }
        auto on_border = [&](const WPoint& v) {
            for (double x : xs)
                if (std::fabs(v.x - x) < 1e-9) return true;
            for (double y : ys)
                if (std::fabs(v.y - y) < 1e-9) return true;
            return false;
        };
        for (const WRecord& pc : b.pc)
            for (const WPart& p : pc.p) {
                EXPECT_EQ(p.kind, 3);
                const auto a = block_area(s, b.number);
                for (const WPoint& v : p.pts) {
                    EXPECT_TRUE(v.x >= a[0] - 1e-9 && v.x <= a[2] + 1e-9 && v.y >= a[1] - 1e-9 && v.y <= a[3] + 1e-9);
                    // The walker delivers the raw flag byte, so this also rules out values other
                    // than 0 and 1.
                    EXPECT_LE(v.flag, 1);
                    // Cut points lie on the border of this block or of one above it.
                    if (v.flag == 1) {
                        EXPECT_TRUE(on_border(v)) << v.x << " " << v.y;
                    }
                }
            }
        // Every feature held whole by a block above this one.
        std::set<int> above;
        // Starts at the parent: a feature that this block holds whole is not expected among its
        // pieces.
        for (int64_t up = (b.number - 1) / 4;; up = (up - 1) / 4) {
            for (const WRecord& r : s.blocks[size_t(up)].w) above.insert(r.number);
            if (up == 0) break;
        }
        const auto area = rect(block_area(s, b.number));
        for (int f : above) {
            // Holes run against their outer ring, so their areas subtract in the sum. Outer rings
            // of a shapefile run clockwise and come out negative, which is why the magnitude is
            // compared further down.
            double signed_sum = 0;
            for (const WRecord& pc : b.pc)
                if (pc.number == f)
                    for (const WPart& p : pc.p) signed_sum += ring_area(p);
            // Intersection returns a new geometry that the caller owns; area_of turns a null
            // result into 0.
            std::unique_ptr<OGRGeometry> inter(geoms[size_t(f)]->Intersection(area.get()));
            const double want = area_of(inter.get());
            // The tolerance is relative above an area of 1 and absolute below it: 5e-5 for an area
            // of 500, 1e-7 for 0.01.
            EXPECT_NEAR(std::fabs(signed_sum), want, 1e-7 * std::max(1.0, want))
                << "feature " << f << " block " << b.number;
            ++checked;
        }
    }
    // Fails if the loops found next to nothing to compare, which would otherwise pass unnoticed.
    EXPECT_GT(checked, 100);
}

TEST(VtnWriter, LinePiecesAddUpToTheLine) {
    // A closed polyline around the root centre and an open one across it.
    std::string ring = "LINESTRING (";
    // The last step has i % 36 = 0, so it prints the same text as the first point and the line
    // closes exactly.
    for (int i = 0; i <= 36; ++i) {
        const double a = 2 * M_PI * (i % 36) / 36.0;
        ring += std::to_string(5 + 3.7 * std::cos(a + 0.1)) + " " + std::to_string(5 + 3.3 * std::sin(a + 0.1)) +
                (i < 36 ? "," : ")");
    }
    std::vector<std::unique_ptr<OGRGeometry>> g;
    g.push_back(wkt(ring.c_str()));
    g.push_back(wkt("LINESTRING (0.3 0.1,9.7 6.1,2.2 9.9,1.1 3.3,10 10)"));
    // Together with the end point 10 10 above, this line makes the root box 0..10. It fits into
    // one of the smallest cells, which are 1.25 wide, so the root holds just the other two.
    g.push_back(wkt("LINESTRING (0 0,0.1 0.1)"));
    const std::string shp = make_shapefile("lines", wkbLineString, g);
    OgrSource src(shp);
    const auto geoms = src.geometries();
    const std::string gsf = test_dir() + "/lines.gsf";
    ASSERT_TRUE(convert(shp, gsf, 4));
    const WSet s = walk_set(gsf);
    EXPECT_EQ(s.type, 13);
    ASSERT_EQ(s.blocks[0].w.size(), 2u);  // both long lines cross the root centre lines
    for (int f : {0, 1}) {
        const double whole = length_of(geoms[size_t(f)].get());
        for (int level = 1; level < 4; ++level) {
            double sum = 0;
            // Block numbers of one level form a range: level 1 is 1 to 4, level 2 is 5 to 20, with
            // last one past the end.
            const int64_t first = ((int64_t(1) << (2 * level)) - 1) / 3, last = ((int64_t(1) << (2 * level + 2)) - 1) / 3;
            for (int64_t b = first; b < last; ++b) {
                double in_block = 0;
                for (const WRecord& pc : s.blocks[size_t(b)].pc)
                    if (pc.number == f)
                        for (const WPart& p : pc.p) in_block += line_length(p);
                const auto area = rect(block_area(s, b));
                std::unique_ptr<OGRGeometry> inter(geoms[size_t(f)]->Intersection(area.get()));
                EXPECT_NEAR(in_block, length_of(inter.get()), 1e-9) << "feature " << f << " block " << b;
                sum += in_block;
            }
            // The per-block checks compare places; this sum shows that the blocks of a level
            // together hold the line once, without gap or overlap.
            EXPECT_NEAR(sum, whole, 1e-9) << "feature " << f << " level " << level;
        }
    }
}

TEST(VtnWriter, SetOutgrowingItsOffsetsFailsAndLeavesNothing) {
    // The two limits are far apart, so the conversion breaks off at different stages of the set's
    // growth.
    for (int64_t limit : {int64_t(2000), int64_t(200000)}) {
        ZEBShapeLayer* layer = ZEBShapeLayer::open(sample().c_str(), false);
        ASSERT_NE(layer, nullptr);
        const std::string gsf = test_dir() + "/limited.gsf";
        ZEBVtnConvertEngine engine;
        engine.set_offset_limit(limit);
        // The quiet handler keeps the expected error out of the test log, yet the message is still
        // recorded for CPLGetLastErrorMsg.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // Clears older messages, so that the text found below stems from this run.
        CPLErrorReset();
        EXPECT_FALSE(engine.import_feature_layer(layer, wide(gsf).c_str(), 3, nullptr, nullptr)) << limit;
        // The host learns why.
        EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("size limit"), std::string::npos) << CPLGetLastErrorMsg();
        CPLPopErrorHandler();
        // The import failed, so the layer still belongs to the caller.
        ZEBReleaseObject(layer);
        for (const char* ext : {".gsf", ".ZUM", ".HWC", ".vcp", ".vpj"})
            EXPECT_FALSE(pl::file_exists(stem_of(gsf) + ext)) << limit << ext;
    }
}

TEST(VtnWriter, UnreadableAndNullGeometriesKeepTheirRecords) {
    std::vector<std::unique_ptr<OGRGeometry>> g;
    g.push_back(wkt("POLYGON ((1 1,9 1,9 9,1 9,1 1))"));
    g.push_back(wkt("POLYGON ((6 6,7 6,7 7,6 7,6 6))"));
    g.push_back(wkt("POLYGON ((2 2,3 2,3 3,2 3,2 2))"));
    g.push_back(nullptr);  // a null shape
    const std::string shp = make_shapefile("broken", wkbPolygon, g);
    // Corrupt the part count of record 1 so that it can no longer be read.
    auto shx = slurp(stem_of(shp) + ".shx");
    // After its 100-byte header the .shx file has 8 bytes per record, starting with the big-endian
    // offset in 16-bit words. Record 1 therefore has its offset at bytes 108 to 111.
    const int32_t words = (shx[108] << 24) | (shx[109] << 16) | (shx[110] << 8) | shx[111];
    pl::File f;
    ASSERT_TRUE(f.open(shp, pl::File::Mode::ReadWrite));
    const unsigned char huge[4] = {0xff, 0xff, 0xff, 0x7f};
    // Words times 2 gives the byte offset. Behind it come the 8-byte record header, the 4-byte
    // shape type and the 32-byte box, and then the part count, overwritten here with 0x7fffffff in
    // little-endian order.
    ASSERT_TRUE(f.write_at(uint64_t(words) * 2 + 8 + 36, huge, 4));
    f.close();

    const std::string gsf = test_dir() + "/broken.gsf";
    ASSERT_TRUE(convert(shp, gsf, 3));
    const WSet s = walk_set(gsf);
    ASSERT_EQ(s.n, 4);
    // Maps a feature number to the block that holds it whole and to its record there.
    std::map<int, std::pair<int, const WRecord*>> where;
    for (const WBlock& b : s.blocks)
        for (const WRecord& r : b.w) where[r.number] = {b.number, &r};
    ASSERT_EQ(where.size(), 4u);
    // The unreadable feature is kept as a bare 60-byte head in the root block, so the later
    // features keep their numbers and still match their table rows.
    EXPECT_EQ(where[1].first, 0);
    EXPECT_EQ(where[1].second->parts, 0);
    EXPECT_EQ(where[1].second->length, 60);
    EXPECT_EQ(s.locations[1][0], where[1].second->offset);
    EXPECT_EQ(where[3].second->parts, 0);
    EXPECT_EQ(where[3].second->length, 60);
    // The neighbours on both sides of the damaged record must come through with their geometry.
    EXPECT_EQ(where[0].second->parts, 1);
    EXPECT_EQ(where[2].second->parts, 1);
}

TEST(VtnWriter, PendingEditMapWritesTheRowsTheLayerServes) {
    std::vector<std::unique_ptr<OGRGeometry>> g;
    g.push_back(wkt("LINESTRING (0 0,1 1)"));
    g.push_back(wkt("LINESTRING (5 5,6 7)"));
    g.push_back(wkt("LINESTRING (2 8,3 9)"));
    const std::string shp = make_shapefile("pending", wkbLineString, g);
    const std::string stem = stem_of(shp);
    // A pending session: working copies and a map that serves record 2, 0 with rows 2, 0.
    for (const char* ext : {".shp", ".shx", ".dbf"}) ASSERT_TRUE(pl::copy_file(stem + ext, stem + "~" + ext, true));
    Bytes ids;
    ids.i32(2).i32(0).i32(0).i32(2).i32(0);
    {
        // The inner scope ends the file object's life before the layer looks for the map.
        pl::File f;
        ASSERT_TRUE(f.open(stem + ".ids", pl::File::Mode::CreateTruncate));
        ASSERT_TRUE(f.write_at(0, ids.b.data(), ids.b.size()));
    }
    {
        // Confirms the setup first: with the session picked up, the layer serves two records
        // instead of the three in the shapefile. If that fails, the test stops here and does not
        // blame the writer.
        ZEBShapeLayer* probe = ZEBShapeLayer::open(shp.c_str(), false);
        ASSERT_NE(probe, nullptr);
        const int served = probe->GetGeometryCount();
        ZEBReleaseObject(probe);
        ASSERT_EQ(served, 2) << "the layer resumes the pending session";
    }
    const std::string gsf = test_dir() + "/pending.gsf";
    ASSERT_TRUE(convert(shp, gsf, 2));
    const WSet s = walk_set(gsf);
    ASSERT_EQ(s.n, 2);
    // Oracle: OGR reading the set's table and the source table.
    ASSERT_TRUE(pl::copy_file(stem_of(gsf) + ".HWC", test_dir() + "/pending_hwc.dbf", true));
    // The copy carries the .dbf extension because OGR's shapefile driver recognises a table by it.
    OgrSource table(test_dir() + "/pending_hwc.dbf");
    OgrSource source(stem + ".dbf");
    ASSERT_NE(table.ds, nullptr);
    OGRLayer* t = table.ds->GetLayer(0);
    OGRLayer* o = source.ds->GetLayer(0);
    ASSERT_EQ(t->GetFeatureCount(), 2);
    // Row i of the set must equal source row rows[i], so the IDs come out as 2 and then 0.
    const int rows[] = {2, 0};
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<OGRFeature> a(t->GetFeature(i)), b(o->GetFeature(rows[i]));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->GetFieldAsInteger("ID"), b->GetFieldAsInteger("ID")) << i;
    }
}

namespace {

using Ring = std::vector<std::pair<double, double>>;

// Signed area of a closed ring (the closing edge implied).
double signed_area(const Ring& r) {
    // Counterclockwise is positive: (0,0), (1,0), (1,1), (0,1) gives 1. A ring with fewer than
    // three points gives 0.
    double a = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const auto& u = r[i];
        const auto& v = r[(i + 1) % r.size()];
        a += u.first * v.second - v.first * u.second;
    }
    return a / 2;
}

// Sutherland-Hodgman clip of a ring to a closed box: for a convex window it keeps the signed
// area of the ring inside it, whatever the ring's shape.
Ring clip_ring(Ring r, const std::array<double, 4>& box) {
    // Cuts with the left, right, bottom and top side in turn, each pass working on the result of
    // the one before. A ring that lies wholly outside one side becomes empty and ends the loop.
    for (int edge = 0; edge < 4 && !r.empty(); ++edge) {
        auto inside = [&](const std::pair<double, double>& p) {
            switch (edge) {
                case 0: return p.first >= box[0];
                case 1: return p.first <= box[2];
                case 2: return p.second >= box[1];
                default: return p.second <= box[3];
            }
        };
        auto meet = [&](const std::pair<double, double>& a, const std::pair<double, double>& b) {
            const bool vertical = edge < 2;
            // Picks the box value for the side: index 0 and 2 for the x limits, 1 and 3 for the y
            // limits.
            const double v = box[edge == 0 ? 0 : edge == 1 ? 2 : edge == 2 ? 1 : 3];
            // Called only when one end is inside and the other is not, so the two coordinates
            // differ and the divisor is not zero. With the right side at 4, the edge from (2,1) to
            // (6,3) has t = 2 / 4 = 0.5 and meets it at (4,2).
            const double t = vertical ? (v - a.first) / (b.first - a.first) : (v - a.second) / (b.second - a.second);
            return vertical ? std::make_pair(v, a.second + t * (b.second - a.second))
                            : std::make_pair(a.first + t * (b.first - a.first), v);
        };
        Ring out;
        for (size_t i = 0; i < r.size(); ++i) {
            const auto& a = r[i];
            const auto& b = r[(i + 1) % r.size()];
            // An edge coming in adds the crossing and its end point, one going out adds the
            // crossing alone, and one fully outside adds nothing.
            if (inside(b)) {
                if (!inside(a)) out.push_back(meet(a, b));
                out.push_back(b);
            } else if (inside(a)) {
                out.push_back(meet(a, b));
            }
        }
        r.swap(out);
    }
    return r;
}

// Length of a polyline inside a closed box (each segment clipped on its parameter range).
double clip_length(const Ring& l, const std::array<double, 4>& box) {
    double len = 0;
    for (size_t i = 1; i < l.size(); ++i) {
        const double x0 = l[i - 1].first, y0 = l[i - 1].second, dx = l[i].first - x0, dy = l[i].second - y0;
        double t0 = 0, t1 = 1;
        bool keep = true;
        // Each side limits the parameter range of the segment. For a box of 0..4 by 0..4 and a
        // segment from (-2,1) to (6,1), the left side raises t0 to -2 / -8 = 0.25 and the right
        // side lowers t1 to 6 / 8 = 0.75, leaving half of 8, a length of 4.
        const double p[4] = {-dx, dx, -dy, dy}, q[4] = {x0 - box[0], box[2] - x0, y0 - box[1], box[3] - y0};
        for (int k = 0; k < 4 && keep; ++k) {
            if (p[k] == 0) {
                // A segment parallel to this side has no crossing with it, so it is either wholly
                // on the inner side or dropped.
                keep = q[k] >= 0;
            } else {
                const double t = q[k] / p[k];
                if (p[k] < 0) t0 = std::max(t0, t);
                else t1 = std::min(t1, t);
            }
        }
        // A mere touch leaves t0 equal to t1 and adds nothing. A stretch along a shared border
        // counts for both neighbouring boxes, because the boxes are closed.
        if (keep && t1 > t0) len += (t1 - t0) * std::hypot(dx, dy);
    }
    return len;
}

// For every block and every feature held whole by a block above it, the pieces in the block
// must carry the feature's signed area (polygons) or length (lines) inside the block.
void expect_pieces_match_clips(const WSet& s, const std::vector<std::unique_ptr<OGRGeometry>>& geoms, bool polygons,
                               double tolerance) {
    std::vector<std::vector<Ring>> rings(geoms.size());
    std::vector<OGREnvelope> boxes(geoms.size());
    for (size_t f = 0; f < geoms.size(); ++f) {
        collect_parts(geoms[f].get(), rings[f]);
        // The closing edge of a polygon ring is implied in the area code, so the repeated point
        // goes. Closed lines keep theirs, since the last segment counts towards the length.
        for (Ring& r : rings[f])
            if (polygons && r.size() > 1 && r.front() == r.back()) r.pop_back();
        geoms[f]->getEnvelope(&boxes[f]);
    }
    for (const WBlock& b : s.blocks) {
        if (b.number == 0) continue;
        std::set<int> above;
        for (int64_t up = (b.number - 1) / 4;; up = (up - 1) / 4) {
            for (const WRecord& r : s.blocks[size_t(up)].w) above.insert(r.number);
            if (up == 0) break;
        }
        const auto box = block_area(s, b.number);
        for (int f : above) {
            double got = 0;
            for (const WRecord& pc : b.pc)
                if (pc.number == f)
                    for (const WPart& p : pc.p) got += polygons ? ring_area(p) : line_length(p);
            double want = 0;
            const OGREnvelope& e = boxes[size_t(f)];
            // Disjoint boxes skip the clip but not the comparison: want stays 0, so a stray piece
            // in a block the feature does not reach is still caught.
            if (e.MaxX >= box[0] && e.MinX <= box[2] && e.MaxY >= box[1] && e.MinY <= box[3])
                for (const Ring& r : rings[size_t(f)]) want += polygons ? signed_area(clip_ring(r, box)) : clip_length(r, box);
            // The sign is compared too, so pieces must keep the direction of the ring they were
            // cut from.
            EXPECT_NEAR(got, want, tolerance * std::max(1.0, std::fabs(want)))
                << "feature " << f << " block " << b.number;
        }
    }
}

}  // namespace

TEST(VtnWriter, CountryPiecesCoverEveryBlockOfADeepTree) {
    // Oracle: GEOS through OGR, the source intersected with each block it meets.
    OgrSource src(sample());
    const auto geoms = src.geometries();
    const std::string gsf = test_dir() + "/ne8.gsf";
    // Eight levels make 21845 blocks, most of them far smaller than a large country.
    ASSERT_TRUE(convert(sample(), gsf, 8));
    const WSet s = walk_set(gsf);
    int checked = 0;
    for (const WBlock& b : s.blocks) {
        if (b.number == 0) continue;
        std::set<int> above;
        for (int64_t up = (b.number - 1) / 4;; up = (up - 1) / 4) {
            for (const WRecord& r : s.blocks[size_t(up)].w) above.insert(r.number);
            if (up == 0) break;
        }
        const auto box = block_area(s, b.number);
        const auto area = rect(box);
        for (int f : above) {
            double got = 0;
            for (const WRecord& pc : b.pc)
                if (pc.number == f)
                    for (const WPart& p : pc.p) got += ring_area(p);
            OGREnvelope e;
            geoms[size_t(f)]->getEnvelope(&e);
            double want = 0;
            // Calls GEOS only where the boxes meet, which saves most of the work in a deep tree;
            // elsewhere the pieces must add up to 0.
            if (e.MaxX >= box[0] && e.MinX <= box[2] && e.MaxY >= box[1] && e.MinY <= box[3]) {
                std::unique_ptr<OGRGeometry> inter(geoms[size_t(f)]->Intersection(area.get()));
                want = area_of(inter.get());
                ++checked;
            }
            EXPECT_NEAR(std::fabs(got), want, 1e-7 * std::max(1.0, want)) << "feature " << f << " block " << b.number;
        }
    }
    EXPECT_GT(checked, 1000);
}

namespace {

// Seeded random features inside 0..64 by 0..64; a frame feature fixes the root to that box,
// so that the cut lines of a five-level tree lie on the multiples of 4.
struct RandomFeatures {
    std::mt19937 rng;
    // A seed repeats the same features within one build. Other standard libraries may implement
    // the distributions differently, and compilers may evaluate function arguments in another
    // order.
    explicit RandomFeatures(unsigned seed) : rng(seed) {}
    double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    int pick(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }
    // A coordinate, now and then exactly on a cut line.
    double coord(double a, double b) { return pick(0, 3) == 0 ? 4.0 * std::round(uni(a, b) / 4) : uni(a, b); }

    // A star-shaped ring around c, vertex 0 at angle 0 and radius r0 when given.
    Ring star(double cx, double cy, double rmax, int n, double r0 = -1) {
        // Limits the radius by the distance to the nearest frame side: a centre at 12, 50 with
        // radius 30 is cut down to 12.
        rmax = std::min({rmax, cx, cy, 64 - cx, 64 - cy});  // inside the frame, so that the ring stays simple
        // The other angles stay at least 0.05 away from 0 and the full turn, so after sorting
        // vertex 0 is still the one at angle 0.
        std::vector<double> angles{0};
        for (int i = 1; i < n; ++i) angles.push_back(uni(0.05, 2 * M_PI - 0.05));
        std::sort(angles.begin(), angles.end());
        Ring r;
        for (size_t i = 0; i < angles.size(); ++i) {
            const double rad = i == 0 && r0 > 0 ? r0 : uni(0.1, 0.9) * rmax;
            r.push_back({cx + rad * std::cos(angles[i]), cy + rad * std::sin(angles[i])});
        }
        return r;
    }

    Ring polygon() {
        switch (pick(0, 3)) {
            case 0: {  // two lobes that touch at one vertex v, often on a cut line
                const double vx = coord(12, 52), vy = coord(12, 52), d = uni(1, 10);
                // The centre lies d west of v and vertex 0 has angle 0 and radius d, which places
                // it on v.
                Ring r = star(vx - d, vy, d, pick(3, 12), d);  // vertex 0 is v
                // Returns to v before the second lobe starts, so one ring passes through the same
                // vertex twice.
                r.push_back(r[0]);
                // Vertex 0 of this lobe is left out below, because its mirror image is v again.
                const Ring b = star(vx - d, vy, d, pick(3, 12), d);
                // The second lobe mirrored to the east of v, walked so that it turns the same way.
                for (size_t i = b.size() - 1; i > 0; --i) r.push_back({2 * vx - b[i].first, b[i].second});
                return r;
            }
            case 1: {  // a ring with a hair-thin spike across a cut line
                Ring r = star(uni(16, 48), uni(16, 48), uni(2, 14), pick(4, 20));
                const size_t k = size_t(pick(0, int(r.size()) - 1));
                const auto p = r[k];
                // Takes the nearest multiple of 4 or one of its neighbours: x = 17.3 gives 16, and
                // so 12, 16 or 20.
                const double gx = 4.0 * std::round(p.first / 4) + 4.0 * pick(-1, 1);
                const double dir = gx >= p.first ? 1 : -1;
                // The tip lies 0.1 to 3 beyond the cut line, seen from the vertex. The way back
                // runs practically on top of the way out, so the spike adds almost no area but two
                // crossings.
                r.insert(r.begin() + long(k) + 1, {{gx + dir * uni(0.1, 3), p.second + 1e-12}, {p.first, p.second + 2e-12}});
                return r;
            }
            case 2:  // few vertices, long edges across many blocks
                return {{coord(0, 64), coord(0, 64)}, {coord(0, 64), coord(0, 64)}, {coord(0, 64), coord(0, 64)}};
            default:
                return star(uni(8, 56), uni(8, 56), uni(1, 30), pick(3, 60));
        }
    }

    // along: stretches may run along cut lines (which of the two blocks beside such a
    // stretch holds it is the writer's convention, so only sums over a level can tell).
    Ring line(bool along) {
        Ring l;
        const int n = pick(0, 2) == 0 ? 2 : pick(2, 20);
        for (int i = 0; i < n; ++i) {
            l.push_back({coord(0, 64), coord(0, 64)});
            // For the first point prev is that point itself, so the steps below have to skip i =
            // 0.
            const auto& prev = l[size_t(std::max(0, i - 1))];
            // Repeating one coordinate makes the stretch vertical or horizontal; it lies on a cut
            // line when that value is a multiple of 4.
            if (along && i > 0 && pick(0, 1)) {
                if (pick(0, 1)) l.back().first = prev.first;
                else l.back().second = prev.second;
            }
            if (along || i == 0) continue;
            // Shifting by half a unit keeps this stretch from being vertical or horizontal, so it
            // cannot run along a cut line inside the frame, where its length would belong to
            // either neighbour.
            if (l.back().first == prev.first) l.back().first += 0.5;
            if (l.back().second == prev.second) l.back().second += 0.5;
        }
        if (pick(0, 4) == 0) l.push_back(l.front());
        return l;
    }
};

std::unique_ptr<OGRGeometry> ogr_of(Ring r, bool polygon) {
    // Spikes and shifted points can reach past the frame. Clamping them keeps the root box at
    // 0..64, on which the position of the cut lines depends.
    for (auto& p : r) p = {std::clamp(p.first, 0.0, 64.0), std::clamp(p.second, 0.0, 64.0)};
    if (!polygon) {
        auto l = std::make_unique<OGRLineString>();
        for (const auto& p : r) l->addPoint(p.first, p.second);
        return l;
    }
    auto ring = std::make_unique<OGRLinearRing>();
    for (const auto& p : r) ring->addPoint(p.first, p.second);
    ring->addPoint(r[0].first, r[0].second);
    auto poly = std::make_unique<OGRPolygon>();
    poly->addRingDirectly(ring.release());
    return poly;
}

}  // namespace

TEST(VtnWriter, RandomPiecesCarryTheirClipsInEveryBlock) {
    for (bool polygons : {true, false}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(polygons ? "polygons" : "lines") + " seed " + std::to_string(seed));
            RandomFeatures gen(seed);
            std::vector<std::unique_ptr<OGRGeometry>> g;
            // As a line this frame stays open on the west side. It runs along the outer border,
            // where a stretch has one block per level and not two, so the per-block lengths remain
            // unambiguous.
            g.push_back(ogr_of({{0, 0}, {64, 0}, {64, 64}, {0, 64}}, polygons));
            for (int i = 0; i < 60; ++i) g.push_back(ogr_of(polygons ? gen.polygon() : gen.line(false), polygons));
            const std::string stem = std::string(polygons ? "rpoly" : "rline") + std::to_string(seed);
            const std::string shp = make_shapefile(stem, polygons ? wkbPolygon : wkbLineString, g);
            OgrSource src(shp);
            const std::string gsf = test_dir() + "/" + stem + ".gsf";
            ASSERT_TRUE(convert(shp, gsf, 5));
            const WSet s = walk_set(gsf);
            // If the root were another box, the multiples of 4 would no longer be cut lines and
            // the special cases would miss their target.
            ASSERT_EQ(s.box[0], 0);
            ASSERT_EQ(s.box[4], 64);
            // The expected values come from the geometries as read back from the shapefile, not
            // from g: OGR may reverse rings when it writes them, and this comparison includes the
            // sign.
            expect_pieces_match_clips(s, src.geometries(), polygons, 1e-9);
        }
    }
}

TEST(VtnWriter, LinesAlongCutLinesKeepEveryStretchOnce) {
    RandomFeatures gen(9);
    std::vector<std::unique_ptr<OGRGeometry>> g;
    // The diagonal spans the full frame and so fixes the root box at 0..64.
    g.push_back(ogr_of({{0, 0}, {64, 64}}, false));
    g.push_back(ogr_of({{0, 32}, {40, 32}, {40, 8}, {64, 8}}, false));  // along the root's centre line, then others
    for (int i = 0; i < 60; ++i) g.push_back(ogr_of(gen.line(true), false));
    const std::string shp = make_shapefile("ralong", wkbLineString, g);
    OgrSource src(shp);
    const auto geoms = src.geometries();
    const std::string gsf = test_dir() + "/ralong.gsf";
    ASSERT_TRUE(convert(shp, gsf, 5));
    const WSet s = walk_set(gsf);
    // Level of each block, and the blocks below each one at every level.
    auto level_of = [](int64_t b) {
        // Block 0 is level 0, blocks 1 to 4 are level 1 and 5 to 20 level 2.
        int k = 0;
        while (b > 0) b = (b - 1) / 4, ++k;
        return k;
    };
    // Takes each block as the holder of its whole records and sums the pieces of each such feature
    // over the blocks below it, level by level.
    for (const WBlock& h : s.blocks) {
        for (const WRecord& r : h.w) {
            const double whole = length_of(geoms[size_t(r.number)].get());
            std::map<int, double> per_level;
            for (const WBlock& b : s.blocks) {
                // A parent's number is smaller than its child's, so climbing ends at h exactly
                // when b lies below it. For h = 1, block 6 climbs to 1, while block 9 climbs to 2
                // and then 0 and is skipped.
                int64_t up = b.number;
                while (up > h.number) up = (up - 1) / 4;
                if (up != h.number || b.number == h.number) continue;
                for (const WRecord& pc : b.pc)
                    if (pc.number == r.number)
                        for (const WPart& p : pc.p) per_level[level_of(b.number)] += line_length(p);
            }
            // Goes through the levels by number, not through the map: a level without pieces reads
            // as 0 and fails. For a feature in a deepest block there is no level left to check.
            for (int k = level_of(h.number) + 1; k < 5; ++k)
                EXPECT_NEAR(per_level[k], whole, 1e-9) << "feature " << r.number << " level " << k;
        }
    }
}

// Oracle: the same writer with its default paths. Pieces that all wait in the temporary file,
// and a set written past the system's cache, must give the same bytes.
TEST(VtnWriter, SpilledPiecesAndUncachedWritingGiveTheSameSet) {
    // The two settings vary alone and together, from 64 MiB down to 0. The default row has to stay
    // first, because its output is the reference for the others.
    struct Case {
        const char* name;
        size_t piece_memory;
        int64_t uncached_from;
    } const cases[] = {{"default", size_t(64) << 20, int64_t(64) << 20},
                       {"spilled", 0, int64_t(64) << 20},
                       {"partly_spilled", 20000, int64_t(64) << 20},
                       {"uncached", size_t(64) << 20, 0},
                       {"both", 0, 0}};
    std::vector<unsigned char> gsf0, zum0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZEBShapeLayer* layer = ZEBShapeLayer::open(sample().c_str(), false);
        ASSERT_NE(layer, nullptr);
        const std::string gsf = test_dir() + "/paths_" + c.name + ".gsf";
        ZEBVtnConvertEngine engine;
        engine.set_piece_memory(c.piece_memory);
        engine.set_uncached_from(c.uncached_from);
        bool released = false;
        // The last argument reports whether the engine released the layer; if it did not, the test
        // has to.
        ASSERT_TRUE(engine.import_feature_layer(layer, wide(gsf).c_str(), 6, nullptr, nullptr, &released));
        if (!released) ZEBReleaseObject(layer);
        const auto bytes = slurp(gsf), zum = slurp(stem_of(gsf) + ".ZUM");
        // An empty gsf0 marks the first case. Its set is checked in full by the walker, so for the
        // others equal bytes are enough.
        if (gsf0.empty()) {
            gsf0 = bytes;
            zum0 = zum;
            EXPECT_EQ(walk_set(gsf).n, 177);
            continue;
        }
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full; the two
        // sizes are reported instead.
        EXPECT_TRUE(bytes == gsf0) << bytes.size() << " vs " << gsf0.size();
        EXPECT_TRUE(zum == zum0);
    }
}
