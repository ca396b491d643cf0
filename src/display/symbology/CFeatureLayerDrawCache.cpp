/*
 * Takes pixel geometries in, trimmed and checked, and hands them out again by index. Add copies
 * the accepted points with their type and value, and the getters read that list, answering an
 * index outside it with a fixed fallback.
 */
#include "display/symbology/CFeatureLayerDrawCache.h"

void CFeatureLayerDrawCache::Add(const POINT* points, int pointCount, int type, int value) {
    if (points == nullptr || pointCount < 1) return;
    const POINT* first = points;
    int n = pointCount;
    // One repeated point is dropped at each end, as the clipping hands over pieces.
    if (n > 1 && first[0] == first[1]) {
        ++first;
        --n;
    }
    // For A A B C C this leaves A B C; a bare A A is already down to one point and stays.
    if (n > 1 && first[n - 1] == first[n - 2]) --n;
    if (type == DRAWCACHE_LINE && n < 2) return;
    // The minimum applies after trimming, so a polygon given as A A B is refused.
    if ((type == DRAWCACHE_POLYGON || type == DRAWCACHE_RING) && n < 3) return;

    Item item{value, {}, type};
    // Polygons keep room for the closing point the drawing appends.
    item.points.reserve(static_cast<size_t>(n) + 1);
    item.points.assign(first, first + n);
    if (type == DRAWCACHE_RING) item.points.push_back(first[0]);
    m_items.push_back(std::move(item));
}

void CFeatureLayerDrawCache::Remove(int index) {
    if (index < 0 || index >= GetCount()) return;
    m_items.erase(m_items.begin() + index);
}

// Swapping with an empty vector also gives back the memory, which clear() would keep.
void CFeatureLayerDrawCache::Clear() { std::vector<Item>().swap(m_items); }

POINT* CFeatureLayerDrawCache::GetPoints(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_items[static_cast<size_t>(index)].points.data();
}

int CFeatureLayerDrawCache::GetPointCount(int index) const {
    if (index < 0 || index >= GetCount()) return 0;
    return static_cast<int>(m_items[static_cast<size_t>(index)].points.size());
}

int CFeatureLayerDrawCache::GetItemType(int index) const {
    if (index < 0 || index >= GetCount()) return 0;
    return m_items[static_cast<size_t>(index)].type;
}

int CFeatureLayerDrawCache::GetValue(int index) const {
    if (index < 0 || index >= GetCount()) return -1;
    return m_items[static_cast<size_t>(index)].value;
}

// The pointer leads into the item list, so a later Add, Remove or Clear can leave it dangling.
std::vector<POINT>* CFeatureLayerDrawCache::GetItemPoints(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_items[static_cast<size_t>(index)].points;
}
