// Raster to GLX pyramid: the whole work is the GLX import, in blocks of 100 x 100 pixels.
#pragma once

#include "base_lib/ZEBExport.h"
#include "convert/ZEBDataConvector.h"

class ZEB_API ZEBDataConvectorTif2Glx : public ZEBDataConvector {
public:
    // Keeps the pointers; the caller keeps the strings alive while the converter runs.
    ZEBDataConvectorTif2Glx(const char* pszSrcPath, const char* pszGlxPath);
    ~ZEBDataConvectorTif2Glx() override;

    // The callback is not used: progress goes to the count (1, then up to 99 during the import).
    bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) override;
    int GetProgressMax() override { return 100; }
    int GetProgress() override { return m_nProgress.load(std::memory_order_relaxed); }

private:
    const char* m_pszSrcPath;
    const char* m_pszGlxPath;
};

// Builds ZEBDataConvectorTif2Glx and runs it by the conversion run path; 1 on success.
ZEB_EXPORT_C int ConvertTifToGlx(const char* pszSrcPath, const char* pszGlxPath);
