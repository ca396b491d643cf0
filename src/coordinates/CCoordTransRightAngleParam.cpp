#include "coordinates/CCoordTransRightAngleParam.h"

#include <cmath>

#include "coordinates/CEllipsoid.h"

namespace {
// Angles of this converter go through pi at seven decimals, as coordinates computed before did.
constexpr double kPi7 = 3.1415926;
constexpr double kHalfPi7 = 1.5707963;
constexpr double kLatitudeStep = 1e-12;  // radians
constexpr int kMaxSteps = 20;

double prime_vertical(double a, double e2, double B) {
    const double s = std::sin(B);
    return a / std::sqrt(1.0 - e2 * s * s);
}
}  // namespace

CCoordTransRightAngleParam::CCoordTransRightAngleParam(CEllipsoid* ellipsoid) : m_ellipsoid(ellipsoid) {}

bool CCoordTransRightAngleParam::trans_to_rightangle() {
    if (m_ellipsoid == nullptr) return false;
    const double a = m_ellipsoid->get_long_radius();
    const double e2 = m_ellipsoid->get_first_e();
    const double B = m_B * kPi7 / 180.0;
    const double L = m_L * kPi7 / 180.0;
    const double N = prime_vertical(a, e2, B);
    m_X = (N + m_H) * std::cos(B) * std::cos(L);
    m_Y = (N + m_H) * std::cos(B) * std::sin(L);
    m_Z = (N * (1.0 - e2) + m_H) * std::sin(B);
    return true;
}

bool CCoordTransRightAngleParam::trans_to_earth() {
    if (m_ellipsoid == nullptr) return false;
    const double a = m_ellipsoid->get_long_radius();
    const double e2 = m_ellipsoid->get_first_e();
    const double p = std::sqrt(m_X * m_X + m_Y * m_Y);
    double B, L, H;
    if (m_X == 0.0 && m_Y == 0.0) {
        // On the polar axis the longitude is arbitrary; the pole is the one Z points to.
        L = kHalfPi7;
        B = (m_Z < 0.0) ? -kHalfPi7 : kHalfPi7;
        H = m_Z / std::sin(B) - (1.0 - e2) * prime_vertical(a, e2, B);
    } else {
        // atan2 gives back exactly the angle the forward direction used, in every quadrant.
        L = std::atan2(m_Y, m_X);
        B = std::atan(m_Z / p);
        // Converges from either side, so southern latitudes get the same number of steps.
        for (int i = 0; i < kMaxSteps; ++i) {
            const double next = std::atan((m_Z + e2 * prime_vertical(a, e2, B) * std::sin(B)) / p);
            const bool done = std::fabs(next - B) <= kLatitudeStep;
            B = next;
            if (done) break;
        }
        H = p / std::cos(B) - prime_vertical(a, e2, B);
    }
    m_B = B * 180.0 / kPi7;
    m_L = L * 180.0 / kPi7;
    m_H = H;
    return true;
}
