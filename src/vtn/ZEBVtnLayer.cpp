/*
 * Creates an empty set on disk, opens an existing one after checking its structure, and turns a
 * feature index into a geometry or a table row. Opening reads the main header first, because the
 * record count it yields fixes every column position in the record index and the level count fixes
 * the number of blocks to walk. A lookup then goes from the feature index to its entry in the
 * index file, and from there to a table row, an edit-time shape record or a main-file record.
 * Main-file geometries are rebuilt in one buffer shared by the whole layer, so each rebuilt one
 * replaces the last.
 */
#include "vtn/ZEBVtnLayer.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base_lib/ZEBEndian.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShpFile.h"
#include "layers/ZEBShpGeometry.h"
#include "layers/ZEBTqbDriver.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnFormat.h"

namespace {

// Removal on failure happens only once the open has succeeded, so a file that already existed and
// made CreateNew fail is left alone. With overwrite the old content is gone as soon as the open
// succeeds, even if the write then fails.
bool create_with(const std::string& path, bool overwrite, const unsigned char* bytes, size_t n) {
    pl::File f;
    if (!f.open(path, overwrite ? pl::File::Mode::CreateTruncate : pl::File::Mode::CreateNew)) return false;
    if (!f.write_at(0, bytes, n) || !f.truncate(n)) {
        f.close();
        pl::remove_regular_file(path);
        return false;
    }
    return true;
}

// Compares just the last three characters, ignoring case and not asking for a dot: "a.GSF" passes
// and so does "gsf". The unsigned char cast is needed because tolower is undefined for negative
// values other than EOF.
bool ends_in_gsf(const char* path) {
    if (path == nullptr) return false;
    const size_t n = std::strlen(path);
    if (n < 3) return false;
    for (size_t k = 0; k < 3; ++k)
        if (std::tolower(static_cast<unsigned char>(path[n - 3 + k])) != "gsf"[k]) return false;
    return true;
}

// A false result leaves no file open through this call, even when the open worked and only the
// size query failed. Callers rely on size, which every later bounds check is measured against.
bool open_read(const std::string& path, pl::File& f, uint64_t& size) {
    if (!pl::is_regular_file(path) || !f.open(path, pl::File::Mode::ReadOnly)) return false;
    if (!f.size(size)) {
        f.close();
        return false;
    }
    return true;
}

}  // namespace

bool ZEBVtnLayer::create_vtnfile(const char* path, int geometry_type, field_element* fields, int field_count,
                                 unsigned char year, unsigned char month, unsigned char day, bool overwrite) {
    // Refused before anything is touched: the table needs at least one field.
    if (path == nullptr || *path == 0 || fields == nullptr || field_count <= 0) return false;
    const std::string name = zeb::path_stem(path);
    const std::string gsf = name + ".gsf", zum = name + ".ZUM";

    ZEBVtnHead head;
    // Keeps the last digit and moves it into the tens, so 5, 15 and 25 all become 15, and 3
    // becomes 13.
    head.geometry_type = geometry_type % 10 + 10;
    unsigned char hb[ZEBVtnHead::kSize];
    head.write(hb);
    if (!create_with(gsf, overwrite, hb, sizeof hb)) return false;

    ZEBVtnIndexHead index;
    // With no records the column part is empty: 64 + 22 * 0 = 64, the header alone.
    index.file_size = int32_t(vtn::zum_written_size(0));
    unsigned char ib[ZEBVtnIndexHead::kSize];
    index.write(ib);
    // create_with has already removed its own partial file when it fails, so each step here undoes
    // just the steps before it.
    if (!create_with(zum, overwrite, ib, sizeof ib)) {
        pl::remove_regular_file(gsf);
        return false;
    }
    if (!ZEBDbfFile::create_dbffile(path, "HWC", fields, field_count, year, month, day, overwrite)) {
        pl::remove_regular_file(gsf);
        pl::remove_regular_file(zum);
        return false;
    }
    return true;
}

// The constructor cannot report failure, so the half-built layer is tested with is_open and
// released here. The suffix test belongs to this function alone; constructing a layer directly
// skips it.
ZEBVtnLayer* ZEBVtnLayer::open(const char* path, bool unused) {
    if (!ends_in_gsf(path)) return nullptr;
    auto* layer = new ZEBVtnLayer(path, unused);
    if (!layer->is_open()) {
        ZEBReleaseObject(layer);
        return nullptr;
    }
    return layer;
}

ZEBVtnLayer::ZEBVtnLayer(const char* path, bool unused) {
    if (path == nullptr) return;
    // Every companion is named from the main file's path once: "a.b.gsf" keeps "a.b.hwc".
    const std::string gsf = path;
    const std::string name = zeb::path_stem(gsf);
    SetName(name.c_str());
    SetCaption(zeb::path_file_name(name).c_str());
    m_opened = open_set(gsf);
    if (!m_opened) {
        // A set that did not open offers nothing.
        ZEBReleaseObject(m_table);
        ZEBReleaseObject(m_geometryFiles);
        // The destructor releases both pointers as well, so they must not keep pointing at
        // released objects. The field and row getters also take a null table to mean there is
        // none.
        m_table = nullptr;
        m_geometryFiles = nullptr;
        m_featureCount = 0;
        m_recordCount = 0;
        m_levelCount = m_blockCount = 0;
        m_blockVisible.clear();
        m_blockPieces.clear();
        m_blockArea.clear();
        m_blockOffset.clear();
        m_blockWholeCount.clear();
        m_blockPieceCount.clear();
    }
}

// Any false return may leave members partly filled; the constructor clears them. The main file and
// the record index are required, a moved-feature list may be absent but not inconsistent, and a
// tile companion that cannot be read is simply dropped.
bool ZEBVtnLayer::open_set(const std::string& gsf) {
    // Main file header.
    pl::File main;
    if (!open_read(gsf, main, m_mainSize)) return false;
    m_mainFile.adopt(std::move(main));
    unsigned char hb[ZEBVtnHead::kSize];
    if (!m_mainFile.read(0, hb, sizeof hb)) return false;
    const ZEBVtnHead head = ZEBVtnHead::read(hb);
    m_mainWord = head.file_length;
    m_recordCount = head.record_count;
    m_geometryType = uint16_t(head.geometry_type);
    m_levelCount = head.level_count;
    m_rootArea = ZEBEnvlopeD();
    m_rootArea.minx = head.bounds.minx;
    m_rootArea.maxx = head.bounds.maxx;
    m_rootArea.miny = head.bounds.miny;
    m_rootArea.maxy = head.bounds.maxy;
    // A negative count would move the index columns back into the header: with n = -1 the entry
    // column would start at 64 - 13 = 51.
    if (m_recordCount < 0) return false;
    if (!read_block_offsets()) return false;

    // Neither result is tested, since a set opens without them: fields and rows then come back
    // empty, and features flagged as living in the uqa file have no geometry.
    m_table = ZEBDbfFile::open(gsf.c_str(), false, "hwc");
    m_geometryFiles = ZEBShpFile::open(gsf.c_str(), false, "uqa", "jyb");

    // Record index: its first two columns hold n entries, the third one per feature.
    pl::File index;
    if (!open_read(zeb::resolve_companion(gsf, "zum"), index, m_indexSize)) return false;
    m_indexFile.adopt(std::move(index));
    unsigned char ib[ZEBVtnIndexHead::kSize];
    if (!m_indexFile.read(0, ib, sizeof ib)) return false;
    const ZEBVtnIndexHead ihead = ZEBVtnIndexHead::read(ib);
    m_indexWord = ihead.file_size;
    m_featureCount = uint32_t(ihead.feature_count);
    const vtn::Bounds6& b = ihead.bounds;
    const double bounds[6] = {b.minx, b.miny, b.minz, b.maxx, b.maxy, b.maxz};
    std::memcpy(m_bounds, bounds, sizeof m_bounds);
    // The entry position for index m_featureCount is one past the last entry, so it equals the
    // smallest valid file size. With 10 records and 12 features that is 64 + 130 + 108 = 302
    // bytes. The sign is tested on the signed header value because m_featureCount is unsigned.
    if (ihead.feature_count < 0 || vtn::zum_entry_at(m_recordCount, int64_t(m_featureCount)) > int64_t(m_indexSize))
        return false;

    // Moved-feature list: its count must fit the file.
    uint64_t movedSize = 0;
    if (open_read(zeb::resolve_companion(gsf, "xfy"), m_movedFile, movedSize)) {
        unsigned char mb[4];
        if (movedSize < 4 || !m_movedFile.read_at(0, mb, 4)) return false;
        m_movedCount = zeb::get_i32le(mb);
        // A list of 3 features needs 4 + 12 = 16 bytes. The sum is taken in 64 bits so that a huge
        // count cannot wrap and pass.
        if (m_movedCount < 0 || 4 + 4 * uint64_t(m_movedCount) > movedSize) return false;
    }

    // Tile companion: only its header is kept; the tile size is not used further.
    uint64_t tileSize = 0;
    if (open_read(zeb::resolve_companion(gsf, "owz"), m_tileFile, tileSize)) {
        unsigned char tb[ZEBVtnTileHead::kSize];
        if (tileSize >= sizeof tb && m_tileFile.read_at(0, tb, sizeof tb)) {
            const ZEBVtnTileHead t = ZEBVtnTileHead::read(tb);
            m_tileValues[0] = t.value8;
            m_tileValues[1] = t.columns;
            m_tileValues[2] = t.rows;
            m_tileValues[3] = t.value20;
            // The tile size is the larger of the two cell sides: an extent of 1000 by 600 in 10
            // columns and 4 rows gives 100 and 150, hence 150. A zero column or row count gives 0
            // for that side instead of dividing by zero.
            const double w = t.columns ? (m_rootArea.maxx - m_rootArea.minx) / double(t.columns) : 0;
            const double h = t.rows ? (m_rootArea.maxy - m_rootArea.miny) / double(t.rows) : 0;
            m_tileSize = w > h ? w : h;
        } else {
            m_tileFile.close();
        }
    }

    // Label records of a drawing pass go to an anonymous file that vanishes with its handle.
    m_labelFile = pl::open_unlinked_temp_file(pl::temp_dir());
    m_labelCount = 0;

    set_tqb_driver(ZEBTqbDriver::create_tqb_driver(zeb::resolve_companion(gsf, "tqb").c_str(), 1, false));
    m_editing = false;
    return true;
}

// Blocks lie back to back from byte 68 and no table of offsets exists, so each position is found
// by adding the previous block's length. A first block of 76 bytes puts the second at 144. Needs
// m_levelCount, m_mainSize and the open main file.
bool ZEBVtnLayer::read_block_offsets() {
    m_blockCount = 0;
    // A set without levels is valid and has no blocks, as a freshly created one is; the block
    // arrays stay empty.
    if (m_levelCount < 1) return true;
    // The quadtree is complete: a level count past the writer's limit cannot be a real set.
    if (m_levelCount > vtn::kMaxLevelCount) return false;
    const int64_t blocks = vtn::block_count_for_levels(m_levelCount);
    // Every block has at least its head: a main file too short for them is truncated.
    if (int64_t(ZEBVtnHead::kSize) + int64_t(ZEBVtnBlockHead::kSize) * blocks > int64_t(m_mainSize)) return false;
    m_blockOffset.resize(size_t(blocks));
    m_blockWholeCount.assign(size_t(blocks), 0);
    m_blockPieceCount.assign(size_t(blocks), 0);
    int64_t at = int64_t(ZEBVtnHead::kSize);
    for (int64_t i = 0; i < blocks; ++i) {
        unsigned char bb[ZEBVtnBlockHead::kSize];
        // The limit on at is what makes the narrowing to int32_t below lossless.
        if (at > vtn::kMaxStoredOffset || !m_mainFile.read(uint64_t(at), bb, sizeof bb)) return false;
        const ZEBVtnBlockHead bh = ZEBVtnBlockHead::read(bb);
        // A length under 16 would make the next head overlap this one, and a length of 0 would
        // read the same head again for every remaining block.
        if (bh.length < int32_t(ZEBVtnBlockHead::kSize) || at + bh.length > int64_t(m_mainSize)) return false;
        m_blockOffset[size_t(i)] = int32_t(at);
        // A block of exactly 16 bytes has no room for records, so its counts are taken as 0
        // whatever its head says.
        m_blockWholeCount[size_t(i)] = bh.length > int32_t(ZEBVtnBlockHead::kSize) ? bh.whole_count : 0;
        m_blockPieceCount[size_t(i)] = bh.length > int32_t(ZEBVtnBlockHead::kSize) ? bh.piece_count : 0;
        at += bh.length;
    }
    // Set only after the whole chain has checked out, so a failed walk leaves the count at 0. The
    // arrays below are indexed by block number and must keep this same size.
    m_blockCount = int32_t(blocks);
    m_blockVisible.assign(size_t(blocks), 0);
    m_blockPieces.assign(size_t(blocks), 0);
    m_blockArea.assign(size_t(blocks), ZEBEnvlopeD());
    return true;
}

ZEBVtnLayer::~ZEBVtnLayer() {
    ZEBReleaseObject(m_geometryFiles);
    ZEBReleaseObject(m_table);
    // The files close, the label file vanishes and the buffers go with the members.
}

// m_bounds is in file order with z at 2 and 5, hence the jump to 3 and 4 for the maxima. Equal
// minimum and maximum still count as valid, so a set holding a single point has an envelope.
ZEBEnvlopeD ZEBVtnLayer::get_envlope() {
    const double minx = m_bounds[0], miny = m_bounds[1], maxx = m_bounds[3], maxy = m_bounds[4];
    if (maxx >= minx && maxy >= miny) return ZEBEnvlopeD(minx, miny, maxx, maxy);
    return ZEBEnvlopeD();
}

// Writes four doubles: min x, min y, max x, max y. Unlike get_envlope it does not test for empty
// bounds, so a caller may receive a maximum below its minimum.
void ZEBVtnLayer::GetBound(double* out) {
    if (out == nullptr) return;
    out[0] = m_bounds[0];
    out[1] = m_bounds[1];
    out[2] = m_bounds[3];
    out[3] = m_bounds[4];
}

unsigned ZEBVtnLayer::get_field_count() { return m_table ? m_table->get_field_count() : 0; }
char ZEBVtnLayer::get_field_type(unsigned i) { return m_table ? m_table->get_field_type(i) : 0; }
unsigned ZEBVtnLayer::get_field_decimal(unsigned i) { return m_table ? m_table->get_field_decimal(i) : 0; }
const char* ZEBVtnLayer::get_field_name(unsigned i) { return m_table ? m_table->get_field_name(i) : nullptr; }

// Every row and geometry lookup passes through here, and this is where the feature index is
// range-checked. The outputs are written only on success. With 10 records, entry 2 is read at 64 +
// 130 + 18 = 212.
bool ZEBVtnLayer::read_feature_entry(unsigned i, int32_t& geometry_record, int32_t& attribute_row, uint8_t& flag) {
    if (!m_opened || i >= m_featureCount) return false;
    unsigned char eb[ZEBVtnFeatureEntry::kSize];
    if (!m_indexFile.read(uint64_t(vtn::zum_entry_at(m_recordCount, i)), eb, sizeof eb)) return false;
    const ZEBVtnFeatureEntry e = ZEBVtnFeatureEntry::read(eb);
    geometry_record = e.geometry_record;
    attribute_row = e.attribute_row;
    flag = e.in_uqa;
    return true;
}

// The row number comes from the index entry and need not equal the feature index, since deleting a
// feature shifts later indices but leaves its table row in place.
ZEBDataRow* ZEBVtnLayer::get_datarow(unsigned i) {
    if (m_table == nullptr) return nullptr;
    int32_t g = 0, r = 0;
    uint8_t f = 0;
    if (!read_feature_entry(i, g, r, f) || r < 0) return nullptr;
    return m_table->read_datarow(unsigned(r));
}

// The flag decides which file the record number counts in: the same number names one record in the
// uqa file and an unrelated one in the main file.
ZEBGeometry* ZEBVtnLayer::get_geometry(unsigned i) {
    int32_t g = 0, r = 0;
    uint8_t f = 0;
    if (!read_feature_entry(i, g, r, f) || g < 0) return nullptr;
    if (f != 0) return m_geometryFiles ? m_geometryFiles->read_geometry(unsigned(g)) : nullptr;
    return read_main_geometry(g);
}

// The caller has already ruled out negative record numbers. Only the offset of the location entry
// is used; the length is taken from the record itself and checked against the file.
ZEBGeometry* ZEBVtnLayer::read_main_geometry(int32_t record) {
    // Column 2 holds n entries: a record number beyond them names nothing.
    if (record >= m_recordCount) return nullptr;
    unsigned char lb[ZEBVtnRecordLocation::kSize];
    if (!m_indexFile.read(uint64_t(vtn::zum_location_at(m_recordCount, record)), lb, sizeof lb)) return nullptr;
    const int64_t offset = ZEBVtnRecordLocation::read(lb).offset;
    // An offset below 68 would point into the main header, and the upper test makes sure a full
    // 60-byte record head can be read.
    if (offset < int64_t(ZEBVtnHead::kSize) || offset + int64_t(ZEBVtnFeatureRecord::kSize) > int64_t(m_mainSize))
        return nullptr;

    // The record's own length bounds its parts; it must lie inside the main file.
    unsigned char rb[ZEBVtnFeatureRecord::kSize];
    if (!m_mainFile.read(uint64_t(offset), rb, sizeof rb)) return nullptr;
    const ZEBVtnFeatureRecord head = ZEBVtnFeatureRecord::read(rb);
    if (head.part_count <= 0) return nullptr;
    const int64_t length = head.length;
    if (length < int64_t(ZEBVtnFeatureRecord::kSize) || offset + length > int64_t(m_mainSize)) return nullptr;
    // Bounds the part count before the arrays below are sized by it: a record of 172 bytes leaves
    // 112 after its head, room for at most two part heads of 56.
    if (int64_t(head.part_count) * int64_t(ZEBVtnPartRecord::kSize) > length - int64_t(ZEBVtnFeatureRecord::kSize))
        return nullptr;
    std::vector<unsigned char> rec(static_cast<size_t>(length));
    if (!m_mainFile.read(uint64_t(offset), rec.data(), rec.size())) return nullptr;

    // Part heads: each part's length must hold whole 32-byte vertices inside the record.
    const size_t parts = size_t(head.part_count);
    std::vector<size_t> starts(parts);
    std::vector<unsigned> counts(parts);
    int kind = 0;
    size_t at = ZEBVtnFeatureRecord::kSize;
    for (size_t p = 0; p < parts; ++p) {
        if (at + ZEBVtnPartRecord::kSize > rec.size()) return nullptr;
        const ZEBVtnPartRecord part = ZEBVtnPartRecord::read(rec.data() + at);
        // Without cut flags the stride is 32 bytes, so a part of 120 bytes holds (120 - 56) / 32 =
        // 2 vertices.
        const int64_t n = vtn::part_vertex_count(part.length, false);
        if (n < 0 || at + size_t(part.length) > rec.size()) return nullptr;
        if (p == 0) kind = part.kind;
        starts[p] = at + ZEBVtnPartRecord::kSize;
        counts[p] = unsigned(n);
        at += size_t(part.length);
    }

    ZEB_GEOMETRY_DEFINE define;
    // A part with no vertices has to be refused here, because reading its first vertex would take
    // bytes of the next part or run past the record.
    if (kind == ZEBVtnPartRecord::kPoint) {
        // One point per part, its first vertex.
        for (unsigned c : counts)
            if (c == 0) return nullptr;
        define.type = parts == 1 ? ZEB_SHAPE_POINTZ : ZEB_SHAPE_MULTIPOINTZ;
        define.count = unsigned(parts);
    } else if (kind == ZEBVtnPartRecord::kLine || kind == ZEBVtnPartRecord::kPolygon) {
        define.type = kind == ZEBVtnPartRecord::kLine ? ZEB_SHAPE_POLYLINEZ : ZEB_SHAPE_POLYGONZ;
        define.count = unsigned(parts);
        define.point_counts = counts.data();
    } else {
        return nullptr;
    }

    // This frees the bytes behind the geometry returned earlier. The checks above return before
    // reaching it, so a corrupt record leaves that earlier view usable.
    m_recordBuffer.reset();
    m_recordLength = 0;
    unsigned long len = 0;
    unsigned char* blob = ZEBShpGeometry::create(define, len);
    if (blob == nullptr) return nullptr;
    m_recordBuffer.reset(blob);
    m_recordLength = uint32_t(len);
    // The geometry works on the same bytes that m_recordBuffer owns, so values set through it land
    // in blob. Whoever receives it must release the object without freeing those bytes.
    auto* geometry = new ZEBShpGeometry(blob, len);

    // The stored rank has no place in the shape record and is dropped.
    auto put = [&](unsigned index, const unsigned char* v) {
        const ZEBVtnPoint pt = ZEBVtnPoint::read(v);
        geometry->set_geometry_point_x(index, pt.x);
        geometry->set_geometry_point_y(index, pt.y);
        geometry->set_geometry_point_z(index, pt.z);
    };
    if (kind == ZEBVtnPartRecord::kPoint) {
        for (size_t p = 0; p < parts; ++p) put(unsigned(p), rec.data() + starts[p]);
    } else {
        // Shape vertices are numbered straight through all parts, while starts gives each part's
        // own place in the record: with counts 3 and 4 the second part fills vertices 3 to 6.
        unsigned index = 0;
        for (size_t p = 0; p < parts; ++p)
            for (unsigned k = 0; k < counts[p]; ++k) put(index++, rec.data() + starts[p] + size_t(k) * ZEBVtnPoint::kSize);
    }
    // A complete record: its own box and Z range, and no measures.
    geometry->math_bound();
    // Must follow the last put, since the ranges are computed from the vertex values already in
    // blob.
    vtn::fit_shape_ranges(blob, len, true);
    return geometry;
}
