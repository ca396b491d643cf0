/*
 * Describes an ellipsoid by two numbers and a name, with ready-made and custom variants. Each
 * object holds its own clone of the name, which copying duplicates and the destructor frees. The
 * subclasses only fix the values and a type number, and the factory turns such a number back into
 * an object.
 */
#include "coordinates/CCoordinateSystem.h"

#include <algorithm>
#include <cmath>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/ZEBMalloc.h"

namespace {
// The same length as the WGS84 value a below, in kilometres.
constexpr double kSphereRadiusKm = 6378.137;
}  // namespace

CCoordinateSystem::CCoordinateSystem() = default;

CCoordinateSystem::CCoordinateSystem(const wchar_t* name, double a, double f)
    : m_a(a), m_f(f), m_name(ZEBBase::ZEBCloneWideChar(name)) {}

CCoordinateSystem::CCoordinateSystem(const CCoordinateSystem& other)
    : ZEBObject(other), m_a(other.m_a), m_f(other.m_f), m_name(ZEBBase::ZEBCloneWideChar(other.m_name)) {}

CCoordinateSystem& CCoordinateSystem::operator=(const CCoordinateSystem& other) {
    if (this == &other) return *this;
    ZEBObject::operator=(other);
    // Cloned before the old name is freed, so m_name does not point to freed memory while the
    // clone is made.
    wchar_t* name = ZEBBase::ZEBCloneWideChar(other.m_name);
    ZEBFree(m_name);
    m_name = name;
    m_a = other.m_a;
    m_f = other.m_f;
    return *this;
}

CCoordinateSystem::~CCoordinateSystem() { ZEBFree(m_name); }

int CCoordinateSystem::getType() const { return 0; }

// Angles go through the geometry functions' conversion (pi at eight decimals), as stored
// distances did.
double CCoordinateSystem::get_distance(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = DegreeToRadian(lat1), l1 = DegreeToRadian(lon1);
    const double p2 = DegreeToRadian(lat2), l2 = DegreeToRadian(lon2);
    const double sp = std::sin((p1 - p2) / 2.0);
    const double sl = std::sin((l1 - l2) / 2.0);
    double h = sp * sp + std::cos(p1) * std::cos(p2) * sl * sl;
    h = std::clamp(h, 0.0, 1.0);  // rounding near antipodes must not leave asin's domain
    return 2.0 * std::asin(std::sqrt(h)) * kSphereRadiusKm * 1000.0;
}

CCoordinateSystem_BEIJING54::CCoordinateSystem_BEIJING54()
    : CCoordinateSystem(L"BEIJING54", 6378245.0, 1.0 / 298.3) {}
int CCoordinateSystem_BEIJING54::getType() const { return 1; }

CCoordinateSystem_XIAN80::CCoordinateSystem_XIAN80() : CCoordinateSystem(L"XIAN80", 6378140.0, 1.0 / 298.257) {}
int CCoordinateSystem_XIAN80::getType() const { return 2; }

CCoordinateSystem_WGS84::CCoordinateSystem_WGS84()
    : CCoordinateSystem(L"WGS84", 6378137.0, 1.0 / 298.257223563) {}
int CCoordinateSystem_WGS84::getType() const { return 3; }

CCoordinateSystem_CUSTOM::CCoordinateSystem_CUSTOM(const wchar_t* name, double a, double f)
    : CCoordinateSystem(name, a, f) {}
int CCoordinateSystem_CUSTOM::getType() const { return 9999; }

// Takes the numbers that getType returns for the three fixed systems. Others, including 0 and
// 9999, give null, so check the result. The caller owns the new object.
CCoordinateSystem* CCoordinateSystemFactory::CreateDefinedCoordinateSystem(int type) {
    switch (type) {
        case 1: return new CCoordinateSystem_BEIJING54();
        case 2: return new CCoordinateSystem_XIAN80();
        case 3: return new CCoordinateSystem_WGS84();
        default: return nullptr;
    }
}

CCoordinateSystem* CCoordinateSystemFactory::CreateCustomCoordinateSystem(const wchar_t* name, double a, double f) {
    return new CCoordinateSystem_CUSTOM(name, a, f);
}
