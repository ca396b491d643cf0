// Shapefile to DXF: every shape, and beside it a label carrying chosen field values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_api.h>

#include "base_lib/ZEBExport.h"
#include "convert/ZEBDataConvector.h"

// Writes the shapes of a shapefile's layer into a DXF drawing: points as points, lines as
// polylines, every ring of every polygon as a closed polyline, each member of a multipoint as
// a point. When label fields are given, each shape with a non-empty label text (the fields'
// values joined with ",") also gets label points: on a point, at the middle vertex of each
// line, at the polygon label position of each polygon's exterior ring; none for multipoints.
// The count runs one per feature up to n, to 2 n while the final file is composed, and ends
// at the total 2 n + 1 (0 when the source has no layer).
class ZEB_API ZEBDataConvectorShp2Dxf : public ZEBDataConvectorFlushRange {
public:
    // One label field, or none when pszLabelField is NULL.
    ZEBDataConvectorShp2Dxf(const char* pszShpPath, const char* pszDxfPath, const char* pszLabelField, float fFontSize);
    // A list of label fields; NULL entries are left out.
    ZEBDataConvectorShp2Dxf(const char* pszShpPath, const char* pszDxfPath, const char* const* papszLabelFields,
                            int nLabelFields, float fFontSize);
    ~ZEBDataConvectorShp2Dxf() override;
    ZEBDataConvectorShp2Dxf(const ZEBDataConvectorShp2Dxf&) = delete;
    ZEBDataConvectorShp2Dxf& operator=(const ZEBDataConvectorShp2Dxf&) = delete;

    // The callback is not used. False when the source has no layer, the target cannot be
    // written or names the source; an existing target is then left as it was.
    bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) override;
    int GetProgressMax() override { return m_nTotal; }
    int GetProgress() override { return m_nProgress.load(std::memory_order_relaxed); }

protected:
    // Called after each change of the count; lets a caller watch the steps of a run. While the
    // final file is composed it is called from a second thread (the run waits meanwhile).
    virtual void OnProgress(int nCount) {}

private:
    void Open();
    static int ComposeProgress(double dfFraction, const char* pszMessage, void* pUser);
    void Report(int nCount) {
        SetProgress(nCount);
        OnProgress(nCount);
    }

    std::string m_shpPath;
    std::string m_dxfPath;
    std::vector<std::string> m_labelFields;
    float m_fFontSize = 0;
    GDALDatasetH m_hSource = nullptr;
    OGRLayerH m_hLayer = nullptr;  // layer 0 of the source, not owned
    int32_t m_nTotal = 0;
};
