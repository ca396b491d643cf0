// Converter base: one object per conversion, with a progress count that the progress display polls.
#pragma once

#include <atomic>

#include <cpl_progress.h>

#include "base_lib/ZEBExport.h"

// The library's progress callbacks; they ignore the message and always return 0.
// MainProgress: user pointer is a ZEBDataConvector; count = trunc(100 * fraction), not clamped
// to the total (only kept inside int; NaN leaves the count as it was).
ZEB_EXPORT_C int MainProgress(double dfFraction, const char* pszMessage, void* pUser);
// SubProgress: user pointer is a SUB_PROGRESS_INFO.
ZEB_EXPORT_C int SubProgress(double dfFraction, const char* pszMessage, void* pUser);
// Shp2DxfFlushTempFileProgress: user pointer is a ZEBDataConvectorFlushRange;
// count = trunc(offset + span * fraction).
ZEB_EXPORT_C int Shp2DxfFlushTempFileProgress(double dfFraction, const char* pszMessage, void* pUser);

// Every conversion derives from this class, keeps its arguments, does the whole job in Run and
// keeps the count between 0 and GetProgressMax (callbacks may overshoot; they are not clamped).
// Run must leave the count equal to GetProgressMax on every exit, success or failure.
class ZEB_API ZEBDataConvector {
public:
    ZEBDataConvector() = default;
    virtual ~ZEBDataConvector();

    // Performs the whole conversion; pfnProgress may be NULL. True on success.
    virtual bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) = 0;
    // The count that means done; fixed from construction on.
    virtual int GetProgressMax() = 0;
    // The current count (normally m_nProgress).
    virtual int GetProgress() = 0;

    void SetProgress(int nProgress) { m_nProgress.store(nProgress, std::memory_order_relaxed); }

    // Deletes path when it names a regular file; false when it is missing, not a regular file
    // (directories are never touched) or could not be removed.
    static bool DeleteFileIfExist(const char* path);

protected:
    // Written by the running thread, read by the display's thread.
    std::atomic<int> m_nProgress{0};
};

// A converter whose DXF composition step reports through Shp2DxfFlushTempFileProgress: the
// count runs from m_nFlushOffset to m_nFlushOffset + m_nFlushSpan. Hand the callback
// static_cast<ZEBDataConvectorFlushRange*>(this) as its user pointer.
class ZEB_API ZEBDataConvectorFlushRange : public ZEBDataConvector {
protected:
    int m_nFlushSpan = 0;
    int m_nFlushOffset = 0;

    friend int Shp2DxfFlushTempFileProgress(double, const char*, void*);
};

// The sub-range record handed as the user pointer to SubProgress: a step's fraction x maps to
// dfOffset + dfSpan * x and goes to the parent callback, then to the second one.
struct SUB_PROGRESS_INFO {
    GDALProgressFunc pfnParent = nullptr;
    void* pParentArg = nullptr;
    GDALProgressFunc pfnSecond = nullptr;
    void* pSecondArg = nullptr;
    double dfOffset = 0.0;
    double dfSpan = 1.0;
};
