#pragma once

#include <cstddef>
#include <cstdint>

#include <cpl_progress.h>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "platform/PlatformFile.h"

// GLX raster pyramid: one file holding a raster as levels of equal-sized pixel blocks, each
// level half the resolution of the next finer one, down to a single block. Blocks are stored
// as bottom-up bitmap rows padded to 4 bytes (24-bit BGR, or 8-bit palette indexes).

// The 96-byte file head, little-endian; serialised field by field.
struct ZEBRasterHead {
    double data_minx;
    double data_miny;
    double data_maxx;
    double data_maxy;
    double grid_minx;
    double grid_miny;
    double grid_maxx;
    double grid_maxy;
    uint32_t block_width;
    uint32_t block_height;
    uint32_t level_count;
    uint32_t reserved;  // written as 0, ignored on reading
    double base_resolution;
    uint32_t block_bytes;
    uint32_t palette_count;  // 0: 24-bit blocks
};
static_assert(sizeof(ZEBRasterHead) == 96, "GLX head is 96 bytes");

// One palette entry as stored: red, green, blue.
struct ZEBColor {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};
static_assert(sizeof(ZEBColor) == 3, "GLX palette entries are 3 bytes");

// One level table entry: the level's block columns and rows.
struct ZEBRasterViewHead {
    uint32_t block_cols;
    uint32_t block_rows;
};
static_assert(sizeof(ZEBRasterViewHead) == 8, "GLX level entries are 8 bytes");

constexpr size_t kGlxHeadSize = 96;
constexpr uint32_t kGlxMaxPalette = 256;

class ZEB_API ZEBRasterGlx : public ZEBGenericMP<ZEBRasterGlx, 10>, public ZEBObject {
public:
    ~ZEBRasterGlx() override;

    // Opens an existing file read-only; null when it cannot be read or its head, palette or
    // level table is inconsistent with the layout or the file size.
    static ZEBRasterGlx* open_glx(const char* path);
    // Completes head (block_bytes, level_count, re-centred grid extent), creates the file with
    // zero blocks and opens it. Null when the head is unusable or the file cannot be written.
    static ZEBRasterGlx* create_glx(const char* path, ZEBRasterHead* head);
    // Builds a 24-bit GLX file from a raster GDAL reads (grey, paletted or RGB); extent, when
    // given (minx, miny, maxx, maxy), replaces the raster's georeferencing. The source is only
    // read. False when nothing usable was written.
    static bool import_gdal_tiff(const char* glx_path, const char* src_path, uint32_t block_width,
                                 uint32_t block_height, const double* extent,
                                 GDALProgressFunc progress, void* progress_arg);

    // One block of block_bytes bytes; false out of range or on a short transfer.
    bool read_view_block_byte(int level, int col, int row, unsigned char* buffer);
    bool write_view_block_byte(int level, int col, int row, const unsigned char* buffer);

    // Map units per pixel of a level.
    double get_view_pixel(int level) const;
    // Rectangle of block (level, col, row); false out of range.
    bool get_block_envlope(int level, int col, int row, double& minx, double& miny, double& maxx,
                           double& maxy) const;
    // Blocks of a level meeting a rectangle, and the rectangle's pixel window in their mosaic.
    // A missed rectangle gives count 0 and first -1; false for a level out of range.
    bool get_block_list(int level, double minx, double miny, double maxx, double maxy,
                        int& first_col, int& col_count, int& first_row, int& row_count,
                        int& win_x, int& win_y, int& win_width, int& win_height) const;

    // Reopen for reading and writing, and back to read-only; the result of the reopen.
    bool begin_edit();
    bool save_edit();

    ZEBRasterHead* get_glx_head() { return raster_head; }
    ZEBRasterViewHead* get_view_head() { return level_table; }
    ZEBColor* get_color_table() { return palette; }

    // Bytes of one block row: the bitmap stride of block_width pixels.
    static uint32_t row_stride(uint32_t block_width, uint32_t bits);

private:
    ZEBRasterGlx() = default;
    ZEBRasterGlx(const ZEBRasterGlx&) = delete;
    ZEBRasterGlx& operator=(const ZEBRasterGlx&) = delete;

    bool block_in_range(int level, int col, int row) const;
    uint64_t get_block_offset(int level, int col, int row) const;
    bool reopen(pl::File::Mode mode);

    pl::File file_handle;
    char* file_path = nullptr;
    ZEBRasterHead* raster_head = nullptr;
    ZEBRasterViewHead* level_table = nullptr;
    ZEBColor* palette = nullptr;
};
