// Byte layouts of the VTN data set: main file (gsf), record index (zum), moved-feature list
// (xfy) and tile companion (owz). All integers are little-endian int32, reals little-endian
// doubles. Each record has a fixed encoded size and a reader/writer pair over byte buffers; the
// in-memory structs are never written as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"

namespace vtn {

// Six bounds in file order: min x, min y, min z, max x, max y, max z.
struct ZEB_API Bounds6 {
    double minx = 0, miny = 0, minz = 0, maxx = -1, maxy = -1, maxz = -1;
    static constexpr size_t kSize = 6 * 8;
    void write(unsigned char* p) const;
    static Bounds6 read(const unsigned char* p);
    bool operator==(const Bounds6&) const = default;
};

// Highest level count the writer accepts; (4^L - 1) / 3 blocks must stay far inside int32.
constexpr int kMaxLevelCount = 12;
// Every stored offset and length is a signed 32-bit value.
constexpr int64_t kMaxStoredOffset = 0x7fffffff;

// Number of blocks of a complete quadtree of L levels, (4^L - 1) / 3; 0 for L <= 0.
ZEB_API int64_t block_count_for_levels(int levels);
// First block number of level k: (4^k - 1) / 3.
ZEB_API int64_t first_block_of_level(int level);

}  // namespace vtn

// Main-file header, 68 bytes at offset 0.
struct ZEB_API ZEBVtnHead {
    int32_t one = 1;
    int32_t geometry_type = 0;  // shape type % 10 + 10: 11, 13 or 15
    int32_t file_length = 1;    // 1 in an empty set
    int32_t record_count = 0;
    int32_t level_count = 0;
    vtn::Bounds6 bounds;

    static constexpr size_t kSize = 5 * 4 + vtn::Bounds6::kSize;
    void write(unsigned char* p) const;
    static ZEBVtnHead read(const unsigned char* p);
};

// Block record head, 16 bytes.
struct ZEB_API ZEBVtnBlockHead {
    int32_t block_number = 0;
    int32_t length = 16;  // whole block record, head included
    int32_t whole_count = 0;
    int32_t piece_count = 0;

    static constexpr size_t kSize = 4 * 4;
    void write(unsigned char* p) const;
    static ZEBVtnBlockHead read(const unsigned char* p);
};

// Feature record head (whole records and pieces), 60 bytes; the parts follow.
struct ZEB_API ZEBVtnFeatureRecord {
    int32_t record_number = 0;
    int32_t length = 60;  // head plus all parts
    int32_t part_count = 0;
    vtn::Bounds6 bounds;

    static constexpr size_t kSize = 3 * 4 + vtn::Bounds6::kSize;
    void write(unsigned char* p) const;
    static ZEBVtnFeatureRecord read(const unsigned char* p);
};

// Part record head, 56 bytes; the vertices follow.
struct ZEB_API ZEBVtnPartRecord {
    enum Kind : int32_t { kPoint = 1, kLine = 2, kPolygon = 3 };
    int32_t kind = 0;
    int32_t length = 56;  // head plus vertices
    vtn::Bounds6 bounds;

    static constexpr size_t kSize = 2 * 4 + vtn::Bounds6::kSize;
    void write(unsigned char* p) const;
    static ZEBVtnPartRecord read(const unsigned char* p);
};

// Ranked vertex: 32 bytes, or 33 in a polygon piece where the cut flag byte follows.
struct ZEB_API ZEBVtnPoint {
    double x = 0, y = 0, z = 0, rank = 0;

    static constexpr size_t kSize = 4 * 8;
    static constexpr size_t kCutSize = kSize + 1;
    void write(unsigned char* p) const;
    static ZEBVtnPoint read(const unsigned char* p);
};

// Record-index header, 64 bytes at offset 0 of the zum file.
struct ZEB_API ZEBVtnIndexHead {
    int32_t one = 1;
    int32_t reserved = 0;
    int32_t file_size = 64;  // 64 + 22 n as written
    int32_t feature_count = 0;
    vtn::Bounds6 bounds;

    static constexpr size_t kSize = 4 * 4 + vtn::Bounds6::kSize;
    void write(unsigned char* p) const;
    static ZEBVtnIndexHead read(const unsigned char* p);
};

// Column 1 entry: 1 when the main-file record is no longer valid.
struct ZEB_API ZEBVtnRecordFlag {
    static constexpr size_t kSize = 1;
};

// Column 2 entry: where a record number's whole record lies, and its current feature index.
struct ZEB_API ZEBVtnRecordLocation {
    int32_t offset = 0;
    int32_t length = 0;
    int32_t feature_index = 0;

    static constexpr size_t kSize = 3 * 4;
    void write(unsigned char* p) const;
    static ZEBVtnRecordLocation read(const unsigned char* p);
};

// Column 3 entry: where a feature index's geometry and row are.
struct ZEB_API ZEBVtnFeatureEntry {
    int32_t geometry_record = 0;
    int32_t attribute_row = 0;
    uint8_t in_uqa = 0;  // 0 main file, 1 the uqa file

    static constexpr size_t kSize = 2 * 4 + 1;
    void write(unsigned char* p) const;
    static ZEBVtnFeatureEntry read(const unsigned char* p);
};

// Tile companion header: only these 24 bytes of an owz file are read.
struct ZEB_API ZEBVtnTileHead {
    uint32_t value8 = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t value20 = 0;

    static constexpr size_t kSize = 24;
    void write(unsigned char* p) const;
    static ZEBVtnTileHead read(const unsigned char* p);
};

static_assert(ZEBVtnHead::kSize == 68);
static_assert(ZEBVtnBlockHead::kSize == 16);
static_assert(ZEBVtnFeatureRecord::kSize == 60);
static_assert(ZEBVtnPartRecord::kSize == 56);
static_assert(ZEBVtnPoint::kSize == 32 && ZEBVtnPoint::kCutSize == 33);
static_assert(ZEBVtnIndexHead::kSize == 64);
static_assert(ZEBVtnRecordLocation::kSize == 12);
static_assert(ZEBVtnFeatureEntry::kSize == 9);

namespace vtn {

// Column positions of the record index; they depend on the main file's record count n only.
constexpr int64_t zum_flag_column(int64_t n) { return int64_t(ZEBVtnIndexHead::kSize); }
constexpr int64_t zum_location_column(int64_t n) { return int64_t(ZEBVtnIndexHead::kSize) + n; }
constexpr int64_t zum_entry_column(int64_t n) { return int64_t(ZEBVtnIndexHead::kSize) + 13 * n; }
constexpr int64_t zum_written_size(int64_t n) { return int64_t(ZEBVtnIndexHead::kSize) + 22 * n; }
constexpr int64_t zum_flag_at(int64_t n, int64_t record) { return zum_flag_column(n) + record; }
constexpr int64_t zum_location_at(int64_t n, int64_t record) {
    return zum_location_column(n) + int64_t(ZEBVtnRecordLocation::kSize) * record;
}
constexpr int64_t zum_entry_at(int64_t n, int64_t index) {
    return zum_entry_column(n) + int64_t(ZEBVtnFeatureEntry::kSize) * index;
}

// Moved-feature list: int32 m, then m feature indices.
ZEB_API std::vector<unsigned char> encode_moved_list(const std::vector<int32_t>& ids);
// False when the bytes are shorter than the count says or the count is negative.
ZEB_API bool decode_moved_list(const unsigned char* data, size_t size, std::vector<int32_t>& ids);

// Vertex count of a part from its length; -1 when the length does not fit the stride.
ZEB_API int64_t part_vertex_count(int32_t part_length, bool cut_flags);

// Sets the Z range and the M range of a shape record image from its values; M values below
// -1e38 are no data and widen nothing (a range of no data when none is defined). With
// no_measures every M value is made no data first: a set keeps no measures.
ZEB_API void fit_shape_ranges(unsigned char* blob, size_t len, bool no_measures);

// Declarations a set carries for its source shapefile: the code page of its text ("cpg" beside
// a shapefile, "vcp" beside a set) and its projection ("prj", "vpj"). A set's own names are
// used by no shapefile companion, so a set written beside a shapefile of the same stem leaves
// that shapefile's files alone.
enum class SideFiles { FromShapefile, FromSet };
// Copies each declaration found beside `from` (a .shp or a .gsf path) to `to_stem` plus the
// other kind's extension, and removes a stale one there when `from` has none. False when a
// copy or a removal failed.
ZEB_API bool copy_side_files(const std::string& from, SideFiles kind, const std::string& to_stem);
// The set's side files of a stem, for cleaning up.
ZEB_API void remove_set_side_files(const std::string& set_stem);

}  // namespace vtn
