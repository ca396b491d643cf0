/*
 * Runs GDAL's driver registration once, making concurrent first callers wait for it.
 */
#include "layers/ZEBGdalDrivers.h"

#include <gdal.h>

#include <mutex>

namespace zeb {

void register_gdal_drivers() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

}  // namespace zeb
