// DXF to VTN: the three sets beside the DXF, no temporary files left, and the progress steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/ZEBDataConvectorDxf2Vtn.h"
#include "raster/raster_test_util.h"

namespace fs = std::filesystem;

namespace {

// Builds a small drawing with ogr2ogr, converts it and judges the result by what lies on disk. The
// HWC table of a set is counted through a copy that GDAL can open as dBASE. A callback context
// samples the progress count and looks for files with the quendel_ prefix while Run is under way,
// since they are gone once it returns. TMPDIR belongs to the whole process, so it is set before
// the converter is constructed and put back before the first check that can leave the test.
std::string run(const std::string& cmd) { return quendel_test::run_command(cmd); }

// A drawing written by GDAL's DXF writer: two lines, one filled polygon, three points.
void write_site_dxf(const std::string& dir, const std::string& dxf) {
    const std::string json = dir + "/site_src.geojson";
    // The stream is a temporary that closes at the end of this statement, so the JSON is complete
    // on disk before ogr2ogr opens it.
    std::ofstream(json) << R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[10,5]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,10],[5,20],[10,10]]}},
{"type":"Feature","properties":{"OGR_STYLE":"BRUSH(fc:#ff0000)"},"geometry":{"type":"Polygon","coordinates":[[[20,0],[30,0],[30,10],[20,10],[20,0]]]}},
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,1]}},
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[2,3]}},
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[4,5]}}]})json";
    run("ogr2ogr -f DXF '" + dxf + "' '" + json + "'");
    fs::remove(json);
}

// Feature count of a set, read from its attribute table by GDAL's dBASE reader.
int set_feature_count(const std::string& gsf) {
    const std::string hwc = gsf.substr(0, gsf.size() - 3) + "HWC";
    // The .dbf extension lets GDAL recognise the table. The copy goes one folder up, so it does
    // not turn up among the files of the set.
    const std::string copy = fs::path(gsf).parent_path().string() + "/../count_check.dbf";
    fs::copy_file(hwc, copy, fs::copy_options::overwrite_existing);
    const std::string info = run("ogrinfo -al -so '" + copy + "'");
    fs::remove(copy);
    const size_t at = info.find("Feature Count: ");
    // "Feature Count: " is 15 characters long, and stoi stops after the digits. Without that text
    // the result is -1, which matches no expected count.
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 15));
}

// Directory order is unspecified, so the names are sorted to compare with a literal list. The
// order is by byte: site-point.HWC comes before site-point.gsf.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Searching backwards from position 0 can match at index 0 only, which makes this a prefix test.
bool has_temporary(const std::string& dir) {
    for (const std::string& name : listing(dir))
        if (name.rfind("quendel_", 0) == 0) return true;
    return false;
}

// Records the count, and where the temporary shapefiles lie while the run is under way.
struct Counts {
    // Set before Run, because record calls through it on the first callback.
    ZEBDataConvectorDxf2Vtn* conv = nullptr;
    std::string drawing_dir, temp_dir;
    std::vector<int> seen;
    bool temp_seen = false, temp_beside_drawing = false;
    static int record(double, const char*, void* arg) {
        auto* self = static_cast<Counts*>(arg);
        const int c = self->conv->GetProgress();
        // Repeats are dropped but a fall is kept: 0, 0, 10, 10, 39 becomes 0, 10, 39, and a count
        // that went back would break the sorted check.
        if (self->seen.empty() || self->seen.back() != c) self->seen.push_back(c);
        self->temp_seen = self->temp_seen || has_temporary(self->temp_dir);
        self->temp_beside_drawing = self->temp_beside_drawing || has_temporary(self->drawing_dir);
        return 0;
    }
};

TEST(ZEBDataConvectorDxf2Vtn, WritesThreeSetsBesideTheDrawing) {
    // A dotted folder: the stem is cut in the file name only.
    const std::string dir = quendel_test::make_temp_dir("dxf2vtn") + "/v1.2";
    fs::create_directories(dir);
    const std::string dxf = dir + "/site.dxf";
    write_site_dxf(fs::path(dir).parent_path().string(), dxf);
    ASSERT_TRUE(fs::exists(dxf));
    std::ofstream(dir + "/site-point.shp") << "user file";  // the old fixed temporary name

    // The temporary shapefiles go to the temporary folder, never beside the drawing.
    const std::string temp = quendel_test::make_temp_dir("dxf2vtn_tmp");
    const char* old_tmpdir = std::getenv("TMPDIR");
    // The text is copied because setenv may invalidate the pointer from getenv; afterwards the
    // pointer only tells whether the variable was set.
    const std::string saved = old_tmpdir ? old_tmpdir : "";
    setenv("TMPDIR", temp.c_str(), 1);
    ZEBDataConvectorDxf2Vtn conv(dxf.c_str(), "unused", 3);
    Counts counts;
    counts.conv = &conv;
    counts.drawing_dir = dir;
    counts.temp_dir = temp;
    const bool ok = conv.Run(&Counts::record, &counts);
    if (old_tmpdir) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_TRUE(ok);
    EXPECT_EQ(conv.GetProgress(), 100);
    EXPECT_TRUE(counts.temp_seen);
    EXPECT_FALSE(counts.temp_beside_drawing);
    EXPECT_TRUE(listing(temp).empty()) << "the temporaries are gone afterwards";

    // Each set carries the code page declaration of its temporary shapefile.
    const std::vector<std::string> expect = {"site-point.HWC",    "site-point.ZUM",    "site-point.gsf",
                                             "site-point.shp",    "site-point.vcp",    "site-polygon.HWC",
                                             "site-polygon.ZUM",  "site-polygon.gsf",  "site-polygon.vcp",
                                             "site-polyline.HWC", "site-polyline.ZUM", "site-polyline.gsf",
                                             "site-polyline.vcp", "site.dxf"};
    EXPECT_EQ(listing(dir), expect) << "no temporary shapefile is left, the user's file is kept";
    std::ifstream kept(dir + "/site-point.shp");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "user file");
    // Lines also take the polygon's outline.
    EXPECT_EQ(set_feature_count(dir + "/site-polyline.gsf"), 3);
    EXPECT_EQ(set_feature_count(dir + "/site-polygon.gsf"), 1);
    EXPECT_EQ(set_feature_count(dir + "/site-point.gsf"), 3);

    // Each step ends at its share: 0.1, 0.1 + 0.3 x 0.99, 0.5, 0.5 + 0.1 x 0.99, 0.7, 0.7 + 0.29 x 0.99.
    std::vector<int> ends;
    // Counts are whole percents cut down, so 0.397 shows as 39, 0.599 as 59 and 0.9871 as 98.
    // Other counts may lie between; a missing mark shortens the list and shows in the failure
    // text.
    for (int mark : {10, 39, 50, 59, 70, 98})
        if (std::find(counts.seen.begin(), counts.seen.end(), mark) != counts.seen.end()) ends.push_back(mark);
    EXPECT_EQ(ends, (std::vector<int>{10, 39, 50, 59, 70, 98}));
    EXPECT_TRUE(std::is_sorted(counts.seen.begin(), counts.seen.end()));
}

TEST(ZEBDataConvectorDxf2Vtn, PathWithoutExtensionAndFailures) {
    const std::string dir = quendel_test::make_temp_dir("dxf2vtn");
    const std::string drawing = dir + "/drawing";
    write_site_dxf(dir, drawing);
    // With no extension to cut, the suffix goes on the whole name: drawing becomes
    // drawing-polyline.gsf.
    EXPECT_EQ(ConvertDxfToVtn(drawing.c_str(), nullptr, 2), 1);
    EXPECT_TRUE(fs::exists(drawing + "-polyline.gsf"));
    EXPECT_TRUE(fs::exists(drawing + "-polygon.gsf"));
    EXPECT_TRUE(fs::exists(drawing + "-point.gsf"));

    const std::string missing = dir + "/missing.dxf";
    ZEBDataConvectorDxf2Vtn conv(missing.c_str(), nullptr, 2);
    EXPECT_FALSE(conv.Run(nullptr, nullptr));
    // A failed run must still bring the count to 100.
    EXPECT_EQ(conv.GetProgress(), 100);
    EXPECT_FALSE(fs::exists(dir + "/missing-polyline.gsf"));
    for (const std::string& name : listing(dir)) EXPECT_EQ(name.rfind("quendel_", 0), std::string::npos) << name;
}

}  // namespace
