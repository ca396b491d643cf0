// The feature layer over a VTN data set: the main file "<name>.gsf" with its quadtree of
// blocks, the record index (zum) tying feature indices to records and table rows, the
// attribute table (hwc), the edit-time geometry records (uqa/jyb), the moved-feature list
// (xfy), the optional tile companion (owz) and attribute index (tqb). Companions are named
// from the main file's path and found in any letter case.
//
// get_geometry of a feature in the main file returns a view over the layer's one record
// buffer, valid until the next get_geometry; a feature living in the uqa file is a view over
// that file's record cache. Rows from get_datarow are views over the table's record cache.
// Release them with ZEBReleaseObject; never clear them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBMemoryPool.h"
#include "layers/ZEBFeatureLayer.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnBufferedFile.h"

struct field_element;
class ZEBDbfFile;
class ZEBShpFile;

class ZEB_API ZEBVtnLayer : public ZEBGenericMP<ZEBVtnLayer, 10>, public ZEBFeatureLayer {
public:
    // A new layer over the set whose main file is path (caller releases), or null: the path
    // must end in "gsf" (any case), the main file and the record index must open and be
    // consistent (headers, at most 12 levels, a block chain inside the file, the columns of
    // every record and feature inside the index), and a moved-feature list, when present,
    // must hold its count of entries. The bool is not used.
    static ZEBVtnLayer* open(const char* path, bool unused = false);

    // Builds the layer over the set; is_open() tells whether the set was readable. A layer
    // that did not open has no features, fields or rows.
    ZEBVtnLayer(const char* path, bool unused = false);
    ~ZEBVtnLayer() override;
    // A layer owns open files and buffers: it is never copied.
    ZEBVtnLayer(const ZEBVtnLayer&) = delete;
    ZEBVtnLayer& operator=(const ZEBVtnLayer&) = delete;

    bool is_open() const { return m_opened; }

    // Writes an empty set beside path (its name is path up to the last '.'): "<name>.gsf" with
    // a 68-byte header, "<name>.ZUM" with a 64-byte header and "<name>.HWC", a table with the
    // given fields and no rows, dated year - 1900, month, day. Without overwrite an existing
    // file makes it fail. Nothing it created is left behind on failure; at least one field is
    // needed.
    static bool create_vtnfile(const char* path, int geometry_type, field_element* fields, int field_count,
                               unsigned char year, unsigned char month, unsigned char day, bool overwrite);

    int GetFeatureLayerType() override { return FEATURE_LAYER_VTN; }
    // The record index's bounds; the default (invalid) envelope when they are empty.
    ZEBEnvlopeD get_envlope() override;
    void GetBound(double* out) override;
    int get_layer_geometry_type() override { return m_geometryType; }
    int GetGeometryCount() override { return int(m_featureCount); }

    // Fields and rows come from the hwc table: 0 fields and null rows without it.
    unsigned get_field_count() override;
    char get_field_type(unsigned i) override;
    unsigned get_field_decimal(unsigned i) override;
    const char* get_field_name(unsigned i) override;
    // The table row of feature index i (through the record index); null out of range.
    ZEBDataRow* get_datarow(unsigned i) override;
    // The whole-record geometry of feature index i: shape type 11 (one point part), 18 (more
    // point parts), 13 (line parts) or 15 (polygon parts) with every stored vertex's x, y, z;
    // null out of range, for a record without parts, of an unknown part kind, or corrupt.
    ZEBGeometry* get_geometry(unsigned i) override;

    // The attribute table, for callers that need its field descriptors; null without one.
    ZEBDbfFile* get_table() { return m_table; }
    // Copying a set to another path is not offered.
    bool CopyTo(const char* path) { return false; }

    // The edit session works on the set in place: new and replaced geometries go to the
    // uqa/jyb records, rows to the table, and the record index and the moved-feature list
    // change at once, so there is nothing to save or discard. An edit outside a session, of a
    // feature index out of range, or of a geometry of another shape type than the set's (a
    // null shape passes) fails with the set's files unchanged. A set whose files or folder
    // cannot be written opens no session.
    bool begin_edit() override;
    bool save_edit() override { return true; }
    // Closes the session and reopens the files read-only; nothing is undone.
    bool stop_edit(bool unused) override;
    bool is_edit() override { return m_editing; }
    bool save_ids() override { return true; }
    bool compress() override { return false; }
    // A blank row shaped like the table (caller releases and clears it); null outside a session.
    ZEBDataRow* new_row() override;
    bool update_row(unsigned i, ZEBDataRow* row) override;
    // The new feature index, or -1.
    int add_feature(ZEBGeometry* geometry, ZEBDataRow* row) override;
    // Vertices cannot be appended to a feature of a set.
    bool add_point(unsigned, double, double, double) override { return false; }
    bool update_geometry(unsigned i, ZEBGeometry* geometry) override;
    // Removes feature index i; the later ones move down by one. Its table row stays.
    bool delete_feature(unsigned i) override;

    // Draws the features in view: those of the moved-feature list from their shape records,
    // then the records of the blocks that meet the view, whole or as their pieces, leaving
    // out the vertices too small to see at the view's scale. The labels of the block features
    // are placed on the way and kept for draw_label.
    void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) override;
    // Labels the moved-list features, then draws the labels placed by the last do_draw.
    void draw_label(pl::Canvas* dc, CDrawWork* work, CDisplayCondition* view) override;

    // The block selection of a view envelope (display coordinates) into caller-given arrays
    // of block_count bytes: visible[b] when block b is drawn or searched, pieces[b] when its
    // pieces are too. Every feature whose box meets the envelope is then met exactly once.
    void do_fit_block(CDisplayCondition* view, const ZEBEnvlopeD& viewBox, unsigned char* visible,
                      unsigned char* pieces);

    // Features within the tolerance of a point or meeting a polygon, given in the coordinates
    // of the view of the layer's map, read through the block quadtree; optionally narrowed by
    // an attribute expression (one that does not parse finds nothing). Ids ascend without an
    // expression. False for a layer in no map; the point search also for an empty layer.
    bool SearchByPoint(_ZEB_POINT_D point, double tolerance, wchar_t* sql, int* ids, int& count) override;
    bool SearchByPolygon(_ZEB_POINT_D* points, int n, wchar_t* sql, int* ids, int& count) override;
    // The tests of one search (ZEBVtnLayerSearch.cpp).
    struct SearchProbe;

protected:
    struct FreeDeleter {
        void operator()(unsigned char* p) const { std::free(p); }
    };

    bool open_set(const std::string& path);
    bool read_block_offsets();
    // Column 3 entry of a feature index: false when it lies outside the record index.
    bool read_feature_entry(unsigned i, int32_t& geometry_record, int32_t& attribute_row, uint8_t& flag);
    ZEBGeometry* read_main_geometry(int32_t record);

    // Searches (ZEBVtnLayerSearch.cpp): the blocks to read for a search area in display
    // coordinates, and the walk of those blocks and the moved features.
    void select_search_blocks(const CDisplayCondition* view, const ZEBEnvlopeD& area_box, int32_t block, int32_t level,
                              const ZEBEnvlopeD& area, bool inherited, bool points, unsigned char* visible,
                              unsigned char* pieces);
    bool search_sets(const SearchProbe& probe, const CDisplayCondition* view, const ZEBEnvlopeD& area_box,
                     const ZEBEnvlopeD& layer_box, wchar_t* sql, int* ids, int& count);

    // Edit session helpers (ZEBVtnLayerEdit.cpp).
    std::string set_path() const;
    // The shape record a geometry hands to the set: false unless it is a shape record of the
    // set's type or a null shape. has_box tells whether it has points.
    bool edit_blob(ZEBGeometry* geometry, unsigned char*& blob, unsigned long& len, double box[4], bool& has_box);
    // The bounds grown by a box; true when they changed.
    bool widened_bounds(const double box[4], double out[6]) const;
    // The bounds of every feature but i (x and y; z kept).
    void bounds_without(unsigned i, double out[6]);
    // Drawing (ZEBVtnLayerDraw.cpp).
    void select_blocks(CDisplayCondition* view, const ZEBEnvlopeD& viewBox, int32_t block, int level,
                       const ZEBEnvlopeD& area, bool inherited, unsigned char* visible, unsigned char* pieces,
                       ZEBEnvlopeD* areas);
    void mark_inside(int32_t block, int level, const ZEBEnvlopeD& area, bool inherited, unsigned char* visible,
                     unsigned char* pieces, ZEBEnvlopeD* areas);
    void do_draw_block(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view);
    // A moved-list feature, drawn or labelled from its shape record.
    void do_draw_geometry(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view, int32_t feature);
    void do_draw_geometry_label(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view, int32_t feature);
    // The moved-feature list as it is on disk; empty when it cannot be read.
    std::vector<int32_t> read_moved_list();

    bool m_opened = false;
    ZEBShpFile* m_geometryFiles = nullptr;  // uqa/jyb, or null
    ZEBDbfFile* m_table = nullptr;          // hwc, or null
    vtn::BufferedFile m_mainFile;
    uint64_t m_mainSize = 0;
    int32_t m_mainWord = 0;
    int32_t m_recordCount = 0;
    int m_geometryType = 0;
    pl::File m_tileFile;
    uint32_t m_tileValues[4] = {0, 0, 0, 0};
    double m_tileSize = 0;
    vtn::BufferedFile m_indexFile;
    uint64_t m_indexSize = 0;
    int32_t m_indexWord = 0;
    uint32_t m_featureCount = 0;
    pl::File m_movedFile;
    int32_t m_movedCount = 0;
    std::vector<unsigned char> m_labelDone;
    pl::File m_labelFile;
    int32_t m_labelCount = 0;
    bool m_editing = false;
    ZEBEnvlopeD m_rootArea;
    int32_t m_levelCount = 0;
    int32_t m_blockCount = 0;
    std::vector<unsigned char> m_blockVisible;
    std::vector<unsigned char> m_blockPieces;
    std::vector<ZEBEnvlopeD> m_blockArea;
    std::vector<int32_t> m_blockOffset;
    // Whole records and pieces of each block, from its head: empty blocks are passed over
    // without a read.
    std::vector<int32_t> m_blockWholeCount;
    std::vector<int32_t> m_blockPieceCount;
    double m_bounds[6] = {0, 0, 0, -1, -1, -1};
    std::unique_ptr<unsigned char, FreeDeleter> m_recordBuffer;
    uint32_t m_recordLength = 0;
};
