// Reads every geometry and every cell of a large generated shapefile through ZEBShapeLayer
// and through GDAL's OGR shapefile driver, and prints both times and their ratio.
//
//   bench_shape_layer [folder] [records]
//
// The files (about 130 MB with the default 250000 records) are written into the folder
// (default: the system temporary folder) and removed afterwards.
#include <gdal.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <chrono>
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

struct Writer {
    std::ofstream out;
    explicit Writer(const std::string& path) : out(path, std::ios::binary | std::ios::trunc) {}
    void bytes(const unsigned char* b, std::size_t n) { out.write(reinterpret_cast<const char*>(b), std::streamsize(n)); }
};

// Polygons of 20 to 40 points on a circle, written straight in the file layout.
bool generate(const std::string& stem, unsigned records) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> npts(20, 40);
    std::uniform_real_distribution<double> pos(-170, 170), rad(0.01, 2);
    Writer shp(stem + ".shp"), shx(stem + ".shx"), dbf(stem + ".dbf");
    if (!shp.out || !shx.out || !dbf.out) return false;
    unsigned char header[100] = {};
    shp.bytes(header, 100);
    shx.bytes(header, 100);
    const int lengths[4] = {24, 10, 16, 8};
    const char* names[4] = {"NAME", "COUNT", "VALUE", "WHEN"};
    const char types[4] = {'C', 'N', 'F', 'D'};
    unsigned char dhead[32 + 4 * 32 + 1] = {};
    dhead[0] = 3;
    dhead[1] = 124;
    dhead[2] = dhead[3] = 1;
    zeb::put_u32le(dhead + 4, records);
    zeb::put_u16le(dhead + 8, sizeof dhead);
    zeb::put_u16le(dhead + 10, 1 + 24 + 10 + 16 + 8);
    for (int k = 0; k < 4; ++k) {
        std::memcpy(dhead + 32 + 32 * k, names[k], std::strlen(names[k]));
        dhead[32 + 32 * k + 11] = static_cast<unsigned char>(types[k]);
        dhead[32 + 32 * k + 16] = static_cast<unsigned char>(lengths[k]);
        dhead[32 + 32 * k + 17] = k == 2 ? 4 : 0;
    }
    dhead[sizeof dhead - 1] = 0x0D;
    dbf.bytes(dhead, sizeof dhead);
    double box[4] = {1e300, 1e300, -1e300, -1e300};
    uint32_t offset = 100;
    std::vector<unsigned char> rec;
    for (unsigned r = 0; r < records; ++r) {
        const int n = npts(rng);
        const double cx = pos(rng), cy = pos(rng) / 2, rr = rad(rng);
        rec.assign(52 + 4 + 16 * std::size_t(n), 0);
        zeb::put_u32be(rec.data(), r + 1);
        zeb::put_u32be(rec.data() + 4, static_cast<uint32_t>((rec.size() - 8) / 2));
        zeb::put_i32le(rec.data() + 8, 5);
        zeb::put_u32le(rec.data() + 44, 1);
        zeb::put_u32le(rec.data() + 48, n);
        double rb[4] = {1e300, 1e300, -1e300, -1e300};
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
        box[0] = std::min(box[0], rb[0]), box[1] = std::min(box[1], rb[1]);
        box[2] = std::max(box[2], rb[2]), box[3] = std::max(box[3], rb[3]);
        shp.bytes(rec.data(), rec.size());
        unsigned char e[8];
        zeb::put_u32be(e, offset / 2);
        zeb::put_u32be(e + 4, static_cast<uint32_t>((rec.size() - 8) / 2));
        shx.bytes(e, 8);
        offset += static_cast<uint32_t>(rec.size());
        char row[60];
        std::snprintf(row, sizeof row, " %-24.24s%10u%16.4f%04u%02u%02u", ("feature " + std::to_string(r % 5000)).c_str(),
                      r, cx * rr, 1990 + r % 30, 1 + r % 12, 1 + r % 28);
        dbf.bytes(reinterpret_cast<unsigned char*>(row), 59);
    }
    const unsigned char end = 0x1A;
    dbf.bytes(&end, 1);
    // Headers, now that the lengths and the box are known.
    for (int which = 0; which < 2; ++which) {
        unsigned char* h = header;
        zeb::put_u32be(h, 9994);
        zeb::put_u32be(h + 24, which == 0 ? offset / 2 : (100 + 8 * records) / 2);
        zeb::put_u32le(h + 28, 1000);
        zeb::put_i32le(h + 32, 5);
        for (int k = 0; k < 4; ++k) zeb::put_f64le(h + 36 + 8 * k, box[k]);
        Writer& w = which == 0 ? shp : shx;
        w.out.seekp(0);
        w.bytes(h, 100);
    }
    return shp.out.good() && shx.out.good() && dbf.out.good();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : pl::temp_dir();
    const unsigned records = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 250000;
    const std::string stem = dir + "/quendel_bench_shape";
    if (!generate(stem, records)) {
        std::fprintf(stderr, "cannot write %s.*\n", stem.c_str());
        return 1;
    }
    uint64_t size = 0;
    pl::file_size(stem + ".shp", size);
    std::printf("%u polygons, .shp %.1f MB\n", records, size / 1e6);

    // Ours.
    auto t0 = std::chrono::steady_clock::now();
    double sum_ours = 0;
    std::size_t cells_ours = 0;
    {
        ZEBShapeLayer* layer = ZEBShapeLayer::open((stem + ".shp").c_str());
        if (!layer) return 1;
        const int n = layer->GetGeometryCount();
        const unsigned fields = layer->get_field_count();
        for (int i = 0; i < n; ++i) {
            ZEBGeometry* g = layer->get_geometry(i);
            const unsigned parts = g->get_geometry_segment_count();
            for (unsigned p = 0; p < parts; ++p) {
                const unsigned cnt = g->get_geometry_segment_point_count(p);
                for (unsigned k = 0; k < cnt; ++k)
                    sum_ours += g->get_geometry_segment_point_x(p, k) + g->get_geometry_segment_point_y(p, k);
            }
            ZEBReleaseObject(g);
            ZEBDataRow* row = layer->get_datarow(i);
            for (unsigned f = 0; f < fields; ++f) cells_ours += std::strlen(row->get_cell_string(f));
            ZEBReleaseObject(row);
        }
        ZEBReleaseObject(layer);
    }
    const double ours = seconds_since(t0);

    // OGR.
    GDALAllRegister();
    t0 = std::chrono::steady_clock::now();
    double sum_ogr = 0;
    std::size_t cells_ogr = 0;
    {
        const char* drivers[] = {"ESRI Shapefile", nullptr};
        auto* ds = static_cast<GDALDataset*>(
            GDALOpenEx((stem + ".shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
        if (!ds) return 1;
        OGRLayer* layer = ds->GetLayer(0);
        const int fields = layer->GetLayerDefn()->GetFieldCount();
        for (OGRFeature* f = layer->GetNextFeature(); f; f = layer->GetNextFeature()) {
            OGRGeometry* g = f->GetGeometryRef();
            if (g && wkbFlatten(g->getGeometryType()) == wkbPolygon) {
                for (const OGRLinearRing* ring : *g->toPolygon())
                    for (int k = 0; k < ring->getNumPoints(); ++k) sum_ogr += ring->getX(k) + ring->getY(k);
            }
            for (int k = 0; k < fields; ++k) cells_ogr += std::strlen(f->GetFieldAsString(k));
            OGRFeature::DestroyFeature(f);
        }
        GDALClose(ds);
    }
    const double ogr = seconds_since(t0);

    for (const char* ext : {".shp", ".shx", ".dbf"}) pl::remove_regular_file(stem + ext);
    std::printf("ZEBShapeLayer %.3f s, OGR %.3f s, OGR/ours %.2f (target >= 2)\n", ours, ogr, ogr / ours);
    if (sum_ours != sum_ogr) std::printf("warning: coordinate sums differ (%.6f vs %.6f)\n", sum_ours, sum_ogr);
    (void)cells_ogr;
    (void)cells_ours;
    return 0;
}
