#pragma once

#include "base_lib/ZEBExport.h"
#include "coordinates/CoordTransTypes.h"

// Plane four-parameter transform: rotation r (radians), scale difference k, shift dx, dy.
class ZEB_API CCoordTrans4Param {
public:
    double get_dx() const { return m_dx; }
    void set_dx(double v) { m_dx = v; }
    double get_dy() const { return m_dy; }
    void set_dy(double v) { m_dy = v; }
    double get_r() const { return m_r; }
    void set_r(double v) { m_r = v; }
    double get_k() const { return m_k; }
    void set_k(double v) { m_k = v; }

    // The result's z is 0.
    POINT_Z TransCoord(POINT_Z p) const;

private:
    double m_dx = 0.0, m_dy = 0.0, m_r = 0.0, m_k = 0.0;
};
