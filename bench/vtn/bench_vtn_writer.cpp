// Benchmark of the VTN writer: a polygon layer of about one million vertices written with six
// levels, timed in the same run as GDAL's MVT writer producing six zoom levels of the same
// source; and the removal ranking of one line of a million vertices, also with one NaN vertex.
// Usage: bench_vtn_writer [work folder]
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "layers/ZEBShapeLayer.h"
#include "vtn/ZEBVertexRank.h"
#include "vtn/ZEBVtnConvertEngine.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 2000 star-shaped polygons of 500 vertices in web-mercator metres.
bool make_source(const std::string& path) {
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (ds == nullptr) return false;
    OGRSpatialReference srs;
    srs.importFromEPSG(3857);
    OGRLayer* layer = ds->CreateLayer("stars", &srs, wkbPolygon, nullptr);
    OGRFieldDefn f("ID", OFTInteger);
    layer->CreateField(&f);
    const double span = 2e6;
    for (int k = 0; k < 2000; ++k) {
        const double cx = -span + (k % 50) * (2 * span / 50), cy = -span + (k / 50) * (2 * span / 40);
        OGRLinearRing ring;
        for (int i = 0; i < 500; ++i) {
            const double a = -2 * M_PI * i / 500, r = 20000 * (1 + 0.3 * std::sin(7 * a + k));
            ring.addPoint(cx + r * std::cos(a), cy + r * std::sin(a));
        }
        ring.closeRings();
        OGRPolygon poly;
        poly.addRing(&ring);
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        feat->SetField("ID", k);
        feat->SetGeometry(&poly);
        if (layer->CreateFeature(feat) != OGRERR_NONE) return false;
        OGRFeature::DestroyFeature(feat);
    }
    GDALClose(ds);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    GDALAllRegister();
    const std::string shp = dir + "/bench_stars.shp";
    if (!make_source(shp)) return 1;

    auto t0 = std::chrono::steady_clock::now();
    ZEBShapeLayer* layer = ZEBShapeLayer::open(shp.c_str(), false);
    ZEBVtnConvertEngine engine;
    const std::wstring gsf = std::wstring(dir.begin(), dir.end()) + L"/bench_stars.gsf";
    if (layer == nullptr || !engine.import_feature_layer(layer, gsf.c_str(), 6, nullptr, nullptr)) return 2;
    const double ours = seconds_since(t0);

    const std::string mvt = dir + "/bench_stars_mvt";
    std::system(("rm -rf '" + mvt + "'").c_str());
    t0 = std::chrono::steady_clock::now();
    const int rc = std::system(("ogr2ogr -f MVT '" + mvt + "' '" + shp +
                                "' -dsco MINZOOM=0 -dsco MAXZOOM=5 -dsco FORMAT=DIRECTORY > /dev/null 2>&1")
                                   .c_str());
    const double theirs = seconds_since(t0);
    std::printf("VTN writer, 1M vertices, 6 levels: %.3f s\n", ours);
    std::printf("ogr2ogr MVT, 6 zoom levels:        %.3f s (exit %d)\n", theirs, rc);
    std::printf("ratio VTN / MVT: %.3f\n", ours / theirs);

    const int n = 1000000;
    VertexRankSetCount(n);
    for (int i = 0; i < n; ++i) VertexRankSetPoint(i, i * 0.01 + std::sin(i * 0.37), 3 * std::cos(i * 0.11));
    t0 = std::chrono::steady_clock::now();
    VertexRankByRemoval();
    const double finite = seconds_since(t0);
    std::printf("ranking 1M vertices of one line: %.3f s\n", finite);
    // The same line with one NaN vertex ranks in the same time.
    VertexRankSetPoint(n / 2, NAN, 0);
    t0 = std::chrono::steady_clock::now();
    VertexRankByRemoval();
    const double with_nan = seconds_since(t0);
    std::printf("ranking it with one NaN vertex:  %.3f s (ratio %.3f)\n", with_nan, with_nan / finite);
    return 0;
}
