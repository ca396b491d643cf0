#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

// Per-class object pool: T derives from ZEBGenericMP<T, 10> first. Slots of exactly
// sizeof(T) come from blocks of N; freed slots are reused last-in first-out and blocks
// are never returned. With ZEB_POOLS_USE_HEAP the pool forwards to the heap so that
// sanitizers see every object.
template <class T, int N = 10>
class ZEBGenericMP {
public:
    static void* operator new(std::size_t allocLen) {
        // A class derived from a pooled class must take its own pool; checked in every build.
        if (allocLen != sizeof(T)) {
            std::fprintf(stderr, "ZEBGenericMP: assertion failed: sizeof(T) == allocLen\n");
            std::abort();
        }
#ifdef ZEB_POOLS_USE_HEAP
        return ::operator new(allocLen);
#else
        std::lock_guard<std::mutex> lock(mutex());
        if (m_NewPointer == nullptr) MyAlloc();
        unsigned char* slot = m_NewPointer;
        m_NewPointer = *reinterpret_cast<unsigned char**>(slot);
        return slot;
#endif
    }

    static void operator delete(void* p) {
        if (p == nullptr) return;
#ifdef ZEB_POOLS_USE_HEAP
        ::operator delete(p);
#else
        std::lock_guard<std::mutex> lock(mutex());
        *reinterpret_cast<unsigned char**>(p) = m_NewPointer;
        m_NewPointer = static_cast<unsigned char*>(p);
#endif
    }

protected:
    ~ZEBGenericMP() = default;

private:
    static_assert(N > 0, "a pool block holds at least one slot");

    static void MyAlloc() {
        static_assert(sizeof(T) >= sizeof(void*), "a slot holds its link word");
        // Throws like the global operator new on failure; the list stays unchanged.
        unsigned char* block = new unsigned char[static_cast<std::size_t>(N) * sizeof(T)];
        for (int i = 0; i < N - 1; ++i)
            *reinterpret_cast<unsigned char**>(block + i * sizeof(T)) = block + (i + 1) * sizeof(T);
        *reinterpret_cast<unsigned char**>(block + (N - 1) * sizeof(T)) = nullptr;
        m_NewPointer = block;
    }

    // The library starts a worker thread for conversions while the host may keep drawing,
    // so the free list takes a lock.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }

    static inline unsigned char* m_NewPointer = nullptr;
};
