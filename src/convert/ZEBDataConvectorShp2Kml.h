// Feature layers (shapefiles) to one KML 2.2 file.
#pragma once

#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "convert/ZEBDataConvector.h"

// Keeps the twelve arguments of ConvertShpToKml without copying; the caller keeps them alive
// while the converter runs. Per layer j: path j, and the names of the fields whose values go
// into the placemark's time stamp, style reference and description lines 1 to 4 (a null
// array or name means none). Style fragments are XML text placed in the Document before the
// placemarks; captions is null or four strings (each may be null) written in front of the
// description lines.
class ZEB_API ZEBDataConvectorShp2Kml : public ZEBDataConvector {
public:
    ZEBDataConvectorShp2Kml(const char** pszShpPaths, const char** pszWhenFields, const char** pszStyleFields,
                            int nLayers, const char** pszStyles, int nStyles, const char* pszKmlPath,
                            const char** pszDesc1Fields, const char** pszDesc2Fields, const char** pszDesc3Fields,
                            const char** pszDesc4Fields, const char** pszCaptions);
    ~ZEBDataConvectorShp2Kml() override;

    // True when every layer opened and the file was written. False before anything is
    // written for null path, time or style arrays, no layer, or a style fragment that is not
    // well-formed XML; false with the file written from the others when some layer does not
    // open (see GetSkippedLayers); false with no file when none opens or it cannot be written.
    // The run's callback follows the count's fraction as the second callback of its sub-range.
    bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) override;
    int GetProgressMax() override { return 100; }
    int GetProgress() override { return m_nProgress.load(std::memory_order_relaxed); }

    // The paths of the last run that opened no layer, in order.
    const std::vector<std::string>& GetSkippedLayers() const { return m_skipped; }

private:
    const char** m_pszShpPaths;
    const char** m_pszWhenFields;
    const char** m_pszStyleFields;
    int m_nLayers;
    const char** m_pszStyles;
    int m_nStyles;
    const char* m_pszKmlPath;
    const char** m_pszDesc1Fields;
    const char** m_pszDesc2Fields;
    const char** m_pszDesc3Fields;
    const char** m_pszDesc4Fields;
    const char** m_pszCaptions;
    std::vector<std::string> m_skipped;
};
