/*
 * Hands out fixed-size slots from singly linked free lists whose link words live in the free slots
 * themselves, or forwards to the global heap when ZEB_POOLS_USE_HEAP is defined.
 */
#include "base_lib/ZEBMemoryPool.h"

#include <mutex>
#include <new>

namespace {
#ifndef ZEB_POOLS_USE_HEAP
// The library starts a worker thread for conversions while the host may keep drawing.
std::mutex& pool_mutex() {
    static std::mutex m;
    return m;
}
#endif
}  // namespace

void* ZEBPoolTake(unsigned char*& head, std::size_t slot_size, int per_block) {
#ifdef ZEB_POOLS_USE_HEAP
    (void)head;
    (void)per_block;
    return ::operator new(slot_size);
#else
    std::lock_guard<std::mutex> lock(pool_mutex());
    if (head == nullptr) {
        const std::size_t n = per_block > 0 ? static_cast<std::size_t>(per_block) : 1;
        unsigned char* block = new unsigned char[n * slot_size];
        // With three 16-byte slots, offset 0 links to 16 and 16 to 32; the write after the loop
        // ends the list at 32. A per_block of 1 skips the loop.
        for (std::size_t i = 0; i + 1 < n; ++i)
            *reinterpret_cast<unsigned char**>(block + i * slot_size) = block + (i + 1) * slot_size;
        *reinterpret_cast<unsigned char**>(block + (n - 1) * slot_size) = nullptr;
        head = block;
    }
    unsigned char* slot = head;
    head = *reinterpret_cast<unsigned char**>(slot);
    return slot;
#endif
}

void ZEBPoolGive(unsigned char*& head, void* p) {
#ifdef ZEB_POOLS_USE_HEAP
    (void)head;
    ::operator delete(p);
#else
    std::lock_guard<std::mutex> lock(pool_mutex());
    *reinterpret_cast<unsigned char**>(p) = head;
    head = static_cast<unsigned char*>(p);
#endif
}
