#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

class CCoordinateSystem;

// A map projection between geographic coordinates (degrees on the datum passed in) and
// plane coordinates in metres. The base class projects nothing.
class ZEB_API CProjection : public ZEBObject {
public:
    CProjection();
    // Copies own their name: a memberwise copy would free it twice.
    CProjection(const CProjection& other);
    CProjection& operator=(const CProjection& other);
    ~CProjection() override;

    // 0 for the base, 1 Gauss-Krueger, 2 UTM.
    virtual int getType() const;
    // Forward: x is the easting, y the northing. The base writes nothing.
    virtual void ProjCal(const CCoordinateSystem* cs, double lon, double lat, double& x, double& y) const;
    // Inverse: back to longitude and latitude in degrees. The base writes nothing.
    virtual void ProjInvCal(const CCoordinateSystem* cs, double x, double y, double& lon, double& lat) const;
    // True when both project identically; false in the base.
    virtual bool isEqual(const CProjection* other) const;

protected:
    void setName(const wchar_t* name);

    wchar_t* m_name = nullptr;  // ZEBMalloc block, null when unnamed
};

// Gauss-Krueger: transverse Mercator with scale 1 on the central meridian, in zones of the
// width of the derived class or on a given central meridian ("custom").
class ZEB_API CGaussProjection : public CProjection {
public:
    int getType() const override;  // 1
    bool isEqual(const CProjection* other) const override;
    // 0 here, 1 for 3-degree zones, 2 for 6-degree zones.
    virtual int getGaussType() const;

    bool getIsCustom() const { return m_isCustom; }
    double getLine() const { return m_line; }
    bool getHasZone() const { return m_hasZone; }

    // type 1: 3-degree zones, type 2: 6-degree zones; null for other types.
    // The caller releases the result with ZEBReleaseObject.
    static CGaussProjection* createStandardGaussProjection(int type, bool hasZone);
    static CGaussProjection* createCustomGuassProjection(int type, double line);

protected:
    explicit CGaussProjection(bool hasZone);
    explicit CGaussProjection(double line);

    // The series, shared by the zone classes, which differ only in the zone width.
    void gaussForward(const CCoordinateSystem* cs, double zoneWidth, double lon, double lat, double& x,
                      double& y) const;
    void gaussInverse(const CCoordinateSystem* cs, double zoneWidth, double x, double y, double& lon,
                      double& lat) const;

    bool m_isCustom = false;
    double m_line = 0.0;  // central meridian in degrees when custom
    bool m_hasZone = false;  // the false easting carries the zone number in the millions
};

class ZEB_API CGaussProjection3 : public ZEBGenericMP<CGaussProjection3, 10>, public CGaussProjection {
public:
    explicit CGaussProjection3(bool hasZone);
    explicit CGaussProjection3(double line);
    void ProjCal(const CCoordinateSystem* cs, double lon, double lat, double& x, double& y) const override;
    void ProjInvCal(const CCoordinateSystem* cs, double x, double y, double& lon, double& lat) const override;
    int getGaussType() const override;  // 1
};

class ZEB_API CGaussProjection6 : public ZEBGenericMP<CGaussProjection6, 10>, public CGaussProjection {
public:
    explicit CGaussProjection6(bool hasZone);
    explicit CGaussProjection6(double line);
    void ProjCal(const CCoordinateSystem* cs, double lon, double lat, double& x, double& y) const override;
    void ProjInvCal(const CCoordinateSystem* cs, double x, double y, double& lon, double& lat) const override;
    int getGaussType() const override;  // 2
};

// UTM placeholder: its transforms pass the input through unchanged.
class ZEB_API CUTMProjection : public CProjection {
public:
    explicit CUTMProjection(bool hasZone);

    int getType() const override;  // 2
    void ProjCal(const CCoordinateSystem* cs, double lon, double lat, double& x, double& y) const override;
    void ProjInvCal(const CCoordinateSystem* cs, double x, double y, double& lon, double& lat) const override;
    bool isEqual(const CProjection* other) const override;

    bool getHasZone() const { return m_hasZone; }
    bool getIsCustom() const { return false; }

    // The caller releases the result with ZEBReleaseObject.
    static CUTMProjection* createStandardUTMProjection(bool hasZone);

protected:
    bool m_isCustom = false;
    double m_line = 0.0;
    bool m_hasZone = false;
};
