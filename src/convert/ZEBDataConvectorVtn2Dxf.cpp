/*
 * Converts a VTN set to DXF by way of a temporary shapefile: ZEBVtnConvertEngine exports the set,
 * then ZEBDataConvectorShp2Dxf writes the drawing from the result. The two constructors differ in
 * how label fields are given, and m_nMode remembers which one ran, so that Run calls the matching
 * constructor of the second converter. The constructors keep raw pointers, which must stay valid
 * until Run returns.
 */
#include "convert/ZEBDataConvectorVtn2Dxf.h"

#include <memory>
#include <string>

#include "base_lib/ZEBObject.h"
#include "convert/ZEBDataConvectorShp2Dxf.h"
#include "convert/ZEBDxfOutput.h"
#include "layers/ZEBLayerPath.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

// Every file the export and the layer opened over it may leave beside the shapefile.
void DeleteTemporaryShapefile(const std::string& shp) {
    const std::string stem = zeb::path_stem(shp);
    // The extension is added to the stem, so for /tmp/ab.shp the list also covers /tmp/ab.ids and
    // /tmp/ab~.shp.
    for (const char* ext : {".shp", ".shx", ".dbf", ".cpg", ".prj", ".ids", ".tqb", "~.shp", "~.shx", "~.dbf"})
        ZEBDataConvector::DeleteFileIfExist((stem + ext).c_str());
}

}  // namespace

ZEBDataConvectorVtn2Dxf::ZEBDataConvectorVtn2Dxf(const char* pszVtnPath, const char* pszDxfPath,
                                                 const char* pszLabelField, float fFontSize)
    : m_pszVtnPath(pszVtnPath), m_pszDxfPath(pszDxfPath), m_pszLabelField(pszLabelField), m_fFontSize(fFontSize),
      m_nMode(1) {}

ZEBDataConvectorVtn2Dxf::ZEBDataConvectorVtn2Dxf(const char* pszVtnPath, const char* pszDxfPath,
                                                 const char* const* papszLabelFields, int nLabelFields, float fFontSize)
    : m_pszVtnPath(pszVtnPath), m_pszDxfPath(pszDxfPath), m_papszLabelFields(papszLabelFields),
      m_nLabelFields(nLabelFields), m_fFontSize(fFontSize), m_nMode(2) {}

ZEBDataConvectorVtn2Dxf::~ZEBDataConvectorVtn2Dxf() = default;

bool ZEBDataConvectorVtn2Dxf::Run(GDALProgressFunc, void*) {
    SetProgress(0);
    auto finish = [this](bool result) {
        SetProgress(100);
        return result;
    };
    // The null tests come first, so same_file gets two real paths. A target that names the source
    // is refused before anything is opened.
    if (m_pszVtnPath == nullptr || m_pszDxfPath == nullptr || *m_pszDxfPath == '\0' ||
        zeb::dxf::same_file(m_pszVtnPath, m_pszDxfPath))
        return finish(false);
    std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser> layer(ZEBVtnLayer::open(m_pszVtnPath, false));
    if (!layer) return finish(false);

    // A unique name in the temporary folder: no file of the user's is overwritten or removed.
    const std::string shp = pl::make_temp_file(pl::temp_dir(), ".shp");
    if (shp.empty()) return finish(false);
    // Deletes the files on each return below. It holds a reference, so it has to be declared after
    // shp, which is then destroyed later.
    struct Cleanup {
        const std::string& shp;
        ~Cleanup() { DeleteTemporaryShapefile(shp); }
    } cleanup{shp};

    SUB_PROGRESS_INFO info;
    info.pfnParent = MainProgress;
    info.pParentArg = this;
    info.dfOffset = 0.0;
    // Mode 1 gives the export 0 to 0.8 of the count, mode 2 only 0 to 0.4.
    info.dfSpan = m_nMode == 1 ? 0.8 : 0.4;
    bool ok;
    {
        ZEBVtnConvertEngine engine;
        ok = engine.export_shapefile(layer.get(), shp.c_str(), SubProgress, &info);
    }
    // The set is not read again after the export, so its layer is released before the drawing is
    // written.
    layer.reset();
    if (!ok) return finish(false);

    info.dfOffset = m_nMode == 1 ? 0.8 : 0.4;
    info.dfSpan = m_nMode == 1 ? 0.19 : 0.59;
    if (m_nMode == 1) {
        // The converter's destructor closes the shapefile at the end of this block, before cleanup
        // deletes it.
        ZEBDataConvectorShp2Dxf toDxf(shp.c_str(), m_pszDxfPath, m_pszLabelField, m_fFontSize);
        ok = toDxf.Run(SubProgress, &info);
    } else {
        ZEBDataConvectorShp2Dxf toDxf(shp.c_str(), m_pszDxfPath, m_papszLabelFields, m_nLabelFields, m_fFontSize);
        ok = toDxf.Run(SubProgress, &info);
    }
    return finish(ok);
}
