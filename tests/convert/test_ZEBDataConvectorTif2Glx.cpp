// Raster to GLX through the export; the source is made and read back with GDAL's tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster_test_util.h"
#include "base_lib/ZEBObject.h"
#include "convert/ZEBDataConvectorTif2Glx.h"
#include "raster/ZEBRasterGlx.h"

namespace fs = std::filesystem;

namespace {

std::string make_temp_dir() { return quendel_test::make_temp_dir("tif2glx"); }

// The result is the raw status from std::system, so 0 means the command ran and succeeded. The
// command reaches the shell as it stands; the caller has to quote paths inside it.
int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

using GlxPtr = std::unique_ptr<ZEBRasterGlx, ZEBObjectReleaser>;

TEST(ZEBDataConvectorTif2Glx, ConvertsThroughExport) {
    // A folder deep enough that the paths pass 300 characters.
    std::string dir = make_temp_dir();
    while (dir.size() < 300) dir += "/a_rather_long_folder_name_for_paths";
    fs::create_directories(dir);
    const std::string src = dir + "/src.tif", glx = dir + "/out.glx";
    // 250 x 120 RGB with red 10, green 20, blue 30, north-up from (0, 120).
    ASSERT_EQ(sh("gdal_create -of GTiff -outsize 250 120 -bands 3 -burn 10 -burn 20 -burn 30 "
                 "-a_ullr 0 120 250 0 -co PHOTOMETRIC=RGB '" + src + "'"),
              0);

    ZEBDataConvectorTif2Glx conv(src.c_str(), glx.c_str());
    // Null callback and argument: the conversion has to keep its own count without a caller's
    // progress function.
    ASSERT_TRUE(conv.Run(nullptr, nullptr));
    EXPECT_EQ(conv.GetProgress(), 100);
    EXPECT_EQ(conv.GetProgressMax(), 100);

    GlxPtr file(ZEBRasterGlx::open_glx(glx.c_str()));
    ASSERT_TRUE(file);
    const ZEBRasterHead& h = *file->get_glx_head();
    EXPECT_EQ(h.block_width, 100u);
    EXPECT_EQ(h.block_height, 100u);
    // Halving 250 x 120 gives 125 x 60 and then 63 x 30, which fits one 100 x 100 block, so three
    // levels are expected and index 2 is the finest.
    EXPECT_EQ(h.level_count, 3u);
    EXPECT_DOUBLE_EQ(h.data_maxx, 250);
    EXPECT_DOUBLE_EQ(h.data_maxy, 120);
    // Finest block (column 1, row 0) lies fully inside the raster below its top 40 rows.
    std::vector<unsigned char> block(h.block_bytes);
    ASSERT_TRUE(file->read_view_block_byte(2, 1, 0, block.data()));
    const unsigned char* bottom_left = &block[0];
    EXPECT_EQ(bottom_left[0], 30);  // blue, green, red
    EXPECT_EQ(bottom_left[1], 20);
    EXPECT_EQ(bottom_left[2], 10);
    // Rows are stored bottom first, 100 pixels of 3 bytes each, so the top row starts at 99 * 300
    // = 29700.
    const unsigned char* top_left = &block[size_t(99) * 300];
    EXPECT_EQ(top_left[0], 255) << "above the raster";

    file.reset();
    EXPECT_EQ(ConvertTifToGlx(src.c_str(), (dir + "/export.glx").c_str()), 1);
    EXPECT_TRUE(fs::exists(dir + "/export.glx"));
}

TEST(ZEBDataConvectorTif2Glx, FailureEndsAtTotal) {
    const std::string dir = make_temp_dir();
    const std::string src = dir + "/missing.tif", glx = dir + "/out.glx";
    ZEBDataConvectorTif2Glx conv(src.c_str(), glx.c_str());
    EXPECT_FALSE(conv.Run(nullptr, nullptr));
    // A failed run also ends its count at 100, so a watcher waiting for the total can stop; only
    // the return value tells failure from success.
    EXPECT_EQ(conv.GetProgress(), 100);
    EXPECT_FALSE(fs::exists(glx));
    EXPECT_EQ(ConvertTifToGlx(src.c_str(), glx.c_str()), 0);
}

}  // namespace
