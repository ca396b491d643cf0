// Attribute queries on a large generated point shapefile: an equality and a range query
// through a TQB index and by scanning, against GDAL's OGR attribute filter without and with
// its own attribute index (CREATE INDEX). Prints each time and the ratios.
//
//   bench_query [folder] [rows]
//
// The files (about 130 MB with the default 3,000,000 rows) are written into the folder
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
#include "layers/ZEBBTree.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBTqbDriver.h"

namespace {

constexpr int kKeyRange = 1000000;

// Points with an integer KEY (N 9) and a text NAME (C 8), written straight in the layout.
bool generate(const std::string& stem, unsigned rows, int& probe) {
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> key(0, kKeyRange - 1);
    std::ofstream shp(stem + ".shp", std::ios::binary), shx(stem + ".shx", std::ios::binary),
        dbf(stem + ".dbf", std::ios::binary);
    if (!shp || !shx || !dbf) return false;
    auto header = [&](std::ofstream& out, uint32_t words) {
        unsigned char h[100] = {};
        zeb::put_u32be(h, 9994);
        zeb::put_u32be(h + 24, words);
        zeb::put_i32le(h + 28, 1000);
        zeb::put_i32le(h + 32, 1);
        zeb::put_f64le(h + 36, 0);
        zeb::put_f64le(h + 44, 0);
        zeb::put_f64le(h + 52, double(rows));
        zeb::put_f64le(h + 60, 100);
        out.write(reinterpret_cast<const char*>(h), 100);
    };
    header(shp, (100 + 28 * rows) / 2);
    header(shx, (100 + 8 * rows) / 2);
    unsigned char d[32 * 3 + 1] = {};
    d[0] = 3;
    d[1] = 126;
    d[2] = 1;
    d[3] = 1;
    zeb::put_u32le(d + 4, rows);
    const uint16_t headerLen = 32 * 3 + 1, recLen = 1 + 9 + 8;
    d[8] = uint8_t(headerLen);
    d[9] = uint8_t(headerLen >> 8);
    d[10] = uint8_t(recLen);
    std::memcpy(d + 32, "KEY", 3);
    d[32 + 11] = 'N';
    d[32 + 16] = 9;
    std::memcpy(d + 64, "NAME", 4);
    d[64 + 11] = 'C';
    d[64 + 16] = 8;
    d[96] = 0x0D;
    dbf.write(reinterpret_cast<const char*>(d), sizeof d);
    std::vector<char> rec(recLen + 1);  // the record and snprintf's terminator
    for (unsigned i = 0; i < rows; ++i) {
        unsigned char r[28];
        zeb::put_u32be(r, i + 1);
        zeb::put_u32be(r + 4, 10);
        zeb::put_i32le(r + 8, 1);
        zeb::put_f64le(r + 12, double(i));
        zeb::put_f64le(r + 20, double(i % 100));
        shp.write(reinterpret_cast<const char*>(r), 28);
        unsigned char x[8];
        zeb::put_u32be(x, (100 + 28 * i) / 2);
        zeb::put_u32be(x + 4, 10);
        shx.write(reinterpret_cast<const char*>(x), 8);
        const int k = key(rng);
        if (i == rows / 2) probe = k;  // a key that is there
        std::snprintf(rec.data(), rec.size(), " %9d%-8s", k, i % 2 ? "odd" : "even");
        dbf.write(rec.data(), recLen);
    }
    dbf.put(0x1A);
    return bool(shp) && bool(shx) && bool(dbf);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of a few runs of our query; n is the number of ids.
double ours(ZEBShapeLayer* layer, const wchar_t* expr, int& n, int runs) {
    std::vector<int> ids(std::size_t(layer->GetGeometryCount()));
    std::wstring e = expr;
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!layer->SearchBySQL(e.data(), ids.data(), n)) return -1;
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

double gdal(OGRLayer* layer, const char* expr, int& n, int runs) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        // Cleared first: set again to the same text, the filter kept its spent id list.
        layer->SetAttributeFilter(nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        if (layer->SetAttributeFilter(expr) != OGRERR_NONE) return -1;
        layer->ResetReading();
        n = 0;
        while (OGRFeature* f = layer->GetNextFeature()) {
            ++n;
            OGRFeature::DestroyFeature(f);
        }
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    const unsigned rows = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 3000000u;
    const std::string stem = folder + "/quendel_bench_query";
    std::printf("generating %u rows...\n", rows);
    // An attribute index of GDAL's left from an earlier table would answer for that one.
    for (const char* ext : {".idm", ".ind"}) std::remove((stem + ext).c_str());
    int probe = 0;
    if (!generate(stem, rows, probe)) {
        std::fprintf(stderr, "cannot write %s\n", stem.c_str());
        return 1;
    }
    const std::string eq = "KEY = " + std::to_string(probe);
    const std::wstring eqWide(eq.begin(), eq.end());
    const wchar_t* eqOurs = eqWide.c_str();
    const wchar_t* rangeOurs = L"KEY < 300";
    const char* eqGdal = eq.c_str();
    const char* rangeGdal = "KEY < 300";

    ZEBShapeLayer* layer = ZEBShapeLayer::open((stem + ".shp").c_str());
    if (!layer) return 1;
    int nEq = 0, nRange = 0;
    const double scanEq = ours(layer, eqOurs, nEq, 3);
    const double scanRange = ours(layer, rangeOurs, nRange, 3);

    const auto tb = std::chrono::steady_clock::now();
    ZEBTqbDriver* mem = ZEBTqbDriver::create_tqb_driver(nullptr, 2, false);
    if (ZEBBTreeTqb::build_field_index(layer, 0, mem, 64) < 0) return 1;
    const double build = seconds_since(tb);
    layer->set_tqb_driver(mem);
    int nEqI = 0, nRangeI = 0;
    const double idxEq = ours(layer, eqOurs, nEqI, 20);
    const double idxRange = ours(layer, rangeOurs, nRangeI, 20);
    ZEBReleaseObject(layer);

    GDALAllRegister();
    const char* drivers[] = {"ESRI Shapefile", nullptr};
    auto* ds = static_cast<GDALDataset*>(
        GDALOpenEx((stem + ".shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr));
    if (!ds) return 1;
    OGRLayer* ogr = ds->GetLayer(0);
    int gEq = 0, gRange = 0;
    const double gScanEq = gdal(ogr, eqGdal, gEq, 3);
    const double gScanRange = gdal(ogr, rangeGdal, gRange, 3);
    ds->ExecuteSQL(("CREATE INDEX ON " + std::string(ogr->GetName()) + " USING KEY").c_str(), nullptr, nullptr);
    // Queried on the dataset that made it, the new index answered nothing: reopen.
    GDALClose(ds);
    ds = static_cast<GDALDataset*>(
        GDALOpenEx((stem + ".shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!ds) return 1;
    ogr = ds->GetLayer(0);
    int gEqI = 0, gRangeI = 0;
    const double gIdxEq = gdal(ogr, eqGdal, gEqI, 20);
    const double gIdxRange = gdal(ogr, rangeGdal, gRangeI, 20);
    GDALClose(ds);

    std::printf("rows %u, index build %.3f s\n", rows, build);
    std::printf("%-28s %12s %12s %10s\n", "", "quendel s", "GDAL s", "GDAL/ours");
    auto line = [](const char* what, double a, double b, int na, int nb) {
        std::printf("%-28s %12.6f %12.6f %10.2f   (%d / %d ids)\n", what, a, b, b / a, na, nb);
    };
    line("equality, scan", scanEq, gScanEq, nEq, gEq);
    line("range, scan", scanRange, gScanRange, nRange, gRange);
    line("equality, index", idxEq, gIdxEq, nEqI, gEqI);
    line("range, index", idxRange, gIdxRange, nRangeI, gRangeI);
    std::printf("indexed equality speed-up over our scan: %.0fx (goal: at least 100x)\n", scanEq / idxEq);
    std::printf("range speed-up over our scan:            %.0fx\n", scanRange / idxRange);
    if (!std::getenv("QUENDEL_BENCH_KEEP"))
        for (const char* ext : {".shp", ".shx", ".dbf", ".idm", ".ind"}) std::remove((stem + ext).c_str());
    return (nEq == gEq && nRange == gRange && nEqI == nEq && nRangeI == nRange) ? 0 : 2;
}
