// Import checks: every finest-level pixel against GDAL's own read of the source, sampled points
// against gdallocationinfo, and the source folder compared before and after.
#include <gtest/gtest.h>

#include <gdal.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster_test_util.h"
#include "base_lib/ZEBObject.h"
#include "raster/ZEBRasterGlx.h"

namespace fs = std::filesystem;

namespace {

// Imports small rasters written by GDAL and compares the resulting pyramid with GDAL's own reading
// of the same source. make_tif fills a source from a formula, import_gdal_tiff turns it into a
// GLX, and GlxPixels fetches pixels back by map position or grid pixel, to be held against
// expected_bgr in blue, green, red order. Where the source folder is listed before and after, the
// output goes to a separate folder so that it cannot disturb the listing.
std::string make_temp_dir() { return quendel_test::make_temp_dir("glximport"); }

enum class Kind { Grey8, Grey16, Palette, Palette16, Rgb, Undefined };

constexpr int kW = 250, kH = 120;

// The band term keeps the three channels apart, so swapped channels show: pixel (0, 0) has 50, 100
// and 150 in bands 1 to 3 and must come back as blue 150, green 100, red 50.
int pattern(int c, int r, int b) { return (c * 7 + r * 13 + b * 50) % 256; }

// Writes a GeoTIFF with GDAL; band content follows pattern(), grey16 spans 0..299, palette16
// uses the entries 250..265 of its table.
void make_tif(const std::string& path, Kind kind, const double gt[6], int w = kW, int h = kH) {
    static int once = (GDALAllRegister(), 0);
    (void)once;
    // A single HFA band carries no colour interpretation.
    GDALDriverH drv = GDALGetDriverByName(kind == Kind::Undefined ? "HFA" : "GTiff");
    const int bands = kind == Kind::Rgb ? 3 : 1;
    const GDALDataType type = kind == Kind::Grey16 || kind == Kind::Palette16 ? GDT_UInt16 : GDT_Byte;
    const char* rgb_opts[] = {"PHOTOMETRIC=RGB", nullptr};
    GDALDatasetH ds = GDALCreate(drv, path.c_str(), w, h, bands, type,
                                 kind == Kind::Rgb ? const_cast<char**>(rgb_opts) : nullptr);
    ASSERT_NE(ds, nullptr);
    GDALSetGeoTransform(ds, const_cast<double*>(gt));
    for (int b = 1; b <= bands; ++b) {
        // One 16-bit buffer serves both band types; GDAL converts it on writing, and the values
        // for byte bands stay below 256, so none is clamped.
        std::vector<uint16_t> v(size_t(w) * h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                v[size_t(r) * w + c] = uint16_t(kind == Kind::Grey16     ? (c * 7 + r * 13) % 300
                                                 : kind == Kind::Palette ? (c + r) % 16
                                                 : kind == Kind::Palette16 ? 250 + (c + r) % 16
                                                                         : pattern(c, r, b));
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Write, 0, 0, w, h, v.data(), w, h,
                               GDT_UInt16, 0, 0),
                  CE_None);
    }
    if (kind == Kind::Palette || kind == Kind::Palette16) {
        GDALColorTableH ct = GDALCreateColorTable(GPI_RGB);
        const int first = kind == Kind::Palette16 ? 250 : 0;
        // Entries before 250 in the 16-bit table all get j = 0, while entry 253 has j = 3: red 48,
        // green 207, blue 15. Indices 256 to 265 do not fit a byte, so squeezing them into 8 bits
        // would pick wrong colours.
        for (int k = 0; k < first + 16; ++k) {
            const int j = k - first < 0 ? 0 : k - first;
            GDALColorEntry e{short(j * 16), short(255 - j * 16), short(j * 5), 255};
            GDALSetColorEntry(ct, k, &e);
        }
        GDALSetRasterColorTable(GDALGetRasterBand(ds, 1), ct);
        GDALDestroyColorTable(ct);
    }
    if (kind == Kind::Undefined) GDALSetRasterColorInterpretation(GDALGetRasterBand(ds, 1), GCI_Undefined);
    GDALClose(ds);
}

// Expected blue, green, red of every source pixel from GDAL's own read of the file.
std::vector<std::array<int, 3>> expected_bgr(const std::string& path, Kind kind) {
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    std::vector<std::array<int, 3>> out(size_t(w) * h);
    const int bands = GDALGetRasterCount(ds);
    // Read as 32-bit integers, so that 16-bit values such as 299 arrive unclamped and the clamping
    // is done below by this code.
    std::vector<std::vector<int>> v(size_t(bands), std::vector<int>(size_t(w) * h));
    for (int b = 1; b <= bands; ++b)
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, w, h, v[size_t(b - 1)].data(),
                               w, h, GDT_Int32, 0, 0),
                  CE_None);
    // Owned by the dataset, so it must be used before GDALClose and is not destroyed here. It is
    // null for a source without a palette, and the grey and RGB branches do not look at it.
    GDALColorTableH ct = GDALGetRasterColorTable(GDALGetRasterBand(ds, 1));
    for (size_t i = 0; i < out.size(); ++i) {
        if (kind == Kind::Rgb) {
            out[i] = {v[2][i], v[1][i], v[0][i]};
        } else if (kind == Kind::Palette || kind == Kind::Palette16) {
            const GDALColorEntry* e = GDALGetColorEntry(ct, v[0][i]);
            out[i] = {e->c3, e->c2, e->c1};
        } else {
            const int g = std::min(v[0][i], 255);  // wider grey is clamped into the 8-bit ramp
            out[i] = {g, g, g};
        }
    }
    GDALClose(ds);
    return out;
}

// Column and row are the source's own pixel indices, and the tool prints one value per band. If it
// cannot run the result is empty, which the size checks in the test turn into a failure.
std::vector<int> location_info(const std::string& path, int col, int row) {
    const std::string cmd =
        "gdallocationinfo -valonly '" + path + "' " + std::to_string(col) + " " + std::to_string(row);
    std::vector<int> values;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return values;
    int v;
    while (std::fscanf(p, "%d", &v) == 1) values.push_back(v);
    pclose(p);
    return values;
}

using GlxPtr = std::unique_ptr<ZEBRasterGlx, ZEBObjectReleaser>;

// Reads finest-level pixels of a GLX by map position.
struct GlxPixels {
    GlxPtr glx;
    // An empty vector marks a block not read yet. The key's first number joins level and block
    // row, and stays unique while a level has fewer than 1000000 block rows.
    std::map<std::pair<int, int>, std::vector<unsigned char>> blocks;

    // Rows count down from the grid's top edge. With a grid starting at x = -25 and y = 160, the
    // point (0.5, 119.5) is grid pixel (25, 40). The point must lie inside the grid.
    std::array<int, 3> at(double x, double y) {
        const ZEBRasterHead& h = *glx->get_glx_head();
        const int level = int(h.level_count) - 1;
        const double r = h.base_resolution;
        const int gx = int(std::floor((x - h.grid_minx) / r));
        const int gy = int(std::floor((h.grid_maxy - y) / r));
        return pixel(level, gx, gy);
    }
    std::array<int, 3> pixel(int level, int gx, int gy) {
        const ZEBRasterHead& h = *glx->get_glx_head();
        const int bw = int(h.block_width), bh = int(h.block_height);
        std::vector<unsigned char>& b = blocks[{level * 1000000 + gy / bh, gx / bw}];
        if (b.empty()) {
            b.resize(h.block_bytes);
            EXPECT_TRUE(glx->read_view_block_byte(level, gx / bw, gy / bh, b.data()));
        }
        // Fits 24-bit blocks alone: rows are padded to 4 bytes, so 100 pixels take 300 bytes and
        // 10 pixels take 32.
        const size_t stride = (size_t(bw) * 24 + 31) / 32 * 4;
        // The rows of a block are stored from the bottom up, while gy counts from the top: gy = 40
        // in a block of 100 rows is stored row 59, and with gx = 25 the pixel starts at 59 x 300 +
        // 75 = 17775.
        const unsigned char* p = &b[size_t(bh - 1 - gy % bh) * stride + size_t(gx % bw) * 3];
        return {p[0], p[1], p[2]};
    }
};

using Listing = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;
// A sidecar file adds a name and a rewrite changes the time or size, so comparing two listings
// with == finds both.
Listing list_dir(const std::string& dir) {
    Listing out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = {e.file_size(), e.last_write_time()};
    return out;
}

struct Progress {
    std::vector<double> fractions;
    std::vector<std::string> messages;
    // Static, so that it fits a plain callback pointer; the object travels through arg. A null
    // message is stored as "(null)", apart from the empty string the test expects.
    static int record(double f, const char* msg, void* arg) {
        auto* self = static_cast<Progress*>(arg);
        self->fractions.push_back(f);
        self->messages.push_back(msg ? msg : "(null)");
        return 0;
    }
};

struct ImportCase {
    const char* name;
    Kind kind;
    double gt[6];
};

TEST(ZEBRasterGlxImport, FinestLevelMatchesSource) {
    const std::vector<ImportCase> cases = {
        {"grey8", Kind::Grey8, {0, 1, 0, 120, 0, -1}},
        {"grey16", Kind::Grey16, {0, 1, 0, 120, 0, -1}},
        {"palette", Kind::Palette, {0, 1, 0, 120, 0, -1}},
        {"palette16", Kind::Palette16, {0, 1, 0, 120, 0, -1}},
        {"rgb", Kind::Rgb, {0, 1, 0, 120, 0, -1}},
        // Column 0 at the right edge: the raster is mirrored into place, not lost.
        {"rgb_negative_width", Kind::Rgb, {250, -1, 0, 120, 0, -1}},
        // Row 0 at the bottom: turned the right way up, as the mirrored one is put right.
        {"rgb_south_up", Kind::Rgb, {0, 1, 0, 0, 0, 1}},
        {"grey_south_up_mirrored", Kind::Grey8, {250, -1, 0, 0, 0, 1}},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src_dir = make_temp_dir(), out_dir = make_temp_dir();
        const std::string src = src_dir + "/src.tif", glx_path = out_dir + "/out.glx";
        make_tif(src, c.kind, c.gt);
        const Listing before = list_dir(src_dir);

        Progress progress;
        ASSERT_TRUE(ZEBRasterGlx::import_gdal_tiff(glx_path.c_str(), src.c_str(), 100, 100, nullptr,
                                                   &Progress::record, &progress));
        EXPECT_EQ(list_dir(src_dir), before) << "the source folder is left as it was";

        // 250 x 120 in 100-pixel blocks: levels 3 x 2, 2 x 1, 1 x 1, nine blocks.
        ASSERT_EQ(progress.fractions.size(), 9u);
        for (size_t k = 0; k < 9; ++k) {
            EXPECT_DOUBLE_EQ(progress.fractions[k], double(k + 1) / 9);
            EXPECT_EQ(progress.messages[k], "");
        }

        GlxPixels px{GlxPtr(ZEBRasterGlx::open_glx(glx_path.c_str())), {}};
        ASSERT_TRUE(px.glx);
        const ZEBRasterHead& h = *px.glx->get_glx_head();
        // Palette sources are expanded to 24-bit colour, which is also what lets px read all the
        // cases in one way.
        EXPECT_EQ(h.palette_count, 0u);
        ASSERT_EQ(h.level_count, 3u);
        EXPECT_EQ(px.glx->get_view_head()[2].block_cols, 3u);
        EXPECT_EQ(px.glx->get_view_head()[2].block_rows, 2u);
        EXPECT_DOUBLE_EQ(h.data_minx, 0);
        EXPECT_DOUBLE_EQ(h.data_maxx, 250);
        // The grid is 300 x 200 units around 250 x 120 of data: 50 spare columns put 25 on the
        // left, and 80 spare rows put 40 above y = 120.
        EXPECT_DOUBLE_EQ(h.grid_minx, -25);
        EXPECT_DOUBLE_EQ(h.grid_maxy, 160);

        const auto expect = expected_bgr(src, c.kind);
        int mismatches = 0;
        for (int r = 0; r < kH; ++r)
            for (int col = 0; col < kW; ++col) {
                // Pixel centres avoid landing on a border. The signed steps turn a source index
                // into its map position, so in a mirrored source column 0 is looked up at x =
                // 249.5.
                const double x = c.gt[0] + (col + 0.5) * c.gt[1], y = c.gt[3] + (r + 0.5) * c.gt[5];
                if (px.at(x, y) != expect[size_t(r) * kW + col] && ++mismatches < 5)
                    ADD_FAILURE() << "pixel " << col << "," << r;
            }
        EXPECT_EQ(mismatches, 0);

        // An independent tool at a few points.
        for (auto [col, r] : {std::pair{0, 0}, {249, 119}, {123, 57}}) {
            const std::vector<int> vals = location_info(src, col, r);
            const auto got = px.at(c.gt[0] + (col + 0.5) * c.gt[1], c.gt[3] + (r + 0.5) * c.gt[5]);
            // For the palette cases the tool prints indices and not colours, so those are left out
            // of this comparison.
            if (c.kind == Kind::Rgb) {
                ASSERT_EQ(vals.size(), 3u);
                EXPECT_EQ(got, (std::array<int, 3>{vals[2], vals[1], vals[0]}));
            } else if (c.kind != Kind::Palette && c.kind != Kind::Palette16) {
                ASSERT_EQ(vals.size(), 1u);
                EXPECT_EQ(got[0], std::min(vals[0], 255));
            }
        }

        // Outside the raster the blocks are white: right of the last column, above the first row.
        EXPECT_EQ(px.pixel(2, 275, 50), (std::array<int, 3>{255, 255, 255}));
        // The data fills grid columns 25 to 274 and rows 40 to 159, so 275, 39 and 24 lie just
        // outside it and (299, 199) is the grid's last corner.
        EXPECT_EQ(px.pixel(2, 299, 199), (std::array<int, 3>{255, 255, 255}));
        EXPECT_EQ(px.pixel(2, 100, 39), (std::array<int, 3>{255, 255, 255}));
        EXPECT_EQ(px.pixel(2, 24, 100), (std::array<int, 3>{255, 255, 255}));
        // The coarsest block (400 units at 4 per pixel) holds the data in columns 19..80, rows 35..64.
        EXPECT_EQ(px.pixel(0, 18, 50), (std::array<int, 3>{255, 255, 255}));
        // Level 0 starts at x = -75 and y = 260: 75 / 4 = 18.75 rounds to 19, and 325 / 4 = 81.25
        // ends the data before column 81. Rows run from 140 / 4 = 35 to 260 / 4 = 65, exclusive.
        EXPECT_EQ(px.pixel(0, 81, 50), (std::array<int, 3>{255, 255, 255}));
        EXPECT_EQ(px.pixel(0, 50, 34), (std::array<int, 3>{255, 255, 255}));
        EXPECT_EQ(px.pixel(0, 50, 65), (std::array<int, 3>{255, 255, 255}));
        int filled = 0;
        for (int gy = 35; gy < 65; ++gy)
            for (int gx = 19; gx < 81; ++gx) filled += px.pixel(0, gx, gy) != std::array<int, 3>{255, 255, 255};
        // The bound is 1395 of 1860 pixels, since a data pixel may be white itself: in grey16 the
        // values 255 to 299 are clamped to 255.
        EXPECT_GT(filled, 62 * 30 * 3 / 4) << "level 0 carries the resampled raster";
    }
}

// Oracle: GDAL's read of the source. Whatever the size, the finest level sits on the source's
// pixel grid and holds every source pixel exactly once, with white around it.
TEST(ZEBRasterGlxImport, FinestLevelHoldsEverySourcePixelOnce) {
    struct SizeCase {
        int w, h;
        double gt[6];
    };
    // Odd remainders are the hard part: 251 columns in a 300-pixel grid leave 49, which cannot be
    // halved into whole pixels. An exactly centred grid would sit half a pixel off the source and
    // force resampling.
    const std::vector<SizeCase> cases = {
        {251, 121, {500, 2, 0, 900, 0, -2}}, {99, 1, {0, 1, 0, 1, 0, -1}},
        {1, 1, {10, 0.5, 0, 10, 0, -0.5}},   {301, 199, {-7, 1, 0, 3, 0, -1}},
        {199, 301, {0, 1, 0, 0, 0, 1}},      {101, 100, {0, 1, 0, 100, 0, -1}},
        {200, 103, {100, -1, 0, 0, 0, 1}},
    };
    const std::string dir = make_temp_dir();
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string src = dir + "/src.tif", glx_path = dir + "/out.glx";
        make_tif(src, Kind::Rgb, c.gt, c.w, c.h);
        ASSERT_TRUE(ZEBRasterGlx::import_gdal_tiff(glx_path.c_str(), src.c_str(), 100, 100, nullptr,
                                                   nullptr, nullptr));
        GlxPixels px{GlxPtr(ZEBRasterGlx::open_glx(glx_path.c_str())), {}};
        ASSERT_TRUE(px.glx);
        const ZEBRasterHead& h = *px.glx->get_glx_head();
        const ZEBRasterViewHead& finest = px.glx->get_view_head()[h.level_count - 1];
        const double r = h.base_resolution;
        const double left = (h.data_minx - h.grid_minx) / r, top = (h.grid_maxy - h.data_maxy) / r;
        EXPECT_NEAR(left, std::round(left), 1e-9) << "whole pixels left of the data";
        EXPECT_NEAR(top, std::round(top), 1e-9) << "whole pixels above the data";

        const auto expect = expected_bgr(src, Kind::Rgb);
        const int gw = int(finest.block_cols * h.block_width), gh = int(finest.block_rows * h.block_height);
        int mismatches = 0, data_pixels = 0;
        for (int gy = 0; gy < gh; ++gy)
            for (int gx = 0; gx < gw; ++gx) {
                const double x = h.grid_minx + (gx + 0.5) * r, y = h.grid_maxy - (gy + 0.5) * r;
                // Dividing by the signed step undoes flips as well. floor matters just outside the
                // data: -0.5 becomes -1, where a plain cast would give 0 and count the pixel as
                // inside.
                const int col = int(std::floor((x - c.gt[0]) / c.gt[1]));
                const int row = int(std::floor((y - c.gt[3]) / c.gt[5]));
                const bool inside = col >= 0 && col < c.w && row >= 0 && row < c.h;
                data_pixels += inside;
                const std::array<int, 3> want =
                    inside ? expect[size_t(row) * c.w + col] : std::array<int, 3>{255, 255, 255};
                if (px.pixel(int(h.level_count) - 1, gx, gy) != want && ++mismatches < 5)
                    ADD_FAILURE() << "grid pixel " << gx << "," << gy;
            }
        EXPECT_EQ(mismatches, 0);
        // Grid pixels map to distinct source pixels, so a count of w x h together with no mismatch
        // means that no source pixel is cut off or repeated.
        EXPECT_EQ(data_pixels, c.w * c.h);
    }
}

// Any raster GDAL reads is a source, not only the formats the library's raster layers open.
TEST(ZEBRasterGlxImport, ReadsOtherRasterFormats) {
    const std::string dir = make_temp_dir();
    const double gt[6] = {0, 1, 0, 120, 0, -1};
    make_tif(dir + "/src.tif", Kind::Rgb, gt);
    const std::string bmp = dir + "/src.bmp", glx_path = dir + "/out.glx";
    // The BMP itself does not carry the geotransform, so WORLDFILE=YES writes it to a small file
    // beside the image, where GDAL finds it on opening.
    ASSERT_EQ(std::system(("gdal_translate -q -of BMP -co WORLDFILE=YES '" + dir + "/src.tif' '" + bmp + "'").c_str()), 0);
    ASSERT_TRUE(ZEBRasterGlx::import_gdal_tiff(glx_path.c_str(), bmp.c_str(), 100, 100, nullptr, nullptr, nullptr));
    GlxPixels px{GlxPtr(ZEBRasterGlx::open_glx(glx_path.c_str())), {}};
    ASSERT_TRUE(px.glx);
    const auto expect = expected_bgr(bmp, Kind::Rgb);
    for (auto [col, r] : {std::pair{0, 0}, {249, 119}, {123, 57}})
        EXPECT_EQ(px.at(col + 0.5, 120 - r - 0.5), expect[size_t(r) * kW + col]) << col << "," << r;
}

// An explicit extent replaces the raster's own georeferencing, and the source is not touched.
TEST(ZEBRasterGlxImport, ExplicitExtentLeavesSourceAlone) {
    const std::string src_dir = make_temp_dir(), out_dir = make_temp_dir();
    const std::string src = src_dir + "/src.tif", glx_path = out_dir + "/out.glx";
    const double gt[6] = {1000, 2, 0, 5000, 0, -2};
    make_tif(src, Kind::Rgb, gt);
    const Listing before = list_dir(src_dir);
    // Order is minx, miny, maxx, maxy. By its own geotransform the source has 2 units per pixel;
    // the extent makes that 1, so the centre of pixel (0, 0) moves from (1001, 4999) to (0.5,
    // 119.5).
    const double extent[4] = {0, 0, 250, 120};
    ASSERT_TRUE(ZEBRasterGlx::import_gdal_tiff(glx_path.c_str(), src.c_str(), 100, 100, extent,
                                               nullptr, nullptr));
    EXPECT_EQ(list_dir(src_dir), before) << "no .aux.xml, no rewritten source";
    GDALDatasetH ds = GDALOpen(src.c_str(), GA_ReadOnly);
    double back[6];
    GDALGetGeoTransform(ds, back);
    GDALClose(ds);
    EXPECT_EQ(back[0], 1000);
    EXPECT_EQ(back[3], 5000);

    GlxPixels px{GlxPtr(ZEBRasterGlx::open_glx(glx_path.c_str())), {}};
    ASSERT_TRUE(px.glx);
    EXPECT_DOUBLE_EQ(px.glx->get_glx_head()->data_maxy, 120);
    const auto expect = expected_bgr(src, Kind::Rgb);
    // Row 0 lies at the extent's top.
    EXPECT_EQ(px.at(0.5, 119.5), expect[0]);
    EXPECT_EQ(px.at(249.5, 0.5), expect[size_t(kH - 1) * kW + kW - 1]);
}

TEST(ZEBRasterGlxImport, RefusalsLeaveNoFile) {
    const std::string dir = make_temp_dir();
    const double north_up[6] = {0, 1, 0, 120, 0, -1};
    // The non-zero third and fifth values turn the raster against the axes, so its pixels cannot
    // be copied one to one into an upright grid.
    const double rotated[6] = {0, 1, 0.2, 120, 0.1, -1};
    make_tif(dir + "/undefined.img", Kind::Undefined, north_up);
    make_tif(dir + "/rotated.tif", Kind::Grey8, rotated);
    make_tif(dir + "/ok.tif", Kind::Grey8, north_up);
    {
        GDALDatasetH ds = GDALOpen((dir + "/undefined.img").c_str(), GA_ReadOnly);
        // Confirms that the undefined interpretation survived closing; otherwise the band might be
        // taken as grey and undefined_band would not test what it is meant to.
        ASSERT_EQ(GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, 1)), GCI_Undefined);
        GDALClose(ds);
    }
    const double flat[4] = {0, 5, 10, 5};
    struct Bad {
        const char* name;
        std::string src;
        const double* extent;
        uint32_t bw;
    };
    const std::vector<Bad> cases = {
        {"undefined_band", dir + "/undefined.img", nullptr, 100},
        {"rotated", dir + "/rotated.tif", nullptr, 100},
        {"missing_source", dir + "/missing.tif", nullptr, 100},
        {"empty_extent", dir + "/ok.tif", flat, 100},
        {"zero_block", dir + "/ok.tif", nullptr, 0},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/" + c.name + ".glx";
        EXPECT_FALSE(ZEBRasterGlx::import_gdal_tiff(out.c_str(), c.src.c_str(), c.bw, 100, c.extent,
                                                    nullptr, nullptr));
        EXPECT_FALSE(fs::exists(out));
    }
    // The pyramid is never written over its own source.
    const auto size = fs::file_size(dir + "/ok.tif");
    // The source and block size are usable, so the equal paths are what is refused, and the
    // unchanged size shows that the file was not truncated first.
    EXPECT_FALSE(ZEBRasterGlx::import_gdal_tiff((dir + "/ok.tif").c_str(), (dir + "/ok.tif").c_str(),
                                                100, 100, nullptr, nullptr, nullptr));
    EXPECT_EQ(fs::file_size(dir + "/ok.tif"), size);
}

}  // namespace
