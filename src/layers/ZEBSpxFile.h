#pragma once

#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "layers/ZEBFeatureSearch.h"

class ZEBFeatureLayer;

// The grid spatial index of a shapefile, "stem.spx": every record filed under one cell of
// a four-level quadtree (85 cells) over the shapefile's extent, the cell being the deepest
// whose centre lines the record's box does not touch (at most three levels down). The file
// is 85 directory entries {slot, byte offset, byte length} of little-endian int32 at 12 *
// slot, then the ids of slot 0, 1, ... 84 from offset 1020, ascending within a slot.
//
// Cell codes are decimal quadrant steps from the root 0: c * 10 + 1 upper left, + 2 upper
// right, + 3 lower left, + 4 lower right (upper: the larger y). Code 314 shares slot 22 with
// code 134, as stored files were written; slot 17 stays empty.
//
// Every call opens the shapefile and the index file by the stem it is given. A file whose
// directory does not fit its size is refused (counts -1, no ids, false).
class ZEB_API CIndex : public ZEBGenericMP<CIndex, 10>, public ZEBObject {
public:
    struct tree4 {
        std::string code;
        double x1, y1, x2, y2;
    };

    explicit CIndex(ZEBFeatureLayer* layer = nullptr) : m_layer(layer) {}
    ~CIndex() override = default;

    static const int _GridCode[445];

    // 1 on success, 0 when the shapefile does not open or the index cannot be written.
    int CreateIndexFile(const char* stem);
    // The slot of a record box in the cell (minx, miny, maxx, maxy) with that code; a box
    // holding a NaN is filed in the root.
    int GetGridId(double* cell, double minx, double miny, double maxx, double maxy, int code, int level,
                  int max_level);
    // Marks the cells a query box reaches, with their ancestors.
    void FreshGridHits(double* cell, double minx, double miny, double maxx, double maxy, int code, int level,
                       int max_level);
    void SetGridTrue(int code);
    // Ids of a slot: 0 when the index does not open, -1 when it is damaged or the slot out
    // of range.
    int GetFeatureCount(const char* stem, int slot);
    // Reads at most count ids of the slot (no more than it holds); ids untouched on failure.
    void GetFeatureIDs(const char* stem, int* ids, int count, int slot);
    // Candidate record ids for a query box: every record whose box meets it is among them,
    // each once. At most capacity ids are written; false (count 0) when the files do not
    // open or are damaged, or the candidates exceed the capacity.
    bool GetFeatureIDArray(const char* stem, int* ids, int capacity, double minx, double miny, double maxx,
                           double maxy, int& count);
    // The slots of the cells reached by a query box ("42|..." each followed by "|", each
    // cell before its descendants), empty when the query misses the extent.
    std::string GetGirdCodes(const char* stem, double minx, double miny, double maxx, double maxy);
    void GetChildNode(std::string& out, tree4 node, int level, double minx, double miny, double maxx, double maxy);
    // The number of ids GetFeatureIDArray gives for the query (the room it needs).
    int GetFeatureIDArrayLength(const char* stem, double minx, double miny, double maxx, double maxy);

private:
    bool read_directory(const char* stem, std::vector<int>& offsets, std::vector<int>& lengths, uint32_t& size);
    bool reach(const char* stem, double minx, double miny, double maxx, double maxy);

    ZEBFeatureLayer* m_layer;
    unsigned char m_hits[85] = {};
};

// The grid index of a shapefile as the candidate source of a feature search.
class ZEB_API CIndexCandidates : public ZEBSearchCandidates {
public:
    explicit CIndexCandidates(std::string stem) : m_stem(std::move(stem)) {}
    // Null (count 0) also when the index cannot answer; the search then finds nothing, so
    // callers check that the index opens (GetFeatureCount) before relying on it.
    int* create_id_list(ZEBEnvlopeD box, int& count) override;

private:
    std::string m_stem;
    CIndex m_index;
};
