// Several shapefiles merged into one DXF drawing, each on a DXF layer of its own.
#pragma once

#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "convert/ZEBDataConvector.h"

// Writes the entries' shapes and labels as ZEBDataConvectorShp2Dxf does, every entity with
// the "Layer" field set to its entry's layer name. The count runs to 50 over the features of
// all entries, from 50 to 99 while the final file is composed, and ends at 100.
class ZEB_API ZEBDataConvectorShpList2Dxf : public ZEBDataConvector {
public:
    explicit ZEBDataConvectorShpList2Dxf(const char* pszDxfPath);
    ~ZEBDataConvectorShpList2Dxf() override;

    // Adds one shapefile; false for a NULL path or layer name (or no DXF path), a path already
    // in the list (compared byte for byte), or a NULL field array with a positive count.
    bool AddShp(const char* pszShpPath, const char* pszLayerName, const char* const* papszLabelFields,
                int nLabelFields, float fFontSize);

    // The callback is not used. False with no entries, when an entry does not open, or when
    // the target cannot be written or names a source; an existing target is then left as it was.
    bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) override;
    int GetProgressMax() override { return 100; }
    int GetProgress() override { return m_nProgress.load(std::memory_order_relaxed); }

    int GetEntryCount() const { return static_cast<int>(m_entries.size()); }

private:
    struct Entry {
        std::string shpPath;
        std::string layerName;
        std::vector<std::string> labelFields;
        float fontSize = 0;
    };

    bool m_hasDxfPath = false;
    std::string m_dxfPath;
    std::vector<Entry> m_entries;
};
