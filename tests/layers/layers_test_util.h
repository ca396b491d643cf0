/*
 * Gives the tests scratch directories, whole-file byte access and GDAL handles to shapefiles, and
 * flattens OGR geometries into plain lists of vertices. The functions that open or create a
 * dataset register GDAL's drivers themselves, so a test needs no setup call before them. A Dataset
 * closes when it goes out of scope, which also flushes what was written, so a test that writes
 * through OGR must let it go before reading the files back.
 */
#pragma once

#include <gdal.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace layers_test {

// A fresh directory under the test temporary folder (QUENDEL_TEST_TMP when CTest sets it).
inline std::string make_temp_dir() {
    std::string base = std::getenv("QUENDEL_TEST_TMP") ? std::getenv("QUENDEL_TEST_TMP") : "/tmp";
    std::string cmd = "mkdir -p '" + base + "'";
    if (std::system(cmd.c_str()) != 0) base = "/tmp";
    std::string templ = base + "/layers_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy rather
    // than the string itself.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const char* dir = mkdtemp(buf.data());
    return dir ? std::string(dir) : std::string("/tmp");
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<unsigned char> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void register_ogr() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

struct DatasetCloser {
    void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

inline Dataset ogr_open(const std::string& path) {
    register_ogr();
    // Naming the one driver keeps GDAL from probing others; this driver also opens a lone .dbf as
    // a table.
    const char* drivers[] = {"ESRI Shapefile", nullptr};
    return Dataset(static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr)));
}

// Cells exactly as stored, without recoding from the table's code page.
inline Dataset ogr_open_raw(const std::string& path) {
    register_ogr();
    const char* drivers[] = {"ESRI Shapefile", nullptr};
    const char* options[] = {"ENCODING=", nullptr};
    return Dataset(static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options, nullptr)));
}

inline Dataset ogr_create(const std::string& path) {
    register_ogr();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    // A vector dataset has no raster, hence the zero sizes and the unknown pixel type.
    return Dataset(drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
}

// The vertices of an OGR geometry, part by part (rings of every polygon in order).
struct Vertex {
    double x, y, z, m;
};
using Parts = std::vector<std::vector<Vertex>>;

inline void collect(const OGRGeometry* g, Parts& out) {
    if (g == nullptr) return;
    // Flattening drops the Z and M variants, so a 3D or measured line takes the same branch as a
    // plain one.
    switch (wkbFlatten(g->getGeometryType())) {
        case wkbPoint: {
            auto* p = g->toPoint();
            out.push_back({{p->getX(), p->getY(), p->getZ(), p->getM()}});
            break;
        }
        case wkbLineString:
        case wkbLinearRing: {
            auto* l = g->toSimpleCurve();
            std::vector<Vertex> v;
            for (int i = 0; i < l->getNumPoints(); ++i) v.push_back({l->getX(i), l->getY(i), l->getZ(i), l->getM(i)});
            out.push_back(v);
            break;
        }
        case wkbPolygon: {
            auto* p = g->toPolygon();
            // The iteration gives the outer ring first, then the holes.
            for (const OGRLinearRing* r : *p) collect(r, out);
            break;
        }
        default: {
            // Multi geometries are collections too, so each member adds its own parts and an empty
            // one adds none.
            auto* c = g->toGeometryCollection();
            for (const OGRGeometry* sub : *c) collect(sub, out);
            break;
        }
    }
}

}  // namespace layers_test
