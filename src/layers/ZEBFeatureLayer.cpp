/*
 * Holds the state common to feature layers and the searches built on their virtual row and
 * geometry access. The layer owns the objects its setters receive, so replacing one releases the
 * old one, and the destructor releases what is left. The selection is a private array of feature
 * indices, resized in place. Searches by position go to ZEBFeatureSearch, those by expression to a
 * parsed CQueryFliter, and both write into arrays the caller provides.
 */
#include "layers/ZEBFeatureLayer.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base_lib/ZEBMalloc.h"
#include "coordinates/CProjection.h"
#include "display/symbology/CFeatureLayerDrawCache.h"
#include "display/symbology/CLabelCache.h"
#include "display/symbology/CRender.h"
#include "layers/CQueryFliter.h"
#include "layers/ZEBBTree.h"
#include "layers/ZEBFeatureSearch.h"
#include "layers/ZEBSpatialIndexEngine.h"
#include "layers/ZEBTqbDriver.h"

ZEBFeatureLayer::ZEBFeatureLayer()
    : m_labelCache(new CLabelCache), m_render(new CSimpleRender), m_drawCache(new CFeatureLayerDrawCache) {
    // The draw cache keeps a plain pointer back to this layer, which is its owner and releases it
    // in the destructor.
    m_drawCache->owner_layer = this;
}

ZEBFeatureLayer::~ZEBFeatureLayer() {
    ZEBReleaseObject(m_render);
    ZEBFree(m_selectedIds);
    ZEBReleaseObject(m_labelCache);
    ZEBReleaseObject(m_drawCache);
    ZEBReleaseObject(m_projection);
    ZEBReleaseObject(m_spatialIndex);
    ZEBReleaseObject(m_tqbDriver);
}

void ZEBFeatureLayer::SetRender(CRender* render) {
    // Without this test, setting the same render again would release it and then keep the dangling
    // pointer. The two setters below guard against the same thing.
    if (render == m_render) return;
    ZEBReleaseObject(m_render);
    m_render = render;
}

void ZEBFeatureLayer::setProjection(CProjection* projection) {
    if (projection == m_projection) return;
    ZEBReleaseObject(m_projection);
    m_projection = projection;
}

// Passing null detaches the index; drawing then visits the features in order and point searches
// get no index.
void ZEBFeatureLayer::set_spatial_index_engine(ZEBSpatialIndexEngine* engine) {
    if (engine == m_spatialIndex) return;
    ZEBReleaseObject(m_spatialIndex);
    m_spatialIndex = engine;
}

void ZEBFeatureLayer::SetSelectable(bool selectable) {
    m_selectable = selectable;
    if (!selectable) SetSelectedIds(nullptr, 0);
}

void ZEBFeatureLayer::SetSelectedIds(int* ids, int n) {
    // Checked before ids, so a null array with a count of 0 is a valid way to empty the selection.
    if (n <= 0) {
        ZEBFree(m_selectedIds);
        m_selectedIds = nullptr;
        m_selectedCount = 0;
        return;
    }
    // A positive count without an array leaves the selection as it was.
    if (ids == nullptr) return;
    // ids may point into the array about to be resized.
    std::vector<int> copy(ids, ids + n);
    void* grown = ZEBRealloc(m_selectedIds, sizeof(int) * std::size_t(n));
    // The members are not touched until the allocation has succeeded, so a failure keeps the old
    // selection with its matching count.
    if (grown == nullptr) return;
    m_selectedIds = static_cast<int*>(grown);
    std::memcpy(m_selectedIds, copy.data(), sizeof(int) * std::size_t(n));
    m_selectedCount = n;
}

bool ZEBFeatureLayer::getGroupIdList(int field, int* ids, int& n) {
    // On this return n keeps the caller's value.
    if (field < 0 || unsigned(field) >= get_field_count() || ids == nullptr) return false;
    n = 0;
    // Rows are views over a one-record cache, so each text is copied before the next read.
    std::unordered_set<std::string> seen;
    const int count = GetGeometryCount();
    for (int i = 0; i < count; ++i) {
        ZEBDataRow* row = get_datarow(static_cast<unsigned>(i));
        if (row == nullptr) continue;
        const char* text = row->get_cell_string(static_cast<unsigned>(field));
        // insert reports false in second for a text already seen. Cells "A", "B", "A" give ids 0
        // and 1 and n = 2; rows or cells that are null are skipped.
        if (text != nullptr && seen.insert(text).second) ids[n++] = i;
        ZEBReleaseObject(row);
    }
    return true;
}

// The point, tolerance and polygon are in the coordinates of the map's view. An attached
// spatial index narrows the point search.
bool ZEBFeatureLayer::SearchByPoint(_ZEB_POINT_D point, double tolerance, wchar_t* sql, int* ids, int& count) {
    return ZEBFeatureSearch::SearchByPoint(this, point, tolerance, sql, ids, count, m_spatialIndex);
}

bool ZEBFeatureLayer::SearchByPolygon(_ZEB_POINT_D* points, int n, wchar_t* sql, int* ids, int& count) {
    return ZEBFeatureSearch::SearchByPolygon(this, points, n, sql, ids, count);
}
ZEBBTree* ZEBFeatureLayer::get_btree(const char* field_name) {
    if (!m_tqbDriver || !field_name) return nullptr;
    const int tree = m_tqbDriver->get_tree_id(field_name);
    // Tree ids start at 0, and a negative id means the driver has no tree for the field.
    return tree < 0 ? nullptr : new ZEBBTreeTqb(m_tqbDriver, tree);
}
bool ZEBFeatureLayer::SearchBySQL(wchar_t* sql, int* ids, int& count) {
    count = 0;
    CQueryFliter* filter = CQueryFliter::AnalyzeSQL(this, sql);
    if (!filter) return false;
    int found = 0;
    int* result = filter->search(nullptr, 0, false, found);
    // The filter can go before the ids are copied, because result is a separate array that is
    // freed on its own below.
    ZEBReleaseObject(filter);
    // The caller has room for GetGeometryCount() ids; the search never gives more.
    const int room = GetGeometryCount();
    // With a null ids the call still returns true, but count stays 0.
    for (int i = 0; ids && i < found && i < room; ++i) ids[count++] = result[i];
    ZEBFree(result);
    return true;
}
