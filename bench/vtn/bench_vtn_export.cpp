// Benchmark of the VTN export: big_poly (60,000 polygons, 13.2 million vertices) written as a
// 9-level set, then that set written back to a shapefile with its table, timed in the same run
// as ogr2ogr copying the source shapefile (the same features and fields). The export writes
// the Z shape types of a set, so it moves about twice the bytes of the copy.
// Usage: bench_vtn_export [work folder]
#include <gdal_priv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_vtn_sources.h"
#include "layers/ZEBShapeLayer.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    GDALAllRegister();
    const std::string shp = dir + "/big_poly.shp", gsf = dir + "/big_poly_export.gsf";
    if (!bench_vtn::make_polygons(shp, 60000)) return 1;
    {
        ZEBShapeLayer* layer = ZEBShapeLayer::open(shp.c_str(), false);
        ZEBVtnConvertEngine engine;
        bool released = false;
        const bool ok = layer != nullptr && engine.import_feature_layer(layer, std::wstring(gsf.begin(), gsf.end()).c_str(),
                                                                        9, nullptr, nullptr, &released);
        if (layer != nullptr && !released) ZEBReleaseObject(layer);
        if (!ok) return 2;
    }

    // Three runs a side, medians. The first export reads the set from the disk (a set this
    // large is written past the file cache), the later ones from the cache, as the copy does.
    const std::string back = dir + "/big_poly_back.shp";
    std::vector<double> ours_runs, theirs_runs;
    for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        ZEBVtnLayer* set = ZEBVtnLayer::open(gsf.c_str(), false);
        ZEBVtnConvertEngine engine;
        const bool ok = set != nullptr && engine.export_shapefile(set, back.c_str(), nullptr, nullptr);
        if (set != nullptr) ZEBReleaseObject(set);
        ours_runs.push_back(seconds_since(t0));
        if (!ok) return 3;
    }
    const std::string copy = dir + "/big_poly_ogr_copy.shp";
    int rc = 0;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        rc = std::system(("ogr2ogr -overwrite '" + copy + "' '" + shp + "' > /dev/null 2>&1").c_str());
        theirs_runs.push_back(seconds_since(t0));
    }
    std::printf("first export, the set read from the disk: %.3f s\n", ours_runs[0]);
    std::sort(ours_runs.begin(), ours_runs.end());
    std::sort(theirs_runs.begin(), theirs_runs.end());
    const double ours = ours_runs[1], theirs = theirs_runs[1];
    std::printf("VTN export, big_poly (9 levels) to shapefile: %.3f s (median of 3)\n", ours);
    std::printf("ogr2ogr copying big_poly.shp:                 %.3f s (median of 3, exit %d)\n", theirs, rc);
    std::printf("ratio export / copy: %.3f\n", ours / theirs);
    return 0;
}
