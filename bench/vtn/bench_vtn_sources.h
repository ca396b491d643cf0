// Polygon sources of the VTN benchmarks: rows of star-shaped rings of 220 vertices (the closing
// one included) in web-mercator metres, 300 to a row, every 37th one large enough to reach
// across many cells, with a few fields. The first n polygons of the full pattern, so a smaller
// source is a part of the larger one.
#pragma once

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace bench_vtn {

constexpr int kRingVertices = 220;

// Writes path unless it already holds a shapefile; false on failure.
inline bool make_polygons(const std::string& path, int n) {
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 100) return true;
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (ds == nullptr) return false;
    OGRSpatialReference srs;
    srs.importFromEPSG(3857);
    OGRLayer* layer = ds->CreateLayer("polygons", &srs, wkbPolygon, nullptr);
    OGRFieldDefn id("ID", OFTInteger), name("NAME", OFTString), area("AREA", OFTReal), cls("CLASS", OFTInteger);
    name.SetWidth(16);
    area.SetWidth(16);
    area.SetPrecision(3);
    for (OGRFieldDefn* f : {&id, &name, &area, &cls}) layer->CreateField(f);
    const double step = 20000;
    for (int k = 0; k < n; ++k) {
        const double cx = -3e6 + (k % 300) * step, cy = -2e6 + (k / 300) * step;
        const double base = k % 37 == 0 ? 5 * step : 0.45 * step;
        OGRLinearRing ring;
        for (int i = 0; i < kRingVertices - 1; ++i) {
            const double a = -2 * M_PI * i / (kRingVertices - 1), r = base * (1 + 0.25 * std::sin(7 * a + k));
            ring.addPoint(cx + r * std::cos(a), cy + r * std::sin(a));
        }
        ring.closeRings();
        OGRPolygon poly;
        poly.addRing(&ring);
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        char label[32];
        std::snprintf(label, sizeof label, "polygon %d", k);
        feat->SetField("ID", k);
        feat->SetField("NAME", label);
        feat->SetField("AREA", poly.get_Area());
        feat->SetField("CLASS", k % 7);
        feat->SetGeometry(&poly);
        const bool ok = layer->CreateFeature(feat) == OGRERR_NONE;
        OGRFeature::DestroyFeature(feat);
        if (!ok) {
            GDALClose(ds);
            return false;
        }
    }
    GDALClose(ds);
    return true;
}

}  // namespace bench_vtn
