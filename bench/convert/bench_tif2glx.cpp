// Benchmark of the raster-to-GLX conversion: a GeoTIFF of about 108 MB (6000 x 6000 RGB)
// converted with ConvertTifToGlx, timed in the same run as gdaladdo building nearest-neighbour
// overviews down to one 100-pixel block on a copy of the same file.
// Usage: bench_tif2glx [work folder]
#include <gdal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/ZEBDataConvectorTif2Glx.h"

namespace {

constexpr int kSize = 6000;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Uncompressed, striped RGB with a gradient so that no block is uniform.
bool make_source(const std::string& path) {
    GDALDriverH drv = GDALGetDriverByName("GTiff");
    const char* opts[] = {"PHOTOMETRIC=RGB", "INTERLEAVE=PIXEL", nullptr};
    GDALDatasetH ds = GDALCreate(drv, path.c_str(), kSize, kSize, 3, GDT_Byte, const_cast<char**>(opts));
    if (ds == nullptr) return false;
    double gt[6] = {500000, 1, 0, 4000000 + kSize, 0, -1};
    GDALSetGeoTransform(ds, gt);
    std::vector<unsigned char> row(size_t(kSize) * 3);
    int bands[3] = {1, 2, 3};
    bool ok = true;
    for (int y = 0; y < kSize && ok; ++y) {
        for (int x = 0; x < kSize; ++x) {
            row[size_t(x) * 3] = static_cast<unsigned char>(x * 255 / kSize);
            row[size_t(x) * 3 + 1] = static_cast<unsigned char>(y * 255 / kSize);
            row[size_t(x) * 3 + 2] = static_cast<unsigned char>((x ^ y) & 0xFF);
        }
        ok = GDALDatasetRasterIO(ds, GF_Write, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Byte, 3, bands, 3,
                                 kSize * 3, 1) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    GDALAllRegister();
    const std::string src = dir + "/bench_tif2glx_src.tif";
    const std::string copy = dir + "/bench_tif2glx_copy.tif";
    const std::string glx = dir + "/bench_tif2glx.glx";
    if (!make_source(src)) {
        std::fprintf(stderr, "cannot write %s\n", src.c_str());
        return 1;
    }
    std::error_code ec;
    std::printf("source: %s, %.1f MB\n", src.c_str(), double(std::filesystem::file_size(src, ec)) / 1e6);

    auto t0 = std::chrono::steady_clock::now();
    const int ok = ConvertTifToGlx(src.c_str(), glx.c_str());
    const double ours = seconds_since(t0);
    if (!ok) {
        std::fprintf(stderr, "ConvertTifToGlx failed\n");
        return 1;
    }

    std::filesystem::copy_file(src, copy, std::filesystem::copy_options::overwrite_existing, ec);
    // Factors 2 .. 64 bring 6000 pixels below one 100-pixel block, as the pyramid does.
    const std::string cmd = "gdaladdo -q -r nearest '" + copy + "' 2 4 8 16 32 64";
    t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double theirs = seconds_since(t0);
    if (rc != 0) {
        std::fprintf(stderr, "gdaladdo failed\n");
        return 1;
    }

    std::printf("ConvertTifToGlx: %.2f s (%.1f MB)\n", ours,
                double(std::filesystem::file_size(glx, ec)) / 1e6);
    std::printf("gdaladdo -r nearest: %.2f s\n", theirs);
    std::printf("ratio ConvertTifToGlx / gdaladdo: %.2f\n", ours / theirs);
    std::filesystem::remove(src, ec);
    std::filesystem::remove(copy, ec);
    std::filesystem::remove(glx, ec);
    return 0;
}
