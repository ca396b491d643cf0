// Benchmark of the shapefile-to-KML conversion: a generated layer of 6,000 polygons (1.3 million
// vertices, every fifth polygon with a hole) and four text fields, converted with
// ConvertShpToKml and, in the same run, with ogr2ogr -f KML. Each conversion runs in a child
// process of its own, so that its peak resident memory is its own.
// Usage: bench_shp2kml [work folder]
#include <gdal.h>
#include <ogr_api.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "convert/QuendelConvertDll.h"

namespace {

// Writes one shapefile in the parent, then runs the two converters one after the other, each in a
// forked child. The parent learns about a child only through its exit status and the resource
// usage that wait4 returns, which in_child packs into a ChildRun. The source has to be closed
// before the first fork, since both children read it from disk. Results are printed and the work
// files removed only when both conversions succeed.
constexpr int kPolygons = 6000;
// The closing point is not counted. Outer rings store 215 points and holes 17, so the total is
// 6000 * 215 + 1200 * 17 = 1,310,400 vertices.
constexpr int kRingVertices = 214;  // outer ring; holes have 16

// ok starts as false, so an early return after a failed fork or wait reads as a failed run.
struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peak_kb = 0;
};

template <class Body>
ChildRun in_child(Body body) {
    ChildRun r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return r;
    // _exit skips the exit handlers and the stdio flush, so text still buffered from the parent is
    // not printed a second time by the child.
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child, whereas RUSAGE_CHILDREN would give the largest peak
    // among all children waited for so far.
    if (wait4(pid, &status, 0, &usage) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The exit code is meaningful only after a normal exit, so a child killed by a signal counts
    // as failed.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peak_kb = usage.ru_maxrss;
    return r;
}

// Adds n distinct points plus a closing one. At k = n the remainder is 0, so the last point
// repeats the first exactly, without the rounding error of sin and cos at a full turn.
void add_ring(OGRGeometryH polygon, double cx, double cy, double radius, int n, bool clockwise) {
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (int k = 0; k <= n; ++k) {
        const double a = (clockwise ? -1 : 1) * 2 * M_PI * (k % n) / n;
        // Seven waves of 10 percent: radius 0.04 varies between 0.036 and 0.044. Neighbours 0.1
        // apart therefore stay separate, and a hole of at most 0.011 stays inside its outer ring.
        const double r = radius * (1 + 0.1 * std::sin(7 * a));
        OGR_G_AddPoint_2D(ring, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    OGR_G_AddGeometryDirectly(polygon, ring);
}

// Polygons in longitude and latitude on a grid of 100 columns; no .prj, so neither side
// reprojects.
long make_source(const std::string& path) {
    GDALDriverH drv = GDALGetDriverByName("ESRI Shapefile");
    GDALDatasetH ds = GDALCreate(drv, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (ds == nullptr) return 0;
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "bench", nullptr, wkbPolygon, nullptr);
    // The order of the names fixes the field indices 0 to 3 used below.
    for (const char* name : {"NAME", "KIND", "SIZE", "NOTE"}) {
        OGRFieldDefnH f = OGR_Fld_Create(name, OFTString);
        OGR_Fld_SetWidth(f, 40);
        OGR_L_CreateField(layer, f, TRUE);
        OGR_Fld_Destroy(f);
    }
    long vertices = 0;
    for (int i = 0; i < kPolygons; ++i) {
        OGRFeatureH feat = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        const std::string id = std::to_string(i);
        OGR_F_SetFieldString(feat, 0, ("parcel " + id).c_str());
        // Two of three features carry & and <, which have to be escaped in KML because it is XML.
        OGR_F_SetFieldString(feat, 1, i % 3 == 0 ? "field" : "wood & <scrub>");
        OGR_F_SetFieldString(feat, 2, std::to_string(1000 + i * 7).c_str());
        OGR_F_SetFieldString(feat, 3, ("surveyed " + std::to_string(1990 + i % 30)).c_str());
        OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
        // Feature 250 falls in column 50 of row 2, so its centre is 15.0, 40.2.
        const double cx = 10 + 0.1 * (i % 100), cy = 40 + 0.1 * (i / 100);
        add_ring(poly, cx, cy, 0.04, kRingVertices, true);
        vertices += kRingVertices + 1;
        if (i % 5 == 0) {
            add_ring(poly, cx, cy, 0.01, 16, false);
            vertices += 17;
        }
        OGR_F_SetGeometryDirectly(feat, poly);
        if (OGR_L_CreateFeature(layer, feat) != OGRERR_NONE) vertices = 0;
        OGR_F_Destroy(feat);
    }
    GDALClose(ds);
    return vertices;
}

double mb(const std::string& path) {
    std::error_code ec;
    return double(std::filesystem::file_size(path, ec)) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    GDALAllRegister();
    const std::string src = dir + "/bench_shp2kml_src.shp";
    const std::string ours_kml = dir + "/bench_shp2kml_ours.kml";
    const std::string gdal_kml = dir + "/bench_shp2kml_gdal.kml";
    const long vertices = make_source(src);
    if (vertices == 0) {
        std::fprintf(stderr, "cannot write %s\n", src.c_str());
        return 1;
    }
    std::printf("source: %d polygons, %ld vertices, %.1f MB\n", kPolygons, vertices, mb(src));

    const ChildRun ours = in_child([&] {
        const char* paths[] = {src.c_str()};
        const char* none[] = {nullptr};
        const char* d1[] = {"NAME"};
        const char* d2[] = {"KIND"};
        const char* d3[] = {"SIZE"};
        const char* d4[] = {"NOTE"};
        const char* captions[] = {"Name: ", "Kind: ", "Size: ", "Note: "};
        return ConvertShpToKml(paths, none, none, 1, none, 0, ours_kml.c_str(), d1, d2, d3, d4, captions) == 1;
    });
    const ChildRun theirs = in_child([&] {
        // On success execlp replaces the child and never returns; the return below is reached only
        // if ogr2ogr could not be started, and makes the child exit with 1.
        execlp("ogr2ogr", "ogr2ogr", "-q", "-f", "KML", gdal_kml.c_str(), src.c_str(), static_cast<char*>(nullptr));
        return false;
    });
    if (!ours.ok || !theirs.ok) {
        std::fprintf(stderr, "%s failed\n", ours.ok ? "ogr2ogr" : "ConvertShpToKml");
        return 1;
    }
    // Linux gives ru_maxrss in kB, hence the division by 1024; file sizes from mb() are in units
    // of 10^6 bytes.
    std::printf("ConvertShpToKml: %.2f s, peak RSS %.1f MB (%.1f MB written)\n", ours.seconds,
                ours.peak_kb / 1024.0, mb(ours_kml));
    std::printf("ogr2ogr -f KML:  %.2f s, peak RSS %.1f MB (%.1f MB written)\n", theirs.seconds,
                theirs.peak_kb / 1024.0, mb(gdal_kml));
    std::printf("ratio ConvertShpToKml / ogr2ogr: %.2f (time), %.2f (peak RSS)\n", ours.seconds / theirs.seconds,
                double(ours.peak_kb) / double(theirs.peak_kb));
    for (const char* ext : {".shp", ".shx", ".dbf"}) std::filesystem::remove(dir + "/bench_shp2kml_src" + ext);
    std::filesystem::remove(ours_kml);
    std::filesystem::remove(gdal_kml);
    return 0;
}
