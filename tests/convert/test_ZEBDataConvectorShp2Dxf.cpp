// Shapefile, shapefile list and VTN to DXF, read back with GDAL's DXF reader; shapes are
// compared with GEOS equality through OGR, label points by their coordinates.
#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/QuendelConvertDll.h"
#include "convert/ZEBDataConvectorShp2Dxf.h"
#include "convert/ZEBDataConvectorShp2Vtn.h"
#include "convert/ZEBDataConvectorShpList2Dxf.h"
#include "convert/ZEBDataConvectorVtn2Dxf.h"
#include "convert/ZEBDxfOutput.h"
#include "raster/raster_test_util.h"

namespace fs = std::filesystem;

namespace {

// Turns rows of WKT and text into shapefiles, runs the converters on them through the C functions
// or the classes, and loads the resulting DXF into lists of shapes and labels that own their
// geometries. The success tests check geometry, label position, text, style and layer in drawing
// order. The failure tests check that an existing target keeps its content, that the progress
// count still reaches its total and that no quendel_ file stays behind. Process-wide settings such
// as TMPDIR, the numeric locale and the progress display are put back before the checks that
// depend on them or can end a test.
struct Row {
    std::string wkt, name, code;
};

// A shapefile with the text fields NAME and CODE, made by ogr2ogr from a CSV.
std::string make_shp(const std::string& dir, const std::string& stem, const char* type, const std::vector<Row>& rows) {
    const std::string csv = dir + "/" + stem + ".csv";
    {
        // The inner block closes the stream, so the CSV is flushed before ogr2ogr reads it.
        std::ofstream out(csv);
        out << "WKT,NAME,CODE\n";
        // CSV quoting doubles an inner quote: 5" pipe is written as "5"" pipe". The WKT needs the
        // quotes too, because its commas would otherwise split the column.
        auto quoted = [](const std::string& s) {
            std::string q = "\"";
            for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
            return q + "\"";
        };
        for (const Row& r : rows) out << quoted(r.wkt) << "," << quoted(r.name) << "," << quoted(r.code) << "\n";
    }
    const std::string shp = dir + "/" + stem + ".shp";
    // The WKT column becomes the geometry and is kept out of the attributes, UTF-8 lets names such
    // as 北京路 through, and -nlt fixes the geometry type even when there are no rows to take it
    // from. The paths stand in single quotes for the shell, so they must not contain one.
    quendel_test::run_command("ogr2ogr -f 'ESRI Shapefile' '" + shp + "' '" + csv + "' -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -lco ENCODING=UTF-8 -nlt " + type);
    fs::remove(csv);
    return shp;
}

struct Entity {
    // A plain handle: copying an Entity copies the pointer, not the geometry. The Drawing that
    // holds the entity destroys it.
    OGRGeometryH geometry = nullptr;
    std::string text, style, layer;
};

// Owns the geometries of both lists. Pass it by reference, because a copy would hold the same
// handles and destroy them a second time.
struct Drawing {
    std::vector<Entity> shapes, labels;
    // Tells a drawing that opened but has no entities from one that could not be opened.
    bool opened = false;
    ~Drawing() {
        for (auto* list : {&shapes, &labels})
            for (Entity& e : *list) OGR_G_DestroyGeometry(e.geometry);
    }
};

// Every entity of a DXF: TEXT entities (a "Text" value) as labels, the rest as shapes.
// The drawing is read as a process of its own would read it, by its declared code page, not
// by the encoding option the converters set for the process.
void read_dxf(const std::string& path, Drawing& d) {
    // Limits the open to the DXF driver, so a file in another format counts as not opened.
    static const char* const kDxf[] = {"DXF", nullptr};
    // Copied into a string because clearing the option may release the text behind the pointer. An
    // empty value stands for an option that was not set.
    const std::string encoding = CPLGetConfigOption("DXF_ENCODING", "");
    CPLSetConfigOption("DXF_ENCODING", nullptr);
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, kDxf, nullptr, nullptr);
    // Put back before the null check, so a failed open leaves the option as it was too.
    CPLSetConfigOption("DXF_ENCODING", encoding.empty() ? nullptr : encoding.c_str());
    if (ds == nullptr) return;
    d.opened = true;
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        Entity e;
        // Stealing detaches the geometry from the feature, so it outlives both the feature and the
        // dataset.
        e.geometry = OGR_F_StealGeometry(f);
        // The returned text belongs to the feature, so it is copied into the entity before the
        // feature is destroyed.
        e.text = OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, "Text"));
        e.layer = OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, "Layer"));
        // The style may be null, which must not be assigned to a std::string.
        if (const char* s = OGR_F_GetStyleString(f)) e.style = s;
        // The split goes by the class names in SubClasses, not by the Text field, so a text entity
        // with an empty value would still count as a label.
        const bool isText = std::string(OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, "SubClasses"))).find("Text") !=
                            std::string::npos;
        (isText ? d.labels : d.shapes).push_back(e);
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
}

bool same_shape(OGRGeometryH got, const std::string& wkt) {
    OGRGeometryH want = nullptr;
    // The parser moves this pointer forward through the text and does not write to the string,
    // which is why the const can be cast away.
    char* p = const_cast<char*>(wkt.c_str());
    if (OGR_G_CreateFromWkt(&p, nullptr, &want) != OGRERR_NONE) return false;
    // Topological equality through GEOS: the rings come back in the shapefile's orientation.
    const bool same = got != nullptr && OGR_G_Within(got, want) && OGR_G_Within(want, got);
    // The wanted geometry was made here and is released here; the other one stays with its
    // Drawing.
    OGR_G_DestroyGeometry(want);
    return same;
}

// Default stream formatting drops trailing zeros, so 3.0 and 4.0 give "3 4" and the expected
// values can be short literals. A null geometry gives "none", which fails the comparison with
// readable text.
std::string xy(OGRGeometryH g) {
    if (g == nullptr) return "none";
    std::ostringstream s;
    s << OGR_G_GetX(g, 0) << " " << OGR_G_GetY(g, 0);
    return s.str();
}

// Returns bare file names, so a search for quendel_ cannot match a part of the folder's own path.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as empty, so comparing with the expected content also catches
// a target that was deleted.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One row can give several shapes and labels, so both lists are longer than the rows for
// multi-part input and follow the order of the drawing.
struct ShapeCase {
    std::string name;
    const char* type;
    std::vector<Row> rows;
    std::vector<std::string> shapes;  // WKT, compared with GEOS equality
    std::vector<std::string> labels;  // "x y" of each label point, in order
};

TEST(ZEBDataConvectorShp2Dxf, ShapesAndLabelPoints) {
    const std::string dir = quendel_test::make_temp_dir("shp2dxf");
    // A line's label sits at the vertex with index count / 2: three vertices give index 1, (1 1),
    // and four give index 2, (2 0). For polygons the expected point is the middle of the
    // exterior's bounding box: the triangle spans x 20 to 26 and y 0 to 6, hence 23 3, where its
    // centroid would be 22 2.
    const std::vector<ShapeCase> cases = {
        {"point", "POINT", {{"POINT (3 4)", "P", ""}}, {"POINT (3 4)"}, {"3 4"}},
        {"lines: label at vertex count / 2",
         "LINESTRING",
         {{"LINESTRING (0 0,1 1,2 0)", "L3", ""}, {"LINESTRING (0 0,1 0,2 0,3 5)", "L4", ""}},
         {"LINESTRING (0 0,1 1,2 0)", "LINESTRING (0 0,1 0,2 0,3 5)"},
         {"1 1", "2 0"}},
        {"multi line: one label per line",
         "MULTILINESTRING",
         {{"MULTILINESTRING ((0 0,1 1,2 0),(10 0,11 0,12 0,13 0))", "M", ""}},
         {"LINESTRING (0 0,1 1,2 0)", "LINESTRING (10 0,11 0,12 0,13 0)"},
         {"1 1", "12 0"}},
        {"polygon with a hole: both rings, label from the exterior",
         "POLYGON",
         {{"POLYGON ((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2))", "H", ""},
          {"POLYGON ((20 0,26 0,20 6,20 0))", "T", ""}},
         {"LINESTRING (0 0,10 0,10 10,0 10,0 0)", "LINESTRING (2 2,2 4,4 4,4 2,2 2)",
          "LINESTRING (20 0,26 0,20 6,20 0)"},
         {"5 5", "23 3"}},
        {"two polygons: every ring and a label each",
         "MULTIPOLYGON",
         {{"MULTIPOLYGON (((0 0,4 0,4 4,0 4,0 0)),((10 10,12 10,12 12,10 12,10 10)))", "MP", ""}},
         {"LINESTRING (0 0,4 0,4 4,0 4,0 0)", "LINESTRING (10 10,12 10,12 12,10 12,10 10)"},
         {"2 2", "11 11"}},
        {"multipoint: every point, no label",
         "MULTIPOINT",
         {{"MULTIPOINT ((1 1),(2 3))", "X", ""}},
         {"POINT (1 1)", "POINT (2 3)"},
         {}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shp = make_shp(dir, "in", c.type, c.rows);
        const std::string dxf = dir + "/out.dxf";
        ASSERT_EQ(ConvertShpToDxf(shp.c_str(), dxf.c_str(), "NAME", 2.5f), 1);
        Drawing d;
        read_dxf(dxf, d);
        ASSERT_TRUE(d.opened);
        // The counts must agree before the loop below indexes both lists.
        ASSERT_EQ(d.shapes.size(), c.shapes.size());
        for (size_t i = 0; i < c.shapes.size(); ++i) {
            // The text is needed for the failure message; GDAL allocates it, so CPLFree releases
            // it.
            char* wkt = nullptr;
            OGR_G_ExportToWkt(d.shapes[i].geometry, &wkt);
            EXPECT_TRUE(same_shape(d.shapes[i].geometry, c.shapes[i])) << wkt << " vs " << c.shapes[i];
            CPLFree(wkt);
        }
        ASSERT_EQ(d.labels.size(), c.labels.size());
        for (size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(xy(d.labels[i].geometry), c.labels[i]);
            // With one row and two labels, index 1 is held at row 0, so both parts must carry the
            // same name. With two rows, label 1 belongs to row 1. This works because the
            // multi-part cases have a single row.
            EXPECT_EQ(d.labels[i].text, c.rows[std::min(i, c.rows.size() - 1)].name);
        }
        // Removed so that the next case cannot read this drawing by mistake.
        fs::remove(dxf);
    }
}

TEST(ZEBDataConvectorShp2Dxf, LabelTextJoinsFieldsAndSurvivesTheStyleSyntax) {
    const std::string dir = quendel_test::make_temp_dir("shp2dxf");
    struct TextCase {
        std::string name, code, expect;  // expect "" for no label
    };
    // Empty fields are left out together with their comma, so "" and "7" give "7". Quotes,
    // backslashes, commas, colons and brackets have a meaning in a style string or in the joined
    // text and must come back unchanged.
    const std::vector<TextCase> cases = {
        {"A", "", "A"},
        {"A", "7", "A,7"},
        {"", "7", "7"},
        {"", "", ""},
        {"5\" pipe", "C:\\dir", "5\" pipe,C:\\dir"},
        {"(a,b)", "x:y", "(a,b),x:y"},
        {"Grüße", "", "Grüße"},
        {"北京路", "", "北京路"},
    };
    std::vector<Row> rows;
    // Each case becomes one point with its index as x, so the labels can be matched to the cases
    // by order.
    for (size_t i = 0; i < cases.size(); ++i)
        rows.push_back({"POINT (" + std::to_string(i) + " 0)", cases[i].name, cases[i].code});
    const std::string shp = make_shp(dir, "text", "POINT", rows);
    const std::string dxf = dir + "/text.dxf";
    const char* fields[] = {"NAME", "CODE"};
    ASSERT_EQ(ConvertShpToDxf_MergeLabel(shp.c_str(), dxf.c_str(), fields, 2, 3.25f), 1);
    Drawing d;
    read_dxf(dxf, d);
    // Eight cases with one empty text leave seven expected labels.
    std::vector<std::string> expect;
    for (const TextCase& c : cases)
        if (!c.expect.empty()) expect.push_back(c.expect);
    ASSERT_EQ(d.labels.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(d.labels[i].text, expect[i]);
        EXPECT_NE(d.labels[i].style.find("s:3.25g"), std::string::npos) << d.labels[i].style;
    }
    // The case without a label still draws its point, so all eight shapes are there.
    EXPECT_EQ(d.shapes.size(), cases.size());
}

// A locale with a decimal comma: an installed one, else one compiled into a test folder.
bool use_comma_locale() {
    // On success the locale stays switched for the whole process and the caller has to set it
    // back; on failure setlocale changes nothing.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return true;
    const std::string dir = quendel_test::make_temp_dir("locale");
    quendel_test::run_command("localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8'");
    // LOCPATH is where glibc looks for compiled locales, so it must be set before the second
    // attempt.
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(ZEBDataConvectorShp2Dxf, LabelStyleNumbersIgnoreTheLocale) {
    if (!use_comma_locale()) GTEST_SKIP() << "no locale with a decimal comma";
    const std::string dir = quendel_test::make_temp_dir("shp2dxf");
    const std::string shp = make_shp(dir, "loc", "POINT", {{"POINT (1.5 2.5)", "a", ""}});
    const std::string dxf = dir + "/loc.dxf";
    // Both the style and the conversion run under the comma locale, where ordinary number
    // formatting would write 2,500000.
    const std::string style = zeb::dxf::label_style("a\"b\\c", 2.5f);
    const int ok = ConvertShpToDxf(shp.c_str(), dxf.c_str(), "NAME", 2.5f);
    // Back to the point before anything is read or checked, so a failed assertion does not leave
    // the comma locale to later tests.
    std::setlocale(LC_NUMERIC, "C");
    // Inside the braces the quote and the backslash each gain a backslash: a"b\c becomes a\"b\\c.
    EXPECT_EQ(style, "LABEL(f:\"Arial\",t:\"{a\\\"b\\\\c}\",s:2.500000g)");
    ASSERT_EQ(ok, 1);
    Drawing d;
    read_dxf(dxf, d);
    ASSERT_EQ(d.labels.size(), 1u);
    // This style is built by GDAL's reader, which writes the size as 2.5 rather than 2.500000.
    EXPECT_NE(d.labels[0].style.find("s:2.5g"), std::string::npos) << d.labels[0].style;
    EXPECT_EQ(xy(d.labels[0].geometry), "1.5 2.5");
}

// Records every count the converter reports.
class RecordingShp2Dxf : public ZEBDataConvectorShp2Dxf {
public:
    using ZEBDataConvectorShp2Dxf::ZEBDataConvectorShp2Dxf;
    // Repeats are kept, because the expected sequence contains 3 twice.
    std::vector<int> seen;

protected:
    void OnProgress(int nCount) override { seen.push_back(nCount); }
};

TEST(ZEBDataConvectorShp2Dxf, ProgressRunsToNThen2NThenTotal) {
    const std::string dir = quendel_test::make_temp_dir("shp2dxf");
    const std::string shp = make_shp(dir, "three", "POINT", {{"POINT (0 0)", "a", ""}, {"POINT (1 0)", "b", ""}, {"POINT (2 0)", "c", ""}});
    const std::string dxf = dir + "/three.dxf";
    RecordingShp2Dxf conv(shp.c_str(), dxf.c_str(), "NAME", 1.0f);
    // The total is 2n + 1: three features give 2 x 3 + 1 = 7.
    EXPECT_EQ(conv.GetProgressMax(), 7);
    ASSERT_TRUE(conv.Run(nullptr, nullptr));
    // n = 3 features, then the composition from 3 to 6 (with steps of its own on a large
    // drawing), then the total.
    ASSERT_GE(conv.seen.size(), 7u);
    // The first five counts are 0, then 1 to 3 for the features, then 3 again as the composition
    // starts. Only head and tail are compared exactly, since further steps may lie between them;
    // at least seven entries keep the two slices apart.
    EXPECT_EQ(std::vector<int>(conv.seen.begin(), conv.seen.begin() + 5), (std::vector<int>{0, 1, 2, 3, 3}));
    EXPECT_EQ(std::vector<int>(conv.seen.end() - 2, conv.seen.end()), (std::vector<int>{6, 7}));
    EXPECT_TRUE(std::is_sorted(conv.seen.begin(), conv.seen.end()));
}

TEST(ZEBDataConvectorShp2Dxf, CompositionOfALargeDrawingReportsSteps) {
    const std::string dir = quendel_test::make_temp_dir("shp2dxf");
    std::string ring;
    // Each line gets 10000 zigzag vertices plus the closing 0 0, so ten lines hold 100010 vertices
    // and give the composition some work.
    for (int k = 0; k < 10000; ++k) ring += std::to_string(k) + " " + std::to_string(k % 7) + ",";
    std::vector<Row> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({"LINESTRING (" + ring + "0 0)", "l", ""});
    const std::string shp = make_shp(dir, "big", "LINESTRING", rows);
    const std::string dxf = dir + "/big.dxf";
    RecordingShp2Dxf conv(shp.c_str(), dxf.c_str(), nullptr, 1.0f);
    ConvertOpenProcess();  // the steps are taken while the progress display is on
    const bool ok = conv.Run(nullptr, nullptr);
    // Closed before the assertion, so a failed run does not leave the display on for later tests.
    ConvertCloseProcess();
    ASSERT_TRUE(ok);
    // With n = 10 the composition runs from 10 to 20, so a count strictly between the two is a
    // step of its own; the total is 21.
    const auto between = std::count_if(conv.seen.begin(), conv.seen.end(), [](int c) { return c > 10 && c < 20; });
    EXPECT_TRUE(std::is_sorted(conv.seen.begin(), conv.seen.end()));
    EXPECT_EQ(conv.seen.back(), 21);
    // Whether a step falls inside the composition depends on the machine's speed.
    if (between == 0) GTEST_SKIP() << "the composition was over before the first look";
}

TEST(ZEBDataConvectorShp2Dxf, BadInputFailsCleanlyAndKeepsTheTarget) {
    const std::string dir = quendel_test::make_temp_dir("shp2dxf");
    const std::string shp = make_shp(dir, "src", "POINT", {{"POINT (0 0)", "a", ""}});
    const std::string empty = make_shp(dir, "empty", "POINT", {});
    const std::string kept = dir + "/kept.dxf";
    // A main file cut inside its first record, beside whole companions.
    const std::string cut = dir + "/cut.shp";
    fs::copy_file(shp, cut);
    // A shapefile has a 100-byte header and an 8-byte header per record, so 110 bytes leave 2
    // bytes of the first point's content.
    fs::resize_file(cut, 110);
    fs::copy_file(dir + "/src.shx", dir + "/cut.shx");
    fs::copy_file(dir + "/src.dbf", dir + "/cut.dbf");
    struct Case {
        std::string name, src, dst, field;
        bool ok;
        size_t labels;
    };
    // An unknown label field, a source without features and a record that cannot be read do not
    // fail the run; they give a drawing without labels. A source that does not open, a target that
    // cannot be written and a target equal to the source do fail.
    const std::vector<Case> cases = {
        {"missing source", dir + "/none.shp", kept, "NAME", false, 0},
        {"source without features", empty, dir + "/empty.dxf", "NAME", true, 0},
        {"label field that does not exist", shp, dir + "/nofield.dxf", "NOPE", true, 0},
        {"target in a missing folder", shp, dir + "/no/such/out.dxf", "NAME", false, 0},
        {"target equal to the source", shp, shp, "NAME", false, 0},
        {"main file cut short", cut, dir + "/cut.dxf", "NAME", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(kept) << "user drawing";
        // Taken before the run, because in one case the source is also the target and must keep
        // its bytes.
        const std::string before = slurp(shp);
        ZEBDataConvectorShp2Dxf conv(c.src.c_str(), c.dst.c_str(), c.field.c_str(), 2.0f);
        EXPECT_EQ(conv.Run(nullptr, nullptr), c.ok);
        // Holds for failures too: the count has to end at the total whatever the result.
        EXPECT_EQ(conv.GetProgress(), conv.GetProgressMax());
        EXPECT_EQ(slurp(shp), before);
        EXPECT_EQ(slurp(kept), "user drawing");
        if (c.ok) {
            Drawing d;
            read_dxf(c.dst, d);
            EXPECT_TRUE(d.opened);
            EXPECT_EQ(d.labels.size(), c.labels);
        }
    }
    // Only the sources, their companions and the written drawings remain: no temporary file.
    for (const std::string& name : listing(dir)) EXPECT_EQ(name.find("quendel_"), std::string::npos) << name;
}

TEST(ZEBDataConvectorShpList2Dxf, EveryEntryOnItsLayer) {
    const std::string dir = quendel_test::make_temp_dir("shplist2dxf");
    const std::string roads = make_shp(dir, "roads", "LINESTRING", {{"LINESTRING (0 0,1 1,2 0)", "R1", "9"}});
    const std::string parks = make_shp(dir, "parks", "POLYGON", {{"POLYGON ((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2))", "P1", ""}});
    const std::string dxf = dir + "/map.dxf";
    // A successful run replaces a drawing that already lies at the target.
    std::ofstream(dxf) << "old drawing";
    void* h = ConvertShpListToDxf_Begin(dxf.c_str());
    ASSERT_NE(h, nullptr);
    const char* roadFields[] = {"NAME", "CODE"};
    EXPECT_EQ(ConvertShpListToDxf_AddShp(h, roads.c_str(), "Roads", roadFields, 2, 2.0f), 1);
    // Null fields with a count of 0 ask for no labels, so the park gives shapes only.
    EXPECT_EQ(ConvertShpListToDxf_AddShp(h, parks.c_str(), "Parks", nullptr, 0, 2.0f), 1);
    EXPECT_EQ(ConvertShpListToDxf_Run(h), 1);
    Drawing d;
    read_dxf(dxf, d);
    // One road line plus the two rings of the park, in the order the entries were added.
    ASSERT_EQ(d.shapes.size(), 3u);
    EXPECT_EQ(d.shapes[0].layer, "Roads");
    EXPECT_EQ(d.shapes[1].layer, "Parks");
    EXPECT_EQ(d.shapes[2].layer, "Parks");
    ASSERT_EQ(d.labels.size(), 1u);
    EXPECT_EQ(d.labels[0].layer, "Roads");
    EXPECT_EQ(d.labels[0].text, "R1,9");
    EXPECT_EQ(xy(d.labels[0].geometry), "1 1");
}

TEST(ZEBDataConvectorShpList2Dxf, AddShpAndHandleTables) {
    const char* fields[] = {"NAME", "CODE"};
    // Run is not called here, so the paths need not exist; adding an entry does not open the file.
    ZEBDataConvectorShpList2Dxf list("out.dxf");
    struct Case {
        const char* path;
        const char* layer;
        const char* const* fields;
        int count;
        bool ok;
    };
    // The path alone decides what a duplicate is: a.shp is refused again even with another layer.
    // Null fields with a count of 2 are refused, and b.shp is accepted afterwards because a
    // refused entry is not remembered.
    const std::vector<Case> cases = {
        {"a.shp", "A", fields, 2, true},     {"a.shp", "A2", fields, 2, false},  // path already added
        {"b.shp", "B", nullptr, 2, false},   {"b.shp", "B", nullptr, 0, true},
        {nullptr, "C", nullptr, 0, false},   {"c.shp", nullptr, nullptr, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(list.AddShp(c.path, c.layer, c.fields, c.count, 1.0f), c.ok) << (c.path ? c.path : "null");
    EXPECT_EQ(list.GetEntryCount(), 2);

    // Without a target the list takes no entries at all.
    ZEBDataConvectorShpList2Dxf none(nullptr);
    EXPECT_FALSE(none.AddShp("a.shp", "A", nullptr, 0, 1.0f));
    EXPECT_EQ(ConvertShpListToDxf_Begin(nullptr), nullptr);
    EXPECT_EQ(ConvertShpListToDxf_AddShp(nullptr, "a.shp", "A", nullptr, 0, 1.0f), 0);
    EXPECT_EQ(ConvertShpListToDxf_Run(nullptr), 0);
}

TEST(ZEBDataConvectorShpList2Dxf, FailuresEndAtTheTotalAndKeepTheTarget) {
    const std::string dir = quendel_test::make_temp_dir("shplist2dxf");
    const std::string good = make_shp(dir, "good", "POINT", {{"POINT (0 0)", "a", ""}});
    const std::string dxf = dir + "/map.dxf";
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"no entries", {}, dxf},
        {"an entry that does not open", {good, dir + "/missing.shp"}, dxf},
        {"target in a missing folder", {good}, dir + "/no/map.dxf"},
        {"target equal to a source", {good}, good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dxf) << "old drawing";
        ZEBDataConvectorShpList2Dxf list(c.target.c_str());
        // Adding the missing shapefile succeeds; the failure is expected from Run.
        for (const std::string& e : c.entries) ASSERT_TRUE(list.AddShp(e.c_str(), "L", nullptr, 0, 1.0f));
        EXPECT_FALSE(list.Run(nullptr, nullptr));
        EXPECT_EQ(list.GetProgress(), 100);
        EXPECT_EQ(slurp(dxf), "old drawing");
    }
    for (const std::string& name : listing(dir)) EXPECT_EQ(name.find("quendel_"), std::string::npos) << name;
}

// On the worker path the progress display closes only when the count reaches the total, so a
// failing run that stopped short would never return.
TEST(ZEBDataConvectorShpList2Dxf, FailuresReturnOnTheWorkerPath) {
    const std::string dir = quendel_test::make_temp_dir("shplist2dxf");
    const std::string dxf = dir + "/map.dxf", missing = dir + "/missing.shp";
    // The open display is what puts the runs below on the worker path.
    ConvertOpenProcess();
    void* empty = ConvertShpListToDxf_Begin(dxf.c_str());
    const int emptyRun = ConvertShpListToDxf_Run(empty);
    void* bad = ConvertShpListToDxf_Begin(dxf.c_str());
    ConvertShpListToDxf_AddShp(bad, missing.c_str(), "L", nullptr, 0, 1.0f);
    const int badRun = ConvertShpListToDxf_Run(bad);
    const int shpRun = ConvertShpToDxf(missing.c_str(), dxf.c_str(), "NAME", 1.0f);
    const int vtnRun = ConvertVtnToDxf(missing.c_str(), dxf.c_str(), "NAME", 1.0f);
    // All four runs come before this call and the checks after it, so the display is closed
    // whichever result is wrong.
    ConvertCloseProcess();
    EXPECT_EQ(emptyRun, 0);
    EXPECT_EQ(badRun, 0);
    EXPECT_EQ(shpRun, 0);
    EXPECT_EQ(vtnRun, 0);
    EXPECT_FALSE(fs::exists(dxf));
}

// The VTN route's temporary shapefile lives in the temporary folder and goes afterwards.
TEST(ZEBDataConvectorVtn2Dxf, BothModesLeaveNoTemporaryFilesAndKeepTheUsersShapefile) {
    const std::string dir = quendel_test::make_temp_dir("vtn2dxf");
    const std::string tmp = quendel_test::make_temp_dir("vtn2dxf_tmp");
    const std::string shp = make_shp(dir, "roads", "LINESTRING",
                                     {{"LINESTRING (0 0,1 1,2 0)", "R1", "5"}, {"LINESTRING (5 5,6 5,7 5,8 8)", "R2", ""}});
    // The input set is made from a shapefile first, so the expected labels follow from the rows
    // above.
    const std::string gsf = dir + "/roads.gsf";
    ASSERT_EQ(ConvertShpToVtn(shp.c_str(), gsf.c_str(), 2), 1);
    const std::string user = dir + "/map.shp";
    // Shares the stem of the target map.dxf, so a temporary shapefile named after the drawing
    // would overwrite it.
    std::ofstream(user) << "user shapefile";
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string dxf = dir + "/map.dxf";
    const char* fields[] = {"NAME", "CODE"};
    const int single = ConvertVtnToDxf(gsf.c_str(), dxf.c_str(), "NAME", 2.0f);
    Drawing one;
    read_dxf(dxf, one);
    // Writes over the first drawing, whose entities are already held in memory by the earlier
    // read.
    const int merged = ConvertVtnToDxf_MergeLabel(gsf.c_str(), dxf.c_str(), fields, 2, 2.0f);
    Drawing two;
    read_dxf(dxf, two);
    const std::string none = dir + "/none.gsf";  // the converter keeps the pointer
    ZEBDataConvectorVtn2Dxf missing(none.c_str(), dxf.c_str(), "NAME", 2.0f);
    const bool missingOk = missing.Run(nullptr, nullptr);
    // Restored before the assertions, which can leave the test early.
    if (saved) setenv("TMPDIR", savedValue.c_str(), 1);
    else unsetenv("TMPDIR");

    EXPECT_EQ(single, 1);
    EXPECT_EQ(merged, 1);
    EXPECT_FALSE(missingOk);
    EXPECT_EQ(missing.GetProgress(), 100);
    EXPECT_EQ(one.shapes.size(), 2u);
    ASSERT_EQ(one.labels.size(), 2u);
    EXPECT_EQ(one.labels[0].text, "R1");
    // The second line has four vertices, so its label sits at index 4 / 2 = 2, the point (7 5).
    EXPECT_EQ(xy(one.labels[1].geometry), "7 5");
    ASSERT_EQ(two.labels.size(), 2u);
    EXPECT_EQ(two.labels[0].text, "R1,5");
    EXPECT_TRUE(listing(tmp).empty());
    EXPECT_EQ(slurp(user), "user shapefile");
    // The companions would give away a shapefile written beside the drawing even if map.shp itself
    // were intact.
    EXPECT_FALSE(fs::exists(dir + "/map.shx"));
    EXPECT_FALSE(fs::exists(dir + "/map.dbf"));
}

}  // namespace
