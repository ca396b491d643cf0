/*
 * Destroys engine objects through their virtual destructor, gated by the owner word.
 */
#include "base_lib/ZEBObject.h"

int ZEBReleaseObject(ZEBObject* obj, uintptr_t owner) {
    if (obj == nullptr) return 0;
    if (obj->owner == 0 || obj->owner == owner) delete obj;
    return 0;
}
