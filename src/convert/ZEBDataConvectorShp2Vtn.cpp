/*
 * Converts shapefiles to VTN sets and back, and lists the field names of either. The two Run
 * methods open the source layer, hand it to a ZEBVtnConvertEngine with a sub-range of the count,
 * and set the count to 100 whether or not the work succeeded. The listings share list_field_names,
 * which takes over the layer it is given. Exported functions wrap both: conversions go through
 * ZEBRunDataConvector, listings through a catch-all.
 */
#include "convert/ZEBDataConvectorShp2Vtn.h"

#include <cpl_error.h>

#include <cstring>
#include <memory>
#include <string>

#include "base_lib/ZEBBase.h"
#include "convert/QuendelConvertDll.h"
#include "layers/ZEBShapeLayer.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

using LayerPtr = std::unique_ptr<ZEBFeatureLayer, ZEBObjectReleaser>;

// Appends in place: the buffer's own text is never a source of the copy.
void append_field_name(char* buffer, const char* name) {
    if (name == nullptr) name = "";
    // The buffer must already hold a terminated string, if only an empty one, since its end is
    // found with strlen.
    std::size_t len = std::strlen(buffer);
    // The separator depends on earlier text, not on the field index: an empty buffer with ID and
    // NAME becomes ID|NAME, one that holds A becomes A|ID|NAME.
    if (len != 0) buffer[len++] = '|';
    const std::size_t n = std::strlen(name);
    // A separator has overwritten the old terminator; copying n + 1 bytes brings a new one.
    std::memcpy(buffer + len, name, n + 1);
}

int list_field_names(ZEBFeatureLayer* layer, char* buffer, int* count) {
    if (layer == nullptr) return 0;
    // From here the layer is released on every way out, an exception included.
    LayerPtr owned(layer);
    const int n = static_cast<int>(layer->get_field_count());
    if (count) *count = n;
    if (buffer) {
        for (int i = 0; i < n; ++i) append_field_name(buffer, layer->get_field_name(static_cast<unsigned>(i)));
    }
    return 1;
}

}  // namespace

ZEBDataConvectorShp2Vtn::ZEBDataConvectorShp2Vtn(const char* pszShpPath, const char* pszVtnPath, int nLevels)
    : m_pszShpPath(pszShpPath), m_pszVtnPath(pszVtnPath), m_nLevels(nLevels) {}

ZEBDataConvectorShp2Vtn::~ZEBDataConvectorShp2Vtn() = default;

bool ZEBDataConvectorShp2Vtn::Run(GDALProgressFunc pfnProgress, void* pProgressArg) {
    SetProgress(0);
    bool result = false;
    ZEBShapeLayer* layer = (m_pszShpPath && m_pszVtnPath) ? ZEBShapeLayer::open(m_pszShpPath, false) : nullptr;
    if (layer != nullptr) {
        SUB_PROGRESS_INFO info;
        info.pfnParent = MainProgress;
        info.pParentArg = this;
        info.pfnSecond = pfnProgress;
        info.pSecondArg = pProgressArg;
        info.dfOffset = 0.0;
        info.dfSpan = 0.99;
        const std::wstring target = zeb::widen(m_pszVtnPath);
        ZEBVtnConvertEngine engine;
        bool released = false;
        result = engine.import_feature_layer(layer, target.c_str(), m_nLevels, SubProgress, &info, &released);
        // The engine may release the layer during the import and reports this through the flag, so
        // a second release here must be avoided. This is why layer is a raw pointer and not a
        // LayerPtr.
        if (!released) ZEBReleaseObject(layer, 0);
    } else if (m_pszShpPath && m_pszVtnPath) {
        // Only a failed open gets this message; a null path ends in false without it.
        CPLError(CE_Failure, CPLE_AppDefined, "cannot open '%s' as a shapefile", m_pszShpPath);
    }
    SetProgress(100);
    return result;
}

ZEBDataConvectorVtn2Shp::ZEBDataConvectorVtn2Shp(const char* pszVtnPath, const char* pszShpPath)
    : m_pszVtnPath(pszVtnPath), m_pszShpPath(pszShpPath) {}

ZEBDataConvectorVtn2Shp::~ZEBDataConvectorVtn2Shp() = default;

bool ZEBDataConvectorVtn2Shp::Run(GDALProgressFunc, void*) {
    SetProgress(0);
    bool result = false;
    LayerPtr layer(m_pszVtnPath && m_pszShpPath ? ZEBVtnLayer::open(m_pszVtnPath, false) : nullptr);
    if (layer) {
        SUB_PROGRESS_INFO info;
        info.pfnParent = MainProgress;
        info.pParentArg = this;
        info.dfOffset = 0.01;
        info.dfSpan = 0.98;
        ZEBVtnConvertEngine engine;
        // The cast down holds because layer came from ZEBVtnLayer::open.
        result = engine.export_shapefile(static_cast<ZEBVtnLayer*>(layer.get()), m_pszShpPath, SubProgress, &info);
    } else if (m_pszVtnPath && m_pszShpPath) {
        CPLError(CE_Failure, CPLE_AppDefined, "cannot open '%s' as a VTN set", m_pszVtnPath);
    }
    // Released before the count reaches 100, so this run no longer holds the set when it shows as
    // finished.
    layer.reset();
    SetProgress(100);
    return result;
}

int DoListShpFieldName(const char* pszPath, char* pszBuffer, int* pnCount) {
    if (pszPath == nullptr) return 0;
    return list_field_names(ZEBShapeLayer::open(pszPath, false), pszBuffer, pnCount);
}

int DoListVtnFieldName(const char* pszPath, char* pszBuffer, int* pnCount) {
    if (pszPath == nullptr) return 0;
    return list_field_names(ZEBVtnLayer::open(pszPath, false), pszBuffer, pnCount);
}

int ConvertShpToVtn(const char* pszShpPath, const char* pszVtnPath, int nLevels) {
    ZEBDataConvectorShp2Vtn conv(pszShpPath, pszVtnPath, nLevels);
    return ZEBRunDataConvector(&conv);
}

int ConvertVtnToShp(const char* pszVtnPath, const char* pszShpPath) {
    ZEBDataConvectorVtn2Shp conv(pszVtnPath, pszShpPath);
    return ZEBRunDataConvector(&conv);
}

// The listings always run on the caller's thread.
// The listings run outside the converters' run path, so they keep exceptions from the host
// themselves: an allocation that fails is a failed listing.
int ListShpFieldName(const char* pszShpPath, char* pszBuffer, int* pnCount) {
    try {
        return DoListShpFieldName(pszShpPath, pszBuffer, pnCount);
    } catch (...) {
        // Names appended and a count stored before the exception stay in the caller's buffer and
        // variable.
        return 0;
    }
}

int ListVtnFieldName(const char* pszVtnPath, char* pszBuffer, int* pnCount) {
    try {
        return DoListVtnFieldName(pszVtnPath, pszBuffer, pnCount);
    } catch (...) {
        return 0;
    }
}
