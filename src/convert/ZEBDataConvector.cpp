#include "convert/ZEBDataConvector.h"

#include "platform/PlatformFile.h"

ZEBDataConvector::~ZEBDataConvector() = default;

bool ZEBDataConvector::DeleteFileIfExist(const char* path)
{
    if (path == nullptr || *path == '\0')
        return false;
    return pl::remove_regular_file(path);
}

int MainProgress(double dfFraction, const char*, void* pUser)
{
    if (pUser != nullptr)
        static_cast<ZEBDataConvector*>(pUser)->SetProgress(static_cast<int>(100.0 * dfFraction));
    return 0;
}

int SubProgress(double dfFraction, const char*, void* pUser)
{
    const auto* info = static_cast<const SUB_PROGRESS_INFO*>(pUser);
    if (info == nullptr)
        return 0;
    const double y = info->dfOffset + info->dfSpan * dfFraction;
    if (info->pfnParent != nullptr)
        info->pfnParent(y, "", info->pParentArg);
    if (info->pfnSecond != nullptr)
        info->pfnSecond(y, "", info->pSecondArg);
    return 0;
}

int Shp2DxfFlushTempFileProgress(double dfFraction, const char*, void* pUser)
{
    auto* conv = static_cast<ZEBDataConvectorFlushRange*>(pUser);
    if (conv != nullptr)
        conv->SetProgress(static_cast<int>(conv->m_nFlushOffset + conv->m_nFlushSpan * dfFraction));
    return 0;
}
