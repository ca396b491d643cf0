#include "display/render/CGisMap.h"

#include <algorithm>
#include <cmath>

#include "display/render/CDisplayCondition.h"
#include "display/render/ZEBDrawBuffers.h"
#include "layers/ZEBLayer.h"

CGisMap::CGisMap(const wchar_t* name, CDisplayCondition* view)
    : m_name(name ? name : L""), m_view(view ? view : new CDisplayCondition) {
    m_view->m_map = this;
}

CGisMap::~CGisMap() {
    // The clipping must not find a view that is gone.
    if (g_drawBuffers.curDisplayCondition == m_view) g_drawBuffers.curDisplayCondition = nullptr;
    ZEBReleaseObject(m_view, 0);
    for (ZEBLayer* layer : m_layers) {
        // A layer that another owner keeps must not point at a map that is gone.
        if (layer->has_owner()) layer->m_map = nullptr;
        ZEBReleaseObject(layer, 0);
    }
}

ZEBLayer* CGisMap::get_layer(int index) const {
    if (index < 0 || index >= get_layer_count()) return nullptr;
    return m_layers[static_cast<size_t>(index)];
}

void CGisMap::mark_dirty_for(ZEBLayer* layer) {
    if (!layer->GetLayerAuto()) m_view->set_dirty(true);
}

int CGisMap::add_layer(ZEBLayer* layer) {
    // Each layer is listed once and in one map, or the map would release it twice.
    if (layer == nullptr || (layer->m_map != nullptr && layer->m_map != this)) return -1;
    if (std::find(m_layers.begin(), m_layers.end(), layer) != m_layers.end()) return -1;
    mark_dirty_for(layer);
    m_layers.push_back(layer);
    layer->m_map = this;
    return get_layer_count() - 1;
}

bool CGisMap::remove_layer(int index) {
    ZEBLayer* layer = get_layer(index);
    if (layer == nullptr) return false;
    mark_dirty_for(layer);
    m_layers.erase(m_layers.begin() + index);
    if (layer->has_owner()) layer->m_map = nullptr;
    ZEBReleaseObject(layer, 0);
    return true;
}

bool CGisMap::move_layer(int from, int to) {
    ZEBLayer* moved = get_layer(from);
    ZEBLayer* target = get_layer(to);
    if (moved == nullptr || target == nullptr) return false;
    if (!moved->GetLayerAuto() || !target->GetLayerAuto()) m_view->set_dirty(true);
    m_layers.erase(m_layers.begin() + from);
    m_layers.insert(m_layers.begin() + to, moved);
    return true;
}

double CGisMap::get_distance(_ZEB_POINT_D a, _ZEB_POINT_D b) const {
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}
