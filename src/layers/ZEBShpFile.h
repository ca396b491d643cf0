#pragma once

#include <cstdint>
#include <vector>

#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "layers/ZEBShpGeometry.h"
#include "layers/ZEBShxFile.h"

class ZEBFile;

// The main file of a shapefile together with its index. The extensions are parameters so
// that the same layout serves other file sets. Records are exchanged as record blobs (the
// whole record image, 8-byte header included); byte lengths include that header.
//
// Geometries from read_geometry are views over this object's one-record cache: valid until
// the next record operation on the same file; release them, never clear them.
class ZEB_API ZEBShpFile : public ZEBGenericMP<ZEBShpFile, 10>, public ZEBObject {
public:
    ~ZEBShpFile() override;
    ZEBShpFile(const ZEBShpFile&) = delete;
    ZEBShpFile& operator=(const ZEBShpFile&) = delete;

    // Opens stem.index_ext and stem.main_ext (companions found in any letter case).
    static ZEBShpFile* open(const char* path, bool unused, const char* main_ext, const char* index_ext);
    static ZEBShpFile* open(const char* path, bool unused = false);
    // Creates both files holding only their 100-byte header with the empty box.
    static bool create_shapefile(const char* path, int type, bool overwrite, const char* main_ext,
                                 const char* index_ext);
    static bool create_shapefile(const char* path, int type, bool overwrite);

    int get_geometry_count() const { return m_shx->get_geometry_count(); }
    int get_geometry_type() const { return m_shx->get_geometry_type(); }
    double get_min_x() const { return m_shx->get_min_x(); }
    double get_min_y() const { return m_shx->get_min_y(); }
    double get_max_x() const { return m_shx->get_max_x(); }
    double get_max_y() const { return m_shx->get_max_y(); }
    bool set_min_x(double v);
    bool set_min_y(double v);
    bool set_max_x(double v);
    bool set_max_y(double v);

    // A new view over record i; null when i is out of range or the record is corrupt.
    ZEBShpGeometry* read_geometry(unsigned i);
    unsigned long get_geometry_length(unsigned i);
    unsigned get_geometry_id(unsigned i);
    unsigned get_geometry_point_count(unsigned i);
    unsigned get_geometry_segment_count(unsigned i);
    unsigned get_geometry_segment_offset(unsigned i, unsigned part);
    unsigned get_geometry_segment_point_count(unsigned i, unsigned part);
    double get_geometry_point_x(unsigned i, unsigned p);
    double get_geometry_point_y(unsigned i, unsigned p);
    double get_geometry_segment_point_x(unsigned i, unsigned part, unsigned p);
    double get_geometry_segment_point_y(unsigned i, unsigned part, unsigned p);
    bool set_geometry_id(unsigned i, unsigned number);
    bool set_geometry_length(unsigned i, unsigned long bytes);

    // The writers store the record with its box computed from its points and numbered
    // index + 1; a record of another shape type than the file's (other than a null
    // shape) or one that does not fit its length is refused.
    bool add_geometry(unsigned char* blob, unsigned long len, unsigned& index);
    // i below the count; the following records are renumbered.
    bool insert_geometry(unsigned i, unsigned char* blob, unsigned long len);
    bool update_geometry(unsigned i, unsigned char* blob, unsigned long len);
    bool delete_geometry(unsigned i);
    // Appends a vertex to the last part of a line or polygon record.
    bool add_point(unsigned i, double x, double y, double z);

    // Copies to stem.shp and stem.shx, replacing existing files.
    bool CopyTo(const char* path);
    // Writes stem.shp and stem.shx holding records ids[0..n-1] in that order, numbered 1..n.
    // The main file length is computed from the copied records; main_length is not consulted.
    // False, nothing written, when either target is one of this object's own files.
    bool CopyTo_2(const char* path, int* ids, int n, unsigned long main_length, ZEBEnvlopeD box);
    // Copies both files to their own names followed by "t".
    bool CreateTmpFile();
    ZEBFile* getFile() { return m_file; }
    ZEBShxFile* getShxFile() { return m_shx; }

private:
    ZEBShpFile(ZEBFile* file, ZEBShxFile* shx);
    // The cached record i (parsed), or null.
    const unsigned char* record(unsigned i);
    void invalidate() { m_valid = false; m_windowLength = 0; m_sizeKnown = false; }
    uint32_t main_size() const;
    bool write_main_length();
    bool write_box(const double box[4]);
    void file_box(double box[4]) const;
    // The file box grown by add; true when it differs from the current one.
    bool grown_box(const double add[4], double box[4]) const;
    bool grow_box(const double add[4]);
    bool recompute_box();
    bool renumber_from(unsigned i);
    // Checks a blob for writing and returns the copy to store (numbered, box computed).
    bool prepare(const unsigned char* blob, unsigned long len, unsigned number, std::vector<unsigned char>& out,
                 double box[4]);
    bool replace_bytes(uint32_t offset, uint32_t old_len, const unsigned char* bytes, uint32_t len);

    ZEBFile* m_file;
    ZEBShxFile* m_shx;
    // Record cache: a window of the main file holding the cached record.
    bool m_valid = false;
    unsigned m_cachedIndex = 0;
    std::vector<unsigned char> m_buffer;
    uint32_t m_windowOffset = 0;
    uint32_t m_windowLength = 0;
    uint32_t m_recordOffset = 0;
    uint32_t m_recordLength = 0;
    zeb::ShpRecordInfo m_info;
    mutable uint32_t m_mainSize = 0;
    mutable bool m_sizeKnown = false;
};
