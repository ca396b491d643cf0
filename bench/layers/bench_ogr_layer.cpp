// Reads every geometry (all vertices of every ring) and every cell of two generated shapefiles,
// one of 3M points and one of polygons with 13M vertices in all, through ZEBOgrLayer and
// through GDAL's C API directly, and prints both times and their ratio for each.
//
//   bench_ogr_layer [folder] [points] [polygon vertices]
//
// The files (about 350 MB with the defaults) are written into the folder (default: the system
// temporary folder) with GDAL and removed afterwards.
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layers/ZEBOgrLayer.h"

namespace {

// Generates a point file and a polygon file and reads each through both interfaces, adding up
// coordinates and counting vertices, text bytes and features in a Sums. The totals force both
// readers to touch the data and also serve as a check that they saw the same thing. Both add up
// one ring at a time through sum_points, in file order, so even the floating-point sums can be
// compared exactly. A timed read covers opening and closing the file. Differing results make the
// exit status 1; a slow ratio does not.
struct Sums {
    double coords = 0;
    std::size_t vertices = 0, text = 0, features = 0;
};

// The same summation on both sides, into a local, so that neither loop waits on memory.
template <class F>
double sum_points(unsigned n, F at) {
    double acc = 0;
    for (unsigned k = 0; k < n; ++k) acc += at(k);
    return acc;
}

bool generate(const std::string& path, bool polygons, std::size_t target) {
    GDALAllRegister();
    GDALDriverH drv = GDALGetDriverByName("ESRI Shapefile");
    GDALDatasetH ds = GDALCreate(drv, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (ds == nullptr) return false;
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "bench", nullptr, polygons ? wkbPolygon : wkbPoint, nullptr);
    OGRFieldDefnH name = OGR_Fld_Create("NAME", OFTString), count = OGR_Fld_Create("COUNT", OFTInteger),
                  value = OGR_Fld_Create("VALUE", OFTReal);
    OGR_Fld_SetWidth(name, 16);
    OGR_Fld_SetWidth(value, 12);
    OGR_Fld_SetPrecision(value, 3);
    for (OGRFieldDefnH f : {name, count, value}) {
        // The layer copies the definition, so it can be destroyed at once. Creation order gives
        // NAME, COUNT and VALUE the indices 0, 1 and 2.
        OGR_L_CreateField(layer, f, TRUE);
        OGR_Fld_Destroy(f);
    }
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    // Polygons of an outer ring of 800 points and a hole of 200.
    const std::size_t per = polygons ? 1000 : 1;
    // The division rounds down: 13,000,000 vertices give 13,000 polygons, and 2,500 would give 2.
    // A polygon target below 1,000 produces no features.
    const std::size_t n = target / per;
    bool ok = layer != nullptr;
    for (std::size_t i = 0; ok && i < n; ++i) {
        OGRFeatureH f = OGR_F_Create(defn);
        OGR_F_SetFieldString(f, 0, ("feature " + std::to_string(i)).c_str());
        OGR_F_SetFieldInteger(f, 1, int(i));
        // Multiples of 0.125 need at most three decimals, so the field's precision stores them
        // without loss; the largest is 9999 * 0.125 = 1249.875.
        OGR_F_SetFieldDouble(f, 2, 0.125 * double(i % 10000));
        // A grid of 1000 columns and 500 rows, 0.36 apart. Feature 1234 lies in column 234 of row
        // 1, at -95.76, -89.64. After 500,000 features the rows start again from the bottom.
        const double cx = double(i % 1000) * 0.36 - 180, cy = double(i / 1000 % 500) * 0.36 - 90;
        OGRGeometryH g;
        if (polygons) {
            g = OGR_G_CreateGeometry(wkbPolygon);
            for (int ring = 0; ring < 2; ++ring) {
                const int m = ring == 0 ? 800 : 200;
                // An outer radius of 0.15 is less than half the grid step of 0.36, so neighbouring
                // polygons do not touch, and the hole lies well inside.
                const double r = ring == 0 ? 0.15 : 0.05;
                OGRGeometryH lr = OGR_G_CreateGeometry(wkbLinearRing);
                for (int k = 0; k < m; ++k) {
                    // The closing point is part of m: for m = 800 the angle at k = 799 is 0 again,
                    // so the ring has 799 distinct points and ends exactly where it began. The
                    // sign makes outer rings clockwise and holes counter-clockwise, the shapefile
                    // convention.
                    const double a = (ring == 0 ? -1 : 1) * 2 * M_PI * double(k % (m - 1)) / double(m - 1);
                    OGR_G_AddPoint_2D(lr, cx + r * std::cos(a), cy + r * std::sin(a));
                }
                OGR_G_AddGeometryDirectly(g, lr);
            }
        } else {
            g = OGR_G_CreateGeometry(wkbPoint);
            // The small shift keeps points apart once the grid repeats: features 0 and 500,000
            // share a cell but differ by 0.05 in x.
            OGR_G_SetPoint_2D(g, 0, cx + 1e-7 * double(i), cy);
        }
        // The feature now owns the geometry and its rings, and frees them when it is destroyed.
        OGR_F_SetGeometryDirectly(f, g);
        ok = OGR_L_CreateFeature(layer, f) == OGRERR_NONE;
        OGR_F_Destroy(f);
    }
    // Closing writes out what is still buffered, so it has to come before either reader opens the
    // file.
    GDALClose(ds);
    return ok;
}

// Fetches each geometry and row by index, holding them in smart pointers that release them at the
// end of the iteration. A layer that does not open gives all zeros.
Sums read_ours(const std::string& path) {
    Sums s;
    std::unique_ptr<ZEBOgrLayer, ZEBObjectReleaser> layer(ZEBOgrLayer::open(path.c_str()));
    if (!layer) return s;
    const int n = layer->GetGeometryCount();
    const unsigned fields = layer->get_field_count();
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<ZEBGeometry, ZEBObjectReleaser> g(layer->get_geometry(unsigned(i)));
        // A feature without a geometry adds no vertices, but its row is still read and it still
        // counts as a feature.
        if (g) {
            const _ZEB_POINT_D* p = g->get_points();
            for (unsigned part = 0; part < g->get_geometry_segment_count(); ++part) {
                // The parts share one point array, and each part's offset is counted in points
                // from its start.
                const _ZEB_POINT_D* q = p + g->get_geometry_segment_offset(part);
                s.coords += sum_points(g->get_geometry_segment_point_count(part), [q](unsigned k) { return q[k].x + q[k].y; });
            }
            s.vertices += g->get_geometry_point_count();
        }
        std::unique_ptr<ZEBDataRow, ZEBObjectReleaser> row(layer->get_datarow(unsigned(i)));
        for (unsigned k = 0; row && k < fields; ++k) s.text += std::strlen(row->get_cell_string(k));
        ++s.features;
    }
    return s;
}

// Descends until a geometry has no children, so a polygon is handled ring by ring while a point is
// read directly. The caller passes in xs and ys so that their capacity is reused from one ring to
// the next instead of being allocated each time.
void add_gdal_geometry(OGRGeometryH g, std::vector<double>& xs, std::vector<double>& ys, Sums& s) {
    const int parts = OGR_G_GetGeometryCount(g);
    if (parts > 0) {
        for (int k = 0; k < parts; ++k) add_gdal_geometry(OGR_G_GetGeometryRef(g, k), xs, ys, s);
        return;
    }
    const int m = OGR_G_GetPointCount(g);
    xs.resize(std::size_t(std::max(m, 0)));
    ys.resize(xs.size());
    // The strides of one double fill two separate arrays, and the null pointer leaves out z.
    if (m > 0) OGR_G_GetPoints(g, xs.data(), sizeof(double), ys.data(), sizeof(double), nullptr, 0);
    s.coords += sum_points(unsigned(std::max(m, 0)), [&](unsigned k) { return xs[k] + ys[k]; });
    s.vertices += std::size_t(std::max(m, 0));
}

Sums read_gdal(const std::string& path) {
    Sums s;
    const char* drivers[] = {"ESRI Shapefile", nullptr};
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    if (ds == nullptr) return s;
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    const int fields = OGR_FD_GetFieldCount(OGR_L_GetLayerDefn(layer));
    std::vector<double> xs, ys;
    // The feature is destroyed in the loop's step, after the body. The geometry reference belongs
    // to the feature and is valid only until then.
    for (OGRFeatureH f; (f = OGR_L_GetNextFeature(layer)) != nullptr; OGR_F_Destroy(f)) {
        if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) add_gdal_geometry(g, xs, ys, s);
        for (int k = 0; k < fields; ++k) s.text += std::strlen(OGR_F_GetFieldAsString(f, k));
        ++s.features;
    }
    GDALClose(ds);
    return s;
}

// Returns the shortest time, while out keeps the result of the last run. With runs = 0 it returns
// 1e300 and leaves out untouched.
template <class F>
double best_of(int runs, F f, Sums& out) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        out = f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    // An argument wins over TMPDIR, and an empty TMPDIR counts as unset.
    const std::string folder = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const std::size_t points = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3000000;
    const std::size_t vertices = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 13000000;
    struct Case {
        const char* name;
        bool polygons;
        std::size_t size;
    } cases[] = {{"points", false, points}, {"polygons", true, vertices}};
    int status = 0;
    for (const Case& c : cases) {
        const std::string path = folder + "/quendel_bench_ogr_" + c.name + ".shp";
        std::printf("%s: generating %zu %s...\n", c.name, c.size, c.polygons ? "vertices" : "points");
        // Generation can take a while, so the line is pushed out first even when stdout is a pipe.
        std::fflush(stdout);
        if (!generate(path, c.polygons, c.size)) {
            std::fprintf(stderr, "bench_ogr_layer: cannot write %s\n", path.c_str());
            return 1;
        }
        Sums ours, peer;
        // Alternating runs, best of five each, so that both read from a warm cache.
        double t_ours = 1e300, t_peer = 1e300;
        // Each best_of call does a single read and the minimum is kept here; asking it for five
        // runs would put all reads of one side back to back.
        for (int r = 0; r < 5; ++r) {
            t_peer = std::min(t_peer, best_of(1, [&] { return read_gdal(path); }, peer));
            t_ours = std::min(t_ours, best_of(1, [&] { return read_ours(path); }, ours));
        }
        // Comparing doubles with == works only while both readers add in the same order and
        // grouping; changing the summation on one side alone can make it fail through rounding.
        const bool same = ours.features == peer.features && ours.vertices == peer.vertices &&
                          ours.text == peer.text && ours.coords == peer.coords;
        std::printf("%s: %zu features, %zu vertices: ZEBOgrLayer %.3f s, GDAL C API %.3f s, ratio %.3f%s\n",
                    c.name, ours.features, ours.vertices, t_ours, t_peer, t_ours / t_peer,
                    same ? "" : "  (RESULTS DIFFER)");
        // The mismatch is remembered but does not stop the loop, so the other case still runs.
        if (!same) status = 1;
        const std::string stem = path.substr(0, path.size() - 4);
        // Setting the variable to any value, even an empty one, keeps the generated files.
        if (!std::getenv("QUENDEL_BENCH_KEEP")) for (const char* ext : {".shp", ".shx", ".dbf"}) std::remove((stem + ext).c_str());
    }
    return status;
}
