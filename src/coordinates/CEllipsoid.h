#pragma once

#include <string>

#include "base_lib/ZEBExport.h"

// A reference ellipsoid by its semi-major and semi-minor axes (metres), for the geocentric
// conversion. A plain value: copies are independent.
class ZEB_API CEllipsoid {
public:
    CEllipsoid(const std::string& name, double longRadius, double shortRadius);

    double get_long_radius() const { return m_longRadius; }
    void set_long_radius(double a) { m_longRadius = a; }
    double get_short_radius() const { return m_shortRadius; }
    void set_short_radius(double b) { m_shortRadius = b; }
    std::string get_name() const { return m_name; }
    void set_name(const std::string& name) { m_name = name; }

    // (a² − b²) / a², the first eccentricity squared.
    double get_first_e() const;
    // (a² − b²) / b², the second eccentricity squared.
    double get_second_e() const;
    // (a − b) / a, the flattening.
    double get_alpha() const;

    // New ellipsoids owned by the caller (release with delete); null when memory runs out.
    static CEllipsoid* create_WGS84_ellipsoid();
    static CEllipsoid* create_BJ54_ellipsoid();
    static CEllipsoid* create_XIAN80_ellipsoid();

private:
    double m_longRadius;
    double m_shortRadius;
    std::string m_name;  // UTF-8
};
