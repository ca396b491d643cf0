// Raster layers drawn into a canvas, against GDAL's own resampling (gdal_translate -outsize,
// nearest neighbour) of the same source window.
#include <gtest/gtest.h>

#include <gdal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "layers/ZEBFeatureLayer.h"
#include "raster/ZEBCtfLayer.h"
#include "raster/ZEBGDALLayer.h"
#include "raster/ZEBGlxLayer.h"
#include "raster/ZEBRasterGlx.h"
#include "raster/ZEBRasterLayer.h"
#include "raster_layer_util.h"
#include "raster_test_util.h"

namespace fs = std::filesystem;
using namespace quendel_test;

namespace {

// Source: 512 x 384 pixels of size 1, top-left (1000, 2000), cells of 32 pixels. The window
// drawn: columns 64..448, rows 48..336, centred at (1256, 1808).
constexpr int kW = 512, kH = 384, kCell = 32;
// Rows run downwards while y grows upwards, so pixel row r has its top edge at kY0 - r and column
// c its left edge at kX0 + c.
constexpr double kX0 = 1000, kY0 = 2000;
constexpr int kWinX = 64, kWinY = 48, kWinW = 384, kWinH = 288;
constexpr double kCx = kX0 + kWinX + kWinW / 2.0, kCy = kY0 - kWinY - kWinH / 2.0;

// Made on the first call and then shared by the tests of this file that run in the same process,
// so the file names they put in it must not clash.
const std::string& dir() {
    static const std::string d = make_temp_dir("raster_layers");
    return d;
}

// The static lambda writes the file once, on first use; later calls return the path without
// looking at it again. EXPECT is used because ASSERT needs a function returning void.
const std::string& source_tif() {
    static const std::string p = [] {
        const std::string path = dir() + "/src.tif";
        EXPECT_TRUE(write_cell_tif(path, kW, kH, kX0, kY0, kCell, true));
        return path;
    }();
    return p;
}

// gdal_translate of the drawn window to w x h.
pl::Image oracle(int w, int h) {
    const std::string out = dir() + "/oracle_" + std::to_string(w) + "x" + std::to_string(h) + ".tif";
    const std::string cmd = "gdal_translate -q -r nearest -srcwin " + std::to_string(kWinX) + " " +
                            std::to_string(kWinY) + " " + std::to_string(kWinW) + " " + std::to_string(kWinH) +
                            " -outsize " + std::to_string(w) + " " + std::to_string(h) + " '" + source_tif() +
                            "' '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_rgb(out);
}

// Pixels that differ from the oracle where the oracle's 3 x 3 neighbourhood is one colour
// (away from cell edges, where two nearest-neighbour resamplings may pick either side), and
// how many pixels were compared.
std::pair<int, int> mismatches_away_from_edges(const pl::Image& got, const pl::Image& want) {
    // The loops leave out the outermost pixels so that the 3 x 3 neighbourhood stays inside want.
    // got is read at the same positions and must be at least as large.
    int bad = 0, compared = 0;
    for (int y = 1; y + 1 < want.height(); ++y) {
        for (int x = 1; x + 1 < want.width(); ++x) {
            const pl::Color c = want.pixel(x, y);
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1 && uniform; ++dx) uniform = want.pixel(x + dx, y + dy) == c;
            if (!uniform) continue;
            ++compared;
            if (got.pixel(x, y) != c) ++bad;
        }
    }
    return {bad, compared};
}

std::string write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(ZEBRasterLayer, LevelChoiceAtEqualAndNearScales) {
    // Both pyramid kinds: the coarsest level whose resolution is at most the scale.
    const std::vector<double> res = {16, 8, 4, 2, 1};
    struct Case {
        double scale;
        int level;
    };
    // At 3.9 the level of resolution 4 is too coarse, so index 3 with resolution 2 is taken; 0.5
    // is finer than all levels and gets the last one. 4 - 1e-12 still counts as 4, so the
    // comparison has to allow for rounding.
    const Case cases[] = {{4, 2}, {4 + 1e-12, 2}, {4 - 1e-12, 2}, {3.9, 3}, {0.5, 4}, {100, 0}, {16, 0}, {1, 4}};
    for (const Case& c : cases) EXPECT_EQ(zeb::choose_raster_level(res, c.scale), c.level) << c.scale;
    // Unlisted tile-cache levels (resolution 0) are skipped.
    EXPECT_EQ(zeb::choose_raster_level({0, 4, 0, 1}, 2), 3);
    // With no listed level there is nothing to fall back on, and -1 reports it. In the case above,
    // scale 2 passes over the zeros and the too coarse 4 and ends at index 3.
    EXPECT_EQ(zeb::choose_raster_level({0, 0}, 2), -1);
    EXPECT_EQ(zeb::path_stem_name("/d/v1.2/site"), "site");
    EXPECT_EQ(zeb::path_stem_name("C:\\maps\\city.2020.glx"), "city.2020");
}

TEST(ZEBGlxLayer, EveryLevelMatchesGdalResampling) {
    const std::string glx = dir() + "/pyramid.glx";
    ASSERT_TRUE(ZEBRasterGlx::import_gdal_tiff(glx.c_str(), source_tif().c_str(), 64, 64, nullptr, nullptr, nullptr));
    LayerPtr layer(ZEBRasterLayer::open(glx.c_str()));
    ASSERT_TRUE(layer);
    auto* g = static_cast<ZEBGlxLayer*>(layer.get());
    ASSERT_EQ(g->get_glx()->get_glx_head()->level_count, 4u);
    EXPECT_STREQ(layer->GetName(), glx.c_str());
    EXPECT_STREQ(layer->GetCaption(), "pyramid");
    for (int level = 0; level < 4; ++level) {
        const double scale = g->get_glx()->get_view_pixel(level);
        ASSERT_EQ(g->choose_level(scale), level);
        // The frame shrinks as the pixels grow, so the same 384 x 288 units are shown each time; a
        // pixel size of 4 gives 96 x 72.
        const int w = int(kWinW / scale), h = int(kWinH / scale);
        const pl::Canvas got = draw_layer(layer.get(), w, h, kCx, kCy, scale);
        const pl::Image want = oracle(w, h);
        ASSERT_EQ(want.width(), w);
        const auto [bad, compared] = mismatches_away_from_edges(got.image(), want);
        EXPECT_EQ(bad, 0) << "level " << level;
        // Without a lower bound the test would also pass if no pixel had been compared; at 96 x 72
        // more than 1382 are required.
        EXPECT_GT(compared, w * h / 5) << "level " << level;
    }
}

TEST(ZEBGlxLayer, DrawsOnlyTheDataPart) {
    // 100 x 100 data in a grid of 2 x 2 blocks of 64: a 14-unit margin on every side.
    const std::string tif = dir() + "/small.tif", glx = dir() + "/small.GLX";
    ASSERT_TRUE(write_cell_tif(tif, 100, 100, 0, 100, 10));
    ASSERT_TRUE(ZEBRasterGlx::import_gdal_tiff(glx.c_str(), tif.c_str(), 64, 64, nullptr, nullptr, nullptr));
    LayerPtr layer(ZEBGlxLayer::open(glx.c_str()));
    ASSERT_TRUE(layer);
    const ZEBEnvlopeD e = layer->get_envlope();
    // Two blocks of 64 give 128 units for 100 of data; the 28 left over are split evenly, so the
    // grid runs from -14 to 114.
    EXPECT_DOUBLE_EQ(e.minx, -14);
    EXPECT_DOUBLE_EQ(e.maxx, 114);
    struct Case {
        double cx, cy;
        bool drawn;
    };
    // Frame 10 x 10 at scale 1: inside the margin only; touching the grid's edge; outside.
    const Case cases[] = {{-7, 50, false}, {-19, 50, false}, {500, 500, false}, {50, 50, true}};
    // The frame reaches 5 units to each side: centre -7 covers -12 to -2, inside the margin, and
    // centre -19 ends at -14, just where the grid begins. Centre 50 is all data, so its 100 pixels
    // must be touched.
    for (const Case& c : cases) {
        const pl::Canvas got = draw_layer(layer.get(), 10, 10, c.cx, c.cy, 1);
        int touched = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) touched += got.pixel(x, y) != kUntouched;
        EXPECT_EQ(touched, c.drawn ? 100 : 0) << c.cx;
    }
    // Half in the margin: only the data half is drawn.
    const pl::Canvas half = draw_layer(layer.get(), 10, 10, 0, 50, 1);
    // The frame covers x from -5 to 5, so column 2 lies at -3 to -2 in the margin and column 7 at
    // 2 to 3, which is data column 2. Row 5 starts at y 50, data row 50.
    EXPECT_EQ(half.pixel(2, 5), kUntouched);
    EXPECT_EQ(half.pixel(7, 5), cell_color(2, 50, 10));
}

TEST(ZEBGDALLayer, MatchesGdalTranslateOfTheWindow) {
    LayerPtr layer(ZEBRasterLayer::open(source_tif().c_str()));
    ASSERT_TRUE(layer);
    ASSERT_EQ(static_cast<ZEBRasterLayer*>(layer.get())->GetRasterLayerType(), RASTER_LAYER_GDAL);
    auto* g = static_cast<ZEBGDALLayer*>(layer.get());
    EXPECT_DOUBLE_EQ(g->GetMinY(0), kY0 - kH);
    EXPECT_EQ(g->GetWidth(1), 0);
    EXPECT_EQ(g->GetMinScale(1), 0);
    g->SetMaxScale(1, 5);  // ignored
    for (double scale : {1.0, 2.0, 4.0}) {
        const int w = int(kWinW / scale), h = int(kWinH / scale);
        const pl::Canvas got = draw_layer(layer.get(), w, h, kCx, kCy, scale);
        // Whole images are compared, cell edges included, which is stricter than the pyramid test.
        // The scales divide the window evenly, 4 giving 96 x 72.
        EXPECT_TRUE(got.image() == oracle(w, h)) << "scale " << scale;
    }
}

TEST(ZEBGDALLayer, PalettedAndGreyFilesAndTheEmptyLayer) {
    // gdal_translate -expand rgb gives the oracle of a paletted file's colours.
    const std::string pal = dir() + "/pal.tif", pal_rgb = dir() + "/pal_rgb.tif";
    // Band 1 of the source alone makes a single-band file, so its grey values are the red values
    // of the source.
    const std::string cmd = "gdal_translate -q -of PNG -b 1 '" + source_tif() + "' " + dir() + "/grey.png";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    {
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), pal.c_str(), 40, 40, 1, GDT_Byte, nullptr);
        ASSERT_TRUE(ds);
        // The origin is (0, 40) with y decreasing down the rows, so the 40 x 40 pixels cover 0 to
        // 40 on both axes and the frame centred at (20, 20) shows all of them.
        double gt[6] = {0, 1, 0, 40, 0, -1};
        GDALSetGeoTransform(ds, gt);
        GDALColorTableH ct = GDALCreateColorTable(GPI_RGB);
        for (int k = 0; k < 4; ++k) {
            GDALColorEntry e{short(60 * k), short(255 - 60 * k), short(30 * k), 255};
            GDALSetColorEntry(ct, k, &e);
        }
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        GDALSetRasterColorTable(band, ct);
        GDALSetRasterColorInterpretation(band, GCI_PaletteIndex);
        std::vector<uint8_t> px(40 * 40);
        // Squares of 10 x 10 pixels numbered by block row plus block column, modulo 4: pixel 1234
        // is row 30, column 34, so (3 + 3) % 4 = 2.
        for (int i = 0; i < 1600; ++i) px[size_t(i)] = uint8_t((i / 40 / 10 + i % 40 / 10) % 4);
        ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 40, 40, px.data(), 40, 40, GDT_Byte, 0, 0), CE_None);
        GDALDestroyColorTable(ct);
        GDALClose(ds);
    }
    ASSERT_EQ(std::system(("gdal_translate -q -expand rgb '" + pal + "' '" + pal_rgb + "'").c_str()), 0);
    LayerPtr layer(ZEBRasterLayer::open(pal.c_str()));
    ASSERT_TRUE(layer);
    EXPECT_TRUE(draw_layer(layer.get(), 40, 40, 20, 20, 1).image() == read_rgb(pal_rgb));

    // A grey PNG is drawn through a grey ramp.
    LayerPtr grey(ZEBRasterLayer::open((dir() + "/grey.png").c_str()));
    ASSERT_TRUE(grey);
    const ZEBEnvlopeD ge = grey->get_envlope();
    // The position comes from the layer's own envelope, whatever it is for a PNG; dividing its
    // width by kW gives one frame pixel per source pixel, so (100, 100) means the same in both.
    const pl::Canvas gc = draw_layer(grey.get(), kW, kH, (ge.minx + ge.maxx) / 2, (ge.miny + ge.maxy) / 2,
                                     (ge.maxx - ge.minx) / kW);
    const pl::Color src = cell_color(100, 100, kCell);
    EXPECT_EQ(gc.pixel(100, 100), pl::rgb(pl::red_of(src), pl::red_of(src), pl::red_of(src)));

    ZEBGDALLayer* empty = new ZEBGDALLayer();
    LayerPtr hold(empty);
    double b[4];
    empty->GetBound(b);
    EXPECT_EQ(b[2], -1);
    EXPECT_FALSE(empty->get_envlope().valid);
    EXPECT_FALSE(empty->Add((dir() + "/missing.tif").c_str(), 0, 0));
    EXPECT_EQ(draw_layer(empty, 4, 4, 0, 0, 1).pixel(1, 1), kUntouched);
}

namespace {

// Has to agree with the 64 written by conf_text as the default tile size.
constexpr int kTile = 64;

std::string cdi_text(double minx, double miny, double maxx, double maxy) {
    return "<EnvelopeN><XMin>" + std::to_string(minx) + "</XMin><YMin>" + std::to_string(miny) + "</YMin><XMax>" +
           std::to_string(maxx) + "</XMax><YMax>" + std::to_string(maxy) + "</YMax></EnvelopeN>";
}

// lods are pairs of level id and resolution, written in the order given. A non-empty sizes
// replaces both tile size elements as a whole, which lets a test swap their order or put in a
// zero.
std::string conf_text(double ox, double oy, const std::vector<std::pair<int, double>>& lods,
                      const std::string& format = "PNG8", const std::string& sizes = "") {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CacheInfo><TileCacheInfo><TileOrigin><X>" +
                    std::to_string(ox) + "</X><Y>" + std::to_string(oy) + "</Y></TileOrigin>";
    s += sizes.empty() ? "<TileCols>64</TileCols><TileRows>64</TileRows>" : sizes;
    s += "<LODInfos>";
    for (const auto& [id, r] : lods)
        s += "<LODInfo><LevelID>" + std::to_string(id) + "</LevelID><Scale>1</Scale><Resolution>" +
             std::to_string(r) + "</Resolution></LODInfo>";
    return s + "</LODInfos></TileCacheInfo><TileImageInfo><CacheTileFormat>" + format +
           "</CacheTileFormat></TileImageInfo></CacheInfo>";
}

// One paletted PNG tile from a kTile x kTile piece of an image (white beyond it).
bool write_tile(const std::string& path, const pl::Image& img, int x0, int y0) {
    std::vector<pl::Color> pal;
    std::vector<uint8_t> px(kTile * kTile);
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            // Edge tiles are filled up: in a frame 288 high, tile row 4 starts at 256 and its
            // lower 32 rows are white.
            const pl::Color c = img.contains(x0 + x, y0 + y) ? img.pixel(x0 + x, y0 + y) : pl::kWhite;
            size_t k = 0;
            while (k < pal.size() && pal[k] != c) ++k;
            // If the search reaches the end the colour is new and gets the next index. Indices are
            // stored as bytes, so one tile can hold at most 256 colours.
            if (k == pal.size()) pal.push_back(c);
            px[size_t(y * kTile + x)] = uint8_t(k);
        }
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", kTile, kTile, 1, GDT_Byte, nullptr);
    GDALRasterBandH band = GDALGetRasterBand(mem, 1);
    GDALColorTableH ct = GDALCreateColorTable(GPI_RGB);
    for (size_t k = 0; k < pal.size(); ++k) {
        GDALColorEntry e{short(pl::red_of(pal[k])), short(pl::green_of(pal[k])), short(pl::blue_of(pal[k])), 255};
        GDALSetColorEntry(ct, int(k), &e);
    }
    GDALSetRasterColorTable(band, ct);
    GDALDestroyColorTable(ct);
    bool ok = GDALRasterIO(band, GF_Write, 0, 0, kTile, kTile, px.data(), kTile, kTile, GDT_Byte, 0, 0) == CE_None;
    GDALDatasetH png = GDALCreateCopy(GDALGetDriverByName("PNG"), path.c_str(), mem, FALSE, nullptr, nullptr, nullptr);
    ok = ok && png;
    if (png) GDALClose(png);
    GDALClose(mem);
    return ok;
}

char hex_buf[32];
// The result points into one shared buffer that the next call overwrites, so it must be copied
// into a path or string first, as write_level does.
const char* hex(const char* f, int v) {
    std::snprintf(hex_buf, sizeof hex_buf, f, v);
    return hex_buf;
}

// Tiles of a level cut from a frame whose top-left corner is the tile origin.
void write_level(const std::string& cache, int level, const pl::Image& frame) {
    // Numbers are upper-case hexadecimal, two digits for the level and eight for rows and columns:
    // level 1, row 10 gives L01/R0000000A.
    const fs::path ldir = fs::path(cache) / "_alllayers" / hex("L%02X", level);
    // A tile is written as long as its first pixel lies in the frame: 384 x 288 gives columns 0 to
    // 5 and rows 0 to 4.
    for (int j = 0; j * kTile < frame.height(); ++j) {
        const fs::path rdir = ldir / hex("R%08X", j);
        fs::create_directories(rdir);
        for (int k = 0; k * kTile < frame.width(); ++k)
            ASSERT_TRUE(write_tile((rdir / (std::string(hex("C%08X", k)) + ".PNG")).string(), frame, k * kTile,
                                   j * kTile));
    }
}

}  // namespace

TEST(ZEBCtfLayer, CacheOfRenderedFramesDrawsTheSamePixels) {
    // The frames: the source window drawn at scales 1 and 2 (levels 1 and 0 of the cache).
    LayerPtr src(ZEBRasterLayer::open(source_tif().c_str()));
    ASSERT_TRUE(src);
    const pl::Canvas fine = draw_layer(src.get(), kWinW, kWinH, kCx, kCy, 1);
    const pl::Canvas coarse = draw_layer(src.get(), kWinW / 2, kWinH / 2, kCx, kCy, 2);
    const std::string cache = dir() + "/cache";
    fs::create_directories(cache);
    // The corner (1064, 1952) is both the top left of the frames and the tile origin, so tile
    // pixels and frame pixels line up and the images can be compared exactly.
    const double left = kX0 + kWinX, top = kY0 - kWinY;
    write_text(cache + "/layers.cdi", cdi_text(left, top - kWinH, left + kWinW, top));
    write_text(cache + "/conf.xml", conf_text(left, top, {{0, 2}, {1, 1}}));
    write_level(cache, 0, coarse.image());
    write_level(cache, 1, fine.image());

    LayerPtr layer(ZEBLayer::open((cache + "/layers.cdi").c_str()));
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->GetType(), LAYER_TYPE_RASTER);
    auto* ctf = static_cast<ZEBCtfLayer*>(layer.get());
    ASSERT_EQ(ctf->GetRasterLayerType(), RASTER_LAYER_CTF);
    EXPECT_STREQ(layer->GetCaption(), cache.c_str());
    EXPECT_EQ(ctf->choose_level(2), 0);  // an equal scale draws that level 1:1
    EXPECT_EQ(ctf->choose_level(1.5), 1);
    EXPECT_EQ(ctf->choose_level(0.25), 1);
    EXPECT_TRUE(draw_layer(layer.get(), kWinW, kWinH, kCx, kCy, 1).image() == fine.image());
    EXPECT_TRUE(draw_layer(layer.get(), kWinW / 2, kWinH / 2, kCx, kCy, 2).image() == coarse.image());
    // Zoomed in 2x on the centre: the fine level stretched.
    const pl::Canvas zoom = draw_layer(layer.get(), 100, 100, kCx, kCy, 0.5);
    // At scale 0.5 the 100 pixels cover 50 units, starting 25 fine pixels left of and above the
    // centre; frame pixel 10 is 5 fine pixels further, so the position is (172, 124).
    EXPECT_EQ(zoom.pixel(10, 10), fine.pixel(kWinW / 2 - 25 + 5, kWinH / 2 - 25 + 5));

    // Bad tiles: a missing one, one that is no image, a 3-band PNG, one of another size, a
    // truncated one, a missing row: each
    // leaves its area white, the others are still drawn.
    const fs::path row0 = fs::path(cache) / "_alllayers" / "L01" / "R00000000";
    // The layer was opened and drawn before the damage, so the expected white also requires that
    // the tiles are read again for this drawing.
    fs::remove(row0 / "C00000000.PNG");
    write_text((row0 / "C00000001.PNG").string(), "not a png");
    ASSERT_EQ(std::system(("gdal_translate -q -of PNG -srcwin 0 0 64 64 '" + source_tif() + "' '" +
                           (row0 / "C00000002.PNG").string() + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("gdal_translate -q -of PNG -outsize 32 32 '" + (row0 / "C00000004.PNG").string() + "' '" +
                           (row0 / "C00000003.PNG").string() + "'")
                              .c_str()),
              0);
    fs::copy_file(row0 / "C00000005.PNG", row0 / "cut.png");
    fs::resize_file(row0 / "cut.png", fs::file_size(row0 / "cut.png") / 2);
    fs::rename(row0 / "cut.png", row0 / "C00000005.PNG");
    fs::remove_all(fs::path(cache) / "_alllayers" / "L01" / "R00000002");
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const pl::Canvas bad = draw_layer(layer.get(), kWinW, kWinH, kCx, kCy, 1);
    CPLPopErrorHandler();
    // The samples are 10 pixels into the tiles, inside the 32 x 32 image of tile 3 and near the
    // top of the cut tile 5, so a tile that is partly usable must not be drawn in part.
    for (int k : {0, 1, 2, 3, 5}) EXPECT_EQ(bad.pixel(k * kTile + 10, 10), pl::kWhite) << k;
    EXPECT_EQ(bad.pixel(2 * kTile + 10, 2 * kTile + 10), pl::kWhite);
    EXPECT_EQ(bad.pixel(4 * kTile + 10, 10), fine.pixel(4 * kTile + 10, 10));
    EXPECT_EQ(bad.pixel(10, kTile + 10), fine.pixel(10, kTile + 10));

    // A format other than PNG draws nothing.
    write_text(cache + "/conf.xml", conf_text(left, top, {{0, 2}, {1, 1}}, "JPEG"));
    LayerPtr jpeg(ZEBLayer::open((cache + "/layers.cdi").c_str()));
    ASSERT_TRUE(jpeg);
    // The layer still opens, but the canvas keeps its untouched colour instead of turning white as
    // for a bad PNG tile.
    EXPECT_EQ(draw_layer(jpeg.get(), 50, 50, kCx, kCy, 1).pixel(25, 25), kUntouched);
}

TEST(ZEBCtfLayer, RefusesMalformedConfigurations) {
    const std::string base = dir() + "/badcache";
    const std::string good_cdi = cdi_text(0, 0, 100, 100);
    const std::string good_conf = conf_text(0, 100, {{0, 1}});
    struct Case {
        const char* what;
        std::string cdi, conf;
        bool opens;
    };
    // Each broken case changes one of the two files and keeps the other good, with the first case
    // showing that the good pair opens. An empty conf stands for no file at all.
    const Case cases[] = {
        {"well-formed", good_cdi, good_conf, true},
        {"rows before cols", good_cdi, conf_text(0, 100, {{0, 1}}, "PNG", "<TileRows>64</TileRows><TileCols>64</TileCols>"), false},
        {"no YMax", "<EnvelopeN><XMin>0</XMin><YMin>0</YMin><XMax>1</XMax></EnvelopeN>", good_conf, false},
        {"envelope out of order", "<EnvelopeN><YMin>0</YMin><XMin>0</XMin><XMax>1</XMax><YMax>1</YMax></EnvelopeN>", good_conf, false},
        {"not a number", cdi_text(0, 0, 100, 100).replace(11, 1, "x"), good_conf, false},
        {"inverted envelope", cdi_text(0, 100, 100, 0), good_conf, false},
        {"not XML", "<EnvelopeN><XMin>", good_conf, false},
        {"level id 1024", good_cdi, conf_text(0, 100, {{1024, 1}}), false},
        {"negative level id", good_cdi, conf_text(0, 100, {{-1, 1}}), false},
        {"zero resolution", good_cdi, conf_text(0, 100, {{0, 0}}), false},
        {"zero tile width", good_cdi, conf_text(0, 100, {{0, 1}}, "PNG", "<TileCols>0</TileCols><TileRows>64</TileRows>"), false},
        {"no format", good_cdi, good_conf.substr(0, good_conf.find("<TileImageInfo>")) + "</CacheInfo>", false},
        {"no configuration", good_cdi, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder for each case, since the file names are the same and a leftover conf.xml would
        // spoil the case without a configuration.
        const std::string folder = base + std::to_string(n++);
        fs::create_directories(folder);
        write_text(folder + "/a.CDI", c.cdi);
        if (!c.conf.empty()) write_text(folder + "/conf.xml", c.conf);
        LayerPtr layer(ZEBRasterLayer::open((folder + "/a.CDI").c_str()));
        EXPECT_EQ(bool(layer), c.opens) << c.what;
    }
    // A tile folder or scheme file that leads out of the cache's folder is refused.
    const std::string outside = base + "_outside", linked = base + "_linked";
    fs::create_directories(outside + "/_alllayers");
    fs::create_directories(linked);
    write_text(outside + "/conf.xml", good_conf);
    write_text(linked + "/a.cdi", good_cdi);
    fs::create_directory_symlink(outside + "/_alllayers", linked + "/_alllayers");
    write_text(linked + "/conf.xml", good_conf);
    // conf.xml is a real file here, so the linked tile folder is the one thing to refuse.
    EXPECT_FALSE(LayerPtr(ZEBRasterLayer::open((linked + "/a.cdi").c_str())));
    // Removes the link, not the folder it points to. From here on no tile folder is present, which
    // the well-formed case above shows to be acceptable, so the linked conf.xml is the reason for
    // the second refusal.
    fs::remove(linked + "/_alllayers");
    fs::remove(linked + "/conf.xml");
    fs::create_symlink(outside + "/conf.xml", linked + "/conf.xml");
    EXPECT_FALSE(LayerPtr(ZEBRasterLayer::open((linked + "/a.cdi").c_str())));
}

TEST(RasterLayerBadInput, FilesCutShortAfterOpeningDrawNoGarbage) {
    // Blocks or strips that are gone leave their area as it was (black mosaic for a pyramid,
    // untouched for a GIS-library file); nothing reads past the file.
    const std::string tif = dir() + "/cut.tif", glx = dir() + "/cut.glx";
    ASSERT_TRUE(write_cell_tif(tif, 200, 200, 0, 200, 20));
    ASSERT_TRUE(ZEBRasterGlx::import_gdal_tiff(glx.c_str(), tif.c_str(), 64, 64, nullptr, nullptr, nullptr));
    LayerPtr pyramid(ZEBRasterLayer::open(glx.c_str()));
    LayerPtr gdal(ZEBRasterLayer::open(tif.c_str()));
    ASSERT_TRUE(pyramid && gdal);
    // Cut after opening, because a shortened pyramid is expected to be refused by open itself, as
    // the layer factory test shows.
    fs::resize_file(glx, fs::file_size(glx) / 2);
    fs::resize_file(tif, 600);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const pl::Canvas a = draw_layer(pyramid.get(), 200, 200, 100, 100, 1);
    const pl::Canvas b = draw_layer(gdal.get(), 200, 200, 100, 100, 1);
    CPLPopErrorHandler();
    EXPECT_EQ(a.pixel(190, 190), pl::kBlack);  // the last blocks of the finest level are gone
    EXPECT_EQ(b.pixel(190, 190), kUntouched);
}
