// Oracle: GDAL's own reading (OGR C++ API) of the same MapInfo, DXF and shapefile sources,
// which ogr2ogr writes from the bundled samples.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "layers/ZEBLayerPath.h"
#include "layers/ZEBOgrLayer.h"
#include "layers_test_util.h"

using namespace layers_test;

namespace {

using LayerPtr = std::unique_ptr<ZEBOgrLayer, ZEBObjectReleaser>;
using GeometryPtr = std::unique_ptr<ZEBGeometry, ZEBObjectReleaser>;
using RowPtr = std::unique_ptr<ZEBDataRow, ZEBObjectReleaser>;
using Feature = std::unique_ptr<OGRFeature, void (*)(OGRFeature*)>;

const std::string kData = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/";

// Drivers are registered first because GDALOpenEx can only try those already known. A failed open
// gives a null Dataset, which the caller has to test before use.
Dataset gdal_open(const std::string& path) {
    register_ogr();
    return Dataset(static_cast<GDALDataset*>(
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
}

// Our parts, x and y only.
using XY = std::vector<std::vector<std::pair<double, double>>>;
// Reads through the per-segment getters, so it checks the part boundaries as well as the
// coordinates. The geometry must not be null; one without parts gives an empty list.
XY our_parts(ZEBGeometry* g) {
    XY out;
    for (unsigned p = 0; p < g->get_geometry_segment_count(); ++p) {
        out.emplace_back();
        for (unsigned k = 0; k < g->get_geometry_segment_point_count(p); ++k)
            out.back().emplace_back(g->get_geometry_segment_point_x(p, k), g->get_geometry_segment_point_y(p, k));
    }
    return out;
}
// Brings GDAL's geometry into the same nested shape as our_parts, so the two compare with == and
// without a tolerance.
XY gdal_parts(const OGRGeometry* g) {
    Parts parts;
    collect(g, parts);
    XY out;
    for (const auto& p : parts) {
        out.emplace_back();
        for (const Vertex& v : p) out.back().emplace_back(v.x, v.y);
    }
    return out;
}

// Predicts whether the layer hands out a geometry or null. wkbFlatten strips the Z and M variants
// first, so a 3D point counts as a point and a 3D collection is still excluded.
bool readable_kind(const OGRGeometry* g) {
    if (g == nullptr) return false;
    const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
    return t != wkbUnknown && t != wkbNone && t != wkbGeometryCollection;
}

// The sources are converted once for the whole suite and shared through dir_. Tests add files of
// their own to that directory but must leave the converted ones unchanged, since other tests read
// them in turn.
class OgrLayerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(make_temp_dir());
        const std::string d = *dir_;
        // Runs one ogr2ogr conversion through the shell; the single quotes keep paths with spaces
        // whole. The assertion returns from the lambda only, so later conversions still run after
        // one has failed.
        auto conv = [&](const char* format, const char* target, const char* source) {
            const std::string cmd = std::string("ogr2ogr -q -unsetFieldWidth -f \"") + format + "\" '" + d + "/" +
                                    target + "' '" + kData + source + "' 2>/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        };
        conv("MapInfo File", "lowres.tab", "naturalearth_lowres.shp");
        conv("MapInfo File", "cities.tab", "naturalearth_cities.shp");
        conv("DXF", "lowres.dxf", "naturalearth_lowres.shp");
        conv("DXF", "cities.dxf", "naturalearth_cities.shp");
        conv("ESRI Shapefile", "lowres.shp", "naturalearth_lowres.shp");
        // Records marked deleted in the table are not features: GDAL's count still has them.
        conv("ESRI Shapefile", "deleted.shp", "naturalearth_lowres.shp");
        std::vector<unsigned char> dbf = read_all(d + "/deleted.dbf");
        // The dBASE header stores its own length in bytes 8 and 9 and the record length in bytes
        // 10 and 11, low byte first.
        const unsigned header = dbf[8] | dbf[9] << 8, record = dbf[10] | dbf[11] << 8;
        // Each record starts with its deletion flag, and '*' marks it deleted. With a header of
        // 200 bytes and records of 50, record 5 would be flagged at 200 + 5 * 50 = 450. The rows
        // chosen are the first, one near the start and the last of the 177.
        for (unsigned r : {0u, 5u, 176u}) dbf[header + r * record] = '*';
        write_all(d + "/deleted.dbf", dbf);
    }
    static void TearDownTestSuite() {
        // Setting KEEP in the environment leaves the converted files on disk for inspection.
        if (!std::getenv("KEEP")) std::filesystem::remove_all(*dir_);
        delete dir_;
    }
    static std::string path(const char* name) { return *dir_ + "/" + name; }
    static std::string* dir_;
};
std::string* OgrLayerTest::dir_ = nullptr;

// Every feature in reading order gives GDAL's rings (holes included) and cells; reading in
// reverse, and after someone else moved the library's reading position, gives the same.
TEST_F(OgrLayerTest, FeaturesReadLikeGdalReadsThem) {
    for (const char* name : {"lowres.tab", "cities.tab", "lowres.dxf", "cities.dxf", "lowres.shp", "deleted.shp"}) {
        SCOPED_TRACE(name);
        Dataset ds = gdal_open(path(name));
        ASSERT_TRUE(ds);
        OGRLayer* ol = ds->GetLayer(0);
        LayerPtr layer(ZEBOgrLayer::open(path(name).c_str()));
        ASSERT_TRUE(layer);

        OGRFeatureDefn* defn = ol->GetLayerDefn();
        ASSERT_EQ(layer->get_field_count(), unsigned(defn->GetFieldCount()));
        for (int k = 0; k < defn->GetFieldCount(); ++k) {
            OGRFieldDefn* fd = defn->GetFieldDefn(k);
            EXPECT_STREQ(layer->get_field_name(unsigned(k)), fd->GetNameRef());
            // Both integer widths map to 'N' and reals to 'F'; whatever else OGR reports, dates
            // included, is served as text.
            const char expected = fd->GetType() == OFTInteger || fd->GetType() == OFTInteger64 ? 'N'
                                  : fd->GetType() == OFTReal                                  ? 'F'
                                                                                             : 'C';
            EXPECT_EQ(layer->get_field_type(unsigned(k)), expected);
        }

        std::vector<Feature> features;
        // The vector index is the reading order, not the feature id. In deleted.shp records 0 and
        // 5 are skipped, so index 0 is id 1 and index 4 is id 6. The layer must number its
        // features the same way.
        for (OGRFeature* f; (f = ol->GetNextFeature()) != nullptr;) features.emplace_back(f, OGRFeature::DestroyFeature);
        // The count settles on the features there are, at the latest when reading meets the end.
        for (std::size_t i = 0; i <= features.size(); ++i) GeometryPtr(layer->get_geometry(unsigned(i)));
        // The loop above goes one index past the last feature so that the layer meets the end. For
        // deleted.shp the count must come down from 177 records to 174.
        ASSERT_EQ(layer->GetGeometryCount(), int(features.size()));
        // Keeps the comparisons from passing on an almost empty source, and lets the reverse loop
        // subtract 5 without wrapping around.
        ASSERT_GT(features.size(), 100u);

        OGREnvelope e;
        ASSERT_EQ(ol->GetExtent(&e, TRUE), OGRERR_NONE);
        // The order is min x, min y, max x, max y.
        double bound[4];
        layer->GetBound(bound);
        EXPECT_DOUBLE_EQ(bound[0], e.MinX);
        EXPECT_DOUBLE_EQ(bound[1], e.MinY);
        EXPECT_DOUBLE_EQ(bound[2], e.MaxX);
        EXPECT_DOUBLE_EQ(bound[3], e.MaxY);
        EXPECT_TRUE(layer->get_envlope().valid);

        // Compares feature i as the layer serves it with the copy GDAL read earlier. It asks the
        // layer afresh each time, so the order of calls decides how the layer has to move its
        // reading position.
        auto check = [&](std::size_t i) {
            SCOPED_TRACE("feature " + std::to_string(i));
            const OGRGeometry* og = features[i]->GetGeometryRef();
            GeometryPtr g(layer->get_geometry(unsigned(i)));
            // Null must occur exactly where no readable geometry is expected. The row is checked
            // in either case, because a feature without geometry still has cells.
            ASSERT_EQ(g != nullptr, readable_kind(og));
            if (g) {
                EXPECT_EQ(our_parts(g.get()), gdal_parts(og));
                OGREnvelope ge;
                og->getEnvelope(&ge);
                EXPECT_EQ(g->get_min_x(), ge.MinX);
                EXPECT_EQ(g->get_max_y(), ge.MaxY);
            }
            RowPtr row(layer->get_datarow(unsigned(i)));
            ASSERT_TRUE(row);
            for (int k = 0; k < defn->GetFieldCount(); ++k)
                EXPECT_STREQ(row->get_cell_string(unsigned(k)), features[i]->GetFieldAsString(k));
            // One column past the last gives null rather than a stray text.
            EXPECT_EQ(row->get_cell_string(unsigned(defn->GetFieldCount())), nullptr);
        };
        for (std::size_t i = 0; i < features.size(); ++i) check(i);
        // The condition compares before it decrements, so with 174 features this checks 173 down
        // to 169 and then stops.
        for (std::size_t i = features.size(); i-- > features.size() - 5;) check(i);
        // Rewinds the OGR layer and takes one feature behind our layer's back. If the layer
        // trusted its own idea of the position, the two checks that follow would get the wrong
        // features. GetNextFeature hands over ownership, hence the delete.
        layer->getogrlayer()->ResetReading();
        delete layer->getogrlayer()->GetNextFeature();
        check(1);
        check(2);
        EXPECT_EQ(layer->get_geometry(unsigned(features.size())), nullptr);
        EXPECT_EQ(layer->get_datarow(unsigned(features.size())), nullptr);
    }
}

// A geometry or row stays valid after its layer read on; the kind, the name and caption,
// and every editing operation refusing; the source is never opened for writing.
TEST_F(OgrLayerTest, ReadOnlyLayerOfKindFourKeepsWhatItHandsOut) {
    for (const char* name : {"lowres.tab", "lowres.dxf", "lowres.shp"}) {
        SCOPED_TRACE(name);
        // Opened with true as the second argument, and the write capabilities below must still be
        // missing.
        LayerPtr layer(ZEBOgrLayer::open(path(name).c_str(), true));
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->GetFeatureLayerType(), 4);
        EXPECT_EQ(layer->get_layer_geometry_type(), 9);
        EXPECT_EQ(std::string(layer->GetName()), zeb::path_stem(path(name)));
        EXPECT_STREQ(layer->GetCaption(), "lowres");
        EXPECT_FALSE(layer->getogrlayer()->TestCapability(OLCSequentialWrite));
        EXPECT_FALSE(layer->getogrlayer()->TestCapability(OLCRandomWrite));
        // The chain goes on only while each call returns false, so passing means that all six
        // refused. TextLayer, which keeps the base class answers, returns true for the same calls.
        EXPECT_FALSE(layer->begin_edit() || layer->save_edit() || layer->stop_edit(true) || layer->is_edit() ||
                     layer->save_ids() || layer->compress());
        EXPECT_EQ(layer->new_row(), nullptr);
        // Null arguments are fine here because the refusal must come before they are used.
        EXPECT_EQ(layer->add_feature(nullptr, nullptr), -1);
        EXPECT_FALSE(layer->update_row(0, nullptr) || layer->update_geometry(0, nullptr) ||
                     layer->delete_feature(0) || layer->add_point(0, 1, 1, 0));

        GeometryPtr first(layer->get_geometry(0));
        RowPtr row(layer->get_datarow(0));
        ASSERT_TRUE(first && row);
        // Deep copies, taken before the layer reads on, to compare with afterwards.
        const XY parts = our_parts(first.get());
        const std::string cell = row->get_cell_string(0);
        // Refusing edits extends to the objects handed out: neither the row nor the geometry
        // accepts a new value.
        EXPECT_FALSE(row->set_cell_string(0, "x"));
        EXPECT_FALSE(first->set_geometry_point_x(0, 1));
        // Reads the other features from the end down and releases each at once. This moves the
        // layer far from feature 0, so first and row pass only if they do not depend on the
        // feature read last.
        for (int i = layer->GetGeometryCount() - 1; i > 0; --i) GeometryPtr(layer->get_geometry(unsigned(i)));
        EXPECT_EQ(our_parts(first.get()), parts);
        EXPECT_EQ(row->get_cell_string(0), cell);
    }
}

// The copy rules: every ring a part, one part per member, z dropped, any length of line;
// types without a kind read as empty; getters out of range give 0.
TEST(OgrGeometry, PartsFromEachKindOfGeometry) {
    std::string long_line = "LINESTRING (";
    // Builds "0 0,1 1" and so on up to 5000 points, with y running from 0 to 6 and starting over,
    // to catch a fixed limit on the length of a line.
    for (int i = 0; i < 5000; ++i) long_line += (i ? "," : "") + std::to_string(i) + " " + std::to_string(i % 7);
    long_line += ")";
    // Here type is the kind get_type must return and counts the points expected in each part. An
    // empty point keeps kind 1 but has no parts, while kind 0 marks types the layer does not
    // represent.
    struct Case {
        std::string wkt;
        unsigned type;
        std::vector<unsigned> counts;
    } cases[] = {
        {"POINT (1 2)", 1, {1}},
        {"POINT Z (1 2 3)", 1, {1}},
        {"POINT EMPTY", 1, {}},
        {"LINESTRING (0 0,1 1,2 0)", 3, {3}},
        {"MULTILINESTRING ((0 0,1 1),(2 2,3 3,4 4),(5 5,6 6,7 7,8 8))", 3, {2, 3, 4}},
        {"POLYGON ((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 2))", 5, {5, 4}},
        {"MULTIPOLYGON (((0 0,0 1,1 1,0 0)),((5 5,5 8,8 8,8 5,5 5),(6 6,7 6,7 7,6 6)))", 5, {4, 5, 4}},
        {"MULTIPOINT ((1 1),(2 2),(3 4))", 8, {1, 1, 1}},
        {"CIRCULARSTRING (0 0,1 1,2 0)", 0, {}},
        {"GEOMETRYCOLLECTION (POINT (1 1))", 0, {}},
        {long_line, 3, {5000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wkt.substr(0, 60));
        OGRGeometry* og = nullptr;
        ASSERT_EQ(OGRGeometryFactory::createFromWkt(c.wkt.c_str(), nullptr, &og), OGRERR_NONE);
        // Declared before g, so the OGR geometry outlives the object built from it, and it is
        // freed even when an assertion leaves the loop body early.
        std::unique_ptr<OGRGeometry> owner(og);
        ZEBOGRGeometry g(og);
        EXPECT_EQ(g.get_type(), c.type);
        ASSERT_EQ(g.get_geometry_segment_count(), c.counts.size());
        // Running sum of the part sizes. The multipolygon's {4, 5, 4} must give offsets 0, 4 and 9
        // and a total of 13 points.
        unsigned offset = 0;
        for (unsigned p = 0; p < c.counts.size(); ++p) {
            EXPECT_EQ(g.get_geometry_segment_offset(p), offset);
            EXPECT_EQ(g.get_geometry_segment_point_count(p), c.counts[p]);
            offset += c.counts[p];
        }
        EXPECT_EQ(g.get_geometry_point_count(), offset);
        if (c.type != 0 && !og->IsEmpty()) EXPECT_EQ(our_parts(&g), gdal_parts(og));
        // As an index, n is one past the last part, and for geometries without parts it is 0. The
        // getters must answer 0 instead of reading outside their arrays.
        const unsigned n = g.get_geometry_segment_count();
        EXPECT_EQ(g.get_geometry_segment_point_count(n), 0u);
        EXPECT_EQ(g.get_geometry_segment_point_x(n, 0), 0);
        EXPECT_EQ(g.get_geometry_point_y(offset), 0);
        // Holds for the POINT Z case too, whose 3 is dropped.
        EXPECT_EQ(g.get_geometry_point_z(0), 0);
        if (offset > 0) {
            EXPECT_EQ(g.get_points()[offset - 1].x, g.get_geometry_point_x(offset - 1));
            // One point past the end of part 0 must give 0, not run on into the next part. In the
            // polygon case flat index 5 holds x = 2, the start of the hole, which would show the
            // mistake.
            EXPECT_EQ(g.get_geometry_segment_point_x(0, c.counts[0]), 0);
        }
    }
}

// Sources the layer refuses give null; damaged ones it opens read without a crash; a layer
// without features has no extent; a geometry collection has no geometry but keeps its row.
TEST_F(OgrLayerTest, BadAndEmptySourcesFailCleanly) {
    const std::string d = *dir_;
    // An empty but valid GeoJSON collection, a format GDAL itself can read. The null expected
    // below therefore has to come from the layer's own choice of formats.
    write_all(d + "/outside.geojson",
              std::vector<unsigned char>({'{', '"', 't', 'y', 'p', 'e', '"', ':', '"', 'F', 'e', 'a', 't', 'u', 'r', 'e',
                                          'C', 'o', 'l', 'l', 'e', 'c', 't', 'i', 'o', 'n', '"', ',', '"', 'f', 'e',
                                          'a', 't', 'u', 'r', 'e', 's', '"', ':', '[', ']', '}'}));
    const std::string junk = "not a map at all\n\x01\x02\x03";
    write_all(d + "/junk.tab", std::vector<unsigned char>(junk.begin(), junk.end()));
    write_all(d + "/junk.dxf", std::vector<unsigned char>(junk.begin(), junk.end()));
    // The failures below are expected, so GDAL's messages are silenced until the matching pop. Use
    // only EXPECT in between: an ASSERT that returned early would leave the quiet handler
    // installed for later tests.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    for (const std::string& p : {d + "/outside.geojson", d + "/junk.tab", d + "/junk.dxf", d + "/missing.tab", d,
                                 std::string()}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(ZEBOgrLayer::open(p.c_str()), nullptr);
    }
    EXPECT_EQ(ZEBOgrLayer::open(nullptr), nullptr);

    // Cut files: GDAL may open them; whatever it then reads must be read safely.
    for (const char* name : {"lowres.dxf", "lowres.map", "lowres.dat"}) {
        SCOPED_TRACE(name);
        const std::string cut = d + "/cut";
        // Copies the complete set under the stem "cut" first, restoring what the previous round
        // shortened. Only the file named by this round is then damaged.
        for (const char* ext : {"tab", "map", "dat", "id", "dxf"}) {
            const std::string from = d + "/lowres." + ext;
            if (std::filesystem::exists(from)) write_all(cut + "." + ext, read_all(from));
        }
        std::vector<unsigned char> bytes = read_all(d + "/" + name);
        // Keeps the first third of the bytes, so the file starts correctly and breaks off in the
        // middle.
        bytes.resize(bytes.size() / 3);
        // "lowres" has six letters, so substr(6) leaves the extension, ".map" for "lowres.map".
        write_all(cut + std::string(name).substr(6), bytes);
        // The .map and .dat files are reached through their .tab, which is why only the DXF case
        // opens the cut file directly.
        LayerPtr layer(ZEBOgrLayer::open((cut + (std::string(name) == "lowres.dxf" ? ".dxf" : ".tab")).c_str()));
        // Refusing the file is as good as opening it. For one that opens, the results below go
        // unchecked, as only a crash would fail here.
        if (!layer) continue;
        for (int i = 0; i < layer->GetGeometryCount(); ++i) {
            GeometryPtr g(layer->get_geometry(unsigned(i)));
            if (g) our_parts(g.get());
            RowPtr row(layer->get_datarow(unsigned(i)));
            if (row) row->get_cell_string(0);
        }
        layer->get_envlope();
    }
    CPLPopErrorHandler();

    {
        // The inner block closes the dataset, so the files are complete on disk before the layer
        // opens them.
        Dataset ds = ogr_create(d + "/empty.shp");
        OGRLayer* l = ds->CreateLayer("empty", nullptr, wkbPolygon, nullptr);
        OGRFieldDefn f("NAME", OFTString);
        ASSERT_EQ(l->CreateField(&f), OGRERR_NONE);
    }
    LayerPtr empty(ZEBOgrLayer::open((d + "/empty.shp").c_str()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetGeometryCount(), 0);
    EXPECT_EQ(empty->get_geometry(0), nullptr);
    EXPECT_EQ(empty->get_datarow(0), nullptr);
    EXPECT_FALSE(empty->get_envlope().valid);
    double bound[4];
    empty->GetBound(bound);
    // The maxima lie below the minima, which tells an empty extent from a real one at the origin.
    EXPECT_EQ(std::vector<double>(bound, bound + 4), (std::vector<double>{0, 0, -1, -1}));

    // A block insert of a point and a line reads as one geometry collection.
    const std::string dxf =
        "0\nSECTION\n2\nHEADER\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nMIXED\n70\n0\n10\n0.0\n"
        "20\n0.0\n30\n0.0\n0\nPOINT\n8\n0\n10\n1.0\n20\n1.0\n0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n11\n2.0\n21\n"
        "2.0\n0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\nblocks\n2\nMIXED\n10\n0.0\n20\n"
        "0.0\n0\nPOINT\n8\npoints\n10\n3.0\n20\n4.0\n0\nENDSEC\n0\nEOF\n";
    write_all(d + "/mixed.dxf", std::vector<unsigned char>(dxf.begin(), dxf.end()));
    LayerPtr mixed(ZEBOgrLayer::open((d + "/mixed.dxf").c_str()));
    ASSERT_TRUE(mixed);
    // The insert and the loose point make two features; the block's own point and line are not
    // counted separately.
    ASSERT_EQ(mixed->GetGeometryCount(), 2);
    // The collection gives no geometry yet keeps index 0. The point after it therefore stays at
    // index 1 and rows still match their features.
    EXPECT_EQ(mixed->get_geometry(0), nullptr);
    RowPtr row(mixed->get_datarow(0));
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->get_cell_string(0), "blocks");
    GeometryPtr point(mixed->get_geometry(1));
    ASSERT_TRUE(point);
    EXPECT_EQ(point->get_type(), 1u);
}

}  // namespace
