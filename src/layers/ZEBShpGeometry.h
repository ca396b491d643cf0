#pragma once

#include <cstddef>
#include <cstdint>

#include "base_lib/ZEBMemoryPool.h"
#include "layers/ZEBGeometry.h"

// Describes a record to build: shape type; count (parts for the line and polygon types,
// points for the multipoint types); per-part point counts for the part types.
struct ZEB_API ZEB_GEOMETRY_DEFINE {
    int type = 0;
    unsigned count = 0;
    unsigned* point_counts = nullptr;
};

namespace zeb {

// Families of shape types that share a record layout.
enum class ShpFamily { Null, Point, Parts, MultiPoint, Other };
inline ShpFamily shp_family(int type) {
    switch (type) {
        case 0: return ShpFamily::Null;
        case 1: case 11: case 21: return ShpFamily::Point;
        case 3: case 5: case 13: case 15: case 23: case 25: return ShpFamily::Parts;
        case 8: case 18: case 28: return ShpFamily::MultiPoint;
        default: return ShpFamily::Other;
    }
}
ZEB_API bool shp_has_z(int type);
ZEB_API bool shp_has_m(int type);

// Layout of one record image (8-byte header included), checked against its length.
struct ShpRecordInfo {
    int type = 0;
    uint32_t parts = 0;
    uint32_t points = 0;
    uint32_t points_at = 0;   // offset of the first x, 0 when there are none
};

// Parses a record image by its own shape type. False when the image is shorter than
// its type needs, a count does not fit its length, or the part starts are not
// ascending below the point count.
ZEB_API bool parse_shp_record(const unsigned char* blob, std::size_t len, ShpRecordInfo& info);

// Bounds of a parsed record from its points: (0, 0, 0, 0) for a null shape, the empty box
// (0, 0, -1, -1) for a record without points. box = min x, min y, max x, max y.
ZEB_API void shp_record_bounds(const unsigned char* blob, const ShpRecordInfo& info, double box[4]);

// Blob size in bytes for a type, part count and point count; 0 for an unknown type.
ZEB_API std::size_t shp_record_size(int type, std::size_t parts, std::size_t points);

inline bool box_is_empty(const double box[4]) { return box[0] > box[2] || box[1] > box[3]; }

}  // namespace zeb

// A geometry over the byte image of one shapefile record (its 8-byte header included).
// The blob is not copied; the destructor leaves it alone and clear() frees it with free().
class ZEB_API ZEBShpGeometry : public ZEBGenericMP<ZEBShpGeometry, 10>, public ZEBGeometry {
public:
    ZEBShpGeometry(unsigned char* blob, unsigned long len);
    ~ZEBShpGeometry() override = default;

    // A new zero-filled record image from the runtime heap (free() releases it) with the
    // type, the counts, the part starts, the empty box and the content length written;
    // null with len 0 for an unknown type.
    static unsigned char* create(ZEB_GEOMETRY_DEFINE define, unsigned long& len);

    unsigned char* get_hgeometry(unsigned long& len) { len = m_len; return m_blob; }
    double get_min_z();
    double get_max_z();

    void clear() override;
    unsigned get_type() override { return static_cast<unsigned>(m_type); }
    double get_min_x() override { return bound(0); }
    double get_min_y() override { return bound(1); }
    double get_max_x() override { return bound(2); }
    double get_max_y() override { return bound(3); }
    void get_bounds(double box[4]) override;
    int get_id() override;
    _ZEB_POINT_D* get_points() override;
    unsigned get_geometry_segment_count() override { return m_parts; }
    unsigned get_geometry_point_count() override { return m_points; }
    unsigned get_geometry_segment_offset(unsigned part) override;
    unsigned get_geometry_segment_point_count(unsigned part) override;
    double get_geometry_point_x(unsigned i) override;
    double get_geometry_point_y(unsigned i) override;
    double get_geometry_point_z(unsigned i) override;
    double get_geometry_segment_point_x(unsigned part, unsigned i) override;
    double get_geometry_segment_point_y(unsigned part, unsigned i) override;
    double get_geometry_segment_point_z(unsigned part, unsigned i) override;
    bool set_geometry_point_x(unsigned i, double v) override;
    bool set_geometry_point_y(unsigned i, double v) override;
    bool set_geometry_point_z(unsigned i, double v) override;
    bool set_geometry_segment_point_x(unsigned part, unsigned i, double v) override;
    bool set_geometry_segment_point_y(unsigned part, unsigned i, double v) override;
    bool set_geometry_segment_point_z(unsigned part, unsigned i, double v) override;
    void math_bound() override;

private:
    double bound(int which);
    // Byte offset of coordinate c (0 x, 1 y, 2 z) of point i, 0 when it is not covered.
    std::size_t coord_at(unsigned i, int c) const;
    // Point index of point i of a part, or UINT32_MAX when out of range.
    unsigned segment_point(unsigned part, unsigned i);
    double get_coord(unsigned i, int c) const;
    // Coordinate c of point i of a part, 0 out of range.
    double segment_coord(unsigned part, unsigned i, int c);
    bool set_coord(unsigned i, int c, double v);

    unsigned char* m_blob;
    unsigned long m_len;
    int m_type = 0;
    unsigned m_parts = 0;
    unsigned m_points = 0;
    unsigned char* m_partStarts = nullptr;
    // Derived layout: the family, the offset of the first x and of the first z (0: none).
    zeb::ShpFamily m_family = zeb::ShpFamily::Null;
    std::size_t m_xyAt = 0;
    std::size_t m_zAt = 0;
};
