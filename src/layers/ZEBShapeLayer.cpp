/*
 * Joins a shape file and its attribute table into one feature layer, where one index addresses
 * both the geometry and the row. open creates the two file objects and hands them to the
 * constructor, which then looks for a pending edit session or else an attribute index. While
 * m_mapActive is set, reads go through m_recordMap and m_rowMap, and the count and extent come
 * from the session; otherwise the index is the record number itself.
 */
#include "layers/ZEBShapeLayer.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBBTree.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBTqbDriver.h"
#include "platform/PlatformFile.h"

ZEBShapeLayer* ZEBShapeLayer::open(const char* path, bool unused) {
    if (path == nullptr) return nullptr;
    const std::size_t n = std::strlen(path);
    if (n < 3) return nullptr;
    // Compares the last three characters without regard to case: for "roads.SHP", n is 9 and
    // positions 6 to 8 are tested. The cast matters because tolower is undefined for negative char
    // values.
    for (std::size_t k = 0; k < 3; ++k)
        if (std::tolower(static_cast<unsigned char>(path[n - 3 + k])) != "shp"[k]) return nullptr;
    ZEBDbfFile* dbf = ZEBDbfFile::open(path, unused);
    if (dbf == nullptr) return nullptr;
    ZEBShpFile* shp = ZEBShpFile::open(path, unused);
    if (shp == nullptr) {
        // The table is already open at this point and has no owner yet, so it is released before
        // giving up.
        ZEBReleaseObject(dbf);
        return nullptr;
    }
    return new ZEBShapeLayer(shp, dbf);
}

ZEBShapeLayer::ZEBShapeLayer(ZEBShpFile* shp, ZEBDbfFile* dbf) : m_shp(shp), m_dbf(dbf) {
    m_ownShp = zeb::zeb_file_path(shp ? shp->getFile() : nullptr);
    m_ownShx = zeb::zeb_file_path(shp ? shp->getShxFile()->getFile() : nullptr);
    m_ownDbf = zeb::zeb_file_path(dbf ? dbf->getFile() : nullptr);
    const std::string name = zeb::path_stem(m_ownShp);
    SetName(name.c_str());
    SetCaption(zeb::path_file_name(name).c_str());
    // A pending edit session (name + ".ids") works on its own copies and has no attribute
    // index; an id map that cannot be resumed leaves the layer on its own files.
    if (!loadidsfile() && !pl::file_exists(name + ".ids"))
        set_tqb_driver(ZEBTqbDriver::create_tqb_driver((name + ".tqb").c_str(), 1, false));
}

bool ZEBShapeLayer::build_attribute_index(const char* field, int step) {
    // Refused during editing or with maps active, when a feature's index need not be its row
    // number in the file.
    if (!field || m_editing || m_mapActive || step < 3) return false;
    int index = -1;
    // The match is case-sensitive, and the loop runs to the end, so the last of several equal
    // names is used.
    for (unsigned i = 0; i < get_field_count(); ++i)
        if (std::strcmp(get_field_name(i), field) == 0) index = int(i);
    if (index < 0) return false;
    if (!m_tqbDriver) {
        std::string name = GetName() ? GetName() : "";
        set_tqb_driver(ZEBTqbDriver::create_tqb_driver((name + ".tqb").c_str(), 1, true));
        if (!m_tqbDriver) return false;
    }
    return ZEBBTreeTqb::build_field_index(this, unsigned(index), m_tqbDriver, step) >= 0;
}

ZEBShapeLayer::~ZEBShapeLayer() {
    ZEBReleaseObject(m_shp);
    ZEBReleaseObject(m_dbf);
    free_maps();
}

ZEBEnvlopeD ZEBShapeLayer::get_envlope() {
    if (m_mapActive) return m_extent;
    if (m_shp == nullptr) return ZEBEnvlopeD();
    const double minx = m_shp->get_min_x(), miny = m_shp->get_min_y();
    const double maxx = m_shp->get_max_x(), maxy = m_shp->get_max_y();
    // An inverted box in the file header becomes the default envelope; GetBound passes the same
    // values on unchanged.
    if (ZEBBase::isGreater_D(minx, maxx) || ZEBBase::isGreater_D(miny, maxy)) return ZEBEnvlopeD();
    return ZEBEnvlopeD(minx, miny, maxx, maxy);
}

void ZEBShapeLayer::GetBound(double* out) {
    if (out == nullptr) return;
    if (m_mapActive) {
        out[0] = m_extent.minx;
        out[1] = m_extent.miny;
        out[2] = m_extent.maxx;
        out[3] = m_extent.maxy;
        return;
    }
    if (m_shp == nullptr) {
        out[0] = out[1] = 0;
        out[2] = out[3] = -1;
        return;
    }
    out[0] = m_shp->get_min_x();
    out[1] = m_shp->get_min_y();
    out[2] = m_shp->get_max_x();
    out[3] = m_shp->get_max_y();
}

int ZEBShapeLayer::get_layer_geometry_type() { return m_shp ? m_shp->get_geometry_type() : 0; }

int ZEBShapeLayer::GetGeometryCount() {
    if (m_mapActive) return m_mapCount;
    return m_shp ? m_shp->get_geometry_count() : 0;
}

unsigned ZEBShapeLayer::get_field_count() { return m_dbf ? m_dbf->get_field_count() : 0; }
char ZEBShapeLayer::get_field_type(unsigned i) { return m_dbf ? m_dbf->get_field_type(i) : ' '; }
unsigned ZEBShapeLayer::get_field_decimal(unsigned i) { return m_dbf ? m_dbf->get_field_decimal(i) : 0; }
const char* ZEBShapeLayer::get_field_name(unsigned i) { return m_dbf ? m_dbf->get_field_name(i) : nullptr; }
unsigned ZEBShapeLayer::get_field_length(unsigned i) { return m_dbf ? m_dbf->get_field_length(i) : 0; }

ZEBGeometry* ZEBShapeLayer::get_geometry(unsigned i) {
    if (m_shp == nullptr || i >= unsigned(GetGeometryCount())) return nullptr;
    // With maps active, an entry of 7 at index 2 reads record 7, and a negative entry means there
    // is no geometry.
    const int record = m_mapActive ? m_recordMap[i] : int(i);
    return record < 0 ? nullptr : m_shp->read_geometry(unsigned(record));
}

ZEBDataRow* ZEBShapeLayer::get_datarow(unsigned i) {
    if (m_dbf == nullptr || i >= unsigned(GetGeometryCount())) return nullptr;
    // Rows have a map of their own, so a feature's row number may differ from its shape record
    // number.
    const int row = m_mapActive ? m_rowMap[i] : int(i);
    return row < 0 ? nullptr : m_dbf->read_datarow(unsigned(row));
}

bool ZEBShapeLayer::CopyTo(const char* path) {
    if (path == nullptr || m_shp == nullptr || m_dbf == nullptr) return false;
    // Both copies are attempted before the results are combined, so a failed table copy does not
    // stop the geometry copy. On false, one of the two may still have been written.
    const bool table = m_dbf->CopyTo(path);
    const bool geometry = m_shp->CopyTo(path);
    return table && geometry;
}
