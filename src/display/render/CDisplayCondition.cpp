/*
 * Holds a map view as a centre and a scale in display units per pixel, and derives the visible
 * envelope and pixel positions from them. Until a centre, scale or envelope is set, the first
 * envelope query with a usable frame fits the view to the visible layers, so reading can also
 * change the state. Layer points reach the display plane by way of longitude and latitude, using
 * the view's coordinate system and both projections. Setters that affect the picture raise the
 * shared dirty flag, which nothing here lowers.
 */
#include "display/render/CDisplayCondition.h"

#include <algorithm>
#include <cmath>

#include "base_lib/ZEBBase.h"
#include "coordinates/CCoordinateSystem.h"
#include "coordinates/CProjection.h"
#include "display/render/CGisMap.h"
#include "layers/ZEBLayer.h"
#include "platform/Canvas.h"

namespace {

constexpr double kMetresPerInch = 2.54 / 100;

// Pixels per inch for physical sizes; 96 when the platform knows none.
double screen_ppi() {
    const int dpi = pl::screen_dpi();
    return dpi > 0 ? double(dpi) : 96.0;
}

}  // namespace

CDisplayCondition::CDisplayCondition() = default;

// The projection, coordinate system and angle centre belong to the view; m_map does not and is
// left alone.
CDisplayCondition::~CDisplayCondition() {
    ZEBReleaseObject(m_projection, 0);
    ZEBReleaseObject(m_coordinateSystem, 0);
    delete m_angleCenter;
}

// Centre and scale stay as they are, so a larger frame shows more of the map instead of magnifying
// it. A view still on its default envelope is fitted to the new frame at the next get_envlope.
void CDisplayCondition::set_frame(int width, int height) {
    m_frameWidth = width;
    m_frameHeight = height;
    m_dirty = true;
}

void CDisplayCondition::set_smallest_pixel(int width, int height) {
    m_smallestWidth = width;
    m_smallestHeight = height;
    m_dirty = true;
}

void CDisplayCondition::open_label_dodge() {
    m_labelDodge = true;
    m_dirty = true;
}

void CDisplayCondition::close_label_dodge() {
    m_labelDodge = false;
    m_dirty = true;
}

void CDisplayCondition::set_center(_ZEB_POINT_D center) {
    m_center = center;
    // Without this the next get_envlope would fit the view to the layers and overwrite the centre
    // just set.
    m_defaultEnvlope = false;
    m_dirty = true;
}

void CDisplayCondition::set_scale(double scale) {
    m_scale = scale;
    m_defaultEnvlope = false;
    m_dirty = true;
}

// The larger of the two ratios wins, so the whole envelope fits and the other axis shows extra. A
// frame of 800 by 600 and an envelope of 0..1600 by 0..600 give ratios 2 and 1, hence scale 2 and
// centre (800, 300); get_envlope then returns 0..1600 by -300..900.
bool CDisplayCondition::set_envlope(ZEBEnvlopeD e) {
    if (!e.valid || m_frameWidth <= 0 || m_frameHeight <= 0) return false;
    const double lox = std::min(e.minx, e.maxx), hix = std::max(e.minx, e.maxx);
    const double loy = std::min(e.miny, e.maxy), hiy = std::max(e.miny, e.maxy);
    const double sx = (hix - lox) / m_frameWidth;
    const double sy = (hiy - loy) / m_frameHeight;
    m_center = _ZEB_POINT_D((lox + hix) / 2, (loy + hiy) / 2);
    // A single point moves the view without zooming.
    if (!(ZEBBase::isEqual_D(sx, 0) && ZEBBase::isEqual_D(sy, 0))) m_scale = std::max(sx, sy);
    m_defaultEnvlope = false;
    m_dirty = true;
    return true;
}

// Not const: a default view takes its centre and scale here and becomes dirty.
ZEBEnvlopeD CDisplayCondition::get_envlope() {
    const ZEBEnvlopeD pixels(0, 0, m_frameWidth, m_frameHeight);
    if (m_frameWidth <= 0 || m_frameHeight <= 0) return pixels;
    // Fails while no visible layer has an envelope; the next call tries again.
    if (m_defaultEnvlope) set_envlope(get_envlope_full());
    // Written as a negation so that a NaN scale is caught too.
    if (!(m_scale > 0)) return pixels;
    const double hw = m_frameWidth * m_scale / 2, hh = m_frameHeight * m_scale / 2;
    return ZEBEnvlopeD(m_center.x - hw, m_center.y - hh, m_center.x + hw, m_center.y + hh);
}

ZEBEnvlopeD CDisplayCondition::get_envlope_full() {
    ZEBEnvlopeD result;
    if (m_map == nullptr) return result;
    const int n = m_map->get_layer_count();
    for (int i = 0; i < n; ++i) {
        ZEBLayer* layer = m_map->get_layer(i);
        if (layer == nullptr || !layer->GetVisible()) continue;
        const ZEBEnvlopeD own = layer->get_envlope();
        // Inverted boxes have to be dropped before conversion, because corner_box sorts the
        // corners and would turn them into ordinary ones.
        if (ZEBBase::isGreater_D(own.minx, own.maxx) || ZEBBase::isGreater_D(own.miny, own.maxy)) continue;
        // Raster extents are display coordinates already.
        const ZEBEnvlopeD e = layer->GetType() == LAYER_TYPE_RASTER
                                  ? ZEBEnvlopeD(own.minx, own.miny, own.maxx, own.maxy)
                                  : get_display_envlope(own, layer->getProjection(), layer->GetAngleLock());
        // The first accepted layer replaces the result outright, so the initial values never enter
        // the union. With no such layer the result stays invalid and set_envlope refuses it.
        if (!result.valid) {
            result = e;
            result.valid = true;
            continue;
        }
        result.minx = std::min(result.minx, e.minx);
        result.miny = std::min(result.miny, e.miny);
        result.maxx = std::max(result.maxx, e.maxx);
        result.maxy = std::max(result.maxy, e.maxy);
    }
    return result;
}

double CDisplayCondition::math_scale(const double* box) const {
    // Uses the same ratio rule as set_envlope but does not sort the box, so minima must come
    // first.
    if (box == nullptr || m_frameWidth <= 0 || m_frameHeight <= 0) return 0;
    return std::max((box[2] - box[0]) / m_frameWidth, (box[3] - box[1]) / m_frameHeight);
}

// For example, 960 pixels at 96 per inch are 10 inches, or 0.254 metres.
double CDisplayCondition::get_frame_width_meter() const { return m_frameWidth / screen_ppi() * kMetresPerInch; }

double CDisplayCondition::get_frame_height_meter() const { return m_frameHeight / screen_ppi() * kMetresPerInch; }

double CDisplayCondition::get_distance_scale() {
    const double metres = get_frame_width_meter();
    if (!(metres > 0)) return 0;
    const ZEBEnvlopeD e = get_envlope();
    return (e.maxx - e.minx) / metres;
}

void CDisplayCondition::set_coordinateSystem(CCoordinateSystem* cs) {
    // Setting the object already held must not release it, or the view would keep a pointer it has
    // given up. No reference is added here: the view takes over the caller's.
    if (cs != m_coordinateSystem) {
        ZEBReleaseObject(m_coordinateSystem, 0);
        m_coordinateSystem = cs;
    }
    m_dirty = true;
}

void CDisplayCondition::set_projection(CProjection* projection) {
    if (projection != m_projection) {
        ZEBReleaseObject(m_projection, 0);
        m_projection = projection;
    }
    m_dirty = true;
}

void CDisplayCondition::set_anglecenter(_ZEB_POINT_D center) {
    // The point is allocated once and then overwritten, so a pointer from get_anglecenter holds
    // until clear_anglecenter or destruction.
    if (m_angleCenter == nullptr) m_angleCenter = new _ZEB_POINT_D;
    *m_angleCenter = center;
}

void CDisplayCondition::clear_anglecenter() {
    delete m_angleCenter;
    m_angleCenter = nullptr;
}

namespace {

// Projection calls that write nothing (the base class, UTM) leave the point as it was.
_ZEB_POINT_D forward(const CProjection* p, const CCoordinateSystem* cs, _ZEB_POINT_D q) {
    _ZEB_POINT_D r = q;
    p->ProjCal(cs, q.x, q.y, r.x, r.y);
    return r;
}

_ZEB_POINT_D inverse(const CProjection* p, const CCoordinateSystem* cs, _ZEB_POINT_D q) {
    _ZEB_POINT_D r = q;
    p->ProjInvCal(cs, q.x, q.y, r.x, r.y);
    return r;
}

}  // namespace

_ZEB_POINT_D CDisplayCondition::get_display_point(_ZEB_POINT_D p, CProjection* layer, bool) const {
    const CProjection* view = m_projection;
    if (m_coordinateSystem == nullptr) return p;
    if (view == nullptr && layer == nullptr) return p;
    // Equal projections skip the trip through longitude and latitude, which keeps the coordinates
    // exact.
    if (view != nullptr && layer != nullptr && view->isEqual(layer)) return p;
    // A missing projection on either side means that side is already in longitude and latitude, so
    // only the other half of the conversion runs.
    const _ZEB_POINT_D lonlat = layer ? inverse(layer, m_coordinateSystem, p) : p;
    return view ? forward(view, m_coordinateSystem, lonlat) : lonlat;
}

void CDisplayCondition::get_display_point(_ZEB_POINT_D p, CProjection* layer, _ZEB_POINT_D& out,
                                          bool angleLock) const {
    out = get_display_point(p, layer, angleLock);
}

_ZEB_POINT_D CDisplayCondition::get_map_point(_ZEB_POINT_D p, CProjection* layer, bool) const {
    const CProjection* view = m_projection;
    if (m_coordinateSystem == nullptr) return p;
    if (view == nullptr && layer == nullptr) return p;
    if (view != nullptr && layer != nullptr && view->isEqual(layer)) return p;
    // Mirrors get_display_point: the view's projection is undone first, then the layer's is
    // applied.
    const _ZEB_POINT_D lonlat = view ? inverse(view, m_coordinateSystem, p) : p;
    return layer ? forward(layer, m_coordinateSystem, lonlat) : lonlat;
}

namespace {

template <class F>
ZEBEnvlopeD corner_box(const ZEBEnvlopeD& e, F convert) {
    const _ZEB_POINT_D corners[4] = {{e.minx, e.miny}, {e.minx, e.maxy}, {e.maxx, e.maxy}, {e.maxx, e.miny}};
    ZEBEnvlopeD r;
    for (int k = 0; k < 4; ++k) {
        const _ZEB_POINT_D q = convert(corners[k]);
        // Seeding from the first corner keeps the box independent of its initial values; the
        // comparisons are needed since a projection may change the corners' order.
        if (k == 0) {
            r.minx = r.maxx = q.x;
            r.miny = r.maxy = q.y;
            continue;
        }
        r.minx = std::min(r.minx, q.x);
        r.maxx = std::max(r.maxx, q.x);
        r.miny = std::min(r.miny, q.y);
        r.maxy = std::max(r.maxy, q.y);
    }
    return r;
}

}  // namespace

ZEBEnvlopeD CDisplayCondition::get_display_envlope(ZEBEnvlopeD e, CProjection* layer, bool lock) const {
    ZEBEnvlopeD r = corner_box(e, [&](_ZEB_POINT_D p) { return get_display_point(p, layer, lock); });
    r.valid = true;
    return r;
}

ZEBEnvlopeD CDisplayCondition::get_map_envlope(ZEBEnvlopeD e, CProjection* layer, bool lock) const {
    return corner_box(e, [&](_ZEB_POINT_D p) { return get_map_point(p, layer, lock); });
}

POINT CDisplayCondition::get_pixel(_ZEB_POINT_D p) {
    // Must come before m_scale is read: the call may fit a default view, and an older scale would
    // not match the returned envelope.
    const ZEBEnvlopeD e = get_envlope();
    // The pixel envelope of a view without a usable scale is one display unit per pixel.
    const double s = m_scale > 0 ? m_scale : 1.0;
    // Y is measured down from the top edge. With scale 2 and an envelope of 0..1600 by -300..900,
    // the point (3, 300) gives 2.0 and 300.5, hence pixel (2, 300).
    return POINT{pl::saturate_i32((p.x - e.minx) / s + 0.5), pl::saturate_i32((e.maxy - p.y) / s + 0.5)};
}
