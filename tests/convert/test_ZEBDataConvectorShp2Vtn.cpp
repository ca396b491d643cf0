// Shapefile to VTN conversion and the shapefile field listing; OGR builds the fixtures.
#include <gtest/gtest.h>

#include <ogr_api.h>
#include <ogrsf_frmts.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/ZEBDataConvectorShp2Vtn.h"
#include "raster/raster_test_util.h"

namespace fs = std::filesystem;

namespace {

// A shapefile of the given OGR geometry type with the named string fields and n features.
std::string make_shapefile(const std::string& dir, const std::string& name, OGRwkbGeometryType type,
                           const std::vector<std::string>& fields, int n) {
    // The driver list must be filled before the lookup by name, and a repeated call is harmless.
    GDALAllRegister();
    const std::string path = dir + "/" + name + ".shp";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayer* layer = ds->CreateLayer(name.c_str(), nullptr, type, nullptr);
    for (const auto& f : fields) {
        OGRFieldDefn defn(f.c_str(), OFTString);
        defn.SetWidth(8);
        layer->CreateField(&defn);
    }
    for (int i = 0; i < n; ++i) {
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        // All fields of feature i hold the same text, "v0" for the first and "v1" for the next.
        for (size_t f = 0; f < fields.size(); ++f) feat->SetField(static_cast<int>(f), ("v" + std::to_string(i)).c_str());
        OGRGeometry* g = nullptr;
        // Point i lies at (i, 1) and line i runs from the origin to (i + 1, 3), while multipoints
        // are all alike. A type other than the two point kinds gets the line text, so the layer
        // type must accept lines.
        const std::string wkt = type == wkbMultiPoint ? "MULTIPOINT (1 1,2 2)"
                                : type == wkbPoint    ? "POINT (" + std::to_string(i) + " 1)"
                                                      : "LINESTRING (0 0," + std::to_string(i + 1) + " 3)";
        OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &g);
        // Ownership of g passes to the feature, and DestroyFeature frees both.
        feat->SetGeometryDirectly(g);
        layer->CreateFeature(feat);
        OGRFeature::DestroyFeature(feat);
    }
    // The conversion opens the file by path, so the data must be flushed and closed before the
    // path is returned.
    GDALClose(ds);
    return path;
}

class Shp2VtnTest : public testing::Test {
protected:
    void SetUp() override { dir_ = quendel_test::make_temp_dir("shp2vtn"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

// A separator is added only when the buffer already holds text, so "" gives "F1|F2|F3" and "X"
// gives "X|F1|F2|F3". On failure neither the buffer nor the count may change.
TEST_F(Shp2VtnTest, FieldListingAppendsBehindWhatTheBufferHolds) {
    const std::string three = make_shapefile(dir_, "three", wkbPoint, {"F1", "F2", "F3"}, 2);
    struct Case {
        std::string path, prefill, expected;
        int result, count;
    } cases[] = {
        {three, "", "F1|F2|F3", 1, 3},
        {three, "X", "X|F1|F2|F3", 1, 3},
        {dir_ + "/missing.shp", "kept", "kept", 0, -7},
        {dir_ + "/three.dbf", "kept", "kept", 0, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " with '" + c.prefill + "'");
        // The listing is given no buffer size, so the caller has to provide enough room. The zero
        // fill also terminates the prefill, which is copied without its own terminator.
        std::vector<char> buffer(256, '\0');
        std::memcpy(buffer.data(), c.prefill.c_str(), c.prefill.size());
        // No listing can produce a negative count, so finding -7 afterwards shows that the
        // variable was left alone.
        int count = -7;
        EXPECT_EQ(ListShpFieldName(c.path.c_str(), buffer.data(), &count), c.result);
        EXPECT_STREQ(buffer.data(), c.expected.c_str());
        EXPECT_EQ(count, c.count);
    }
}

// In GDAL's convention for progress callbacks a nonzero return means that the work should go on.
int record_fraction(double fraction, const char*, void* arg) {
    static_cast<std::vector<double>*>(arg)->push_back(fraction);
    return 1;
}

TEST_F(Shp2VtnTest, ConversionWritesTheSetAndReportsTheEnginesResult) {
    const std::string lines = make_shapefile(dir_, "lines", wkbLineString, {"NAME"}, 5);
    const std::string gsf = dir_ + "/lines.gsf";
    std::vector<double> fractions;
    ZEBDataConvectorShp2Vtn conv(lines.c_str(), gsf.c_str(), 3);
    EXPECT_TRUE(conv.Run(record_fraction, &fractions));
    EXPECT_EQ(conv.GetProgress(), 100);
    EXPECT_TRUE(fs::exists(gsf));
    // The companion files take the target's folder and stem, with the extension replaced.
    EXPECT_TRUE(fs::exists(dir_ + "/lines.ZUM"));
    EXPECT_TRUE(fs::exists(dir_ + "/lines.HWC"));
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // reported.
    ASSERT_FALSE(fractions.empty());
    EXPECT_NEAR(fractions.back(), 0.99, 1e-9);  // the engine's 1.0 within the span 0.99

    // The export reports the engine's real result; every failure still ends at the total.
    const std::string multi = make_shapefile(dir_, "multi", wkbMultiPoint, {"NAME"}, 2);
    struct Case {
        std::string src, dst;
        int levels;
    } failures[] = {
        {multi, dir_ + "/multi.gsf", 3},          // the writer takes no multipoints
        {dir_ + "/missing.shp", dir_ + "/x.gsf", 3},
        {lines, dir_ + "/lines.vtn", 3},         // not a .gsf target
        {lines, dir_ + "/deep.gsf", 13},         // beyond the level cap
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.src + " -> " + c.dst);
        // The strings belong to the failures array and so outlive the converter, which is given
        // only their character pointers.
        ZEBDataConvectorShp2Vtn failing(c.src.c_str(), c.dst.c_str(), c.levels);
        EXPECT_FALSE(failing.Run(nullptr, nullptr));
        EXPECT_EQ(failing.GetProgress(), 100);
        EXPECT_FALSE(fs::exists(c.dst));
        EXPECT_EQ(ConvertShpToVtn(c.src.c_str(), c.dst.c_str(), c.levels), 0);
    }
    // The temporary target string lives until the end of the full expression, so its pointer stays
    // valid throughout the call.
    EXPECT_EQ(ConvertShpToVtn(lines.c_str(), (dir_ + "/again.gsf").c_str(), 1), 1);
}

// What a host sees during a run: every fraction passed to its callback and the converter's
// count at that moment.
struct ProgressLog {
    ZEBDataConvector* conv = nullptr;
    std::vector<double> fractions;
    std::vector<int> counts;
};

int record_progress(double fraction, const char*, void* arg) {
    auto* log = static_cast<ProgressLog*>(arg);
    // Both lists grow by one per report, so index k in fractions and in counts refers to the same
    // moment.
    log->fractions.push_back(fraction);
    log->counts.push_back(log->conv->GetProgress());
    return 1;
}

TEST_F(Shp2VtnTest, ProgressNeverGoesBackOverMultiPartFeatures) {
    // Features of several parts each, all crossing the root's centre lines, so that the piece
    // pass cuts every part through the tree.
    GDALAllRegister();
    const std::string path = dir_ + "/multi_lines.shp";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayer* layer = ds->CreateLayer("multi_lines", nullptr, wkbMultiLineString, nullptr);
    for (int i = 0; i < 6; ++i) {
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        std::string wkt = "MULTILINESTRING (";
        for (int j = 0; j < 4; ++j) {
            // The offset runs from 0 to 5.3. The first segment goes from (o, 0) to (16 - o, 16),
            // so its midpoint is (8, 8), the middle of the 0 to 16 extent, whatever o is. The
            // second segment runs back along the top edge across x = 8.
            const double o = i + 0.1 * j;
            wkt += std::string(j ? "," : "") + "(" + std::to_string(o) + " 0," + std::to_string(16 - o) + " 16," +
                   std::to_string(o) + " 16)";
        }
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt((wkt + ")").c_str(), nullptr, &g);
        feat->SetGeometryDirectly(g);
        layer->CreateFeature(feat);
        OGRFeature::DestroyFeature(feat);
    }
    GDALClose(ds);

    const std::string gsf = dir_ + "/multi_lines.gsf";
    ZEBDataConvectorShp2Vtn conv(path.c_str(), gsf.c_str(), 4);
    ProgressLog log;
    // Must be set before Run, because the callback reads the converter's count through this
    // pointer.
    log.conv = &conv;
    ASSERT_TRUE(conv.Run(record_progress, &log));
    // The loop below would pass on an empty log, so a minimum number of reports is demanded first.
    // With 24 parts in all, more than 50 means over two reports per part on average.
    ASSERT_GT(log.fractions.size(), 50u);
    for (size_t k = 1; k < log.fractions.size(); ++k) {
        EXPECT_GE(log.fractions[k], log.fractions[k - 1]) << "report " << k;
        // Equal neighbours are allowed: the count is a whole number, so close fractions can share
        // one value.
        EXPECT_GE(log.counts[k], log.counts[k - 1]) << "report " << k;
    }
    EXPECT_EQ(conv.GetProgress(), 100);
}

TEST_F(Shp2VtnTest, VtnGoesBackToAShapefileAndListsItsFields) {
    const std::string lines = make_shapefile(dir_, "lines", wkbLineString, {"F1", "F2", "F3"}, 4);
    const std::string gsf = dir_ + "/lines.gsf";
    ASSERT_EQ(ConvertShpToVtn(lines.c_str(), gsf.c_str(), 2), 1);
    std::vector<char> buffer(256, '\0');
    // Text already in the buffer shows that this listing appends in the same way as the one for
    // shapefiles.
    buffer[0] = 'X';
    int count = -1;
    EXPECT_EQ(ListVtnFieldName(gsf.c_str(), buffer.data(), &count), 1);
    EXPECT_STREQ(buffer.data(), "X|F1|F2|F3");
    EXPECT_EQ(count, 3);
    // Set to a value that no listing returns, so the refused call can be seen to leave it
    // unchanged.
    count = -7;
    EXPECT_EQ(ListVtnFieldName(lines.c_str(), buffer.data(), &count), 0);  // not a .gsf
    EXPECT_EQ(count, -7);

    const std::string back = dir_ + "/back.shp";
    ZEBDataConvectorVtn2Shp conv(gsf.c_str(), back.c_str());
    EXPECT_TRUE(conv.Run(nullptr, nullptr));
    EXPECT_EQ(conv.GetProgress(), 100);
    GDALDataset* ds = GDALDataset::Open(back.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
    ASSERT_NE(ds, nullptr);
    // Four lines went in and four must come back, none lost or doubled on the way through the
    // levels.
    EXPECT_EQ(ds->GetLayer(0)->GetFeatureCount(), 4);
    GDALClose(ds);

    const std::string none = dir_ + "/none.gsf";  // the converter keeps the pointer
    // The target already exists from the run above, so only the result and the final count are
    // checked here, not whether a file is there.
    ZEBDataConvectorVtn2Shp missing(none.c_str(), back.c_str());
    EXPECT_FALSE(missing.Run(nullptr, nullptr));
    EXPECT_EQ(missing.GetProgress(), 100);
    // The source is valid this time, so the failure comes from the target folder, which does not
    // exist.
    EXPECT_EQ(ConvertVtnToShp(gsf.c_str(), (dir_ + "/no/folder/x.shp").c_str()), 0);
}

}  // namespace
