// Walks every read path of a feature layer, a geometry and a row, so that the sanitizers
// see every byte the readers touch.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base_lib/ZEBObject.h"
#include "layers/ZEBFeatureLayer.h"

namespace fuzz {

// Sums what it reads so that nothing is optimised away.
inline volatile double g_sink = 0;

// Each loop runs to its count inclusive, so the index just past the last is asked for as well:
// with 2 parts, p takes 0, 1 and 2. The accessors therefore have to answer an index that is out of
// range. The fixed caps bound the time when a damaged record claims a huge count. Null returns at
// once, so callers may pass on whatever a read gave them.
inline void walk_geometry(ZEBGeometry* g) {
    if (!g) return;
    double s = g->get_min_x() + g->get_min_y() + g->get_max_x() + g->get_max_y() + g->get_type() + g->get_id();
    const unsigned parts = g->get_geometry_segment_count();
    const unsigned points = g->get_geometry_point_count();
    for (unsigned p = 0; p <= parts && p < 100000; ++p) {
        s += g->get_geometry_segment_offset(p);
        const unsigned n = g->get_geometry_segment_point_count(p);
        for (unsigned i = 0; i <= n && i < 1000000; ++i)
            s += g->get_geometry_segment_point_x(p, i) + g->get_geometry_segment_point_y(p, i) +
                 g->get_geometry_segment_point_z(p, i);
    }
    for (unsigned i = 0; i <= points && i < 1000000; ++i)
        s += g->get_geometry_point_x(i) + g->get_geometry_point_y(i) + g->get_geometry_point_z(i);
    if (const _ZEB_POINT_D* pts = g->get_points(); pts && points > 0) {
        double xy[2];
        // Reads the two doubles of the last point straight from the point array; with 3 points the
        // copy starts at byte 32. The test for points > 0 keeps points - 1 from wrapping round.
        std::memcpy(xy, reinterpret_cast<const unsigned char*>(pts) + (points - 1) * 16, 16);
        s += xy[0] + xy[1];
    }
    // A NaN added once would stay in g_sink for good, so a sum that is not finite counts as 0.
    g_sink = g_sink + (std::isfinite(s) ? s : 0);
}

inline void walk_row(ZEBDataRow* row, unsigned fields) {
    if (!row) return;
    size_t total = 0;
    for (unsigned f = 0; f <= fields; ++f)
        if (const char* text = row->get_cell_string(f)) total += std::strlen(text);
    g_sink = g_sink + double(total);
}

// Every field, geometry and row; the count of geometries read.
inline int walk_layer(ZEBFeatureLayer* layer) {
    const unsigned fields = layer->get_field_count();
    for (unsigned f = 0; f <= fields; ++f) {
        if (const char* name = layer->get_field_name(f)) g_sink = g_sink + double(std::strlen(name));
        g_sink = g_sink + layer->get_field_type(f) + layer->get_field_decimal(f);
    }
    double bound[4];
    layer->GetBound(bound);
    ZEBEnvlopeD env = layer->get_envlope();
    (void)env;
    const int count = layer->GetGeometryCount();
    int read = 0;
    for (int i = 0; i < count && i < 100000; ++i) {
        // Geometry and row are read independently: a null geometry is not counted, but its row is
        // still walked.
        ZEBGeometry* g = layer->get_geometry(unsigned(i));
        if (g) ++read;
        walk_geometry(g);
        ZEBReleaseObject(g);
        ZEBDataRow* row = layer->get_datarow(unsigned(i));
        walk_row(row, fields);
        ZEBReleaseObject(row);
    }
    // Asks for the record just past the end, and releases whatever comes back.
    ZEBReleaseObject(layer->get_geometry(unsigned(count)));
    ZEBReleaseObject(layer->get_datarow(unsigned(count)));
    return read;
}

}  // namespace fuzz
