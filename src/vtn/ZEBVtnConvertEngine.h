// The VTN writer: tiles a feature layer into a complete quadtree of L levels and writes the
// main file (gsf), the record index (ZUM) and the attribute table (HWC) of a VTN data set.
// Every feature's whole record goes to the deepest cell whose area holds its box; a line or
// polygon held above the last level is also clipped into every cell below that it reaches,
// and those pieces are stored in the blocks of those cells.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "vtn/ZEBVtnBufferedFile.h"
#include "vtn/ZEBVtnFormat.h"
#include "vtn/ZEBVtnOutputFile.h"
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
    // Bytes of cut pieces that wait in memory for their blocks before the rest waits in a
    // temporary file, and the size from which a set is written past the system's cache (64 MiB
    // each by default). Tests lower them to take those paths with small sets.
    void set_piece_memory(size_t bytes) { m_childBudget = bytes; }
    void set_uncached_from(int64_t bytes) { m_uncachedFrom = bytes; }
    void set_offset_limit(int64_t limit) { m_offsetLimit = limit > 0 && limit < vtn::kMaxStoredOffset ? limit : vtn::kMaxStoredOffset; }

    // A point run being cut: its points in order with their cut flags.
    using Run = std::vector<ZEBVtnTempFile::Point>;
    // The runs of one piece that fall into each child quadrant, in block order (NE, SE, NW, SW
    // are the children 4i + 1 .. 4i + 4 of cell i). A run the cut leaves whole is passed on as
    // itself; the runs made by the cut are kept in made.
    enum { kNE = 0, kSE = 1, kNW = 2, kSW = 3 };
    struct Quadrant {
        std::vector<const Run*> runs;
    };
    struct Quadrants {
        Quadrant quad[4];
        std::deque<Run> made;
        std::vector<std::vector<Run>> scratch_y, scratch_x;
    };
    // The piece records of one child cell, in order: in memory, then any spilled to the
    // temporary file as (offset, length) stretches.
    struct ChildPieces {
        std::vector<unsigned char> mem;
        std::vector<std::pair<int64_t, int64_t>> spilled;
        int32_t count = 0;
        int64_t spilled_bytes() const {
            int64_t t = 0;
            for (const auto& s : spilled) t += s.second;
            return t;
        }
        bool add(const unsigned char* p, size_t n, vtn::BufferedFile& spill, int64_t& spill_end, bool spilling);
    };

    // Cuts runs at the centre of the cell with the given bounds, at y first, then each half at x.
    void cut_into_quadrants(const std::vector<const Run*>& runs, bool polygon, double minx, double miny, double maxx,
                            double maxy, Quadrants& out);
    // Builds the piece record (head and one ranked part per run) into bytes and counts it
    // towards the set's size; its length, 0 for a type other than line or polygon or when the
    // set grows too large.
    int64_t build_piece_record(int layer_type, int feature, const std::vector<const Run*>& runs,
                               std::vector<unsigned char>& bytes);
    // Writes block i behind what the file holds: the head, the whole records of the cell's
    // features (noting their places in locations), then the given pieces. The offset behind
    // it, -1 on failure.
    int64_t write_cell_block(ZEBFeatureLayer* layer, int block, vtn::OutputFile& gsf,
                             std::vector<unsigned char>& locations, const ChildPieces* pieces);
    // Cuts everything cell i holds (the pieces of its block, read back, then its own features
    // part by part) into its children's pieces.
    bool cut_cell(ZEBFeatureLayer* layer, int layer_type, int index, vtn::OutputFile& gsf);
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
    // State of the block pass: where each written block's pieces start and how many it holds,
    // the children's pieces of the cell being cut, and scratch of the cut.
    std::vector<int64_t> m_wholeLength;  // per feature, as the tree pass measured it
    std::vector<int64_t> m_pieceAt;
    std::vector<int32_t> m_pieceCount;
    ChildPieces m_children[4];
    size_t m_childBytes = 0;
    size_t m_childBudget = size_t(64) << 20;
    vtn::BufferedFile m_spill;
    int64_t m_spillEnd = 0;
    Quadrants m_quads;
    std::vector<Run> m_itemRuns;
    Run m_featureRun;
    std::vector<unsigned char> m_itemBytes, m_pieceBytes;
    // A set whose whole records alone take this many bytes is written past the system's cache.
    int64_t m_uncachedFrom = int64_t(64) << 20;
    bool cut_item(int layer_type, int feature, const std::vector<const Run*>& runs, const SpatialIndexForConvert& cell,
                  const unsigned char* record, size_t record_len);
    bool add_child_piece(int child, const unsigned char* p, size_t n);
    bool parse_piece(const unsigned char* p, size_t n, bool polygon, int32_t& feature);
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
