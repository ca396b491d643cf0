// The VTN layer's edit session. The main file is never rewritten: geometries go to the uqa/jyb
// records, rows to the table, and the record index and the moved-feature list are changed in
// place. The few in-place writes of one edit are journalled and undone when a later one fails;
// a deletion, which renumbers the whole index, replaces the index and the list as whole files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBEndian.h"
#include "display/render/ZEBBusyFlags.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShpFile.h"
#include "layers/ZEBShpGeometry.h"
#include "layers/ZEBTqbDriver.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnFormat.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

template <class T>
using Owned = std::unique_ptr<T, ZEBObjectReleaser>;

// Box of a shape record from its points; false for a null shape or a record without points.
bool record_box(const unsigned char* blob, size_t len, double box[4]) {
    zeb::ShpRecordInfo info;
    if (blob == nullptr || !zeb::parse_shp_record(blob, len, info) || info.type == 0) return false;
    zeb::shp_record_bounds(blob, info, box);
    return !zeb::box_is_empty(box);
}

bool geometry_box(ZEBGeometry* geometry, double box[4]) {
    auto* shape = dynamic_cast<ZEBShpGeometry*>(geometry);
    unsigned long len = 0;
    const unsigned char* blob = shape ? shape->get_hgeometry(len) : nullptr;
    return record_box(blob, len, box);
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool can_write_file(const std::string& path) {
    pl::File f;
    return f.open(path, pl::File::Mode::ReadWrite);
}

bool can_write_folder(const std::string& path) { return ::access(folder_of(path).c_str(), W_OK | X_OK) == 0; }

void put_bounds(unsigned char* p, const double b[6]) {
    for (int k = 0; k < 6; ++k) zeb::put_f64le(p + 8 * k, b[k]);
}

// The in-place writes of one edit. Unless committed, the journal writes the old bytes back,
// newest first, and cuts every file back to its old size.
class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() {
        for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
            if (!u->old.empty()) u->file->write_at(u->offset, u->old.data(), u->old.size());
            u->file->truncate(u->size);
        }
    }

    bool write(pl::File& file, uint64_t offset, const void* bytes, size_t n) {
        Undo u;
        u.file = &file;
        u.offset = offset;
        if (!file.size(u.size)) return false;
        if (offset < u.size) {
            u.old.resize(size_t(std::min<uint64_t>(n, u.size - offset)));
            if (!file.read_at(offset, u.old.data(), u.old.size())) return false;
        }
        undo_.push_back(std::move(u));
        return file.write_at(offset, bytes, n);
    }
    bool write_i32(pl::File& file, uint64_t offset, int32_t v) {
        unsigned char b[4];
        zeb::put_i32le(b, v);
        return write(file, offset, b, sizeof b);
    }
    void commit() { undo_.clear(); }

private:
    struct Undo {
        pl::File* file = nullptr;
        uint64_t offset = 0, size = 0;
        std::vector<unsigned char> old;
    };
    std::vector<Undo> undo_;
};

// Writes to the record index bypass its buffered reader, whose read-ahead is dropped after.
class ReadCacheDrop {
public:
    explicit ReadCacheDrop(vtn::BufferedFile& file) : file_(file) {}
    ~ReadCacheDrop() {
        pl::File f = std::move(file_.file());
        file_.adopt(std::move(f));
    }

private:
    vtn::BufferedFile& file_;
};

// A file created beside target holding bytes, with target's owner and permissions.
std::string fresh_beside(const std::string& target, const std::vector<unsigned char>& bytes) {
    std::string name = target + "~newXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::string();
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Without the right to give a file away, at least the group may stay.
            [[maybe_unused]] const int kept_group = ::fchown(fd, uid_t(-1), st.st_gid);
        }
        ::fchmod(fd, st.st_mode & 07777);
    }
    ::close(fd);
    pl::File out;
    if (!out.open(name, pl::File::Mode::ReadWrite) || (!bytes.empty() && !out.write_at(0, bytes.data(), bytes.size())) ||
        !out.sync()) {
        out.close();
        pl::remove_regular_file(name);
        return std::string();
    }
    return name;
}

// Every file gets its new bytes, or none does.
bool replace_whole(const std::vector<std::pair<std::string, std::vector<unsigned char>>>& files) {
    std::vector<zeb::FileReplacement> set;
    for (const auto& [path, bytes] : files) {
        const std::string target = zeb::resolved_path(path);
        const std::string fresh = fresh_beside(target, bytes);
        if (fresh.empty()) {
            for (const zeb::FileReplacement& r : set) pl::remove_regular_file(r.fresh);
            return false;
        }
        set.push_back({fresh, target});
    }
    return zeb::replace_files(set);
}

bool open_rw(const std::string& path, pl::File& f, uint64_t& size) {
    return pl::is_regular_file(path) && f.open(path, pl::File::Mode::ReadWrite) && f.size(size);
}

}  // namespace

std::string ZEBVtnLayer::set_path() const { return std::string(GetName() ? GetName() : "") + ".gsf"; }

bool ZEBVtnLayer::begin_edit() {
    if (m_editing || !m_opened || m_table == nullptr) return false;
    // Only a point, line or polygon set has geometry records to append to.
    const zeb::ShpFamily family = zeb::shp_family(m_geometryType);
    if (family == zeb::ShpFamily::Null || family == zeb::ShpFamily::Other) return false;
    const std::string gsf = set_path();
    const std::string zum = zeb::resolve_companion(gsf, "zum"), hwc = zeb::resolve_companion(gsf, "hwc");
    const std::string uqa = zeb::resolve_companion(gsf, "uqa"), jyb = zeb::resolve_companion(gsf, "jyb");
    const std::string xfy = zeb::resolve_companion(gsf, "xfy");

    // A set that cannot be written all through opens no session and keeps its files.
    if (!can_write_folder(gsf)) return false;
    for (const std::string* f : {&zum, &hwc, &uqa, &jyb, &xfy})
        if (pl::file_exists(*f) && !can_write_file(*f)) return false;

    bool created = false;
    if (m_geometryFiles == nullptr) {
        // New records would take the numbers that features of a lost or half pair still name.
        if (pl::file_exists(uqa) || pl::file_exists(jyb) || m_movedCount > 0) return false;
        for (unsigned i = 0; i < m_featureCount; ++i) {
            int32_t g = 0, r = 0;
            uint8_t flag = 0;
            if (!read_feature_entry(i, g, r, flag) || flag != 0) return false;
        }
        if (!ZEBShpFile::create_shapefile(gsf.c_str(), m_geometryType, false, "uqa", "jyb")) {
            pl::remove_regular_file(zeb::resolve_companion(gsf, "uqa"));
            pl::remove_regular_file(zeb::resolve_companion(gsf, "jyb"));
            return false;
        }
        created = true;
    }
    auto undo_created = [&]() {
        if (!created) return;
        pl::remove_regular_file(zeb::resolve_companion(gsf, "uqa"));
        pl::remove_regular_file(zeb::resolve_companion(gsf, "jyb"));
    };

    Owned<ZEBShpFile> shp(ZEBShpFile::open(gsf.c_str(), true, "uqa", "jyb"));
    Owned<ZEBDbfFile> dbf(ZEBDbfFile::open(gsf.c_str(), true, "hwc"));
    pl::File index, moved;
    uint64_t indexSize = 0, movedSize = 0;
    // Records of another shape type could never be appended.
    if (!shp || shp->get_geometry_type() != m_geometryType || !dbf || !open_rw(zum, index, indexSize) ||
        indexSize != m_indexSize) {
        undo_created();
        return false;
    }
    if (!pl::file_exists(xfy)) {
        // The list starts empty: only its count.
        unsigned char zero[4] = {0, 0, 0, 0};
        const std::string fresh = std::string(GetName()) + ".xfy";
        if (!moved.open(fresh, pl::File::Mode::CreateNew) || !moved.write_at(0, zero, sizeof zero)) {
            moved.close();
            pl::remove_regular_file(fresh);
            undo_created();
            return false;
        }
    } else if (!open_rw(xfy, moved, movedSize) || movedSize < 4 + 4 * uint64_t(m_movedCount)) {
        undo_created();
        return false;
    }

    // The files in use change under a drawing only once it has finished.
    zeb::EditBusyEntry busy;
    ZEBReleaseObject(m_geometryFiles);
    ZEBReleaseObject(m_table);
    m_geometryFiles = shp.release();
    m_table = dbf.release();
    m_indexFile.adopt(std::move(index));
    m_movedFile = std::move(moved);
    m_editing = true;
    // The attribute index no longer matches once features change: answers through it would be
    // stale, so it goes, as a shapefile's does.
    ZEBReleaseObject(get_tqb_driver());
    set_tqb_driver(nullptr);
    pl::remove_regular_file(zeb::resolve_companion(gsf, "tqb"));
    return true;
}

bool ZEBVtnLayer::stop_edit(bool) {
    if (!m_editing) return true;
    const std::string gsf = set_path();
    Owned<ZEBShpFile> shp(ZEBShpFile::open(gsf.c_str(), false, "uqa", "jyb"));
    Owned<ZEBDbfFile> dbf(ZEBDbfFile::open(gsf.c_str(), false, "hwc"));
    pl::File index, moved;
    index.open(zeb::resolve_companion(gsf, "zum"), pl::File::Mode::ReadOnly);
    moved.open(zeb::resolve_companion(gsf, "xfy"), pl::File::Mode::ReadOnly);
    zeb::EditBusyEntry busy;
    // A file that does not reopen stays as the session left it.
    if (shp) {
        ZEBReleaseObject(m_geometryFiles);
        m_geometryFiles = shp.release();
    }
    if (dbf) {
        ZEBReleaseObject(m_table);
        m_table = dbf.release();
    }
    if (index.is_open()) m_indexFile.adopt(std::move(index));
    if (moved.is_open()) m_movedFile = std::move(moved);
    m_editing = false;
    return true;
}

ZEBDataRow* ZEBVtnLayer::new_row() {
    if (!m_editing || m_table == nullptr) return nullptr;
    unsigned long len = 0;
    void* raw = ZEBDbfRow::create(m_table->get_fields(), m_table->get_field_count(), len);
    if (raw == nullptr) return nullptr;
    return new ZEBDbfRow(raw, len, m_table->get_fields(), m_table->get_field_count());
}

bool ZEBVtnLayer::edit_blob(ZEBGeometry* geometry, unsigned char*& blob, unsigned long& len, double box[4],
                            bool& has_box) {
    auto* shape = dynamic_cast<ZEBShpGeometry*>(geometry);
    if (shape == nullptr) return false;
    blob = shape->get_hgeometry(len);
    zeb::ShpRecordInfo info;
    if (blob == nullptr || !zeb::parse_shp_record(blob, len, info)) return false;
    // A record of another shape type would make the geometry records an invalid shapefile.
    if (info.type != 0 && info.type != m_geometryType) return false;
    has_box = record_box(blob, len, box);
    return true;
}

bool ZEBVtnLayer::widened_bounds(const double box[4], double out[6]) const {
    std::memcpy(out, m_bounds, sizeof m_bounds);
    if (out[3] < out[0] || out[4] < out[1]) {
        out[0] = box[0], out[1] = box[1], out[3] = box[2], out[4] = box[3];
        return true;
    }
    bool changed = false;
    const int at[4] = {0, 1, 3, 4};
    for (int k = 0; k < 4; ++k) {
        const bool wider = k < 2 ? box[k] < out[at[k]] : box[k] > out[at[k]];
        if (wider) out[at[k]] = box[k], changed = true;
    }
    return changed;
}

void ZEBVtnLayer::bounds_without(unsigned i, double out[6]) {
    std::memcpy(out, m_bounds, sizeof m_bounds);
    out[0] = out[1] = 0;
    out[3] = out[4] = -1;
    bool empty = true;
    for (unsigned j = 0; j < m_featureCount; ++j) {
        if (j == i) continue;
        Owned<ZEBGeometry> g(get_geometry(j));
        double box[4];
        if (!geometry_box(g.get(), box)) continue;
        if (empty) {
            out[0] = box[0], out[1] = box[1], out[3] = box[2], out[4] = box[3];
            empty = false;
            continue;
        }
        if (box[0] < out[0]) out[0] = box[0];
        if (box[1] < out[1]) out[1] = box[1];
        if (box[2] > out[3]) out[3] = box[2];
        if (box[3] > out[4]) out[4] = box[3];
    }
}

int ZEBVtnLayer::add_feature(ZEBGeometry* geometry, ZEBDataRow* row) {
    if (!m_editing || m_table == nullptr || m_geometryFiles == nullptr) return -1;
    auto* r = dynamic_cast<ZEBDbfRow*>(row);
    if (r == nullptr || m_featureCount >= uint32_t(INT32_MAX) || m_movedCount == INT32_MAX) return -1;
    unsigned long raw_len = 0, len = 0;
    void* raw = r->get_hdatarow(raw_len);
    unsigned char* blob = nullptr;
    double box[4];
    bool has_box = false;
    // Both are checked before either file grows.
    if (raw == nullptr || raw_len != m_table->get_record_length() || !edit_blob(geometry, blob, len, box, has_box))
        return -1;
    zeb::EditBusyEntry busy;
    unsigned row_index = 0, record = 0;
    // An appended row or record that no feature names is harmless and stays.
    if (!m_table->add_row(raw, raw_len, row_index) || !m_geometryFiles->add_geometry(blob, len, record)) return -1;

    const uint32_t index = m_featureCount;
    double bounds[6];
    const bool widened = has_box && widened_bounds(box, bounds);
    unsigned char eb[ZEBVtnFeatureEntry::kSize], bb[vtn::Bounds6::kSize];
    ZEBVtnFeatureEntry entry;
    entry.geometry_record = int32_t(record);
    entry.attribute_row = int32_t(row_index);
    entry.in_uqa = 1;
    entry.write(eb);
    if (widened) put_bounds(bb, bounds);
    {
        ReadCacheDrop drop(m_indexFile);
        Journal j;
        pl::File& zum = m_indexFile.file();
        // The count goes last: until it is written the set shows nothing new.
        if (!j.write(zum, uint64_t(vtn::zum_entry_at(m_recordCount, index)), eb, sizeof eb) ||
            !j.write_i32(m_movedFile, 4 + 4 * uint64_t(m_movedCount), int32_t(index)) ||
            !j.write_i32(m_movedFile, 0, m_movedCount + 1) || (widened && !j.write(zum, 16, bb, sizeof bb)) ||
            !j.write_i32(zum, 12, int32_t(index + 1)))
            return -1;
        j.commit();
    }
    if (widened) std::memcpy(m_bounds, bounds, sizeof m_bounds);
    m_indexSize = std::max<uint64_t>(m_indexSize, uint64_t(vtn::zum_entry_at(m_recordCount, index + 1)));
    ++m_movedCount;
    ++m_featureCount;
    return int(index);
}

bool ZEBVtnLayer::update_geometry(unsigned i, ZEBGeometry* geometry) {
    // Everything is checked before anything is written.
    if (!m_editing || m_geometryFiles == nullptr || i >= m_featureCount) return false;
    unsigned char* blob = nullptr;
    unsigned long len = 0;
    double box[4];
    bool has_box = false;
    int32_t g = 0, row = 0;
    uint8_t flag = 0;
    if (!edit_blob(geometry, blob, len, box, has_box) || !read_feature_entry(i, g, row, flag)) return false;
    // A main-file record number is checked before its flag is set.
    const bool moves = flag == 0;
    if (moves && (g < 0 || g >= m_recordCount || m_movedCount == INT32_MAX)) return false;
    zeb::EditBusyEntry busy;
    unsigned record = 0;
    if (!m_geometryFiles->add_geometry(blob, len, record)) return false;

    double bounds[6];
    const bool widened = has_box && widened_bounds(box, bounds);
    unsigned char eb[ZEBVtnFeatureEntry::kSize], bb[vtn::Bounds6::kSize];
    ZEBVtnFeatureEntry entry;
    entry.geometry_record = int32_t(record);
    entry.attribute_row = row;
    entry.in_uqa = 1;
    entry.write(eb);
    if (widened) put_bounds(bb, bounds);
    const unsigned char replaced = 1;
    {
        ReadCacheDrop drop(m_indexFile);
        Journal j;
        pl::File& zum = m_indexFile.file();
        if ((moves && (!j.write_i32(m_movedFile, 4 + 4 * uint64_t(m_movedCount), int32_t(i)) ||
                       !j.write(zum, uint64_t(vtn::zum_flag_at(m_recordCount, g)), &replaced, 1))) ||
            !j.write(zum, uint64_t(vtn::zum_entry_at(m_recordCount, i)), eb, sizeof eb) ||
            (moves && !j.write_i32(m_movedFile, 0, m_movedCount + 1)) || (widened && !j.write(zum, 16, bb, sizeof bb)))
            return false;
        j.commit();
    }
    if (widened) std::memcpy(m_bounds, bounds, sizeof m_bounds);
    if (moves) ++m_movedCount;
    return true;
}

bool ZEBVtnLayer::update_row(unsigned i, ZEBDataRow* row) {
    if (!m_editing || m_table == nullptr || i >= m_featureCount) return false;
    auto* r = dynamic_cast<ZEBDbfRow*>(row);
    if (r == nullptr) return false;
    unsigned long len = 0;
    void* raw = r->get_hdatarow(len);
    int32_t g = 0, at = 0;
    uint8_t flag = 0;
    if (raw == nullptr || len != m_table->get_record_length() || !read_feature_entry(i, g, at, flag) || at < 0 ||
        unsigned(at) >= m_table->get_row_count())
        return false;
    zeb::EditBusyEntry busy;
    return m_table->update_row(unsigned(at), raw, len);
}

bool ZEBVtnLayer::delete_feature(unsigned i) {
    if (!m_editing || i >= m_featureCount || !m_movedFile.is_open()) return false;
    int32_t g = 0, row = 0;
    uint8_t flag = 0;
    if (!read_feature_entry(i, g, row, flag)) return false;
    if (flag == 0 && (g < 0 || g >= m_recordCount)) return false;
    const int64_t n = m_recordCount;
    // The index and the list are read whole before anything changes, then replaced whole.
    if (m_indexSize < uint64_t(vtn::zum_entry_at(n, m_featureCount))) return false;
    uint64_t list_size = 0;
    if (!m_movedFile.size(list_size) || list_size < 4 + 4 * uint64_t(m_movedCount)) return false;
    std::vector<unsigned char> zum(static_cast<size_t>(m_indexSize)), list(static_cast<size_t>(list_size));
    if (!m_indexFile.read(0, zum.data(), zum.size()) || !m_movedFile.read_at(0, list.data(), list.size())) return false;
    zeb::EditBusyEntry busy;

    double bounds[6];
    std::memcpy(bounds, m_bounds, sizeof m_bounds);
    {
        // A feature without a box cannot have set the bounds.
        Owned<ZEBGeometry> geometry(get_geometry(i));
        double box[4];
        if (geometry_box(geometry.get(), box)) {
            const double sides[4] = {m_bounds[0], m_bounds[1], m_bounds[3], m_bounds[4]};
            bool touches = false;
            for (int k = 0; k < 4; ++k) touches = touches || std::fabs(box[k] - sides[k]) <= 1e-10;
            geometry.reset();
            if (touches) bounds_without(i, bounds);
        }
    }
    put_bounds(zum.data() + 16, bounds);
    if (flag == 0) zum[size_t(vtn::zum_flag_at(n, g))] = 1;
    for (int64_t rec = 0; rec < n; ++rec) {
        unsigned char* p = zum.data() + vtn::zum_location_at(n, rec) + 8;
        const int32_t index = zeb::get_i32le(p);
        if (index > int32_t(i)) zeb::put_i32le(p, index - 1);
    }
    unsigned char* entries = zum.data() + vtn::zum_entry_at(n, 0);
    std::memmove(entries + size_t(i) * ZEBVtnFeatureEntry::kSize, entries + (size_t(i) + 1) * ZEBVtnFeatureEntry::kSize,
                 (size_t(m_featureCount) - 1 - i) * ZEBVtnFeatureEntry::kSize);
    zeb::put_i32le(zum.data() + 12, int32_t(m_featureCount - 1));

    int32_t moved = m_movedCount;
    unsigned char* ids = list.data() + 4;
    for (int32_t k = 0; k < moved; ++k)
        if (zeb::get_i32le(ids + 4 * k) == int32_t(i)) {
            std::memmove(ids + 4 * k, ids + 4 * (k + 1), 4 * size_t(moved - 1 - k));
            --moved;
            break;
        }
    for (int32_t k = 0; k < moved; ++k) {
        const int32_t id = zeb::get_i32le(ids + 4 * k);
        if (id > int32_t(i)) zeb::put_i32le(ids + 4 * k, id - 1);
    }
    zeb::put_i32le(list.data(), moved);

    const std::string gsf = set_path();
    const std::string zum_path = zeb::resolve_companion(gsf, "zum"), xfy_path = zeb::resolve_companion(gsf, "xfy");
    if (!replace_whole({{zum_path, zum}, {xfy_path, list}})) return false;
    // The replaced files are new files: the session continues on them.
    pl::File index, list_file;
    uint64_t indexSize = 0, listSize = 0;
    const bool reopened = open_rw(zum_path, index, indexSize) && open_rw(xfy_path, list_file, listSize);
    if (index.is_open()) m_indexFile.adopt(std::move(index));
    if (list_file.is_open()) m_movedFile = std::move(list_file);
    std::memcpy(m_bounds, bounds, sizeof m_bounds);
    m_indexSize = indexSize;
    m_movedCount = moved;
    --m_featureCount;
    return reopened;
}
