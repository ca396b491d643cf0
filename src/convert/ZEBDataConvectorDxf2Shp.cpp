#include "convert/ZEBDataConvectorDxf2Shp.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "base_lib/ZEBObject.h"
#include "convert/QuendelConvertDll.h"
#include "convert/ZEBDxfOutput.h"
#include "layers/ZEBGdalDrivers.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShpFile.h"

namespace {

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

// The reason of a failed conversion, through GDAL's error handler as the host shows it.
bool Fail(const char* format, const char* a = "", const char* b = "") {
    CPLError(CE_Failure, CPLE_AppDefined, format, a, b);
    return false;
}

// How far GDAL has read into the drawing. The DXF driver knows no feature count short of
// reading the whole drawing, so the progress follows the read position instead: the drawing
// is opened through a file system prefix that passes reads on and records the farthest byte.
struct ReadMark {
    std::atomic<uint64_t> farthest{0};
};

class ReadTracker {
public:
    static ReadTracker& instance() {
        static ReadTracker tracker;
        return tracker;
    }
    // The name under which GDAL reads path while mark follows it; empty when the prefix
    // could not be installed.
    std::string track(const std::string& path, const std::shared_ptr<ReadMark>& mark) {
        if (!m_installed) return std::string();
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string id = std::to_string(++m_next);
        m_marks[id] = mark;
        return std::string(kPrefix) + id + "/" + path;
    }
    void untrack(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string id;
        const char* real = split(name.c_str(), id);
        if (real) m_marks.erase(id);
    }

private:
    static constexpr const char* kPrefix = "/vsiquendelread/";
    struct Handle {
        VSILFILE* fp;
        std::shared_ptr<ReadMark> mark;
    };

    ReadTracker() {
        VSIFilesystemPluginCallbacksStruct* cb = VSIAllocFilesystemPluginCallbacksStruct();
        cb->pUserData = this;
        cb->stat = [](void* user, const char* name, VSIStatBufL* buf, int flags) {
            std::string id;
            const char* real = static_cast<ReadTracker*>(user)->split(name, id);
            return real ? VSIStatExL(real, buf, flags) : -1;
        };
        cb->open = [](void* user, const char* name, const char* access) -> void* {
            auto* self = static_cast<ReadTracker*>(user);
            if (access == nullptr || std::strchr(access, 'w') || std::strchr(access, 'a') || std::strchr(access, '+'))
                return nullptr;
            std::string id;
            const char* real = self->split(name, id);
            if (real == nullptr) return nullptr;
            std::shared_ptr<ReadMark> mark;
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                auto it = self->m_marks.find(id);
                if (it == self->m_marks.end()) return nullptr;
                mark = it->second;
            }
            VSILFILE* fp = VSIFOpenL(real, "rb");
            return fp ? new Handle{fp, std::move(mark)} : nullptr;
        };
        cb->tell = [](void* h) { return VSIFTellL(static_cast<Handle*>(h)->fp); };
        cb->seek = [](void* h, vsi_l_offset off, int whence) { return VSIFSeekL(static_cast<Handle*>(h)->fp, off, whence); };
        cb->read = [](void* h, void* buf, size_t size, size_t count) {
            auto* handle = static_cast<Handle*>(h);
            const size_t n = VSIFReadL(buf, size, count, handle->fp);
            const uint64_t at = VSIFTellL(handle->fp);
            uint64_t seen = handle->mark->farthest.load(std::memory_order_relaxed);
            while (at > seen && !handle->mark->farthest.compare_exchange_weak(seen, at)) {
            }
            return n;
        };
        cb->eof = [](void* h) { return VSIFEofL(static_cast<Handle*>(h)->fp); };
        cb->close = [](void* h) {
            auto* handle = static_cast<Handle*>(h);
            const int rc = VSIFCloseL(handle->fp);
            delete handle;
            return rc;
        };
        m_installed = VSIInstallPluginHandler(kPrefix, cb) == 0;
        VSIFreeFilesystemPluginCallbacksStruct(cb);
    }

    // The real path after "id/" (GDAL hands the callbacks the name without the prefix), with
    // id; null for a name not of that form.
    static const char* split(const char* name, std::string& id) {
        const size_t n = std::strlen(kPrefix);
        if (std::strncmp(name, kPrefix, n) == 0) name += n;
        const char* slash = std::strchr(name, '/');
        if (slash == nullptr || slash == name) return nullptr;
        id.assign(name, slash);
        return slash + 1;
    }

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<ReadMark>> m_marks;
    uint64_t m_next = 0;
    bool m_installed = false;
};

// Removes a tracked name when the conversion ends, however it ends.
struct TrackedName {
    std::string name;
    ~TrackedName() {
        if (!name.empty()) ReadTracker::instance().untrack(name);
    }
};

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
        return Fail("the geometry kind must be 1 (points), 2 (lines) or 3 (polygons)");
    }
    auto finish = [&](bool bResult) {
        SetProgress(100);
        if (pfnProgress) pfnProgress(1.0, "", pProgressArg);
        return bResult;
    };
    if (m_pszDxfPath == nullptr || m_pszShpPath == nullptr) return finish(Fail("no source or target path"));
    if (!EndsWithShp(m_pszShpPath)) return finish(Fail("the target '%s' is not a .shp file", m_pszShpPath));

    zeb::register_gdal_drivers();
    const zeb::dxf::ScopedEncodings encodings;

    // GDAL reads the drawing under a tracked name when the prefix is in place, else directly.
    auto mark = std::make_shared<ReadMark>();
    TrackedName tracked{ReadTracker::instance().track(m_pszDxfPath, mark)};
    const char* pszOpenPath = tracked.name.empty() ? m_pszDxfPath : tracked.name.c_str();
    static const char* const kDxfDriver[] = {"DXF", nullptr};
    DatasetPtr poSrc(GDALDataset::FromHandle(
        GDALOpenEx(pszOpenPath, GDAL_OF_VECTOR | GDAL_OF_READONLY, kDxfDriver, nullptr, nullptr)));
    if (!poSrc) return finish(Fail("cannot open '%s' as a DXF drawing", m_pszDxfPath));
    if (poSrc->GetLayerCount() < 1) return finish(true);
    // Replacing the target must never delete the drawing being read.
    if (SameFile(m_pszDxfPath, m_pszShpPath))
        return finish(Fail("the target '%s' is the drawing itself", m_pszShpPath));

    const std::string shpPath = m_pszShpPath;
    DeleteShapefile(shpPath);

    OGRLayer* poSrcLayer = poSrc->GetLayer(0);
    GDALDriver* poShpDriver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    if (poShpDriver == nullptr) return finish(Fail("GDAL has no shapefile driver"));
    DatasetPtr poDst(poShpDriver->Create(m_pszShpPath, 0, 0, 0, GDT_Unknown, nullptr));
    if (!poDst) return finish(Fail("cannot create '%s'", m_pszShpPath));
    static const OGRwkbGeometryType kTypes[] = {wkbPoint, wkbLineString, wkbPolygon};
    const char* const kLayerOptions[] = {"ENCODING=UTF-8", nullptr};
    const std::string layerName = CPLGetBasename(m_pszShpPath);
    OGRLayer* poDstLayer = poDst->CreateLayer(layerName.c_str(), nullptr, kTypes[m_nKind - 1],
                                              const_cast<char**>(kLayerOptions));
    if (poDstLayer == nullptr) return finish(Fail("cannot create the layer of '%s'", m_pszShpPath));

    OGRFeatureDefn* poSrcDefn = poSrcLayer->GetLayerDefn();
    for (int i = 0; i < poSrcDefn->GetFieldCount(); ++i)
        if (poDstLayer->CreateField(poSrcDefn->GetFieldDefn(i), TRUE) != OGRERR_NONE)
            return finish(Fail("cannot create field '%s' in '%s'", poSrcDefn->GetFieldDefn(i)->GetNameRef(),
                               m_pszShpPath));

    // The part of the drawing read so far, from the feature count where GDAL knows it without
    // reading, else from the read position; it never goes back.
    poSrcLayer->ResetReading();
    const int64_t nFeatures =
        poSrcLayer->TestCapability(OLCFastFeatureCount) ? poSrcLayer->GetFeatureCount(FALSE) : -1;
    VSIStatBufL st;
    const uint64_t nSize = tracked.name.empty() || VSIStatL(m_pszDxfPath, &st) != 0 ? 0 : uint64_t(st.st_size);
    const uint64_t nStart = mark->farthest.load();
    double dfDone = 0;
    auto advance = [&](int64_t i) {
        double f = dfDone;
        if (nFeatures > 0) f = double(std::min(i, nFeatures)) / double(nFeatures);
        else if (nSize > nStart) f = double(mark->farthest.load() - nStart) / double(nSize - nStart);
        dfDone = std::clamp(f, dfDone, 1.0);
    };

    bool bResult = true;
    int64_t i = 0;
    while (OGRFeature* poFeature = poSrcLayer->GetNextFeature()) {
        const bool ok = WriteFeature(poSrcLayer, poDstLayer, m_nKind, poFeature, poFeature->GetGeometryRef());
        OGRFeature::DestroyFeature(poFeature);
        if (!ok) {
            bResult = Fail("cannot write a feature to '%s'", m_pszShpPath);
            break;
        }
        advance(++i);
        SetProgress(static_cast<int>(dfDone * 89) + 10);
        if (pfnProgress) pfnProgress(0.1 + 0.89 * dfDone, "", pProgressArg);
    }

    if (poDstLayer->SyncToDisk() != OGRERR_NONE) bResult = Fail("cannot write '%s' to disk", m_pszShpPath);
    poDst.reset();
    poSrc.reset();
    // GDAL reports an empty layer's extent as 0,0,0,0, so the written count decides; the
    // library's own readers take a box with maximum -1 as "no extent".
    if (bResult && m_nWritten == 0) {
        std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> poShp(ZEBShpFile::open(m_pszShpPath));
        if (!poShp || !poShp->set_max_x(-1.0) || !poShp->set_max_y(-1.0))
            bResult = Fail("cannot mark '%s' as empty", m_pszShpPath);
    }
    return finish(bResult);
}

int ConvertDxfToShp(const char* pszDxfPath, const char* pszShpPath, int nKind) {
    ZEBDataConvectorDxf2Shp conv(pszDxfPath, pszShpPath, nKind);
    return ZEBRunDataConvector(&conv);
}
