// The renderer's frame: buffers, the drawing pass over the map's layers and labels, and the
// vertex protocol through which layers hand geometries over.
#include "display/render/CDrawWork.h"

#include <algorithm>
#include <functional>
#include <new>
#include <set>

#include "base_lib/ZEBBase.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CLabelCache.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBLayer.h"
#include "platform/PlatformFile.h"

// Runs a drawing pass and holds the vertex buffers that layers fill with map coordinates and read
// back as pixels. BeginWork ties the renderer to a map and must come before DrawMap, which does
// nothing without a view. A pass redraws the back picture only when the view is dirty, copies it
// to the front, then adds automatic layers and brush lines there. The buffers are shared by the
// whole process, so a busy flag admits one pass at a time.
ZEBDrawBuffers g_drawBuffers;

namespace zeb {

PixelFrame PixelFrame::of(CDisplayCondition* view) {
    PixelFrame f;
    if (view == nullptr) return f;
    const ZEBEnvlopeD e = view->get_envlope();
    f.minx = e.minx;
    f.maxy = e.maxy;
    const double s = view->get_scale();
    // A zero, negative or NaN scale becomes 1, because round and trunc divide by it.
    f.scale = s > 0 ? s : 1.0;
    f.width = view->get_frame_width();
    f.height = view->get_frame_height();
    return f;
}

POINT PixelFrame::round(double x, double y) const {
    // Pixel rows grow downwards while map y grows upwards, hence maxy - y. With minx 100 and scale
    // 2, x = 105 gives 2.5 + 0.5 = 3. Coordinates far outside the view saturate instead of
    // overflowing the integer.
    return POINT{pl::saturate_i32((x - minx) / scale + 0.5), pl::saturate_i32((maxy - y) / scale + 0.5)};
}

POINT PixelFrame::trunc(double x, double y) const {
    // Without the added half, the same x = 105 gives pixel 2. The clipping code uses this form,
    // while OrgPointToPixelPoint uses round, so the two can differ by a pixel.
    return POINT{pl::saturate_i32((x - minx) / scale), pl::saturate_i32((maxy - y) / scale)};
}

}  // namespace zeb

namespace {

// Clears the process-wide drawing flag when a pass ends, however it ends.
struct DrawBusyGuard {
    ~DrawBusyGuard() { g_drawBusy.store(false); }
};

// The type is tested before the static_cast, and null passes through, so callers can hand over
// get_layer results unchecked.
ZEBFeatureLayer* as_feature_layer(ZEBLayer* layer) {
    return layer != nullptr && layer->GetType() == LAYER_TYPE_FEATURE ? static_cast<ZEBFeatureLayer*>(layer)
                                                                       : nullptr;
}

int label_level(ZEBFeatureLayer* layer) {
    CLabelCache* cache = layer->GetLabelCache();
    // A layer without a label cache gets -1, and the level loop in DrawMap stops at negative
    // levels.
    return cache ? cache->level : -1;
}

}  // namespace

CDrawWork::CDrawWork() = default;

CDrawWork::~CDrawWork() { DeleteBrushLineWork(m_brushLineWork); }

CDisplayCondition* CDrawWork::view() const { return m_map ? m_map->get_display_condition() : nullptr; }

bool CDrawWork::in_scale_range(double minScale, double maxScale, double scale) {
    // A limit of 0 means no limit on that side, and the limits themselves are included. With
    // minimum 0 and maximum 5000, a scale of 5000 passes and 6000 does not.
    const bool aboveMin = ZEBBase::isEqual_D(minScale, 0) || ZEBBase::isSmallerEqual_D(minScale, scale);
    const bool belowMax = ZEBBase::isEqual_D(maxScale, 0) || ZEBBase::isGreaterEqual_D(maxScale, scale);
    return aboveMin && belowMax;
}

bool CDrawWork::layer_drawable(ZEBLayer* layer, double scale) const {
    return layer->GetVisible() && in_scale_range(layer->GetMinScale(), layer->GetMaxScale(), scale);
}

bool CDrawWork::labels_drawable(ZEBLayer* layer, double scale) const {
    ZEBFeatureLayer* f = as_feature_layer(layer);
    // Labels must pass the layer's own visibility and scale range as well as the separate label
    // range.
    return f != nullptr && layer_drawable(layer, scale) && f->GetLabelIndex() >= 0 &&
           in_scale_range(f->GetLabelMinScale(), f->GetLabelMaxScale(), scale);
}

void CDrawWork::BeginWork(CGisMap* map) {
    // While a pass runs, the call is ignored and the previous map stays in place.
    if (g_drawBusy.load()) return;
    m_map = map;
    ResetPixel();
    CDisplayCondition* v = view();
    if (v == nullptr) return;
    // A view still on its default extent is moved to the full extent, provided that one is valid.
    if (v->get_is_default_envlope()) {
        const ZEBEnvlopeD full = v->get_envlope_full();
        if (full.valid) v->set_envlope(full);
    }
    g_drawBuffers.curDisplayCondition = v;
}

void CDrawWork::EndWork() {
    if (g_drawBusy.load()) return;
    ResetPixel();
}

void CDrawWork::ResetPixel() {
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<pl::Rect>().swap(m_placedLabelRects);
    std::vector<double>().swap(m_placedLabelAngles);
}

bool CDrawWork::DrawMap() {
    // One pass at a time in the process: the vertex buffers are shared.
    if (g_drawBusy.exchange(true)) return false;
    // The guard is created only after the flag was won; a refused call must not clear the flag of
    // the pass that is running.
    DrawBusyGuard guard;
    CDisplayCondition* v = view();
    if (v == nullptr) return false;
    const int w = v->get_frame_width(), h = v->get_frame_height();
    if (w <= 0 || h <= 0) return false;

    if (w != m_bufferWidth || h != m_bufferHeight) {
        // The size is invalidated first, so after a failed resize the next pass tries again
        // instead of taking the buffers as ready.
        m_bufferWidth = m_bufferHeight = -1;
        if (!m_front.resize(w, h) || !m_back.resize(w, h)) {
            m_front.resize(0, 0);
            m_back.resize(0, 0);
            return false;
        }
        m_bufferWidth = w;
        m_bufferHeight = h;
        m_back.fill(pl::kWhite);
    }

    // The drawing flag is already held here, so other DrawMap calls return false during the wait.
    zeb::wait_while_set(g_editBusy);

    try {
        // One blank cell per pixel, renewed in every pass, so no marks carry over from the
        // previous one.
        m_pointLabelGrid.assign(static_cast<size_t>(w) * static_cast<size_t>(h), ' ');
    } catch (const std::bad_alloc&) {
        std::vector<char>().swap(m_pointLabelGrid);
        return false;
    }

    g_drawBuffers.curDisplayCondition = v;
    const double scale = v->get_scale();
    const int n = m_map->get_layer_count();

    if (v->get_dirty()) {
        m_back.fill(pl::kWhite);
        for (int i = 0; i < n; ++i) {
            ZEBLayer* layer = m_map->get_layer(i);
            if (layer && !layer->GetLayerAuto() && layer_drawable(layer, scale)) layer->do_draw(this, &m_back, v);
        }
        // Higher label levels are placed first and win the collision tests. Only the levels
        // present are visited, so a huge level from a document costs nothing.
        std::set<int, std::greater<int>> levels;
        for (int i = 0; i < n; ++i)
            if (ZEBFeatureLayer* f = as_feature_layer(m_map->get_layer(i))) levels.insert(label_level(f));
        for (int level : levels) {
            // The set runs from high to low, so the first negative level ends the loop.
            if (level < 0) break;
            for (int i = 0; i < n; ++i) {
                ZEBFeatureLayer* f = as_feature_layer(m_map->get_layer(i));
                if (f && label_level(f) == level && !f->GetLayerAuto() && labels_drawable(f, scale))
                    f->draw_label(&m_back, this, v);
            }
        }
        // Cleared only after layers and labels are done; if one of them throws, the view stays
        // dirty and the next pass redraws it.
        v->set_dirty(false);
    }

    // The copy replaces the whole front picture, so automatic layers and brush lines from the last
    // pass vanish and are drawn anew, without ever entering the back picture.
    pl::copy(m_front.image(), m_back.image());
    for (int i = 0; i < n; ++i) {
        ZEBLayer* layer = m_map->get_layer(i);
        if (layer && layer->GetLayerAuto() && layer_drawable(layer, scale)) layer->do_draw(this, &m_front, v);
    }
    // Automatic layers' labels ignore the level.
    for (int i = 0; i < n; ++i) {
        ZEBFeatureLayer* f = as_feature_layer(m_map->get_layer(i));
        if (f && f->GetLayerAuto() && labels_drawable(f, scale)) f->draw_label(&m_front, this, v);
    }
    PaintBrushLineWork(m_brushLineWork);
    return true;
}

bool CDrawWork::SaveFrontPng(const std::string& path) const { return pl::save_png(m_front.image(), path); }

void CDrawWork::set_org_point_count(unsigned n) { g_drawBuffers.orgPointCount = std::min(n, MAX_ORG_POINTS); }

void CDrawWork::set_org_point(unsigned i, double x, double y) {
    // The limit is the buffer's capacity, not the current count, so points may be stored before
    // the count is set.
    if (i >= MAX_ORG_POINTS) return;
    g_drawBuffers.orgPoints[i].x = x;
    g_drawBuffers.orgPoints[i].y = y;
}

void CDrawWork::set_org_point(unsigned i, double x, double y, int flag) {
    if (i >= MAX_ORG_POINTS) return;
    OrgPoint& p = g_drawBuffers.orgPoints[i];
    p.x = x;
    p.y = y;
    p.flag = flag;
}

bool CDrawWork::get_org_point(unsigned i, double& x, double& y) {
    if (i >= MAX_ORG_POINTS) return false;
    x = g_drawBuffers.orgPoints[i].x;
    y = g_drawBuffers.orgPoints[i].y;
    return true;
}

void CDrawWork::OrgPointToPixelPoint() {
    ZEBDrawBuffers& b = g_drawBuffers;
    const zeb::PixelFrame f = zeb::PixelFrame::of(view());
    // The count is limited again because other code can write orgPointCount directly. The map
    // coordinates stay unchanged beside the pixels.
    b.pixelPointCount = std::min(b.orgPointCount, MAX_ORG_POINTS);
    for (unsigned i = 0; i < b.pixelPointCount; ++i) b.pixelPoints[i] = f.round(b.orgPoints[i].x, b.orgPoints[i].y);
}
