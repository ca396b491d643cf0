#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "layers/ZEBDataRow.h"

class ZEBFile;

// One field descriptor exactly as a dBASE III header stores it (32 bytes). Bytes 12-15
// and 18-31 are kept as given and not interpreted.
#pragma pack(push, 1)
struct ZEB_API field_element {
    char name[11];            // NUL padded; 11 characters leave no terminator
    char type;                // 'C' character, 'D' date, 'F' float, 'N' numeric
    unsigned char reserved1[4];
    unsigned char length;
    unsigned char decimal;
    unsigned char reserved2[14];
};
#pragma pack(pop)
static_assert(sizeof(field_element) == 32, "a field descriptor is 32 bytes");
static_assert(offsetof(field_element, type) == 11 && offsetof(field_element, length) == 16 &&
                  offsetof(field_element, decimal) == 17,
              "descriptor layout");

// A row over one raw dBASE record (deletion flag, then the cells). The record is not
// copied; clear() frees it (and the offsets) with ZEBFree, the destructor frees the
// offsets only.
class ZEB_API ZEBDbfRow : public ZEBDataRow {
public:
    ZEBDbfRow(void* raw, unsigned long len, field_element* fields, unsigned n);
    ~ZEBDbfRow() override;
    ZEBDbfRow(const ZEBDbfRow&) = delete;
    ZEBDbfRow& operator=(const ZEBDbfRow&) = delete;

    // A new blank record (deletion flag ' ', every cell blanks) from ZEBMalloc.
    static void* create(field_element* fields, unsigned n, unsigned long& len);

    void* get_hdatarow(unsigned long& len) { len = m_len; return m_raw; }
    // The trimmed cell text (a single blank for an all-blank cell), in this row's buffer.
    const char* get_cell_string(unsigned i) override;
    // Blanks the cell and writes the text right-aligned for 'F' and 'N', left-aligned
    // otherwise; a text as long as the cell or longer is cut to the cell width.
    bool set_cell_string(unsigned i, const char* text) override;
    void clear() override;

private:
    unsigned char* m_raw;
    unsigned long m_len;
    field_element* m_fields;
    unsigned m_count;
    unsigned* m_offsets;
    char m_cell[256];
};

// A dBASE III table. Rows from read_datarow are views over this object's record cache:
// valid until the next record operation on the same table; release them, never clear them.
class ZEB_API ZEBDbfFile : public ZEBGenericMP<ZEBDbfFile, 10>, public ZEBObject {
public:
    ~ZEBDbfFile() override;
    ZEBDbfFile(const ZEBDbfFile&) = delete;
    ZEBDbfFile& operator=(const ZEBDbfFile&) = delete;

    // Opens stem.ext (found in any letter case); null when it does not open or its header
    // is inconsistent (descriptors past the header, cells past the record length).
    static ZEBDbfFile* open(const char* path, bool unused, const char* ext);
    static ZEBDbfFile* open(const char* path, bool unused = false);
    // Writes an empty table: header, n descriptors, 0x0D, end marker 0x1A.
    static bool create_dbffile(const char* path, const char* ext, field_element* fields, int n, unsigned char year,
                               unsigned char month, unsigned char day, bool overwrite);
    static bool create_dbffile(const char* path, field_element* fields, int n, unsigned char year,
                               unsigned char month, unsigned char day, bool overwrite);

    unsigned get_row_count() const { return m_count; }
    unsigned get_field_count() const { return m_fieldCount; }
    field_element* get_fields() { return m_fields.data(); }
    // A terminated copy of the descriptor's name; null out of range.
    char* get_field_name(unsigned i);
    char get_field_type(unsigned i) const;
    unsigned get_field_length(unsigned i) const;
    unsigned get_field_decimal(unsigned i) const;
    unsigned get_filed_offset(unsigned i) const;
    unsigned get_record_length() const { return m_recordLength; }
    unsigned get_header_length() const { return m_headerLength; }

    unsigned char* read_datarow(unsigned i, unsigned long& len);
    ZEBDataRow* read_datarow(unsigned i);
    // A new trimmed copy of a cell (ZEBMalloc; free it with ZEBFree); null out of range.
    char* get_cell_string(unsigned row, unsigned field);

    // Records must be exactly one record length long.
    bool add_row(void* raw, unsigned long len, unsigned& index);
    bool insert_row(unsigned i, void* raw, unsigned long len);
    bool update_row(unsigned i, void* raw, unsigned long len);
    bool delete_row(unsigned i);

    // Writes stem.dbf holding this table's header and records ids[0..n-1] in that order;
    // false, nothing written, when stem.dbf is this table's own file.
    bool CopyTo(const char* path, int* ids, int n);
    // Copies the file to stem.dbf, replacing an existing file.
    bool CopyTo(const char* path);
    bool CreateTmpFile();
    bool begin_edit() { return true; }
    bool end_edit() { return true; }
    ZEBFile* getFile() { return m_file; }

private:
    explicit ZEBDbfFile(ZEBFile* file) : m_file(file) {}
    bool write_count();
    void invalidate() { m_windowCount = 0; }

    ZEBFile* m_file;
    unsigned m_count = 0;
    unsigned m_headerLength = 0;
    unsigned m_fieldCount = 0;
    std::vector<field_element> m_fields;
    std::vector<unsigned> m_offsets;
    std::vector<std::string> m_names;
    unsigned m_recordLength = 0;
    // Record cache: a window of consecutive records.
    unsigned m_windowFirst = 0;
    unsigned m_windowCount = 0;
    std::vector<unsigned char> m_buffer;
};
