#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBObject.h"
#include "layers/ZEBFeatureSearch.h"

class ZEBFeatureLayer;

// A feature layer's spatial index: a fast first cut for area searches, and the candidate
// source of the layer's point search.
class ZEB_API ZEBSpatialIndexEngine : public ZEBObject, public ZEBSearchCandidates {
public:
    ~ZEBSpatialIndexEngine() override;

    // Candidate feature ids for a query envelope in layer coordinates: every feature whose
    // box meets it is among them, each once; callers test the candidates exactly. A new array
    // from ZEBMalloc that the caller frees with ZEBFree; null with count 0 when there are none.
    // The base answers null and leaves the count alone.
    int* create_id_list(ZEBEnvlopeD query, int& count) override;

    // The slot of the cell that takes a feature envelope, descending from the given cell.
    int macth_grid_code(ZEBEnvlopeD feature, ZEBEnvlopeD cell, int code);
    // Marks in hits (125 entries, by code) every cell the query reaches from the given cell.
    void macth_grid_list(ZEBEnvlopeD query, ZEBEnvlopeD cell, int code, bool* hits);

    // Slot of each cell code 0 .. 124, -1 for a code that is no cell.
    static const int kSlotOfCode[125];
    static constexpr int kSlotCount = 85;

protected:
    ZEBSpatialIndexEngine() = default;
    // Keeps the layer (not owned) and a copy of the path.
    ZEBSpatialIndexEngine(ZEBFeatureLayer* layer, const char* path);
    ZEBSpatialIndexEngine(const ZEBSpatialIndexEngine&) = delete;
    ZEBSpatialIndexEngine& operator=(const ZEBSpatialIndexEngine&) = delete;

    virtual bool open() { return false; }
    virtual bool create() { return false; }

    ZEBFeatureLayer* m_layer = nullptr;
    char* m_path = nullptr;
    int* m_first = nullptr;
    int* m_count = nullptr;

    friend class ZEBSpatialIndexEngineFactory;
};
