/*
 * Imports a raster into a GLX file by a single call to ZEBRasterGlx::import_gdal_tiff. Run
 * registers the GDAL drivers before it, passes SubProgress along so that the import can move the
 * count, and ends at 100 on failure as on success.
 */
#include "convert/ZEBDataConvectorTif2Glx.h"

#include <gdal.h>

#include <mutex>
#include <string>

#include "layers/ZEBGdalDrivers.h"
#include "convert/QuendelConvertDll.h"
#include "raster/ZEBRasterGlx.h"

ZEBDataConvectorTif2Glx::ZEBDataConvectorTif2Glx(const char* pszSrcPath, const char* pszGlxPath)
    : m_pszSrcPath(pszSrcPath), m_pszGlxPath(pszGlxPath) {}

ZEBDataConvectorTif2Glx::~ZEBDataConvectorTif2Glx() = default;

bool ZEBDataConvectorTif2Glx::Run(GDALProgressFunc, void*) {
    SetProgress(0);
    zeb::register_gdal_drivers();
    if (m_pszSrcPath == nullptr || m_pszGlxPath == nullptr) {
        SetProgress(100);
        return false;
    }
    // Own copies, of any length, for the duration of the import.
    const std::string glxPath = m_pszGlxPath;
    const std::string srcPath = m_pszSrcPath;
    SetProgress(1);
    SUB_PROGRESS_INFO info;
    info.pfnParent = MainProgress;
    info.pParentArg = this;
    info.dfOffset = 0.0;
    // The import's range ends at 0.99, so 100 is first reached after the call has returned and
    // marks the end of the run.
    info.dfSpan = 0.99;
    const bool bResult = ZEBRasterGlx::import_gdal_tiff(glxPath.c_str(), srcPath.c_str(), 100, 100, nullptr,
                                                        SubProgress, &info);
    SetProgress(100);
    return bResult;
}

int ConvertTifToGlx(const char* pszSrcPath, const char* pszGlxPath) {
    ZEBDataConvectorTif2Glx conv(pszSrcPath, pszGlxPath);
    return ZEBRunDataConvector(&conv);
}
