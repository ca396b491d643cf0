// GIS-library helpers shared by the raster layers (internal).
#pragma once

#include <gdal.h>

#include <algorithm>
#include <vector>

#include "platform/Canvas.h"

namespace zeb {

// A colour table as canvas colours, at most 256 entries.
inline std::vector<pl::Color> palette_of(GDALColorTableH ct) {
    std::vector<pl::Color> pal;
    const int n = ct ? std::min(GDALGetColorEntryCount(ct), 256) : 0;
    for (int k = 0; k < n; ++k) {
        GDALColorEntry e;
        GDALGetColorEntryAsRGB(ct, k, &e);
        pal.push_back(pl::rgb(uint8_t(e.c1), uint8_t(e.c2), uint8_t(e.c3)));
    }
    return pal;
}

// Opens a raster read-only with only the given drivers, quietly (a probe is not an error).
inline GDALDatasetH open_raster_quietly(const char* path, const char* const* drivers) {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH ds = GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    CPLPopErrorHandler();
    return ds;
}

}  // namespace zeb
