#pragma once

#include <string>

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
    // During an open or pending session the session's extent (valid once some feature has
    // a non-empty box); otherwise the box of the geometry files, or the default (invalid)
    // envelope when it is empty.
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
    // Builds (or rebuilds) the attribute index of a field in N.tqb, made when missing; queries
    // answer through it from then on. False during an edit session (which drops the index),
    // for an unknown field, a field whose type takes no index, or a step below 3.
    bool build_attribute_index(const char* field, int step = 64);

    // Draws the features (through the spatial index when one is attached) and their labels.
    void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) override;
    void draw_label(pl::Canvas* dc, CDrawWork* work, CDisplayCondition* view) override;

    // Edit session. A layer named N is edited in working copies N~.shp, N~.shx and N~.dbf
    // (names made by appending to N); the layer's own files change only in save_edit, which
    // writes new files and puts all three in place of the originals or none (a linked file is
    // replaced where its link points). save_ids stores the feature
    // maps in N.ids so that a reopened layer resumes the session (pending: it reads through
    // the maps, is_edit is false until begin_edit). stop_edit removes the working copies
    // and N.ids. Edits wait while g_drawBusy is set and hold g_editBusy while they run.
    //
    // add_feature and update_geometry take a ZEBShpGeometry of the layer's shape type (or a
    // null shape), add_feature and update_row a ZEBDbfRow of the table's record length; the
    // layer copies them and the caller keeps and releases its objects.
    //
    // A new blank row (null outside a session); the caller clear()s and releases it.
    ZEBDataRow* new_row() override;
    bool update_row(unsigned i, ZEBDataRow* row) override;
    // The new feature's index, or -1.
    int add_feature(ZEBGeometry* geometry, ZEBDataRow* row) override;
    bool add_point(unsigned i, double x, double y, double z) override;
    bool update_geometry(unsigned i, ZEBGeometry* geometry) override;
    bool delete_feature(unsigned i) override;
    // Opens a session, or enters a pending one; drops the attribute index and N.tqb.
    bool begin_edit() override;
    // Writes the session's features, in feature order, into the layer's own files; the
    // session stays open. On failure the own files are left as they were.
    bool save_edit() override;
    // Ends the session; with save, first saves the edits made since the last save_edit.
    bool stop_edit(bool save) override;
    bool is_edit() override { return m_editing; }
    // Writes N.ids when the maps changed since the last save_ids.
    bool save_ids() override;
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

private:
    // Resumes a pending session from N.ids; false (nothing changed) when there is none, or
    // when N.ids or the working copies are missing or do not agree with each other.
    bool loadidsfile();
    std::string session_path(const char* suffix) const;
    // Takes the working copies in place of the files in use.
    void use_files(ZEBShpFile* shp, ZEBDbfFile* dbf);
    void free_maps();
    // 100 + the lengths of the mapped records.
    unsigned mapped_shp_size();
    // The extent over all features, taking each non-empty record box.
    void recompute_extent();
    void take_box(const double box[4]);

    // The layer's own files, whatever files are in use.
    std::string m_ownShp, m_ownShx, m_ownDbf;
    // Something changed since the last save_edit (save_ids leaves it alone).
    bool m_unsaved = false;
};
