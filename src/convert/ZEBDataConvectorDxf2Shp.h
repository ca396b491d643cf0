// DXF to shapefile: the points, lines or polygons of a DXF drawing's first layer.
#pragma once

#include <cstdint>

#include "base_lib/ZEBExport.h"
#include "convert/ZEBDataConvector.h"

class OGRLayer;
class OGRFeature;
class OGRGeometry;

// Copies one geometry kind (1 points, 2 lines, 3 polygons) with every attribute field from the
// DXF's first layer into a new shapefile. Lines also take polygons (written as their rings);
// members of block insertions are written one by one with the inserting feature's attributes;
// multi-part geometries stay multi-part records (multipoints become one point record each).
class ZEB_API ZEBDataConvectorDxf2Shp : public ZEBDataConvector {
public:
    ZEBDataConvectorDxf2Shp(const char* pszDxfPath, const char* pszShpPath, int nKind);
    ~ZEBDataConvectorDxf2Shp() override;

    bool Run(GDALProgressFunc pfnProgress, void* pProgressArg) override;
    int GetProgressMax() override { return 100; }
    int GetProgress() override { return m_nProgress.load(std::memory_order_relaxed); }

    // Writes geometry (and, for collections, each member) when it is of the requested kind.
    // False when the target layer refused a feature.
    bool WriteFeature(OGRLayer* poSrcLayer, OGRLayer* poDstLayer, int nKind, OGRFeature* poFeature,
                      OGRGeometry* poGeometry);
    // 1 point, 2 line, 3 polygon (single, multi-part or curved, 2D or with Z/M), else -1.
    static int GetGeometryKind(OGRGeometry* poGeometry);

private:
    bool WriteOne(OGRLayer* poSrcLayer, OGRLayer* poDstLayer, OGRFeature* poFeature,
                  const OGRGeometry* poGeometry);

    const char* m_pszDxfPath;
    const char* m_pszShpPath;
    int32_t m_nKind;
    int64_t m_nWritten = 0;  // geometries written by the current run
};

// Builds ZEBDataConvectorDxf2Shp and runs it by the conversion run path; 1 on success.
ZEB_EXPORT_C int ConvertDxfToShp(const char* pszDxfPath, const char* pszShpPath, int nKind);
