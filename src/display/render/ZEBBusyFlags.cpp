#include "display/render/ZEBBusyFlags.h"

#include "platform/PlatformFile.h"

std::atomic<bool> g_drawBusy{false};
std::atomic<bool> g_editBusy{false};

namespace zeb {

namespace {
thread_local int t_editDepth = 0;
}  // namespace

void wait_while_set(const std::atomic<bool>& flag) {
    while (flag.load()) pl::sleep_ms(100);
}

std::shared_mutex& feature_access_mutex() {
    static std::shared_mutex m;
    return m;
}

EditBusyEntry::EditBusyEntry() {
    if (t_editDepth++ > 0) return;
    m_outer = true;
    wait_while_set(g_drawBusy);
    g_editBusy.store(true);
    // A drawing that began after the wait stops at its next feature; the lock waits for the
    // feature it is reading.
    feature_access_mutex().lock();
}

EditBusyEntry::~EditBusyEntry() {
    --t_editDepth;
    if (!m_outer) return;
    feature_access_mutex().unlock();
    g_editBusy.store(false);
}

}  // namespace zeb
