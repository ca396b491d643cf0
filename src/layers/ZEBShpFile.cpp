/*
 * Reads and edits a shapefile as a pair of files: the main file with the records, and the index
 * that gives each record's offset and length. Reading goes through record(), which looks a record
 * up in the index, checks it, and leaves its bytes in one window buffer and its parsed layout in
 * m_info; the getters work from those two, so a returned pointer or view lasts only until the next
 * read or write. An edit first builds the complete record image in memory, then changes both
 * files, and then brings the header length, the header box and the record numbers back into step.
 * The cached record is dropped around writes, so that old bytes are not served afterwards.
 */
#include "layers/ZEBShpFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBFile.h"
#include "layers/ZEBLayerPath.h"
#include "platform/PlatformFile.h"

namespace {
// Both files start with a header of this size, so a record offset below it is invalid, and a file
// of exactly this size holds no records.
constexpr uint32_t kHeaderSize = 100;
// Sequential reads are served from one window of the main file.
constexpr uint32_t kReadWindow = 32 * 1024;
// Compacted copies are written in pieces of this size.
constexpr std::size_t kWriteChunk = 1 << 20;

// The maximum lies below the minimum, so no point can fall inside, unlike an all-zero box, which
// would contain the origin.
void empty_box(double box[4]) {
    box[0] = box[1] = 0;
    box[2] = box[3] = -1;
}

// The byte order is mixed: the first number and the length are big-endian, the rest little-endian.
// The length counts 16-bit words, so an empty file of 100 bytes stores 50. Bytes not set here stay
// zero from the memset.
void make_header(unsigned char* h, int type, uint32_t length_bytes, const double box[4]) {
    std::memset(h, 0, kHeaderSize);
    zeb::put_u32be(h, 9994);
    zeb::put_u32be(h + 24, length_bytes / 2);
    zeb::put_u32le(h + 28, 1000);
    zeb::put_i32le(h + 32, type);
    for (int k = 0; k < 4; ++k) zeb::put_f64le(h + 36 + 8 * k, box[k]);
}
}  // namespace

// Takes over both objects; the destructor releases them.
ZEBShpFile::ZEBShpFile(ZEBFile* file, ZEBShxFile* shx) : m_file(file), m_shx(shx) {}

ZEBShpFile::~ZEBShpFile() {
    ZEBReleaseObject(m_shx);
    ZEBReleaseObject(m_file);
}

// Null unless both files open. The index is opened first and has to be released by hand when the
// main file fails, because no ZEBShpFile exists yet to own it.
ZEBShpFile* ZEBShpFile::open(const char* path, bool unused, const char* main_ext, const char* index_ext) {
    if (path == nullptr || main_ext == nullptr || index_ext == nullptr) return nullptr;
    ZEBShxFile* shx = ZEBShxFile::open(zeb::resolve_companion(path, index_ext).c_str(), unused);
    if (shx == nullptr) return nullptr;
    ZEBFile* file = zeb::open_zeb_file(zeb::resolve_companion(path, main_ext));
    if (file == nullptr) {
        ZEBReleaseObject(shx);
        return nullptr;
    }
    return new ZEBShpFile(file, shx);
}

ZEBShpFile* ZEBShpFile::open(const char* path, bool unused) { return open(path, unused, "shp", "shx"); }

// An empty main file and an empty index have the same length, type and box, so one header serves
// for both. Neither file stays open: the caller uses open() to work with the new pair.
bool ZEBShpFile::create_shapefile(const char* path, int type, bool overwrite, const char* main_ext,
                                  const char* index_ext) {
    if (path == nullptr || main_ext == nullptr || index_ext == nullptr) return false;
    unsigned char header[kHeaderSize];
    double box[4];
    empty_box(box);
    make_header(header, type, kHeaderSize, box);
    const std::string stem = zeb::path_stem(path);
    ZEBFile* main = zeb::create_zeb_file(stem + "." + main_ext, overwrite, header, kHeaderSize);
    ZEBFile* index = zeb::create_zeb_file(stem + "." + index_ext, overwrite, header, kHeaderSize);
    const bool ok = main != nullptr && index != nullptr;
    ZEBReleaseObject(main);
    ZEBReleaseObject(index);
    return ok;
}

bool ZEBShpFile::create_shapefile(const char* path, int type, bool overwrite) {
    return create_shapefile(path, type, overwrite, "shp", "shx");
}

// The size is asked from the file once and kept until m_sizeKnown is cleared, as write_main_length
// does after the file has grown or shrunk. A file too large for 32 bits reports UINT32_MAX.
uint32_t ZEBShpFile::main_size() const {
    if (!m_sizeKnown) {
        uint32_t high = 0;
        const uint32_t low = m_file->getFileSize(&high);
        m_mainSize = high ? UINT32_MAX : low;
        m_sizeKnown = true;
    }
    return m_mainSize;
}

// Returns the record's bytes inside m_buffer, or null when the index is out of range, the entry
// does not fit the main file, the read fails or the record does not parse. On success m_info
// describes this record, which the callers rely on right after the call. Asking for the same
// record again costs no read.
const unsigned char* ZEBShpFile::record(unsigned i) {
    if (m_valid && m_cachedIndex == i) return m_buffer.data() + (m_recordOffset - m_windowOffset);
    m_valid = false;
    if (i >= unsigned(get_geometry_count())) return nullptr;
    const uint64_t off = m_shx->get_geometry_offset(i);
    const uint64_t len = m_shx->get_geometry_length(i);
    const uint64_t size = main_size();
    // The shortest record has 12 bytes: 8 of record header and 4 of shape type. The sums are done
    // in 64 bits so that a damaged entry cannot wrap round and pass.
    if (off < kHeaderSize || len < 12 || off + len > size) return nullptr;
    // The record must lie wholly inside the window. With a window of 32768 bytes at offset 100,
    // which ends at 32868, a record of 100 bytes at 32800 sticks out, so a new window is read
    // starting at 32800.
    if (m_windowLength == 0 || off < m_windowOffset || off + len > uint64_t(m_windowOffset) + m_windowLength) {
        // Reading on from the window takes a window's worth; a jump elsewhere (features read in
        // another order than the file's) takes the record alone, so that each jump does not
        // cost a window of bytes never used.
        const bool onward = m_windowLength == 0 || (off >= m_windowOffset && off <= uint64_t(m_windowOffset) + m_windowLength);
        // A record longer than the window is still read whole. The clip to the end of the file
        // below cannot cut the record, since its end was checked against the size above.
        const uint64_t span = onward ? std::max<uint64_t>(kReadWindow, len) : len;
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(span, size - off));
        // The buffer only grows, so small reads after a large one need no allocation. Growing may
        // move it, which invalidates pointers handed out earlier.
        if (m_buffer.size() < want) m_buffer.resize(want);
        // Cleared before the read: if it fails, the buffer may be partly overwritten, and no
        // window may then claim those bytes.
        m_windowLength = 0;
        if (!m_file->readBytes(static_cast<uint32_t>(off), want, m_buffer.data())) return nullptr;
        m_windowOffset = static_cast<uint32_t>(off);
        m_windowLength = want;
    }
    const unsigned char* rec = m_buffer.data() + (off - m_windowOffset);
    // The parse overwrites m_info even for a record that turns out bad, which is why m_valid is
    // set only after it succeeds.
    if (!zeb::parse_shp_record(rec, len, m_info)) return nullptr;
    m_valid = true;
    m_cachedIndex = i;
    m_recordOffset = static_cast<uint32_t>(off);
    m_recordLength = static_cast<uint32_t>(len);
    return rec;
}

// The geometry is built on the window's bytes, so it must not be used after another record is read
// or the file is changed. The caller releases the object; null means the record is unreadable.
ZEBShpGeometry* ZEBShpFile::read_geometry(unsigned i) {
    const unsigned char* rec = record(i);
    if (rec == nullptr) return nullptr;
    return new ZEBShpGeometry(const_cast<unsigned char*>(rec), m_recordLength);
}

// Taken from the record's own header rather than from the index. The stored length counts 16-bit
// words and leaves out the 8 header bytes: a stored 10 gives 10 * 2 + 8 = 28. An unreadable record
// gives 0.
unsigned long ZEBShpFile::get_geometry_length(unsigned i) {
    const unsigned char* rec = record(i);
    return rec ? uint64_t(zeb::get_u32be(rec + 4)) * 2 + 8 : 0;
}

// The number stored in the record, which the edits here keep at index + 1; 0 therefore stands for
// an unreadable record.
unsigned ZEBShpFile::get_geometry_id(unsigned i) {
    const unsigned char* rec = record(i);
    return rec ? zeb::get_u32be(rec) : 0;
}

// record() is called for its side effect here: it fills m_info for record i.
unsigned ZEBShpFile::get_geometry_point_count(unsigned i) { return record(i) ? m_info.points : 0; }
unsigned ZEBShpFile::get_geometry_segment_count(unsigned i) { return record(i) ? m_info.parts : 0; }

// A short-lived view on the stack does the part lookup, as in the other segment getters. The part
// number is passed on without a check here.
unsigned ZEBShpFile::get_geometry_segment_offset(unsigned i, unsigned part) {
    const unsigned char* rec = record(i);
    if (rec == nullptr) return 0;
    ZEBShpGeometry view(const_cast<unsigned char*>(rec), m_recordLength);
    return view.get_geometry_segment_offset(part);
}

unsigned ZEBShpFile::get_geometry_segment_point_count(unsigned i, unsigned part) {
    const unsigned char* rec = record(i);
    if (rec == nullptr) return 0;
    ZEBShpGeometry view(const_cast<unsigned char*>(rec), m_recordLength);
    return view.get_geometry_segment_point_count(part);
}

// Points are stored as x, y pairs of doubles, 16 bytes each: the x of point 2 is 32 bytes after
// the first point and its y 8 bytes further. A bad index returns 0, which cannot be told from a
// real coordinate of 0.
double ZEBShpFile::get_geometry_point_x(unsigned i, unsigned p) {
    const unsigned char* rec = record(i);
    if (rec == nullptr || p >= m_info.points) return 0;
    return zeb::get_f64le(rec + m_info.points_at + 16 * std::size_t(p));
}

double ZEBShpFile::get_geometry_point_y(unsigned i, unsigned p) {
    const unsigned char* rec = record(i);
    if (rec == nullptr || p >= m_info.points) return 0;
    return zeb::get_f64le(rec + m_info.points_at + 16 * std::size_t(p) + 8);
}

double ZEBShpFile::get_geometry_segment_point_x(unsigned i, unsigned part, unsigned p) {
    const unsigned char* rec = record(i);
    if (rec == nullptr) return 0;
    ZEBShpGeometry view(const_cast<unsigned char*>(rec), m_recordLength);
    return view.get_geometry_segment_point_x(part, p);
}

double ZEBShpFile::get_geometry_segment_point_y(unsigned i, unsigned part, unsigned p) {
    const unsigned char* rec = record(i);
    if (rec == nullptr) return 0;
    ZEBShpGeometry view(const_cast<unsigned char*>(rec), m_recordLength);
    return view.get_geometry_segment_point_y(part, p);
}

// Changes only the number in the main file's record header, its first 4 bytes.
bool ZEBShpFile::set_geometry_id(unsigned i, unsigned number) {
    const unsigned long off = m_shx->get_geometry_offset(i);
    // A damaged index may point past the main file: write no header there.
    if (off == 0 || uint64_t(off) + 8 > main_size()) return false;
    unsigned char b[4];
    zeb::put_u32be(b, number);
    invalidate();
    return m_file->writeBytes(static_cast<uint32_t>(off), 4, b);
}

// Takes the length of the whole record with its 8-byte header and stores it in words without the
// header: 28 bytes become 10. Only this header field is written; the index entry and the record's
// contents stay as they are.
bool ZEBShpFile::set_geometry_length(unsigned i, unsigned long bytes) {
    const unsigned long off = m_shx->get_geometry_offset(i);
    if (off == 0 || uint64_t(off) + 8 > main_size() || bytes < 8 || (bytes - 8) / 2 > UINT32_MAX) return false;
    unsigned char b[4];
    zeb::put_u32be(b, static_cast<uint32_t>((bytes - 8) / 2));
    invalidate();
    return m_file->writeBytes(static_cast<uint32_t>(off) + 4, 4, b);
}

// The box is read from the index, not from the main file, so each change of the box has to reach
// both headers.
void ZEBShpFile::file_box(double box[4]) const {
    box[0] = m_shx->get_min_x();
    box[1] = m_shx->get_min_y();
    box[2] = m_shx->get_max_x();
    box[3] = m_shx->get_max_y();
}

// Writes the four doubles at byte 36 of the main file and passes the same box to the index. If the
// main file fails, the index is not touched.
bool ZEBShpFile::write_box(const double box[4]) {
    unsigned char b[32];
    for (int k = 0; k < 4; ++k) zeb::put_f64le(b + 8 * k, box[k]);
    invalidate();
    return m_file->writeBytes(36, 32, b) && m_shx->write_box(box);
}

// Writes one side of the box: 0 to 3 are min x, min y, max x, max y, so max y goes to byte 36 + 24
// = 60. The index is updated even when the main file fails, and the result is true only if both
// writes succeed.
static bool set_one(ZEBShpFile& f, int k, double v) {
    unsigned char b[8];
    zeb::put_f64le(b, v);
    bool ok = f.getFile()->writeBytes(36 + 8 * k, 8, b);
    switch (k) {
        case 0: return f.getShxFile()->set_min_x(v) && ok;
        case 1: return f.getShxFile()->set_min_y(v) && ok;
        case 2: return f.getShxFile()->set_max_x(v) && ok;
        default: return f.getShxFile()->set_max_y(v) && ok;
    }
}

// The setters drop the cached state themselves because set_one does not.
bool ZEBShpFile::set_min_x(double v) { invalidate(); return set_one(*this, 0, v); }
bool ZEBShpFile::set_min_y(double v) { invalidate(); return set_one(*this, 1, v); }
bool ZEBShpFile::set_max_x(double v) { invalidate(); return set_one(*this, 2, v); }
bool ZEBShpFile::set_max_y(double v) { invalidate(); return set_one(*this, 3, v); }

// Call it after the main file has changed size: it discards the remembered size, asks for the real
// one and stores it in words. A file grown from 100 to 128 bytes stores 64.
bool ZEBShpFile::write_main_length() {
    m_sizeKnown = false;
    unsigned char b[4];
    zeb::put_u32be(b, main_size() / 2);
    return m_file->writeBytes(24, 4, b);
}

// Puts the union of the file box and add into box and tells whether it differs from the file box.
// When add is empty, box still receives the current file box.
bool ZEBShpFile::grown_box(const double add[4], double box[4]) const {
    file_box(box);
    if (zeb::box_is_empty(add)) return false;
    double old[4];
    std::copy(box, box + 4, old);
    // An empty box is replaced, not merged, since its zero minimum would pull in the origin: (5,
    // 5, 6, 6) merged into (0, 0, -1, -1) would give (0, 0, 6, 6).
    if (zeb::box_is_empty(box)) {
        std::copy(add, add + 4, box);
    } else {
        box[0] = std::min(box[0], add[0]);
        box[1] = std::min(box[1], add[1]);
        box[2] = std::max(box[2], add[2]);
        box[3] = std::max(box[3], add[3]);
    }
    return !std::equal(box, box + 4, old);
}

bool ZEBShpFile::grow_box(const double add[4]) {
    double box[4];
    return !grown_box(add, box) || write_box(box);
}

// Rebuilds the file box from the records' points, which is the way it can shrink after an edit. It
// reads the whole file, so callers that can only widen the box use grow_box instead. Unreadable
// records are skipped, and without any non-empty record the empty box is written.
bool ZEBShpFile::recompute_box() {
    double box[4];
    empty_box(box);
    bool first = true;
    const unsigned n = static_cast<unsigned>(get_geometry_count());
    for (unsigned j = 0; j < n; ++j) {
        const unsigned char* rec = record(j);
        if (rec == nullptr) continue;
        double b[4];
        zeb::shp_record_bounds(rec, m_info, b);
        if (zeb::box_is_empty(b)) continue;
        // The first box is copied for the same reason as in grown_box: the starting empty box must
        // not take part in the minimum.
        if (first) {
            std::copy(b, b + 4, box);
            first = false;
        } else {
            box[0] = std::min(box[0], b[0]);
            box[1] = std::min(box[1], b[1]);
            box[2] = std::max(box[2], b[2]);
            box[3] = std::max(box[3], b[3]);
        }
    }
    return write_box(box);
}

// Record numbers are position + 1, so an insertion or deletion shifts those of the records behind
// it. The offsets come from the index, which must therefore already reflect the edit. When i is
// the count, as after deleting the last record, nothing is left to do.
bool ZEBShpFile::renumber_from(unsigned i) {
    const unsigned n = static_cast<unsigned>(get_geometry_count());
    if (i >= n) return true;
    invalidate();
    // One descriptor for the whole pass: the byte file reopens itself for every write.
    pl::File out;
    if (!out.open(zeb::zeb_file_path(m_file), pl::File::Mode::ReadWrite)) return false;
    const uint64_t size = main_size();
    for (unsigned j = i; j < n; ++j) {
        const uint64_t off = m_shx->get_geometry_offset(j);
        // An entry pointing outside the main file is passed over, so one damaged entry neither
        // stops the pass nor causes a write in the wrong place.
        if (off < kHeaderSize || off + 8 > size) continue;
        unsigned char b[4];
        zeb::put_u32be(b, j + 1);
        if (!out.write_at(off, b, 4)) return false;
    }
    return true;
}

// Checks a caller's record and builds in out the image that goes to disk, with the given number,
// the right length and the computed box. The blob itself is not changed. It writes nothing, so a
// refusal leaves both files untouched.
bool ZEBShpFile::prepare(const unsigned char* blob, unsigned long len, unsigned number,
                         std::vector<unsigned char>& out, double box[4]) {
    // Lengths are stored in 16-bit words, so an odd length cannot be expressed. The test against
    // 12 comes first, which keeps len - 8 from wrapping.
    if (blob == nullptr || len < 12 || (len & 1) || len - 8 > uint64_t(UINT32_MAX) * 2) return false;
    zeb::ShpRecordInfo info;
    if (!zeb::parse_shp_record(blob, len, info)) return false;
    // One shape type per file; a null shape fits any file.
    if (info.type != 0 && info.type != get_geometry_type()) return false;
    // Whatever number and length the blob carried are overwritten: a point record of 28 bytes gets
    // length 10.
    out.assign(blob, blob + len);
    zeb::put_u32be(out.data(), number);
    zeb::put_u32be(out.data() + 4, static_cast<uint32_t>((len - 8) / 2));
    zeb::shp_record_bounds(out.data(), info, box);
    // Readers filter records by their stored box, so it is always the computed one.
    const zeb::ShpFamily family = zeb::shp_family(info.type);
    // In these families the box follows the record header and the shape type, at byte 12. Other
    // records have no box there, and writing one would destroy their data.
    if (family == zeb::ShpFamily::Parts || family == zeb::ShpFamily::MultiPoint)
        for (int k = 0; k < 4; ++k) zeb::put_f64le(out.data() + 12 + 8 * k, box[k]);
    return true;
}

// Swaps old_len bytes for len bytes and moves the rest of the file as needed. Going from 100 to
// 140 overwrites 100 bytes and inserts 40 behind them; going from 140 to 100 writes 100 and
// deletes 40. When the lengths differ, the caller must bring the header length up to date
// afterwards.
bool ZEBShpFile::replace_bytes(uint32_t offset, uint32_t old_len, const unsigned char* bytes, uint32_t len) {
    invalidate();
    if (len == old_len) return m_file->writeBytes(offset, len, bytes);
    if (len > old_len)
        return m_file->writeBytes(offset, old_len, bytes) &&
               m_file->insertBytes(offset + old_len, len - old_len, bytes + old_len, true);
    return m_file->writeBytes(offset, len, bytes) && m_file->deleteBytes(offset + len, old_len - len);
}

// Appends a record at the end of the main file and returns its position in index. It does not
// touch the existing records, so no renumbering is needed.
bool ZEBShpFile::add_geometry(unsigned char* blob, unsigned long len, unsigned& index) {
    std::vector<unsigned char> out;
    double box[4];
    if (!prepare(blob, len, static_cast<unsigned>(get_geometry_count()) + 1, out, box)) return false;
    const uint32_t off = main_size();
    // The end of the new record must still fit the 32-bit offsets used for the main file.
    if (off < kHeaderSize || uint64_t(off) + len > UINT32_MAX) return false;
    double grown[4];
    // Worked out before the index entry is inserted, because file_box reads the index and
    // insert_entry is handed the new box.
    const bool box_changes = grown_box(box, grown);
    // Record, header length and box go through one descriptor: appending many records
    // is dominated by opening files otherwise.
    zeb::ByteFileWriter main(m_file);
    if (!main.is_open()) return false;
    invalidate();
    // The record is written before its index entry, so that the index does not refer to bytes that
    // are not there yet.
    if (!main.write(off, out.data(), len) || !m_shx->insert_entry(static_cast<unsigned>(get_geometry_count()), off, len,
                                                                 box_changes ? grown : nullptr)) {
        // Keep the two files in step: take the record back out.
        main.truncate(off);
        return false;
    }
    // The count already includes the new entry.
    index = static_cast<unsigned>(get_geometry_count() - 1);
    // The length belongs at byte 24 and the box at byte 36. They are written separately to leave
    // the 8 bytes between them alone, and the box only when it changed.
    unsigned char header[4 + 32];
    zeb::put_u32be(header, static_cast<uint32_t>((uint64_t(off) + len) / 2));
    for (int k = 0; k < 4; ++k) zeb::put_f64le(header + 4 + 8 * k, grown[k]);
    return main.write(24, header, 4) && (!box_changes || main.write(36, header + 4, 32));
}

// Puts the record before the present record i. The position must exist, so this cannot append;
// add_geometry does that.
bool ZEBShpFile::insert_geometry(unsigned i, unsigned char* blob, unsigned long len) {
    if (i >= unsigned(get_geometry_count())) return false;
    std::vector<unsigned char> out;
    double box[4];
    if (!prepare(blob, len, i + 1, out, box)) return false;
    const uint64_t off = m_shx->get_geometry_offset(i);
    if (off < kHeaderSize || off > main_size() || main_size() + uint64_t(len) > UINT32_MAX) return false;
    invalidate();
    if (!m_file->insertBytes(static_cast<uint32_t>(off), static_cast<uint32_t>(len), out.data(), true)) return false;
    // If the index refuses the entry, the inserted bytes are taken out again and the header length
    // is rewritten, so that the index's old offsets fit once more.
    if (!m_shx->insert_geometry(i, off, len)) {
        m_file->deleteBytes(static_cast<uint32_t>(off), static_cast<uint32_t>(len));
        write_main_length();
        return false;
    }
    ZEBShpGeometry caller(blob, len);
    caller.math_bound();
    // An insertion can only widen the box, so growing it is enough. The new record already got
    // number i + 1 in prepare, so renumbering starts behind it.
    return write_main_length() && grow_box(box) && renumber_from(i + 1);
}

// Replaces record i in place; records behind it move when the length changes, but numbers do not.
bool ZEBShpFile::update_geometry(unsigned i, unsigned char* blob, unsigned long len) {
    if (i >= unsigned(get_geometry_count())) return false;
    std::vector<unsigned char> out;
    double box[4];
    if (!prepare(blob, len, i + 1, out, box)) return false;
    const uint64_t off = m_shx->get_geometry_offset(i);
    // The old length is needed to replace the bytes and must be read before the index receives the
    // new one.
    const uint64_t old = m_shx->get_geometry_length(i);
    // off + old is checked against the size first, so the subtraction that follows cannot wrap.
    if (off < kHeaderSize || off + old > main_size() || main_size() - old + len > UINT32_MAX) return false;
    if (!m_shx->update_geometry(i, len)) return false;
    if (!replace_bytes(static_cast<uint32_t>(off), static_cast<uint32_t>(old), out.data(), static_cast<uint32_t>(len)))
        return false;
    if (old != len && !write_main_length()) return false;
    ZEBShpGeometry caller(blob, len);
    caller.math_bound();
    // The old shape may have held an edge of the file box, so growing is not enough and the box is
    // built anew.
    return recompute_box();
}

bool ZEBShpFile::delete_geometry(unsigned i) {
    if (i >= unsigned(get_geometry_count())) return false;
    const uint64_t off = m_shx->get_geometry_offset(i);
    const uint64_t len = m_shx->get_geometry_length(i);
    if (off < kHeaderSize || off + len > main_size()) return false;
    double box[4];
    bool recompute = false;
    // The box has to be taken now, while the record is still in the file and the index still
    // points to it.
    if (const unsigned char* rec = record(i)) {
        zeb::shp_record_bounds(rec, m_info, box);
    } else {
        // A corrupt record may have widened the file box: recompute it.
        empty_box(box);
        recompute = true;
    }
    if (!m_shx->delete_geometry(i)) return false;
    invalidate();
    if (!m_file->deleteBytes(static_cast<uint32_t>(off), static_cast<uint32_t>(len)) || !write_main_length())
        return false;
    // Only a record touching a side of the file box can make it shrink. In a file box of (0, 0,
    // 10, 10), deleting (2, 2, 5, 5) needs no rescan, while (2, 2, 10, 5) reaches max x and does.
    // The tolerance errs towards a rescan.
    if (!zeb::box_is_empty(box)) {
        double fb[4];
        file_box(fb);
        for (int k = 0; k < 4; ++k)
            if (std::fabs(box[k] - fb[k]) <= 1e-10) recompute = true;
    }
    if (recompute && !recompute_box()) return false;
    // The following records have moved down by one, so the record now at i is the first with a
    // wrong number.
    return renumber_from(i);
}

// Adds a point at the end of the last part of record i. The new record is built fully in memory,
// and the checks on its layout and size come before the first write. Records outside the Parts
// family are refused.
bool ZEBShpFile::add_point(unsigned i, double x, double y, double z) {
    const unsigned char* rec = record(i);
    if (rec == nullptr || zeb::shp_family(m_info.type) != zeb::ShpFamily::Parts) return false;
    const int type = m_info.type;
    const std::size_t n = m_info.points;
    // A copy, because rec points into the window buffer, which the writes below give up.
    const std::vector<unsigned char> old(rec, rec + m_recordLength);
    const uint32_t off = m_recordOffset;
    double box[4];
    zeb::shp_record_bounds(old.data(), m_info, box);

    // New layout: the points, then the z section and the m section, each one value longer.
    const std::size_t xy_end = m_info.points_at ? m_info.points_at + 16 * n : 52 + 4 * std::size_t(m_info.parts);
    // Keeps everything up to the last x, y pair: headers, box, counts, part table and points. With
    // three points starting at byte 56 this is 56 + 48 = 104 bytes.
    std::vector<unsigned char> out(old.begin(), old.begin() + xy_end);
    auto append_f64 = [&out](double v) {
        unsigned char b[8];
        zeb::put_f64le(b, v);
        out.insert(out.end(), b, b + 8);
    };
    append_f64(x);
    append_f64(y);
    std::size_t at = xy_end;
    // A section has two doubles followed by one value for each old point: 40 bytes for three
    // points.
    const std::size_t section = 16 + 8 * n;
    // Copies the section at position at from the old record, adds the new point's value and moves
    // on to the next one. A section that is cut short makes the whole call fail.
    auto move_section = [&](double value) {
        if (at == old.size()) return true;  // the record carries no such section
        if (old.size() - at < section) return false;
        out.insert(out.end(), old.begin() + at, old.begin() + at + section);
        append_f64(value);
        at += section;
        return true;
    };
    // The z section comes before the m section, so the order of these two lines matters. The new
    // point gets 0 as its m value.
    if (zeb::shp_has_z(type) && !move_section(z)) return false;
    if (zeb::shp_has_m(type) && !move_section(0.0)) return false;
    out.insert(out.end(), old.begin() + at, old.end());
    if (out.size() > UINT32_MAX || main_size() + uint64_t(out.size() - old.size()) > UINT32_MAX) return false;
    // The part table stays as it is: the last part runs to the end of the points, so raising the
    // count puts the new point into it. This count is little-endian, unlike the two header fields
    // after it.
    zeb::put_u32le(out.data() + 48, static_cast<uint32_t>(n + 1));
    zeb::put_u32be(out.data(), i + 1);
    zeb::put_u32be(out.data() + 4, static_cast<uint32_t>((out.size() - 8) / 2));
    // For a record without points the box becomes the new point itself; otherwise it is widened
    // only on the sides the point exceeds.
    if (zeb::box_is_empty(box)) {
        box[0] = box[2] = x;
        box[1] = box[3] = y;
    } else {
        if (ZEBBase::isGreater_D(x, box[2])) box[2] = x;
        else if (ZEBBase::isSmaller_D(x, box[0])) box[0] = x;
        if (ZEBBase::isGreater_D(y, box[3])) box[3] = y;
        else if (ZEBBase::isSmaller_D(y, box[1])) box[1] = y;
    }
    for (int k = 0; k < 4; ++k) zeb::put_f64le(out.data() + 12 + 8 * k, box[k]);

    if (!m_shx->update_geometry(i, out.size())) return false;
    if (!replace_bytes(off, static_cast<uint32_t>(old.size()), out.data(), static_cast<uint32_t>(out.size())) ||
        !write_main_length())
        return false;
    double fb[4];
    file_box(fb);
    if (zeb::box_is_empty(fb)) {
        std::copy(box, box + 4, fb);
    } else {
        // Axis 0 compares x at positions 0 and 2, axis 1 compares y at 1 and 3.
        for (int axis = 0; axis < 2; ++axis) {
            if (ZEBBase::isGreater_D(box[axis + 2], fb[axis + 2])) fb[axis + 2] = box[axis + 2];
            else if (ZEBBase::isSmaller_D(box[axis], fb[axis])) fb[axis] = box[axis];
        }
    }
    double cur[4];
    file_box(cur);
    // Skips both header writes when the point lies inside the file box.
    if (!std::equal(fb, fb + 4, cur) && !write_box(fb)) return false;
    invalidate();
    return true;
}

// Both copies are attempted even if the first fails; the result is true only when both succeed.
bool ZEBShpFile::CopyTo(const char* path) {
    if (path == nullptr) return false;
    const bool main = zeb::copy_zeb_file(m_file, zeb::path_stem(path) + ".shp");
    const bool index = m_shx->CopyTo(path);
    return main && index;
}

// Writes a new pair holding only the records listed in ids, in that order and numbered from 1; an
// entry listed twice is written twice. The header gets the given box as it is. The unnamed size
// argument is not used: the total is added up from the index.
bool ZEBShpFile::CopyTo_2(const char* path, int* ids, int n, unsigned long, ZEBEnvlopeD box) {
    if (path == nullptr || n < 0 || (n > 0 && ids == nullptr)) return false;
    const unsigned count = static_cast<unsigned>(get_geometry_count());
    const uint64_t size = main_size();
    uint64_t total = kHeaderSize;
    // This first pass checks each id and its extent before any file is created, and it makes the
    // narrowing to 32 bits in the copy loop lossless.
    for (int k = 0; k < n; ++k) {
        if (ids[k] < 0 || unsigned(ids[k]) >= count) return false;
        const uint64_t off = m_shx->get_geometry_offset(ids[k]), len = m_shx->get_geometry_length(ids[k]);
        if (off < kHeaderSize || off + len > size) return false;
        total += len;
    }
    if (total > UINT32_MAX || kHeaderSize + 8 * uint64_t(n) > UINT32_MAX) return false;
    const std::string stem = zeb::path_stem(path);
    // Creating the copy would truncate the records it is read from: a copy onto its own files
    // (under any name or link) is refused.
    const std::string sources[] = {zeb::zeb_file_path(m_file), zeb::zeb_file_path(m_shx->getFile())};
    for (const char* ext : {".shp", ".shx"})
        for (const std::string& source : sources)
            if (zeb::same_file(stem + ext, source)) return false;
    unsigned char header[kHeaderSize];
    // Starting from the source header carries over the header bytes that are not set below.
    if (!m_file->readBytes(0, kHeaderSize, header)) return false;
    zeb::put_i32le(header + 32, get_geometry_type());
    const double b[4] = {box.minx, box.miny, box.maxx, box.maxy};
    for (int k = 0; k < 4; ++k) zeb::put_f64le(header + 36 + 8 * k, b[k]);
    unsigned char index_header[kHeaderSize];
    // The two headers differ only in their length: for three records the index has 100 + 3 * 8 =
    // 124 bytes and stores 62.
    std::memcpy(index_header, header, kHeaderSize);
    zeb::put_u32be(header + 24, static_cast<uint32_t>(total / 2));
    zeb::put_u32be(index_header + 24, static_cast<uint32_t>((kHeaderSize + 8 * uint64_t(n)) / 2));

    std::unique_ptr<ZEBFile, ZEBObjectReleaser> main(zeb::create_zeb_file(stem + ".shp", true, header, kHeaderSize));
    std::unique_ptr<ZEBFile, ZEBObjectReleaser> index(
        zeb::create_zeb_file(stem + ".shx", true, index_header, kHeaderSize));
    if (!main || !index) return false;

    std::vector<unsigned char> entries(8 * std::size_t(n));
    std::vector<unsigned char> chunk;
    uint32_t written = kHeaderSize;  // bytes of the new main file already on disk
    uint32_t running = kHeaderSize;
    for (int k = 0; k < n; ++k) {
        const uint32_t off = static_cast<uint32_t>(m_shx->get_geometry_offset(ids[k]));
        const uint32_t len = static_cast<uint32_t>(m_shx->get_geometry_length(ids[k]));
        const std::size_t at = chunk.size();
        chunk.resize(at + len);
        if (!m_file->readBytes(off, len, chunk.data() + at)) return false;
        // The copy is numbered in its own order.
        zeb::put_u32be(chunk.data() + at, static_cast<uint32_t>(k + 1));
        // Index entries hold offset and length in words. The first record is at 100 / 2 = 50; if
        // it has 28 bytes, its length is 10 and the next offset is 64.
        zeb::put_u32be(entries.data() + 8 * k, running / 2);
        zeb::put_u32be(entries.data() + 8 * k + 4, (len - 8) / 2);
        running += len;
        // Records collect in memory until a chunk is full, and the last one flushes the rest. A
        // record is not split, so a chunk may exceed the limit by part of a record.
        if (chunk.size() >= kWriteChunk || k + 1 == n) {
            if (!main->writeBytes(written, static_cast<uint32_t>(chunk.size()), chunk.data())) return false;
            written += static_cast<uint32_t>(chunk.size());
            chunk.clear();
        }
    }
    // With no records the headers alone make up a complete pair.
    if (n > 0 && !index->writeBytes(kHeaderSize, static_cast<uint32_t>(entries.size()), entries.data())) return false;
    return true;
}

// Copies the main file beside itself with a "t" added to its path, so a.shp becomes a.shpt, and
// has the index make its own copy.
bool ZEBShpFile::CreateTmpFile() {
    const bool main = zeb::copy_zeb_file(m_file, zeb::zeb_file_path(m_file) + "t");
    const bool index = m_shx->CreateTmpFile();
    return main && index;
}
