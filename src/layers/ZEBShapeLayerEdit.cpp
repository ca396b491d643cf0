// The shapefile layer's edit session: working copies, feature maps, the id map file and
// the compaction into the layer's own files.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBMalloc.h"
#include "display/render/ZEBBusyFlags.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBTqbDriver.h"
#include "platform/PlatformFile.h"

namespace {

constexpr unsigned kShpHeader = 100;

// Grows a map to hold count entries; false (the map unchanged) when memory runs out.
bool reserve_map(int*& map, int count) {
    const std::size_t need = std::size_t(count) * sizeof(int);
    if (map != nullptr && ZEBBlockUsableSize(map) >= need) return true;
    // Geometric growth keeps appending n features linear.
    void* grown = ZEBRealloc(map, std::max(need, 2 * ZEBBlockUsableSize(map)));
    if (grown == nullptr) return false;
    map = static_cast<int*>(grown);
    return true;
}

// Box of a record image from its points: (0, 0, 0, 0) for a null shape, empty without points.
bool blob_box(const unsigned char* blob, std::size_t len, double box[4]) {
    zeb::ShpRecordInfo info;
    if (blob == nullptr || !zeb::parse_shp_record(blob, len, info)) return false;
    zeb::shp_record_bounds(blob, info, box);
    return true;
}

bool geometry_box(ZEBShpGeometry* g, double box[4]) {
    unsigned long len = 0;
    unsigned char* blob = g ? g->get_hgeometry(len) : nullptr;
    return blob_box(blob, len, box);
}

void remove_files(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) pl::remove_regular_file(p);
}

// A file that replaces another keeps its owner, where this process may give it, and its
// permission bits.
void keep_mode(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::stat(to.c_str(), &st) != 0) return;
    if (::chown(from.c_str(), st.st_uid, st.st_gid) != 0) {
        // Without the right to give a file away, at least the group may stay.
        [[maybe_unused]] const int kept_group = ::chown(from.c_str(), uid_t(-1), st.st_gid);
    }
    ::chmod(from.c_str(), st.st_mode & 07777);
}

}  // namespace

std::string ZEBShapeLayer::session_path(const char* suffix) const {
    return std::string(GetName() ? GetName() : "") + suffix;
}

void ZEBShapeLayer::use_files(ZEBShpFile* shp, ZEBDbfFile* dbf) {
    ZEBReleaseObject(m_shp);
    ZEBReleaseObject(m_dbf);
    m_shp = shp;
    m_dbf = dbf;
}

void ZEBShapeLayer::free_maps() {
    ZEBFree(m_recordMap);
    ZEBFree(m_rowMap);
    m_recordMap = m_rowMap = nullptr;
    m_mapCount = 0;
}

unsigned ZEBShapeLayer::mapped_shp_size() {
    uint64_t size = kShpHeader;
    ZEBShxFile* shx = m_shp->getShxFile();
    for (int k = 0; k < m_mapCount; ++k) size += shx->get_geometry_length(unsigned(m_recordMap[k]));
    return size > UINT32_MAX ? UINT32_MAX : unsigned(size);
}

void ZEBShapeLayer::take_box(const double box[4]) {
    if (zeb::box_is_empty(box)) return;
    if (!m_extent.valid) {
        m_extent = ZEBEnvlopeD(box[0], box[1], box[2], box[3]);
        return;
    }
    if (box[0] < m_extent.minx) m_extent.minx = box[0];
    if (box[1] < m_extent.miny) m_extent.miny = box[1];
    if (box[2] > m_extent.maxx) m_extent.maxx = box[2];
    if (box[3] > m_extent.maxy) m_extent.maxy = box[3];
}

void ZEBShapeLayer::recompute_extent() {
    // Valid only once some feature has a non-empty box.
    m_extent = ZEBEnvlopeD();
    for (int k = 0; k < m_mapCount; ++k) {
        ZEBShpGeometry* g = m_shp->read_geometry(unsigned(m_recordMap[k]));
        double box[4];
        if (geometry_box(g, box)) take_box(box);
        ZEBReleaseObject(g);
    }
}

bool ZEBShapeLayer::loadidsfile() {
    if (m_shp == nullptr || m_dbf == nullptr || GetName() == nullptr) return false;
    const std::string ids_path = session_path(".ids");
    pl::File ids;
    uint64_t size = 0;
    if (!pl::is_regular_file(ids_path) || !ids.open(ids_path, pl::File::Mode::ReadOnly) || !ids.size(size))
        return false;
    // record_map, a zero word, row_map: 8n + 4 bytes.
    if (size < 4 || size % 8 != 4) return false;
    const uint64_t n = size / 8;

    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open(session_path("~.shp").c_str()));
    std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> dbf(ZEBDbfFile::open(session_path("~.dbf").c_str()));
    if (!shp || !dbf) return false;
    const uint64_t records = uint64_t(shp->get_geometry_count()), rows = dbf->get_row_count();
    // Every feature has a record and a row of its own.
    if (n > records || n > rows) return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (!ids.read_at(0, bytes.data(), bytes.size())) return false;
    if (zeb::get_u32le(bytes.data() + 4 * n) != 0) return false;
    std::vector<int> record_map(static_cast<std::size_t>(n)), row_map(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < n; ++k) {
        const int32_t rec = zeb::get_i32le(bytes.data() + 4 * k);
        const int32_t row = zeb::get_i32le(bytes.data() + 4 * (n + 1 + k));
        if (rec < 0 || uint64_t(rec) >= records || row < 0 || uint64_t(row) >= rows) return false;
        record_map[k] = rec;
        row_map[k] = row;
    }
    int* rec_array = nullptr;
    int* row_array = nullptr;
    if (n > 0 && (!reserve_map(rec_array, int(n)) || !reserve_map(row_array, int(n)))) {
        ZEBFree(rec_array);
        ZEBFree(row_array);
        return false;
    }
    if (n > 0) {
        std::memcpy(rec_array, record_map.data(), n * sizeof(int));
        std::memcpy(row_array, row_map.data(), n * sizeof(int));
    }
    use_files(shp.release(), dbf.release());
    free_maps();
    m_recordMap = rec_array;
    m_rowMap = row_array;
    m_mapCount = int(n);
    m_shpSize = mapped_shp_size();
    // The extent the session kept is that of its features, not of every record in the copy.
    recompute_extent();
    m_mapActive = true;
    // The saved maps may predate a save_edit, so the own files may lag behind them.
    m_unsaved = true;
    m_modified = false;
    return true;
}

bool ZEBShapeLayer::begin_edit() {
    if (m_editing) return true;
    if (m_shp == nullptr || m_dbf == nullptr || GetName() == nullptr) return false;
    if (!m_mapActive) {
        const std::vector<std::string> copies = {session_path("~.shp"), session_path("~.shx"), session_path("~.dbf")};
        if (!zeb::copy_zeb_file(m_shp->getFile(), copies[0]) ||
            !zeb::copy_zeb_file(m_shp->getShxFile()->getFile(), copies[1]) ||
            !zeb::copy_zeb_file(m_dbf->getFile(), copies[2])) {
            remove_files(copies);
            return false;
        }
        ZEBShpFile* shp = ZEBShpFile::open(copies[0].c_str());
        ZEBDbfFile* dbf = ZEBDbfFile::open(copies[2].c_str());
        const int count = shp && dbf ? std::min(shp->get_geometry_count(), int(dbf->get_row_count())) : 0;
        int* rec_array = nullptr;
        int* row_array = nullptr;
        if (!shp || !dbf || (count > 0 && (!reserve_map(rec_array, count) || !reserve_map(row_array, count)))) {
            ZEBFree(rec_array);
            ZEBFree(row_array);
            ZEBReleaseObject(shp);
            ZEBReleaseObject(dbf);
            remove_files(copies);
            return false;
        }
        // The files in use change under a drawing only once it has finished.
        zeb::EditBusyEntry busy;
        use_files(shp, dbf);
        free_maps();
        m_recordMap = rec_array;
        m_rowMap = row_array;
        m_mapCount = count;
        for (int k = 0; k < count; ++k) m_recordMap[k] = m_rowMap[k] = k;
        m_shpSize = mapped_shp_size();
        if (count < m_shp->get_geometry_count()) {
            // Records beyond the last row are no features: the header box may hold them.
            recompute_extent();
        } else {
            const double minx = m_shp->get_min_x(), miny = m_shp->get_min_y();
            const double maxx = m_shp->get_max_x(), maxy = m_shp->get_max_y();
            m_extent = ZEBEnvlopeD(minx, miny, maxx, maxy);
            m_extent.valid = !(ZEBBase::isGreater_D(minx, maxx) || ZEBBase::isGreater_D(miny, maxy));
        }
        m_mapActive = true;
        m_modified = false;
        m_unsaved = false;
    }
    m_editing = true;
    // The attribute index no longer matches once features change.
    ZEBReleaseObject(get_tqb_driver());
    set_tqb_driver(nullptr);
    pl::remove_regular_file(session_path(".tqb"));
    return true;
}

int ZEBShapeLayer::add_feature(ZEBGeometry* geometry, ZEBDataRow* row) {
    if (!m_editing) return -1;
    auto* g = dynamic_cast<ZEBShpGeometry*>(geometry);
    auto* r = dynamic_cast<ZEBDbfRow*>(row);
    if (g == nullptr || r == nullptr) return -1;
    unsigned long blob_len = 0, raw_len = 0;
    unsigned char* blob = g->get_hgeometry(blob_len);
    void* raw = r->get_hdatarow(raw_len);
    double box[4];
    // Both are checked before either file grows.
    if (raw == nullptr || raw_len != m_dbf->get_record_length() || !blob_box(blob, blob_len, box)) return -1;
    const int type = zeb::get_i32le(blob + 8);
    if (type != 0 && type != m_shp->get_geometry_type()) return -1;
    zeb::EditBusyEntry busy;
    // The maps may move: only once no drawing reads them.
    if (!reserve_map(m_rowMap, m_mapCount + 1) || !reserve_map(m_recordMap, m_mapCount + 1)) return -1;
    unsigned row_index = 0, record_index = 0;
    if (!m_dbf->add_row(raw, raw_len, row_index)) return -1;
    m_rowMap[m_mapCount] = int(row_index);
    if (!m_shp->add_geometry(blob, blob_len, record_index)) return -1;
    m_recordMap[m_mapCount] = int(record_index);
    m_shpSize += unsigned(blob_len);
    g->math_bound();
    take_box(box);
    ++m_mapCount;
    m_modified = m_unsaved = true;
    return m_mapCount - 1;
}

bool ZEBShapeLayer::update_geometry(unsigned i, ZEBGeometry* geometry) {
    if (!m_editing || i >= unsigned(m_mapCount)) return false;
    auto* g = dynamic_cast<ZEBShpGeometry*>(geometry);
    if (g == nullptr) return false;
    zeb::EditBusyEntry busy;
    unsigned long len = 0;
    unsigned char* blob = g->get_hgeometry(len);
    unsigned record = 0;
    if (blob == nullptr || !m_shp->add_geometry(blob, len, record)) return false;
    g->math_bound();
    // The old record stays in the working copy, no longer referenced.
    const unsigned long old = m_shp->getShxFile()->get_geometry_length(unsigned(m_recordMap[i]));
    m_shpSize = unsigned(int64_t(m_shpSize) + int64_t(len) - int64_t(old));
    m_recordMap[i] = int(record);
    recompute_extent();
    m_modified = m_unsaved = true;
    return true;
}

bool ZEBShapeLayer::update_row(unsigned i, ZEBDataRow* row) {
    if (!m_editing || i >= unsigned(m_mapCount)) return false;
    auto* r = dynamic_cast<ZEBDbfRow*>(row);
    if (r == nullptr) return false;
    zeb::EditBusyEntry busy;
    unsigned long len = 0;
    void* raw = r->get_hdatarow(len);
    if (raw == nullptr || !m_dbf->update_row(unsigned(m_rowMap[i]), raw, len)) return false;
    m_modified = m_unsaved = true;
    return true;
}

bool ZEBShapeLayer::delete_feature(unsigned i) {
    if (!m_editing || i >= unsigned(m_mapCount)) return false;
    zeb::EditBusyEntry busy;
    const unsigned record = unsigned(m_recordMap[i]);
    m_shpSize -= unsigned(std::min<unsigned long>(m_shp->getShxFile()->get_geometry_length(record), m_shpSize));
    double box[4];
    ZEBShpGeometry* g = m_shp->read_geometry(record);
    // A record that cannot be read may have widened the extent.
    bool recompute = !geometry_box(g, box);
    ZEBReleaseObject(g);
    if (!recompute && !zeb::box_is_empty(box) && m_extent.valid) {
        const double sides[4] = {m_extent.minx, m_extent.miny, m_extent.maxx, m_extent.maxy};
        for (int k = 0; k < 4; ++k)
            if (std::fabs(box[k] - sides[k]) <= 1e-10) recompute = true;
    }
    std::memmove(m_recordMap + i, m_recordMap + i + 1, (m_mapCount - 1 - i) * sizeof(int));
    std::memmove(m_rowMap + i, m_rowMap + i + 1, (m_mapCount - 1 - i) * sizeof(int));
    --m_mapCount;
    if (recompute) recompute_extent();
    m_modified = m_unsaved = true;
    return true;
}

bool ZEBShapeLayer::add_point(unsigned i, double x, double y, double z) {
    if (!m_editing || i >= unsigned(m_mapCount)) return false;
    zeb::EditBusyEntry busy;
    const unsigned record = unsigned(m_recordMap[i]);
    ZEBShxFile* shx = m_shp->getShxFile();
    const unsigned long before = shx->get_geometry_length(record);
    if (!m_shp->add_point(record, x, y, z)) return false;
    m_shpSize = unsigned(int64_t(m_shpSize) + int64_t(shx->get_geometry_length(record)) - int64_t(before));
    if (!m_extent.valid) {
        m_extent = ZEBEnvlopeD(x, y, x, y);
    } else {
        if (ZEBBase::isGreater_D(x, m_extent.maxx)) m_extent.maxx = x;
        else if (ZEBBase::isSmaller_D(x, m_extent.minx)) m_extent.minx = x;
        if (ZEBBase::isGreater_D(y, m_extent.maxy)) m_extent.maxy = y;
        else if (ZEBBase::isSmaller_D(y, m_extent.miny)) m_extent.miny = y;
    }
    m_modified = m_unsaved = true;
    return true;
}

ZEBDataRow* ZEBShapeLayer::new_row() {
    if (!m_editing) return nullptr;
    unsigned long len = 0;
    void* raw = ZEBDbfRow::create(m_dbf->get_fields(), m_dbf->get_field_count(), len);
    if (raw == nullptr) return nullptr;
    return new ZEBDbfRow(raw, len, m_dbf->get_fields(), m_dbf->get_field_count());
}

bool ZEBShapeLayer::save_ids() {
    if (!m_editing || !m_modified) return true;
    zeb::EditBusyEntry busy;
    const std::size_t n = std::size_t(m_mapCount);
    std::vector<unsigned char> bytes(8 * n + 4, 0);
    for (std::size_t k = 0; k < n; ++k) {
        zeb::put_i32le(bytes.data() + 4 * k, m_recordMap[k]);
        zeb::put_i32le(bytes.data() + 4 * (n + 1 + k), m_rowMap[k]);
    }
    // Written beside and renamed over, so that a failed write keeps the last saved map.
    const std::string ids_path = session_path(".ids"), fresh = session_path("~.ids");
    {
        pl::File out;
        if (!out.open(fresh, pl::File::Mode::CreateTruncate)) return false;
        if (!out.write_at(0, bytes.data(), bytes.size()) || !out.sync()) {
            out.close();
            pl::remove_regular_file(fresh);
            return false;
        }
    }
    if (!pl::rename_file(fresh, ids_path)) {
        pl::remove_regular_file(fresh);
        return false;
    }
    m_modified = false;
    return true;
}

bool ZEBShapeLayer::save_edit() {
    if (!m_editing) return true;
    zeb::EditBusyEntry busy;
    // The compacted files are written into a new folder of their own beside the layer, so that
    // no other file is overwritten, and then put in place of the originals, so that a failed
    // write leaves the originals as they were.
    std::string folder = session_path("~newXXXXXX");
    if (::mkdtemp(folder.data()) == nullptr) return false;
    const std::string fresh_stem = folder + "/n";
    const std::vector<std::string> fresh = {fresh_stem + ".shp", fresh_stem + ".shx", fresh_stem + ".dbf"};
    // Without a feature box the header carries the empty box.
    const ZEBEnvlopeD box = m_extent.valid ? m_extent : ZEBEnvlopeD();
    const bool written = m_shp->CopyTo_2(fresh[0].c_str(), m_recordMap, m_mapCount, m_shpSize, box) &&
                         m_dbf->CopyTo(fresh[2].c_str(), m_rowMap, m_mapCount);
    bool replaced = false;
    if (written) {
        // A linked file is replaced where the link points, so the link stays and its data changes.
        const std::string own[] = {m_ownShp, m_ownShx, m_ownDbf};
        std::vector<zeb::FileReplacement> set;
        for (int k = 0; k < 3; ++k) {
            set.push_back({fresh[k], zeb::resolved_path(own[k])});
            keep_mode(fresh[k], set.back().target);
        }
        // The three files change together or not at all.
        replaced = zeb::replace_files(set);
    }
    remove_files(fresh);
    ::rmdir(folder.c_str());
    if (!replaced) return false;
    m_unsaved = false;
    return true;
}

bool ZEBShapeLayer::stop_edit(bool save) {
    if (!m_editing) return true;
    if (save && m_unsaved && !save_edit()) return false;
    ZEBShpFile* shp = ZEBShpFile::open(m_ownShp.c_str());
    ZEBDbfFile* dbf = shp ? ZEBDbfFile::open(m_ownDbf.c_str()) : nullptr;
    if (shp == nullptr || dbf == nullptr) {
        ZEBReleaseObject(shp);
        return false;
    }
    zeb::EditBusyEntry busy;
    use_files(shp, dbf);
    remove_files({session_path("~.shp"), session_path("~.shx"), session_path("~.dbf"), session_path(".ids")});
    free_maps();
    m_mapActive = m_editing = m_modified = m_unsaved = false;
    m_shpSize = 0;
    m_extent = ZEBEnvlopeD();
    return true;
}
