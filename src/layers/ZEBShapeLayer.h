#pragma once

#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBMemoryPool.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBShpFile.h"

// The feature layer over a shapefile: the geometry files for the geometries, the table for
// the attributes, and an optional TQB attribute index (name + ".tqb").
//
// get_geometry and get_datarow return views over the file objects' one-record caches:
// each stays valid until the next geometry (or row) read on this layer. Release them with
// ZEBReleaseObject; never clear them.
class ZEB_API ZEBShapeLayer : public ZEBGenericMP<ZEBShapeLayer, 10>, public ZEBFeatureLayer {
public:
    // Null unless path ends in "shp" (any case) and both the table and the geometry files
    // open; companions are found in any letter case.
    static ZEBShapeLayer* open(const char* path, bool unused = false);
    // Takes ownership of both files.
    ZEBShapeLayer(ZEBShpFile* shp, ZEBDbfFile* dbf);
    ~ZEBShapeLayer() override;
    ZEBShapeLayer(const ZEBShapeLayer&) = delete;
    ZEBShapeLayer& operator=(const ZEBShapeLayer&) = delete;

    int GetFeatureLayerType() override { return FEATURE_LAYER_SHAPE; }
    // The box of the geometry files; the default (invalid) envelope when it is empty.
    ZEBEnvlopeD get_envlope() override;
    void GetBound(double* out) override;
    int get_layer_geometry_type() override;
    int GetGeometryCount() override;
    unsigned get_field_count() override;
    char get_field_type(unsigned i) override;
    unsigned get_field_decimal(unsigned i) override;
    const char* get_field_name(unsigned i) override;
    unsigned get_field_length(unsigned i);
    ZEBGeometry* get_geometry(unsigned i) override;
    ZEBDataRow* get_datarow(unsigned i) override;
    // Copies the three files beside the stem of path.
    bool CopyTo(const char* path);

    // Drawing and labels come with the shapefile layer drawing; until then they draw nothing.
    void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) override {}
    void draw_label(pl::Canvas* dc, CDrawWork* work, CDisplayCondition* view) override {}

    // The edit session comes with its own component; until then no session opens and
    // every edit fails.
    ZEBDataRow* new_row() override { return nullptr; }
    bool update_row(unsigned, ZEBDataRow*) override { return false; }
    int add_feature(ZEBGeometry*, ZEBDataRow*) override { return -1; }
    bool add_point(unsigned, double, double, double) override { return false; }
    bool update_geometry(unsigned, ZEBGeometry*) override { return false; }
    bool delete_feature(unsigned) override { return false; }
    bool begin_edit() override { return false; }
    bool save_edit() override { return false; }
    bool stop_edit(bool) override { return false; }
    bool is_edit() override { return m_editing; }
    bool save_ids() override { return false; }
    bool compress() override { return true; }

protected:
    ZEBShpFile* m_shp;
    ZEBDbfFile* m_dbf;
    bool m_mapActive = false;
    bool m_editing = false;
    int* m_recordMap = nullptr;
    int* m_rowMap = nullptr;
    int m_mapCount = 0;
    bool m_modified = false;
    unsigned m_shpSize = 0;
    ZEBEnvlopeD m_extent;
};
