// Shapefiles to KML: GDAL's KML and LIBKML readers and xmllint check what is written; OGR
// writes the source shapefiles.
#include <gtest/gtest.h>

#include <ogr_api.h>
#include <ogrsf_frmts.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/CKmlWriter.h"
#include "convert/QuendelConvertDll.h"
#include "convert/ZEBDataConvectorShp2Kml.h"
#include "raster/raster_test_util.h"

namespace fs = std::filesystem;

namespace {

// Builds small shapefiles through OGR, runs them through the KML writer and its converter, and
// compares the output with fixed text or with what independent readers return. A row of WKT and
// cell values goes through make_layer to a file on disk, then KmlJob gathers the parallel name
// arrays the converter takes, and read_features loads the KML back for comparison. The tests share
// no state apart from the process locale, since each gets its own temporary folder. Geometries
// that come back are heap clones, so a test that reads features ends with free_features.
struct Row {
    std::string wkt;
    std::vector<std::string> values;
};

// A shapefile of string fields written by OGR; encoding goes to its ENCODING option.
std::string make_layer(const std::string& dir, const std::string& name, OGRwkbGeometryType type,
                       const std::vector<std::string>& fields, const std::vector<Row>& rows,
                       const char* encoding = "UTF-8") {
    // Registration has to come first, because the driver lookup below finds nothing in an empty
    // driver list. Repeating it for a further layer does no harm.
    GDALAllRegister();
    const std::string path = dir + "/" + name + ".shp";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    // The list is allocated by this call and belongs to the caller, so it is destroyed once
    // CreateLayer has used it.
    char** opts = CSLSetNameValue(nullptr, "ENCODING", encoding);
    OGRLayer* layer = ds->CreateLayer(name.c_str(), nullptr, type, opts);
    CSLDestroy(opts);
    for (const auto& f : fields) {
        // "NAME:D" makes a date field.
        const bool date = f.size() > 2 && f.compare(f.size() - 2, 2, ":D") == 0;
        // For "DAY:D" the last two characters match, so the field is named DAY and typed as a
        // date. The substring is a temporary that lives until the end of this declaration, long
        // enough for the definition to copy the name.
        OGRFieldDefn defn(date ? f.substr(0, f.size() - 2).c_str() : f.c_str(), date ? OFTDate : OFTString);
        if (!date) defn.SetWidth(40);
        layer->CreateField(&defn);
    }
    for (const auto& r : rows) {
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        // Values match fields by position, so a row's values must follow the order of the field
        // list. OGR parses the text by field type, which is how "2010/05/01" fills a date field.
        for (size_t f = 0; f < r.values.size(); ++f) feat->SetField(static_cast<int>(f), r.values[f].c_str());
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt(r.wkt.c_str(), nullptr, &g);
        // The feature takes ownership of the geometry here, so DestroyFeature frees it and g must
        // not be deleted separately.
        feat->SetGeometryDirectly(g);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
        // recorded and the loop goes on.
        EXPECT_EQ(layer->CreateFeature(feat), OGRERR_NONE);
        OGRFeature::DestroyFeature(feat);
    }
    // Closing flushes the records and headers to disk. Before this the returned path could name an
    // incomplete shapefile.
    GDALClose(ds);
    return path;
}

std::string read_file(const std::string& path) {
    // Binary mode keeps the carriage returns and the byte order mark, which the exact comparisons
    // depend on. A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after the last hit, not after its end, so overlapping
    // matches count as well: "]]" occurs twice in "]]]".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool xmllint_accepts(const std::string& path) {
    // Only exit status 0 counts as accepted, so a machine without xmllint gives false and not a
    // silent pass. The parser's messages are dropped.
    return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

// What a reader gives back of one placemark.
struct ReadFeature {
    // An owned clone, or null for a feature without geometry. Copies of this struct share the
    // pointer, so it must be freed just once, through free_features.
    OGRGeometry* geometry = nullptr;
    std::string description;
};

// All features of every layer of a data source, in order, through one named driver.
std::vector<ReadFeature> read_features(const std::string& path, const char* driver, const char* description_field) {
    // The null-terminated list limits GDALOpenEx to the named driver. Without it another KML
    // driver could open the file, and the two passes in the tests might exercise the same reader.
    const char* drivers[] = {driver, nullptr};
    std::vector<ReadFeature> out;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers,
                                                           nullptr, nullptr));
    // A source that does not open looks like one without features. The callers tell the two apart
    // by asserting the number of features they expect.
    if (ds == nullptr) return out;
    for (int l = 0; l < ds->GetLayerCount(); ++l) {
        for (auto& f : ds->GetLayer(l)) {
            ReadFeature r;
            // The geometry belongs to the feature, which is destroyed at the end of this
            // iteration, so a clone is needed for the result to outlive it.
            if (f->GetGeometryRef()) r.geometry = f->GetGeometryRef()->clone();
            // A null field name and a name the layer lacks both lead to -1, which leaves the
            // description empty.
            const int idx = description_field ? f->GetFieldIndex(description_field) : -1;
            if (idx >= 0) r.description = f->GetFieldAsString(idx);
            out.push_back(r);
        }
    }
    GDALClose(ds);
    return out;
}

void free_features(std::vector<ReadFeature>& v) {
    // Deleting null is harmless, so features without geometry need no check. Clearing the vector
    // afterwards removes the dangling pointers.
    for (auto& f : v) delete f.geometry;
    v.clear();
}

// A converter over vectors that live as long as the test needs them.
struct KmlJob {
    // Parallel arrays with one entry per layer, filled together by add so that an index means the
    // same layer in all of them. They hold bare pointers, so the path strings must outlive the
    // job.
    std::vector<const char*> paths, when, style, d1, d2, d3, d4;
    // The list always ends in a null that converter leaves out of the count. It also keeps data()
    // non-null when there are no styles, which matters because a null style array is refused even
    // with a count of zero.
    std::vector<const char*> styles{nullptr};
    const char* captions[4] = {nullptr, nullptr, nullptr, nullptr};
    // Chooses between passing the captions array and passing null for it. Filling captions without
    // setting this has no effect.
    bool with_captions = false;

    void add(const std::string& path, const char* w, const char* s, const char* a, const char* b, const char* c,
             const char* d) {
        paths.push_back(path.c_str());
        when.push_back(w);
        style.push_back(s);
        d1.push_back(a);
        d2.push_back(b);
        d3.push_back(c);
        d4.push_back(d);
    }
    // Call this after the last add. It hands over the addresses and the layer count as they stand,
    // and a later push_back may move the arrays.
    ZEBDataConvectorShp2Kml converter(const std::string& kml) {
        return ZEBDataConvectorShp2Kml(paths.data(), when.data(), style.data(), static_cast<int>(paths.size()),
                                       styles.data(), static_cast<int>(styles.size()) - 1, kml.c_str(), d1.data(),
                                       d2.data(), d3.data(), d4.data(), with_captions ? captions : nullptr);
    }
};

class Shp2KmlTest : public testing::Test {
protected:
    void SetUp() override { dir_ = quendel_test::make_temp_dir("shp2kml"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

// German and French locales write a decimal comma, which would break KML coordinates, where the
// comma separates the axes. The same expected bytes must therefore come out whatever locale is
// set.
TEST_F(Shp2KmlTest, PointPlacemarkIsWrittenByteForByteInAnyLocale) {
    const std::string shp = make_layer(dir_, "pts", wkbPoint25D, {"WHEN", "STYLE", "A", "B", "C", "D"},
                                       {{"POINT Z (500000.5 4000000.25 12.125)", {"2010-05-01", "#red", "1", "2", "3", "4"}}});
    // Fixes every byte: the byte order mark, CRLF line ends, six decimals and the line break
    // before the closing coordinates tag. Captions are joined straight to their values, so "Name:"
    // and "1" give "Name:1".
    const std::string expected =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<kml xmlns=\"http://earth.google.com/kml/2.2\">\r\n<Document>\r\n"
        "<Placemark><description><![CDATA[Name:1<br>Kind:2<br>Size:3<br>Note:4]]></description>"
        "<styleUrl>#red</styleUrl><TimeStamp><when>2010-05-01</when></TimeStamp>"
        "<Point><coordinates>500000.500000,4000000.250000,12.125000\r\n</coordinates></Point></Placemark>\r\n"
        "</Document>\r\n</kml>\r\n";
    KmlJob job;
    job.add(shp, "WHEN", "STYLE", "A", "B", "C", "D");
    job.captions[0] = "Name:";
    job.captions[1] = "Kind:";
    job.captions[2] = "Size:";
    job.captions[3] = "Note:";
    job.with_captions = true;
    const std::string kml = dir_ + "/pts.kml";
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        // Locales that are not installed are skipped. "C" is always available, so at least one
        // pass runs.
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        SCOPED_TRACE(locale);
        auto conv = job.converter(kml);
        EXPECT_TRUE(conv.Run(nullptr, nullptr));
        EXPECT_EQ(conv.GetProgress(), 100);
        EXPECT_EQ(read_file(kml), expected);
    }
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale(LC_ALL, "C");
}

TEST_F(Shp2KmlTest, GdalReadersGiveBackEveryGeometryRingAndDescription) {
    const std::vector<Row> polys = {
        {"POLYGON ((0 0,0 10,10 10,10 0,0 0))", {"square"}},
        {"POLYGON ((20 0,20 10,30 10,30 0,20 0),(22 2,28 2,28 8,22 8,22 2))", {"holed"}},
        {"MULTIPOLYGON (((40 0,40 10,50 10,50 0,40 0),(42 2,48 2,48 8,42 8,42 2),(44 8.5,45 8.5,45 9,44 8.5)),"
         "((60 0,60 5,65 5,60 0)))",
         {"two with holes"}},
    };
    const std::vector<Row> lines = {
        {"LINESTRING (0 0,1 1,2 0)", {"one part"}},
        {"MULTILINESTRING ((0 0,1 1),(5 5,6 6,7 5))", {"two parts"}},
    };
    const std::vector<Row> points = {
        {"MULTIPOINT (1 2,3 4)", {"two points"}},
        {"POINT (1.5 2.5)", {"one point"}},
    };
    // A shapefile holds one shape type, so points and multipoints need separate files, while
    // multipolygons and multilines fit in the polygon and line files. The order here must match
    // the order in which expected is joined below.
    const std::string shps[] = {make_layer(dir_, "polys", wkbPolygon, {"NAME"}, polys),
                                make_layer(dir_, "lines", wkbLineString, {"NAME"}, lines),
                                make_layer(dir_, "mpts", wkbMultiPoint, {"NAME"}, {points[0]}),
                                make_layer(dir_, "pts", wkbPoint, {"NAME"}, {points[1]})};
    KmlJob job;
    for (const auto& s : shps) job.add(s, nullptr, nullptr, "NAME", nullptr, nullptr, nullptr);
    const std::string kml = dir_ + "/all.kml";
    auto conv = job.converter(kml);
    ASSERT_TRUE(conv.Run(nullptr, nullptr));
    ASSERT_TRUE(xmllint_accepts(kml));

    const std::string text = read_file(kml);
    // A single ring stored closed ends with its first vertex twice.
    EXPECT_NE(text.find("10.000000,0.000000,0.000000\r\n0.000000,0.000000,0.000000\r\n0.000000,0.000000,0.000000\r\n"
                        "</coordinates>"),
              std::string::npos);
    // One hole in the second polygon and two in the first part of the multipolygon make three. The
    // square and the triangle have none.
    EXPECT_EQ(count_of(text, "<innerBoundaryIs>"), 3u);
    EXPECT_EQ(count_of(text, "<MultiGeometry>"), 3u);  // the multipolygon, the two-part line, the multipoint

    std::vector<Row> expected = polys;
    expected.insert(expected.end(), lines.begin(), lines.end());
    expected.insert(expected.end(), points.begin(), points.end());
    for (const char* driver : {"KML", "LIBKML"}) {
        SCOPED_TRACE(driver);
        auto got = read_features(kml, driver, "description");
        // The sizes must agree before got is indexed by the positions of expected.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].wkt);
            OGRGeometry* want = nullptr;
            OGRGeometryFactory::createFromWkt(expected[i].wkt.c_str(), nullptr, &want);
            ASSERT_NE(got[i].geometry, nullptr);
            // The KML holds a third coordinate of 0.000000 even for flat input, so a reader may
            // return the 2.5D variant of the type. Flattening both sides leaves just the shape
            // kind to compare.
            EXPECT_EQ(wkbFlatten(got[i].geometry->getGeometryType()), wkbFlatten(want->getGeometryType()));
            // GEOS: nothing of either geometry lies outside the other, holes included.
            std::unique_ptr<OGRGeometry> diff(got[i].geometry->SymDifference(want));
            EXPECT_TRUE(diff && diff->IsEmpty()) << got[i].geometry->exportToWkt();
            if (wkbFlatten(want->getGeometryType()) == wkbPolygon) {
                EXPECT_EQ(got[i].geometry->toPolygon()->getNumInteriorRings(),
                          want->toPolygon()->getNumInteriorRings());
            }
            // The description has four slots joined by three breaks. Only the first slot has a
            // field here, so the breaks follow its value with nothing between them.
            EXPECT_EQ(got[i].description, expected[i].values[0] + "<br><br><br>");
            delete want;
        }
        free_features(got);
    }
}

// GDAL's own progress callbacks take 0 as a request to stop. The progress test still expects Save
// to succeed with all 40 reports, so this return value must not end a KML run.
int record_fraction(double fraction, const char*, void* arg) {
    static_cast<std::vector<double>*>(arg)->push_back(fraction);
    return 0;
}

// The callback gets a single pointer, so the converter to query and the list to fill travel
// together. conv must be set before the run starts, because record_count dereferences it
// unchecked.
struct CountRecorder {
    ZEBDataConvector* conv = nullptr;
    std::vector<int> counts;
};

int record_count(double, const char*, void* arg) {
    auto* r = static_cast<CountRecorder*>(arg);
    r->counts.push_back(r->conv->GetProgress());
    return 0;
}

TEST_F(Shp2KmlTest, ProgressCountsEveryFeatureAndEndsExactlyAtTheTotal) {
    // Two layers of different sizes show that the fraction runs over the total and not per layer.
    // The last of the ten points reports 10/40 = 0.25 and the first line goes on with 11/40 =
    // 0.275.
    std::vector<Row> ten(10, Row{"POINT (1 1)", {"x"}}), thirty(30, Row{"LINESTRING (0 0,1 1)", {"y"}});
    const std::string a = make_layer(dir_, "ten", wkbPoint, {"N"}, ten);
    const std::string b = make_layer(dir_, "thirty", wkbLineString, {"N"}, thirty);
    const std::string kml = dir_ + "/p.kml";

    CKmlWriter writer;
    ASSERT_TRUE(writer.AddLayer(a.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(writer.AddLayer(b.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    std::vector<double> fractions;
    ASSERT_TRUE(writer.Save(kml.c_str(), nullptr, record_fraction, &fractions));
    ASSERT_EQ(fractions.size(), 40u);
    for (size_t k = 0; k < fractions.size(); ++k) EXPECT_DOUBLE_EQ(fractions[k], double(k + 1) / 40);
    // No description fields and no captions: placemarks without descriptions, no empty time stamp.
    const std::string text = read_file(kml);
    EXPECT_EQ(count_of(text, "<Placemark>"), 40u);
    EXPECT_EQ(count_of(text, "<description>"), 0u);
    EXPECT_EQ(count_of(text, "<TimeStamp>"), 0u);

    KmlJob job;
    job.add(a, "N", nullptr, nullptr, nullptr, nullptr, nullptr);
    job.add(b, "N", nullptr, nullptr, nullptr, nullptr, nullptr);
    auto conv = job.converter(kml);
    CountRecorder rec{&conv, {}};
    ASSERT_TRUE(conv.Run(record_count, &rec));
    ASSERT_EQ(rec.counts.size(), 40u);
    for (size_t k = 0; k < rec.counts.size(); ++k) {
        EXPECT_GE(rec.counts[k], 1);
        EXPECT_LT(rec.counts[k], 100);  // the dialog closes at the total, so only the end may reach it
        if (k > 0) {
            EXPECT_GE(rec.counts[k], rec.counts[k - 1]);
        }
    }
    // Together with the upper bound in the loop this allows 98 or 99 at the last feature. The step
    // to 100 comes only once Run is finishing.
    EXPECT_GE(rec.counts.back(), 98);
    EXPECT_EQ(conv.GetProgress(), 100);
}

TEST_F(Shp2KmlTest, MarkupAndBadTextInCellsStillGiveAWellFormedFileThatReadsBack) {
    // Chosen around the end marker of a CDATA section, which must be split for the text to
    // survive. "&amp;" has to come back as those five characters, since entities are not decoded
    // inside CDATA, and a tab is a control character that XML does allow.
    const std::vector<std::string> cells = {"a<b&c>\"d'", "x]]>y", "]]>", "]]]]>>", "<![CDATA[", "&amp;", "tab\there"};
    std::vector<Row> rows;
    for (const auto& c : cells) rows.push_back({"POINT (1 2)", {c, "#s&<x>\"", "2010-05-01T10:00:00Z"}});
    // BADBYTES is an eight-byte placeholder to be overwritten in the table. The date cell carries
    // angle brackets, so the time value is tested for markup too.
    rows.push_back({"POINT (3 4)", {"BADBYTES", "#plain", "2010<05>"}});
    const std::string shp = make_layer(dir_, "markup", wkbPoint, {"TXT", "STY", "WHEN"}, rows);
    // Bytes that are not UTF-8, and a control character XML does not allow, in the table itself.
    std::string dbf = read_file(dir_ + "/markup.dbf");
    const std::size_t at = dbf.find("BADBYTES");
    ASSERT_NE(at, std::string::npos);
    // The length argument takes the first eight bytes of the literal: FF, FE, 01, C3, "(", "o",
    // "k" and "]". Replacing eight bytes with eight keeps the fixed record width of the table.
    dbf.replace(at, 8, "\xFF\xFE\x01\xC3\x28ok]]", 8);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the converter opens the table.
    std::ofstream(dir_ + "/markup.dbf", std::ios::binary) << dbf;

    KmlJob job;
    job.add(shp, "WHEN", "STY", "TXT", nullptr, nullptr, nullptr);
    job.captions[0] = "<i>caption]]></i>";
    job.with_captions = true;
    const std::string kml = dir_ + "/markup.kml";
    auto conv = job.converter(kml);
    ASSERT_TRUE(conv.Run(nullptr, nullptr));
    EXPECT_TRUE(xmllint_accepts(kml));
    for (const char* driver : {"KML", "LIBKML"}) {
        SCOPED_TRACE(driver);
        auto got = read_features(kml, driver, "description");
        ASSERT_EQ(got.size(), rows.size());
        // There is one cell fewer than there are rows. The overwritten last row has its own
        // expectation below.
        for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(got[i].description, "<i>caption]]></i>" + cells[i] + "<br><br><br>");
        // FF, FE, 01 and C3 each turn into one U+FFFD, three bytes in UTF-8. C3 announces a
        // two-byte character but "(" cannot continue it, so only C3 is replaced and "(ok]" stays.
        EXPECT_EQ(got.back().description, "<i>caption]]></i>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD(ok]<br><br><br>");
        free_features(got);
    }
}

TEST_F(Shp2KmlTest, EachLayerTakesItsOwnFieldsAndDeclaredCodePage) {
    // Layer 1 lacks KIND; layer 2 has both fields, in the other order.
    const std::string first = make_layer(dir_, "first", wkbPoint, {"NAME"}, {{"POINT (0 0)", {"a1"}}});
    const std::string second =
        make_layer(dir_, "second", wkbPoint, {"KIND", "NAME", "DAY:D"}, {{"POINT (1 1)", {"k2", "b2", "2010/05/01"}}});
    // Written in Latin-1 with its .cpg; the KML holds it as UTF-8.
    const std::string latin = make_layer(dir_, "latin", wkbPoint, {"KIND", "NAME"},
                                         {{"POINT (2 2)", {"caf\xC3\xA9", "\xC3\xBC"}}}, "ISO-8859-1");
    // Confirms the fixture first: the accented letter must be the single byte E9 in the table, or
    // the conversion to UTF-8 would not be tested at all.
    ASSERT_NE(read_file(dir_ + "/latin.dbf").find("caf\xE9"), std::string::npos);
    KmlJob job;
    for (const std::string* s : {&first, &second, &latin}) job.add(*s, "DAY", nullptr, "KIND", "NAME", nullptr, nullptr);
    const std::string kml = dir_ + "/fields.kml";
    ZEBDataConvectorShp2Kml conv(job.paths.data(), job.when.data(), job.style.data(), 3, job.styles.data(), 0,
                                 kml.c_str(), job.d1.data(), job.d2.data(), nullptr, nullptr, nullptr);  // null: none
    ASSERT_TRUE(conv.Run(nullptr, nullptr));
    for (const char* driver : {"KML", "LIBKML"}) {
        SCOPED_TRACE(driver);
        auto got = read_features(kml, driver, "description");
        ASSERT_EQ(got.size(), 3u);
        // The missing KIND leaves its slot empty but keeps its break, so a1 stays in second place.
        EXPECT_EQ(got[0].description, "<br>a1<br><br>");
        EXPECT_EQ(got[1].description, "k2<br>b2<br><br>");
        EXPECT_EQ(got[2].description, "caf\xC3\xA9<br>\xC3\xBC<br><br>");
        free_features(got);
    }
    // The date cell (20100501) becomes a KML date, and only the layer that has it gets one.
    auto stamped = read_features(kml, "LIBKML", "timestamp");
    ASSERT_EQ(stamped.size(), 3u);
    EXPECT_EQ(stamped[0].description, "");
    EXPECT_EQ(stamped[1].description, "2010/05/01 00:00:00");
    EXPECT_EQ(stamped[2].description, "");
    free_features(stamped);
    EXPECT_EQ(count_of(read_file(kml), "<TimeStamp><when>2010-05-01</when></TimeStamp>"), 1u);
}

TEST_F(Shp2KmlTest, BadInputFailsCleanlyOrGivesAWellFormedFile) {
    const std::string good = make_layer(dir_, "good", wkbPoint, {"N"}, {{"POINT (1 1)", {"x"}}, {"POINT (2 2)", {"y"}}});
    const std::string corrupt = dir_ + "/corrupt.shp";
    // Longer than the 100-byte header of a shapefile, so there is a full header to read and its
    // contents are what is wrong. A valid table is copied beside it.
    std::ofstream(corrupt, std::ios::binary) << std::string(120, '\x7F');
    fs::copy_file(dir_ + "/good.dbf", dir_ + "/corrupt.dbf");
    const std::string missing = dir_ + "/missing.shp", table = dir_ + "/good.dbf";
    const std::string kml = dir_ + "/out.kml";
    // One null per possible layer, meaning that no field is named. This differs from a null array,
    // which the cases below expect to be refused for the time field.
    const char* no_names[3] = {nullptr, nullptr, nullptr};
    const char* fragment[] = {"<Style id=\"red\"><LineStyle><color>ff0000ff</color></LineStyle></Style>"};
    const char* declared[] = {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Style id=\"a\"/>"};
    const char* broken[] = {"<Style id=\"red\">"};
    const char* empty_styles[] = {nullptr};
    struct Case {
        const char* what;
        std::vector<std::string> layers;
        const char** when;
        const char** styles;
        int style_count;
        std::string target;
        // A run that skips a layer returns false even though it writes the others, so false alone
        // does not mean that there is no file. The placemark count tells the two apart.
        bool result;
        int placemarks;  // -1: no file
        std::vector<std::string> skipped;
    } cases[] = {
        {"no layers", {}, no_names, empty_styles, 0, kml, false, -1, {}},
        {"null field array", {good}, nullptr, empty_styles, 0, kml, false, -1, {}},
        {"null style array", {good}, no_names, nullptr, 0, kml, false, -1, {}},
        {"malformed fragment", {good}, no_names, broken, 1, kml, false, -1, {}},
        {"missing folder", {good}, no_names, empty_styles, 0, dir_ + "/nowhere/out.kml", false, -1, {}},
        {"target is a folder", {good}, no_names, empty_styles, 0, dir_, false, -1, {}},
        {"nothing opens", {missing, corrupt}, no_names, empty_styles, 0, kml, false, -1, {missing, corrupt}},
        {"one of three skipped", {missing, good, table}, no_names, fragment, 1, kml, false, 2, {missing, table}},
        {"fragment with declaration", {good}, no_names, declared, 1, kml, true, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the output of the previous case, so that an existing file can only come from
        // this one.
        fs::remove(kml);
        std::vector<const char*> paths;
        for (const auto& l : c.layers) paths.push_back(l.c_str());
        // Keeps data() non-null when the case has no layers, so that the count of zero is what
        // gets tested. The extra entry is not counted.
        paths.push_back(nullptr);
        ZEBDataConvectorShp2Kml conv(paths.data(), c.when, no_names, static_cast<int>(c.layers.size()), c.styles,
                                     c.style_count, c.target.c_str(), no_names, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(conv.Run(nullptr, nullptr), c.result);
        // Failures must reach the total as well, since the dialog waits for it before closing.
        EXPECT_EQ(conv.GetProgress(), 100);
        EXPECT_EQ(conv.GetSkippedLayers(), c.skipped);
        // The exported function repeats the conversion to the same target, so the file checks
        // below look at what this second run left behind.
        EXPECT_EQ(ConvertShpToKml(paths.data(), c.when, no_names, static_cast<int>(c.layers.size()), c.styles,
                                  c.style_count, c.target.c_str(), no_names, nullptr, nullptr, nullptr, nullptr),
                  c.result ? 1 : 0);
        if (c.placemarks < 0) {
            EXPECT_FALSE(fs::exists(kml));
            continue;
        }
        ASSERT_TRUE(fs::exists(kml));
        EXPECT_TRUE(xmllint_accepts(kml));
        const std::string text = read_file(kml);
        EXPECT_EQ(count_of(text, "<Placemark>"), size_t(c.placemarks));
        // A style fragment may bring its own byte order mark and declaration. A second declaration
        // inside the document would make it malformed, so only the writer's own may remain.
        EXPECT_EQ(count_of(text, "<?xml"), 1u);
        if (c.style_count == 1) {
            EXPECT_NE(text.find("<Document>\r\n<Style id="), std::string::npos);
        }
    }
}

}  // namespace
