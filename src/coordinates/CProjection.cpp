/*
 * Converts between longitude/latitude and plane coordinates with a truncated transverse Mercator
 * series on the ellipsoid of the datum passed in. The zone classes supply only a zone width; the
 * shared forward and inverse routines choose the central meridian, evaluate the series and add or
 * remove the false easting. Both directions must agree on the degree factor, the zone numbering
 * and the false easting, or a point will not come back to where it started. The projection objects
 * are not changed by a transform; the name is their one owned resource, replaced through setName.
 */
#include "coordinates/CProjection.h"

#include <cmath>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "coordinates/CCoordinateSystem.h"

namespace {
// Degrees to radians with this fixed factor (not pi / 180), so that stored plane coordinates
// keep matching the ones computed before.
constexpr double kDegreeFactor = 0.0174532925199433;
constexpr double kZoneMillions = 1000000.0;
constexpr double kFalseEasting = 500000.0;

// Eccentricity powers of the datum, shared by both directions of the series.
struct Spheroid {
    double a, e2, e4, e6, ep2;
    explicit Spheroid(const CCoordinateSystem& cs) : a(cs.getA()) {
        const double f = cs.getF();
        // Squared first eccentricity from the flattening: f = 1/298.257 gives about 0.00669, and
        // ep2, the squared second eccentricity, about 0.00674.
        e2 = 2.0 * f - f * f;
        e4 = e2 * e2;
        e6 = e4 * e2;
        ep2 = e2 / (1.0 - e2);
    }
};
}  // namespace

// ---- CProjection -------------------------------------------------------------------------

CProjection::CProjection() = default;

CProjection::CProjection(const CProjection& other)
    : ZEBObject(other), m_name(ZEBBase::ZEBCloneWideChar(other.m_name)) {}

CProjection& CProjection::operator=(const CProjection& other) {
    if (this == &other) return *this;
    ZEBObject::operator=(other);
    setName(other.m_name);
    return *this;
}

CProjection::~CProjection() { ZEBFree(m_name); }

void CProjection::setName(const wchar_t* name) {
    // Cloned before the old block is freed, so name may point to the current name itself.
    wchar_t* copy = ZEBBase::ZEBCloneWideChar(name);
    ZEBFree(m_name);
    m_name = copy;
}

int CProjection::getType() const { return 0; }
void CProjection::ProjCal(const CCoordinateSystem*, double, double, double&, double&) const {}
void CProjection::ProjInvCal(const CCoordinateSystem*, double, double, double&, double&) const {}
// A base object does not even equal itself; derived classes have to supply the comparison.
bool CProjection::isEqual(const CProjection*) const { return false; }

// ---- CGaussProjection --------------------------------------------------------------------

CGaussProjection::CGaussProjection(bool hasZone) : m_isCustom(false), m_line(0.0), m_hasZone(hasZone) {
    setName(L"GAUSS");
}

// A custom meridian has no zone number, so its false easting is the plain 500000.
CGaussProjection::CGaussProjection(double line) : m_isCustom(true), m_line(line), m_hasZone(false) {
    setName(L"GAUSS");
}

int CGaussProjection::getType() const { return 1; }
int CGaussProjection::getGaussType() const { return 0; }

bool CGaussProjection::isEqual(const CProjection* other) const {
    if (other == nullptr || other->getType() != getType()) return false;
    const auto* g = dynamic_cast<const CGaussProjection*>(other);
    if (g == nullptr) return false;
    // The meridians are compared exactly, so even a tiny difference in degrees makes two custom
    // projections unequal. Standard ones both hold 0 there.
    if (g->m_isCustom != m_isCustom || g->m_line != m_line || g->m_hasZone != m_hasZone) return false;
    // Standard zones of different widths place the same point differently; custom projections
    // ignore the width.
    return m_isCustom || g->getGaussType() == getGaussType();
}

CGaussProjection* CGaussProjection::createStandardGaussProjection(int type, bool hasZone) {
    switch (type) {
        case 1: return new CGaussProjection3(hasZone);
        case 2: return new CGaussProjection6(hasZone);
        default: return nullptr;
    }
}

CGaussProjection* CGaussProjection::createCustomGuassProjection(int type, double line) {
    switch (type) {
        case 1: return new CGaussProjection3(line);
        case 2: return new CGaussProjection6(line);
        default: return nullptr;
    }
}

void CGaussProjection::gaussForward(const CCoordinateSystem* cs, double w, double lon, double lat, double& x,
                                    double& y) const {
    if (cs == nullptr) {  // nothing to compute on: keep the caller's values meaningful
        x = lon;
        y = lat;
        return;
    }
    const Spheroid sp(*cs);
    const double a = sp.a, e2 = sp.e2, e4 = sp.e4, e6 = sp.e6, ep2 = sp.ep2;

    // Zone d covers [w*d, w*d + w); truncation keeps small negative longitudes in zone 0.
    double L0 = m_line;
    double d = 0.0;
    if (!m_isCustom) {
        // For longitude 116.4 and width 6, d = trunc(19.4) = 19 and the central meridian is 6 * 19
        // + 3 = 117. Zone numbers in the easting start at 1, so with the zone flag the false
        // easting becomes 20500000.
        d = std::trunc(lon / w);
        L0 = w * d + w / 2.0;
    }
    const double FE = m_hasZone ? (d + 1.0) * kZoneMillions + kFalseEasting : kFalseEasting;

    const double B = lat * kDegreeFactor;
    const double sinB = std::sin(B), cosB = std::cos(B), tanB = std::tan(B);
    const double A = (lon * kDegreeFactor - L0 * kDegreeFactor) * cosB;
    const double N = a / std::sqrt(1.0 - e2 * sinB * sinB);
    const double T = tanB * tanB;
    const double C = ep2 * cosB * cosB;
    // Meridian arc length from the equator to latitude B. It is the whole northing for a point on
    // the central meridian, where A is 0.
    const double M = a * ((1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0) * B -
                          (3.0 * e2 / 8.0 + 3.0 * e4 / 32.0 + 45.0 * e6 / 1024.0) * std::sin(2.0 * B) +
                          (15.0 * e4 / 256.0 + 45.0 * e6 / 1024.0) * std::sin(4.0 * B) -
                          (35.0 * e6 / 3072.0) * std::sin(6.0 * B));
    const double A2 = A * A, A3 = A2 * A, A4 = A3 * A, A5 = A4 * A, A6 = A5 * A;

    // A is the signed longitude offset scaled by cosB, so points west of the central meridian get
    // an easting below FE. The northing has no false offset and is negative south of the equator.
    x = N * (A + (1.0 - T + C) * A3 / 6.0 + (5.0 - 18.0 * T + T * T + 72.0 * C - 58.0 * ep2) * A5 / 120.0) + FE;
    y = M + N * tanB *
                (A2 / 2.0 + (5.0 - T + 9.0 * C + 4.0 * C * C) * A4 / 24.0 +
                 (61.0 - 58.0 * T + T * T + 600.0 * C - 330.0 * ep2) * A6 / 720.0);
}

void CGaussProjection::gaussInverse(const CCoordinateSystem* cs, double w, double x, double y, double& lon,
                                    double& lat) const {
    if (cs == nullptr) {
        lon = x;
        lat = y;
        return;
    }
    const Spheroid sp(*cs);
    const double a = sp.a, e2 = sp.e2, e4 = sp.e4, e6 = sp.e6, ep2 = sp.ep2;

    // Without the zone in the easting the inverse cannot know it and takes the zone at 0 degrees.
    double L0 = m_line;
    double n = 0.0;
    if (!m_isCustom) {
        if (m_hasZone) {
            // Undoes the forward prefix: an easting of 20447000 gives n = 20 and, for width 6, the
            // meridian 3 + 6 * 19 = 117. This works only while the easting without its prefix
            // stays from 0 up to 1000000.
            n = std::trunc(x / kZoneMillions);
            L0 = w / 2.0 + w * (n - 1.0);
        } else {
            // A forward result without the zone therefore loses its zone: longitude 116.4 in
            // 6-degree zones lies 0.6 west of 117 and comes back as about 2.4, which is 0.6 west
            // of 3.
            L0 = w / 2.0;
        }
    }
    const double xp = x - (n * kZoneMillions + kFalseEasting);

    const double mu = y / (a * (1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0));
    const double r = std::sqrt(1.0 - e2);
    const double e1 = (1.0 - r) / (1.0 + r);
    const double e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_3 * e1;
    // Footpoint latitude: the latitude on the central meridian whose arc length equals y. The
    // divisor in mu is the same leading coefficient as in the forward arc length, so the two must
    // change together.
    const double phi1 = mu + (3.0 * e1 / 2.0 - 27.0 * e1_3 / 32.0) * std::sin(2.0 * mu) +
                        (21.0 * e1_2 / 16.0 - 55.0 * e1_4 / 32.0) * std::sin(4.0 * mu) +
                        (151.0 * e1_3 / 96.0) * std::sin(6.0 * mu) + (1097.0 * e1_4 / 512.0) * std::sin(8.0 * mu);

    const double sinP = std::sin(phi1), cosP = std::cos(phi1), tanP = std::tan(phi1);
    const double C1 = ep2 * cosP * cosP;
    const double T1 = tanP * tanP;
    const double W = 1.0 - e2 * sinP * sinP;
    const double N1 = a / std::sqrt(W);
    // Radius of curvature along the meridian, while N1 is the one across it. Both are taken at the
    // footpoint, as are the other terms of the series.
    const double R1 = a * (1.0 - e2) / std::pow(W, 1.5);
    const double D = xp / N1;
    const double D2 = D * D, D3 = D2 * D, D4 = D3 * D, D5 = D4 * D, D6 = D5 * D;

    // The footpoint is corrected by even powers of the easting offset, so points equally far east
    // and west get the same latitude. With D = 0 the result is phi1 itself.
    const double B = phi1 - (N1 * tanP / R1) *
                                (D2 / 2.0 - (5.0 + 3.0 * T1 + 10.0 * C1 - 4.0 * C1 * C1 - 9.0 * ep2) * D4 / 24.0 +
                                 (61.0 + 90.0 * T1 + 298.0 * C1 + 45.0 * T1 * T1 - 252.0 * ep2 - 3.0 * C1 * C1) *
                                     D6 / 720.0);
    // Odd powers keep the sign of the offset. Dividing by cosP reverses the cosB scaling of the
    // forward direction, so the formula cannot be used at the poles.
    const double dL = (D - (1.0 + 2.0 * T1 + C1) * D3 / 6.0 +
                       (5.0 - 2.0 * C1 + 28.0 * T1 - 3.0 * C1 * C1 + 8.0 * ep2 + 24.0 * T1 * T1) * D5 / 120.0) /
                      cosP;
    lat = B / kDegreeFactor;
    lon = (L0 * kDegreeFactor + dL) / kDegreeFactor;
}

// ---- zone classes ------------------------------------------------------------------------

CGaussProjection3::CGaussProjection3(bool hasZone) : CGaussProjection(hasZone) {}
CGaussProjection3::CGaussProjection3(double line) : CGaussProjection(line) {}
int CGaussProjection3::getGaussType() const { return 1; }
void CGaussProjection3::ProjCal(const CCoordinateSystem* cs, double lon, double lat, double& x, double& y) const {
    // The width matters only for standard zones; with a custom meridian the routine ignores it.
    gaussForward(cs, 3.0, lon, lat, x, y);
}
void CGaussProjection3::ProjInvCal(const CCoordinateSystem* cs, double x, double y, double& lon,
                                   double& lat) const {
    gaussInverse(cs, 3.0, x, y, lon, lat);
}

CGaussProjection6::CGaussProjection6(bool hasZone) : CGaussProjection(hasZone) {}
CGaussProjection6::CGaussProjection6(double line) : CGaussProjection(line) {}
int CGaussProjection6::getGaussType() const { return 2; }
void CGaussProjection6::ProjCal(const CCoordinateSystem* cs, double lon, double lat, double& x, double& y) const {
    gaussForward(cs, 6.0, lon, lat, x, y);
}
void CGaussProjection6::ProjInvCal(const CCoordinateSystem* cs, double x, double y, double& lon,
                                   double& lat) const {
    gaussInverse(cs, 6.0, x, y, lon, lat);
}

// ---- CUTMProjection ----------------------------------------------------------------------

CUTMProjection::CUTMProjection(bool hasZone) : m_hasZone(hasZone) {}

int CUTMProjection::getType() const { return 2; }

// No UTM series is carried; points pass through unchanged so callers never read unset values.
void CUTMProjection::ProjCal(const CCoordinateSystem*, double lon, double lat, double& x, double& y) const {
    x = lon;
    y = lat;
}
// Undoes the forward pass-through exactly, whatever datum is given.
void CUTMProjection::ProjInvCal(const CCoordinateSystem*, double x, double y, double& lon, double& lat) const {
    lon = x;
    lat = y;
}

bool CUTMProjection::isEqual(const CProjection* other) const {
    if (other == nullptr || other->getType() != getType()) return false;
    const auto* u = dynamic_cast<const CUTMProjection*>(other);
    // The zone flag has no effect on the transforms, yet two objects that differ in it still count
    // as unequal.
    return u != nullptr && u->getIsCustom() == getIsCustom() && u->m_hasZone == m_hasZone;
}

CUTMProjection* CUTMProjection::createStandardUTMProjection(bool hasZone) { return new CUTMProjection(hasZone); }
