// Reads a long generated GPS text log with the dated reader and, as the peer, with GDAL's
// CSV driver into two arrays, each in a child process of its own, and prints the peak
// resident memory of each (the process's high-water mark and its growth during the read),
// the times and the ratios.
//
//   bench_gps_log [folder] [points] [ours]
//
// With "ours" only our reader runs, so that /usr/bin/time -v shows its peak alone.
// The log (about 10 MB with the default 160000 points) is written into the folder (default:
// the system temporary folder) and removed afterwards.
#include <gdal.h>
#include <ogr_api.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "coordinates/ZEBGpsLib.h"
#include "platform/PlatformFile.h"

namespace {

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k(key);
    while (std::getline(in, line))
        if (line.compare(0, k.size(), k) == 0) return std::strtol(line.c_str() + k.size(), nullptr, 10);
    return -1;
}

struct Result {
    long points = 0, peak_kb = 0, growth_kb = 0;
    double seconds = 0;
};

// Runs read() in a child and returns what it measured.
template <class Read>
Result in_child(Read read) {
    int fds[2];
    Result r;
    if (::pipe(fds) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Result c;
        const long before = status_kb("VmRSS:");
        const auto t0 = std::chrono::steady_clock::now();
        c.points = read();
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        c.peak_kb = status_kb("VmHWM:");
        c.growth_kb = c.peak_kb - before;
        if (::write(fds[1], &c, sizeof c) != sizeof c) _exit(1);
        _exit(0);
    }
    ::close(fds[1]);
    if (pid > 0 && ::read(fds[0], &r, sizeof r) != sizeof r) r = Result();
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : pl::temp_dir();
    const long count = argc > 2 ? std::atol(argv[2]) : 160000;
    const bool only_ours = argc > 3 && std::string(argv[3]) == "ours";
    const std::string path = folder + "/quendel_bench_gps.csv";
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "bench_gps_log: cannot write %s\n", path.c_str());
            return 1;
        }
        for (long i = 0; i < count; ++i)
            std::fprintf(out, "%.6f,%.6f,0,0,0,0,0,0,0,0,0,0,%02ld%02ld%02ld.00,A\n", 116.0 + i * 1e-6,
                         39.0 + i * 1e-6, (i / 3600) % 24, (i / 60) % 60, i % 60);
        std::fclose(out);
    }
    const time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = 0;
    const time_t from = timegm(&day), to = from + 86399;

    const Result ours = in_child([&] {
        const std::wstring wide = zeb::widen(path.c_str());
        double* xs = nullptr;
        double* ys = nullptr;
        const int n = ZEBGpsLib::ReadGpsXYByDate(wide.c_str(), from, to, 0, xs, ys);
        ZEBFree(xs);
        ZEBFree(ys);
        return long(n);
    });
    const Result peer = only_ours ? Result() : in_child([&] {
        GDALAllRegister();
        const char* drivers[] = {"CSV", nullptr};
        const char* options[] = {"HEADERS=NO", "AUTODETECT_TYPE=YES", nullptr};
        GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, drivers, options, nullptr);
        if (!ds) return 0L;
        std::vector<double> xs, ys;
        OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
        while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
            xs.push_back(OGR_F_GetFieldAsDouble(f, 0));
            ys.push_back(OGR_F_GetFieldAsDouble(f, 1));
            OGR_F_Destroy(f);
        }
        GDALClose(ds);
        return long(xs.size());
    });
    std::remove(path.c_str());
    std::printf("GPS log of %ld points (data: %.2f MB of coordinates)\n", count, 2.0 * 8 * count / 1e6);
    std::printf("%-22s %10s %12s %14s %9s\n", "reader", "points", "peak MB", "growth MB", "seconds");
    for (const auto& [name, r] : {std::pair{"ZEBGpsLib (ours)", ours}, std::pair{"OGR CSV (peer)", peer}})
        if (!only_ours || r.points > 0)
                std::printf("%-22s %10ld %12.2f %14.2f %9.3f\n", name, r.points, r.peak_kb / 1024.0,
                        r.growth_kb / 1024.0, r.seconds);
    if (peer.growth_kb > 0 && peer.seconds > 0)
        std::printf("ratio ours/peer: growth %.2f, time %.2f\n", double(ours.growth_kb) / peer.growth_kb,
                    ours.seconds / peer.seconds);
    return ours.points == count ? 0 : 1;
}
