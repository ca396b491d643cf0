// Shapefile main and index files: open, then every record through the file's accessors.
#include "FuzzSet.h"
#include "FuzzWalk.h"
#include "layers/ZEBShpFile.h"

// Reads each record twice: first through the file's own accessors by record number, then as a
// geometry object handed to walk_geometry. Loops run to their counts inclusive, so the record,
// part and point just past the end are asked for too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto paths = fuzz::unpack_set(data, size, "set.", {"shp", "shx"});
    // An input under 4 bytes leaves the first path empty; open then gets the name of a file that
    // does not exist.
    ZEBShpFile* shp = ZEBShpFile::open(paths[0].empty() ? (fuzz::work_dir() + "/set.shp").c_str() : paths[0].c_str());
    if (!shp) return 0;
    const int count = shp->get_geometry_count();
    double s = shp->get_min_x() + shp->get_max_y() + shp->get_geometry_type();
    for (int i = 0; i <= count && i < 100000; ++i) {
        const unsigned u = unsigned(i);
        s += double(shp->get_geometry_length(u)) + shp->get_geometry_id(u);
        const unsigned parts = shp->get_geometry_segment_count(u);
        const unsigned points = shp->get_geometry_point_count(u);
        for (unsigned p = 0; p <= parts && p < 1000; ++p) {
            s += shp->get_geometry_segment_offset(u, p);
            const unsigned n = shp->get_geometry_segment_point_count(u, p);
            for (unsigned k = 0; k <= n && k < 2000; ++k)
                s += shp->get_geometry_segment_point_x(u, p, k) + shp->get_geometry_segment_point_y(u, p, k);
        }
        for (unsigned k = 0; k <= points && k < 2000; ++k)
            s += shp->get_geometry_point_x(u, k) + shp->get_geometry_point_y(u, k);
        ZEBShpGeometry* g = shp->read_geometry(u);
        fuzz::walk_geometry(g);
        ZEBReleaseObject(g);
    }
    // s == s fails only for NaN, so the sink gains 1 or 0 and still depends on the whole sum.
    fuzz::g_sink = fuzz::g_sink + (s == s ? 1 : 0);
    ZEBReleaseObject(shp);
    return 0;
}
