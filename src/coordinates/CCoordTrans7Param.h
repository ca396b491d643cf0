#pragma once

#include "base_lib/ZEBExport.h"
#include "coordinates/CMatrixTool.h"
#include "coordinates/CoordTransTypes.h"

// Seven-parameter (Bursa-Wolf) datum transform in the coordinate-frame rotation convention:
// P' = Mz·My·Mx·(1 + k)·P + (dx, dy, dz). Rotations in radians, k dimensionless.
class ZEB_API CCoordTrans7Param {
public:
    CCoordTrans7Param();

    double get_dx() const { return m_params.get(0, 0); }
    void set_dx(double v) { m_params.set(0, 0, v); }
    double get_dy() const { return m_params.get(1, 0); }
    void set_dy(double v) { m_params.set(1, 0, v); }
    double get_dz() const { return m_params.get(2, 0); }
    void set_dz(double v) { m_params.set(2, 0, v); }
    double get_rx() const { return m_params.get(3, 0); }
    void set_rx(double v) { m_params.set(3, 0, v); }
    double get_ry() const { return m_params.get(4, 0); }
    void set_ry(double v) { m_params.set(4, 0, v); }
    double get_rz() const { return m_params.get(5, 0); }
    void set_rz(double v) { m_params.set(5, 0, v); }
    double get_k() const { return m_params.get(6, 0); }
    void set_k(double v) { m_params.set(6, 0, v); }

    // Least-squares estimate from control points. False, keeping the old parameters, when the
    // points cannot determine them: fewer than three, or all on one straight line.
    bool CalculateTrans7Param(const TRANS_POINT* points, int count);
    POINT_Z TransCoord(POINT_Z p) const;

private:
    CMatrixTool m_params;  // 7 x 1: dx, dy, dz, rx, ry, rz, k
};
