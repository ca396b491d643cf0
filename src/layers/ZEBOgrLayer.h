#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base_lib/ZEBMemoryPool.h"
#include "layers/ZEBFeatureLayer.h"

class GDALDataset;
class OGRLayer;
class OGRFeature;
class OGRGeometry;

namespace zeb {
// Releases a feature read from a GIS-library layer.
struct OgrFeatureDeleter {
    void operator()(OGRFeature* f) const;
};
// Features are shared between the layer's read-ahead and the geometries and rows handed out,
// so that each stays valid for as long as it is held.
using OgrFeaturePtr = std::shared_ptr<OGRFeature>;
ZEB_API OgrFeaturePtr make_ogr_feature_ptr(OGRFeature* f);
}  // namespace zeb

// A geometry of the GIS library seen through the common geometry interface. The points are
// copied on the first point access: every ring of a polygon is a part (outer ring first, then
// its holes), every member of a multi geometry its part or parts; z is dropped. Type and bounds
// come from the source geometry. The source belongs to its feature, which the geometry keeps
// alive when it was given one.
class ZEB_API ZEBOGRGeometry : public ZEBGenericMP<ZEBOGRGeometry, 10>, public ZEBGeometry {
public:
    explicit ZEBOGRGeometry(OGRGeometry* geometry, zeb::OgrFeaturePtr feature = {});
    ~ZEBOGRGeometry() override;
    ZEBOGRGeometry(const ZEBOGRGeometry&) = delete;
    ZEBOGRGeometry& operator=(const ZEBOGRGeometry&) = delete;

    OGRGeometry* get_ogr_geometry() const { return m_geometry; }

    // Does nothing: the points belong to the geometry until it is released.
    void clear() override {}
    // 1 point, 3 line string, multi line string or linear ring, 5 polygon or multi polygon,
    // 8 multi point, 0 anything else.
    unsigned get_type() override;
    double get_min_x() override;
    double get_min_y() override;
    double get_max_x() override;
    double get_max_y() override;
    int get_id() override { return 0; }
    _ZEB_POINT_D* get_points() override;
    unsigned get_geometry_segment_count() override;
    unsigned get_geometry_point_count() override;
    unsigned get_geometry_segment_offset(unsigned part) override;
    unsigned get_geometry_segment_point_count(unsigned part) override;
    double get_geometry_point_x(unsigned i) override;
    double get_geometry_point_y(unsigned i) override;
    double get_geometry_point_z(unsigned) override { return 0; }
    double get_geometry_segment_point_x(unsigned part, unsigned i) override;
    double get_geometry_segment_point_y(unsigned part, unsigned i) override;
    double get_geometry_segment_point_z(unsigned, unsigned) override { return 0; }
    // The geometry is read-only.
    bool set_geometry_point_x(unsigned, double) override { return false; }
    bool set_geometry_point_y(unsigned, double) override { return false; }
    bool set_geometry_point_z(unsigned, double) override { return false; }
    bool set_geometry_segment_point_x(unsigned, unsigned, double) override { return false; }
    bool set_geometry_segment_point_y(unsigned, unsigned, double) override { return false; }
    bool set_geometry_segment_point_z(unsigned, unsigned, double) override { return false; }
    void math_bound() override {}

private:
    void fill();
    static void count_parts(const OGRGeometry* g, std::size_t& points, std::size_t& parts);
    void add_curve(const OGRGeometry* curve);
    void add_part(const OGRGeometry* g);
    const _ZEB_POINT_D* segment_point(unsigned part, unsigned i);
    void bounds();

    OGRGeometry* m_geometry;
    zeb::OgrFeaturePtr m_feature;
    bool m_filled = false;
    bool m_tooLarge = false;
    bool m_bounded = false;
    double m_box[4] = {0, 0, 0, 0};
    std::vector<_ZEB_POINT_D> m_points;
    std::vector<unsigned> m_partStarts;  // one more entry than parts: the end of the last
};

// The attribute row of one feature of a GIS-library layer; read-only.
class ZEB_API ZEBOgrDataRow : public ZEBGenericMP<ZEBOgrDataRow, 10>, public ZEBDataRow {
public:
    explicit ZEBOgrDataRow(zeb::OgrFeaturePtr feature);
    ~ZEBOgrDataRow() override;
    ZEBOgrDataRow(const ZEBOgrDataRow&) = delete;
    ZEBOgrDataRow& operator=(const ZEBOgrDataRow&) = delete;

    // The library's text of the field (UTF-8); an empty text for an unset field.
    const char* get_cell_string(unsigned field) override;
    bool set_cell_string(unsigned, const char*) override { return false; }
    void clear() override {}

private:
    zeb::OgrFeaturePtr m_feature;
};

// The feature layer over the first layer of a vector data source of the GIS library: a
// shapefile, a MapInfo file or a DXF drawing. Read-only: every editing operation refuses.
//
// Features are numbered 0 .. GetGeometryCount() - 1 in the library's reading order (not by
// its feature ids, which need not start at 0 nor be dense, nor count records marked deleted).
// Reading them in ascending order reads the source once, sequentially; any other order
// seeks by id (after one pass that lists the ids). Geometries and rows handed out
// keep their feature alive and stay valid until released, whatever is read meanwhile;
// release them before the layer.
class ZEB_API ZEBOgrLayer : public ZEBGenericMP<ZEBOgrLayer, 10>, public ZEBFeatureLayer {
public:
    // The allowed vector drivers, null-terminated.
    static const char* const* allowed_drivers();
    // Null when none of the allowed drivers opens path, or the source has no layer. The
    // source is always opened read-only: this layer never writes, and read-only files and
    // media open too. The flag is accepted for the callers that pass it.
    static ZEBOgrLayer* open(const char* path, bool update = false);

    // Takes over the data source (it is closed with the layer) and shows its first layer.
    explicit ZEBOgrLayer(GDALDataset* data_source);
    ~ZEBOgrLayer() override;
    ZEBOgrLayer(const ZEBOgrLayer&) = delete;
    ZEBOgrLayer& operator=(const ZEBOgrLayer&) = delete;

    // The library's layer. Reading it directly moves the reading position that ascending reads
    // through this layer follow: take it again with this call for each use.
    OGRLayer* getogrlayer();

    int GetFeatureLayerType() override { return FEATURE_LAYER_OGR; }
    // The layer's extent; the default (invalid) envelope when it has none.
    ZEBEnvlopeD get_envlope() override;
    // The extent, or the empty box (0, 0, -1, -1) when it has none.
    void GetBound(double* out) override;
    unsigned get_field_count() override;
    // "N" for integer fields, "F" for real fields, "C" for every other type; 0 out of range.
    char get_field_type(unsigned i) override;
    unsigned get_field_decimal(unsigned i) override;
    const char* get_field_name(unsigned i) override;
    // Null when the feature does not exist.
    ZEBDataRow* get_datarow(unsigned i) override;
    ZEBDataRow* new_row() override { return nullptr; }
    bool update_row(unsigned, ZEBDataRow*) override { return false; }
    // 9: the features may be of any kind.
    int get_layer_geometry_type() override { return 9; }
    // The driver's count when it knows it without reading (shapefiles, MapInfo files), else
    // the features read in one pass. A table with records marked deleted holds fewer features
    // than its driver counts: once reading meets the end early, the count is the true one.
    int GetGeometryCount() override;
    // Null when the feature does not exist, has no geometry, or its geometry is of no
    // kind (unknown, none) or a geometry collection.
    ZEBGeometry* get_geometry(unsigned i) override;
    int add_feature(ZEBGeometry*, ZEBDataRow*) override { return -1; }
    bool add_point(unsigned, double, double, double) override { return false; }
    bool update_geometry(unsigned, ZEBGeometry*) override { return false; }
    bool delete_feature(unsigned) override { return false; }
    bool begin_edit() override { return false; }
    bool save_edit() override { return false; }
    bool stop_edit(bool) override { return false; }
    bool is_edit() override { return false; }
    bool save_ids() override { return false; }
    bool compress() override { return false; }

    // The feature at index i, or null; shared with the geometries and rows made from it.
    zeb::OgrFeaturePtr get_feature(unsigned i);

private:
    // Lists the feature ids in reading order, once.
    void build_index();
    bool fetch_extent();

    GDALDataset* m_dataSource;
    OGRLayer* m_ogrLayer = nullptr;
    bool m_indexed = false;
    std::vector<int64_t> m_fids;
    int64_t m_count = -1;  // the driver's count, until the ids are listed
    int64_t m_lastFid = -1;
    bool m_randomRead = false;
    // The last feature read and its index; the index the next sequential read gives.
    zeb::OgrFeaturePtr m_current;
    int64_t m_currentIndex = -1;
    int64_t m_nextIndex = -1;
    int m_extentState = 0;  // 0 not asked yet, 1 known, -1 none
    double m_extent[4] = {0, 0, -1, -1};
};
