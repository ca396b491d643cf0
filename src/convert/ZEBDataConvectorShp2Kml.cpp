/*
 * Builds one KML document from several shapefile layers through a CKmlWriter. Run first checks the
 * required arguments, then adds the style fragments, then the layers, and saves at the end. A
 * rejected style ends the work, while a layer that cannot be added is noted in m_skipped and the
 * rest go on. With no layer added, nothing is saved.
 */
#include "convert/ZEBDataConvectorShp2Kml.h"

#include "convert/CKmlWriter.h"

namespace {

// Lets a whole optional array be null; an array that is given needs an entry for each layer.
const char* name_at(const char** names, int j) { return names ? names[j] : nullptr; }

}  // namespace

ZEBDataConvectorShp2Kml::ZEBDataConvectorShp2Kml(const char** pszShpPaths, const char** pszWhenFields,
                                                 const char** pszStyleFields, int nLayers, const char** pszStyles,
                                                 int nStyles, const char* pszKmlPath, const char** pszDesc1Fields,
                                                 const char** pszDesc2Fields, const char** pszDesc3Fields,
                                                 const char** pszDesc4Fields, const char** pszCaptions)
    : m_pszShpPaths(pszShpPaths),
      m_pszWhenFields(pszWhenFields),
      m_pszStyleFields(pszStyleFields),
      m_nLayers(nLayers),
      m_pszStyles(pszStyles),
      m_nStyles(nStyles),
      m_pszKmlPath(pszKmlPath),
      m_pszDesc1Fields(pszDesc1Fields),
      m_pszDesc2Fields(pszDesc2Fields),
      m_pszDesc3Fields(pszDesc3Fields),
      m_pszDesc4Fields(pszDesc4Fields),
      m_pszCaptions(pszCaptions) {}

ZEBDataConvectorShp2Kml::~ZEBDataConvectorShp2Kml() = default;

bool ZEBDataConvectorShp2Kml::Run(GDALProgressFunc pfnProgress, void* pProgressArg) {
    SetProgress(0);
    m_skipped.clear();
    bool result = false;
    // The description arrays and the captions are not required. The style array is, even when
    // m_nStyles is 0.
    const bool args_ok = m_pszShpPaths && m_pszWhenFields && m_pszStyleFields && m_pszStyles && m_pszKmlPath &&
                         m_nLayers > 0 && m_nStyles >= 0;
    CKmlWriter writer;
    bool styles_ok = args_ok;
    for (int s = 0; styles_ok && s < m_nStyles; ++s) styles_ok = writer.AddStyle(m_pszStyles[s]);
    if (styles_ok) {
        for (int j = 0; j < m_nLayers; ++j) {
            if (!writer.AddLayer(m_pszShpPaths[j], name_at(m_pszWhenFields, j), name_at(m_pszStyleFields, j),
                                 name_at(m_pszDesc1Fields, j), name_at(m_pszDesc2Fields, j),
                                 name_at(m_pszDesc3Fields, j), name_at(m_pszDesc4Fields, j)))
                m_skipped.emplace_back(m_pszShpPaths[j] ? m_pszShpPaths[j] : "");
        }
        SetProgress(1);
        if (writer.GetLayerCount() > 0) {
            // 1 + 98 x the fraction: the count stays below the total until the run ends.
            SUB_PROGRESS_INFO info;
            info.pfnParent = MainProgress;
            info.pParentArg = this;
            info.pfnSecond = pfnProgress;
            info.pSecondArg = pProgressArg;
            info.dfOffset = 0.01;
            info.dfSpan = 0.98;
            // Save stands first in the condition, so the file is written even when layers were
            // skipped: with one of three layers missing, the file holds the other two and the
            // result is false.
            result = writer.Save(m_pszKmlPath, m_pszCaptions, SubProgress, &info) && m_skipped.empty();
        }
    }
    SetProgress(100);
    return result;
}
