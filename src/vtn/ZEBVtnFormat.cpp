/*
 * Turns the records of a VTN set into little-endian byte images and back, with fields at fixed
 * offsets rather than as struct memory, so padding and alignment play no part. A write and its
 * read must agree on every offset, and neither takes a buffer size, so the caller must provide the
 * whole record's bytes first. Around these stand the quadtree's block arithmetic, the id list and
 * part length checks, an in-place repair of shapefile Z and M ranges, and the handling of the code
 * page and projection files beside a set. No state is kept between calls.
 */
#include "vtn/ZEBVtnFormat.h"

#include "base_lib/ZEBEndian.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShpGeometry.h"
#include "platform/PlatformFile.h"

using namespace zeb;

namespace vtn {

// Takes 48 bytes, all three minima before the three maxima, unlike a shapefile box, which keeps
// its Z range apart.
void Bounds6::write(unsigned char* p) const {
    put_f64le(p, minx);
    put_f64le(p + 8, miny);
    put_f64le(p + 16, minz);
    put_f64le(p + 24, maxx);
    put_f64le(p + 32, maxy);
    put_f64le(p + 40, maxz);
}

Bounds6 Bounds6::read(const unsigned char* p) {
    Bounds6 b;
    b.minx = get_f64le(p);
    b.miny = get_f64le(p + 8);
    b.minz = get_f64le(p + 16);
    b.maxx = get_f64le(p + 24);
    b.maxy = get_f64le(p + 32);
    b.maxz = get_f64le(p + 40);
    return b;
}

// Sums 1 + 4 + 16 + ... over the levels: 3 levels give (64 - 1) / 3 = 21. The cap keeps the shift
// within int64_t, but from 17 levels on the count no longer fits an int32_t, so check before
// narrowing.
int64_t block_count_for_levels(int levels) {
    if (levels <= 0) return 0;
    if (levels > 30) return -1;
    return ((int64_t(1) << (2 * levels)) - 1) / 3;
}

// The blocks of the levels above come first, so level 2 starts at block 5, behind 1 + 4. Past
// level 30 this is -1, not a block.
int64_t first_block_of_level(int level) { return block_count_for_levels(level); }

// An empty list still gives four bytes, the zero count.
std::vector<unsigned char> encode_moved_list(const std::vector<int32_t>& ids) {
    std::vector<unsigned char> out(4 + 4 * ids.size());
    put_i32le(out.data(), int32_t(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) put_i32le(out.data() + 4 + 4 * i, ids[i]);
    return out;
}

bool decode_moved_list(const unsigned char* data, size_t size, std::vector<int32_t>& ids) {
    ids.clear();
    if (size < 4) return false;
    int32_t m = get_i32le(data);
    // Dividing the space left avoids overflow in 4 + 4 * m: 12 bytes admit at most 2 ids. Bytes
    // behind the last id are accepted, and a refused list leaves ids empty.
    if (m < 0 || uint64_t(m) > (size - 4) / 4) return false;
    ids.resize(size_t(m));
    for (int32_t i = 0; i < m; ++i) ids[size_t(i)] = get_i32le(data + 4 + 4 * size_t(i));
    return true;
}

int64_t part_vertex_count(int32_t part_length, bool cut_flags) {
    const int64_t stride = cut_flags ? int64_t(ZEBVtnPoint::kCutSize) : int64_t(ZEBVtnPoint::kSize);
    // The length includes the part's own head. Widening to signed first lets a length shorter than
    // the head come out negative and be refused instead of wrapping; a head alone gives 0 points.
    const int64_t body = int64_t(part_length) - int64_t(ZEBVtnPartRecord::kSize);
    if (body < 0 || body % stride != 0) return -1;
    return body / stride;
}

}  // namespace vtn

// Five int32 fields put the bounds at 20, off an 8-byte boundary; the head takes 68 bytes.
void ZEBVtnHead::write(unsigned char* p) const {
    put_i32le(p, one);
    put_i32le(p + 4, geometry_type);
    put_i32le(p + 8, file_length);
    put_i32le(p + 12, record_count);
    put_i32le(p + 16, level_count);
    bounds.write(p + 20);
}

ZEBVtnHead ZEBVtnHead::read(const unsigned char* p) {
    ZEBVtnHead h;
    h.one = get_i32le(p);
    h.geometry_type = get_i32le(p + 4);
    h.file_length = get_i32le(p + 8);
    h.record_count = get_i32le(p + 12);
    h.level_count = get_i32le(p + 16);
    h.bounds = vtn::Bounds6::read(p + 20);
    return h;
}

void ZEBVtnBlockHead::write(unsigned char* p) const {
    put_i32le(p, block_number);
    put_i32le(p + 4, length);
    put_i32le(p + 8, whole_count);
    put_i32le(p + 12, piece_count);
}

ZEBVtnBlockHead ZEBVtnBlockHead::read(const unsigned char* p) {
    ZEBVtnBlockHead h;
    h.block_number = get_i32le(p);
    h.length = get_i32le(p + 4);
    h.whole_count = get_i32le(p + 8);
    h.piece_count = get_i32le(p + 12);
    return h;
}

void ZEBVtnFeatureRecord::write(unsigned char* p) const {
    put_i32le(p, record_number);
    put_i32le(p + 4, length);
    put_i32le(p + 8, part_count);
    bounds.write(p + 12);
}

ZEBVtnFeatureRecord ZEBVtnFeatureRecord::read(const unsigned char* p) {
    ZEBVtnFeatureRecord r;
    r.record_number = get_i32le(p);
    r.length = get_i32le(p + 4);
    r.part_count = get_i32le(p + 8);
    r.bounds = vtn::Bounds6::read(p + 12);
    return r;
}

void ZEBVtnPartRecord::write(unsigned char* p) const {
    put_i32le(p, kind);
    put_i32le(p + 4, length);
    bounds.write(p + 8);
}

ZEBVtnPartRecord ZEBVtnPartRecord::read(const unsigned char* p) {
    ZEBVtnPartRecord r;
    r.kind = get_i32le(p);
    r.length = get_i32le(p + 4);
    r.bounds = vtn::Bounds6::read(p + 8);
    return r;
}

// Covers 32 bytes without any cut flag, so code stepping by kCutSize has to handle the flag
// itself.
void ZEBVtnPoint::write(unsigned char* p) const {
    put_f64le(p, x);
    put_f64le(p + 8, y);
    put_f64le(p + 16, z);
    put_f64le(p + 24, rank);
}

ZEBVtnPoint ZEBVtnPoint::read(const unsigned char* p) {
    ZEBVtnPoint v;
    v.x = get_f64le(p);
    v.y = get_f64le(p + 8);
    v.z = get_f64le(p + 16);
    v.rank = get_f64le(p + 24);
    return v;
}

void ZEBVtnIndexHead::write(unsigned char* p) const {
    put_i32le(p, one);
    put_i32le(p + 4, reserved);
    put_i32le(p + 8, file_size);
    put_i32le(p + 12, feature_count);
    bounds.write(p + 16);
}

ZEBVtnIndexHead ZEBVtnIndexHead::read(const unsigned char* p) {
    ZEBVtnIndexHead h;
    h.one = get_i32le(p);
    h.reserved = get_i32le(p + 4);
    h.file_size = get_i32le(p + 8);
    h.feature_count = get_i32le(p + 12);
    h.bounds = vtn::Bounds6::read(p + 16);
    return h;
}

void ZEBVtnRecordLocation::write(unsigned char* p) const {
    put_i32le(p, offset);
    put_i32le(p + 4, length);
    put_i32le(p + 8, feature_index);
}

ZEBVtnRecordLocation ZEBVtnRecordLocation::read(const unsigned char* p) {
    ZEBVtnRecordLocation e;
    e.offset = get_i32le(p);
    e.length = get_i32le(p + 4);
    e.feature_index = get_i32le(p + 8);
    return e;
}

// Takes 9 bytes, the last a single flag byte, so consecutive entries are not aligned.
void ZEBVtnFeatureEntry::write(unsigned char* p) const {
    put_i32le(p, geometry_record);
    put_i32le(p + 4, attribute_row);
    p[8] = in_uqa;
}

ZEBVtnFeatureEntry ZEBVtnFeatureEntry::read(const unsigned char* p) {
    ZEBVtnFeatureEntry e;
    e.geometry_record = get_i32le(p);
    e.attribute_row = get_i32le(p + 4);
    e.in_uqa = p[8];
    return e;
}

// The first 8 bytes are zeroed here and skipped by read, so whatever they held is lost when a head
// is read and written back.
void ZEBVtnTileHead::write(unsigned char* p) const {
    std::memset(p, 0, 8);
    put_u32le(p + 8, value8);
    put_u32le(p + 12, columns);
    put_u32le(p + 16, rows);
    put_u32le(p + 20, value20);
}

ZEBVtnTileHead ZEBVtnTileHead::read(const unsigned char* p) {
    ZEBVtnTileHead h;
    h.value8 = get_u32le(p + 8);
    h.columns = get_u32le(p + 12);
    h.rows = get_u32le(p + 16);
    h.value20 = get_u32le(p + 20);
    return h;
}

// Works in place and never changes the record's length; a record that does not parse stays
// untouched.
void vtn::fit_shape_ranges(unsigned char* blob, size_t len, bool no_measures) {
    constexpr double kNoData = -1e39;
    zeb::ShpRecordInfo info;
    if (!zeb::parse_shp_record(blob, len, info)) return;
    const zeb::ShpFamily family = zeb::shp_family(info.type);
    if (family == zeb::ShpFamily::Point) {
        // PointM and PointZ carry one measure and no ranges.
        const size_t m_at = info.type == 11 ? 36 : 28;
        // Behind 12 bytes of record head and type, x is at 12 and y at 20; a PointZ has z at 28,
        // which moves its measure to 36.
        if (no_measures && zeb::shp_has_m(info.type) && m_at + 8 <= len) zeb::put_f64le(blob + m_at, kNoData);
        return;
    }
    if (family != zeb::ShpFamily::Parts && family != zeb::ShpFamily::MultiPoint) return;
    const size_t n = info.points;
    // Finds the end of the points, where the first range starts. With 1 part and 5 points that is
    // 52 + 4 + 80 = 136; a Z block of 16 + 40 bytes then puts the M range at 192.
    size_t at = (family == zeb::ShpFamily::Parts ? 52 + 4 * size_t(info.parts) : 48) + 16 * n;
    // Moves at past the block it handled, so Z must be fitted before M. A block that does not fit
    // in the record, such as omitted measures, is left alone.
    auto fit = [&](bool measures) {
        if (at + 16 + 8 * n > len) return;
        bool any = false;
        double lo = kNoData, hi = kNoData;
        for (size_t k = 0; k < n; ++k) {
            unsigned char* v = blob + at + 16 + 8 * k;
            // Overwritten before it is read, so the range below sees no data too.
            if (measures && no_measures) zeb::put_f64le(v, kNoData);
            const double d = zeb::get_f64le(v);
            // Shapefile measures below -1e38 mean no data; the negated test also skips NaN. If
            // none remains, both ends stay kNoData.
            if (measures && !(d >= -1e38)) continue;
            if (!any || d < lo) lo = d;
            if (!any || d > hi) hi = d;
            any = true;
        }
        // A Z range without points becomes 0 to 0, since the no-data value applies to measures
        // only.
        if (!measures && !any) lo = hi = 0;
        zeb::put_f64le(blob + at, lo);
        zeb::put_f64le(blob + at + 8, hi);
        at += 16 + 8 * n;
    };
    if (zeb::shp_has_z(info.type)) fit(false);
    if (zeb::shp_has_m(info.type)) fit(true);
}

namespace {
struct SideName {
    const char* shapefile;
    const char* set;
};
constexpr SideName kSideNames[] = {{"cpg", "vcp"}, {"prj", "vpj"}};
}  // namespace

// Each pair is tried even after an earlier failure, because the file call stands before "&& ok".
// From a set to stem "roads", the vcp file becomes "roads.cpg".
bool vtn::copy_side_files(const std::string& from, SideFiles kind, const std::string& to_stem) {
    bool ok = true;
    for (const SideName& n : kSideNames) {
        const bool from_set = kind == SideFiles::FromSet;
        const std::string source = zeb::resolve_companion(from, from_set ? n.set : n.shapefile);
        const std::string target = to_stem + "." + (from_set ? n.shapefile : n.set);
        if (source == target) continue;
        // Without a source, an existing target is removed, or it would describe the new data with
        // an old code page or projection. Having neither counts as success.
        if (pl::is_regular_file(source))
            ok = pl::copy_file(source, target, true) && ok;
        else if (pl::file_exists(target))
            ok = pl::remove_regular_file(target) && ok;
    }
    return ok;
}

// Removes only the set's own vcp and vpj, never a shapefile's cpg or prj on the same stem;
// failures are not reported.
void vtn::remove_set_side_files(const std::string& set_stem) {
    for (const SideName& n : kSideNames) pl::remove_regular_file(set_stem + "." + n.set);
}
