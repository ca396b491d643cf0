// The spatial index file (WCX): every feature filed under one cell of a fixed four-level
// quadtree over the layer's envelope. Layout, all int32 little-endian: 85 feature counts by
// slot, then the ids of slot 0, slot 1, ... slot 84, ascending within a slot.
#pragma once

#include "base_lib/ZEBMemoryPool.h"
#include "layers/ZEBSpatialIndexEngine.h"

class ZEBFile;

class ZEB_API ZEBSpatialIndexEngineFile : public ZEBGenericMP<ZEBSpatialIndexEngineFile, 10>,
                                          public ZEBSpatialIndexEngine {
public:
    ~ZEBSpatialIndexEngineFile() override;
    int* create_id_list(ZEBEnvlopeD query, int& count) override;

private:
    friend class ZEBSpatialIndexEngineFactory;
    ZEBSpatialIndexEngineFile(ZEBFeatureLayer* layer, const char* path);
    // Refuses a file whose size, counts or feature total do not agree with the layer, so a
    // short, damaged or stale index is rebuilt instead of hiding features.
    bool open() override;
    // Writes the file from the layer; a failed build removes what it wrote.
    bool create() override;
    // The ids of one slot, from ZEBMalloc, or null.
    int* _create_id_list(int slot, int& count);

    ZEBFile* m_file = nullptr;
};

class ZEB_API ZEBSpatialIndexEngineFactory {
public:
    // An engine on an existing index file, or null when it cannot be opened or does not
    // agree with the layer.
    static ZEBSpatialIndexEngine* create_spatial_index_engine(const char* path, ZEBFeatureLayer* layer);
    // An engine that builds (replacing) the index file from the layer, or null; the layer's
    // envelope must have width and height.
    static ZEBSpatialIndexEngine* create_spatial_index(const char* path, ZEBFeatureLayer* layer);
    // Opens the index, building it when it is missing or refused.
    static ZEBSpatialIndexEngine* open_or_create(const char* path, ZEBFeatureLayer* layer);
};
