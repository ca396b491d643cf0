#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

// A datum's reference ellipsoid given by its semi-major axis a (metres) and flattening f.
// The projections compute on it; the map document stores it by type code.
class ZEB_API CCoordinateSystem : public ZEBObject {
public:
    CCoordinateSystem();
    // Copies own their name: a memberwise copy would free it twice.
    CCoordinateSystem(const CCoordinateSystem& other);
    CCoordinateSystem& operator=(const CCoordinateSystem& other);
    ~CCoordinateSystem() override;

    // 0 for the base, 1 Beijing 1954, 2 Xian 1980, 3 WGS84, 9999 user-defined.
    virtual int getType() const;

    double getA() const { return m_a; }
    double getF() const { return m_f; }
    // The name stays owned by the object; null when none was given.
    const wchar_t* getName() const { return m_name; }

    // Great-circle distance in metres on the 6378.137 km sphere; angles in degrees.
    static double get_distance(double lat1, double lon1, double lat2, double lon2);

protected:
    CCoordinateSystem(const wchar_t* name, double a, double f);

    double m_a = 0.0;
    double m_f = 0.0;
    wchar_t* m_name = nullptr;  // ZEBMalloc block
};

class ZEB_API CCoordinateSystem_BEIJING54 : public ZEBGenericMP<CCoordinateSystem_BEIJING54, 10>,
                                            public CCoordinateSystem {
public:
    CCoordinateSystem_BEIJING54();
    int getType() const override;
};

class ZEB_API CCoordinateSystem_XIAN80 : public ZEBGenericMP<CCoordinateSystem_XIAN80, 10>,
                                         public CCoordinateSystem {
public:
    CCoordinateSystem_XIAN80();
    int getType() const override;
};

class ZEB_API CCoordinateSystem_WGS84 : public ZEBGenericMP<CCoordinateSystem_WGS84, 10>,
                                        public CCoordinateSystem {
public:
    CCoordinateSystem_WGS84();
    int getType() const override;
};

class ZEB_API CCoordinateSystem_CUSTOM : public ZEBGenericMP<CCoordinateSystem_CUSTOM, 10>,
                                         public CCoordinateSystem {
public:
    // The name is copied (null stays null); a and f are stored as given.
    CCoordinateSystem_CUSTOM(const wchar_t* name, double a, double f);
    int getType() const override;
};

// Creators for hosts; the caller releases the result with ZEBReleaseObject.
class ZEB_API CCoordinateSystemFactory : public ZEBObject {
public:
    // 1 Beijing 1954, 2 Xian 1980, 3 WGS84; null for any other type.
    static CCoordinateSystem* CreateDefinedCoordinateSystem(int type);
    static CCoordinateSystem* CreateCustomCoordinateSystem(const wchar_t* name, double a, double f);
};
