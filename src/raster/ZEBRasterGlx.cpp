/*
 * Reads, creates and edits a pyramid file: a fixed head, a palette of 3 bytes per colour, a table
 * of block counts per level and then the blocks, coarsest level first. open_glx checks the stored
 * sizes against each other and the file length, and create_glx plans the levels, writes an empty
 * file and opens it through the same checks. The block methods rely on this and test just their
 * indices. Levels share one centre and halve in pixel size from one to the next, so their
 * positions are computed, not stored. Writing blocks takes place between begin_edit and save_edit.
 */
#include "raster/ZEBRasterGlx.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBMalloc.h"

#include <cpl_error.h>

namespace {

// Bounds the arithmetic on untrusted level tables while a file is opened.
constexpr uint64_t kMaxGlxBytes = uint64_t(1) << 62;
// A GLX file stays below 2 GiB: its block offsets are 32-bit and readers seek with signed
// 32-bit positions, so a larger pyramid could not be read back.
constexpr uint64_t kGlxFileLimit = uint64_t(1) << 31;

// Fields go to fixed offsets in little-endian order, so the file does not depend on struct padding
// or the host's byte order. p needs room for 96 bytes, and an offset changed here must change in
// decode_head too.
void encode_head(const ZEBRasterHead& h, unsigned char* p) {
    zeb::put_f64le(p + 0, h.data_minx);
    zeb::put_f64le(p + 8, h.data_miny);
    zeb::put_f64le(p + 16, h.data_maxx);
    zeb::put_f64le(p + 24, h.data_maxy);
    zeb::put_f64le(p + 32, h.grid_minx);
    zeb::put_f64le(p + 40, h.grid_miny);
    zeb::put_f64le(p + 48, h.grid_maxx);
    zeb::put_f64le(p + 56, h.grid_maxy);
    zeb::put_u32le(p + 64, h.block_width);
    zeb::put_u32le(p + 68, h.block_height);
    zeb::put_u32le(p + 72, h.level_count);
    zeb::put_u32le(p + 76, 0);
    zeb::put_f64le(p + 80, h.base_resolution);
    zeb::put_u32le(p + 88, h.block_bytes);
    zeb::put_u32le(p + 92, h.palette_count);
}

void decode_head(const unsigned char* p, ZEBRasterHead& h) {
    h.data_minx = zeb::get_f64le(p + 0);
    h.data_miny = zeb::get_f64le(p + 8);
    h.data_maxx = zeb::get_f64le(p + 16);
    h.data_maxy = zeb::get_f64le(p + 24);
    h.grid_minx = zeb::get_f64le(p + 32);
    h.grid_miny = zeb::get_f64le(p + 40);
    h.grid_maxx = zeb::get_f64le(p + 48);
    h.grid_maxy = zeb::get_f64le(p + 56);
    h.block_width = zeb::get_u32le(p + 64);
    h.block_height = zeb::get_u32le(p + 68);
    h.level_count = zeb::get_u32le(p + 72);
    // The four bytes at offset 76 are not read, so a file with another value there still opens.
    h.reserved = 0;
    h.base_resolution = zeb::get_f64le(p + 80);
    h.block_bytes = zeb::get_u32le(p + 88);
    h.palette_count = zeb::get_u32le(p + 92);
}

// Block size from the bitmap layout, 0 when it does not fit the 32-bit head field.
uint32_t block_bytes_for(uint32_t width, uint32_t height, uint32_t palette_count) {
    const uint64_t bits = palette_count != 0 ? 8 : 24;
    // Rows are rounded up to 4 bytes: 10 pixels at 24 bits are 240 bits, which gives 8 words or 32
    // bytes.
    const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    const uint64_t bytes = stride * height;
    return bytes > UINT32_MAX ? 0 : uint32_t(bytes);
}

// Truncation toward zero that stays defined for any double.
int trunc_to_int(double v) {
    // Casting NaN or a value beyond int's range is undefined in C++, so both are dealt with before
    // the cast. NaN is the one value that differs from itself.
    if (!(v == v)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    if (v <= double(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// Columns (or rows) of whole blocks covering extent at resolution r; 0 when too many.
uint32_t blocks_across(double extent, double r, uint32_t block) {
    const double q = extent / r / block;
    // Written as a negation so that NaN and infinity fail too. The limit keeps the cast defined
    // and leaves room for the increment below.
    if (!(q < 4294967295.0)) return 0;
    uint32_t n = static_cast<uint32_t>(q);
    // The cast rounds down, so a remainder takes one more block: an extent of 1000 at resolution 1
    // with blocks of 256 gives 3, then 4. The tolerant comparison keeps rounding noise from adding
    // a block to an exact fit.
    if (ZEBBase::isSmaller_D(double(n) * block * r, extent)) ++n;
    // A grid thinner than the comparison tolerance still takes one block.
    return n == 0 ? 1 : n;
}

bool is_finite(double v) { return std::isfinite(v); }

char* clone_path(const char* path) {
    const size_t n = std::strlen(path);
    char* p = static_cast<char*>(ZEBMalloc(n + 1));
    if (p) std::memcpy(p, path, n + 1);
    return p;
}

}  // namespace

// This is the padding rule of block_bytes_for, so block_bytes equals this stride times the block
// height.
uint32_t ZEBRasterGlx::row_stride(uint32_t block_width, uint32_t bits) {
    return uint32_t((uint64_t(block_width) * bits + 31) / 32 * 4);
}

ZEBRasterGlx::~ZEBRasterGlx() {
    file_handle.close();
    ZEBFree(file_path);
    ZEBFree(raster_head);
    ZEBFree(level_table);
    ZEBFree(palette);
}

// The checks run on local copies and the object is built after they pass. It starts with a
// read-only handle.
ZEBRasterGlx* ZEBRasterGlx::open_glx(const char* path) {
    if (path == nullptr) return nullptr;
    pl::File file;
    if (!file.open(path, pl::File::Mode::ReadOnly)) return nullptr;
    uint64_t size = 0;
    if (!file.size(size) || size < kGlxHeadSize) return nullptr;

    unsigned char raw[kGlxHeadSize];
    if (!file.read_at(0, raw, sizeof raw)) return nullptr;
    ZEBRasterHead head;
    decode_head(raw, head);

    // Everything later code sizes buffers or offsets by is checked here.
    if (head.block_width == 0 || head.block_height == 0) return nullptr;
    if (head.palette_count > kGlxMaxPalette) return nullptr;
    // Callers size buffers by block_bytes but step through rows by the computed stride, so a head
    // where the two disagree is refused.
    const uint32_t expect_bytes = block_bytes_for(head.block_width, head.block_height, head.palette_count);
    if (expect_bytes == 0 || head.block_bytes != expect_bytes) return nullptr;
    if (!is_finite(head.base_resolution) || !(head.base_resolution > 0)) return nullptr;
    if (!is_finite(head.grid_minx) || !is_finite(head.grid_miny) || !is_finite(head.grid_maxx) ||
        !is_finite(head.grid_maxy))
        return nullptr;
    if (head.level_count == 0) return nullptr;
    // With 256 colours and 5 levels the table starts 768 bytes after the head and the blocks 40
    // bytes after that.
    const uint64_t table_at = kGlxHeadSize + 3ull * head.palette_count;
    const uint64_t blocks_at = table_at + 8ull * head.level_count;
    // This has to come before the vectors below: it ties their sizes to the real file length,
    // where a level count alone could ask for gigabytes.
    if (blocks_at > size) return nullptr;

    std::vector<unsigned char> pal_raw(3ull * head.palette_count);
    if (!pal_raw.empty() && !file.read_at(kGlxHeadSize, pal_raw.data(), pal_raw.size())) return nullptr;
    std::vector<unsigned char> table_raw(8ull * head.level_count);
    if (!file.read_at(table_at, table_raw.data(), table_raw.size())) return nullptr;

    uint64_t total_blocks = 0;
    for (uint32_t k = 0; k < head.level_count; ++k) {
        const uint64_t cols = zeb::get_u32le(&table_raw[8ull * k]);
        const uint64_t rows = zeb::get_u32le(&table_raw[8ull * k + 4]);
        if (cols == 0 || rows == 0) return nullptr;
        // The coarsest level is a single block; every level's geometry is derived from it.
        if (k == 0 && (cols != 1 || rows != 1)) return nullptr;
        const uint64_t blocks = cols * rows;
        // Comparing with the remaining room, not with the sum, keeps the total from wrapping
        // around.
        if (blocks > kMaxGlxBytes - total_blocks) return nullptr;
        total_blocks += blocks;
    }
    // Up to 2^62 blocks times a 32-bit block size does not fit 64 bits, hence the wider type. A
    // file longer than expected is accepted.
    unsigned __int128 expect_size = (unsigned __int128)total_blocks * head.block_bytes + blocks_at;
    if (expect_size > size) return nullptr;

    // The pointer releases the half-built object on the early returns below; release() hands it to
    // the caller.
    std::unique_ptr<ZEBRasterGlx, ZEBObjectReleaser> glx(new ZEBRasterGlx());
    if (!glx) return nullptr;
    glx->file_path = clone_path(path);
    glx->raster_head = static_cast<ZEBRasterHead*>(ZEBMalloc(sizeof(ZEBRasterHead)));
    glx->level_table =
        static_cast<ZEBRasterViewHead*>(ZEBMalloc(sizeof(ZEBRasterViewHead) * head.level_count));
    if (!glx->file_path || !glx->raster_head || !glx->level_table) return nullptr;
    *glx->raster_head = head;
    for (uint32_t k = 0; k < head.level_count; ++k) {
        glx->level_table[k].block_cols = zeb::get_u32le(&table_raw[8ull * k]);
        glx->level_table[k].block_rows = zeb::get_u32le(&table_raw[8ull * k + 4]);
    }
    if (head.palette_count != 0) {
        glx->palette = static_cast<ZEBColor*>(ZEBMalloc(sizeof(ZEBColor) * head.palette_count));
        if (!glx->palette) return nullptr;
        for (uint32_t k = 0; k < head.palette_count; ++k) {
            glx->palette[k].red = pal_raw[3ull * k];
            glx->palette[k].green = pal_raw[3ull * k + 1];
            glx->palette[k].blue = pal_raw[3ull * k + 2];
        }
    }
    glx->file_handle = std::move(file);
    return glx.release();
}

// The head is input and output: on success it holds the block size, the level count and a grid
// extent widened to whole blocks. The data extent is left as given.
ZEBRasterGlx* ZEBRasterGlx::create_glx(const char* path, ZEBRasterHead* head) {
    if (path == nullptr || head == nullptr) return nullptr;
    ZEBRasterHead& h = *head;
    const double width = h.grid_maxx - h.grid_minx;
    const double height = h.grid_maxy - h.grid_miny;
    const double base = h.base_resolution;
    // Without a positive extent and resolution the level list never reaches one block.
    if (!is_finite(width) || !is_finite(height) || !is_finite(base) || !(width > 0) || !(height > 0) ||
        !(base > 0))
        return nullptr;
    if (h.block_width == 0 || h.block_height == 0 || h.palette_count > kGlxMaxPalette) return nullptr;
    const uint32_t block_bytes = block_bytes_for(h.block_width, h.block_height, h.palette_count);
    if (block_bytes == 0) return nullptr;

    // Refused before anything is written, with the reason for the host.
    auto too_large = [] {
        CPLError(CE_Failure, CPLE_AppDefined,
                 "the GLX pyramid would exceed the format's limit of 2 GiB; choose a coarser "
                 "resolution or a smaller extent");
        return nullptr;
    };
    std::vector<ZEBRasterViewHead> levels;  // finest first
    uint64_t total_blocks = 0;
    double r = base;
    // The resolution doubles until one block covers the extent. For 1000 by 600 units at base 1
    // with blocks of 256, the levels are 4 by 3, 2 by 2 and 1 by 1, 17 blocks in all.
    for (;;) {
        const uint32_t cols = blocks_across(width, r, h.block_width);
        const uint32_t rows = blocks_across(height, r, h.block_height);
        if (cols == 0 || rows == 0 || !is_finite(r)) return too_large();
        levels.push_back({cols, rows});
        total_blocks += uint64_t(cols) * rows;
        // Every block takes at least 4 bytes, so the count alone can already decide.
        if (total_blocks >= kGlxFileLimit) return too_large();
        if (cols == 1 && rows == 1) break;
        r *= 2;
    }
    const uint64_t blocks_at = kGlxHeadSize + 3ull * h.palette_count + 8ull * levels.size();
    // The loop kept the count below 2^31 and a block size fits 32 bits, so this product cannot
    // overflow.
    const uint64_t file_size = blocks_at + total_blocks * block_bytes;
    if (file_size >= kGlxFileLimit) return too_large();

    // The caller's head changes from here on, so the refusals above leave it as it was, while a
    // failed write below does not.
    h.block_bytes = block_bytes;
    h.level_count = uint32_t(levels.size());
    h.reserved = 0;
    const double cx = (h.grid_minx + h.grid_maxx) / 2;
    const double cy = (h.grid_miny + h.grid_maxy) / 2;
    // The grid grows evenly around its centre: an extent of 0..1000 covered by 4 blocks of 256 at
    // resolution 1 becomes -12..1012.
    const double grid_w = double(levels.front().block_cols) * h.block_width * base;
    const double grid_h = double(levels.front().block_rows) * h.block_height * base;
    h.grid_minx = cx - grid_w / 2;
    h.grid_maxx = cx + grid_w / 2;
    h.grid_miny = cy - grid_h / 2;
    h.grid_maxy = cy + grid_h / 2;

    {
        pl::File file;
        if (!file.open(path, pl::File::Mode::CreateTruncate)) return nullptr;
        unsigned char raw[kGlxHeadSize];
        encode_head(h, raw);
        // The palette area stays zero: the file is new and nothing is written there.
        std::vector<unsigned char> table(8 * levels.size());
        for (size_t k = 0; k < levels.size(); ++k) {
            // The list was built finest first but the file stores the coarsest first, and open_glx
            // insists on a single block in entry 0.
            const ZEBRasterViewHead& lv = levels[levels.size() - 1 - k];
            zeb::put_u32le(&table[8 * k], lv.block_cols);
            zeb::put_u32le(&table[8 * k + 4], lv.block_rows);
        }
        // The last step sets the full length without writing a block, because open_glx refuses a
        // file shorter than its tables promise.
        if (!file.write_at(0, raw, sizeof raw) ||
            !file.write_at(kGlxHeadSize + 3ull * h.palette_count, table.data(), table.size()) ||
            !file.truncate(file_size)) {
            // The handle is closed first because some systems do not remove an open file. A failed
            // creation thus does not leave a partial file in place on purpose.
            file.close();
            pl::remove_regular_file(path);
            return nullptr;
        }
    }
    return open_glx(path);
}

bool ZEBRasterGlx::block_in_range(int level, int col, int row) const {
    if (level < 0 || col < 0 || row < 0 || uint32_t(level) >= raster_head->level_count) return false;
    const ZEBRasterViewHead& lv = level_table[level];
    return uint32_t(col) < lv.block_cols && uint32_t(row) < lv.block_rows;
}

// Counts the blocks stored before this one: those of the coarser levels, then full rows, then
// columns. With levels of 1 by 1, 2 by 2 and 4 by 3, column 1 of row 2 on level 2 has 1 + 4 + 1 +
// 8 = 14 before it. The indices are not checked here, so callers run block_in_range first.
uint64_t ZEBRasterGlx::get_block_offset(int level, int col, int row) const {
    const ZEBRasterHead& h = *raster_head;
    uint64_t before = 0;
    for (int k = 0; k < level; ++k) before += uint64_t(level_table[k].block_cols) * level_table[k].block_rows;
    before += uint64_t(col) + uint64_t(row) * level_table[level].block_cols;
    return kGlxHeadSize + 3ull * h.palette_count + 8ull * h.level_count + before * h.block_bytes;
}

// The buffer must hold block_bytes bytes, since a whole block is read, row padding included.
bool ZEBRasterGlx::read_view_block_byte(int level, int col, int row, unsigned char* buffer) {
    if (buffer == nullptr || !block_in_range(level, col, row)) return false;
    return file_handle.read_at(get_block_offset(level, col, row), buffer, raster_head->block_bytes);
}

// Needs begin_edit first, because open_glx leaves the file open for reading only.
bool ZEBRasterGlx::write_view_block_byte(int level, int col, int row, const unsigned char* buffer) {
    if (buffer == nullptr || !block_in_range(level, col, row)) return false;
    return file_handle.write_at(get_block_offset(level, col, row), buffer, raster_head->block_bytes);
}

double ZEBRasterGlx::get_view_pixel(int level) const {
    const int finest = int(raster_head->level_count) - 1;
    if (level >= finest) return raster_head->base_resolution;
    // Doubles the base resolution once for each step up from the finest level: with 3 levels and
    // base 1, level 0 has 4 units per pixel.
    return std::ldexp(raster_head->base_resolution, finest - level);
}

bool ZEBRasterGlx::get_block_envlope(int level, int col, int row, double& minx, double& miny,
                                     double& maxx, double& maxy) const {
    if (!block_in_range(level, col, row)) return false;
    const ZEBRasterHead& h = *raster_head;
    const double r = get_view_pixel(level);
    const double cx = (h.grid_minx + h.grid_maxx) / 2;
    const double cy = (h.grid_miny + h.grid_maxy) / 2;
    const double bw = h.block_width * r;
    const double bh = h.block_height * r;
    // Block counts are rounded up per level, so a coarser level can reach beyond the grid. A grid
    // of 3 columns of 256 units has 2 columns of 512 on the next level, which starts 128 units
    // further left.
    const double left = cx - level_table[level].block_cols * bw / 2;
    const double top = cy + level_table[level].block_rows * bh / 2;
    minx = left + col * bw;
    maxx = left + (col + 1.0) * bw;
    miny = top - (row + 1.0) * bh;
    maxy = top - row * bh;
    return true;
}

bool ZEBRasterGlx::get_block_list(int level, double minx, double miny, double maxx, double maxy,
                                  int& first_col, int& col_count, int& first_row, int& row_count,
                                  int& win_x, int& win_y, int& win_width, int& win_height) const {
    if (level < 0 || uint32_t(level) >= raster_head->level_count) return false;
    const ZEBRasterHead& h = *raster_head;
    const ZEBRasterViewHead& lv = level_table[level];
    const double r = get_view_pixel(level);
    const double cx = (h.grid_minx + h.grid_maxx) / 2;
    const double cy = (h.grid_miny + h.grid_maxy) / 2;
    const double bw = h.block_width * r;
    const double bh = h.block_height * r;
    const double left = cx - lv.block_cols * bw / 2;
    const double top = cy + lv.block_rows * bh / 2;

    // Blocks that only touch the rectangle are listed too.
    first_col = -1;
    col_count = 0;
    // Takes the first column whose right edge reaches minx and goes on until a left edge passes
    // maxx. With columns of 256 units from 0 and a range of 300..600, column 0 is passed over, 1
    // and 2 are counted and 3 ends the loop.
    for (uint32_t i = 0; i < lv.block_cols && i <= uint32_t(INT_MAX); ++i) {
        if (first_col == -1) {
            if (!ZEBBase::isGreaterEqual_D(left + (i + 1.0) * bw, minx)) continue;
            first_col = int(i);
        }
        if (!ZEBBase::isSmallerEqual_D(left + double(i) * bw, maxx)) break;
        ++col_count;
    }
    first_row = -1;
    row_count = 0;
    // Rows run downward from the top, so the comparisons are those of the columns mirrored.
    for (uint32_t j = 0; j < lv.block_rows && j <= uint32_t(INT_MAX); ++j) {
        if (first_row == -1) {
            if (!ZEBBase::isSmallerEqual_D(top - (j + 1.0) * bh, maxy)) continue;
            first_row = int(j);
        }
        if (!ZEBBase::isGreaterEqual_D(top - double(j) * bh, miny)) break;
        ++row_count;
    }
    // The window is the whole rectangle in pixels from the corner of the first listed block,
    // rounded by the added half. It has a meaning just when both counts are above 0, as first_col
    // or first_row may still be -1.
    win_x = trunc_to_int((minx - left) / r + 0.5 - double(first_col) * h.block_width);
    win_y = trunc_to_int((top - maxy) / r + 0.5 - double(first_row) * h.block_height);
    win_width = trunc_to_int((maxx - minx) / r + 0.5);
    win_height = trunc_to_int((maxy - miny) / r + 0.5);
    return true;
}

// The old handle is closed before the new mode is tried, so after a failure the object has no open
// file and the result must be checked.
bool ZEBRasterGlx::reopen(pl::File::Mode mode) {
    file_handle.close();
    return file_path != nullptr && file_handle.open(file_path, mode);
}

bool ZEBRasterGlx::begin_edit() { return reopen(pl::File::Mode::ReadWrite); }

// Blocks were already handed to the file by write_view_block_byte, so ending an edit just goes
// back to a read-only handle.
bool ZEBRasterGlx::save_edit() { return reopen(pl::File::Mode::ReadOnly); }
