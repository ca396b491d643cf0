#pragma once

#include <atomic>
#include <shared_mutex>

#include "base_lib/ZEBExport.h"

// Process-wide flags by which edits keep out of the way of a drawing in progress:
// g_drawBusy is set while a map draws, g_editBusy while an edit operation runs. Drawing
// loops stop before their next feature once g_editBusy is set.
ZEB_API extern std::atomic<bool> g_drawBusy;
ZEB_API extern std::atomic<bool> g_editBusy;

namespace zeb {

// Sleeps in 100 ms steps while the flag is set.
ZEB_API void wait_while_set(const std::atomic<bool>& flag);

// The lock that keeps feature reads and edits apart: the flags alone leave a window in which
// an edit that starts during a drawing changes the one-record buffers under a read.
ZEB_API std::shared_mutex& feature_access_mutex();

// Held by a drawing loop while it reads and draws one feature.
class ZEB_API FeatureReadLock {
public:
    FeatureReadLock() : m_lock(feature_access_mutex()) {}

private:
    std::shared_lock<std::shared_mutex> m_lock;
};

// The entry of an edit operation: waits for a running drawing to finish, then marks an
// edit as running and holds the feature lock until the entry ends. Entries nest on one
// thread (an edit that calls another); only the outermost one takes and gives back.
class ZEB_API EditBusyEntry {
public:
    EditBusyEntry();
    ~EditBusyEntry();
    EditBusyEntry(const EditBusyEntry&) = delete;
    EditBusyEntry& operator=(const EditBusyEntry&) = delete;

private:
    bool m_outer = false;
};

}  // namespace zeb
