// Benchmark of the DXF-to-shapefile conversion: 6,000 generated polygons of about 220 vertices
// each (1.32 million vertices) written to a DXF of about 56 MB by ogr2ogr, then converted to
// polygons five times each by ConvertDxfToShp, by the host's `quendel dxf2shp` (beside this
// program) and by ogr2ogr -nlt POLYGON in the same run; prints the medians and the ratios.
// Usage: bench_dxf2shp [work folder] [--keep]
#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "convert/ZEBDataConvectorDxf2Shp.h"
#include "platform/PlatformFile.h"

namespace {

// Builds one DXF from generated polygons, then times three converters on that same file in five
// rounds, one after the other within each round. All times are wall-clock times from the steady
// clock; the two command-line converters are charged for starting a shell and a process, while
// ConvertDxfToShp runs inside this process. The shapefile must be complete and closed before
// ogr2ogr turns it into the DXF. A failed step ends the program with status 1, but a ratio above
// the target is only printed.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes the vector by value, so sorting leaves the caller's list in run order. With five times,
// index 5 / 2 = 2 is the third smallest; an even count would give the upper of the two middle
// values. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Circles of 120 to 320 vertices with a name and a number, as a shapefile.
bool make_polygons(const std::string& shp, int count) {
    GDALDriverH drv = GDALGetDriverByName("ESRI Shapefile");
    GDALDatasetH ds = GDALCreate(drv, shp.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (ds == nullptr) return false;
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "med_poly", nullptr, wkbPolygon, nullptr);
    OGRFieldDefnH name = OGR_Fld_Create("NAME", OFTString);
    OGRFieldDefnH number = OGR_Fld_Create("NUMBER", OFTInteger);
    OGR_L_CreateField(layer, name, TRUE);
    OGR_L_CreateField(layer, number, TRUE);
    // The layer keeps its own copy of each definition, so these handles are freed here.
    OGR_Fld_Destroy(name);
    OGR_Fld_Destroy(number);
    // The fixed seed gives the same polygons on every run with the same standard library, which
    // keeps timings comparable.
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> npts(120, 320);
    std::uniform_real_distribution<double> pos(0, 100000), rad(10, 500);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        OGR_F_SetFieldString(f, 0, ("parcel " + std::to_string(i)).c_str());
        OGR_F_SetFieldInteger(f, 1, i);
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        const int n = npts(rng);
        // The draws happen in this order, so reordering them would change the generated data.
        const double cx = pos(rng), cy = pos(rng), r = rad(rng);
        for (int k = 0; k < n; ++k) {
            // The negative sign makes the ring clockwise, as shapefiles expect of outer rings. The
            // loop stops one step short of the start, and OGR_G_CloseRings adds the closing
            // vertex: n = 120 stores 121 points.
            const double a = -2 * 3.14159265358979 * k / n;
            OGR_G_AddPoint_2D(ring, cx + r * std::cos(a), cy + r * std::sin(a));
        }
        OGR_G_CloseRings(ring);
        OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
        // Ownership passes from ring to polygon and then to feature, so destroying the feature
        // frees all three.
        OGR_G_AddGeometryDirectly(poly, ring);
        OGR_F_SetGeometryDirectly(f, poly);
        ok = OGR_L_CreateFeature(layer, f) == OGRERR_NONE;
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    return ok;
}

// Takes the path without its extension. The error_code overload keeps a missing sidecar file from
// throwing.
void remove_shapefile(const std::string& stem) {
    std::error_code ec;
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"}) std::filesystem::remove(stem + ext, ec);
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
    const std::string src = dir + "/med_poly_src", dxf = dir + "/med_poly.dxf";
    const std::string ours_stem = dir + "/med_poly_ours", theirs_stem = dir + "/med_poly_ogr";
    remove_shapefile(src);
    std::error_code ec;
    std::filesystem::remove(dxf, ec);
    // The || runs ogr2ogr only once the shapefile has been written.
    if (!make_polygons(src + ".shp", 6000) ||
        std::system(("ogr2ogr -f DXF '" + dxf + "' '" + src + ".shp' 2>/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "cannot write %s\n", dxf.c_str());
        return 1;
    }
    remove_shapefile(src);
    std::printf("source: %s, %.1f MB\n", dxf.c_str(), double(std::filesystem::file_size(dxf, ec)) / 1e6);

    std::vector<double> ours, host, theirs;
    const std::string cmd = "ogr2ogr -q -overwrite '" + theirs_stem + ".shp' '" + dxf + "' -nlt POLYGON 2>/dev/null";
    const std::string host_cmd =
        "'" + pl::executable_dir() + "/quendel' dxf2shp '" + dxf + "' '" + ours_stem + "_host.shp' polygons 2>/dev/null";
    for (int run = 0; run < 5; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        if (!ConvertDxfToShp(dxf.c_str(), (ours_stem + ".shp").c_str(), 3)) {
            std::fprintf(stderr, "ConvertDxfToShp failed\n");
            return 1;
        }
        ours.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        if (std::system(host_cmd.c_str()) != 0) {
            std::fprintf(stderr, "quendel dxf2shp failed\n");
            return 1;
        }
        host.push_back(seconds_since(t0));
        // The old output is deleted before the clock starts, so the deletion is not charged to
        // ogr2ogr.
        remove_shapefile(theirs_stem);
        t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "ogr2ogr failed\n");
            return 1;
        }
        theirs.push_back(seconds_since(t0));
    }
    const double o = median(ours), q = median(host), t = median(theirs);
    std::printf("ogr2ogr -nlt POLYGON %.3f s\n", t);
    // A ratio below 1 means our side was faster: 2.2 s against 2.0 s prints 1.10.
    std::printf("ConvertDxfToShp %.3f s, ours/ogr2ogr %.2f (target <= 1.1)\n", o, o / t);
    std::printf("quendel dxf2shp %.3f s, host/ogr2ogr %.2f (target <= 1.1)\n", q, q / t);
    if (!keep) {
        remove_shapefile(ours_stem);
        std::filesystem::remove(dxf, ec);
    }
    // These two outputs go even with --keep, which spares only the DXF and the shapefile from
    // ConvertDxfToShp.
    remove_shapefile(ours_stem + "_host");
    remove_shapefile(theirs_stem);
    return 0;
}
