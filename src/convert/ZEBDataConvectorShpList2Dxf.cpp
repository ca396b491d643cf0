/*
 * Merges shapefiles into one DXF file. AddShp collects the entries, and Run makes two passes over
 * them: the first opens each source and sums the feature counts, the second opens them again one
 * at a time and writes their features to one shared zeb::dxf::Output. The output is committed only
 * after it has closed without error, and each earlier failure returns before that.
 */
#include "convert/ZEBDataConvectorShpList2Dxf.h"

#include <cstdint>
#include <memory>

#include "convert/ZEBDxfOutput.h"
#include "layers/ZEBGdalDrivers.h"

namespace {

// A GDAL dataset handle is a void pointer, so unique_ptr needs this closer; with it the early
// returns in Run close the source.
struct DatasetCloser {
    void operator()(void* ds) const {
        if (ds != nullptr) GDALClose(ds);
    }
};
using DatasetPtr = std::unique_ptr<void, DatasetCloser>;

}  // namespace

// m_hasDxfPath keeps NULL apart from an empty path: with NULL, AddShp refuses each entry, while an
// empty path is turned down only by Run.
ZEBDataConvectorShpList2Dxf::ZEBDataConvectorShpList2Dxf(const char* pszDxfPath)
    : m_hasDxfPath(pszDxfPath != nullptr), m_dxfPath(pszDxfPath ? pszDxfPath : "") {}

ZEBDataConvectorShpList2Dxf::~ZEBDataConvectorShpList2Dxf() = default;

bool ZEBDataConvectorShpList2Dxf::AddShp(const char* pszShpPath, const char* pszLayerName,
                                         const char* const* papszLabelFields, int nLabelFields, float fFontSize) {
    if (!m_hasDxfPath || pszShpPath == nullptr || pszLayerName == nullptr) return false;
    // The test compares text, not files: a.shp and ./a.shp become two entries.
    for (const Entry& e : m_entries)
        if (e.shpPath == pszShpPath) return false;
    if (papszLabelFields == nullptr && nLabelFields > 0) return false;
    Entry entry;
    entry.shpPath = pszShpPath;
    entry.layerName = pszLayerName;
    for (int i = 0; i < nLabelFields; ++i)
        if (papszLabelFields[i] != nullptr) entry.labelFields.emplace_back(papszLabelFields[i]);
    entry.fontSize = fFontSize;
    m_entries.push_back(std::move(entry));
    return true;
}

bool ZEBDataConvectorShpList2Dxf::Run(GDALProgressFunc, void*) {
    SetProgress(0);
    auto finish = [this](bool result) {
        SetProgress(100);
        return result;
    };
    if (m_entries.empty() || m_dxfPath.empty()) return finish(false);
    zeb::register_gdal_drivers();
    const zeb::dxf::ScopedEncodings encodings;
    // All sources are checked before the output is created, since the target may name a later
    // entry.
    for (const Entry& e : m_entries)
        if (zeb::dxf::same_file(e.shpPath.c_str(), m_dxfPath.c_str())) return finish(false);
    zeb::dxf::Output out(m_dxfPath);
    if (!out.create()) return finish(false);

    int64_t total = 0;
    for (const Entry& e : m_entries) {
        DatasetPtr ds(zeb::dxf::open_shapefile(e.shpPath.c_str()));
        if (!ds || GDALDatasetGetLayerCount(ds.get()) < 1) return finish(false);
        const GIntBig n = OGR_L_GetFeatureCount(GDALDatasetGetLayer(ds.get(), 0), TRUE);
        if (n > 0) total += n;
    }

    int64_t done = 0;
    for (const Entry& e : m_entries) {
        DatasetPtr ds(zeb::dxf::open_shapefile(e.shpPath.c_str()));
        if (!ds || GDALDatasetGetLayerCount(ds.get()) < 1) return finish(false);
        OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
        const std::vector<int> fields = zeb::dxf::field_indexes(OGR_L_GetLayerDefn(layer), e.labelFields);
        OGR_L_ResetReading(layer);
        while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
            const bool ok = out.write(feature, zeb::dxf::label_text(feature, fields), e.fontSize, e.layerName.c_str());
            OGR_F_Destroy(feature);
            if (!ok) return finish(false);
            ++done;
            // 30 of 120 features give 12.5, cut to 12. The test also keeps a total of 0 from
            // becoming the divisor, because done is at least 1 here.
            if (done <= total) SetProgress(static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 50));
        }
    }

    // The final file is composed while the data source closes: 50 before, 99 after.
    SUB_PROGRESS_INFO info;
    info.pfnParent = MainProgress;
    info.pParentArg = this;
    info.dfOffset = 0.5;
    info.dfSpan = 0.49;
    if (!out.close(SubProgress, &info)) return finish(false);
    return finish(out.commit());
}
