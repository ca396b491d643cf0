/*
 * Estimates the seven parameters from point pairs and applies them to single points. The estimate
 * first rejects point sets that cannot fix all seven, then sums the normal equations in one pass
 * and solves them by Cramer's rule. Its equations are linear in the angles, while TransCoord uses
 * full sines and cosines, so the two agree closely only for small rotations. Both share m_params,
 * reached through the setters and getters.
 */
#include "coordinates/CCoordTrans7Param.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
constexpr int kN = 7;
using Square7 = double[kN][kN];

// Determinant by Gaussian elimination. A zero pivot is replaced by the first lower row with a
// non-zero entry, negated so that the sign holds; a column without one leaves 0 on the diagonal.
double determinant(const Square7 src) {
    Square7 m;
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) m[i][j] = src[i][j];
    for (int i = 0; i < kN; ++i) {
        if (m[i][i] == 0.0) {
            for (int r = i + 1; r < kN; ++r) {
                if (m[r][i] != 0.0) {
                    for (int j = 0; j < kN; ++j) {
                        const double t = m[i][j];
                        m[i][j] = -m[r][j];
                        m[r][j] = t;
                    }
                    break;
                }
            }
            if (m[i][i] == 0.0) continue;
        }
        for (int r = i + 1; r < kN; ++r) {
            const double factor = m[r][i] / m[i][i];
            for (int j = i; j < kN; ++j) m[r][j] -= factor * m[i][j];
        }
    }
    double d = 1.0;
    for (int i = 0; i < kN; ++i) d *= m[i][i];
    return d;
}

// Seven parameters need at least three distinct source points off one straight line; fewer
// leave the normal equations singular, where rounding would still give a determinant.
bool determines_seven_parameters(const TRANS_POINT* pts, int n) {
    // Works on distances from the centroid: the farthest point gives a direction u, and one point
    // clearly off the line through the centroid along u is enough to accept the set.
    if (pts == nullptr || n < 3) return false;
    double c[3] = {0, 0, 0}, maxAbs = 0.0;
    for (int i = 0; i < n; ++i) {
        const double p[3] = {pts[i].sx, pts[i].sy, pts[i].sz};
        for (int k = 0; k < 3; ++k) {
            c[k] += p[k] / n;
            maxAbs = std::max(maxAbs, std::fabs(p[k]));
        }
    }
    auto offset = [&](int i, double v[3]) {
        v[0] = pts[i].sx - c[0];
        v[1] = pts[i].sy - c[1];
        v[2] = pts[i].sz - c[2];
    };
    double u[3] = {0, 0, 0}, r1 = 0.0;
    for (int i = 0; i < n; ++i) {
        double v[3];
        offset(i, v);
        const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (r > r1) {
            r1 = r;
            for (int k = 0; k < 3; ++k) u[k] = v[k];
        }
    }
    // The tolerance grows with the coordinates, because their rounding error does: values around
    // 6,000,000 give about 0.0006 in the same unit.
    const double tol = 1e-10 * std::max(maxAbs, r1);
    // Written as a negated comparison so that NaN is rejected too; it also guards the division by
    // r1 below.
    if (!(r1 > tol)) return false;  // all points coincide (or are not numbers)
    for (double& k : u) k /= r1;
    for (int i = 0; i < n; ++i) {
        double v[3];
        offset(i, v);
        const double along = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
        // What remains of the offset after removing its part along u; its length is the distance
        // from the line.
        const double w[3] = {v[0] - along * u[0], v[1] - along * u[1], v[2] - along * u[2]};
        if (std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) > tol) return true;
    }
    return false;
}

// Builds a 3 x 3 matrix row by row and hands it over on the heap, as the products in TransCoord
// take pointers.
std::unique_ptr<CMatrixTool> rows3(const double (&v)[3][3]) {
    auto m = std::make_unique<CMatrixTool>(3, 3);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) m->set(i, j, v[i][j]);
    return m;
}
}  // namespace

CCoordTrans7Param::CCoordTrans7Param() : m_params(7, 1) {}

bool CCoordTrans7Param::CalculateTrans7Param(const TRANS_POINT* points, int count) {
    if (!determines_seven_parameters(points, count)) return false;

    // Unknowns in the order (dx, dy, dz, k, rx, ry, rz); per point the design rows are
    // (1,0,0,X,0,-Z,Y), (0,1,0,Y,Z,0,-X), (0,0,1,Z,-Y,X,0).
    double sX = 0, sY = 0, sZ = 0, sXX = 0, sYY = 0, sZZ = 0, sXY = 0, sXZ = 0, sYZ = 0;
    double b[kN] = {0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        const TRANS_POINT& p = points[i];
        const double X = p.sx, Y = p.sy, Z = p.sz;
        // The observations are the differences target minus source, so the unknown scale is k
        // itself, near 0, and not 1 + k.
        const double lx = p.tx - X, ly = p.ty - Y, lz = p.tz - Z;
        sX += X;
        sY += Y;
        sZ += Z;
        sXX += X * X;
        sYY += Y * Y;
        sZZ += Z * Z;
        sXY += X * Y;
        sXZ += X * Z;
        sYZ += Y * Z;
        b[0] += lx;
        b[1] += ly;
        b[2] += lz;
        b[3] += X * lx + Y * ly + Z * lz;
        b[4] += Z * ly - Y * lz;
        b[5] += X * lz - Z * lx;
        b[6] += Y * lx - X * ly;
    }
    const double n = count;
    // The product of the transposed design matrix with itself, hence symmetric: a changed entry
    // needs its mirror changed too. b is the matching product with the differences.
    const Square7 N = {
        {n, 0, 0, sX, 0, -sZ, sY},
        {0, n, 0, sY, sZ, 0, -sX},
        {0, 0, n, sZ, -sY, sX, 0},
        {sX, sY, sZ, sXX + sYY + sZZ, 0, 0, 0},
        {0, sZ, -sY, 0, sYY + sZZ, -sXY, -sXZ},
        {-sZ, 0, sX, 0, -sXY, sXX + sZZ, -sYZ},
        {sY, -sX, 0, 0, -sXZ, -sYZ, sXX + sYY},
    };
    const double D = determinant(N);
    if (D == 0.0) return false;

    double u[kN];
    // Cramer's rule: column c is replaced by b and the determinant divided by D, giving unknown c.
    for (int c = 0; c < kN; ++c) {
        Square7 Nc;
        for (int i = 0; i < kN; ++i)
            for (int j = 0; j < kN; ++j) Nc[i][j] = (j == c) ? b[i] : N[i][j];
        u[c] = determinant(Nc) / D;
    }
    // Parameters are stored only now, so every failure above leaves the old ones. The solution has
    // k before the angles, while m_params keeps it last; the setters sort that out.
    set_dx(u[0]);
    set_dy(u[1]);
    set_dz(u[2]);
    set_k(u[3]);
    set_rx(u[4]);
    set_ry(u[5]);
    set_rz(u[6]);
    return true;
}

// With rz a quarter turn and the other parameters 0, (1, 0, 0) becomes (0, -1, 0): the axes turn,
// not the point.
POINT_Z CCoordTrans7Param::TransCoord(POINT_Z p) const {
    const double rx = get_rx(), ry = get_ry(), rz = get_rz();
    const double cx = std::cos(rx), sx = std::sin(rx);
    const double cy = std::cos(ry), sy = std::sin(ry);
    const double cz = std::cos(rz), sz = std::sin(rz);
    const auto Mx = rows3({{1, 0, 0}, {0, cx, sx}, {0, -sx, cx}});
    const auto My = rows3({{cy, 0, -sy}, {0, 1, 0}, {sy, 0, cy}});
    const auto Mz = rows3({{cz, sz, 0}, {-sz, cz, 0}, {0, 0, 1}});

    CMatrixTool P(3, 1), T(3, 1);
    P.set(0, 0, p.x);
    P.set(1, 0, p.y);
    P.set(2, 0, p.z);
    P.MutliConst(1.0 + get_k());
    T.set(0, 0, get_dx());
    T.set(1, 0, get_dy());
    T.set(2, 0, get_dz());

    // The products are formed from the right, so the rotation about x acts first and the one about
    // z last. Each result is a new matrix that its unique_ptr frees.
    const std::unique_ptr<CMatrixTool> MyMx(CMatrixTool::Multi(My.get(), Mx.get()));
    const std::unique_ptr<CMatrixTool> M(CMatrixTool::Multi(Mz.get(), MyMx.get()));
    const std::unique_ptr<CMatrixTool> MP(CMatrixTool::Multi(M.get(), &P));
    const std::unique_ptr<CMatrixTool> R(CMatrixTool::Add(MP.get(), &T));
    if (!R) return p;  // out of memory
    return POINT_Z{R->get(0, 0), R->get(1, 0), R->get(2, 0)};
}
