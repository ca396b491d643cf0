#pragma once

#include <cwchar>

#include "layers/ZEBDataRow.h"
#include "layers/ZEBGeometry.h"
#include "layers/ZEBLayer.h"

class CLabelCache;
class CRender;
class CFeatureLayerDrawCache;
class ZEBSpatialIndexEngine;
class ZEBTqbDriver;
class ZEBBTree;

// Kinds of feature layer (GetFeatureLayerType).
enum FeatureLayerType {
    FEATURE_LAYER_BASE = 0,
    FEATURE_LAYER_SHAPE = 1,
    FEATURE_LAYER_MEMORY = 2,
    FEATURE_LAYER_OGR = 4,
    FEATURE_LAYER_VTN = 5,
};

// A vector layer: features numbered 0 .. GetGeometryCount() - 1, each one geometry and one
// attribute row addressed by the same index. Geometries and rows handed out are new
// objects the caller releases; each layer says how long their contents stay valid.
//
// The layer owns its render, label cache, draw cache, projection, spatial index, TQB
// driver and selection. The setters release the object they replace, except
// set_tqb_driver, which leaves the previous driver to the caller. A setter handed the
// object it already holds does nothing.
class ZEB_API ZEBFeatureLayer : public ZEBLayer {
public:
    ~ZEBFeatureLayer() override;

    LayerType GetType() override { return LAYER_TYPE_FEATURE; }
    CProjection* getProjection() override { return m_projection; }
    void SetAngleLock(bool lock) override { m_angleLock = lock; }
    bool GetAngleLock() override { return m_angleLock; }
    void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) override {}

    virtual int GetFeatureLayerType() { return FEATURE_LAYER_BASE; }
    virtual unsigned get_field_count() = 0;
    virtual char get_field_type(unsigned i) = 0;
    virtual unsigned get_field_decimal(unsigned i) = 0;
    virtual const char* get_field_name(unsigned i) = 0;
    virtual ZEBDataRow* get_datarow(unsigned i) = 0;
    virtual ZEBDataRow* new_row() = 0;
    virtual bool update_row(unsigned i, ZEBDataRow* row) = 0;
    virtual int get_layer_geometry_type() { return 0; }
    virtual int GetGeometryCount() = 0;
    virtual ZEBGeometry* get_geometry(unsigned i) = 0;
    virtual int add_feature(ZEBGeometry* geometry, ZEBDataRow* row) = 0;
    virtual bool add_point(unsigned i, double x, double y, double z) = 0;
    virtual bool update_geometry(unsigned i, ZEBGeometry* geometry) = 0;
    virtual bool delete_feature(unsigned i) = 0;
    // Four doubles: minimum x, minimum y, maximum x, maximum y.
    virtual void GetBound(double* out) = 0;
    // Features near a point (within the tolerance) or meeting a polygon, optionally
    // narrowed by an attribute expression; see ZEBFeatureSearch. Coordinates are those of
    // the view of the layer's map; a layer in no map gives false.
    virtual bool SearchByPoint(_ZEB_POINT_D point, double tolerance, wchar_t* sql, int* ids, int& count);
    virtual bool SearchByPolygon(_ZEB_POINT_D* points, int n, wchar_t* sql, int* ids, int& count);
    virtual bool begin_edit() { return true; }
    virtual bool save_edit() { return true; }
    virtual bool stop_edit(bool save) { return true; }
    virtual bool is_edit() { return true; }
    virtual bool save_ids() { return true; }
    virtual bool compress() { return true; }
    virtual void prepare_draw(CDrawWork* work, CDisplayCondition* view) {}
    virtual void draw_label(pl::Canvas* dc, CDrawWork* work, CDisplayCondition* view) {}

    int GetLabelIndex() const { return m_labelIndex; }
    void SetLabelIndex(int index) { m_labelIndex = index; }
    double GetLabelMinScale() const { return m_labelMinScale; }
    void SetLabelMinScale(double scale) { m_labelMinScale = scale; }
    double GetLabelMaxScale() const { return m_labelMaxScale; }
    void SetLabelMaxScale(double scale) { m_labelMaxScale = scale; }
    CLabelCache* GetLabelCache() { return m_labelCache; }
    CFeatureLayerDrawCache* GetFeatureLayerDrawCache() { return m_drawCache; }
    CRender* GetRender() { return m_render; }
    void SetRender(CRender* render);
    void setProjection(CProjection* projection);
    ZEBSpatialIndexEngine* get_spatial_index_engine() { return m_spatialIndex; }
    void set_spatial_index_engine(ZEBSpatialIndexEngine* engine);
    ZEBTqbDriver* get_tqb_driver() { return m_tqbDriver; }
    // Takes ownership; the previous driver is not released (its owner releases it).
    void set_tqb_driver(ZEBTqbDriver* driver) { m_tqbDriver = driver; }
    bool GetSelectable() const { return m_selectable; }
    // false also empties the selection.
    void SetSelectable(bool selectable);
    // Copies n ids (ids may be this layer's own array); n <= 0 empties the selection.
    void SetSelectedIds(int* ids, int n);
    int* GetSelectedIds(int& n) { n = m_selectedCount; return m_selectedIds; }
    int GetSelectedIdsCount() const { return m_selectedCount; }
    void SetEditId(int id) { m_editId = id; }
    double GetIndexScale() const { return m_indexScale; }
    void SetIndexScale(double scale) { m_indexScale = scale; }
    // The lowest feature index of each distinct cell text of a field, ascending; ids needs
    // room for GetGeometryCount() entries. False for a field out of range.
    bool getGroupIdList(int field, int* ids, int& n);
    // The attribute index tree of a field (a new handle the caller releases), or null
    // without a TQB driver or a tree of that name.
    ZEBBTree* get_btree(const char* field_name);
    // The features whose rows satisfy the expression, ascending, into ids (room for
    // GetGeometryCount() entries); false when the expression does not parse.
    bool SearchBySQL(wchar_t* sql, int* ids, int& count);

    // The feature layer factory: the shapefile, VTN and GIS-library vector kinds in this
    // order; null when none accepts the path. Defined with the raster layers, above every
    // layer kind.
    static ZEBFeatureLayer* open(const char* path);

protected:
    ZEBFeatureLayer();
    ZEBFeatureLayer(const ZEBFeatureLayer&) = default;
    ZEBFeatureLayer& operator=(const ZEBFeatureLayer&) = default;

    int m_labelIndex = -1;
    CLabelCache* m_labelCache = nullptr;
    CProjection* m_projection = nullptr;
    CRender* m_render = nullptr;
    bool m_selectable = true;
    double m_labelMinScale = 0;
    double m_labelMaxScale = 0;
    int* m_selectedIds = nullptr;
    int m_selectedCount = 0;
    int m_editId = -1;
    bool m_angleLock = false;
    double m_indexScale = 0.5;
    ZEBSpatialIndexEngine* m_spatialIndex = nullptr;
    ZEBTqbDriver* m_tqbDriver = nullptr;
    CFeatureLayerDrawCache* m_drawCache = nullptr;
};
