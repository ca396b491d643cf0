// Benchmark of the VTN writer: a polygon layer of about one million vertices written with six
// levels, timed in the same run as GDAL's MVT writer producing six zoom levels of the same
// source; and the removal ranking of one line of a million vertices, also with one NaN vertex.
// With --big it then writes big_poly (60,000 polygons, 13.2 million vertices) with 9 levels,
// each run in a child process of its own for its wall time and peak memory, against ogr2ogr's
// MVT writer to zoom 8 in the same run, and shows how the time grows with the input (a
// quarter, a half, all of it) and with the levels (6 to 9).
// Usage: bench_vtn_writer [work folder] [--big]
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_vtn_sources.h"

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

// The calling process's own peak resident memory in kB. The rusage of a child started by
// posix_spawn carries its parent's peak from before the exec, so the child reports this one.
long own_peak_kb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// Child mode: one conversion, exit status 0 on success; the peak goes to "<gsf>.peak".
int convert(const char* shp, const char* gsf, int levels) {
    ZEBShapeLayer* layer = ZEBShapeLayer::open(shp, false);
    if (layer == nullptr) return 3;
    ZEBVtnConvertEngine engine;
    const std::string g(gsf);
    bool released = false;
    const bool ok = engine.import_feature_layer(layer, std::wstring(g.begin(), g.end()).c_str(), levels, nullptr,
                                                nullptr, &released);
    if (!released) ZEBReleaseObject(layer);
    if (FILE* f = std::fopen((g + ".peak").c_str(), "w")) {
        std::fprintf(f, "%ld\n", own_peak_kb());
        std::fclose(f);
    }
    return ok ? 0 : 4;
}

struct Run {
    double seconds = -1;
    long peak_kb = 0;
    bool ok = false;
};

// Runs this program in child mode: wall time, peak resident memory and success of one set.
Run convert_in_child(const std::string& shp, const std::string& gsf, int levels) {
    char self[4096] = {};
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    Run r;
    if (len <= 0) return r;
    const std::string lv = std::to_string(levels);
    std::vector<char*> args = {self, const_cast<char*>("--convert"), const_cast<char*>(shp.c_str()),
                               const_cast<char*>(gsf.c_str()), const_cast<char*>(lv.c_str()), nullptr};
    // Each run writes a new set, as the peer writes into a new folder: replacing an earlier
    // set first frees its blocks, which is the file system's work, not the conversion's.
    const std::string stem = gsf.substr(0, gsf.size() - 4);
    for (const char* ext : {".gsf", ".ZUM", ".HWC", ".vpj", ".vcp"}) std::remove((stem + ext).c_str());
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, args.data(), environ) != 0) return r;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid) return r;
    r.seconds = seconds_since(t0);
    r.peak_kb = use.ru_maxrss;
    if (FILE* f = std::fopen((gsf + ".peak").c_str(), "r")) {
        long kb = 0;
        if (std::fscanf(f, "%ld", &kb) == 1 && kb > 0) r.peak_kb = kb;
        std::fclose(f);
        std::remove((gsf + ".peak").c_str());
    }
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

int big_runs(const std::string& dir) {
    const int counts[] = {15000, 30000, 60000};
    const char* names[] = {"big_poly_quarter", "big_poly_half", "big_poly"};
    std::string full;
    for (int k = 0; k < 3; ++k) {
        const std::string shp = dir + "/" + names[k] + ".shp";
        if (!bench_vtn::make_polygons(shp, counts[k])) return 5;
        full = shp;
    }
    std::printf("\nbig_poly: 60,000 polygons of %d vertices, one thread\n", bench_vtn::kRingVertices);
    Run nine;
    for (int k = 0; k < 3; ++k) {
        const Run r = convert_in_child(dir + "/" + names[k] + ".shp", dir + "/" + names[k] + "_9.gsf", 9);
        std::printf("  %-17s 9 levels: %7.2f s, peak %6.1f MB%s\n", names[k], r.seconds, r.peak_kb / 1024.0,
                    r.ok ? "" : " (failed)");
        if (k == 2) nine = r;
    }
    for (int levels = 6; levels <= 8; ++levels) {
        const Run r = convert_in_child(full, dir + "/big_poly_" + std::to_string(levels) + ".gsf", levels);
        std::printf("  big_poly          %d levels: %7.2f s, peak %6.1f MB%s\n", levels, r.seconds, r.peak_kb / 1024.0,
                    r.ok ? "" : " (failed)");
    }
    // Ten levels would pass the format's 2 GiB: the run must fail, and early.
    const Run ten = convert_in_child(full, dir + "/big_poly_10.gsf", 10);
    std::printf("  big_poly         10 levels: %7.2f s, %s\n", ten.seconds,
                ten.ok ? "written (unexpected)" : "refused");

    const std::string mvt = dir + "/big_poly_mvt";
    std::system(("rm -rf '" + mvt + "'").c_str());
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(("ogr2ogr -f MVT '" + mvt + "' '" + full +
                                "' -dsco MINZOOM=0 -dsco MAXZOOM=8 -dsco FORMAT=DIRECTORY > /dev/null 2>&1")
                                   .c_str());
    const double theirs = seconds_since(t0);
    std::system(("rm -rf '" + mvt + "'").c_str());
    std::printf("VTN writer, big_poly, 9 levels:   %.2f s\n", nine.seconds);
    std::printf("ogr2ogr MVT, zoom 0 to 8:         %.2f s (exit %d)\n", theirs, rc);
    std::printf("ratio VTN / MVT: %.3f\n", nine.seconds / theirs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--convert") == 0) return convert(argv[2], argv[3], std::atoi(argv[4]));
    bool big = false;
    std::string dir = "/tmp";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--big") == 0)
            big = true;
        else
            dir = argv[i];
    }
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
    return big ? big_runs(dir) : 0;
}
