#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "base_lib/ZEBExport.h"

// Slot allocation of the object pools, kept inside the library so that a host compiles the
// same inline code whichever way the library was built (pooled, or on the plain heap with
// ZEB_POOLS_USE_HEAP for the sanitizers). head is the free list of one class; slots of
// slot_size bytes are carved per_block at a time. Take throws std::bad_alloc like the global
// operator new, leaving the list unchanged. One lock guards every list.
ZEB_API void* ZEBPoolTake(unsigned char*& head, std::size_t slot_size, int per_block);
ZEB_API void ZEBPoolGive(unsigned char*& head, void* p);

// Per-class object pool: T derives from ZEBGenericMP<T, 10> first. Slots of exactly
// sizeof(T) come from blocks of N; freed slots are reused last-in first-out and blocks
// are never returned. In the heap build of the library the pool forwards to the heap so
// that sanitizers see every object.
template <class T, int N = 10>
class ZEBGenericMP {
public:
    static void* operator new(std::size_t allocLen) {
        // A class derived from a pooled class must take its own pool; checked in every build.
        if (allocLen != sizeof(T)) {
            std::fprintf(stderr, "ZEBGenericMP: assertion failed: sizeof(T) == allocLen\n");
            std::abort();
        }
        static_assert(sizeof(T) >= sizeof(void*), "a slot holds its link word");
        return ZEBPoolTake(m_NewPointer, sizeof(T), N);
    }

    static void operator delete(void* p) {
        if (p != nullptr) ZEBPoolGive(m_NewPointer, p);
    }

protected:
    ~ZEBGenericMP() = default;

private:
    static_assert(N > 0, "a pool block holds at least one slot");

    static inline unsigned char* m_NewPointer = nullptr;
};
