/*
 * Derives the squared eccentricities and the flattening from the two stored axes at the time of
 * the call, so changing an axis needs no further update, and builds three preset ellipsoids
 * through one shared helper.
 */
#include "coordinates/CEllipsoid.h"

#include <new>

CEllipsoid::CEllipsoid(const std::string& name, double longRadius, double shortRadius)
    : m_longRadius(longRadius), m_shortRadius(shortRadius), m_name(name) {}

double CEllipsoid::get_first_e() const {
    const double a2 = m_longRadius * m_longRadius, b2 = m_shortRadius * m_shortRadius;
    return (a2 - b2) / a2;
}

double CEllipsoid::get_second_e() const {
    const double a2 = m_longRadius * m_longRadius, b2 = m_shortRadius * m_shortRadius;
    return (a2 - b2) / b2;
}

double CEllipsoid::get_alpha() const { return (m_longRadius - m_shortRadius) / m_longRadius; }

namespace {
CEllipsoid* make(const char* name, double a, double b) {
    // The nothrow new covers only the object itself; converting name to a std::string can still
    // throw, so both failures have to be turned into null here.
    try {
        return new (std::nothrow) CEllipsoid(name, a, b);
    } catch (const std::bad_alloc&) {  // the name's copy
        return nullptr;
    }
}
}  // namespace

// Names are host text (UTF-8): "WGS-84 coordinate system" and so on in Chinese.
CEllipsoid* CEllipsoid::create_WGS84_ellipsoid() { return make("WGS-84坐标系", 6378137.0, 6356752.3142); }
CEllipsoid* CEllipsoid::create_BJ54_ellipsoid() { return make("北京-54坐标系", 6378245.0, 6356863.0188); }
CEllipsoid* CEllipsoid::create_XIAN80_ellipsoid() { return make("西安-80坐标系", 6378140.0, 6356755.2882); }
