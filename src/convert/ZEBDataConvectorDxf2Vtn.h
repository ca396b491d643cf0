// DXF to VTN: the drawing's lines, polygons and points become up to three VTN sets beside it.
#pragma once

#include <cstdint>

#include "base_lib/ZEBExport.h"
#include "convert/ZEBDataConvector.h"

// Writes "<stem>-polyline.gsf", "<stem>-polygon.gsf" and "<stem>-point.gsf" (stem: the DXF path
// without the extension of its final component) through temporary shapefiles that get unique
// names beside the DXF and are removed afterwards. A kind without features gives no set.
class ZEB_API ZEBDataConvectorDxf2Vtn : public ZEBDataConvector {
public:
    // The second path is kept but not used: the sets are always written beside the DXF.
    ZEBDataConvectorDxf2Vtn(const char* pszDxfPath, const char* pszSecondPath, int nLevels);
    ~ZEBDataConvectorDxf2Vtn() override;

    // True when at least one set was written and every kind with features converted. A
    // callback, when given, sees the same fractions that drive the count.
    bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) override;
    int GetProgressMax() override { return 100; }
    int GetProgress() override { return m_nProgress.load(std::memory_order_relaxed); }

private:
    const char* m_pszDxfPath;
    const char* m_pszSecondPath;
    int32_t m_nLevels;
};

// Builds ZEBDataConvectorDxf2Vtn and runs it by the conversion run path; 1 on success.
ZEB_EXPORT_C int ConvertDxfToVtn(const char* pszDxfPath, const char* pszSecondPath, int nLevels);
