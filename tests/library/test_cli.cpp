// The command-line host run as a user runs it; ogrinfo reads what it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct CmdResult {
    int status;
    std::string out;
};

CmdResult run(const std::string& cmd) {
    CmdResult r{-1, {}};
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string cli() { return std::string("'") + QUENDEL_CLI_PATH + "'"; }

class CliTest : public testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("QUENDEL_TEST_TMP");
        fs::path root = base && *base ? base : "/tmp";
        fs::create_directories(root);
        std::string tmpl = (root / "cli_XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
    const std::string sample_ = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp";
};

TEST_F(CliTest, UsageAndBadArgumentsGiveClearMessagesAndStatus) {
    struct Case {
        std::string args;
        int status;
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
        {"tif2glx " + sample_ + " " + dir_ + "/x.glx", 1, "failed"},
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CmdResult r = run(cli() + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, SampleGoesToVtnAndBackWithItsFields) {
    const std::string gsf = dir_ + "/world.gsf", shp = dir_ + "/world.shp";
    CmdResult r = run(cli() + " --progress shp2vtn '" + sample_ + "' '" + gsf + "' --levels 3");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run(cli() + " vtn2shp '" + gsf + "' '" + shp + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("ogrinfo -ro -so -al '" + shp + "'");
    EXPECT_NE(r.out.find("Feature Count: 177"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Polygon"), std::string::npos) << r.out;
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
    fs::copy_file(style, style2);
    CmdResult r = run(cli() + " --progress shp2kml '" + kml + "' '" + sample_ + "' --style-file '" + style + "' '" +
                      style2 + "' --desc name,iso_a3 --captions 'Name: ,ISO: '");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(run("xmllint --noout '" + kml + "'").status, 0);
    EXPECT_EQ(run("grep -o '<Style id=' '" + kml + "' | wc -l").out, "2\n");
    r = run("ogrinfo -ro -al '" + kml + "'");
    EXPECT_NE(r.out.find("Feature Count: 177"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("Name: Fiji<br>ISO: FJI<br><br>"), std::string::npos);
    // A source that does not open is named; the others are still written.
    r = run(cli() + " shp2kml '" + kml + "' '" + sample_ + "' '" + style + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("skipped '" + style + "'"), std::string::npos) << r.out;
    EXPECT_NE(run("ogrinfo -ro -so -al '" + kml + "'").out.find("Feature Count: 177"), std::string::npos);
}

TEST_F(CliTest, SampleGoesToDxfWithLabels) {
    const std::string gsf = dir_ + "/world.gsf", dxf = dir_ + "/world.dxf", both = dir_ + "/both.dxf";
    CmdResult r = run(cli() + " shp2dxf '" + sample_ + "' '" + dxf + "' --label name,iso_a3 --font-size 4");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("ogrinfo -ro -al -q '" + dxf + "' -where \"Text = 'France,FRA'\"");
    EXPECT_NE(r.out.find("s:4g"), std::string::npos) << r.out;
    ASSERT_EQ(run(cli() + " shp2vtn '" + sample_ + "' '" + gsf + "' --levels 2").status, 0);
    ASSERT_EQ(run(cli() + " vtn2shp '" + gsf + "' '" + dir_ + "/world.shp'").status, 0);
    r = run(cli() + " --progress vtn2dxf '" + gsf + "' '" + dxf + "' --label name");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(run("ogrinfo -ro -al -q '" + dxf + "'").out.find("Text (String) = France"), std::string::npos);
    r = run(cli() + " shps2dxf '" + both + "' '" + sample_ + "=World' '" + dir_ + "/world.shp' --label iso_a3");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("ogrinfo -ro -al -q '" + both + "'");
    EXPECT_NE(r.out.find("Layer (String) = World"), std::string::npos);
    EXPECT_NE(r.out.find("Layer (String) = world"), std::string::npos);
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
    r = run(cli() + " dxf2vtn '" + dxf + "' --levels 2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir_ + "/site-polyline.gsf"));
}

}  // namespace
