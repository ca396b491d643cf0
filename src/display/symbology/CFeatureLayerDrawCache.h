#pragma once

#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "display/symbology/PixelPoint.h"

class ZEBFeatureLayer;

// Item kinds of the draw cache.
enum { DRAWCACHE_POINT = 1, DRAWCACHE_LINE = 2, DRAWCACHE_POLYGON = 3, DRAWCACHE_RING = 32 };

// A feature layer's geometries prepared for drawing, in pixels, each with its feature id.
class ZEB_API CFeatureLayerDrawCache : public ZEBGenericMP<CFeatureLayerDrawCache>, public ZEBObject {
public:
    CFeatureLayerDrawCache() = default;
    CFeatureLayerDrawCache(const CFeatureLayerDrawCache&) = delete;
    CFeatureLayerDrawCache& operator=(const CFeatureLayerDrawCache&) = delete;
    ~CFeatureLayerDrawCache() override = default;

    // Drops one repeated point at each end, refuses lines under 2 and polygons or rings
    // under 3 points, closes a ring (type 32) by repeating its first point. Copies points.
    void Add(const POINT* points, int pointCount, int type, int value);
    // An index outside 0 .. count-1 is ignored.
    void Remove(int index);
    // Empties the items; the owner stays.
    void Clear();

    int GetCount() const { return static_cast<int>(m_items.size()); }
    // Null, 0, 0 and -1 outside 0 .. count-1.
    POINT* GetPoints(int index);
    int GetPointCount(int index) const;
    int GetItemType(int index) const;
    int GetValue(int index) const;
    // The item's points for in-place edits (joining lines); null outside 0 .. count-1.
    std::vector<POINT>* GetItemPoints(int index);

    // The layer that owns this cache; set by the layer, not owned.
    ZEBFeatureLayer* owner_layer = nullptr;

private:
    struct Item {
        int value;
        std::vector<POINT> points;
        int type;
    };
    std::vector<Item> m_items;
};
