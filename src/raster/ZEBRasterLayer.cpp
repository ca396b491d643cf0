#include "raster/ZEBRasterLayer.h"

#include <gdal.h>

#include <cstring>
#include <mutex>

#include "base_lib/ZEBBase.h"
#include "raster/ZEBCtfLayer.h"
#include "raster/ZEBGDALLayer.h"
#include "raster/ZEBGlxLayer.h"

namespace zeb {

int choose_raster_level(const std::vector<double>& resolutions, double scale) {
    int last = -1;
    for (size_t k = 0; k < resolutions.size(); ++k) {
        if (!(resolutions[k] > 0)) continue;
        if (ZEBBase::isGreaterEqual_D(scale, resolutions[k])) return int(k);
        last = int(k);
    }
    return last;
}

std::string path_stem_name(const char* path) {
    if (path == nullptr) return {};
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* dot = std::strrchr(base, '.');
    return dot ? std::string(base, dot) : std::string(base);
}

}  // namespace zeb

ZEBRasterLayer* ZEBRasterLayer::open(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    // The pyramid kind is chosen by the name alone; a pyramid that does not open is not
    // offered to the other kinds.
    if (ZEBGlxLayer::accepts_path(path)) return ZEBGlxLayer::open(path);
    if (ZEBRasterLayer* layer = ZEBGDALLayer::open(path)) return layer;
    return ZEBCtfLayer::open(path);
}
