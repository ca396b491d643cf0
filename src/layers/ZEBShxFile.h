#pragma once

#include <cstdint>
#include <vector>

#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

class ZEBFile;
class ZEBShpFile;

// The index file of a shapefile (or of a VTN edit store): a 100-byte header and one 8-byte
// entry per record (offset and content length in 16-bit words, big-endian). Operations take
// and return byte offsets and byte lengths that include the 8-byte record header. Every
// change goes straight to the file; the entries are also kept in memory for reading.
class ZEB_API ZEBShxFile : public ZEBGenericMP<ZEBShxFile, 10>, public ZEBObject {
public:
    ~ZEBShxFile() override;
    ZEBShxFile(const ZEBShxFile&) = delete;
    ZEBShxFile& operator=(const ZEBShxFile&) = delete;

    // Opens the file at exactly this path; null when it does not open or is shorter than
    // its header. The record count is clamped to the entries the file really holds.
    static ZEBShxFile* open(const char* path, bool unused = false);

    int get_geometry_count() const { return m_count; }
    int get_geometry_type() const { return m_type; }
    double get_min_x() const { return m_minx; }
    double get_min_y() const { return m_miny; }
    double get_max_x() const { return m_maxx; }
    double get_max_y() const { return m_maxy; }
    bool set_min_x(double v);
    bool set_min_y(double v);
    bool set_max_x(double v);
    bool set_max_y(double v);

    unsigned long get_geometry_offset(unsigned i) const;
    unsigned long get_geometry_length(unsigned i) const;
    bool set_geometry_offset(unsigned i, unsigned long bytes);
    bool set_geometry_length(unsigned i, unsigned long bytes);

    bool add_geometry(unsigned long offset, unsigned long length, unsigned& index);
    // i may equal the count (an append); following offsets grow by length.
    bool insert_geometry(unsigned i, unsigned long offset, unsigned long length);
    bool update_geometry(unsigned i, unsigned long length);
    bool delete_geometry(unsigned i);

    // Copies the file to the stem of path followed by ".shx", replacing an existing file.
    bool CopyTo(const char* path);
    // Copies the file to its own name followed by "t".
    bool CreateTmpFile();
    ZEBFile* getFile() { return m_file; }

private:
    friend class ZEBShpFile;
    explicit ZEBShxFile(ZEBFile* file) : m_file(file) {}
    bool write_double(uint32_t at, double v, double& cached);
    bool write_box(const double box[4]);
    bool write_file_length();
    // insert_geometry, also writing the header box when one is given.
    bool insert_entry(unsigned i, unsigned long offset, unsigned long length, const double* box);
    // Writes entries [from, count) from memory.
    bool write_entries(unsigned from);

    ZEBFile* m_file;
    int m_type = 0;
    int m_count = 0;
    double m_minx = 0;
    double m_miny = 0;
    double m_maxx = -1;
    double m_maxy = -1;
    std::vector<uint32_t> m_entries;  // offset words, length words, per record
};
