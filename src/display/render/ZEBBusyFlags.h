#pragma once

#include <atomic>

#include "base_lib/ZEBExport.h"

// Process-wide flags by which edits keep out of the way of a drawing in progress:
// g_drawBusy is set while a map draws, g_editBusy while an edit operation runs. Drawing
// loops stop before their next feature once g_editBusy is set.
ZEB_API extern std::atomic<bool> g_drawBusy;
ZEB_API extern std::atomic<bool> g_editBusy;

namespace zeb {

// Sleeps in 100 ms steps while the flag is set.
ZEB_API void wait_while_set(const std::atomic<bool>& flag);

// The entry of an edit operation: waits for a running drawing to finish, then marks an
// edit as running until the entry ends.
class ZEB_API EditBusyEntry {
public:
    EditBusyEntry();
    ~EditBusyEntry();
    EditBusyEntry(const EditBusyEntry&) = delete;
    EditBusyEntry& operator=(const EditBusyEntry&) = delete;
};

}  // namespace zeb
