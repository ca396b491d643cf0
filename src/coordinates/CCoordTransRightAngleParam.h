#pragma once

#include "base_lib/ZEBExport.h"

class CEllipsoid;

// Geodetic latitude, longitude and height on an ellipsoid to earth-centred X, Y, Z and back.
// The ellipsoid stays the caller's: it is never deleted here.
class ZEB_API CCoordTransRightAngleParam {
public:
    explicit CCoordTransRightAngleParam(CEllipsoid* ellipsoid);

    CEllipsoid* get_ellipsoid() const { return m_ellipsoid; }
    void set_ellipsoid(CEllipsoid* ellipsoid) { m_ellipsoid = ellipsoid; }

    double get_B() const { return m_B; }
    void set_B(double v) { m_B = v; }
    double get_L() const { return m_L; }
    void set_L(double v) { m_L = v; }
    double get_H() const { return m_H; }
    void set_H(double v) { m_H = v; }
    double get_X() const { return m_X; }
    void set_X(double v) { m_X = v; }
    double get_Y() const { return m_Y; }
    void set_Y(double v) { m_Y = v; }
    double get_Z() const { return m_Z; }
    void set_Z(double v) { m_Z = v; }

    // X, Y, Z from B, L (degrees) and H (metres); false without an ellipsoid.
    bool trans_to_rightangle();
    // B, L, H from X, Y, Z; false without an ellipsoid.
    bool trans_to_earth();

private:
    CEllipsoid* m_ellipsoid;
    double m_B = 0.0, m_L = 0.0, m_H = 0.0;
    double m_X = 0.0, m_Y = 0.0, m_Z = 0.0;
};
