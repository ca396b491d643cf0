// Benchmark of the shapefile-to-DXF export with labels: 6,000 polygons of about 217 vertices
// each (1.3 million vertices) with a NAME field, converted with ConvertShpToDxf, timed in the
// same run as ogr2ogr writing the same file to DXF with the same label style through OGR_STYLE
// (polygons as polylines in both). Then every label point read back from our drawing is tested
// against its polygon with GEOS (through OGR).
// Usage: bench_shp2dxf [work folder]
#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "convert/QuendelConvertDll.h"

namespace {

constexpr int kPolygons = 6000;
constexpr int kVertices = 217;  // per ring, the closing vertex included
constexpr int kRounds = 5;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Rotated ellipses on a grid, each with a label text.
bool make_source(const std::string& path) {
    GDALDriverH drv = GDALGetDriverByName("ESRI Shapefile");
    GDALDatasetH ds = GDALCreate(drv, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (ds == nullptr) return false;
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "parcels", nullptr, wkbPolygon, nullptr);
    OGRFieldDefnH fd = OGR_Fld_Create("NAME", OFTString);
    OGR_Fld_SetWidth(fd, 24);
    OGR_L_CreateField(layer, fd, TRUE);
    OGR_Fld_Destroy(fd);
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    bool ok = true;
    for (int i = 0; i < kPolygons && ok; ++i) {
        const double cx = (i % 80) * 100.0 + 50, cy = (i / 80) * 100.0 + 50;
        const double a = 20 + 25 * unit(rng), b = 10 + 20 * unit(rng), rot = 3.14159265 * unit(rng);
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        for (int k = 0; k < kVertices - 1; ++k) {
            const double t = -2 * 3.14159265 * k / (kVertices - 1);  // clockwise, as shapefiles keep outer rings
            const double x = a * std::cos(t), y = b * std::sin(t);
            OGR_G_AddPoint_2D(ring, cx + x * std::cos(rot) - y * std::sin(rot), cy + x * std::sin(rot) + y * std::cos(rot));
        }
        OGR_G_CloseRings(ring);
        OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
        OGR_G_AddGeometryDirectly(poly, ring);
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        OGR_F_SetGeometryDirectly(f, poly);
        const std::string name = "Parcel " + std::to_string(i);
        OGR_F_SetFieldString(f, 0, name.c_str());
        ok = OGR_L_CreateFeature(layer, f) == OGRERR_NONE;
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    return ok;
}

// Label points of our drawing inside their polygons, in feature order.
int labels_inside(const std::string& shp, const std::string& dxf, int& labels) {
    static const char* const kDxf[] = {"DXF", nullptr};
    GDALDatasetH src = GDALOpenEx(shp.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    GDALDatasetH out = GDALOpenEx(dxf.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, kDxf, nullptr, nullptr);
    int inside = 0;
    labels = 0;
    if (src != nullptr && out != nullptr) {
        OGRLayerH s = GDALDatasetGetLayer(src, 0), d = GDALDatasetGetLayer(out, 0);
        while (OGRFeatureH f = OGR_L_GetNextFeature(d)) {
            const std::string text = OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, "Text"));
            if (!text.empty()) {
                OGRFeatureH p = OGR_L_GetNextFeature(s);
                if (p != nullptr) {
                    ++labels;
                    if (OGR_G_Contains(OGR_F_GetGeometryRef(p), OGR_F_GetGeometryRef(f))) ++inside;
                    OGR_F_Destroy(p);
                }
            }
            OGR_F_Destroy(f);
        }
    }
    if (src) GDALClose(src);
    if (out) GDALClose(out);
    return inside;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    GDALAllRegister();
    const std::string shp = dir + "/bench_shp2dxf_src.shp";
    const std::string ours = dir + "/bench_shp2dxf_ours.dxf";
    const std::string peer = dir + "/bench_shp2dxf_peer.dxf";
    if (!make_source(shp)) {
        std::fprintf(stderr, "cannot write %s\n", shp.c_str());
        return 1;
    }
    const std::string cmd = "ogr2ogr --config DXF_WRITE_HATCH NO -f DXF '" + peer + "' '" + shp +
                            "' -sql \"SELECT *, CONCAT('LABEL(f:\\\"Arial\\\",t:\\\"{', NAME, '}\\\",s:2.500000g)') AS OGR_STYLE"
                            " FROM bench_shp2dxf_src\" 2>/dev/null";
    // Best of five each, alternating, so that a busy moment of the machine hits both alike.
    double best_ours = 1e30, best_peer = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(ours);
        auto t0 = std::chrono::steady_clock::now();
        if (!ConvertShpToDxf(shp.c_str(), ours.c_str(), "NAME", 2.5f)) {
            std::fprintf(stderr, "ConvertShpToDxf failed\n");
            return 1;
        }
        best_ours = std::min(best_ours, seconds_since(t0));
        std::filesystem::remove(peer);
        t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "ogr2ogr failed: %s\n", cmd.c_str());
            return 1;
        }
        best_peer = std::min(best_peer, seconds_since(t0));
    }
    int labels = 0;
    const int inside = labels_inside(shp, ours, labels);
    std::printf("%d polygons, %d vertices, label field NAME\n", kPolygons, kPolygons * kVertices);
    std::printf("ConvertShpToDxf : %.3f s (best of %d)\n", best_ours, kRounds);
    std::printf("ogr2ogr -f DXF  : %.3f s (best of %d)\n", best_peer, kRounds);
    std::printf("ratio           : %.2f (goal <= 1.10)\n", best_ours / best_peer);
    std::printf("labels inside   : %d of %d\n", inside, labels);
    return 0;
}
