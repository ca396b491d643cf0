// Oracle: GDAL's OGR shapefile driver reading the same files.
#include <gtest/gtest.h>

#include <unistd.h>

#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBTqbDriver.h"
#include "layers_test_util.h"

using namespace layers_test;

namespace {

using Layer = std::unique_ptr<ZEBShapeLayer, ZEBObjectReleaser>;

const std::string kSample = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp";

// The three arguments are the extensions to write, so upper-case names can be produced from the
// lower-case source. A null leaves that file out.
void copy_sample(const std::string& dir, const std::string& stem, const char* shp, const char* shx, const char* dbf) {
    const std::string src = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.";
    if (shp) write_all(dir + "/" + stem + "." + shp, read_all(src + "shp"));
    if (shx) write_all(dir + "/" + stem + "." + shx, read_all(src + "shx"));
    if (dbf) write_all(dir + "/" + stem + "." + dbf, read_all(src + "dbf"));
}

TEST(ShapeLayer, OpenNeedsAShpPathAndAllThreeFiles) {
    const std::string dir = make_temp_dir();
    copy_sample(dir, "all", "shp", "shx", "dbf");
    copy_sample(dir, "UP", "SHP", "SHX", "DBF");
    copy_sample(dir, "nodbf", "shp", "shx", nullptr);
    copy_sample(dir, "noshx", "shp", nullptr, "dbf");
    // The upper-case set opens only if the .SHX and .DBF are found as well. The path "hp" is
    // shorter than the extension, so the suffix test must check the length before it looks back
    // from the end.
    struct Case {
        std::string path;
        bool opens;
    } cases[] = {
        {dir + "/all.shp", true},   {dir + "/UP.SHP", true},     {dir + "/all.dbf", false},
        {dir + "/nodbf.shp", false}, {dir + "/noshx.shp", false}, {"hp", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        Layer layer(ZEBShapeLayer::open(c.path.c_str()));
        EXPECT_EQ(layer != nullptr, c.opens);
        if (layer) {
            EXPECT_EQ(layer->GetGeometryCount(), 177);
        }
    }
    Layer up(ZEBShapeLayer::open((dir + "/UP.SHP").c_str()));
    // The name keeps the directory and loses the extension; the caption is only the last part of
    // it.
    EXPECT_STREQ(up->GetName(), (dir + "/UP").c_str());
    EXPECT_STREQ(up->GetCaption(), "UP");
    // A bare file name is its own caption.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process. It is restored before the layer is
    // checked, so a failed open does not leave later tests in the temporary directory.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Layer bare(ZEBShapeLayer::open("all.shp"));
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(bare);
    EXPECT_STREQ(bare->GetName(), "all");
    EXPECT_STREQ(bare->GetCaption(), "all");
}

TEST(ShapeLayer, ServesTheSampleByIndex) {
    Layer layer(ZEBShapeLayer::open(kSample.c_str()));
    ASSERT_TRUE(layer);
    Dataset ds = ogr_open_raw(kSample);
    ASSERT_TRUE(ds);
    OGRLayer* ogr = ds->GetLayer(0);
    OGRFeatureDefn* defn = ogr->GetLayerDefn();
    EXPECT_EQ(layer->GetFeatureLayerType(), 1);
    EXPECT_EQ(layer->get_layer_geometry_type(), 5);
    ASSERT_EQ(layer->GetGeometryCount(), ogr->GetFeatureCount());
    ASSERT_EQ(layer->get_field_count(), unsigned(defn->GetFieldCount()));
    for (unsigned k = 0; k < layer->get_field_count(); ++k) {
        EXPECT_STREQ(layer->get_field_name(k), defn->GetFieldDefn(k)->GetNameRef());
        EXPECT_EQ(layer->get_field_length(k), unsigned(defn->GetFieldDefn(k)->GetWidth()));
        // Reals are 'N' here, whereas ZEBOgrLayer reports them as 'F', so code that handles both
        // layers must accept either letter.
        const char want = defn->GetFieldDefn(k)->GetType() == OFTString ? 'C' : 'N';
        EXPECT_EQ(layer->get_field_type(k), want);
    }
    OGREnvelope env;
    // FALSE asks for the extent only if it is cheap to get; for a shapefile it comes from the
    // header, not from a scan of the records.
    ASSERT_EQ(ogr->GetExtent(&env, FALSE), OGRERR_NONE);
    ZEBEnvlopeD box = layer->get_envlope();
    EXPECT_TRUE(box.valid);
    EXPECT_EQ(box.minx, env.MinX);
    EXPECT_EQ(box.maxx, env.MaxX);
    EXPECT_EQ(box.miny, env.MinY);
    EXPECT_EQ(box.maxy, env.MaxY);
    double bound[4];
    // Spot checks of two slots, enough to show the order min x, min y, max x, max y.
    layer->GetBound(bound);
    EXPECT_EQ(bound[1], env.MinY);
    EXPECT_EQ(bound[2], env.MaxX);
    // Walk backwards so that every read misses the record caches.
    for (int f = layer->GetGeometryCount() - 1; f >= 0; --f) {
        std::unique_ptr<OGRFeature> feat(ogr->GetFeature(f));
        // The caller owns both the geometry and the row, and each is released by hand within the
        // same pass.
        ZEBGeometry* g = layer->get_geometry(f);
        ASSERT_NE(g, nullptr);
        OGREnvelope fe;
        feat->GetGeometryRef()->getEnvelope(&fe);
        EXPECT_EQ(g->get_min_x(), fe.MinX) << f;
        EXPECT_EQ(g->get_max_y(), fe.MaxY) << f;
        Parts parts;
        collect(feat->GetGeometryRef(), parts);
        // Compares the total number of points over all rings, not each vertex.
        std::size_t points = 0;
        for (auto& p : parts) points += p.size();
        EXPECT_EQ(g->get_geometry_point_count(), points) << f;
        ZEBReleaseObject(g);
        ZEBDataRow* row = layer->get_datarow(f);
        ASSERT_NE(row, nullptr);
        for (unsigned k = 0; k < layer->get_field_count(); ++k) {
            std::string want = feat->GetFieldAsString(k);
            // Reals are compared as numbers, since the table's text may be formatted differently
            // from OGR's. Both "1.5" and "1.50" become "1.500000".
            if (defn->GetFieldDefn(k)->GetType() == OFTReal) want = std::to_string(feat->GetFieldAsDouble(k));
            std::string got = row->get_cell_string(k);
            if (defn->GetFieldDefn(k)->GetType() == OFTReal) got = std::to_string(std::stod(got));
            // An empty cell comes back as a single blank, not as an empty string.
            EXPECT_EQ(got, want.empty() ? " " : want) << f << " field " << k;
        }
        ZEBReleaseObject(row);
    }
    // Valid indexes run from 0 to 176, so 177 is the first one past the end.
    EXPECT_EQ(layer->get_geometry(177), nullptr);
    EXPECT_EQ(layer->get_datarow(177), nullptr);
    // Sized for the worst case, in which each of the 177 rows has a text of its own.
    int ids[177];
    int n = 0;
    ASSERT_TRUE(layer->getGroupIdList(0, ids, n));  // population: repeats are rare but exist
    EXPECT_GT(n, 100);
}

// Builds a shapefile and table without records, then checks that opening, reading and copying cope
// with zero features.
TEST(ShapeLayer, EmptyFilesHaveTheInvalidEnvelope) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(ZEBShpFile::create_shapefile((dir + "/e.shp").c_str(), 3, false));
    field_element f{};
    f.name[0] = 'A';
    f.type = 'C';
    f.length = 4;
    // The table path carries no extension, yet the file appears as e.dbf, which the layer and the
    // comparison below both rely on.
    ASSERT_TRUE(ZEBDbfFile::create_dbffile((dir + "/e").c_str(), &f, 1, 124, 1, 1, false));
    Layer layer(ZEBShapeLayer::open((dir + "/e.shp").c_str()));
    ASSERT_TRUE(layer);
    EXPECT_FALSE(layer->get_envlope().valid);
    EXPECT_EQ(layer->GetGeometryCount(), 0);
    EXPECT_EQ(layer->get_geometry(0), nullptr);
    EXPECT_FALSE(layer->is_edit());
    ASSERT_TRUE(layer->CopyTo((dir + "/copy.shp").c_str()));
    // CopyTo is given only the .shp path but must write the companion files too, byte for byte the
    // same in this empty case.
    EXPECT_EQ(read_all(dir + "/copy.dbf"), read_all(dir + "/e.dbf"));
    EXPECT_EQ(read_all(dir + "/copy.shx"), read_all(dir + "/e.shx"));
}

// Opens the same shapefile three times while files are added beside it: no index at first, then
// t.tqb, then t.ids as well. The attachment is decided at open, so each step needs a new layer.
TEST(ShapeLayer, AttributeIndexAttachedUnlessASessionIsPending) {
    const std::string dir = make_temp_dir();
    copy_sample(dir, "t", "shp", "shx", "dbf");
    {
        Layer layer(ZEBShapeLayer::open((dir + "/t.shp").c_str()));
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->get_tqb_driver(), nullptr);
    }
    // Only the file is wanted, so the driver is released at once and does not hold t.tqb when the
    // layer opens it.
    ZEBReleaseObject(ZEBTqbDriver::create_tqb_driver((dir + "/t.tqb").c_str(), 1, true));
    {
        Layer layer(ZEBShapeLayer::open((dir + "/t.shp").c_str()));
        EXPECT_NE(layer->get_tqb_driver(), nullptr);
    }
    // An empty .ids file is enough, as its presence alone marks the pending session. The index
    // file still exists, but the layer must leave it unattached.
    write_all(dir + "/t.ids", {});
    Layer layer(ZEBShapeLayer::open((dir + "/t.shp").c_str()));
    EXPECT_EQ(layer->get_tqb_driver(), nullptr);
}

}  // namespace
