#include "convert/ZEBDataConvector.h"

#include <climits>
#include <cmath>

#include "platform/PlatformFile.h"

namespace {

// A count from a callback's fraction, truncated toward zero: any double is kept inside int
// first (the cast itself is undefined outside it), and NaN leaves the count as it was.
void StoreCount(ZEBDataConvector* conv, double value)
{
    if (std::isnan(value))
        return;
    int count;
    if (value >= double(INT_MAX))
        count = INT_MAX;
    else if (value <= double(INT_MIN))
        count = INT_MIN;
    else
        count = static_cast<int>(value);
    conv->SetProgress(count);
}

}  // namespace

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
        StoreCount(static_cast<ZEBDataConvector*>(pUser), 100.0 * dfFraction);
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
        StoreCount(conv, conv->m_nFlushOffset + double(conv->m_nFlushSpan) * dfFraction);
    return 0;
}
