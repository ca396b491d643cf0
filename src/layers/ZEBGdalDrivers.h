#pragma once

#include "base_lib/ZEBExport.h"

namespace zeb {

// Registers GDAL's drivers once per process; every part of the library that opens data
// through GDAL calls this first.
ZEB_API void register_gdal_drivers();

}  // namespace zeb
