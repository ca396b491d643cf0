// Reading VTN sets through the layer: sets laid out byte by byte (VtnSetBuilder.h), empty sets
// from create_vtnfile, edit-time records in the uqa/jyb pair checked through OGR.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/TestFields.h"
#include "VtnSetBuilder.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBShpFile.h"
#include "layers/ZEBShpGeometry.h"
#include "layers/ZEBTqbDriver.h"
#include "vtn/ZEBVTNGeometry.h"
#include "vtn/ZEBVtnLayer.h"

using namespace vtntest;

namespace {

using LayerPtr = std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser>;
using GeomPtr = std::unique_ptr<ZEBGeometry, ZEBObjectReleaser>;
using RowPtr = std::unique_ptr<ZEBDataRow, ZEBObjectReleaser>;

// The directory is made on the first call and the same string comes back afterwards, so all tests
// here write into one place. They stay apart only by set name (empty, decode, indirect, edited and
// so on), and a new test needs a name of its own.
const std::string& dir() {
    static const std::string d = fresh_test_dir("vtnread");
    return d;
}

// A null row and a null cell both turn into the text "<null>", so a failed lookup shows up as a
// readable mismatch instead of a crash. The cell is copied into the returned string before the row
// is released.
std::string label_of(ZEBVtnLayer& layer, unsigned i) {
    RowPtr row(layer.get_datarow(i));
    if (!row) return "<null>";
    const char* c = row->get_cell_string(0);
    return c ? c : "<null>";
}

// Gives every part the same kind. A set with mixed kinds is made from several features, not from
// one.
BFeature feature(int kind, std::vector<std::vector<ZEBVtnPoint>> parts) {
    BFeature f;
    for (auto& p : parts) f.parts.push_back(BPart{kind, p, 0});
    return f;
}

}  // namespace

TEST(VtnLayerRead, EmptySetHasNoFeaturesAndAnEmptyExtent) {
    field_element f[2] = {quendel_test::test_field("NAME", 'C', 20), quendel_test::test_field("AREA", 'N', 12, 3)};
    // Created with kind 5, the set reports geometry type 15 below: the layer's type is the kind
    // plus 10.
    const std::string gsf = dir() + "/empty.gsf";
    ASSERT_TRUE(ZEBVtnLayer::create_vtnfile(gsf.c_str(), 5, f, 2, 126, 12, 25, true));
    LayerPtr layer(ZEBVtnLayer::open(gsf.c_str(), false));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetFeatureLayerType(), FEATURE_LAYER_VTN);
    EXPECT_EQ(layer->GetType(), LAYER_TYPE_FEATURE);
    EXPECT_EQ(layer->GetGeometryCount(), 0);
    EXPECT_EQ(layer->get_layer_geometry_type(), 15);
    EXPECT_FALSE(layer->get_envlope().valid);
    // Filled with 9s first, so a GetBound that wrote nothing would fail the comparison.
    double b[4] = {9, 9, 9, 9};
    layer->GetBound(b);
    EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{0, 0, -1, -1}));
    EXPECT_EQ(layer->get_geometry(0), nullptr);
    EXPECT_EQ(layer->get_datarow(0), nullptr);
    ASSERT_EQ(layer->get_field_count(), 2u);
    EXPECT_STREQ(layer->get_field_name(0), "NAME");
    EXPECT_STREQ(layer->get_field_name(1), "AREA");
    EXPECT_EQ(layer->get_field_type(1), 'N');
    EXPECT_EQ(layer->get_field_decimal(1), 3u);
    ASSERT_NE(layer->get_table(), nullptr);
    EXPECT_EQ(layer->get_table()->get_field_length(0), 20u);
    EXPECT_FALSE(layer->CopyTo((dir() + "/copy.gsf").c_str()));
    EXPECT_FALSE(layer->is_edit());
    EXPECT_FALSE(layer->compress());
    EXPECT_EQ(layer->get_tqb_driver(), nullptr);
}

// Each stored record against the geometry the layer builds from it: shape type, parts, and
// every vertex's x, y, z (ranks are stored as other values and must not show up).
TEST(VtnLayerRead, RecordsDecodeToShapeRecords) {
    SetSpec s;
    s.type = 13;
    // The kind of the parts decides the decoded type: kind 1 gives 11 for one part and 18 for two,
    // kind 2 gives 13, kind 3 gives 15. The layer's declared type 13 does not override this. The
    // fourth values, such as 55 and 0.7, are ranks that must not turn up in x, y or z. The last
    // two features, one of kind 4 and one without parts, must give no geometry at all.
    s.features = {
        feature(1, {{vp(1, 2, 3, 0)}}),
        feature(1, {{vp(4, 5, 6, 0)}, {vp(7, 8, 9, 0)}}),
        feature(2, {{vp(0, 0, 1, 0), vp(1, 1, 2, 55), vp(2, 0, 3, 0.7)}, {vp(5, 5, -1, 0), vp(6, 6, -2, 9)}}),
        feature(3, {{vp(0, 0), vp(0, 10), vp(10, 10), vp(10, 0), vp(0, 0)},
                    {vp(2, 2), vp(4, 2), vp(4, 4), vp(2, 2)},
                    {vp(20, 20, 0, 7), vp(20, 21, 0, 8), vp(21, 21, 0, 9), vp(20, 20, 0, 0)}}),
        feature(4, {{vp(1, 1)}}),
        BFeature{},
    };
    s.labels = {"p", "mp", "line", "poly", "kind4", "none"};
    const BuiltSet set = build_set(dir(), "decode", s);
    LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->GetGeometryCount(), 6);
    EXPECT_EQ(layer->get_layer_geometry_type(), 13);

    struct Expect {
        unsigned type;
        std::vector<std::vector<std::array<double, 3>>> parts;
    };
    // Holds only the four features that decode. The comparison loop runs over this list, so
    // features 4 and 5 are checked separately after it.
    const std::vector<Expect> expect = {
        {11, {{{1, 2, 3}}}},
        {18, {{{4, 5, 6}}, {{7, 8, 9}}}},
        {13, {{{0, 0, 1}, {1, 1, 2}, {2, 0, 3}}, {{5, 5, -1}, {6, 6, -2}}}},
        {15,
         {{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}},
          {{2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 2, 0}},
          {{20, 20, 0}, {20, 21, 0}, {21, 21, 0}, {20, 20, 0}}}},
    };
    for (unsigned i = 0; i < expect.size(); ++i) {
        SCOPED_TRACE(i);
        GeomPtr g(layer->get_geometry(i));
        ASSERT_TRUE(g);
        const Expect& e = expect[i];
        EXPECT_EQ(g->get_type(), e.type);
        std::vector<std::vector<std::array<double, 3>>> got;
        // Point types carry no segments here: each point counts as a part with a single vertex.
        // The other types are read segment by segment, which also checks where one part ends and
        // the next begins.
        if (e.type == 11 || e.type == 18) {
            for (unsigned p = 0; p < g->get_geometry_point_count(); ++p)
                got.push_back({{g->get_geometry_point_x(p), g->get_geometry_point_y(p), g->get_geometry_point_z(p)}});
        } else {
            for (unsigned p = 0; p < g->get_geometry_segment_count(); ++p) {
                got.emplace_back();
                for (unsigned k = 0; k < g->get_geometry_segment_point_count(p); ++k)
                    got.back().push_back({g->get_geometry_segment_point_x(p, k), g->get_geometry_segment_point_y(p, k),
                                          g->get_geometry_segment_point_z(p, k)});
            }
        }
        EXPECT_EQ(got, e.parts);
    }
    GeomPtr poly(layer->get_geometry(3));
    ASSERT_TRUE(poly);
    // The box must cover all rings: minimum x 0 comes from the first ring, maximum y 21 from the
    // third.
    EXPECT_EQ(poly->get_min_x(), 0);
    EXPECT_EQ(poly->get_max_y(), 21);
    poly.reset();
    EXPECT_EQ(layer->get_geometry(4), nullptr) << "unknown part kind";
    EXPECT_EQ(layer->get_geometry(5), nullptr) << "record without parts";
    EXPECT_EQ(layer->get_geometry(6), nullptr) << "index past the count";
    // Rows do not depend on the geometry: feature 5 has no shape but still has its label.
    EXPECT_EQ(label_of(*layer, 2), "line");
    EXPECT_EQ(label_of(*layer, 5), "none");

    ZEBEnvlopeD env = layer->get_envlope();
    EXPECT_TRUE(env.valid);
    // The largest x and y both come from the third ring of feature 3, at (21, 21).
    EXPECT_EQ(env.minx, 0);
    EXPECT_EQ(env.maxx, 21);
    EXPECT_EQ(env.maxy, 21);
}

// Feature indices reach records and rows only through column 3; a slot behind the count
// (left by a deletion) is not served.
TEST(VtnLayerRead, FeaturesGoThroughTheRecordIndex) {
    SetSpec s;
    s.features = {feature(2, {{vp(0, 0), vp(1, 1)}}), feature(2, {{vp(10, 0), vp(11, 1)}}),
                  feature(2, {{vp(20, 0), vp(21, 1)}})};
    s.labels = {"row0", "row1", "row2", "row3"};
    // An entry is record, row, edit flag. Feature 0 is therefore record 2 (x starts at 20) with
    // row3, and feature 1 is record 0 (x starts at 0) with row1. Record and row differ in each
    // served entry, so mixing up the two columns cannot pass.
    s.entries = {{2, 3, 0}, {0, 1, 0}, {1, 0, 0}};
    BuiltSet set = build_set(dir(), "indirect", s);
    // Count 2: the third entry stays in the file as a stale slot.
    set.zum_bytes[12] = 2;
    // build_set has already put the index with three entries on disk, so the changed bytes must be
    // written back before the layer opens.
    write_bytes(set.zum, set.zum_bytes);
    LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->GetGeometryCount(), 2);
    GeomPtr g(layer->get_geometry(0));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->get_geometry_point_x(0), 20);
    g.reset(layer->get_geometry(1));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->get_geometry_point_x(0), 0);
    g.reset();
    EXPECT_EQ(label_of(*layer, 0), "row3");
    EXPECT_EQ(label_of(*layer, 1), "row1");
    EXPECT_EQ(layer->get_datarow(2), nullptr);
    EXPECT_EQ(layer->get_geometry(2), nullptr);
    // The largest unsigned index becomes -1 when converted to int, and -1 would slip past a signed
    // "less than count" test.
    EXPECT_EQ(layer->get_datarow(0xffffffffu), nullptr);
}

// A flagged feature lives in the uqa/jyb pair (shapefile layout, read by OGR as such).
TEST(VtnLayerRead, FlaggedFeaturesComeFromTheEditRecords) {
    SetSpec s;
    s.features = {feature(2, {{vp(0, 0), vp(1, 1)}})};
    s.labels = {"main", "moved"};
    // Feature 0 is unflagged and uses record 0 of the main file. Feature 1 has its flag set, so
    // its record 0 means the first one in the uqa file. Feature 2 asks there for record 5, while
    // only one gets stored.
    s.entries = {{0, 0, 0}, {0, 1, 1}, {5, 1, 1}};
    const BuiltSet set = build_set(dir(), "edited", s);
    {
        // Without the pair a flagged feature has no geometry.
        LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->get_geometry(1), nullptr);
    }
    ASSERT_TRUE(ZEBShpFile::create_shapefile(set.gsf.c_str(), 13, true, "uqa", "jyb"));
    {
        // The inner block releases this writer before the pair is copied and before the layer
        // opens it.
        std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> uqa(ZEBShpFile::open(set.gsf.c_str(), false, "uqa", "jyb"));
        ASSERT_TRUE(uqa);
        // One part with three vertices, matching count = 1 in the definition.
        unsigned counts[1] = {3};
        ZEB_GEOMETRY_DEFINE d;
        d.type = 13;
        d.count = 1;
        d.point_counts = counts;
        unsigned long len = 0;
        unsigned char* blob = ZEBShpGeometry::create(d, len);
        // The coordinates are set through geom, but blob is what gets stored below, so this relies
        // on geom writing into the same memory.
        ZEBShpGeometry geom(blob, len);
        const double xyz[3][3] = {{100, 200, 1}, {101, 201, 2}, {103, 199, 3}};
        for (unsigned k = 0; k < 3; ++k) {
            geom.set_geometry_point_x(k, xyz[k][0]);
            geom.set_geometry_point_y(k, xyz[k][1]);
            geom.set_geometry_point_z(k, xyz[k][2]);
        }
        // Starts at 99 so that the expected 0 can only come from add_geometry.
        unsigned index = 99;
        ASSERT_TRUE(uqa->add_geometry(blob, len, index));
        EXPECT_EQ(index, 0u);
        geom.clear();
    }
    // OGR sees the pair as a shapefile with our line.
    const std::string check = dir() + "/edited_check";
    // OGR picks its shapefile driver by the extension, hence the .shp and .shx names. The files
    // are copied, not renamed, because the layer still needs the uqa/jyb pair.
    ASSERT_TRUE(pl::copy_file(dir() + "/edited.uqa", check + ".shp", true));
    ASSERT_TRUE(pl::copy_file(dir() + "/edited.jyb", check + ".shx", true));
    GDALAllRegister();
    OGRGeometry* ogr = nullptr;
    if (GDALDataset* ds = static_cast<GDALDataset*>(
            GDALOpenEx((check + ".shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr))) {
        OGRFeature* f = ds->GetLayer(0)->GetNextFeature();
        // Stealing the geometry lets it outlive both the feature and the dataset, so it has to be
        // deleted by hand further down. If the open or the read fails, ogr stays null and the
        // assertion after the block reports it.
        if (f) ogr = f->StealGeometry();
        OGRFeature::DestroyFeature(f);
        GDALClose(ds);
    }
    ASSERT_NE(ogr, nullptr);
    const OGRLineString* line = ogr->toLineString();

    LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
    ASSERT_TRUE(layer);
    GeomPtr g(layer->get_geometry(1));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->get_type(), 13u);
    ASSERT_EQ(int(g->get_geometry_point_count()), line->getNumPoints());
    for (int k = 0; k < line->getNumPoints(); ++k) {
        EXPECT_EQ(g->get_geometry_point_x(unsigned(k)), line->getX(k));
        EXPECT_EQ(g->get_geometry_point_y(unsigned(k)), line->getY(k));
        EXPECT_EQ(g->get_geometry_point_z(unsigned(k)), line->getZ(k));
    }
    g.reset();
    delete ogr;
    EXPECT_EQ(layer->get_geometry(2), nullptr) << "record past the uqa file";
    EXPECT_EQ(label_of(*layer, 1), "moved");
    GeomPtr main(layer->get_geometry(0));
    ASSERT_TRUE(main);
    // With the pair present, an unflagged feature must still come from the main file: vertex 1 has
    // x 1 there and 101 in the uqa record.
    EXPECT_EQ(main->get_geometry_point_x(1), 1);
}

// Name and caption, companions named from the main file's whole stem, letter cases, and the
// optional files.
TEST(VtnLayerRead, NamesAndCompanionFiles) {
    SetSpec s;
    s.features = {feature(1, {{vp(1, 1)}})};
    s.labels = {"plain"};
    build_set(dir(), "a", s);
    s.labels = {"dotted"};
    // Set "a" already exists beside "a.b". A stem cut at the first dot would find the companions
    // of "a" and read "plain" instead of "dotted".
    const BuiltSet dotted = build_set(dir(), "a.b", s);
    LayerPtr layer(ZEBVtnLayer::open(dotted.gsf.c_str()));
    ASSERT_TRUE(layer);
    EXPECT_EQ(std::string(layer->GetName()), dir() + "/a.b");
    EXPECT_STREQ(layer->GetCaption(), "a.b");
    EXPECT_EQ(label_of(*layer, 0), "dotted");
    layer.reset();

    // Upper-case main file with lower-case companions, and the reverse.
    s.zum_ext = "zum";
    s.hwc_ext = "hwc";
    s.labels = {"lower"};
    BuiltSet lower = build_set(dir(), "lower", s);
    // Only the main file changes its case; the companions keep the names they were built with.
    ASSERT_TRUE(pl::rename_file(lower.gsf, dir() + "/lower.GSF"));
    layer.reset(ZEBVtnLayer::open((dir() + "/lower.GSF").c_str()));
    ASSERT_TRUE(layer);
    EXPECT_STREQ(layer->GetCaption(), "lower");
    EXPECT_EQ(label_of(*layer, 0), "lower");
    layer.reset();

    // A bare file name: the caption is the name.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir().c_str()), 0);
    layer.reset(ZEBVtnLayer::open("a.gsf"));
    // The working directory belongs to the whole process, so it is restored before the result is
    // checked. A failed open then cannot leave later tests in the wrong directory.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(layer);
    EXPECT_STREQ(layer->GetName(), "a");
    EXPECT_STREQ(layer->GetCaption(), "a");
    layer.reset();

    // An empty name, one too short to hold the extension, a different extension, and one that
    // merely begins with gsf.
    for (const char* bad : {"", "sf", "a.shp", "a.gsfx"}) EXPECT_EQ(ZEBVtnLayer::open(bad), nullptr) << bad;
    EXPECT_EQ(ZEBVtnLayer::open(nullptr), nullptr);
    EXPECT_EQ(ZEBVtnLayer::open((dir() + "/missing.gsf").c_str()), nullptr);

    // Without the table: no fields, no rows, geometries still there.
    s.with_table = false;
    s.zum_ext = "ZUM";
    const BuiltSet bare = build_set(dir(), "notable", s);
    layer.reset(ZEBVtnLayer::open(bare.gsf.c_str()));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->get_field_count(), 0u);
    EXPECT_EQ(layer->get_field_name(0), nullptr);
    EXPECT_EQ(layer->get_field_type(0), 0);
    EXPECT_EQ(layer->get_datarow(0), nullptr);
    EXPECT_EQ(layer->get_table(), nullptr);
    GeomPtr g(layer->get_geometry(0));
    EXPECT_TRUE(g);
    g.reset();
    layer.reset();

    // Without its record index the set does not open.
    ASSERT_TRUE(pl::remove_regular_file(bare.zum));
    EXPECT_EQ(ZEBVtnLayer::open(bare.gsf.c_str()), nullptr);

    // An attribute index beside the set is attached; a tile companion is only read.
    std::unique_ptr<ZEBTqbDriver, ZEBObjectReleaser> made(
        ZEBTqbDriver::create_tqb_driver((dir() + "/a.tqb").c_str(), 1, true));
    ASSERT_TRUE(made);
    // The driver is released before the layer opens the same file.
    made.reset();
    write_bytes(dir() + "/a.owz", std::vector<unsigned char>(24, 0));
    layer.reset(ZEBVtnLayer::open((dir() + "/a.gsf").c_str()));
    ASSERT_TRUE(layer);
    EXPECT_NE(layer->get_tqb_driver(), nullptr);
    EXPECT_EQ(layer->GetGeometryCount(), 1);
}

TEST(VtnLayerRead, PlaceholderGeometryDoesNothing) {
    unsigned char record[8] = {};
    ZEBVTNGeometry g(record, sizeof record);
    // Starts at 7, so the 0 expected afterwards shows that get_hgeometry sets the length even when
    // it returns nothing.
    unsigned long len = 7;
    EXPECT_EQ(g.get_hgeometry(len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(ZEBVTNGeometry::create(ZEB_GEOMETRY_DEFINE{}, len), nullptr);
    EXPECT_EQ(g.get_type(), 0u);
    EXPECT_EQ(g.get_points(), nullptr);
    EXPECT_FALSE(g.set_geometry_point_x(0, 1));
    EXPECT_EQ(g.get_geometry_point_x(0), 0);
}
