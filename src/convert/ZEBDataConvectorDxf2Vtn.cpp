/*
 * Converts a DXF drawing to VTN sets in three passes, one per geometry kind, each going through a
 * temporary shapefile. Run drives ZEBDataConvectorDxf2Shp and then ZEBDataConvectorShp2Vtn for a
 * pass, and skips the second when HasRecords finds no geometry. A failed pass does not stop the
 * others; two flags gather the outcome, and the temporary files are deleted after the last pass.
 * One SUB_PROGRESS_INFO is reused, with its range set anew before each conversion.
 */
#include "convert/ZEBDataConvectorDxf2Vtn.h"

#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBObject.h"
#include "convert/QuendelConvertDll.h"
#include "convert/ZEBDataConvectorDxf2Shp.h"
#include "convert/ZEBDataConvectorShp2Vtn.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShpFile.h"
#include "platform/PlatformFile.h"

namespace {

bool HasRecords(const std::string& shp) {
    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> file(ZEBShpFile::open(shp.c_str()));
    return file && file->get_geometry_count() > 0;
}

void DeleteTemporaryShapefile(const std::string& shp) {
    const std::string stem = zeb::path_stem(shp);
    for (const char* ext : {".shp", ".shx", ".dbf", ".cpg", ".prj"})
        ZEBDataConvector::DeleteFileIfExist((stem + ext).c_str());
}

}  // namespace

ZEBDataConvectorDxf2Vtn::ZEBDataConvectorDxf2Vtn(const char* pszDxfPath, const char* pszSecondPath, int nLevels)
    : m_pszDxfPath(pszDxfPath), m_pszSecondPath(pszSecondPath), m_nLevels(nLevels) {}

ZEBDataConvectorDxf2Vtn::~ZEBDataConvectorDxf2Vtn() = default;

bool ZEBDataConvectorDxf2Vtn::Run(GDALProgressFunc pfnProgress, void* pProgressArg) {
    SetProgress(0);
    if (m_pszDxfPath == nullptr || *m_pszDxfPath == '\0') {
        SetProgress(100);
        return false;
    }
    const std::string dxf = m_pszDxfPath;
    // The sets take their names from this stem: /maps/site.dxf gives /maps/site-polyline.gsf for
    // the first pass.
    const std::string stem = zeb::path_stem(dxf);

    struct Step {
        int kind;
        const char* suffix;
        double shpOffset, shpSpan, vtnOffset, vtnSpan;
    };
    // Offsets and spans are fractions of the whole run and follow on without gaps: polylines use 0
    // to 0.1 and 0.1 to 0.4, and the points end at 0.7 + 0.29 = 0.99, which leaves 100 for the end
    // of Run.
    static const Step kSteps[] = {
        {2, "-polyline", 0.0, 0.1, 0.1, 0.3},
        {3, "-polygon", 0.4, 0.1, 0.5, 0.1},
        {1, "-point", 0.6, 0.1, 0.7, 0.29},
    };

    SUB_PROGRESS_INFO info;
    info.pfnParent = MainProgress;
    info.pParentArg = this;
    info.pfnSecond = pfnProgress;
    info.pSecondArg = pProgressArg;

    std::vector<std::string> temporaries;
    bool anyWritten = false;
    bool allGood = true;
    for (const Step& step : kSteps) {
        // A unique name in the temporary folder: no file of the user's is overwritten or
        // deleted, and a run that is killed leaves nothing in the drawing's folder.
        const std::string shp = pl::make_temp_file(pl::temp_dir(), ".shp");
        if (shp.empty()) {
            allGood = false;
            continue;
        }
        // Noted before the conversion, so that the files of a failed pass are deleted too.
        temporaries.push_back(shp);
        info.dfOffset = step.shpOffset;
        info.dfSpan = step.shpSpan;
        bool ok;
        {
            ZEBDataConvectorDxf2Shp toShp(dxf.c_str(), shp.c_str(), step.kind);
            ok = toShp.Run(SubProgress, &info);
        }
        if (!ok) {
            allGood = false;
            continue;
        }
        // An empty kind changes neither flag: a drawing with only points can still succeed, while
        // one with no features at all fails because anyWritten stays false.
        if (!HasRecords(shp)) continue;
        const std::string gsf = stem + step.suffix + ".gsf";
        info.dfOffset = step.vtnOffset;
        info.dfSpan = step.vtnSpan;
        {
            ZEBDataConvectorShp2Vtn toVtn(shp.c_str(), gsf.c_str(), m_nLevels);
            ok = toVtn.Run(SubProgress, &info);
        }
        if (ok)
            anyWritten = true;
        else
            allGood = false;
    }
    for (const std::string& shp : temporaries) DeleteTemporaryShapefile(shp);
    SetProgress(100);
    return anyWritten && allGood;
}

int ConvertDxfToVtn(const char* pszDxfPath, const char* pszSecondPath, int nLevels) {
    ZEBDataConvectorDxf2Vtn conv(pszDxfPath, pszSecondPath, nLevels);
    return ZEBRunDataConvector(&conv);
}
