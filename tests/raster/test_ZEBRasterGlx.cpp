// GLX layout checks read the file's bytes directly (little-endian by hand), not through the class.
#include <gtest/gtest.h>

#include <cpl_error.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster_test_util.h"
#include "base_lib/ZEBObject.h"
#include "raster/ZEBRasterGlx.h"

namespace {

// Checks the GLX pyramid from both sides: a raster is created or opened through the class, and its
// bytes are compared with offsets worked out by hand. The helpers load or store a whole file as a
// byte vector and read or patch numbers at fixed places in it. Blocks are changed between
// begin_edit and save_edit, and the disk is examined after that. The geometry and refusal tests
// use small heads whose block counts can be followed on paper.
std::string make_temp_dir() { return quendel_test::make_temp_dir("glx"); }

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Four bytes must exist from at, since operator[] does no range check. The bytes are widened
// before shifting, because an int could not hold 128 or more shifted by 24.
uint32_t u32_at(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Starts from the highest byte, so b[at] ends in the low bits whatever the host's byte order.
// memcpy then moves the bit pattern without breaking the aliasing rules.
double f64_at(const std::vector<unsigned char>& b, size_t at) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | b[at + size_t(i)];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
void put_u32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put_f64(std::vector<unsigned char>& b, size_t at, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(u >> (8 * i));
}

using GlxPtr = std::unique_ptr<ZEBRasterGlx, ZEBObjectReleaser>;

// Level count and block bytes stay zero here, for create_glx to fill in. The grid starts as a copy
// of the data extent and is widened there to whole blocks.
ZEBRasterHead make_head(double minx, double miny, double maxx, double maxy, uint32_t bw, uint32_t bh,
                        double res, uint32_t palette) {
    ZEBRasterHead h{};
    h.data_minx = h.grid_minx = minx;
    h.data_miny = h.grid_miny = miny;
    h.data_maxx = h.grid_maxx = maxx;
    h.data_maxy = h.grid_maxy = maxy;
    h.block_width = bw;
    h.block_height = bh;
    h.base_resolution = res;
    h.palette_count = palette;
    h.reserved = 0xDEADBEEF;  // must not reach the file
    return h;
}

// Expected layout for one head. The file size is 96 head bytes, 3 per palette entry, 8 per level
// and then the blocks: for ten_by_five 96 + 40 + 74 x 30000 = 2220136, with 1 + 2 + 6 + 15 + 50 =
// 74 blocks.
struct CreateCase {
    const char* name;
    double maxx, maxy;  // data extent from (0, 0)
    uint32_t bw, bh, palette;
    std::vector<std::pair<uint32_t, uint32_t>> table;  // file order, coarsest first
    uint32_t block_bytes;
    uint64_t file_size;
    // In the order minx, miny, maxx, maxy. Spare space is split evenly around the data: 950 units
    // need ten blocks of 100, so the 50 left over put 25 on both sides.
    double grid[4];
};

TEST(ZEBRasterGlx, CreateWritesLayout) {
    const std::vector<CreateCase> cases = {
        {"ten_by_five", 1000, 500, 100, 100, 0, {{1, 1}, {2, 1}, {3, 2}, {5, 3}, {10, 5}}, 30000,
         2220136, {0, 0, 1000, 500}},
        {"recentred", 950, 430, 100, 100, 0, {{1, 1}, {2, 1}, {3, 2}, {5, 3}, {10, 5}}, 30000,
         2220136, {-25, -35, 975, 465}},
        {"one_block", 50, 40, 100, 100, 0, {{1, 1}}, 30000, 96 + 8 + 30000, {-25, -30, 75, 70}},
        {"palette16", 1000, 500, 100, 100, 16, {{1, 1}, {2, 1}, {3, 2}, {5, 3}, {10, 5}}, 10000,
         96 + 48 + 40 + 74 * 10000ull, {0, 0, 1000, 500}},
        // 10 pixels x 3 bytes = 30, padded to 32 per row.
        {"padded_rows", 10, 3, 10, 3, 0, {{1, 1}}, 96, 96 + 8 + 96, {0, 0, 10, 3}},
    };
    const std::string dir = make_temp_dir();
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".glx";
        ZEBRasterHead head = make_head(0, 0, c.maxx, c.maxy, c.bw, c.bh, 1.0, c.palette);
        GlxPtr glx(ZEBRasterGlx::create_glx(path.c_str(), &head));
        ASSERT_TRUE(glx);
        const std::vector<unsigned char> b = read_all(path);
        // Must be fatal: the reads below index the vector without a range check.
        ASSERT_EQ(b.size(), c.file_size);
        EXPECT_EQ(f64_at(b, 0), 0.0);
        EXPECT_EQ(f64_at(b, 16), c.maxx);
        EXPECT_EQ(f64_at(b, 24), c.maxy);
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(f64_at(b, 32 + 8 * size_t(k)), c.grid[k]);
        EXPECT_EQ(u32_at(b, 64), c.bw);
        EXPECT_EQ(u32_at(b, 68), c.bh);
        EXPECT_EQ(u32_at(b, 72), c.table.size());
        EXPECT_EQ(u32_at(b, 76), 0u) << "reserved bytes";
        EXPECT_EQ(f64_at(b, 80), 1.0);
        EXPECT_EQ(u32_at(b, 88), c.block_bytes);
        EXPECT_EQ(u32_at(b, 92), c.palette);
        for (size_t k = 0; k < 3 * c.palette; ++k) EXPECT_EQ(b[96 + k], 0) << "palette area";
        const size_t table_at = 96 + 3 * size_t(c.palette);
        for (size_t k = 0; k < c.table.size(); ++k) {
            EXPECT_EQ(u32_at(b, table_at + 8 * k), c.table[k].first);
            EXPECT_EQ(u32_at(b, table_at + 8 * k + 4), c.table[k].second);
        }
        // The object agrees with what it wrote and completed the caller's head.
        EXPECT_EQ(head.level_count, c.table.size());
        EXPECT_EQ(head.block_bytes, c.block_bytes);
        EXPECT_DOUBLE_EQ(head.grid_minx, c.grid[0]);
        EXPECT_EQ(glx->get_glx_head()->level_count, c.table.size());
        EXPECT_EQ(glx->get_color_table() == nullptr, c.palette == 0);
        const int finest = int(c.table.size()) - 1;
        // Levels are numbered from the coarsest, so the last one has the base resolution and a
        // step towards 0 doubles the pixel: with five levels, level 0 has 16 units per pixel.
        EXPECT_EQ(glx->get_view_pixel(finest), 1.0);
        EXPECT_EQ(glx->get_view_pixel(0), std::ldexp(1.0, finest));
        std::vector<unsigned char> block(c.block_bytes, 0xAA);
        ASSERT_TRUE(glx->read_view_block_byte(finest, 0, 0, block.data()));
        EXPECT_EQ(block, std::vector<unsigned char>(c.block_bytes, 0)) << "fresh block reads zero";
    }
}

// Block (level 2, column 1, row 1) of the 10 x 5 example starts at byte 210136.
TEST(ZEBRasterGlx, BlockRoundTripAtDocumentedOffset) {
    const std::string path = make_temp_dir() + "/blocks.glx";
    ZEBRasterHead head = make_head(0, 0, 1000, 500, 100, 100, 1.0, 0);
    GlxPtr glx(ZEBRasterGlx::create_glx(path.c_str(), &head));
    ASSERT_TRUE(glx);
    std::vector<unsigned char> block(30000);
    // The first byte is 3 and the last 76, both non-zero, so a block written one byte early or
    // late would show up in the zero neighbours checked below.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 3);
    EXPECT_FALSE(glx->write_view_block_byte(2, 1, 1, block.data())) << "read-only before begin_edit";
    ASSERT_TRUE(glx->begin_edit());
    ASSERT_TRUE(glx->write_view_block_byte(2, 1, 1, block.data()));
    // Out-of-range addresses are refused rather than written elsewhere in the file.
    EXPECT_FALSE(glx->write_view_block_byte(2, 3, 0, block.data()));
    // Level 2 has columns 0 to 2 and rows 0 to 1, and the levels run from 0 to 4, so these
    // addresses miss by exactly one.
    EXPECT_FALSE(glx->write_view_block_byte(2, 0, 2, block.data()));
    EXPECT_FALSE(glx->write_view_block_byte(5, 0, 0, block.data()));
    EXPECT_FALSE(glx->write_view_block_byte(-1, 0, 0, block.data()));
    ASSERT_TRUE(glx->save_edit());
    std::vector<unsigned char> back(30000);
    ASSERT_TRUE(glx->read_view_block_byte(2, 1, 1, back.data()));
    EXPECT_EQ(back, block);
    EXPECT_FALSE(glx->read_view_block_byte(4, 10, 0, back.data()));
    EXPECT_FALSE(glx->read_view_block_byte(0, 0, -1, back.data()));

    const std::vector<unsigned char> bytes = read_all(path);
    ASSERT_EQ(bytes.size(), 2220136u);
    // Levels 0 and 1 hold three blocks, and row 1 x 3 columns + column 1 = 4 more come first in
    // level 2, so seven blocks precede this one: 96 + 40 + 7 x 30000 = 210136.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + 210136));
    EXPECT_EQ(bytes[210135], 0);
    EXPECT_EQ(bytes[210136 + 30000], 0);

    // A reopen that cannot succeed is reported.
    GlxPtr reopened(ZEBRasterGlx::open_glx(path.c_str()));
    ASSERT_TRUE(reopened);
    // The object is already open, so deleting the path makes the later reopen fail. The read after
    // it must fail too, instead of using the deleted file's data.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(reopened->begin_edit());
    EXPECT_FALSE(reopened->read_view_block_byte(2, 1, 1, back.data()));
}

TEST(ZEBRasterGlx, BlockGeometry) {
    const std::string path = make_temp_dir() + "/geometry.glx";
    ZEBRasterHead head = make_head(0, 0, 1000, 500, 100, 100, 1.0, 0);
    GlxPtr glx(ZEBRasterGlx::create_glx(path.c_str(), &head));
    ASSERT_TRUE(glx);
    double minx, miny, maxx, maxy;
    // Level 2 is 3 x 2 blocks of 400 units centred on (500, 250).
    ASSERT_TRUE(glx->get_block_envlope(2, 1, 1, minx, miny, maxx, maxy));
    // The level's 1200 x 800 units run from x = -100 and down from y = 650. Column 1 therefore
    // starts at 300, and row 1, counted from the top, covers 250 down to -150.
    EXPECT_DOUBLE_EQ(minx, 300);
    EXPECT_DOUBLE_EQ(maxx, 700);
    EXPECT_DOUBLE_EQ(miny, -150);
    EXPECT_DOUBLE_EQ(maxy, 250);
    EXPECT_FALSE(glx->get_block_envlope(2, 3, 0, minx, miny, maxx, maxy));
    EXPECT_FALSE(glx->get_block_envlope(5, 0, 0, minx, miny, maxx, maxy));

    struct ListCase {
        const char* name;
        int level;
        double rect[4];
        int expect[8];  // first col, cols, first row, rows, win x, win y, width, height
    };
    // In touching, x = 200 is the right edge of column 1 and 300 the left edge of column 3, hence
    // three columns. In whole_coarsest a pixel is 16 units and the block starts at x = -300, so
    // the window starts at 300 / 16 = 18.75, rounded to 19. The width is rounded by itself: 1000 /
    // 16 = 62.5 gives 63.
    const std::vector<ListCase> cases = {
        // Blocks that only touch the rectangle's edges are listed.
        {"touching", 4, {200, 100, 300, 200}, {1, 3, 2, 3, 100, 100, 100, 100}},
        {"inside_one", 4, {10.2, 410.2, 89.6, 489.6}, {0, 1, 0, 1, 10, 10, 79, 79}},
        {"whole_coarsest", 0, {0, 0, 1000, 500}, {0, 1, 0, 1, 19, 34, 63, 31}},
        {"right_of_grid", 4, {2000, 0, 3000, 100}, {-1, 0, 3, 2, 0, 0, 0, 0}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        int v[8];
        ASSERT_TRUE(glx->get_block_list(c.level, c.rect[0], c.rect[1], c.rect[2], c.rect[3], v[0], v[1],
                                        v[2], v[3], v[4], v[5], v[6], v[7]));
        const int checked = c.expect[1] == 0 ? 4 : 8;  // the window is meaningless for a miss
        for (int k = 0; k < checked; ++k) EXPECT_EQ(v[k], c.expect[k]) << "value " << k;
    }
    int v[8];
    // A rectangle off the grid still returns true, with zero columns; here false comes from a
    // level that does not exist.
    EXPECT_FALSE(glx->get_block_list(5, 0, 0, 1, 1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
}

TEST(ZEBRasterGlx, CreateRefusesUnusableHeads) {
    const std::string dir = make_temp_dir();
    struct Bad {
        const char* name;
        ZEBRasterHead head;
    };
    const double nan = std::nan("");
    // In block_too_big one block of 65536 x 65536 pixels at 3 bytes passes what 32 bits can hold,
    // and in too_many_blocks 1e300 / 1e-300 overflows a double to infinity.
    const std::vector<Bad> cases = {
        {"zero_width", make_head(0, 0, 0, 500, 100, 100, 1.0, 0)},
        {"negative_height", make_head(0, 500, 1000, 0, 100, 100, 1.0, 0)},
        {"zero_resolution", make_head(0, 0, 1000, 500, 100, 100, 0.0, 0)},
        {"negative_resolution", make_head(0, 0, 1000, 500, 100, 100, -1.0, 0)},
        {"nan_extent", make_head(0, 0, nan, 500, 100, 100, 1.0, 0)},
        {"zero_block", make_head(0, 0, 1000, 500, 0, 100, 1.0, 0)},
        {"palette_257", make_head(0, 0, 1000, 500, 100, 100, 1.0, 257)},
        {"block_too_big", make_head(0, 0, 1000, 500, 65536, 65536, 1.0, 0)},
        {"too_many_blocks", make_head(0, 0, 1e300, 1e300, 1, 1, 1e-300, 0)},
        // Offsets are 32-bit: 625 + 169 + 49 + 16 + 4 + 1 blocks of 3 MiB pass 2 GiB.
        {"over_2gib", make_head(0, 0, 25000, 25000, 1024, 1024, 1.0, 0)},
    };
    // Taken by value because create_glx needs a head it may change.
    for (Bad c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".glx";
        GlxPtr glx(ZEBRasterGlx::create_glx(path.c_str(), &c.head));
        EXPECT_FALSE(glx);
        EXPECT_TRUE(read_all(path).empty());
    }
    ZEBRasterHead big = make_head(0, 0, 25000, 25000, 1024, 1024, 1.0, 0);
    CPLErrorReset();
    // The quiet handler keeps the expected message off the test output, while CPL still records it
    // for CPLGetLastErrorMsg.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    EXPECT_FALSE(GlxPtr(ZEBRasterGlx::create_glx((dir + "/big.glx").c_str(), &big)));
    CPLPopErrorHandler();
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("limit of 2 GiB"), std::string::npos);
    // Just below the limit the pyramid is made (sparse on disk).
    ZEBRasterHead fits = make_head(0, 0, 20000, 20000, 1024, 1024, 1.0, 0);
    // 20 x 20 blocks at the finest level give 400 + 100 + 25 + 9 + 4 + 1 = 539 blocks of 3 MiB,
    // about 1617 MiB.
    GlxPtr ok(ZEBRasterGlx::create_glx((dir + "/fits.glx").c_str(), &fits));
    ASSERT_TRUE(ok);
    EXPECT_LT(std::filesystem::file_size(dir + "/fits.glx"), uint64_t(1) << 31);
}

// Every mutation must be refused without reading past a buffer (run under ASan).
TEST(ZEBRasterGlx, OpenRefusesCorruptFiles) {
    const std::string dir = make_temp_dir();
    const std::string good = dir + "/good.glx";
    ZEBRasterHead head = make_head(0, 0, 40, 20, 10, 10, 1.0, 4);  // 8-bit blocks of 120 bytes
    { GlxPtr glx(ZEBRasterGlx::create_glx(good.c_str(), &head)); ASSERT_TRUE(glx); }
    const std::vector<unsigned char> base = read_all(good);
    ASSERT_EQ(head.level_count, 3u);  // 4x2, 2x1, 1x1
    // The palette's four entries take 12 bytes, so the table covers bytes 108 to 131 and the
    // finest level's entry is at table_at + 16.
    const size_t table_at = 96 + 12;

    struct Corrupt {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    auto with = [&](auto edit) {
        std::vector<unsigned char> b = base;
        edit(b);
        return b;
    };
    // With one_level_more the fourth table entry would be the first 8 bytes of block data, which
    // are zero. palette_to_24bit moves the table to 96 and asks for 320-byte blocks against the
    // stored 120. huge_both gives a block count that overflows 64 bits once multiplied by the
    // block size.
    const std::vector<Corrupt> cases = {
        {"empty", {}},
        {"head_only_part", std::vector<unsigned char>(base.begin(), base.begin() + 50)},
        {"no_level_table", std::vector<unsigned char>(base.begin(), base.begin() + 100)},
        {"last_block_short", std::vector<unsigned char>(base.begin(), base.end() - 1)},
        {"block_bytes_off", with([](auto& b) { put_u32(b, 88, u32_at(b, 88) + 1); })},
        {"block_bytes_huge", with([](auto& b) { put_u32(b, 88, 0xFFFFFFFF); })},
        {"palette_300", with([](auto& b) { put_u32(b, 92, 300); })},
        {"palette_to_24bit", with([](auto& b) { put_u32(b, 92, 0); })},
        {"zero_levels", with([](auto& b) { put_u32(b, 72, 0); })},
        {"huge_levels", with([](auto& b) { put_u32(b, 72, 0xFFFFFFFF); })},
        {"one_level_more", with([](auto& b) { put_u32(b, 72, 4); })},
        {"zero_columns", with([&](auto& b) { put_u32(b, table_at, 0); })},
        {"huge_columns", with([&](auto& b) { put_u32(b, table_at + 16, 0xFFFFFFFF); })},
        {"huge_both", with([&](auto& b) { put_u32(b, table_at + 16, 0xFFFFFFFF); put_u32(b, table_at + 20, 0xFFFFFFFF); })},
        {"zero_block_width", with([](auto& b) { put_u32(b, 64, 0); })},
        {"huge_block_height", with([](auto& b) { put_u32(b, 68, 0x80000000); })},
        {"zero_resolution", with([](auto& b) { put_f64(b, 80, 0.0); })},
        {"nan_resolution", with([](auto& b) { put_f64(b, 80, std::nan("")); })},
        {"infinite_grid", with([](auto& b) { put_f64(b, 48, HUGE_VAL); })},
        // Long enough for the extra block, but the coarsest level is no longer one block.
        {"coarsest_not_1x1", with([&](auto& b) { put_u32(b, table_at, 2); b.resize(b.size() + 120); })},
    };
    {
        GlxPtr ok(ZEBRasterGlx::open_glx(good.c_str()));
        ASSERT_TRUE(ok) << "the unmodified file opens";
    }
    for (const Corrupt& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".glx";
        write_all(path, c.bytes);
        GlxPtr glx(ZEBRasterGlx::open_glx(path.c_str()));
        EXPECT_FALSE(glx);
    }
    EXPECT_FALSE(GlxPtr(ZEBRasterGlx::open_glx((dir + "/missing.glx").c_str())));
    EXPECT_FALSE(GlxPtr(ZEBRasterGlx::open_glx(dir.c_str())));
}

}  // namespace
