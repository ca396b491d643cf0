#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "coordinates/CoordTransTypes.h"

// Hook for a coordinate transform loaded from a definition file. No definition format is
// accepted yet, so points pass unchanged.
class ZEB_API ZEBTransCoord : public ZEBGenericMP<ZEBTransCoord, 10>, public ZEBObject {
public:
    // Loads nothing and returns false.
    bool ini_transdefine(const wchar_t* path);
    POINT_Z trans_point(POINT_Z p) const;
};
