// Benchmark of raster drawing: a 1024 x 768 view of a 6144 x 6144 RGB GLX pyramid drawn at a
// zoomed-out level and at full resolution, timed in the same run as gdal_translate -outsize
// 1024 768 of the same window from the GeoTIFF with overviews. The GIS-library raster layer on
// the same GeoTIFF is shown for reference.
// Usage: bench_raster_draw [work folder]
#include <gdal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../tests/raster/raster_layer_util.h"
#include "raster/ZEBRasterGlx.h"
#include "raster/ZEBRasterLayer.h"

namespace {

constexpr int kSize = 6144, kW = 1024, kH = 768, kRuns = 7;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Best wall time of kRuns calls, in milliseconds.
template <class F>
double best_ms(F f) {
    double best = 1e300;
    for (int k = 0; k < kRuns; ++k) {
        const double t0 = now();
        f();
        best = std::min(best, (now() - t0) * 1000);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const std::string tif = dir + "/bench_raster_draw.tif", glx = dir + "/bench_raster_draw.glx";
    const std::string out = dir + "/bench_raster_draw_out.tif";
    GDALAllRegister();
    std::printf("preparing %d x %d RGB GeoTIFF with overviews and its GLX pyramid ...\n", kSize, kSize);
    if (!quendel_test::write_cell_tif(tif, kSize, kSize, 0, kSize, 48, true) ||
        !ZEBRasterGlx::import_gdal_tiff(glx.c_str(), tif.c_str(), 256, 256, nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "cannot prepare %s or %s\n", tif.c_str(), glx.c_str());
        return 1;
    }
    ZEBLayer* pyramid = ZEBLayer::open(glx.c_str());
    ZEBLayer* gdal_layer = ZEBLayer::open(tif.c_str());
    if (!pyramid || !gdal_layer) {
        std::fprintf(stderr, "cannot open the layers\n");
        return 1;
    }
    struct View {
        const char* what;
        double scale;
    };
    const View views[] = {{"zoomed out (scale 6)", 6}, {"full resolution (scale 1)", 1}};
    int status = 0;
    for (const View& v : views) {
        // The window: 1024 x 768 frame pixels at the scale, centred on the raster.
        const double ww = kW * v.scale, wh = kH * v.scale;
        const double x0 = (kSize - ww) / 2, y0 = (kSize - wh) / 2;
        const double ours = best_ms([&] { quendel_test::draw_layer(pyramid, kW, kH, kSize / 2.0, kSize / 2.0, v.scale); });
        const double layer = best_ms([&] { quendel_test::draw_layer(gdal_layer, kW, kH, kSize / 2.0, kSize / 2.0, v.scale); });
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd, "gdal_translate -q -r nearest -srcwin %.0f %.0f %.0f %.0f -outsize %d %d '%s' '%s'",
                      x0, y0, ww, wh, kW, kH, tif.c_str(), out.c_str());
        const double peer = best_ms([&] {
            if (std::system(cmd) != 0) status = 1;
        });
        std::printf("%-26s GLX layer %8.2f ms | gdal_translate %8.2f ms | ratio %5.2fx | GIS-library layer %8.2f ms\n",
                    v.what, ours, peer, peer / ours, layer);
    }
    ZEBReleaseObject(pyramid);
    ZEBReleaseObject(gdal_layer);
    std::error_code ec;
    for (const std::string& p : {tif, glx, out}) std::filesystem::remove(p, ec);
    std::filesystem::remove(tif + ".ovr", ec);
    return status;
}
