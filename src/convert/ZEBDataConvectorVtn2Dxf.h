// VTN data set to DXF, by way of a temporary shapefile.
#pragma once

#include <cstdint>

#include "base_lib/ZEBExport.h"
#include "convert/ZEBDataConvector.h"

// Exports the set to a uniquely named shapefile in the temporary folder, converts that as
// ZEBDataConvectorShp2Dxf does and removes it again, whatever the outcome. The count reaches
// 80 (one label field) or 40 (a field list) with the export and ends at 100.
class ZEB_API ZEBDataConvectorVtn2Dxf : public ZEBDataConvector {
public:
    // Keep the pointers; the caller keeps the strings alive while the converter runs.
    ZEBDataConvectorVtn2Dxf(const char* pszVtnPath, const char* pszDxfPath, const char* pszLabelField, float fFontSize);
    ZEBDataConvectorVtn2Dxf(const char* pszVtnPath, const char* pszDxfPath, const char* const* papszLabelFields,
                            int nLabelFields, float fFontSize);
    ~ZEBDataConvectorVtn2Dxf() override;

    // The callback is not used. False when the set does not open, the target names it, or the
    // export or the DXF conversion fails; an existing target is then left as it was.
    bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) override;
    int GetProgressMax() override { return 100; }
    int GetProgress() override { return m_nProgress.load(std::memory_order_relaxed); }

private:
    const char* m_pszVtnPath;
    const char* m_pszDxfPath;
    const char* m_pszLabelField = nullptr;
    const char* const* m_papszLabelFields = nullptr;
    int32_t m_nLabelFields = 0;
    float m_fFontSize = 0;
    int32_t m_nMode = 1;  // 1 one label field, 2 a list
};
