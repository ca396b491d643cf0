// The VTN writer: tiles a feature layer into a complete quadtree of L levels and writes the
// main file (gsf), the record index (ZUM) and the attribute table (HWC) of a VTN data set.
// Every feature's whole record goes to the deepest cell whose area holds its box; a line or
// polygon held above the last level is also clipped into every cell below that it reaches,
// and those pieces are stored in the blocks of those cells.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "vtn/ZEBVtnBufferedFile.h"
#include "vtn/ZEBVtnFormat.h"
#include "vtn/ZEBVtnTempFile.h"

class ZEBFeatureLayer;
class ZEBGeometry;
class ZEBOgrLayer;
class ZEBVtnLayer;
class ZEBVtnTempFile;

// Progress callback of the conversions: fraction done, message, user pointer; result ignored.
typedef int (*ZEBVtnProgressFunc)(double fraction, const char* message, void* arg);

// One quadtree cell. Cells are stored once, in the engine's cell table indexed by id (the
// depth-first creation number); children are named by their ids.
struct ZEB_API SpatialIndexForConvert {
    int32_t id = 0;
    double minx = 0, miny = 0, minz = 0, maxx = 0, maxy = 0, maxz = 0;
    int32_t child_count = 0;                  // 0 or 4
    int32_t children[4] = {-1, -1, -1, -1};   // NE, SE, NW, SW
    int32_t id_count = 0;                     // features assigned to the cell
    std::vector<int32_t> ids;                 // their indexes, ascending

    ZEBEnvlopeD envelope() const { return ZEBEnvlopeD(minx, miny, maxx, maxy); }
};

class ZEB_API ZEBVtnConvertEngine {
public:
    ZEBVtnConvertEngine();
    ~ZEBVtnConvertEngine();
    ZEBVtnConvertEngine(const ZEBVtnConvertEngine&) = delete;
    ZEBVtnConvertEngine& operator=(const ZEBVtnConvertEngine&) = delete;

    // Writes the data set whose main file is path (it must end in ".gsf"). A shapefile layer
    // without features gives an empty set. On success the source layer is released (a layer
    // without features is not); on failure nothing is left at the target and the reason goes to
    // CPLError. A set that would pass the format's size limit fails as soon as that shows. *released, when
    // given, tells whether the layer was released, so a caller can release it on every other path.
    bool import_feature_layer(ZEBFeatureLayer* layer, const wchar_t* path, int levels, ZEBVtnProgressFunc cb,
                              void* arg, bool* released = nullptr);

    // Writes the features of one kind (1 points, 3 lines, 5 polygons) of a GIS-library layer as
    // one VTN set; a kind without features gives an empty set. The layer stays the caller's.
    // import_feature_layer splits such a layer into "<stem>_point.gsf", "<stem>_line.gsf"
    // and "<stem>_polygon.gsf".
    bool import_ogr_layer(ZEBOgrLayer* layer, const wchar_t* path, int levels, int kind,
                          ZEBVtnProgressFunc cb = nullptr, void* arg = nullptr);

    // Writes an open VTN layer back to a shapefile and its table, feature i as record i.
    // False on any failed step; what was written before a failure stays.
    bool export_shapefile(ZEBVtnLayer* layer, const char* path, ZEBVtnProgressFunc cb, void* arg);

    // Builds the tree and assigns every feature (kind 0) or those of one geometry type.
    SpatialIndexForConvert* build_quadtree(ZEBFeatureLayer* layer, int levels, int& deepest, ZEBVtnProgressFunc cb,
                                           void* arg);
    SpatialIndexForConvert* build_quadtree_of_kind(ZEBFeatureLayer* layer, int levels, int& deepest, int kind,
                                                   int& assigned, ZEBVtnProgressFunc cb, void* arg);
    void split_cell(const ZEBEnvlopeD& env, int depth, int parent);
    int add_cell(const ZEBEnvlopeD& env, int parent);
    int find_child_cell(const ZEBEnvlopeD& env, int cell) const;
    int find_cell_for_envelope(const ZEBEnvlopeD& feature, const ZEBEnvlopeD& cell, int depth, int parent);
    void collect_cell_ids(SpatialIndexForConvert* cell);
    void list_cells_breadth_first(SpatialIndexForConvert* root, int total, std::vector<SpatialIndexForConvert*>& list);

    // The cell table, indexed by id, and its size (4^L - 1) / 3.
    SpatialIndexForConvert* get_cell(int id);
    int get_total_cell_count() const { return m_totalCells; }
    int get_level_count() const { return m_levels; }
    // Largest offset or length the files may hold: 2^31 - 1, the range of their int32
    // fields. Tests lower it to see a set that outgrows it fail cleanly.
    void set_offset_limit(int64_t limit) { m_offsetLimit = limit > 0 && limit < vtn::kMaxStoredOffset ? limit : vtn::kMaxStoredOffset; }

    // Piece file: the piece records back to back, each behind a 4-byte field. The records of a cell are chained in memory, by their numbers in
    // writing order: first and last per cell, next per record, and where each record starts
    // (with the end of the last one behind them).
    struct PieceFile {
        vtn::BufferedFile file;
        std::vector<int32_t> counts, first, last;
        std::vector<int32_t> next;
        std::vector<int64_t> starts;
        int64_t write_pos = 0;
        bool failed = false;
    };
    struct VTNPoint {
        double x, y, z;
    };
    // The runs that fell into one child quadrant: their points back to back, where each run
    // starts, their offsets in the run store, and each point's cut flag.
    struct QuadrantLists {
        std::vector<VTNPoint> points;
        std::vector<int32_t> run_starts;
        std::vector<int64_t> run_offsets;
        std::vector<bool> flags;
    };

    // Writes block i at offset start and returns the offset behind it, -1 on failure.
    int64_t write_cell_block(ZEBFeatureLayer* layer, SpatialIndexForConvert* cell, vtn::BufferedFile& gsf, int64_t start,
                             int block, std::vector<unsigned char>& locations, PieceFile* pieces, int piece_count,
                             int first_piece);
    // The piece pass; null for a point layer (which has no pieces) or on failure, with
    // failed set in the latter case.
    std::unique_ptr<PieceFile> write_pieces(ZEBFeatureLayer* layer, int levels, SpatialIndexForConvert* root,
                                            ZEBVtnProgressFunc cb, void* arg, bool& failed);
    // Cuts the runs held by cell into its children's pieces, down to the last level; parent is
    // the record of the piece the runs form (null for a feature's own cell).
    void cut_into_quadrants(const std::vector<SpatialIndexForConvert*>& bfs, ZEBVtnTempFile& store, PieceFile& pf,
                            int layer_type, int feature, const std::vector<int64_t>& runs, int cell, double minx,
                            double miny, double maxx, double maxy, ZEBVtnProgressFunc cb, void* arg,
                            const std::vector<unsigned char>* parent = nullptr);
    // Builds the piece record of q into bytes and stores it; the length written (from its
    // next-position field), 0 for a type other than line or polygon or on failure.
    int64_t write_piece_record(PieceFile& pf, int layer_type, int feature, int cell, const QuadrantLists& q,
                               std::vector<unsigned char>& bytes);
    // Appends a built piece record to the piece file and to the chain of cell.
    int64_t store_piece(PieceFile& pf, int cell, const std::vector<unsigned char>& bytes);
    // Loads the points of the runs q names.
    void load_runs(QuadrantLists& q, ZEBVtnTempFile& store);
    bool prepare_store(ZEBVtnTempFile& store, int layer_type);

private:
    bool import_layer(ZEBFeatureLayer* layer, const wchar_t* path, int levels, ZEBVtnProgressFunc cb, void* arg,
                      bool* released);
    bool write_set(ZEBFeatureLayer* layer, const std::string& gsf_path, const std::string& name, int levels,
                   ZEBVtnProgressFunc cb, void* arg);
    bool write_table(ZEBFeatureLayer* layer, const std::string& name, const std::string& hwc_path);
    bool import_ogr_split(ZEBFeatureLayer* layer, const std::string& gsf, int levels, ZEBVtnProgressFunc cb, void* arg);
    // The table of a layer that has no dBASE file of its own, from its rows' texts.
    bool write_row_table(ZEBFeatureLayer* layer, const std::string& hwc_path);

    int m_cellCounter = 0;
    int m_totalCells = 0;
    int m_levels = 0;
    int m_deepest = 0;
    std::vector<SpatialIndexForConvert> m_cells;
    std::vector<SpatialIndexForConvert*> m_bfs;
    std::vector<ZEBVtnTempFile::Point> m_run;  // scratch run of load_runs and write_piece_record
    int64_t m_offsetLimit = vtn::kMaxStoredOffset;
    // Bytes the main file takes at least: its head, every block head and every whole record
    // (known after the tree), then the pieces as they are made; checked against the limit so
    // that a set too large fails as soon as that shows.
    int64_t m_setBytes = 0;
    std::string m_reason;  // why the run failed, for the host; the first reason stays
    bool fail_because(const std::string& why);
    bool too_large();
    bool m_made[3] = {false, false, false};  // gsf, ZUM, HWC opened by this run
};
