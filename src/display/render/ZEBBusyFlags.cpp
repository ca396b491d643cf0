#include "display/render/ZEBBusyFlags.h"

#include "platform/PlatformFile.h"

std::atomic<bool> g_drawBusy{false};
std::atomic<bool> g_editBusy{false};

namespace zeb {

void wait_while_set(const std::atomic<bool>& flag) {
    while (flag.load()) pl::sleep_ms(100);
}

EditBusyEntry::EditBusyEntry() {
    wait_while_set(g_drawBusy);
    g_editBusy.store(true);
}

EditBusyEntry::~EditBusyEntry() { g_editBusy.store(false); }

}  // namespace zeb
