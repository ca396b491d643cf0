#pragma once

#include "base_lib/ZEBObject.h"

namespace zeb {

// Stores obj in an owning slot, releasing what the slot held. Handing in the object already
// held does nothing, so a live object is never released.
template <class T>
void replace_owned(T*& slot, T* obj) {
    if (slot == obj) return;
    T* old = slot;
    slot = obj;
    ZEBReleaseObject(old, 0);
}

}  // namespace zeb
