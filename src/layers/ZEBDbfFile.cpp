/*
 * Reads, creates and edits DBF tables: a header with one 32-byte descriptor per field, then
 * records of equal length. Opening a table turns the descriptors into field offsets and a row
 * count, and the row and cell calls find their bytes from these. Sequential reads share one window
 * buffer, so raw row pointers and row objects borrow its bytes and hold good just until another
 * window is loaded. Edits go straight to the file and call invalidate() first, and those that
 * change the number of rows also rewrite the count in the header.
 */
#include "layers/ZEBDbfFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBFile.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBLayerPath.h"

namespace {
constexpr uint32_t kFileHeader = 32;
constexpr unsigned char kTerminator = 0x0D;
constexpr unsigned char kEndMarker = 0x1A;
// Sequential reads are served from a window of consecutive records.
constexpr std::size_t kReadWindow = 32 * 1024;
constexpr std::size_t kWriteChunk = 1 << 20;

// The cell without leading and trailing blanks; a single blank when nothing is left.
std::pair<const unsigned char*, std::size_t> trimmed(const unsigned char* cell, std::size_t width) {
    // Static, because the caller receives a pointer to it. A cell of width 0 also ends here, so
    // the returned length is at least 1.
    static const unsigned char blank = ' ';
    std::size_t b = 0;
    while (b < width && cell[b] == ' ') ++b;
    if (b == width) return {&blank, 1};
    // Stops at b at the latest. In the five bytes "  ab ", b is 2 and e is 4, which yields the two
    // bytes "ab".
    std::size_t e = width;
    while (e > b && cell[e - 1] == ' ') --e;
    return {cell + b, e - b};
}

// Copies member by member to fixed positions, so the stored 32 bytes don't depend on how the
// compiler lays out field_element. The reserved bytes are written too, which lets a descriptor
// pass through load_descriptor and back unchanged.
void store_descriptor(unsigned char* out, const field_element& f) {
    std::memcpy(out, f.name, 11);
    out[11] = static_cast<unsigned char>(f.type);
    std::memcpy(out + 12, f.reserved1, 4);
    out[16] = f.length;
    out[17] = f.decimal;
    std::memcpy(out + 18, f.reserved2, 14);
}

field_element load_descriptor(const unsigned char* in) {
    field_element f;
    // All 11 bytes are taken as they stand, so a name that fills them has no terminating zero;
    // readers must bound its length.
    std::memcpy(f.name, in, 11);
    f.type = static_cast<char>(in[11]);
    std::memcpy(f.reserved1, in + 12, 4);
    f.length = in[16];
    f.decimal = in[17];
    std::memcpy(f.reserved2, in + 18, 14);
    return f;
}
}  // namespace

// ---- ZEBDbfRow ----

ZEBDbfRow::ZEBDbfRow(void* raw, unsigned long len, field_element* fields, unsigned n)
    : m_raw(static_cast<unsigned char*>(raw)), m_len(len), m_fields(fields), m_count(fields ? n : 0),
      m_offsets(nullptr) {
    m_cell[0] = '\0';
    if (m_count == 0) return;
    m_offsets = static_cast<unsigned*>(ZEBMalloc(sizeof(unsigned) * m_count));
    if (m_offsets == nullptr) {
        // With a count of 0 every cell access fails its range check, so the missing offsets are
        // never read.
        m_count = 0;
        return;
    }
    // Byte 0 of a record is the deletion flag, so cells start at 1. Field lengths 10, 5 and 8 give
    // the offsets 1, 11 and 16.
    unsigned at = 1;
    for (unsigned i = 0; i < m_count; ++i) {
        m_offsets[i] = at;
        at += m_fields[i].length;
    }
}

// The record bytes are not freed here: a row made by read_datarow points into the table's window
// buffer. Storage that the row does own is given back through clear().
ZEBDbfRow::~ZEBDbfRow() { ZEBFree(m_offsets); }

// Makes an empty record of one flag byte plus all field lengths, so lengths 10, 5 and 8 give 24
// bytes. The caller owns the ZEBMalloc block; on failure the result is null and len stays 0.
void* ZEBDbfRow::create(field_element* fields, unsigned n, unsigned long& len) {
    len = 0;
    if (n > 0 && fields == nullptr) return nullptr;
    std::size_t size = 1;
    for (unsigned i = 0; i < n; ++i) size += fields[i].length;
    void* raw = ZEBMalloc(size);
    if (raw == nullptr) return nullptr;
    // Blank cells and a blank deletion flag: readers skip records flagged '*'.
    std::memset(raw, ' ', size);
    len = static_cast<unsigned long>(size);
    return raw;
}

const char* ZEBDbfRow::get_cell_string(unsigned i) {
    if (i >= m_count || m_raw == nullptr) return nullptr;
    const unsigned width = m_fields[i].length;
    // The record may be shorter than the fields claim. The sum is taken in 64 bits so that it
    // cannot wrap around and pass the test.
    if (uint64_t(m_offsets[i]) + width > m_len) return nullptr;
    auto [text, n] = trimmed(m_raw + m_offsets[i], width);
    std::memcpy(m_cell, text, n);
    m_cell[n] = '\0';
    return m_cell;
}

// Changes the record bytes in memory only; the file changes when they are handed to update_row,
// insert_row or add_row.
bool ZEBDbfRow::set_cell_string(unsigned i, const char* text) {
    if (i >= m_count || m_raw == nullptr || text == nullptr) return false;
    const std::size_t width = m_fields[i].length;
    if (uint64_t(m_offsets[i]) + width > m_len) return false;
    unsigned char* cell = m_raw + m_offsets[i];
    const std::size_t n = std::strlen(text);
    // Text as long as the cell or longer is cut to the width and fills it completely, without a
    // terminating zero.
    if (n >= width) {
        std::memcpy(cell, text, width);
        return true;
    }
    std::memset(cell, ' ', width);
    const char type = m_fields[i].type;
    // Numbers are aligned right, everything else left. In a cell of width 5, "42" starts at 3 for
    // type 'N', giving "   42", and at 0 for type 'C', giving "42   ".
    const std::size_t at = (type == 'F' || type == 'N') ? width - n : 0;
    std::memcpy(cell + at, text, n);
    return true;
}

void ZEBDbfRow::clear() {
    ZEBFree(m_raw);
    ZEBFree(m_offsets);
    m_raw = nullptr;
    m_offsets = nullptr;
    m_len = 0;
    m_count = 0;
}

// ---- ZEBDbfFile ----

ZEBDbfFile::~ZEBDbfFile() { ZEBReleaseObject(m_file); }

ZEBDbfFile* ZEBDbfFile::open(const char* path, bool, const char* ext) {
    if (path == nullptr || ext == nullptr) return nullptr;
    ZEBFile* file = zeb::open_zeb_file(zeb::resolve_companion(path, ext));
    if (file == nullptr) return nullptr;
    // From here on the table owns the file, so each early return below releases both.
    std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> dbf(new ZEBDbfFile(file));
    uint32_t high = 0;
    // Offsets in the table are 32-bit: rows past 4 GiB are out of reach.
    const uint64_t size = std::min<uint64_t>(file->getFileSize(&high) | (uint64_t(high) << 32), UINT32_MAX);
    unsigned char head[kFileHeader];
    if (size < kFileHeader || !file->readBytes(0, kFileHeader, head)) return nullptr;
    const int32_t count = zeb::get_i32le(head + 4);
    const unsigned hl = zeb::get_u16le(head + 8);
    const unsigned rl = zeb::get_u16le(head + 10);
    // The smallest header is the fixed 32 bytes plus one terminator byte, and a record holds at
    // least its deletion flag. The latter also keeps the division by rl below from dividing by
    // zero.
    if (hl < kFileHeader + 1 || hl > size || rl < 1) return nullptr;
    std::vector<unsigned char> desc(hl - kFileHeader);
    if (!file->readBytes(kFileHeader, static_cast<uint32_t>(desc.size()), desc.data())) return nullptr;
    // Descriptors run up to the 0x0D terminator; some writers pad the header behind it.
    uint64_t cells = 1;
    for (std::size_t at = 0; at + 32 <= desc.size() && desc[at] != kTerminator; at += 32) {
        const field_element f = load_descriptor(desc.data() + at);
        cells += f.length;
        dbf->m_fields.push_back(f);
    }
    // Every cell must lie inside the record. get_cell_string on the table relies on this and does
    // not check offsets again. A record longer than its cells is accepted.
    if (cells > rl) return nullptr;
    dbf->m_fieldCount = static_cast<unsigned>(dbf->m_fields.size());
    dbf->m_headerLength = hl;
    dbf->m_recordLength = rl;
    unsigned at = 1;
    for (const field_element& f : dbf->m_fields) {
        dbf->m_offsets.push_back(at);
        at += f.length;
        // strnlen stops after 11 bytes, for names that fill the whole array without a zero.
        dbf->m_names.emplace_back(f.name, strnlen(f.name, sizeof f.name));
    }
    // Trust no more records than the file holds.
    const uint64_t fits = (size - hl) / rl;
    // A negative stored count becomes 0. With a stored count of 1000, records of 10 bytes and 5001
    // bytes behind the header, fits is 500 and 500 rows are used.
    dbf->m_count = count < 0 ? 0 : static_cast<unsigned>(std::min<uint64_t>(uint64_t(count), fits));
    return dbf.release();
}

ZEBDbfFile* ZEBDbfFile::open(const char* path, bool unused) { return open(path, unused, "dbf"); }

bool ZEBDbfFile::create_dbffile(const char* path, const char* ext, field_element* fields, int n, unsigned char year,
                                unsigned char month, unsigned char day, bool overwrite) {
    if (path == nullptr || ext == nullptr || fields == nullptr || n <= 0) return false;
    // 32 fixed bytes, 32 per field and the terminator: two fields make 97. Header and record
    // lengths are stored in 16 bits, which limits a table to 2046 fields.
    const uint64_t hl = 32 * uint64_t(n) + 33;
    uint64_t rl = 1;
    for (int i = 0; i < n; ++i) rl += fields[i].length;
    if (hl > 0xFFFF || rl > 0xFFFF) return false;
    // One byte more than the header, for the end marker of a table without rows. The zero fill
    // also leaves the row count at bytes 4 to 7 at 0.
    std::vector<unsigned char> image(hl + 1, 0);
    image[0] = 3;
    image[1] = year;
    image[2] = month;
    image[3] = day;
    zeb::put_u16le(image.data() + 8, static_cast<uint16_t>(hl));
    zeb::put_u16le(image.data() + 10, static_cast<uint16_t>(rl));
    for (int i = 0; i < n; ++i) store_descriptor(image.data() + 32 + 32 * i, fields[i]);
    image[hl - 1] = kTerminator;
    image[hl] = kEndMarker;
    ZEBFile* file = zeb::create_zeb_file(zeb::path_stem(path) + "." + ext, overwrite, image.data(),
                                         static_cast<uint32_t>(image.size()));
    if (file == nullptr) return false;
    ZEBReleaseObject(file);
    return true;
}

bool ZEBDbfFile::create_dbffile(const char* path, field_element* fields, int n, unsigned char year,
                                unsigned char month, unsigned char day, bool overwrite) {
    return create_dbffile(path, "dbf", fields, n, year, month, day, overwrite);
}

// The pointer leads into the table's own name list, so the caller must not free it.
char* ZEBDbfFile::get_field_name(unsigned i) { return i < m_fieldCount ? m_names[i].data() : nullptr; }
char ZEBDbfFile::get_field_type(unsigned i) const { return i < m_fieldCount ? m_fields[i].type : ' '; }
unsigned ZEBDbfFile::get_field_length(unsigned i) const { return i < m_fieldCount ? m_fields[i].length : 0; }
unsigned ZEBDbfFile::get_field_decimal(unsigned i) const { return i < m_fieldCount ? m_fields[i].decimal : 0; }
unsigned ZEBDbfFile::get_filed_offset(unsigned i) const { return i < m_fieldCount ? m_offsets[i] : 0; }

unsigned char* ZEBDbfFile::read_datarow(unsigned i, unsigned long& len) {
    len = 0;
    if (i >= m_count) return nullptr;
    if (m_windowCount == 0 || i < m_windowFirst || i >= m_windowFirst + m_windowCount) {
        // A record length of 100 gives windows of 327 rows, so asking for row 1000 loads 1000 to
        // 1326. Records longer than the window still load one at a time, and near the end the
        // window shrinks to the rows left.
        const unsigned want = static_cast<unsigned>(
            std::min<uint64_t>(std::max<std::size_t>(1, kReadWindow / m_recordLength), m_count - i));
        const std::size_t bytes = std::size_t(want) * m_recordLength;
        if (m_buffer.size() < bytes) m_buffer.resize(bytes);
        // Marked empty before the read, because a failed read may leave the buffer partly
        // overwritten and the old range would then describe wrong bytes.
        m_windowCount = 0;
        const uint64_t at = m_headerLength + uint64_t(i) * m_recordLength;
        if (at + bytes > UINT32_MAX || !m_file->readBytes(static_cast<uint32_t>(at), static_cast<uint32_t>(bytes), m_buffer.data()))
            return nullptr;
        m_windowFirst = i;
        m_windowCount = want;
    }
    len = m_recordLength;
    return m_buffer.data() + std::size_t(i - m_windowFirst) * m_recordLength;
}

// The caller releases the returned row, but its bytes and field list belong to this table. It must
// not be used after the table is gone or after a read has loaded another window.
ZEBDataRow* ZEBDbfFile::read_datarow(unsigned i) {
    unsigned long len = 0;
    unsigned char* raw = read_datarow(i, len);
    if (raw == nullptr) return nullptr;
    return new ZEBDbfRow(raw, len, m_fields.data(), m_fieldCount);
}

// Unlike the row's method of the same name, this returns a fresh ZEBMalloc block that the caller
// frees.
char* ZEBDbfFile::get_cell_string(unsigned row, unsigned field) {
    if (field >= m_fieldCount) return nullptr;
    unsigned long len = 0;
    const unsigned char* raw = read_datarow(row, len);
    if (raw == nullptr) return nullptr;
    auto [text, n] = trimmed(raw + m_offsets[field], m_fields[field].length);
    char* out = static_cast<char*>(ZEBMalloc(n + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

bool ZEBDbfFile::write_count() {
    unsigned char b[4];
    zeb::put_u32le(b, m_count);
    return m_file->writeBytes(4, 4, b);
}

bool ZEBDbfFile::add_row(void* raw, unsigned long len, unsigned& index) {
    if (raw == nullptr || len != m_recordLength) return false;
    const uint64_t at = m_headerLength + uint64_t(m_count) * m_recordLength;
    // The count stays within a signed 32-bit value because open reads it as one and takes negative
    // counts as 0.
    if (at + len > UINT32_MAX || m_count >= INT32_MAX) return false;
    invalidate();
    // Inserted, so that a trailing end marker stays last; the record and the count go
    // through one descriptor (appending many rows is dominated by opening files otherwise).
    zeb::ByteFileWriter out(m_file);
    if (!out.is_open()) return false;
    const uint64_t size = out.size();
    // The tail is whatever follows the last record. With a header of 97, ten records of 21 bytes
    // and an end marker, at is 307, size is 308 and the tail is 1. A longer tail, or a file ending
    // before at, takes the general insert.
    if (size >= at && size - at <= zeb::ByteFileWriter::kShortTail) {
        if (!out.insert_before_short_tail(at, raw, len)) return false;
    } else if (!m_file->insertBytes(static_cast<uint32_t>(at), static_cast<uint32_t>(len), raw, true)) {
        return false;
    }
    index = m_count++;
    unsigned char b[4];
    zeb::put_u32le(b, m_count);
    return out.write(4, b, 4);
}

// The new record takes index i and the rows from i on move up by one. An index equal to the row
// count is refused, so appending needs add_row.
bool ZEBDbfFile::insert_row(unsigned i, void* raw, unsigned long len) {
    if (raw == nullptr || len != m_recordLength || i >= m_count) return false;
    const uint64_t at = m_headerLength + uint64_t(i) * m_recordLength;
    invalidate();
    if (!m_file->insertBytes(static_cast<uint32_t>(at), static_cast<uint32_t>(len), raw, true)) return false;
    ++m_count;
    return write_count();
}

bool ZEBDbfFile::update_row(unsigned i, void* raw, unsigned long len) {
    if (raw == nullptr || len != m_recordLength || i >= m_count) return false;
    invalidate();
    return m_file->writeBytes(m_headerLength + i * m_recordLength, static_cast<uint32_t>(len), raw);
}

// Removes the record's bytes instead of flagging it with '*', so every later row moves down by one
// index. To delete several rows by index, go from the highest to the lowest.
bool ZEBDbfFile::delete_row(unsigned i) {
    if (i >= m_count) return false;
    invalidate();
    if (!m_file->deleteBytes(m_headerLength + i * m_recordLength, m_recordLength)) return false;
    --m_count;
    return write_count();
}

bool ZEBDbfFile::CopyTo(const char* path, int* ids, int n) {
    if (path == nullptr || n < 0 || (n > 0 && ids == nullptr)) return false;
    // All ids are checked before the target is created, so a bad one leaves an existing target
    // untouched. Rows are copied in the order given, and a repeated id is copied again.
    for (int k = 0; k < n; ++k)
        if (ids[k] < 0 || unsigned(ids[k]) >= m_count) return false;
    const uint64_t total = m_headerLength + uint64_t(n) * m_recordLength + 1;
    if (total > UINT32_MAX) return false;
    const std::string target = zeb::path_stem(path) + ".dbf";
    // Creating the copy would truncate the rows it is read from (the same file under any
    // name or link): refused.
    if (zeb::same_file(target, zeb::zeb_file_path(m_file))) return false;
    // The whole header, padding behind the descriptors included, so the records stay
    // where the header length says.
    std::vector<unsigned char> header(m_headerLength);
    if (!m_file->readBytes(0, m_headerLength, header.data())) return false;
    zeb::put_u32le(header.data() + 4, static_cast<uint32_t>(n));
    std::unique_ptr<ZEBFile, ZEBObjectReleaser> out(zeb::create_zeb_file(
        target, true, header.data(), static_cast<uint32_t>(header.size())));
    if (!out) return false;
    std::vector<unsigned char> chunk;
    uint32_t written = m_headerLength;
    // The extra pass at k == n appends the end marker and writes what is left in the chunk. With n
    // of 0 it is the only pass, and the copy holds just header and marker.
    for (int k = 0; k <= n; ++k) {
        if (k < n) {
            const std::size_t at = chunk.size();
            chunk.resize(at + m_recordLength);
            if (!m_file->readBytes(m_headerLength + unsigned(ids[k]) * m_recordLength, m_recordLength, chunk.data() + at))
                return false;
        } else {
            chunk.push_back(kEndMarker);
        }
        if (chunk.size() >= kWriteChunk || k == n) {
            if (!out->writeBytes(written, static_cast<uint32_t>(chunk.size()), chunk.data())) return false;
            written += static_cast<uint32_t>(chunk.size());
            chunk.clear();
        }
    }
    return true;
}

bool ZEBDbfFile::CopyTo(const char* path) {
    return path != nullptr && zeb::copy_zeb_file(m_file, zeb::path_stem(path) + ".dbf");
}

// The copy lies beside the table, with a "t" added to the full name: roads.dbf becomes roads.dbft.
bool ZEBDbfFile::CreateTmpFile() {
    return zeb::copy_zeb_file(m_file, zeb::zeb_file_path(m_file) + "t");
}
