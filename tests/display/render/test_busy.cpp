// Edits and feature reads exclude each other through the feature lock, observed from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "display/render/ZEBBusyFlags.h"

namespace {

bool readable_from_another_thread() {
    bool got = false;
    std::thread t([&] {
        got = zeb::feature_access_mutex().try_lock_shared();
        if (got) zeb::feature_access_mutex().unlock_shared();
    });
    t.join();
    return got;
}

TEST(BusyFlags, EditsHoldTheFeatureLockAndNestOnOneThread) {
    {
        zeb::EditBusyEntry outer;
        {
            // An edit that calls another edit does not wait for itself.
            zeb::EditBusyEntry inner;
            EXPECT_TRUE(g_editBusy.load());
        }
        EXPECT_TRUE(g_editBusy.load());
        EXPECT_FALSE(readable_from_another_thread());
    }
    EXPECT_FALSE(g_editBusy.load());
    EXPECT_TRUE(readable_from_another_thread());

    // An edit that starts while a feature is being read waits for that read to end.
    std::atomic<bool> editing{false};
    std::thread edit;
    {
        zeb::FeatureReadLock reading;
        edit = std::thread([&] {
            zeb::EditBusyEntry entry;
            editing.store(true);
        });
        // The drawing sees the edit coming and stops before its next feature.
        for (int k = 0; k < 500 && !g_editBusy.load(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(g_editBusy.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(editing.load());
    }
    edit.join();
    EXPECT_TRUE(editing.load());
    EXPECT_FALSE(g_editBusy.load());
}

}  // namespace
