// The quadtree spatial index beside a shapefile, one file of the set damaged: an index that
// opens answers every query with ids of the layer, each once.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "FuzzSet.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBSpatialIndexEngineFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::unpack_set(data, size, "grid.", {"wcx", "shp", "shx", "dbf"});
    const std::string dir = fuzz::work_dir();
    ZEBShapeLayer* layer = ZEBShapeLayer::open((dir + "/grid.shp").c_str());
    if (!layer) return 0;
    // An index that is refused is a normal outcome: the queries are skipped and only the layer is
    // released.
    ZEBSpatialIndexEngine* engine =
        ZEBSpatialIndexEngineFactory::create_spatial_index_engine((dir + "/grid.wcx").c_str(), layer);
    if (engine) {
        const int records = layer->GetGeometryCount();
        const ZEBEnvlopeD all = layer->get_envlope();
        const double cx = (all.minx + all.maxx) / 2, cy = (all.miny + all.maxy) / 2;
        // The queries are the full extent, its lower quarter, the centre as a box of no size, and
        // a box beyond the upper corner.
        const ZEBEnvlopeD queries[] = {all, ZEBEnvlopeD(all.minx, all.miny, cx, cy), ZEBEnvlopeD(cx, cy, cx, cy),
                                       ZEBEnvlopeD(all.maxx + 1, all.maxy + 1, all.maxx + 2, all.maxy + 2)};
        for (const ZEBEnvlopeD& q : queries) {
            int count = -1;
            int* ids = engine->create_id_list(q, count);
            std::vector<int> got;
            // The ids are copied so that the list can be freed before the checks. A null list or a
            // count of zero or less leaves the vector empty, which passes them.
            if (ids && count > 0) got.assign(ids, ids + count);
            ZEBFree(ids);
            std::sort(got.begin(), got.end());
            if (std::adjacent_find(got.begin(), got.end()) != got.end()) std::abort();
            for (int id : got)
                if (id < 0 || id >= records) std::abort();
        }
        ZEBReleaseObject(engine);
    }
    // The engine was created over this layer, so the layer is released after it.
    ZEBReleaseObject(layer);
    return 0;
}
