// Shapefile to VTN data set and back, and the field listings of both kinds of layer.
#pragma once

#include "base_lib/ZEBExport.h"
#include "convert/ZEBDataConvector.h"

// Writes the VTN set whose main file is the .gsf target from a shapefile, in a quadtree of
// the given number of levels.
class ZEB_API ZEBDataConvectorShp2Vtn : public ZEBDataConvector {
public:
    // Keeps the pointers; the caller keeps the strings alive while the converter runs.
    ZEBDataConvectorShp2Vtn(const char* pszShpPath, const char* pszVtnPath, int nLevels);
    ~ZEBDataConvectorShp2Vtn() override;

    // The run's callback follows the engine's progress as the second callback of its sub-range.
    bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) override;
    int GetProgressMax() override { return 100; }
    int GetProgress() override { return m_nProgress.load(std::memory_order_relaxed); }

private:
    const char* m_pszShpPath;
    const char* m_pszVtnPath;
    int m_nLevels = 0;
};

// Writes a shapefile and its table from the VTN set whose main file is the .gsf source.
class ZEB_API ZEBDataConvectorVtn2Shp : public ZEBDataConvector {
public:
    ZEBDataConvectorVtn2Shp(const char* pszVtnPath, const char* pszShpPath);
    ~ZEBDataConvectorVtn2Shp() override;

    bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) override;
    int GetProgressMax() override { return 100; }
    int GetProgress() override { return m_nProgress.load(std::memory_order_relaxed); }

private:
    const char* m_pszVtnPath;
    const char* m_pszShpPath;
};

// Field listings: the names are appended to the text already in pszBuffer, separated by "|";
// *pnCount gets the field count. 0 when the path does not open as a layer of that kind
// (buffer and count untouched), else 1. The buffer must hold every name and separator.
int DoListShpFieldName(const char* pszPath, char* pszBuffer, int* pnCount);
int DoListVtnFieldName(const char* pszPath, char* pszBuffer, int* pnCount);

ZEB_EXPORT_C int ConvertShpToVtn(const char* pszShpPath, const char* pszVtnPath, int nLevels);
ZEB_EXPORT_C int ConvertVtnToShp(const char* pszVtnPath, const char* pszShpPath);
ZEB_EXPORT_C int ListShpFieldName(const char* pszShpPath, char* pszBuffer, int* pnCount);
ZEB_EXPORT_C int ListVtnFieldName(const char* pszVtnPath, char* pszBuffer, int* pnCount);
