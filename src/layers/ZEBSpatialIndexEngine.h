#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBObject.h"

// A feature layer's spatial index. The index operations and the file engine come with the
// spatial index file; a layer only owns and releases its engine.
class ZEB_API ZEBSpatialIndexEngine : public ZEBObject {
public:
    ~ZEBSpatialIndexEngine() override = default;

protected:
    ZEBSpatialIndexEngine() = default;
};
