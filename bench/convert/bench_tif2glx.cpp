// Benchmark of the raster-to-GLX conversion: a GeoTIFF of about 113 MB (6144 x 6144 RGB)
// converted with ConvertTifToGlx, timed five times each in the same run as gdaladdo building
// nearest-neighbour overviews down to one 100-pixel block on a copy of the same file (inside
// the copy, and as an external .ovr with -ro); prints the medians and the ratios, and the peak
// memory of the conversion next to the size of the source.
// Usage: bench_tif2glx [work folder] [--keep]
#include <gdal.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/ZEBDataConvectorTif2Glx.h"
#include "platform/PlatformFile.h"

namespace {

constexpr int kSize = 6144;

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a shell command five times on a fresh copy of src, timing only the command.
bool time_on_copies(const std::string& src, const std::string& copy, const std::string& cmd, std::vector<double>& times) {
    std::error_code ec;
    for (int run = 0; run < 5; ++run) {
        std::filesystem::copy_file(src, copy, std::filesystem::copy_options::overwrite_existing, ec);
        std::filesystem::remove(copy + ".ovr", ec);
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) return false;
        times.push_back(seconds_since(t0));
    }
    return true;
}

// Peak resident memory in MB of the host converting src, or -1; the host sits beside this program.
double host_peak_mb(const std::string& src, const std::string& glx) {
    const std::string host = pl::executable_dir() + "/quendel";
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execl(host.c_str(), host.c_str(), "tif2glx", src.c_str(), glx.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(usage.ru_maxrss) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        else dir = argv[i];
    }
    GDALAllRegister();
    const std::string src = dir + "/bench_tif2glx_src.tif";
    const std::string copy = dir + "/bench_tif2glx_copy.tif";
    const std::string glx = dir + "/bench_tif2glx.glx";
    // Written by a child process, so that this one stays small: a child's peak memory counts
    // what it shared with its parent when it started.
    const pid_t writer = fork();
    if (writer == 0) _exit(make_source(src) ? 0 : 1);
    int status = 1;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cannot write %s\n", src.c_str());
        return 1;
    }
    std::error_code ec;
    const double source_mb = double(std::filesystem::file_size(src, ec)) / 1e6;
    std::printf("source: %s, %.1f MB\n", src.c_str(), source_mb);

    const double peak_mb = host_peak_mb(src, glx);
    std::vector<double> ours;
    for (int run = 0; run < 5; ++run) {
        // A fresh target, as gdaladdo gets a fresh copy.
        std::filesystem::remove(glx, ec);
        const auto t0 = std::chrono::steady_clock::now();
        if (!ConvertTifToGlx(src.c_str(), glx.c_str())) {
            std::fprintf(stderr, "ConvertTifToGlx failed\n");
            return 1;
        }
        ours.push_back(seconds_since(t0));
    }

    // Factors 2 .. 64 bring 6144 pixels below one 100-pixel block, as the pyramid does.
    std::vector<double> inside, outside;
    if (!time_on_copies(src, copy, "gdaladdo -q -r nearest '" + copy + "' 2 4 8 16 32 64", inside) ||
        !time_on_copies(src, copy, "gdaladdo -q -ro -r nearest '" + copy + "' 2 4 8 16 32 64", outside)) {
        std::fprintf(stderr, "gdaladdo failed\n");
        return 1;
    }
    const double o = median(ours), in = median(inside), out = median(outside);
    std::printf("ConvertTifToGlx: %.3f s (%.1f MB written)\n", o, double(std::filesystem::file_size(glx, ec)) / 1e6);
    std::printf("gdaladdo -r nearest on a copy: %.3f s, ours/gdaladdo %.2f (target <= 1)\n", in, o / in);
    std::printf("gdaladdo -ro -r nearest: %.3f s, ours/gdaladdo -ro %.2f\n", out, o / out);
    std::printf("peak resident memory of 'quendel tif2glx': %.1f MB (source %.1f MB)\n", peak_mb, source_mb);
    std::filesystem::remove(copy, ec);
    std::filesystem::remove(copy + ".ovr", ec);
    if (!keep) {
        std::filesystem::remove(src, ec);
        std::filesystem::remove(glx, ec);
    }
    return 0;
}
