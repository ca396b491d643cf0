// The grid spatial index beside a shapefile, one file of the set damaged: every slot, and
// the candidates of a few boxes, which stay within the caller's room and the record count.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "FuzzSet.h"
#include "layers/ZEBShpFile.h"
#include "layers/ZEBSpxFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::unpack_set(data, size, "grid.", {"spx", "shp", "shx"});
    const std::string stem = fuzz::work_dir() + "/grid";
    CIndex index;
    std::vector<int> ids(64);
    // Starting at -1 puts a negative slot through both calls as well.
    for (int slot = -1; slot <= 85; ++slot) {
        const int n = index.GetFeatureCount(stem.c_str(), slot);
        if (n > 0) {
            // The reported count is capped at 100000 so that a damaged index cannot force a huge
            // allocation, and the length passed on is the buffer's own size, not n.
            ids.assign(size_t(std::min(n, 100000)), -1);
            index.GetFeatureIDs(stem.c_str(), ids.data(), int(ids.size()), slot);
        }
    }
    ZEBShpFile* shp = ZEBShpFile::open((stem + ".shp").c_str());
    if (!shp) return 0;
    const int records = shp->get_geometry_count();
    const double x0 = shp->get_min_x(), y0 = shp->get_min_y(), x1 = shp->get_max_x(), y1 = shp->get_max_y();
    ZEBReleaseObject(shp);
    // For an extent of 0 to 10 on both axes the boxes are the whole extent, its quarter from 0 to
    // 5, the single point (5, 5), and a box from 11 to 12 that lies outside.
    const double boxes[][4] = {{x0, y0, x1, y1},
                               {x0, y0, (x0 + x1) / 2, (y0 + y1) / 2},
                               {(x0 + x1) / 2, (y0 + y1) / 2, (x0 + x1) / 2, (y0 + y1) / 2},
                               {x1 + 1, y1 + 1, x1 + 2, y1 + 2}};
    for (const auto& b : boxes) {
        index.GetGirdCodes(stem.c_str(), b[0], b[1], b[2], b[3]);
        const int need = index.GetFeatureIDArrayLength(stem.c_str(), b[0], b[1], b[2], b[3]);
        // A negative length becomes room 0, so the query then runs with no room at all.
        const int room = std::max(0, std::min(need, 100000));
        // The extra last element holds -7, which is not an id the query may return; if it changes,
        // the query wrote past its room.
        std::vector<int> found(size_t(room) + 1, -7);
        int count = -1;
        if (index.GetFeatureIDArray(stem.c_str(), found.data(), room, b[0], b[1], b[2], b[3], count)) {
            if (count < 0 || count > room) std::abort();
            if (found[size_t(room)] != -7) std::abort();  // nothing past the room
            std::vector<int> seen(found.begin(), found.begin() + count);
            // Sorting brings equal ids side by side, which is what adjacent_find needs to see a
            // duplicate.
            std::sort(seen.begin(), seen.end());
            if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) std::abort();
            for (int id : seen)
                if (id < 0 || id >= records) std::abort();
        }
    }
    return 0;
}
