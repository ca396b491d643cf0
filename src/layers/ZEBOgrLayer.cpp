/*
 * Serves the features of one GDAL vector layer as geometries and attribute rows, numbered in
 * reading order. A request by index goes through get_feature, which reuses the last feature, takes
 * the next one in sequence, or seeks through the id list that build_index makes. Geometries and
 * rows hold a share of their feature, so later reads do not invalidate them. A geometry copies its
 * points on first access into one flat array plus a list of part starts. The GDAL layer has a
 * single reading position: m_nextIndex mirrors it and is -1 when it is not known.
 */
#include "layers/ZEBOgrLayer.h"

#include <gdal.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>

#include "layers/ZEBGdalDrivers.h"
#include "base_lib/ZEBBase.h"
#include "layers/ZEBLayerPath.h"

namespace zeb {

void OgrFeatureDeleter::operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }

OgrFeaturePtr make_ogr_feature_ptr(OGRFeature* f) {
    // A null gives an empty pointer with no control block, so the deleter is not run on null.
    if (f == nullptr) return {};
    return OgrFeaturePtr(f, OgrFeatureDeleter());
}

}  // namespace zeb

namespace {

// Whole parts only: a geometry whose points would pass the counts' range stays empty.
constexpr std::size_t kMaxPoints = UINT_MAX - 1;

}  // namespace

// ---- ZEBOGRGeometry ----

ZEBOGRGeometry::ZEBOGRGeometry(OGRGeometry* geometry, zeb::OgrFeaturePtr feature)
    : m_geometry(geometry), m_feature(std::move(feature)) {}

// m_geometry is borrowed and not deleted here. Without a feature to hold, the caller must keep the
// source geometry alive for as long as this object.
ZEBOGRGeometry::~ZEBOGRGeometry() = default;

unsigned ZEBOGRGeometry::get_type() {
    if (m_geometry == nullptr) return ZEB_SHAPE_NULL;
    // Flattening drops the z and m variants of a type, so a 3D point lands in the same case as a
    // 2D one.
    switch (wkbFlatten(m_geometry->getGeometryType())) {
        case wkbPoint: return ZEB_SHAPE_POINT;
        case wkbLineString:
        case wkbMultiLineString:
        case wkbLinearRing: return ZEB_SHAPE_POLYLINE;
        case wkbPolygon:
        case wkbMultiPolygon: return ZEB_SHAPE_POLYGON;
        case wkbMultiPoint: return ZEB_SHAPE_MULTIPOINT;
        default: return ZEB_SHAPE_NULL;
    }
}

void ZEBOGRGeometry::bounds() {
    if (m_bounded) return;
    // Set before the checks, so a null or empty geometry is examined once and keeps the zero box.
    m_bounded = true;
    if (m_geometry == nullptr || m_geometry->IsEmpty()) return;
    OGREnvelope e;
    m_geometry->getEnvelope(&e);
    // The comparisons are negated so that a NaN bound fails too: NaN <= x is false. Written as
    // MinX > MaxX, the test would let NaN through.
    if (!(e.MinX <= e.MaxX) || !(e.MinY <= e.MaxY)) return;
    m_box[0] = e.MinX;
    m_box[1] = e.MinY;
    m_box[2] = e.MaxX;
    m_box[3] = e.MaxY;
}

// The comma operator completes bounds() before m_box is read, so the first getter called fills the
// box for all four.
double ZEBOGRGeometry::get_min_x() { return bounds(), m_box[0]; }
double ZEBOGRGeometry::get_min_y() { return bounds(), m_box[1]; }
double ZEBOGRGeometry::get_max_x() { return bounds(), m_box[2]; }
double ZEBOGRGeometry::get_max_y() { return bounds(), m_box[3]; }

// Appends the vertices of one line or ring as one new part. A curve without points adds no part.
void ZEBOGRGeometry::add_curve(const OGRGeometry* g) {
    const OGRSimpleCurve* c = g->toSimpleCurve();
    const int n = c->getNumPoints();
    if (n <= 0) return;
    if (m_tooLarge || m_points.size() + std::size_t(n) > kMaxPoints) {
        // Too large to be addressed by the counts: the geometry reads as empty.
        m_tooLarge = true;
        // Both arrays are emptied together, so the closing entry that fill adds makes the counts 0
        // points and 0 parts. m_tooLarge stays set and keeps later parts from being added to a
        // half-built geometry.
        m_partStarts.clear();
        m_points.clear();
        return;
    }
    const std::size_t at = m_points.size();
    m_points.resize(at + std::size_t(n));
    // The stride is the size of a whole point struct, so x and y go straight into the array
    // without a temporary copy.
    c->getPoints(&m_points[at].x, int(sizeof(_ZEB_POINT_D)), &m_points[at].y, int(sizeof(_ZEB_POINT_D)));
    // The part is recorded by the index of its first point. A polygon with rings of 5 and 4 points
    // gets the starts 0 and 5, and fill closes the list with 9.
    m_partStarts.push_back(unsigned(at));
}

void ZEBOGRGeometry::add_part(const OGRGeometry* g) {
    if (g == nullptr || m_tooLarge) return;
    switch (wkbFlatten(g->getGeometryType())) {
        case wkbPoint: {
            const OGRPoint* p = g->toPoint();
            // An empty point has no position; adding it would put a false vertex into the
            // geometry.
            if (p->IsEmpty()) return;
            m_partStarts.push_back(unsigned(m_points.size()));
            m_points.emplace_back(p->getX(), p->getY());
            return;
        }
        case wkbLineString:
        case wkbLinearRing:
            add_curve(g);
            return;
        case wkbPolygon: {
            // Every ring is a part, the outer ring first: holes are kept.
            const OGRPolygon* poly = g->toPolygon();
            if (poly->getExteriorRing() != nullptr) add_curve(poly->getExteriorRing());
            for (int k = 0; k < poly->getNumInteriorRings(); ++k) {
                const OGRLinearRing* r = poly->getInteriorRing(k);
                if (r != nullptr) add_curve(r);
            }
            return;
        }
        default:
            return;
    }
}

// Points and parts of a geometry as fill copies them, for one allocation of each.
void ZEBOGRGeometry::count_parts(const OGRGeometry* g, std::size_t& points, std::size_t& parts) {
    if (g == nullptr) return;
    switch (wkbFlatten(g->getGeometryType())) {
        case wkbPoint:
            points += 1;
            parts += 1;
            return;
        case wkbLineString:
        case wkbLinearRing:
            // These totals only size the reservation and may run high: empty points and empty
            // curves count a part here, while add_part skips them. The clamp keeps a negative
            // count from turning into a huge unsigned value.
            points += std::size_t(std::max(g->toSimpleCurve()->getNumPoints(), 0));
            parts += 1;
            return;
        case wkbPolygon:
            for (const OGRLinearRing* r : *g->toPolygon()) count_parts(r, points, parts);
            return;
        case wkbMultiPoint:
        case wkbMultiLineString:
        case wkbMultiPolygon:
            // Recurses through the members: a multi polygon leads to its polygons, and those to
            // their rings.
            for (const OGRGeometry* m : *g->toGeometryCollection()) count_parts(m, points, parts);
            return;
        default:
            return;
    }
}

// Every point and part accessor calls this first. The arrays do not change after the first call,
// so pointers into them hold until the geometry is destroyed.
void ZEBOGRGeometry::fill() {
    if (m_filled) return;
    m_filled = true;
    if (m_geometry != nullptr) {
        std::size_t points = 0, parts = 0;
        count_parts(m_geometry, points, parts);
        // A total past the limit is not reserved, which avoids a huge allocation for points that
        // add_curve would discard anyway.
        if (points <= kMaxPoints) {
            m_points.reserve(points);
            m_partStarts.reserve(parts + 1);
        }
        switch (wkbFlatten(m_geometry->getGeometryType())) {
            case wkbPoint:
            case wkbLineString:
            case wkbLinearRing:
            case wkbPolygon:
                add_part(m_geometry);
                break;
            case wkbMultiPoint:
            case wkbMultiLineString:
            case wkbMultiPolygon: {
                const OGRGeometryCollection* c = m_geometry->toGeometryCollection();
                for (int k = 0; k < c->getNumGeometries(); ++k) add_part(c->getGeometryRef(k));
                break;
            }
            default:
                break;
        }
    }
    // Added even for a null or unsupported geometry, so the list is not empty after fill.
    // get_geometry_segment_count subtracts 1 from its size and would wrap around without this
    // entry.
    m_partStarts.push_back(unsigned(m_points.size()));
}

_ZEB_POINT_D* ZEBOGRGeometry::get_points() {
    fill();
    return m_points.empty() ? nullptr : m_points.data();
}

unsigned ZEBOGRGeometry::get_geometry_segment_count() {
    fill();
    return unsigned(m_partStarts.size() - 1);
}

unsigned ZEBOGRGeometry::get_geometry_point_count() {
    fill();
    return unsigned(m_points.size());
}

unsigned ZEBOGRGeometry::get_geometry_segment_offset(unsigned part) {
    fill();
    return part + 1 < m_partStarts.size() ? m_partStarts[part] : 0;
}

unsigned ZEBOGRGeometry::get_geometry_segment_point_count(unsigned part) {
    fill();
    // The length of a part is the distance to the next start: with the starts 0, 5, 9, part 1 has
    // 9 - 5 = 4 points.
    return part + 1 < m_partStarts.size() ? m_partStarts[part + 1] - m_partStarts[part] : 0;
}

double ZEBOGRGeometry::get_geometry_point_x(unsigned i) {
    fill();
    return i < m_points.size() ? m_points[i].x : 0;
}

double ZEBOGRGeometry::get_geometry_point_y(unsigned i) {
    fill();
    return i < m_points.size() ? m_points[i].y : 0;
}

// Turns a part and a position within it into an address in the flat array. With the starts 0, 5,
// 9, point 3 of part 1 is m_points[8]; point 4 of that part gives null instead of running on into
// whatever follows.
const _ZEB_POINT_D* ZEBOGRGeometry::segment_point(unsigned part, unsigned i) {
    fill();
    if (part + 1 >= m_partStarts.size() || i >= m_partStarts[part + 1] - m_partStarts[part]) return nullptr;
    return &m_points[m_partStarts[part] + i];
}

double ZEBOGRGeometry::get_geometry_segment_point_x(unsigned part, unsigned i) {
    const _ZEB_POINT_D* p = segment_point(part, i);
    return p != nullptr ? p->x : 0;
}

double ZEBOGRGeometry::get_geometry_segment_point_y(unsigned part, unsigned i) {
    const _ZEB_POINT_D* p = segment_point(part, i);
    return p != nullptr ? p->y : 0;
}

// ---- ZEBOgrDataRow ----

ZEBOgrDataRow::ZEBOgrDataRow(zeb::OgrFeaturePtr feature) : m_feature(std::move(feature)) {}

ZEBOgrDataRow::~ZEBOgrDataRow() = default;

const char* ZEBOgrDataRow::get_cell_string(unsigned field) {
    if (!m_feature || field >= unsigned(m_feature->GetFieldCount())) return nullptr;
    // The text belongs to the library and may be overwritten by a later call, so copy it before
    // reading another field.
    return m_feature->GetFieldAsString(int(field));
}

// ---- ZEBOgrLayer ----

const char* const* ZEBOgrLayer::allowed_drivers() {
    static const char* const drivers[] = {"ESRI Shapefile", "MapInfo File", "DXF", nullptr};
    return drivers;
}

ZEBOgrLayer* ZEBOgrLayer::open(const char* path, bool) {
    if (path == nullptr || *path == 0) return nullptr;
    // The shapefile driver would take a folder as a set of layers; a layer is one file.
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as no folder
    // and is left for GDAL to judge.
    if (std::filesystem::is_directory(path, ec)) return nullptr;
    // Must come before GDALOpenEx, which can only use drivers that are already registered.
    zeb::register_gdal_drivers();
    auto* ds = static_cast<GDALDataset*>(
        GDALOpenEx(path, GDAL_OF_VECTOR | GDAL_OF_READONLY, allowed_drivers(), nullptr, nullptr));
    if (ds == nullptr) return nullptr;
    if (ds->GetLayerCount() < 1 || ds->GetLayer(0) == nullptr) {
        // No layer object owns the data source yet, so it has to be closed here.
        GDALClose(ds);
        return nullptr;
    }
    return new ZEBOgrLayer(ds);
}

ZEBOgrLayer::ZEBOgrLayer(GDALDataset* data_source) : m_dataSource(data_source) {
    if (m_dataSource == nullptr) return;
    if (m_dataSource->GetLayerCount() > 0) m_ogrLayer = m_dataSource->GetLayer(0);
    const char* description = m_dataSource->GetDescription();
    const std::string name = zeb::path_stem(description != nullptr ? description : "");
    SetName(name.c_str());
    SetCaption(zeb::path_file_name(name).c_str());
    // Asked once and kept: it decides whether get_feature may fetch by id or has to position by
    // index.
    if (m_ogrLayer != nullptr) m_randomRead = m_ogrLayer->TestCapability(OLCRandomRead) != 0;
}

ZEBOgrLayer::~ZEBOgrLayer() {
    // The feature refers to its layer's definition: it goes before the data source.
    m_current.reset();
    // The data source owns m_ogrLayer, so closing it also ends the layer, which must not be
    // deleted separately.
    if (m_dataSource != nullptr) GDALClose(m_dataSource);
}

void ZEBOgrLayer::build_index() {
    if (m_indexed) return;
    // Set first, so even without a GDAL layer the listing counts as done and the feature count
    // becomes 0.
    m_indexed = true;
    if (m_ogrLayer == nullptr) return;
    m_current.reset();
    m_currentIndex = -1;
    // Ids only: fields and geometries are not decoded for the listing.
    OGRFeatureDefn* defn = m_ogrLayer->GetLayerDefn();
    std::vector<std::string> names;
    for (int k = 0; defn != nullptr && k < defn->GetFieldCount(); ++k) names.emplace_back(defn->GetFieldDefn(k)->GetNameRef());
    names.emplace_back("OGR_GEOMETRY");
    names.emplace_back("OGR_STYLE");
    std::vector<const char*> ignored;
    // These pointers refer into the strings of names, so names must not change until
    // SetIgnoredFields has been called.
    for (const std::string& s : names) ignored.push_back(s.c_str());
    ignored.push_back(nullptr);
    // A driver that refuses still gives the right ids; the pass then just decodes more than it
    // needs.
    const bool ignoring = m_ogrLayer->SetIgnoredFields(ignored.data()) == OGRERR_NONE;
    m_ogrLayer->ResetReading();
    while (OGRFeature* f = m_ogrLayer->GetNextFeature()) {
        m_fids.push_back(f->GetFID());
        OGRFeature::DestroyFeature(f);
        // Indexes and counts are handed out as int, so the list stops at INT_MAX entries.
        if (m_fids.size() >= std::size_t(INT_MAX)) break;
    }
    // Without this, features read later would come without their fields and geometry.
    if (ignoring) m_ogrLayer->SetIgnoredFields(nullptr);
    m_ogrLayer->ResetReading();
    m_nextIndex = 0;
    m_lastFid = OGRNullFID;
}

int ZEBOgrLayer::GetGeometryCount() {
    // Once the ids are listed, their number replaces the driver's count. If the driver said 100
    // and reading finds 97, asking for index 97 in sequence meets the end, lists the ids, returns
    // null, and the count is 97 from then on.
    if (m_indexed) return int(m_fids.size());
    if (m_count < 0) {
        // A count the driver knows without reading is taken as it is; should reading find
        // fewer features (records marked deleted), the layer lists the ids and counts again.
        const GIntBig n = m_ogrLayer != nullptr && m_ogrLayer->TestCapability(OLCFastFeatureCount)
                              ? m_ogrLayer->GetFeatureCount(TRUE)
                              : -1;
        if (n >= 0) {
            m_count = std::min<GIntBig>(n, INT_MAX);
        } else {
            build_index();
            return int(m_fids.size());
        }
    }
    return int(m_count);
}

// After this call, index 0 rewinds the layer, and any other index except the cached one is looked
// up in the id list.
OGRLayer* ZEBOgrLayer::getogrlayer() {
    // Whoever reads the library's layer moves its reading position.
    m_nextIndex = -1;
    return m_ogrLayer;
}

zeb::OgrFeaturePtr ZEBOgrLayer::get_feature(unsigned i) {
    if (m_ogrLayer == nullptr || int64_t(i) >= GetGeometryCount()) return {};
    // Asking for the geometry and then the row of the same index costs one read.
    if (m_current && m_currentIndex == int64_t(i)) return m_current;
    zeb::OgrFeaturePtr f;
    bool sequential = false;
    if (i == 0 && m_nextIndex != 0) {
        m_ogrLayer->ResetReading();
        m_nextIndex = 0;
    }
    // In ascending order the next sequential read is the feature. Ids ascend in reading order
    // in the allowed drivers, which tells a read in order from one after a seek.
    if (m_nextIndex == int64_t(i)) {
        f = zeb::make_ogr_feature_ptr(m_ogrLayer->GetNextFeature());
        const GIntBig fid = f ? f->GetFID() : OGRNullFID;
        // With the ids listed, the id must match exactly. Before that, it only has to be above the
        // last sequential one; index 0 follows a rewind and has nothing to compare with.
        const bool in_order = m_indexed ? fid == m_fids[i] : i == 0 || fid > m_lastFid;
        if (f && !in_order) f.reset();
        sequential = bool(f);
    }
    if (!f) {
        // Reached by a jump, an early end or a read out of order. After index 2, m_nextIndex is 3,
        // so a request for 7 comes here.
        build_index();
        if (i >= m_fids.size()) {
            m_nextIndex = -1;
            return {};
        }
        const int64_t fid = m_fids[i];
        if (m_randomRead && fid != OGRNullFID) f = zeb::make_ogr_feature_ptr(m_ogrLayer->GetFeature(fid));
        if (!f) {
            // Used when the fetch by id is not possible or fails. It leaves the layer positioned
            // after feature i, so ascending reads can go on from there.
            if (m_ogrLayer->SetNextByIndex(GIntBig(i)) == OGRERR_NONE)
                f = zeb::make_ogr_feature_ptr(m_ogrLayer->GetNextFeature());
            // A feature with another id is dropped: the caller gets null, not the data of a
            // different feature.
            if (f && f->GetFID() != fid) f.reset();
            sequential = bool(f);
        }
    }
    // A read by id leaves the reading position to the driver.
    m_nextIndex = sequential ? int64_t(i) + 1 : -1;
    if (sequential) m_lastFid = f->GetFID();
    m_current = f;
    m_currentIndex = f ? int64_t(i) : -1;
    return f;
}

ZEBGeometry* ZEBOgrLayer::get_geometry(unsigned i) {
    zeb::OgrFeaturePtr f = get_feature(i);
    if (!f) return nullptr;
    OGRGeometry* g = f->GetGeometryRef();
    if (g == nullptr) return nullptr;
    const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
    if (t == wkbUnknown || t == wkbNone || t == wkbGeometryCollection) return nullptr;
    // g points into the feature, and the share moved into the new object keeps it valid. The
    // caller owns the result.
    return new ZEBOGRGeometry(g, std::move(f));
}

ZEBDataRow* ZEBOgrLayer::get_datarow(unsigned i) {
    zeb::OgrFeaturePtr f = get_feature(i);
    if (!f) return nullptr;
    return new ZEBOgrDataRow(std::move(f));
}

unsigned ZEBOgrLayer::get_field_count() {
    OGRFeatureDefn* defn = m_ogrLayer != nullptr ? m_ogrLayer->GetLayerDefn() : nullptr;
    return defn != nullptr && defn->GetFieldCount() > 0 ? unsigned(defn->GetFieldCount()) : 0;
}

char ZEBOgrLayer::get_field_type(unsigned i) {
    // This test also covers a missing layer or definition, for which the field count is 0, so the
    // chain below does not meet a null there.
    if (i >= get_field_count()) return 0;
    switch (m_ogrLayer->GetLayerDefn()->GetFieldDefn(int(i))->GetType()) {
        case OFTInteger:
        case OFTInteger64: return 'N';
        case OFTReal: return 'F';
        default: return 'C';
    }
}

unsigned ZEBOgrLayer::get_field_decimal(unsigned i) {
    if (i >= get_field_count()) return 0;
    const int p = m_ogrLayer->GetLayerDefn()->GetFieldDefn(int(i))->GetPrecision();
    return p > 0 ? unsigned(p) : 0;
}

const char* ZEBOgrLayer::get_field_name(unsigned i) {
    if (i >= get_field_count()) return nullptr;
    return m_ogrLayer->GetLayerDefn()->GetFieldDefn(int(i))->GetNameRef();
}

bool ZEBOgrLayer::fetch_extent() {
    if (m_extentState != 0) return m_extentState > 0;
    // Presets "none", so each early return below is remembered and a failed query is not repeated.
    m_extentState = -1;
    if (m_ogrLayer == nullptr || GetGeometryCount() == 0) return false;
    // An empty layer may still report a count: its extent query fails and says so.
    OGREnvelope e;
    const OGRErr err = m_ogrLayer->GetExtent(&e, TRUE);
    // The extent query reads the layer through; sequential reading starts over.
    m_nextIndex = -1;
    if (err != OGRERR_NONE || !std::isfinite(e.MinX) || !std::isfinite(e.MaxX) || !std::isfinite(e.MinY) ||
        !std::isfinite(e.MaxY))
        return false;
    if (!ZEBBase::isGreaterEqual_D(e.MaxX, e.MinX) || !ZEBBase::isGreaterEqual_D(e.MaxY, e.MinY)) return false;
    // Written only after all checks have passed; until then m_extent keeps the empty box that
    // GetBound hands out.
    m_extent[0] = e.MinX;
    m_extent[1] = e.MinY;
    m_extent[2] = e.MaxX;
    m_extent[3] = e.MaxY;
    m_extentState = 1;
    return true;
}

ZEBEnvlopeD ZEBOgrLayer::get_envlope() {
    if (!fetch_extent()) return ZEBEnvlopeD();
    return ZEBEnvlopeD(m_extent[0], m_extent[1], m_extent[2], m_extent[3]);
}

void ZEBOgrLayer::GetBound(double* out) {
    if (out == nullptr) return;
    // The result can be ignored, because m_extent holds either the extent or the empty box. The
    // caller provides room for four doubles.
    fetch_extent();
    for (int k = 0; k < 4; ++k) out[k] = m_extent[k];
}
