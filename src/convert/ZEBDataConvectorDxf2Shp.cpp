#include "convert/ZEBDataConvectorDxf2Shp.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "base_lib/ZEBObject.h"
#include "convert/QuendelConvertDll.h"
#include "convert/ZEBDxfOutput.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShpFile.h"

namespace {

void RegisterDriversOnce() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

struct DatasetCloser {
    void operator()(GDALDataset* ds) const {
        if (ds) GDALClose(GDALDataset::ToHandle(ds));
    }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// A replaced shapefile takes its companions with it, so that a stale index, table, projection
// or code page never sits beside the new main file.
void DeleteShapefile(const std::string& path) {
    ZEBDataConvector::DeleteFileIfExist(path.c_str());
    const std::string stem = zeb::path_stem(path);
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg", ".SHP", ".SHX", ".DBF", ".PRJ", ".CPG"})
        ZEBDataConvector::DeleteFileIfExist((stem + ext).c_str());
}

// GDAL's shapefile driver makes a folder of any other name; the target must be one .shp file.
bool EndsWithShp(const char* path) {
    const size_t n = std::strlen(path);
    return n > 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 's' && (path[n - 2] | 0x20) == 'h' &&
           (path[n - 1] | 0x20) == 'p';
}

bool SameFile(const char* a, const char* b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

ZEBDataConvectorDxf2Shp::ZEBDataConvectorDxf2Shp(const char* pszDxfPath, const char* pszShpPath, int nKind)
    : m_pszDxfPath(pszDxfPath), m_pszShpPath(pszShpPath), m_nKind(nKind) {}

ZEBDataConvectorDxf2Shp::~ZEBDataConvectorDxf2Shp() = default;

int ZEBDataConvectorDxf2Shp::GetGeometryKind(OGRGeometry* poGeometry) {
    if (poGeometry == nullptr) return -1;
    switch (wkbFlatten(poGeometry->getGeometryType())) {
        case wkbPoint:
        case wkbMultiPoint:
            return 1;
        case wkbLineString:
        case wkbMultiLineString:
        case wkbCircularString:
        case wkbCompoundCurve:
        case wkbMultiCurve:
            return 2;
        case wkbPolygon:
        case wkbMultiPolygon:
        case wkbCurvePolygon:
        case wkbMultiSurface:
            return 3;
        default:
            return -1;
    }
}

bool ZEBDataConvectorDxf2Shp::WriteOne(OGRLayer* poSrcLayer, OGRLayer* poDstLayer, OGRFeature* poFeature,
                                       const OGRGeometry* poGeometry) {
    // An empty geometry is no feature: it would become a null record and count as written.
    if (poGeometry->IsEmpty()) return true;
    OGRFeature* poOut = OGRFeature::CreateFeature(poDstLayer->GetLayerDefn());
    if (poOut == nullptr) return false;
    poOut->SetGeometry(poGeometry);
    const int nFields = poSrcLayer->GetLayerDefn()->GetFieldCount();
    for (int i = 0; i < nFields && i < poOut->GetFieldCount(); ++i)
        if (poFeature->IsFieldSetAndNotNull(i)) poOut->SetField(i, poFeature->GetFieldAsString(i));
    const bool ok = poDstLayer->CreateFeature(poOut) == OGRERR_NONE;
    OGRFeature::DestroyFeature(poOut);
    if (ok) ++m_nWritten;
    return ok;
}

bool ZEBDataConvectorDxf2Shp::WriteFeature(OGRLayer* poSrcLayer, OGRLayer* poDstLayer, int nKind,
                                           OGRFeature* poFeature, OGRGeometry* poGeometry) {
    if (poGeometry == nullptr) return true;
    const int nGeomKind = GetGeometryKind(poGeometry);
    if (nGeomKind == nKind || (nKind == 2 && nGeomKind == 3)) {
        // A point shapefile has no multi-part record: each point of a multipoint gets its own.
        if (nKind == 1 && wkbFlatten(poGeometry->getGeometryType()) == wkbMultiPoint) {
            for (OGRPoint* poPoint : *poGeometry->toMultiPoint())
                if (!WriteOne(poSrcLayer, poDstLayer, poFeature, poPoint)) return false;
            return true;
        }
        return WriteOne(poSrcLayer, poDstLayer, poFeature, poGeometry);
    }
    if (wkbFlatten(poGeometry->getGeometryType()) == wkbGeometryCollection) {
        for (OGRGeometry* poMember : *poGeometry->toGeometryCollection())
            if (!WriteFeature(poSrcLayer, poDstLayer, nKind, poFeature, poMember)) return false;
    }
    return true;
}

bool ZEBDataConvectorDxf2Shp::Run(GDALProgressFunc pfnProgress, void* pProgressArg) {
    SetProgress(0);
    m_nWritten = 0;
    if (m_nKind < 1 || m_nKind > 3) {
        SetProgress(100);
        return false;
    }
    auto finish = [&](bool bResult) {
        SetProgress(100);
        if (pfnProgress) pfnProgress(1.0, "", pProgressArg);
        return bResult;
    };
    if (m_pszDxfPath == nullptr || m_pszShpPath == nullptr || !EndsWithShp(m_pszShpPath)) return finish(false);

    RegisterDriversOnce();
    const zeb::dxf::ScopedEncodings encodings;

    static const char* const kDxfDriver[] = {"DXF", nullptr};
    DatasetPtr poSrc(GDALDataset::FromHandle(
        GDALOpenEx(m_pszDxfPath, GDAL_OF_VECTOR | GDAL_OF_READONLY, kDxfDriver, nullptr, nullptr)));
    if (!poSrc) return finish(false);
    if (poSrc->GetLayerCount() < 1) return finish(true);
    // Replacing the target must never delete the drawing being read.
    if (SameFile(m_pszDxfPath, m_pszShpPath)) return finish(false);

    const std::string shpPath = m_pszShpPath;
    DeleteShapefile(shpPath);

    OGRLayer* poSrcLayer = poSrc->GetLayer(0);
    GDALDriver* poShpDriver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    if (poShpDriver == nullptr) return finish(false);
    DatasetPtr poDst(poShpDriver->Create(m_pszShpPath, 0, 0, 0, GDT_Unknown, nullptr));
    if (!poDst) return finish(false);
    static const OGRwkbGeometryType kTypes[] = {wkbPoint, wkbLineString, wkbPolygon};
    const char* const kLayerOptions[] = {"ENCODING=UTF-8", nullptr};
    const std::string layerName = CPLGetBasename(m_pszShpPath);
    OGRLayer* poDstLayer = poDst->CreateLayer(layerName.c_str(), nullptr, kTypes[m_nKind - 1],
                                              const_cast<char**>(kLayerOptions));
    if (poDstLayer == nullptr) return finish(false);

    OGRFeatureDefn* poSrcDefn = poSrcLayer->GetLayerDefn();
    for (int i = 0; i < poSrcDefn->GetFieldCount(); ++i)
        if (poDstLayer->CreateField(poSrcDefn->GetFieldDefn(i), TRUE) != OGRERR_NONE) return finish(false);

    // Counting pass: the first 1000 features move the count up to 9.
    int64_t nFeatures = 0;
    poSrcLayer->ResetReading();
    while (OGRFeature* poFeature = poSrcLayer->GetNextFeature()) {
        OGRFeature::DestroyFeature(poFeature);
        ++nFeatures;
        if (nFeatures < 1000) SetProgress(static_cast<int>(nFeatures * 10 / 1000));
    }

    bool bResult = true;
    poSrcLayer->ResetReading();
    int64_t i = 0;
    while (OGRFeature* poFeature = poSrcLayer->GetNextFeature()) {
        const bool ok = WriteFeature(poSrcLayer, poDstLayer, m_nKind, poFeature, poFeature->GetGeometryRef());
        OGRFeature::DestroyFeature(poFeature);
        if (!ok) {
            bResult = false;
            break;
        }
        ++i;
        const int64_t n = i > nFeatures ? i : nFeatures;
        SetProgress(static_cast<int>(i * 89 / n + 10));
        if (pfnProgress) pfnProgress(0.1 + 0.89 * double(i) / double(n), "", pProgressArg);
    }

    if (poDstLayer->SyncToDisk() != OGRERR_NONE) bResult = false;
    poDst.reset();
    poSrc.reset();
    // GDAL reports an empty layer's extent as 0,0,0,0, so the written count decides; the
    // library's own readers take a box with maximum -1 as "no extent".
    if (bResult && m_nWritten == 0) {
        std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> poShp(ZEBShpFile::open(m_pszShpPath));
        if (!poShp || !poShp->set_max_x(-1.0) || !poShp->set_max_y(-1.0)) bResult = false;
    }
    return finish(bResult);
}

int ConvertDxfToShp(const char* pszDxfPath, const char* pszShpPath, int nKind) {
    ZEBDataConvectorDxf2Shp conv(pszDxfPath, pszShpPath, nKind);
    return ZEBRunDataConvector(&conv);
}
