/*
 * Builds, checks, reads and edits single shapefile records held as raw bytes, 8-byte header
 * included. create makes a blank blob from part and point counts; a view runs parse_shp_record
 * once in its constructor and keeps the byte offsets that the coordinate accessors add to. Segment
 * accessors first turn a part and vertex into a record-wide point index. Setters write straight
 * into the blob and leave its stored box alone, so math_bound has to run before that box is relied
 * on. Once clear has run, the counts are zero and coordinate reads give 0.
 */
#include "layers/ZEBShpGeometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base_lib/ZEBEndian.h"

namespace zeb {

bool shp_has_z(int type) { return type == 11 || type == 13 || type == 15 || type == 18; }
// True for the Z types as well, since their records carry measures after the Z values. Code that
// tells the layouts apart therefore has to test shp_has_z first.
bool shp_has_m(int type) { return type >= 11 && type != 0 && shp_family(type) != ShpFamily::Other; }

// Byte size of a whole record, header included; 0 marks a type with no known layout. The fixed 52
// bytes are header 8, type 4, box 32 and two counts of 4; a multipoint has one count, hence 48. A
// type 3 record with 1 part and 2 points takes 52 + 4 + 32 = 88 bytes, and as type 13 it takes 88
// + 32 + 32 = 152.
std::size_t shp_record_size(int type, std::size_t parts, std::size_t points) {
    switch (shp_family(type)) {
        case ShpFamily::Null: return 12;
        case ShpFamily::Point: return type == 1 ? 28 : type == 11 ? 44 : 36;
        case ShpFamily::Parts: {
            std::size_t base = 52 + 4 * parts + 16 * points;
            // The 32 is two min/max pairs, one ahead of the Z values and one ahead of the
            // measures; the 16 per point is one Z and one measure.
            if (shp_has_z(type)) return base + 32 + 16 * points;
            if (shp_has_m(type)) return base + 16 + 8 * points;
            return base;
        }
        case ShpFamily::MultiPoint: {
            std::size_t base = 48 + 16 * points;
            if (shp_has_z(type)) return base + 32 + 16 * points;
            if (shp_has_m(type)) return base + 16 + 8 * points;
            return base;
        }
        default: return 0;
    }
}

// Accepts a record when its counts, part starts and XY pairs fit in len. The Z and measure blocks
// are not checked here, so readers of those must test the length themselves. Null and unknown
// types pass with zero parts and points.
bool parse_shp_record(const unsigned char* blob, std::size_t len, ShpRecordInfo& info) {
    // Reset first so that a refused blob leaves no counts from an earlier record behind.
    info = ShpRecordInfo{};
    if (blob == nullptr || len < 12) return false;
    info.type = get_i32le(blob + 8);
    switch (shp_family(info.type)) {
        case ShpFamily::Null:
        case ShpFamily::Other:
            return true;
        case ShpFamily::Point:
            if (len < 28) return false;
            info.parts = 1;
            info.points = 1;
            info.points_at = 12;
            return true;
        case ShpFamily::MultiPoint: {
            if (len < 48) return false;
            // Held in 64 bits so that 16 * n cannot wrap for a huge count and slip past the length
            // test.
            const uint64_t n = get_u32le(blob + 44);
            if (48 + 16 * n > len) return false;
            // Each point of a multipoint counts as a part of its own.
            info.parts = info.points = static_cast<uint32_t>(n);
            info.points_at = n ? 48 : 0;
            return true;
        }
        case ShpFamily::Parts: {
            if (len < 52) return false;
            const uint64_t p = get_u32le(blob + 44);
            const uint64_t n = get_u32le(blob + 48);
            if (52 + 4 * p + 16 * n > len) return false;
            // Starts may repeat but not fall, and each lies below the point count, so the next
            // start minus this one never goes negative. With 5 points, starts 0, 3 pass while 3, 0
            // or 0, 5 are refused.
            uint32_t previous = 0;
            for (uint64_t k = 0; k < p; ++k) {
                const uint32_t s = get_u32le(blob + 52 + 4 * k);
                // An empty record (no points yet) has its parts starting at 0.
                if ((n ? s >= n : s != 0) || s < previous) return false;
                previous = s;
            }
            info.parts = static_cast<uint32_t>(p);
            info.points = static_cast<uint32_t>(n);
            info.points_at = n ? static_cast<uint32_t>(52 + 4 * p) : 0;
            return true;
        }
    }
    return false;
}

// Fills box as min x, min y, max x, max y from the XY pairs. There is no length check here: info
// must come from a successful parse of this same blob.
void shp_record_bounds(const unsigned char* blob, const ShpRecordInfo& info, double box[4]) {
    if (info.type == 0) {
        box[0] = box[1] = box[2] = box[3] = 0;
        return;
    }
    if (info.points == 0) {
        // A maximum below the minimum marks an empty box, distinct from the all-zero box of a null
        // shape; create stores the same values in a blank record.
        box[0] = box[1] = 0;
        box[2] = box[3] = -1;
        return;
    }
    const unsigned char* p = blob + info.points_at;
    box[0] = box[2] = get_f64le(p);
    box[1] = box[3] = get_f64le(p + 8);
    for (uint32_t i = 1; i < info.points; ++i) {
        p += 16;
        const double x = get_f64le(p), y = get_f64le(p + 8);
        if (x < box[0]) box[0] = x;
        if (x > box[2]) box[2] = x;
        if (y < box[1]) box[1] = y;
        if (y > box[3]) box[3] = y;
    }
}

}  // namespace zeb

// Keeps the pointer without copying, so the blob must outlive the view.
ZEBShpGeometry::ZEBShpGeometry(unsigned char* blob, unsigned long len) : m_blob(blob), m_len(len) {
    if (blob == nullptr || len < 12) return;
    m_type = zeb::get_i32le(blob + 8);
    zeb::ShpRecordInfo info;
    // A record that does not fit its own length shows no parts and no points.
    if (!zeb::parse_shp_record(blob, len, info)) return;
    m_parts = info.parts;
    m_points = info.points;
    m_family = zeb::shp_family(m_type);
    switch (m_family) {
        case zeb::ShpFamily::Point:
            m_xyAt = 12;
            // Offset 0 stands for "no Z"; it can't be a real position because the record header is
            // there.
            m_zAt = m_type == 11 ? 28 : 0;
            break;
        case zeb::ShpFamily::Parts:
        case zeb::ShpFamily::MultiPoint:
            m_xyAt = m_family == zeb::ShpFamily::Parts ? 52 + 4 * std::size_t(m_parts) : 48;
            // Z values follow the XY pairs and a 16-byte Z range. For type 13 with 1 part and 2
            // points, XY starts at 56 and Z at 56 + 32 + 16 = 104.
            m_zAt = zeb::shp_has_z(m_type) ? m_xyAt + 16 * std::size_t(m_points) + 16 : 0;
            if (m_family == zeb::ShpFamily::Parts) m_partStarts = blob + 52;
            break;
        default: break;
    }
}

// Returns a zeroed blob that the caller owns and must release with std::free, directly or through
// clear on a view of it. Null, with len 0, means an unknown type, missing point counts, a size too
// large or no memory. The record number stays 0.
unsigned char* ZEBShpGeometry::create(ZEB_GEOMETRY_DEFINE define, unsigned long& len) {
    len = 0;
    const zeb::ShpFamily family = zeb::shp_family(define.type);
    if (family == zeb::ShpFamily::Other) return nullptr;
    std::size_t parts = 0, points = 0;
    if (family == zeb::ShpFamily::Parts) {
        if (define.count > 0 && define.point_counts == nullptr) return nullptr;
        parts = define.count;
        for (unsigned k = 0; k < define.count; ++k) points += define.point_counts[k];
    } else if (family == zeb::ShpFamily::MultiPoint) {
        points = define.count;
    }
    const std::size_t size = zeb::shp_record_size(define.type, parts, points);
    // Content lengths are 32-bit word counts in the file.
    if (size > std::numeric_limits<uint32_t>::max()) return nullptr;
    auto* blob = static_cast<unsigned char*>(std::calloc(size, 1));
    if (blob == nullptr) return nullptr;
    // Content length in 16-bit words without the header: a 28-byte point record stores (28 - 8) /
    // 2 = 10.
    zeb::put_u32be(blob + 4, static_cast<uint32_t>((size - 8) / 2));
    zeb::put_i32le(blob + 8, define.type);
    // Only these two layouts have a box. In a point record byte 12 is already x, and a null record
    // ends there, so writing a box would run past the allocation.
    if (family == zeb::ShpFamily::Parts || family == zeb::ShpFamily::MultiPoint) {
        zeb::put_f64le(blob + 12, 0);
        zeb::put_f64le(blob + 20, 0);
        zeb::put_f64le(blob + 28, -1);
        zeb::put_f64le(blob + 36, -1);
    }
    if (family == zeb::ShpFamily::Parts) {
        zeb::put_u32le(blob + 44, static_cast<uint32_t>(parts));
        zeb::put_u32le(blob + 48, static_cast<uint32_t>(points));
        // Each start is the sum of the counts before it: counts 3 and 2 give starts 0 and 3.
        uint32_t start = 0;
        for (std::size_t k = 0; k < parts; ++k) {
            zeb::put_u32le(blob + 52 + 4 * k, start);
            start += define.point_counts[k];
        }
    } else if (family == zeb::ShpFamily::MultiPoint) {
        zeb::put_u32le(blob + 44, static_cast<uint32_t>(points));
    }
    len = static_cast<unsigned long>(size);
    return blob;
}

// Uses std::free to match the calloc in create, so it must not be called on a view over memory
// owned elsewhere, such as the cache vector in ZEBShpFile. Zeroing the counts is what makes the
// later index checks fail.
void ZEBShpGeometry::clear() {
    std::free(m_blob);
    m_blob = nullptr;
    m_len = 0;
    m_parts = m_points = 0;
    m_partStarts = nullptr;
    m_xyAt = m_zAt = 0;
}

int ZEBShpGeometry::get_id() { return (m_blob && m_len >= 8) ? zeb::get_i32be(m_blob) : 0; }

// Points into the blob itself, so writes through it change the record. A line, polygon or
// multipoint without points can still give a non-null pointer; check the point count before
// reading.
_ZEB_POINT_D* ZEBShpGeometry::get_points() {
    if (m_blob == nullptr) return nullptr;
    switch (zeb::shp_family(m_type)) {
        case zeb::ShpFamily::Point: return m_points ? reinterpret_cast<_ZEB_POINT_D*>(m_blob + 12) : nullptr;
        case zeb::ShpFamily::Parts:
            return (m_len >= 52) ? reinterpret_cast<_ZEB_POINT_D*>(m_blob + 52 + 4 * std::size_t(m_parts)) : nullptr;
        case zeb::ShpFamily::MultiPoint:
            return (m_len >= 48) ? reinterpret_cast<_ZEB_POINT_D*>(m_blob + 48) : nullptr;
        default: return nullptr;
    }
}

// The per-vertex accessors sit on a caller's innermost loop: these helpers are inline and read
// the layout fields directly, so a coordinate costs one virtual call and no further calls.
inline std::size_t ZEBShpGeometry::coord_at(unsigned i, int c) const {
    // Returns the byte offset of a coordinate (c is 0 for x, 1 for y, 2 for z), or 0 when there is
    // none. With XY at 56 and Z at 104, y of point 1 is at 56 + 16 + 8 = 80 and its z at 104 + 8 =
    // 112.
    if (m_blob == nullptr || i >= m_points) return 0;
    std::size_t at;
    if (c < 2) {
        at = m_xyAt + 16 * std::size_t(i) + 8 * std::size_t(c);
    } else {
        if (m_zAt == 0) return 0;
        at = m_zAt + 8 * std::size_t(i);
    }
    // Needed above all for Z, whose block was not measured against the length when the record was
    // parsed.
    return at + 8 <= m_len ? at : 0;
}

// A missing coordinate reads as 0.0, which a caller cannot tell from a stored zero; set_coord
// reports the same case as false.
inline double ZEBShpGeometry::get_coord(unsigned i, int c) const {
    const std::size_t at = coord_at(i, c);
    return at ? zeb::get_f64le(m_blob + at) : 0.0;
}

bool ZEBShpGeometry::set_coord(unsigned i, int c, double v) {
    const std::size_t at = coord_at(i, c);
    if (at == 0) return false;
    zeb::put_f64le(m_blob + at, v);
    return true;
}

unsigned ZEBShpGeometry::get_geometry_segment_offset(unsigned part) {
    if (part >= m_parts) return 0;
    if (m_partStarts) return zeb::get_u32le(m_partStarts + 4 * std::size_t(part));
    return zeb::shp_family(m_type) == zeb::ShpFamily::MultiPoint ? part : 0;
}

// A part ends where the next one starts, and the last ends at the point count: starts 0 and 3 with
// 5 points give 3 and 2. Without a table of starts each part is one point.
unsigned ZEBShpGeometry::get_geometry_segment_point_count(unsigned part) {
    if (part >= m_parts) return 0;
    if (m_partStarts == nullptr) return 1;
    const unsigned start = zeb::get_u32le(m_partStarts + 4 * std::size_t(part));
    const unsigned next = part + 1 < m_parts ? zeb::get_u32le(m_partStarts + 4 * std::size_t(part + 1)) : m_points;
    return next - start;
}

// Maps a vertex of a part to its record-wide index. The "none" value is the largest unsigned,
// which fails the index test against m_points, so reads give 0 and writes are refused.
inline unsigned ZEBShpGeometry::segment_point(unsigned part, unsigned i) {
    constexpr unsigned none = std::numeric_limits<unsigned>::max();
    switch (m_family) {
        case zeb::ShpFamily::Point: return i == 0 && m_points ? 0 : none;
        case zeb::ShpFamily::MultiPoint: return part < m_parts && i == 0 ? part : none;
        case zeb::ShpFamily::Parts: {
            // The starts were checked ascending below the point count when the view was made.
            if (part >= m_parts) return none;
            const unsigned start = zeb::get_u32le(m_partStarts + 4 * std::size_t(part));
            const unsigned next =
                part + 1 < m_parts ? zeb::get_u32le(m_partStarts + 4 * std::size_t(part + 1)) : m_points;
            return i < next - start ? start + i : none;
        }
        default: return none;
    }
}

double ZEBShpGeometry::get_geometry_point_x(unsigned i) { return get_coord(i, 0); }
double ZEBShpGeometry::get_geometry_point_y(unsigned i) { return get_coord(i, 1); }
double ZEBShpGeometry::get_geometry_point_z(unsigned i) { return get_coord(i, 2); }
// A line or polygon point needs no bounds walk: the view checked at construction that its N
// points lie inside the blob.
inline double ZEBShpGeometry::segment_coord(unsigned part, unsigned i, int c) {
    const unsigned p = segment_point(part, i);
    // Comparing p with m_points also covers "none" and a cleared view, whose count is 0. Z takes
    // the checked path below.
    if (m_family == zeb::ShpFamily::Parts && c < 2)
        return p < m_points ? zeb::get_f64le(m_blob + m_xyAt + 16 * std::size_t(p) + 8 * std::size_t(c)) : 0.0;
    return get_coord(p, c);
}

double ZEBShpGeometry::get_geometry_segment_point_x(unsigned part, unsigned i) { return segment_coord(part, i, 0); }
double ZEBShpGeometry::get_geometry_segment_point_y(unsigned part, unsigned i) { return segment_coord(part, i, 1); }
double ZEBShpGeometry::get_geometry_segment_point_z(unsigned part, unsigned i) { return get_coord(segment_point(part, i), 2); }
bool ZEBShpGeometry::set_geometry_point_x(unsigned i, double v) { return set_coord(i, 0, v); }
bool ZEBShpGeometry::set_geometry_point_y(unsigned i, double v) { return set_coord(i, 1, v); }
bool ZEBShpGeometry::set_geometry_point_z(unsigned i, double v) { return set_coord(i, 2, v); }
bool ZEBShpGeometry::set_geometry_segment_point_x(unsigned part, unsigned i, double v) { return set_coord(segment_point(part, i), 0, v); }
bool ZEBShpGeometry::set_geometry_segment_point_y(unsigned part, unsigned i, double v) { return set_coord(segment_point(part, i), 1, v); }
bool ZEBShpGeometry::set_geometry_segment_point_z(unsigned part, unsigned i, double v) { return set_coord(segment_point(part, i), 2, v); }

// Computes the whole box for one side, so a caller that needs several sides should call get_bounds
// once.
double ZEBShpGeometry::bound(int which) {
    double box[4];
    get_bounds(box);
    return box[which];
}

// Works from the current points, not the stored box, so edits show at once. A record that fails
// parsing gets the empty box.
void ZEBShpGeometry::get_bounds(double box[4]) {
    zeb::ShpRecordInfo info;
    if (m_blob == nullptr || m_type == 0) {
        box[0] = box[1] = box[2] = box[3] = 0;
    } else if (!zeb::parse_shp_record(m_blob, m_len, info)) {
        box[0] = box[1] = 0;
        box[2] = box[3] = -1;
    } else {
        zeb::shp_record_bounds(m_blob, info, box);
    }
}

// Rewrites the four stored box values at bytes 12 to 43 and touches no Z or measure range. It does
// nothing on a cleared view, since parsing refuses a null blob.
void ZEBShpGeometry::math_bound() {
    const zeb::ShpFamily family = zeb::shp_family(m_type);
    if (family != zeb::ShpFamily::Parts && family != zeb::ShpFamily::MultiPoint) return;
    zeb::ShpRecordInfo info;
    if (!zeb::parse_shp_record(m_blob, m_len, info)) return;
    double box[4];
    zeb::shp_record_bounds(m_blob, info, box);
    for (int k = 0; k < 4; ++k) zeb::put_f64le(m_blob + 12 + 8 * k, box[k]);
}

double ZEBShpGeometry::get_min_z() {
    if (m_type == 11) return get_coord(0, 2);
    if (m_type == 18) {
        // The stored Z range sits right after the XY pairs, minimum first: with 2 points it is at
        // 48 + 32 = 80 and the maximum at 88.
        const std::size_t at = 48 + 16 * std::size_t(m_points);
        return (m_points && at + 8 <= m_len) ? zeb::get_f64le(m_blob + at) : 0.0;
    }
    // Offsets grow with the index, so if the last Z lies inside the blob, all earlier ones do too.
    // One missing value would otherwise read as 0 and distort the minimum.
    if ((m_type != 13 && m_type != 15) || m_points == 0 || coord_at(m_points - 1, 2) == 0) return 0;
    double z = get_coord(0, 2);
    for (unsigned i = 1; i < m_points; ++i) z = std::min(z, get_coord(i, 2));
    return z;
}

double ZEBShpGeometry::get_max_z() {
    if (m_type == 11) return get_coord(0, 2);
    if (m_type == 18) {
        const std::size_t at = 48 + 16 * std::size_t(m_points) + 8;
        return (m_points && at + 8 <= m_len) ? zeb::get_f64le(m_blob + at) : 0.0;
    }
    // Same guard as in get_min_z: a truncated Z block gives 0 instead of a maximum over part of
    // the points.
    if ((m_type != 13 && m_type != 15) || m_points == 0 || coord_at(m_points - 1, 2) == 0) return 0;
    double z = get_coord(0, 2);
    for (unsigned i = 1; i < m_points; ++i) z = std::max(z, get_coord(i, 2));
    return z;
}
