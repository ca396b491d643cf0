// The command-line host run as a user runs it; ogrinfo reads what it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// What one shell command left behind. A status of -1 means no exit code was obtained: either the
// pipe could not be opened or the command did not end by a normal exit. out holds standard output
// and standard error merged in the order they arrived.
struct CmdResult {
    int status;
    std::string out;
};

// The command is handed to the shell, so callers may use pipes and must quote paths themselves. In
// a pipeline the status is that of the last command, and the appended redirection binds to that
// last command only. Output is read to its end before the status is collected.
CmdResult run(const std::string& cmd) {
    CmdResult r{-1, {}};
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the shell and returns a wait status, not an exit code, so it has to be
    // decoded: an exit with 2 reads as 2 only after WEXITSTATUS.
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The single quotes keep a build path with spaces as one shell word. Callers append arguments
// after a space.
std::string cli() { return std::string("'") + QUENDEL_CLI_PATH + "'"; }

// Gives each test its own new directory, so tests can reuse names such as world.gsf without
// meeting one another's files, even when they run at the same time.
class CliTest : public testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("QUENDEL_TEST_TMP");
        // The test on *base makes a variable that is set but empty count as unset, so both cases
        // fall back to /tmp.
        fs::path root = base && *base ? base : "/tmp";
        // mkdtemp creates only the last path component, so the root has to exist first. A root
        // that is already there is not an error.
        fs::create_directories(root);
        std::string tmpl = (root / "cli_XXXXXX").string();
        // mkdtemp replaces the six X characters inside the buffer it is given, which is why tmpl
        // is a non-const string passed through data(). The condition is evaluated first, so dir_
        // receives the finished name, or stays empty on failure.
        dir_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
        // A fatal failure here keeps the test body from running, so no test builds paths on an
        // empty dir_, which would point at the file system root.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
    // The .shx and .dbf beside this file are needed too: tests that copy the sample derive them by
    // replacing the extension. The expected count of 177 features and the field names in the tests
    // below depend on this data.
    const std::string sample_ = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp";
};

// Status 2 is for a missing or unknown command, 1 for a known command that fails. Rows with
// made-up names such as a.shp and b.vtn also pin the order of checks: they expect the complaint
// about the argument, not about a missing file, so arguments must be checked before sources are
// opened.
TEST_F(CliTest, UsageAndBadArgumentsGiveClearMessagesAndStatus) {
    struct Case {
        // Pasted into the shell line as it stands, so a row whose argument has spaces or a > sign
        // carries its own quotes, as the query rows do.
        std::string args;
        int status;
        // A piece of the message, not the whole. "missing.shp': No such file" starts at the file
        // name because the directory before it changes with each run.
        std::string says;
    } cases[] = {
        {"--help", 0, "shp2vtn"},
        {"--version", 0, "quendel "},
        {"", 2, "usage"},
        {"frobnicate", 2, "unknown command 'frobnicate'"},
        {"shp2vtn only-one.shp", 1, "shp2vtn takes"},
        {"shp2vtn a.shp b.gsf --levels 13", 1, "--levels"},
        {"shp2vtn a.shp b.vtn", 1, "must end in .gsf"},
        {"shp2vtn " + dir_ + "/missing.shp " + dir_ + "/x.gsf", 1, "missing.shp': No such file"},
        {"vtn2shp " + dir_ + "/missing.gsf " + dir_ + "/x.shp", 1, "missing.gsf': No such file"},
        {"vtn2shp " + sample_ + " " + dir_ + "/x.shp", 1, "failed"},
        {"vtn2shp a.gsf b", 1, "must end in .shp"},
        {"fields " + dir_ + "/missing.shp", 1, "missing.shp': No such file"},
        {"fields " + dir_, 1, "cannot open"},
        {"dxf2shp a.dxf b.shp circles", 1, "KIND"},
        {"dxf2shp a.dxf b lines", 1, "must end in .shp"},
        {"dxf2shp " + dir_ + "/missing.dxf " + dir_ + "/x.shp lines", 1, "missing.dxf': No such file"},
        {"dxf2vtn " + dir_ + "/missing.dxf", 1, "missing.dxf': No such file"},
        {"tif2glx " + dir_ + "/missing.tif " + dir_ + "/x.glx", 1, "missing.tif': No such file"},
        {"shp2kml " + dir_ + "/x.kml", 1, "shp2kml takes"},
        {"shp2kml " + dir_ + "/x.txt " + sample_, 1, "must end in .kml"},
        {"shp2kml " + dir_ + "/x.kml " + dir_ + "/missing.shp", 1, "missing.shp': No such file"},
        {"shp2kml " + dir_ + "/x.kml " + sample_ + " --desc a,b,c,d,e", 1, "at most four"},
        {"shp2kml " + dir_ + "/x.kml " + sample_ + " --style-file " + dir_ + "/none.xml", 1, "none.xml': No such file"},
        {"shp2kml " + dir_ + "/nowhere/x.kml " + sample_, 1, "failed"},
        {"shp2dxf a.shp", 1, "shp2dxf takes"},
        {"vtn2dxf a.gsf b.shp", 1, "must end in .dxf"},
        {"shp2dxf a.shp b.dxf --font-size 0", 1, "--font-size takes a positive number"},
        {"shp2dxf a.shp b.dxf --label ,", 1, "--label takes"},
        {"shp2dxf " + dir_ + "/missing.shp " + dir_ + "/x.dxf", 1, "missing.shp': No such file"},
        {"shps2dxf " + dir_ + "/x.dxf", 1, "shps2dxf takes"},
        {"shps2dxf " + dir_ + "/x.dxf " + sample_ + " " + sample_ + "=Again", 1, "given twice"},
        {"query " + sample_, 1, "query takes"},
        {"query " + dir_ + "/missing.shp \"pop_est > 1\"", 1, "missing.shp': No such file"},
        {"query " + sample_ + " \"pop_est >\"", 1, "malformed expression"},
        {"query " + sample_ + " \"nope = 1\"", 1, "malformed expression"},
        {"query " + sample_ + " \"pop_est > 1\" --index nope", 1, "no field 'nope'"},
        {"pick " + sample_ + " 1", 1, "the point is X,Y"},
        {"pick " + sample_ + " 1,2 --tolerance -1", 1, "--tolerance"},
        {"pick " + sample_ + " --polygon 1,2,3,4", 1, "at least 3 points"},
        {"map-info", 1, "map-info takes"},
        {"map-info " + dir_ + "/missing.rhv", 1, "missing.rhv': No such file"},
        {"map-info " + sample_, 1, "cannot load the map document"},
        // A conversion that fails says why.
        {"tif2glx " + sample_ + " " + dir_ + "/x.glx", 1, "naturalearth_lowres.shp' as a raster"},
        {"dxf2shp " + sample_ + " " + dir_ + "/x.shp lines", 1, "naturalearth_lowres.shp' as a DXF drawing"},
    };
    // The checks are EXPECT, so one failing row does not hide the rows after it, and the trace
    // names the arguments of the row that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CmdResult r = run(cli() + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, SampleGoesToVtnAndBackWithItsFields) {
    const std::string gsf = dir_ + "/world.gsf", shp = dir_ + "/world.shp";
    // --progress stands before the command name, so this also covers an option given to the host
    // and not to the command. The steps are ASSERT because each reads the file the previous one
    // wrote.
    CmdResult r = run(cli() + " --progress shp2vtn '" + sample_ + "' '" + gsf + "' --levels 3");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run(cli() + " vtn2shp '" + gsf + "' '" + shp + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("ogrinfo -ro -so -al '" + shp + "'");
    EXPECT_NE(r.out.find("Feature Count: 177"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Polygon"), std::string::npos) << r.out;
    // The same list is expected from the shapefile and from the converted set, so the conversion
    // has to keep both the names and their order.
    for (const std::string& path : {sample_, gsf}) {
        r = run(cli() + " fields '" + path + "'");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("pop_est|continent|name|iso_a3|gdp_md_est"), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, SampleGoesToKmlThatGdalReads) {
    const std::string kml = dir_ + "/world.kml", style = dir_ + "/style.xml";
    std::FILE* f = std::fopen(style.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<?xml version=\"1.0\"?>\n<Style id=\"land\"><PolyStyle><color>7f00ff00</color></PolyStyle></Style>\n", f);
    std::fclose(f);
    const std::string style2 = dir_ + "/sea.xml";
    // The copy holds the same single Style element under the same id, so the count of 2 further
    // down shows that each style file is written out, even when ids repeat.
    fs::copy_file(style, style2);
    // Captions pair with the --desc fields by position. For Fiji, "Name: " goes before name and
    // "ISO: " before iso_a3, each pair ends in <br>, and one more <br> closes the text. The quotes
    // keep the blanks inside the captions.
    CmdResult r = run(cli() + " --progress shp2kml '" + kml + "' '" + sample_ + "' --style-file '" + style + "' '" +
                      style2 + "' --desc name,iso_a3 --captions 'Name: ,ISO: '");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(run("xmllint --noout '" + kml + "'").status, 0);
    // grep -o prints each match on its own line, so wc counts matches even if several elements
    // share one line of the KML.
    EXPECT_EQ(run("grep -o '<Style id=' '" + kml + "' | wc -l").out, "2\n");
    r = run("ogrinfo -ro -al '" + kml + "'");
    // Without -so ogrinfo prints each feature, so the failure message is cut to its first 2000
    // characters.
    EXPECT_NE(r.out.find("Feature Count: 177"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("Name: Fiji<br>ISO: FJI<br><br>"), std::string::npos);
    // A source that does not open is named; the others are still written.
    r = run(cli() + " shp2kml '" + kml + "' '" + sample_ + "' '" + style + "'");
    // The style file serves here as a source that is no layer. A partial result still exits with
    // 1, so the status alone does not tell whether a file was written.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("skipped '" + style + "'"), std::string::npos) << r.out;
    EXPECT_NE(run("ogrinfo -ro -so -al '" + kml + "'").out.find("Feature Count: 177"), std::string::npos);
}

TEST_F(CliTest, SampleGoesToDxfWithLabels) {
    const std::string gsf = dir_ + "/world.gsf", dxf = dir_ + "/world.dxf", both = dir_ + "/both.dxf";
    // Several label fields are joined by a comma into one text, hence France,FRA in the query
    // below. The font size returns as s:4g in the style string that OGR reports.
    CmdResult r = run(cli() + " shp2dxf '" + sample_ + "' '" + dxf + "' --label name,iso_a3 --font-size 4");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("ogrinfo -ro -al -q '" + dxf + "' -where \"Text = 'France,FRA'\"");
    EXPECT_NE(r.out.find("s:4g"), std::string::npos) << r.out;
    ASSERT_EQ(run(cli() + " shp2vtn '" + sample_ + "' '" + gsf + "' --levels 2").status, 0);
    // Besides checking the conversion, this writes the world.shp that shps2dxf takes as its second
    // source, so it must come before that call.
    ASSERT_EQ(run(cli() + " vtn2shp '" + gsf + "' '" + dir_ + "/world.shp'").status, 0);
    r = run(cli() + " --progress vtn2dxf '" + gsf + "' '" + dxf + "' --label name");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(run("ogrinfo -ro -al -q '" + dxf + "'").out.find("Text (String) = France"), std::string::npos);
    // "=World" names the layer for the first source; the second has no name given and takes its
    // file's stem, world. The two differ only in case, and the case-sensitive searches below need
    // both.
    r = run(cli() + " shps2dxf '" + both + "' '" + sample_ + "=World' '" + dir_ + "/world.shp' --label iso_a3");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("ogrinfo -ro -al -q '" + both + "'");
    EXPECT_NE(r.out.find("Layer (String) = World"), std::string::npos);
    EXPECT_NE(r.out.find("Layer (String) = world"), std::string::npos);
}

// ogr2ogr writes the sources and names their fields; the host lists the same names.
TEST_F(CliTest, FieldsOfMapInfoAndDxfSources) {
    const std::string tab = dir_ + "/world.tab", dxf = dir_ + "/world.dxf", json = dir_ + "/world.geojson";
    // ogr2ogr chooses the output format by the extension of the target.
    for (const std::string& target : {tab, dxf, json})
        ASSERT_EQ(run("ogr2ogr -unsetFieldWidth '" + target + "' '" + sample_ + "'").status, 0) << target;
    // The DXF row lists the fields of OGR's drawing layer, not the sample's own. The GeoJSON row
    // is a well-formed file that the host still refuses, so being readable by GDAL is not enough.
    struct Case {
        std::string path;
        int status;
        std::string says;
    } cases[] = {
        {tab, 0, "5 fields: pop_est|continent|name|iso_a3|gdp_md_est"},
        {dxf, 0, "6 fields: Layer|PaperSpace|SubClasses|Linetype|EntityHandle|Text"},
        {json, 1, "cannot open"},
    };
    for (const auto& c : cases) {
        const CmdResult r = run(cli() + " fields '" + c.path + "'");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// Oracle: ogrinfo -where on the sample (OGR SQL) for the ids; the same ids with an index;
// a pick inside a country finds it.
TEST_F(CliTest, QueryAndPickOnTheSample) {
    // Reduces ogrinfo output to one id per line, the form the query command prints.
    // "OGRFeature(naturalearth_lowres):12" gives "12": the search for "):" starts at the match,
    // and adding 2 steps over those two characters. The order of the features is kept, so
    // comparing the strings compares order as well.
    auto fids = [](const std::string& out) {
        std::string ids;
        for (std::size_t at = out.find("OGRFeature("); at != std::string::npos; at = out.find("OGRFeature(", at + 1)) {
            const std::size_t start = out.find("):", at) + 2;  // "OGRFeature(layer):FID"
            ids += out.substr(start, out.find('\n', start) - start) + "\n";
        }
        return ids;
    };
    for (const char* expr : {"pop_est > 100000000", "pop_est >= 1000000 and (gdp_md_est < 20000 or pop_est < 2000000)",
                             "continent = 'Africa' and pop_est < 5000000"}) {
        SCOPED_TRACE(expr);
        const CmdResult want = run("ogrinfo -ro -q -al -geom=NO -where \"" + std::string(expr) + "\" '" + sample_ + "'");
        ASSERT_EQ(want.status, 0) << want.out;
        CmdResult r = run(cli() + " query '" + sample_ + "' \"" + expr + "\"");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, fids(want.out));
        // Without this, an expression that matched nothing on both sides would pass the comparison
        // above.
        EXPECT_FALSE(r.out.empty());
        // An index may change how the search runs but not its result: ids and their order must
        // equal those of the run without it.
        const CmdResult indexed = run(cli() + " query '" + sample_ + "' \"" + expr + "\" --index pop_est");
        EXPECT_EQ(indexed.out, r.out);
    }
    const CmdResult france = run(cli() + " query '" + sample_ + "' \"name = 'France'\"");
    ASSERT_EQ(france.status, 0);
    ASSERT_FALSE(france.out.empty());
    // The point is X,Y, so longitude comes first: 2.35 east, 46.5 north. Equality with the query
    // output means that France is the only hit.
    CmdResult r = run(cli() + " pick '" + sample_ + "' 2.35,46.5");
    EXPECT_EQ(r.out, france.out);
    // The polygon is a flat list of pairs, here the triangle (2,46), (3,46), (2.5,47), which lies
    // within France, so no neighbour may appear.
    r = run(cli() + " pick '" + sample_ + "' --polygon 2,46,3,46,2.5,47");
    EXPECT_EQ(r.out, france.out);
    // The filter and the point must both hold. France is the only country at the point and is not
    // Spain, so nothing is printed, and finding nothing still exits with 0.
    r = run(cli() + " pick '" + sample_ + "' 2.35,46.5 --where \"name = 'Spain'\"");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // A set without features picks nothing, as its shapefile does.
    const std::string empty = dir_ + "/empty.shp", emptySet = dir_ + "/empty.gsf";
    // The condition 1=0 holds for no feature, so ogr2ogr writes a shapefile with its fields and no
    // records.
    ASSERT_EQ(run("ogr2ogr -where \"1=0\" '" + empty + "' '" + sample_ + "'").status, 0);
    ASSERT_EQ(run(cli() + " shp2vtn '" + empty + "' '" + emptySet + "'").status, 0);
    for (const std::string& src : {empty, emptySet}) {
        r = run(cli() + " pick '" + src + "' 2.35,46.5");
        EXPECT_EQ(r.status, 0) << src << r.out;
        EXPECT_EQ(r.out, "") << src;
    }
}

TEST_F(CliTest, RasterAndDrawingConversions) {
    const std::string tif = dir_ + "/grey.tif", glx = dir_ + "/grey.glx";
    ASSERT_EQ(run("gdal_create -of GTiff -outsize 20 10 -bands 1 -burn 7 -a_srs EPSG:4326 -a_ullr 0 10 20 0 '" +
                  tif + "'").status, 0);
    CmdResult r = run(cli() + " tif2glx '" + tif + "' '" + glx + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(glx));
    // A pyramid beyond the format's 2 GiB is refused with its reason, before anything is written.
    const std::string big = dir_ + "/big.tif", big_glx = dir_ + "/big.glx";
    // 30000 x 30000 pixels in 3 one-byte bands are 2,700,000,000 bytes, above the 2,147,483,648 of
    // 2 GiB even before smaller levels are added. SPARSE_OK leaves the empty blocks out of the
    // TIFF, so the source itself stays small on disk.
    ASSERT_EQ(run("gdal_create -of GTiff -outsize 30000 30000 -bands 3 -co SPARSE_OK=TRUE -co TILED=YES "
                  "-a_ullr 0 30000 30000 0 '" + big + "'").status, 0);
    r = run(cli() + " tif2glx '" + big + "' '" + big_glx + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("limit of 2 GiB"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(big_glx));

    const std::string dxf = dir_ + "/site.dxf";
    ASSERT_EQ(run("ogr2ogr -f DXF '" + dxf + "' '" + sample_ + "'").status, 0);
    r = run(cli() + " dxf2shp '" + dxf + "' '" + dir_ + "/outlines.shp' lines");
    EXPECT_EQ(r.status, 0) << r.out;
    r = run("ogrinfo -ro -so -al '" + dir_ + "/outlines.shp'");
    EXPECT_NE(r.out.find("Line String"), std::string::npos) << r.out;
    // No output is named here: the command derives it from the drawing, so site.dxf yields
    // site-polyline.gsf in the same directory.
    r = run(cli() + " dxf2vtn '" + dxf + "' --levels 2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir_ + "/site-polyline.gsf"));
}

// gdallocationinfo reads the picture: a raster given after a shapefile is drawn under it.
TEST_F(CliTest, RenderPutsRastersUnderVectorLayers) {
    const std::string bg = dir_ + "/bg.tif", png = dir_ + "/layered.png";
    CmdResult r = run("gdal_create -of GTiff -outsize 360 180 -bands 3 -burn 10 20 200 -a_ullr -180 90 180 -90 '" + bg + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // Size and extent match the raster, one pixel per degree, so a place lies at column longitude
    // + 180 and row 90 - latitude. 100E, 62N is pixel 280, 28 and 150W on the equator is 30, 90.
    // Changing either option moves the pixels probed below.
    r = run(cli() + " render '" + png + "' '" + sample_ + "' '" + bg +
            "' --size 360x180 --extent -180,-90,180,90 --fill ffffff");
    ASSERT_EQ(r.status, 0) << r.out;
    // Siberia (100E, 62N) is land; the Pacific at (150W, 0) is only raster.
    r = run("gdallocationinfo -valonly '" + png + "' 280 28");
    EXPECT_EQ(r.out, "255\n255\n255\n");
    r = run("gdallocationinfo -valonly '" + png + "' 30 90");
    EXPECT_EQ(r.out, "10\n20\n200\n");
}

TEST_F(CliTest, RenderDrawsAPictureAndRefusesBadInput) {
    const std::string png = dir_ + "/map.png";
    const std::string cities = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_cities.shp";
    CmdResult r = run(cli() + " render '" + png + "' '" + sample_ + "' '" + cities + "' --label name --size 640x480" +
                      " --fill ccddee --line 203040");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("gdalinfo '" + png + "'");
    EXPECT_NE(r.out.find("Size is 640, 480"), std::string::npos) << r.out;

    // A shapefile with a damaged record draws the others.
    for (const char* ext : {".shp", ".shx", ".dbf"}) fs::copy_file(fs::path(sample_).replace_extension(ext), dir_ + "/bad" + ext);
    {
        // Opened for update, since a plain write mode would empty the index instead of changing
        // four bytes of it.
        FILE* shx = std::fopen((dir_ + "/bad.shx").c_str(), "r+b");
        ASSERT_NE(shx, nullptr);
        // An .shx file has a 100-byte header and then 8 bytes per record, a big-endian offset and
        // a length. Byte 108 is therefore the offset of the second record, and 0x7FFFFFFF sends it
        // far beyond the end of the .shp.
        std::fseek(shx, 108, SEEK_SET);
        const unsigned char far[4] = {0x7F, 0xFF, 0xFF, 0xFF};
        std::fwrite(far, 1, 4, shx);
        // Closing flushes the change to disk before the command line host reads the file.
        std::fclose(shx);
    }
    r = run(cli() + " render '" + png + "' '" + dir_ + "/bad.shp' --label name");
    EXPECT_EQ(r.status, 0) << r.out;

    struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {"render " + png, "render takes OUT.png SRC"},
        {"render " + dir_ + "/map.jpg " + sample_, "must end in .png"},
        {"render " + png + " " + dir_ + "/missing.shp", "missing.shp': No such file"},
        {"render " + png + " " + dir_, "is not a layer"},
        {"render " + png + " " + sample_ + " --label nosuchfield", "has no field 'nosuchfield'"},
        {"render " + png + " " + sample_ + " --size 0x0", "--size takes WxH"},
        {"render " + png + " " + sample_ + " --size big", "--size takes WxH"},
        {"render " + png + " " + sample_ + " --size 100x", "--size takes WxH"},
        {"render " + png + " " + sample_ + " --extent 10,0,5,5", "MINX below MAXX"},
        {"render " + png + " " + sample_ + " --extent 1,2,3", "--extent takes"},
        {"render " + png + " " + sample_ + " --fill red", "--fill takes"},
        {"render " + png + " " + sample_ + " --label", "--label needs a value"},
        {"render " + png + " " + sample_ + " --frobnicate", "unknown option"},
        {"render " + dir_ + "/no/such/dir/map.png " + sample_, "cannot write"},
        {"render " + png + " " + sample_ + " --save map.xml", "--save takes a map document"},
        {"render " + png + " " + sample_ + " " + dir_ + "/m.rhv", "must be the first SRC"},
        {"render " + png + " " + dir_ + "/missing.rhv", "missing.rhv': No such file"},
        {"render " + png + " " + sample_ + " --save " + dir_ + "/no/such/dir/m.rhv", "cannot write the map document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CmdResult bad = run(cli() + " " + c.args);
        EXPECT_EQ(bad.status, 1) << bad.out;
        EXPECT_NE(bad.out.find(c.says), std::string::npos) << bad.out;
        // Exactly one newline in the merged output means the refusal is a single line, with no
        // usage text or library messages around it.
        EXPECT_EQ(std::count(bad.out.begin(), bad.out.end(), '\n'), 1) << bad.out;
    }
}

// A styled, labelled map saved as a document draws back to the same pixels (GDAL reads both
// pictures); the document lists its layer.
TEST_F(CliTest, RenderSavesAMapDocumentThatDrawsBackTheSamePicture) {
    const std::string first = dir_ + "/first.png", again = dir_ + "/again.png", doc = dir_ + "/world.rhv";
    CmdResult r = run(cli() + " render '" + first + "' '" + sample_ + "' --label name --fill c0d8a0 --line 203040" +
                      " --size 480x320 --save '" + doc + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // Label, fill and line colour are not repeated, so they have to come from the document. Only
    // the size is given again, to make the two pictures comparable.
    r = run(cli() + " render '" + again + "' '" + doc + "' --size 480x320");
    ASSERT_EQ(r.status, 0) << r.out;
    auto checksums = [this](const std::string& png) { return run("gdalinfo -checksum '" + png + "' | grep Checksum").out; };
    // If gdalinfo printed no checksum, both strings would be empty and compare equal, so the first
    // is checked on its own.
    EXPECT_FALSE(checksums(first).empty());
    EXPECT_EQ(checksums(first), checksums(again));
    r = run(cli() + " map-info '" + doc + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("naturalearth_lowres"), std::string::npos) << r.out;
}

}  // namespace

TEST_F(CliTest, MapInfoListsADocumentsLayersInOrder) {
    // The document is written by hand, as another writer would, with '\\' separators.
    for (const char* ext : {".shp", ".shx", ".dbf"})
        fs::copy_file(fs::path(sample_).replace_extension(ext), dir_ + "/world" + ext);
    const std::string doc = dir_ + "/atlas.rhv";
    FILE* f = std::fopen(doc.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Starts with a UTF-8 byte order mark, which the reader has to accept. Layer names resolve
    // against the path of the document itself, so ".." removes atlas.rhv and "..\world" becomes
    // world in the same directory. "gone" matches no file, and the third layer uses '/' for the
    // same target.
    std::fputs("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<Layers angle=\"0\">"
               "<Bound minx=\"-40\" miny=\"-30\" maxx=\"40\" maxy=\"30\"/>"
               "<Layer layertype=\"1\" layername=\"..\\world\" layercaption=\"World\" featurelayertype=\"1\" visible=\"1\"/>"
               "<Layer layertype=\"1\" layername=\"..\\gone\" layercaption=\"Gone\" featurelayertype=\"1\"/>"
               "<Layer layertype=\"1\" layername=\"../world\" layercaption=\"Again\" featurelayertype=\"4\"/>"
               "</Layers>", f);
    std::fclose(f);
    const CmdResult r = run(cli() + " map-info '" + doc + "'");
    // One layer that cannot be opened makes the status 1, yet the rest of the document is still
    // listed.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("name: atlas\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bound: -40 -30 40 30\n"), std::string::npos) << r.out;
    // Columns are index, kind, caption and path, split by tabs. The index counts the layers that
    // opened: Again is third in the document but gets 1, because Gone is left out. The kind
    // follows featurelayertype, 1 giving shapefile and 4 giving vector, though both name the same
    // file.
    EXPECT_NE(r.out.find("0\tshapefile\tWorld\t" + dir_ + "/world\n1\tvector\tAgain\t" + dir_ + "/world\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("some layers of"), std::string::npos) << r.out;
}
