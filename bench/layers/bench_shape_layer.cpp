// Reads every geometry and every cell of large generated shapefiles through ZEBShapeLayer and
// through GDAL's C API, five times each in one run, and prints both medians and their ratio:
//   big_poly: 60,000 polygons, about 13.2 million vertices (215 MB), 4 fields, read per vertex
//             with every cell, per vertex without cells, and through get_points with every cell;
//   big_pt:   3 million points, 8 fields, every cell.
//
//   bench_shape_layer [folder] [--keep]
//
// The files are written into the folder (default: the system temporary folder) and removed
// afterwards unless --keep is given.
#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base_lib/ZEBEndian.h"
#include "layers/ZEBShapeLayer.h"
#include "platform/PlatformFile.h"

namespace {

// Measures how fast two readers walk the same shapefiles, and checks that they saw the same
// coordinates. generate streams the .shp, .shx and .dbf side by side through three Writers, then
// goes back to fill in the headers. compare times read_ours and read_gdal in turn, each run
// opening and closing the file itself, so that cost is part of the figure. Both return a Reading
// whose coordinate sum is built in the same order, which lets the sums be compared exactly.
struct Writer {
    std::ofstream out;
    explicit Writer(const std::string& path) : out(path, std::ios::binary | std::ios::trunc) {}
    void bytes(const unsigned char* b, std::size_t n) { out.write(reinterpret_cast<const char*>(b), std::streamsize(n)); }
};

// Polygons of min_pts to max_pts points on a circle, or points (max_pts 0), written straight in
// the file layout, with `fields` attribute fields cycling through the four dBASE types.
bool generate(const std::string& stem, unsigned records, int min_pts, int max_pts, int fields) {
    // The fixed seed makes repeated runs of one build write the same data.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> npts(min_pts, std::max(min_pts, max_pts));
    std::uniform_real_distribution<double> pos(-170, 170), rad(0.01, 2);
    // With points the vertex count distribution is never drawn from.
    const bool points = max_pts == 0;
    const int type = points ? 1 : 5;
    Writer shp(stem + ".shp"), shx(stem + ".shx"), dbf(stem + ".dbf");
    if (!shp.out || !shx.out || !dbf.out) return false;
    // Zeros hold the place of the two 100 byte headers until the lengths and the box are known.
    unsigned char header[100] = {};
    shp.bytes(header, 100);
    shx.bytes(header, 100);
    const int kLengths[4] = {24, 10, 16, 8};
    const char kTypes[4] = {'C', 'N', 'F', 'D'};
    // 32 bytes of header, 32 for each field and one terminator: 161 bytes for 4 fields.
    std::vector<unsigned char> dhead(32 + 32 * std::size_t(fields) + 1, 0);
    // Starts at 1 for the deletion flag; 4 fields give 1 + 24 + 10 + 16 + 8 = 59 bytes. The cell
    // formats below must print exactly these widths, or every later record is read shifted.
    int record_length = 1;
    for (int k = 0; k < fields; ++k) record_length += kLengths[k % 4];
    dhead[0] = 3;
    dhead[1] = 124;
    dhead[2] = dhead[3] = 1;
    zeb::put_u32le(dhead.data() + 4, records);
    zeb::put_u16le(dhead.data() + 8, static_cast<uint16_t>(dhead.size()));
    zeb::put_u16le(dhead.data() + 10, static_cast<uint16_t>(record_length));
    for (int k = 0; k < fields; ++k) {
        // Field 5 becomes COUNT1. A name has to fit the 11 bytes before the type byte.
        const std::string name = std::string(k % 4 == 0 ? "NAME" : k % 4 == 1 ? "COUNT" : k % 4 == 2 ? "VALUE" : "WHEN") +
                                 std::to_string(k / 4);
        std::memcpy(dhead.data() + 32 + 32 * k, name.data(), name.size());
        dhead[32 + 32 * std::size_t(k) + 11] = static_cast<unsigned char>(kTypes[k % 4]);
        dhead[32 + 32 * std::size_t(k) + 16] = static_cast<unsigned char>(kLengths[k % 4]);
        // The decimal count, 4 for the VALUE fields, matches the %16.4f used for their cells.
        dhead[32 + 32 * std::size_t(k) + 17] = k % 4 == 2 ? 4 : 0;
    }
    dhead.back() = 0x0D;
    dbf.bytes(dhead.data(), dhead.size());
    // An inverted box, so the first record's bounds replace every side.
    double box[4] = {1e300, 1e300, -1e300, -1e300};
    // Counted in bytes and in 64 bits; the files store it halved, in 16-bit words.
    uint64_t offset = 100;
    std::vector<unsigned char> rec;
    std::string row;
    for (unsigned r = 0; r < records; ++r) {
        // cy is halved to stay within -85 to 85. Points draw a radius too, which only goes into
        // their VALUE cells.
        const double cx = pos(rng), cy = pos(rng) / 2, rr = rad(rng);
        double rb[4] = {1e300, 1e300, -1e300, -1e300};
        if (points) {
            // 8 bytes of record header, 4 of shape type and two doubles.
            rec.assign(28, 0);
            zeb::put_i32le(rec.data() + 8, 1);
            zeb::put_f64le(rec.data() + 12, cx);
            zeb::put_f64le(rec.data() + 20, cy);
            rb[0] = rb[2] = cx;
            rb[1] = rb[3] = cy;
        } else {
            const int n = npts(rng);
            // 52 bytes cover the record header, type, box and the two counts; the next 4 are the
            // start index of the only part, left at 0. Vertices follow from byte 56.
            rec.assign(52 + 4 + 16 * std::size_t(n), 0);
            zeb::put_i32le(rec.data() + 8, 5);
            zeb::put_u32le(rec.data() + 44, 1);
            zeb::put_u32le(rec.data() + 48, n);
            for (int i = 0; i < n; ++i) {
                // Clockwise, closed.
                const double a = i == n - 1 ? 0 : -2 * 3.14159265358979 * i / (n - 1);
                const double x = cx + rr * std::cos(a), y = cy + rr * std::sin(a);
                zeb::put_f64le(rec.data() + 56 + 16 * i, x);
                zeb::put_f64le(rec.data() + 64 + 16 * i, y);
                rb[0] = std::min(rb[0], x), rb[1] = std::min(rb[1], y);
                rb[2] = std::max(rb[2], x), rb[3] = std::max(rb[3], y);
            }
            for (int k = 0; k < 4; ++k) zeb::put_f64le(rec.data() + 12 + 8 * k, rb[k]);
        }
        zeb::put_u32be(rec.data(), r + 1);
        // The length leaves out the 8 byte record header and counts 16-bit words: a point gives
        // (28 - 8) / 2 = 10, a polygon of 120 vertices (1976 - 8) / 2 = 984.
        zeb::put_u32be(rec.data() + 4, static_cast<uint32_t>((rec.size() - 8) / 2));
        box[0] = std::min(box[0], rb[0]), box[1] = std::min(box[1], rb[1]);
        box[2] = std::max(box[2], rb[2]), box[3] = std::max(box[3], rb[3]);
        shp.bytes(rec.data(), rec.size());
        unsigned char e[8];
        // Must be written before offset moves on, since it is the start of this record; the first
        // one is 100 / 2 = 50.
        zeb::put_u32be(e, static_cast<uint32_t>(offset / 2));
        zeb::put_u32be(e + 4, static_cast<uint32_t>((rec.size() - 8) / 2));
        shx.bytes(e, 8);
        offset += rec.size();
        // A blank as the first byte marks the record as not deleted.
        row = " ";
        char cell[40];
        for (int k = 0; k < fields; ++k) {
            // Each cell is padded to its field width. Days stay within 1 to 28, so every month
            // gets a valid date: record 13 with k = 3 gives 20030217.
            switch (k % 4) {
                case 0: std::snprintf(cell, sizeof cell, "%-24.24s", ("feature " + std::to_string((r + k) % 5000)).c_str()); break;
                case 1: std::snprintf(cell, sizeof cell, "%10u", r + unsigned(k)); break;
                case 2: std::snprintf(cell, sizeof cell, "%16.4f", cx * rr + k); break;
                default: std::snprintf(cell, sizeof cell, "%04u%02u%02u", 1990 + r % 30, 1 + r % 12, 1 + (r + k) % 28); break;
            }
            row += cell;
        }
        dbf.bytes(reinterpret_cast<const unsigned char*>(row.data()), row.size());
    }
    // The dBASE end-of-file mark.
    const unsigned char end = 0x1A;
    dbf.bytes(&end, 1);
    // Headers, now that the lengths and the box are known.
    for (int which = 0; which < 2; ++which) {
        unsigned char* h = header;
        zeb::put_u32be(h, 9994);
        // Widened to 64 bits before multiplying. The index has 8 bytes per record, so 3,000,000
        // records give 12,000,050 words.
        zeb::put_u32be(h + 24, static_cast<uint32_t>(which == 0 ? offset / 2 : (100 + 8 * uint64_t(records)) / 2));
        zeb::put_u32le(h + 28, 1000);
        zeb::put_i32le(h + 32, type);
        for (int k = 0; k < 4; ++k) zeb::put_f64le(h + 36 + 8 * k, box[k]);
        Writer& w = which == 0 ? shp : shx;
        // Overwrites only the 100 reserved bytes; the records after them stay.
        w.out.seekp(0);
        w.bytes(h, 100);
    }
    // The streams close when the Writers go out of scope, so the files are complete on disk for
    // the readers that follow.
    return shp.out.good() && shx.out.good() && dbf.out.good();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Selects the calls read_ours makes. On GDAL's side only the difference between with and without
// cells matters.
enum class Access { PerVertex, PerVertexNoCells, Points };

struct Reading {
    double sum = 0;        // sum of every x and y
    std::size_t cells = 0; // total length of every cell text
};

Reading read_ours(const std::string& shp, Access access) {
    Reading out;
    ZEBShapeLayer* layer = ZEBShapeLayer::open(shp.c_str());
    if (!layer) return out;
    const int n = layer->GetGeometryCount();
    const unsigned fields = layer->get_field_count();
    for (int i = 0; i < n; ++i) {
        ZEBGeometry* g = layer->get_geometry(unsigned(i));
        // A sum per geometry, as a caller would keep it; both readers add in the same order.
        double sum = 0;
        if (access == Access::Points) {
            // One array covers the vertices of all segments, so a single loop replaces the calls
            // per segment and vertex below.
            const _ZEB_POINT_D* pts = g->get_points();
            const unsigned cnt = g->get_geometry_point_count();
            for (unsigned k = 0; k < cnt; ++k) sum += pts[k].x + pts[k].y;
        } else {
            const unsigned parts = g->get_geometry_segment_count();
            for (unsigned p = 0; p < parts; ++p) {
                const unsigned cnt = g->get_geometry_segment_point_count(p);
                for (unsigned k = 0; k < cnt; ++k)
                    sum += g->get_geometry_segment_point_x(p, k) + g->get_geometry_segment_point_y(p, k);
            }
        }
        out.sum += sum;
        ZEBReleaseObject(g);
        if (access == Access::PerVertexNoCells) continue;
        ZEBDataRow* row = layer->get_datarow(unsigned(i));
        // Cell texts are measured while the row is still held, and the row is released only
        // afterwards.
        for (unsigned f = 0; f < fields; ++f) out.cells += std::strlen(row->get_cell_string(f));
        ZEBReleaseObject(row);
    }
    ZEBReleaseObject(layer);
    return out;
}

Reading read_gdal(const std::string& shp, bool cells) {
    Reading out;
    const char* drivers[] = {"ESRI Shapefile", nullptr};
    GDALDatasetH ds = GDALOpenEx(shp.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    if (!ds) return out;
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    const int fields = OGR_FD_GetFieldCount(OGR_L_GetLayerDefn(layer));
    // Without cells GDAL is told to skip the attributes, so it is not timed for parsing values
    // that nobody reads.
    if (!cells) {
        std::vector<std::string> names;
        for (int k = 0; k < fields; ++k) names.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(OGR_L_GetLayerDefn(layer), k)));
        std::vector<const char*> list;
        // A second loop, because growing names in the first one could move its strings and leave
        // earlier pointers dangling. The list must end in a null pointer.
        for (const std::string& name : names) list.push_back(name.c_str());
        list.push_back(nullptr);
        OGR_L_SetIgnoredFields(layer, list.data());
    }
    // Kept across features so that their memory is reused.
    std::vector<double> xs, ys;
    for (OGRFeatureH f = OGR_L_GetNextFeature(layer); f; f = OGR_L_GetNextFeature(layer)) {
        OGRGeometryH g = OGR_F_GetGeometryRef(f);
        const int rings = g ? OGR_G_GetGeometryCount(g) : 0;
        double sum = 0;
        // The extra pass at -1 is for a geometry without parts, such as a point, which is read
        // directly. A polygon skips that pass and is read ring by ring; a missing geometry ends as
        // a null part and adds nothing.
        for (int r = -1; r < rings; ++r) {
            OGRGeometryH part = r < 0 ? (rings == 0 ? g : nullptr) : OGR_G_GetGeometryRef(g, r);
            if (part == nullptr) continue;
            const int cnt = OGR_G_GetPointCount(part);
            xs.resize(std::size_t(cnt));
            ys.resize(std::size_t(cnt));
            OGR_G_GetPoints(part, xs.data(), sizeof(double), ys.data(), sizeof(double), nullptr, 0);
            // x and y are added to each other first, as in read_ours; another grouping could round
            // differently and make the sums disagree.
            for (int k = 0; k < cnt; ++k) sum += xs[std::size_t(k)] + ys[std::size_t(k)];
        }
        out.sum += sum;
        // GDAL may reuse the returned text at the next call, so each length is taken at once.
        if (cells)
            for (int k = 0; k < fields; ++k) out.cells += std::strlen(OGR_F_GetFieldAsString(f, k));
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    return out;
}

// Works on its own copy, so the caller's order is kept. Needs at least one value; five give the
// third smallest, an even count the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Five alternating runs of ours and GDAL's; prints the medians and GDAL's time over ours, with
// the speed-up aimed at when target is above 0.
void compare(const char* what, const std::string& shp, Access access, double target) {
    std::vector<double> ours, theirs;
    Reading a, b;
    for (int run = 0; run < 5; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        a = read_ours(shp, access);
        ours.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        // Both PerVertex and Points are set against the same GDAL read with cells.
        b = read_gdal(shp, access != Access::PerVertexNoCells);
        theirs.push_back(seconds_since(t0));
    }
    const double o = median(ours), t = median(theirs);
    // Above 1 means this library was faster: 0.5 s against 1.5 s prints 3.00.
    std::printf("%-34s ours %.3f s, GDAL %.3f s, GDAL/ours %.2f", what, o, t, t / o);
    if (target > 0) std::printf(" (target >= %.0f)", target);
    std::printf("\n");
    // Compares the last run of each side for exact equality. A difference only prints a warning
    // and leaves the exit status alone.
    if (a.sum != b.sum) std::printf("  warning: coordinate sums differ (%.6f vs %.6f)\n", a.sum, b.sum);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = pl::temp_dir();
    bool keep = false;
    // Anything other than --keep is taken as the folder, and the last one given wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        else dir = argv[i];
    }
    GDALAllRegister();
    const std::string poly = dir + "/big_poly", pt = dir + "/big_pt";
    // The maximum of 0 vertices selects points for the second set. Polygons average 220 vertices,
    // which makes about 13.2 million.
    if (!generate(poly, 60000, 120, 320, 4) || !generate(pt, 3000000, 0, 0, 8)) {
        std::fprintf(stderr, "cannot write the shapefiles into %s\n", dir.c_str());
        return 1;
    }
    uint64_t size = 0;
    pl::file_size(poly + ".shp", size);
    std::printf("big_poly: 60000 polygons, .shp %.1f MB; big_pt: 3000000 points, 8 fields\n", size / 1e6);
    compare("big_poly per vertex, every cell", poly + ".shp", Access::PerVertex, 2);
    compare("big_poly per vertex, no cells", poly + ".shp", Access::PerVertexNoCells, 0);
    compare("big_poly get_points, every cell", poly + ".shp", Access::Points, 3);
    compare("big_pt get_points, every cell", pt + ".shp", Access::Points, 4);
    if (!keep)
        for (const std::string& stem : {poly, pt})
            for (const char* ext : {".shp", ".shx", ".dbf"}) pl::remove_regular_file(stem + ext);
    return 0;
}
