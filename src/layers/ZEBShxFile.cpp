/*
 * Keeps the record index of a shapefile in step between disk and memory. open() checks the
 * 100-byte header and loads the entries into a flat array of word pairs; the getters then answer
 * from that array without touching the file. Single-field setters write to the file first and
 * change memory only on success, while insert, update and delete also shift the offsets of the
 * records that follow and rewrite those entries. On disk, lengths and offsets count 16-bit words,
 * so the methods halve and double at the boundary.
 */
#include "layers/ZEBShxFile.h"

#include <algorithm>

#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBFile.h"
#include "layers/ZEBLayerPath.h"

namespace {
// The first entry starts here, so entry i lies at byte 100 + 8 * i.
constexpr uint32_t kHeaderSize = 100;
// The largest word count that a 32-bit field can hold.
constexpr uint64_t kMaxWords = UINT32_MAX;
}  // namespace

ZEBShxFile::~ZEBShxFile() { ZEBReleaseObject(m_file); }

// Once shx exists it owns the file through its destructor, so the failure paths release shx alone.
ZEBShxFile* ZEBShxFile::open(const char* path, bool) {
    if (path == nullptr) return nullptr;
    ZEBFile* file = zeb::open_zeb_file(path);
    if (file == nullptr) return nullptr;
    auto* shx = new ZEBShxFile(file);
    unsigned char header[kHeaderSize];
    uint32_t high = 0;
    const uint64_t size = file->getFileSize(&high) | (uint64_t(high) << 32);
    if (size < kHeaderSize || !file->readBytes(0, kHeaderSize, header)) {
        ZEBReleaseObject(shx);
        return nullptr;
    }
    // The header states the file length in words: 62 words are 124 bytes, which leaves (124 - 100)
    // / 8 = 3 entries.
    const uint64_t bytes = uint64_t(zeb::get_u32be(header + 24)) * 2;
    uint64_t count = bytes > kHeaderSize ? (bytes - kHeaderSize) / 8 : 0;
    // Trust no more entries than the file holds.
    count = std::min<uint64_t>(count, (size - kHeaderSize) / 8);
    // Keeps 8 * count within a signed 32-bit range, so the 32-bit byte positions and transfer
    // sizes used here cannot wrap.
    count = std::min<uint64_t>(count, INT32_MAX / 8);
    // The type and the box are little-endian, unlike the file length and the entries.
    shx->m_type = zeb::get_i32le(header + 32);
    shx->m_minx = zeb::get_f64le(header + 36);
    shx->m_miny = zeb::get_f64le(header + 44);
    shx->m_maxx = zeb::get_f64le(header + 52);
    shx->m_maxy = zeb::get_f64le(header + 60);
    std::vector<unsigned char> raw(count * 8);
    if (count && !file->readBytes(kHeaderSize, static_cast<uint32_t>(raw.size()), raw.data())) {
        ZEBReleaseObject(shx);
        return nullptr;
    }
    // Two words per record: the offset at 2 * i, the content length at 2 * i + 1.
    shx->m_entries.resize(count * 2);
    for (uint64_t k = 0; k < count * 2; ++k) shx->m_entries[k] = zeb::get_u32be(raw.data() + 4 * k);
    shx->m_count = static_cast<int>(count);
    return shx;
}

// The cached value changes only after the write succeeds, so a failed call leaves the getter
// answering the old value.
bool ZEBShxFile::write_double(uint32_t at, double v, double& cached) {
    unsigned char b[8];
    zeb::put_f64le(b, v);
    if (!m_file->writeBytes(at, 8, b)) return false;
    cached = v;
    return true;
}

bool ZEBShxFile::set_min_x(double v) { return write_double(36, v, m_minx); }
bool ZEBShxFile::set_min_y(double v) { return write_double(44, v, m_miny); }
bool ZEBShxFile::set_max_x(double v) { return write_double(52, v, m_maxx); }
bool ZEBShxFile::set_max_y(double v) { return write_double(60, v, m_maxy); }

// Writes the four bounds with one call, so the cached box changes as a whole or not at all.
bool ZEBShxFile::write_box(const double box[4]) {
    unsigned char b[32];
    for (int k = 0; k < 4; ++k) zeb::put_f64le(b + 8 * k, box[k]);
    if (!m_file->writeBytes(36, 32, b)) return false;
    m_minx = box[0];
    m_miny = box[1];
    m_maxx = box[2];
    m_maxy = box[3];
    return true;
}

// Derives the length from m_count, so call it after the count has changed. With 3 records it
// stores (100 + 24) / 2 = 62.
bool ZEBShxFile::write_file_length() {
    unsigned char b[4];
    zeb::put_u32be(b, static_cast<uint32_t>((kHeaderSize + 8 * uint64_t(m_count)) / 2));
    return m_file->writeBytes(24, 4, b);
}

bool ZEBShxFile::write_entries(unsigned from) {
    // Nothing lies behind the last entry, so an append or the removal of the last record ends here
    // with success.
    if (from >= unsigned(m_count)) return true;
    std::vector<unsigned char> raw((m_count - from) * std::size_t(8));
    for (std::size_t k = 0; k < raw.size() / 4; ++k) zeb::put_u32be(raw.data() + 4 * k, m_entries[2 * std::size_t(from) + k]);
    return m_file->writeBytes(kHeaderSize + 8 * from, static_cast<uint32_t>(raw.size()), raw.data());
}

// A stored 50 gives byte 100. An index out of range gives 0.
unsigned long ZEBShxFile::get_geometry_offset(unsigned i) const {
    if (i >= unsigned(m_count)) return 0;
    return static_cast<unsigned long>(m_entries[2 * std::size_t(i)]) * 2;
}

unsigned long ZEBShxFile::get_geometry_length(unsigned i) const {
    if (i >= unsigned(m_count)) return 0;
    // The stored length leaves out the 8-byte record header: 10 words give 28 bytes. A real entry
    // therefore answers at least 8, and 0 means out of range.
    return static_cast<unsigned long>(m_entries[2 * std::size_t(i) + 1]) * 2 + 8;
}

// Changes this one entry; the offsets of other records stay as they are.
bool ZEBShxFile::set_geometry_offset(unsigned i, unsigned long bytes) {
    if (i >= unsigned(m_count) || bytes / 2 > kMaxWords) return false;
    unsigned char b[4];
    zeb::put_u32be(b, static_cast<uint32_t>(bytes / 2));
    if (!m_file->writeBytes(kHeaderSize + 8 * i, 4, b)) return false;
    m_entries[2 * std::size_t(i)] = static_cast<uint32_t>(bytes / 2);
    return true;
}

bool ZEBShxFile::set_geometry_length(unsigned i, unsigned long bytes) {
    // The test for less than 8 must come before the subtraction, which would wrap around in
    // unsigned arithmetic.
    if (i >= unsigned(m_count) || bytes < 8 || (bytes - 8) / 2 > kMaxWords) return false;
    unsigned char b[4];
    zeb::put_u32be(b, static_cast<uint32_t>((bytes - 8) / 2));
    if (!m_file->writeBytes(kHeaderSize + 8 * i + 4, 4, b)) return false;
    m_entries[2 * std::size_t(i) + 1] = static_cast<uint32_t>((bytes - 8) / 2);
    return true;
}

bool ZEBShxFile::add_geometry(unsigned long offset, unsigned long length, unsigned& index) {
    if (!insert_geometry(static_cast<unsigned>(m_count), offset, length)) return false;
    // insert_geometry has already raised m_count, so the new record is the last one.
    index = static_cast<unsigned>(m_count - 1);
    return true;
}

bool ZEBShxFile::insert_geometry(unsigned i, unsigned long offset, unsigned long length) {
    return insert_entry(i, offset, length, nullptr);
}

// Puts the new entry into the file, then into memory, then rewrites the shifted entries, the file
// length and, if given, the box. The range checks come first, so a refused call changes nothing.
bool ZEBShxFile::insert_entry(unsigned i, unsigned long offset, unsigned long length, const double* box) {
    if (i > unsigned(m_count) || m_count >= INT32_MAX / 8 || length < 8) return false;
    if (offset / 2 > kMaxWords || (length - 8) / 2 > kMaxWords) return false;
    // Checked before anything changes: the following records move up by length.
    for (std::size_t k = i; k < std::size_t(m_count); ++k)
        if (m_entries[2 * k] + uint64_t(length / 2) > kMaxWords) return false;
    const uint32_t entry[2] = {static_cast<uint32_t>(offset / 2), static_cast<uint32_t>((length - 8) / 2)};
    unsigned char b[8];
    zeb::put_u32be(b, entry[0]);
    zeb::put_u32be(b + 4, entry[1]);
    // The writes of one insert share one descriptor; an append to a file that ends with
    // its last entry is a plain write.
    zeb::ByteFileWriter out(m_file);
    if (!out.is_open()) return false;
    const uint64_t end = kHeaderSize + 8 * uint64_t(m_count);
    // The short path needs the file to end exactly behind its last entry; with bytes beyond that
    // point the entry has to be inserted in front of them.
    if (i == unsigned(m_count) && out.size() == end) {
        if (!out.write(end, b, 8)) {
            // Cuts off whatever part of the entry was written, so the file ends with its last
            // entry again.
            out.truncate(end);
            return false;
        }
    } else if (!m_file->insertBytes(kHeaderSize + 8 * i, 8, b, true)) {
        return false;
    }
    // Runs before the new entry goes into the array, so index k still names the old records. A new
    // record of 28 bytes moves each later offset up by 14 words.
    for (std::size_t k = i; k < std::size_t(m_count); ++k) m_entries[2 * k] += static_cast<uint32_t>(length / 2);
    m_entries.insert(m_entries.begin() + 2 * std::size_t(i), entry, entry + 2);
    ++m_count;
    // Entry i is already in the file; only the entries behind it have new offsets.
    bool ok = write_entries(i + 1);
    unsigned char words[4];
    zeb::put_u32be(words, static_cast<uint32_t>((kHeaderSize + 8 * uint64_t(m_count)) / 2));
    ok = ok && out.write(24, words, 4);
    if (ok && box != nullptr) {
        unsigned char raw[32];
        for (int k = 0; k < 4; ++k) zeb::put_f64le(raw + 8 * k, box[k]);
        ok = out.write(36, raw, 32);
        if (ok) {
            m_minx = box[0];
            m_miny = box[1];
            m_maxx = box[2];
            m_maxy = box[3];
        }
    }
    return ok;
}

// Resizes record i. Its own offset stays, and the later ones move by the difference: from 28 to 36
// bytes, delta is 4 words and the stored length becomes 14.
bool ZEBShxFile::update_geometry(unsigned i, unsigned long length) {
    if (i >= unsigned(m_count) || length < 8 || (length - 8) / 2 > kMaxWords) return false;
    const unsigned long old = get_geometry_length(i);
    if (old == length) return true;
    // Signed, because a record may also shrink and pull the later offsets down.
    const int64_t delta = (int64_t(length) - int64_t(old)) / 2;
    // Checked before anything changes.
    for (std::size_t k = std::size_t(i) + 1; k < std::size_t(m_count); ++k) {
        const int64_t v = int64_t(m_entries[2 * k]) + delta;
        if (v < 0 || v > int64_t(kMaxWords)) return false;
    }
    for (std::size_t k = std::size_t(i) + 1; k < std::size_t(m_count); ++k)
        m_entries[2 * k] = static_cast<uint32_t>(int64_t(m_entries[2 * k]) + delta);
    m_entries[2 * std::size_t(i) + 1] = static_cast<uint32_t>((length - 8) / 2);
    return write_entries(i);
}

bool ZEBShxFile::delete_geometry(unsigned i) {
    if (i >= unsigned(m_count)) return false;
    // Must be read before the erase, after which index i names the next record.
    const uint32_t words = static_cast<uint32_t>(get_geometry_length(i) / 2);
    if (!m_file->deleteBytes(kHeaderSize + 8 * i, 8)) return false;
    m_entries.erase(m_entries.begin() + 2 * std::size_t(i), m_entries.begin() + 2 * std::size_t(i) + 2);
    --m_count;
    // The former record i + 1 now sits at i, so the shift starts there; an offset smaller than the
    // removed length stops at 0 instead of wrapping.
    for (std::size_t k = i; k < std::size_t(m_count); ++k)
        m_entries[2 * k] = m_entries[2 * k] >= words ? m_entries[2 * k] - words : 0;
    return write_entries(i) && write_file_length();
}

bool ZEBShxFile::CopyTo(const char* path) {
    return path != nullptr && zeb::copy_zeb_file(m_file, zeb::path_stem(path) + ".shx");
}

bool ZEBShxFile::CreateTmpFile() {
    // Appends the letter to the whole name, so a file ending in .shx gets a copy ending in .shxt.
    return zeb::copy_zeb_file(m_file, zeb::zeb_file_path(m_file) + "t");
}
