/*
 * Turns a point, positive r taking (1, 0) towards (0, -1), then scales and shifts it.
 */
#include "coordinates/CCoordTrans4Param.h"

#include <cmath>

POINT_Z CCoordTrans4Param::TransCoord(POINT_Z p) const {
    const double c = std::cos(m_r), s = std::sin(m_r);
    POINT_Z r;
    r.x = (p.x * c + p.y * s) * (1.0 + m_k) + m_dx;
    r.y = (p.y * c - p.x * s) * (1.0 + m_k) + m_dy;
    r.z = 0.0;
    return r;
}
