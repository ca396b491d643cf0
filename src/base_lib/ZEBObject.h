#pragma once

#include <cstdint>

#include "base_lib/ZEBExport.h"

// Root of every engine object. The owner word names the object that holds this one
// (0 when free); the library never sets it, hosts do.
class ZEB_API ZEBObject {
public:
    ZEBObject() = default;
    ZEBObject(const ZEBObject&) = default;
    ZEBObject& operator=(const ZEBObject&) = default;
    virtual ~ZEBObject() = default;

    bool has_owner() const { return owner != 0; }

    uintptr_t owner = 0;
};

// Deletes obj unless another owner holds it; always returns 0.
ZEB_API int ZEBReleaseObject(ZEBObject* obj, uintptr_t owner = 0);

// unique_ptr deleter for engine objects.
struct ZEBObjectReleaser {
    void operator()(ZEBObject* obj) const { ZEBReleaseObject(obj, 0); }
};
