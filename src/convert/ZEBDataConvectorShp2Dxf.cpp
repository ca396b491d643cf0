/*
 * Copies the features of a shapefile's first layer into a DXF file, with optional labels. Both
 * constructors gather the label fields and call Open, which opens the source and fixes the
 * progress total, so the total is known before Run starts. Run writes feature by feature to a
 * zeb::dxf::Output, closes it and commits it last; a failure on the way returns before the commit.
 * The source stays open until the destructor.
 */
#include "convert/ZEBDataConvectorShp2Dxf.h"

#include <limits>

#include "convert/ZEBDxfOutput.h"
#include "layers/ZEBGdalDrivers.h"

ZEBDataConvectorShp2Dxf::ZEBDataConvectorShp2Dxf(const char* pszShpPath, const char* pszDxfPath,
                                                 const char* pszLabelField, float fFontSize)
    : m_shpPath(pszShpPath ? pszShpPath : ""), m_dxfPath(pszDxfPath ? pszDxfPath : ""), m_fFontSize(fFontSize) {
    if (pszLabelField != nullptr) m_labelFields.emplace_back(pszLabelField);
    Open();
}

ZEBDataConvectorShp2Dxf::ZEBDataConvectorShp2Dxf(const char* pszShpPath, const char* pszDxfPath,
                                                 const char* const* papszLabelFields, int nLabelFields, float fFontSize)
    : m_shpPath(pszShpPath ? pszShpPath : ""), m_dxfPath(pszDxfPath ? pszDxfPath : ""), m_fFontSize(fFontSize) {
    for (int i = 0; papszLabelFields != nullptr && i < nLabelFields; ++i)
        if (papszLabelFields[i] != nullptr) m_labelFields.emplace_back(papszLabelFields[i]);
    Open();
}

void ZEBDataConvectorShp2Dxf::Open() {
    zeb::register_gdal_drivers();
    const zeb::dxf::ScopedEncodings encodings;
    m_hSource = zeb::dxf::open_shapefile(m_shpPath.c_str());
    // m_hLayer stays null here, which is how Run learns that there is nothing to read; a dataset
    // without layers is still closed by the destructor.
    if (m_hSource == nullptr || GDALDatasetGetLayerCount(m_hSource) < 1) return;
    m_hLayer = GDALDatasetGetLayer(m_hSource, 0);
    const GIntBig n = OGR_L_GetFeatureCount(m_hLayer, TRUE);
    // The count is an int: a layer too large for 2 n + 1 keeps the largest span that fits.
    const int32_t span = n < 0 ? 0 : n > (std::numeric_limits<int32_t>::max() - 1) / 2
                                         ? (std::numeric_limits<int32_t>::max() - 1) / 2
                                         : static_cast<int32_t>(n);
    // With 10 features the writing counts 1 to 10, composing runs from 10 to 20 and the end is 21.
    // The clamp keeps 2 * span + 1 within int32_t: its largest value is 2 * 1073741823 + 1 =
    // 2147483647.
    m_nFlushSpan = span;
    m_nFlushOffset = span;
    m_nTotal = 2 * span + 1;
}

ZEBDataConvectorShp2Dxf::~ZEBDataConvectorShp2Dxf() {
    if (m_hSource != nullptr) GDALClose(m_hSource);
}

bool ZEBDataConvectorShp2Dxf::Run(GDALProgressFunc, void*) {
    const zeb::dxf::ScopedEncodings encodings;
    if (m_hLayer == nullptr) {
        Report(m_nTotal);
        return false;
    }
    Report(0);
    auto finish = [this](bool result) {
        Report(m_nTotal);
        return result;
    };
    // Replacing the target must never replace the file being read.
    if (m_dxfPath.empty() || zeb::dxf::same_file(m_shpPath.c_str(), m_dxfPath.c_str())) return finish(false);
    zeb::dxf::Output out(m_dxfPath);
    if (!out.create()) return finish(false);

    const std::vector<int> fields = zeb::dxf::field_indexes(OGR_L_GetLayerDefn(m_hLayer), m_labelFields);
    // Rewinds the layer, so that a repeated Run starts at the first feature again.
    OGR_L_ResetReading(m_hLayer);
    int32_t done = 0;
    while (OGRFeatureH feature = OGR_L_GetNextFeature(m_hLayer)) {
        const bool ok = out.write(feature, zeb::dxf::label_text(feature, fields), m_fFontSize, nullptr);
        // The feature belongs to the caller and is destroyed before ok is tested, so a failed
        // write does not leak it.
        OGR_F_Destroy(feature);
        if (!ok) return finish(false);
        // Features beyond the counted span are written but not counted, so this loop never pushes
        // the count into the composing range.
        if (done < m_nFlushSpan) Report(++done);
    }
    // The final file is composed while the data source closes: the count runs from n to 2 n.
    if (!out.close(ComposeProgress, this)) return finish(false);
    return finish(out.commit());
}

int ZEBDataConvectorShp2Dxf::ComposeProgress(double dfFraction, const char* pszMessage, void* pUser) {
    auto* self = static_cast<ZEBDataConvectorShp2Dxf*>(pUser);
    Shp2DxfFlushTempFileProgress(dfFraction, pszMessage, static_cast<ZEBDataConvectorFlushRange*>(self));
    self->OnProgress(self->GetProgress());
    return 0;
}
