// DXF to shapefile, checked with ogrinfo against what ogr2ogr makes of the same DXF.
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "raster/raster_test_util.h"
#include "convert/ZEBDataConvectorDxf2Shp.h"

namespace fs = std::filesystem;

namespace {

std::string make_temp_dir() { return quendel_test::make_temp_dir("dxf2shp"); }

std::string run(const std::string& cmd) { return quendel_test::run_command(cmd); }

// ogrinfo's full report without the parts that name the file or the day.
std::string ogrinfo_report(const std::string& shp) {
    // The output directory and layer name differ between two otherwise equal shapefiles, so only
    // lines that describe the schema, extent and features may take part in the comparison.
    std::istringstream in(run("ogrinfo -al '" + shp + "'"));
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("INFO:", 0) == 0 || line.find("using driver") != std::string::npos ||
            line.rfind("Layer name:", 0) == 0 || line.rfind("Metadata:", 0) == 0 ||
            line.find("DBF_DATE_LAST_UPDATE") != std::string::npos)
            continue;
        // The layer name stands between the parentheses: "OGRFeature(ours_POINT):3" becomes
        // "OGRFeature:3", which keeps the feature number comparable.
        if (line.rfind("OGRFeature(", 0) == 0) line = "OGRFeature" + line.substr(line.find(')') + 1);
        out += line + "\n";
    }
    return out;
}

// Geometry lines of ogrinfo, in feature order.
std::vector<std::string> geometries(const std::string& shp) {
    std::istringstream in(run("ogrinfo -al -q '" + shp + "'"));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // ogrinfo indents geometries by two spaces, but attributes too, so the upper-case keyword
        // must match as well. A blank line yields npos and fails the first test before any
        // compare. "MULTI" covers the multi-part forms of all three kinds.
        const size_t at = line.find_first_not_of(' ');
        if (at == 2 && (line.compare(2, 5, "POINT") == 0 || line.compare(2, 5, "MULTI") == 0 ||
                        line.compare(2, 4, "LINE") == 0 || line.compare(2, 7, "POLYGON") == 0))
            out.push_back(line.substr(2));
    }
    return out;
}

// Writes a DXF by hand from (group code, value) pairs.
void write_dxf(const std::string& path, const std::vector<std::pair<int, std::string>>& codes) {
    std::ofstream out(path);
    // DXF text alternates a group code line and a value line, so one pair becomes two lines and
    // the order of the pairs is the order of the file.
    for (const auto& [code, value] : codes) out << code << "\n" << value << "\n";
}

using Codes = std::vector<std::pair<int, std::string>>;
Codes cat(std::initializer_list<Codes> parts) {
    Codes all;
    for (const Codes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Codes line(const char* layer, double x1, double y1, double x2, double y2) {
    // Codes 10, 20 and 30 hold the start point and 11, 21 and 31 the end point; code 8 names the
    // layer.
    return {{0, "LINE"}, {8, layer}, {10, std::to_string(x1)}, {20, std::to_string(y1)}, {30, "0"},
            {11, std::to_string(x2)}, {21, std::to_string(y2)}, {31, "0"}};
}
Codes point(double x, double y) {
    return {{0, "POINT"}, {8, "0"}, {10, std::to_string(x)}, {20, std::to_string(y)}, {30, "0"}};
}
// The ring lists each corner once, without repeating the first. Reading the DXF closes it, which
// is why the expected geometries have one point more than the ring given here.
Codes hatch(const char* layer, std::vector<std::pair<double, double>> ring) {
    Codes c = {{0, "HATCH"}, {8, layer}, {10, "0"}, {20, "0"}, {30, "0"}, {210, "0"}, {220, "0"}, {230, "1"},
               {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "1"}, {92, "2"}, {72, "0"}, {73, "1"},
               {93, std::to_string(ring.size())}};
    for (auto [x, y] : ring) {
        c.push_back({10, std::to_string(x)});
        c.push_back({20, std::to_string(y)});
    }
    Codes tail = {{97, "0"}, {75, "0"}, {76, "1"}, {98, "0"}};
    c.insert(c.end(), tail.begin(), tail.end());
    return c;
}
Codes text(double x, double y, const char* s) {
    return {{0, "TEXT"}, {8, "labels"}, {10, std::to_string(x)}, {20, std::to_string(y)}, {30, "0"},
            {40, "2.5"}, {1, s}};
}
Codes block(const char* name, const Codes& body) {
    // The base point is the origin, so the members' coordinates act as plain offsets from the
    // place of insertion.
    return cat({{{0, "BLOCK"}, {8, "0"}, {2, name}, {70, "0"}, {10, "0"}, {20, "0"}, {30, "0"}, {3, name}},
                body,
                {{0, "ENDBLK"}, {8, "0"}}});
}
Codes insert(const char* name, double x, double y) {
    // No scale or rotation is given, so an insertion only shifts: the point (1,2) of a block
    // inserted at (100,100) lands at (101,102).
    return {{0, "INSERT"}, {8, "blocks"}, {2, name}, {10, std::to_string(x)}, {20, std::to_string(y)}, {30, "0"}};
}
// Blocks come before the entities that insert them by name. Either list may be empty, which leaves
// an empty but well-formed section.
void write_drawing(const std::string& path, const Codes& blocks, const Codes& entities) {
    write_dxf(path, cat({{{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1015"}, {0, "ENDSEC"}},
                         {{0, "SECTION"}, {2, "BLOCKS"}},
                         blocks,
                         {{0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}},
                         entities,
                         {{0, "ENDSEC"}, {0, "EOF"}}}));
}

// LINE, closed HATCH, TEXT and an INSERT of a block holding a point and a line.
void write_site(const std::string& path) {
    write_drawing(path, block("B1", cat({point(1, 2), line("0", 0, 0, 3, 4)})),
                  cat({line("roads", 0, 0, 10, 5), hatch("parcels", {{20, 0}, {30, 0}, {30, 10}, {20, 10}}),
                       text(5, 5, "Hello"), insert("B1", 100, 100)}));
}

bool convert(const std::string& dxf, const std::string& shp, int kind) {
    // The converter keeps the character pointers it is given, so both strings must outlive it;
    // here they belong to the caller.
    ZEBDataConvectorDxf2Shp conv(dxf.c_str(), shp.c_str(), kind);
    const bool ok = conv.Run(nullptr, nullptr);
    // Checked before returning, so it holds for failed runs too: progress must reach the total
    // even when nothing was written.
    EXPECT_EQ(conv.GetProgress(), 100);
    return ok;
}

TEST(ZEBDataConvectorDxf2Shp, KindsMatchOgr2ogr) {
    const std::string dir = make_temp_dir();
    const std::string dxf = dir + "/site.dxf";
    write_site(dxf);
    struct Case {
        int kind;
        const char* nlt;
        std::vector<std::string> wkt;
    };
    // Text arrives as a point at its insertion position. The hatch appears under kind 2 as its
    // outline and under kind 3 as an area. The outline keeps the drawn order, while the polygon is
    // turned round because shapefile outer rings run clockwise.
    const std::vector<Case> cases = {
        {1, "POINT", {"POINT (5 5)", "POINT (101 102)"}},
        {2, "LINESTRING", {"LINESTRING (0 0,10 5)", "LINESTRING (20 0,30 0,30 10,20 10,20 0)", "LINESTRING (100 100,103 104)"}},
        {3, "POLYGON", {"POLYGON ((20 0,20 10,30 10,30 0,20 0))"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nlt);
        const std::string ours = dir + "/ours_" + c.nlt + ".shp", ref = dir + "/ref_" + c.nlt + ".shp";
        ASSERT_TRUE(convert(dxf, ours, c.kind));
        // The independent result: ogr2ogr with collections exploded and the other kinds skipped.
        run(std::string("ogr2ogr -q -skipfailures -explodecollections -dim XY -lco ENCODING=UTF-8 -nlt ") +
            c.nlt + " -f 'ESRI Shapefile' '" + ref + "' '" + dxf + "'");
        // The command's output is ignored, so a missing reference file is the sign that ogr2ogr
        // failed.
        ASSERT_TRUE(fs::exists(ref));
        // The report also compares fields and extent with ogr2ogr. The literal geometries catch a
        // mistake that both programs would share.
        EXPECT_EQ(ogrinfo_report(ours), ogrinfo_report(ref));
        EXPECT_EQ(geometries(ours), c.wkt);
        EXPECT_TRUE(fs::exists(dir + "/ours_" + c.nlt + ".cpg"));
    }
}

// DXF written by GDAL's own writer from the sample shapefiles: cities as points, countries as
// filled (hatched) polygons.
TEST(ZEBDataConvectorDxf2Shp, SampleDataMatchesOgr2ogr) {
    const std::string dir = make_temp_dir();
    const std::string data = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth";
    const std::string cities = dir + "/cities.dxf", countries = dir + "/countries.dxf";
    run("ogr2ogr -q -f DXF '" + cities + "' '" + data + "/naturalearth_cities.shp'");
    // The OGR_STYLE column gives each country a brush, which asks the DXF writer for filled
    // hatches rather than bare outlines; kind 3 needs areas to find.
    run("ogr2ogr -q -f DXF '" + countries + "' '" + data + "/naturalearth_lowres.shp' -dialect SQLite -sql "
        "\"SELECT geometry, 'BRUSH(fc:#00ff00)' AS OGR_STYLE FROM naturalearth_lowres\"");
    struct Case {
        std::string dxf;
        int kind;
        const char* nlt;
        size_t count;
    };
    // The countries give 287 features as areas and again as lines, one outline for each polygon
    // part. Cities hold no areas, yet that conversion must still succeed, with nothing in it.
    const std::vector<Case> cases = {
        {cities, 1, "POINT", 243},
        {countries, 3, "POLYGON", 287},
        {countries, 2, "LINESTRING", 287},
        {cities, 3, "POLYGON", 0},
    };
    for (const Case& c : cases) {
        const std::string name = fs::path(c.dxf).stem().string() + "_" + std::to_string(c.kind);
        SCOPED_TRACE(name);
        const std::string ours = dir + "/" + name + ".shp", ref = dir + "/" + name + "_ref.shp";
        ASSERT_TRUE(convert(c.dxf, ours, c.kind));
        EXPECT_EQ(geometries(ours).size(), c.count);
        // With nothing to convert, the conversion's success and the empty geometry list are the
        // whole check; no reference is made.
        if (c.count == 0) continue;
        run(std::string("ogr2ogr -q -skipfailures -explodecollections -dim XY -lco ENCODING=UTF-8 -nlt ") +
            c.nlt + " -f 'ESRI Shapefile' '" + ref + "' '" + c.dxf + "'");
        EXPECT_EQ(ogrinfo_report(ours), ogrinfo_report(ref));
    }
}

// Insertions of blocks whose members share a kind arrive as multi-geometries; they are kept.
TEST(ZEBDataConvectorDxf2Shp, MultiPartGeometriesAreKept) {
    const std::string dir = make_temp_dir();
    const std::string dxf = dir + "/multi.dxf";
    write_drawing(dxf,
                  cat({block("L2", cat({line("0", 0, 0, 1, 1), line("0", 2, 2, 3, 5)})),
                       block("P2", cat({point(0, 0), point(1, 1)})),
                       block("H2", cat({hatch("0", {{0, 0}, {1, 0}, {1, 1}}), hatch("0", {{5, 5}, {6, 5}, {6, 6}})}))}),
                  cat({insert("L2", 100, 0), insert("P2", 200, 0), insert("H2", 300, 0)}));
    // grep counts one line for each of the three insertions. Without this check, a GDAL that read
    // them as separate parts would make the cases below test something else.
    ASSERT_EQ(run("ogrinfo -al -q '" + dxf + "' | grep -c MULTI"), "3\n") << "fixture yields multi-geometries";
    // A point shapefile holds one point per record, so the two points become two features. Lines
    // and polygons can hold several parts in a record and stay whole. Kind 2 also takes the double
    // hatch, as two outlines in one multi-line.
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {1, {"POINT (200 0)", "POINT (201 1)"}},
        {2, {"MULTILINESTRING ((100 0,101 1),(102 2,103 5))",
             "MULTILINESTRING ((300 0,301 0,301 1,300 0),(305 5,306 5,306 6,305 5))"}},
        {3, {"MULTIPOLYGON (((300 0,301 1,301 0,300 0)),((305 5,306 6,306 5,305 5)))"}},
    };
    for (const auto& [kind, wkt] : cases) {
        SCOPED_TRACE(kind);
        const std::string shp = dir + "/multi_" + std::to_string(kind) + ".shp";
        ASSERT_TRUE(convert(dxf, shp, kind));
        EXPECT_EQ(geometries(shp), wkt);
    }
}

// Shapefile boxes are little-endian doubles. Taking the highest byte first builds the value the
// same way on any host: six zero bytes followed by F0 BF give -1.0. The caller must make sure that
// at + 8 bytes exist.
double f64_at(const std::vector<char>& b, size_t at) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(b[at + size_t(i)]);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// A hatch without boundary paths, which GDAL reads as POLYGON EMPTY.
Codes empty_hatch() {
    return {{0, "HATCH"}, {8, "0"}, {10, "0"}, {20, "0"}, {30, "0"}, {2, "SOLID"}, {70, "1"}, {71, "0"},
            {91, "0"}, {75, "0"}, {76, "1"}, {98, "0"}};
}

// No geometry of the kind: an empty shapefile whose header box reads as empty (maximum -1).
// Empty geometries are no features: they write no null records and still leave the box empty.
TEST(ZEBDataConvectorDxf2Shp, EmptyOutputMarksHeaderBox) {
    const std::string dir = make_temp_dir();
    const std::string texts = dir + "/text.dxf", hollow = dir + "/hollow.dxf";
    write_drawing(texts, {}, cat({text(1, 2, "A"), text(3, 4, "B")}));
    write_drawing(hollow, {}, cat({empty_hatch(), empty_hatch()}));
    // The case is only meaningful if GDAL really delivers two empty polygons, rather than dropping
    // the hatches while reading.
    ASSERT_EQ(run("ogrinfo -al -q '" + hollow + "' | grep -c 'POLYGON EMPTY'"), "2\n") << "fixture";
    struct Case {
        const char* name;
        std::string dxf;
        int kind;
    };
    // The first case has features but none of the kind, the second has the right kind without
    // points, and the third sends the empty polygons through the conversion to outlines.
    const std::vector<Case> cases = {
        {"text_polygons", texts, 3},
        {"empty_polygons", hollow, 3},
        {"empty_polygons_as_lines", hollow, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shp = dir + "/" + c.name + ".shp";
        ASSERT_TRUE(convert(c.dxf, shp, c.kind));
        // Both files begin with the same 100-byte header, so one set of offsets serves for the
        // two.
        for (const std::string& f : {shp, dir + "/" + c.name + ".shx"}) {
            SCOPED_TRACE(f);
            std::ifstream in(f, std::ios::binary);
            const std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
            // Stopping here on a wrong size also protects the reads below, the last of which ends
            // at byte 68.
            ASSERT_EQ(b.size(), 100u) << "header only, no null records";
            // The box is stored as minimum x, minimum y, maximum x, maximum y. A maximum below the
            // minimum cannot be mistaken for a single point at the origin.
            EXPECT_EQ(f64_at(b, 36), 0.0);
            EXPECT_EQ(f64_at(b, 44), 0.0);
            EXPECT_EQ(f64_at(b, 52), -1.0);
            EXPECT_EQ(f64_at(b, 60), -1.0);
        }
        EXPECT_NE(run("ogrinfo -al -so '" + shp + "'").find("Feature Count: 0"), std::string::npos);
    }
    // Beside real ones, the empty geometries are simply left out.
    const std::string mixed = dir + "/mixed.dxf", shp = dir + "/mixed.shp";
    // The real hatch stands between two empty ones, so an empty geometry must neither end the copy
    // nor take up a record.
    write_drawing(mixed, {}, cat({empty_hatch(), hatch("0", {{0, 0}, {1, 0}, {1, 1}}), empty_hatch()}));
    ASSERT_TRUE(convert(mixed, shp, 3));
    EXPECT_EQ(geometries(shp), (std::vector<std::string>{"POLYGON ((0 0,1 1,1 0,0 0))"}));
    EXPECT_NE(run("ogrinfo -al -so '" + shp + "'").find("Feature Count: 1"), std::string::npos);
}

TEST(ZEBDataConvectorDxf2Shp, ReplacesTargetWithItsCompanions) {
    const std::string dir = make_temp_dir();
    const std::string dxf = dir + "/site.dxf", shp = dir + "/out.shp";
    write_site(dxf);
    // Each temporary stream closes at the end of its statement, so the stale files are complete on
    // disk before the conversion starts.
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"}) std::ofstream(dir + "/out" + ext) << "stale";
    ASSERT_TRUE(convert(dxf, shp, 2));
    EXPECT_FALSE(fs::exists(dir + "/out.prj")) << "a stale projection would mislabel the new data";
    std::ifstream cpg(dir + "/out.cpg");
    std::string cp;
    cpg >> cp;
    EXPECT_EQ(cp, "UTF-8");
    // The same three lines as in the kinds test, which shows that the stale main files were
    // replaced and not appended to.
    EXPECT_EQ(geometries(shp).size(), 3u);
}

// The conversion writes UTF-8 whatever the host set; the host's own GDAL settings stay.
TEST(ZEBDataConvectorDxf2Shp, HostEncodingSettingsSurviveTheConversion) {
    const std::string dir = make_temp_dir();
    const std::string dxf = dir + "/site.dxf", shp = dir + "/out.shp";
    write_site(dxf);
    // GDAL's configuration is shared by the whole process. A value other than UTF-8 is set here so
    // that a conversion which overwrote it, or obeyed it, would show up below.
    CPLSetConfigOption("SHAPE_ENCODING", "ISO-8859-1");
    CPLSetConfigOption("DXF_ENCODING", nullptr);
    ASSERT_TRUE(convert(dxf, shp, 2));
    EXPECT_STREQ(CPLGetConfigOption("SHAPE_ENCODING", ""), "ISO-8859-1");
    EXPECT_STREQ(CPLGetConfigOption("DXF_ENCODING", ""), "");
    // Cleared again so that later tests in this process do not inherit the encoding.
    CPLSetConfigOption("SHAPE_ENCODING", nullptr);
    std::ifstream cpg(dir + "/out.cpg");
    std::string cp;
    cpg >> cp;
    EXPECT_EQ(cp, "UTF-8");
}

TEST(ZEBDataConvectorDxf2Shp, FailuresEndAtTotal) {
    const std::string dir = make_temp_dir();
    const std::string dxf = dir + "/site.dxf";
    write_site(dxf);
    // This file serves twice: as an existing target that a failed run must not touch, and as an
    // input that is not DXF.
    std::ofstream(dir + "/keep.shp") << "user data";
    struct Bad {
        const char* name;
        std::string dxf, shp;
        int kind;
    };
    const std::vector<Bad> cases = {
        {"missing_dxf", dir + "/missing.dxf", dir + "/keep.shp", 2},
        {"not_a_dxf", dir + "/keep.shp", dir + "/x.shp", 2},
        {"kind_0", dxf, dir + "/k0.shp", 0},
        {"kind_4", dxf, dir + "/k4.shp", 4},
        {"uncreatable_target", dxf, dir + "/no/such/dir/out.shp", 1},
        // Any other name would become a folder of shapefiles.
        {"target_without_extension", dxf, dir + "/folder", 2},
        {"target_dbf", dxf, dir + "/table.dbf", 2},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(convert(c.dxf, c.shp, c.kind));
        // The kept file existed before the run, so it is excluded here and its content is checked
        // after the loop.
        if (c.shp != dir + "/keep.shp") {
            EXPECT_FALSE(fs::exists(c.shp));
        }
    }
    EXPECT_EQ(ConvertDxfToShp(dxf.c_str(), (dir + "/folder").c_str(), 2), 0);
    EXPECT_FALSE(fs::exists(dir + "/folder"));
    // The extension is matched without regard to case, so ".SHP" is accepted while a name without
    // it is refused.
    EXPECT_EQ(ConvertDxfToShp(dxf.c_str(), (dir + "/upper.SHP").c_str(), 2), 1);
    std::ifstream keep(dir + "/keep.shp");
    std::string kept;
    std::getline(keep, kept);
    EXPECT_EQ(kept, "user data") << "a failed run leaves an existing target alone";
    // The export reports the same through the conversion run path.
    EXPECT_EQ(ConvertDxfToShp((dir + "/missing.dxf").c_str(), (dir + "/m.shp").c_str(), 1), 0);
    EXPECT_EQ(ConvertDxfToShp(dxf.c_str(), (dir + "/export.shp").c_str(), 1), 1);
    EXPECT_EQ(geometries(dir + "/export.shp").size(), 2u);
}

// The count runs 10 + 89 (i + 1) / n while the callback sees 0.1 + 0.89 (i + 1) / n.
TEST(ZEBDataConvectorDxf2Shp, ProgressDuringCopy) {
    const std::string dir = make_temp_dir();
    const std::string csv = dir + "/pts.csv", dxf = dir + "/pts.dxf";
    {
        // The enclosing braces close the stream before ogr2ogr reads the file.
        std::ofstream out(csv);
        out << "WKT,id\n";
        for (int i = 0; i < 500; ++i) out << "\"POINT (" << i << " " << i * 2 << ")\"," << i << "\n";
    }
    run("ogr2ogr -f DXF '" + dxf + "' '" + csv + "'");
    // The expected fractions and the number of callbacks both rest on exactly 500 features
    // reaching the DXF.
    ASSERT_EQ(run("ogrinfo -al -so '" + dxf + "' | grep 'Feature Count'"), "Feature Count: 500\n");

    struct Seen {
        ZEBDataConvectorDxf2Shp* conv;
        std::vector<std::pair<double, int>> calls;
    };
    const std::string shp = dir + "/pts.shp";  // the converter keeps the pointer
    // The converter is built here rather than through the helper because the callback has to query
    // this very object while it runs.
    ZEBDataConvectorDxf2Shp conv(dxf.c_str(), shp.c_str(), 1);
    Seen seen{&conv, {}};
    // A lambda without captures converts to a plain function pointer, so its state travels through
    // the last argument. It returns 0 each time and the run still goes to its end, unlike GDAL's
    // own progress functions, where 0 means cancel.
    auto record = [](double f, const char*, void* arg) {
        auto* s = static_cast<Seen*>(arg);
        s->calls.push_back({f, s->conv->GetProgress()});
        return 0;
    };
    ASSERT_TRUE(conv.Run(record, &seen));
    // One call for each feature and a closing one.
    ASSERT_EQ(seen.calls.size(), 501u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_DOUBLE_EQ(seen.calls[size_t(i)].first, 0.1 + 0.89 * (i + 1) / 500);
        // Integer division drops the remainder: the first feature gives 89 / 500 = 0 and so 10,
        // the 250th gives 44 and so 54, the last gives 99. The callback's fraction is not rounded
        // this way and reads 0.545 at the 250th.
        EXPECT_EQ(seen.calls[size_t(i)].second, (i + 1) * 89 / 500 + 10);
    }
    // The count is already at 100 when the closing call is made.
    EXPECT_EQ(seen.calls.back(), (std::pair<double, int>{1.0, 100}));
    EXPECT_EQ(geometries(shp).size(), 500u);
}

}  // namespace
