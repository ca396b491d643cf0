#include "base_lib/ZEBMalloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kUnit = 1024;
constexpr std::size_t kBlocksPerChunk = 5;

struct BlockHeader {
    uint32_t size_class;
};

// Class k holds blocks of (k + 1) KiB; fails on sizes whose class arithmetic would overflow.
bool class_of(std::size_t size, std::size_t& k) {
    if (size > SIZE_MAX - kZEBBlockHeader) return false;
    k = (size + kZEBBlockHeader) >> 10;
    // (k + 1) * kUnit * kBlocksPerChunk must fit, and the class word is 32-bit.
    if (k >= UINT32_MAX || k + 1 > SIZE_MAX / (kUnit * kBlocksPerChunk)) return false;
    return true;
}

uint32_t& class_word(void* user) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(user) - kZEBBlockHeader)->size_class;
}

// Blocks of this class and above come from the heap one at a time and go back to it when
// freed: a buffer that grows through many large classes must not leave a chunk of five
// blocks behind in each of them, nor keep its largest block for ever.
bool from_heap(std::size_t k) {
#ifdef ZEB_POOLS_USE_HEAP
    (void)k;
    return true;
#else
    return k >= kZEBFirstHeapClass;
#endif
}

#ifndef ZEB_POOLS_USE_HEAP
void** g_blockFreeLists = nullptr;
std::size_t g_blockClassCount = 0;
bool g_blockInitialized = false;
// The conversion worker may allocate while the host's thread does, so the lists take a lock.
std::mutex g_blockMutex;

bool ensure_table() {
    if (g_blockInitialized) return true;
    g_blockFreeLists = static_cast<void**>(std::calloc(kZEBFirstHeapClass, sizeof(void*)));
    if (!g_blockFreeLists) return false;
    g_blockClassCount = kZEBFirstHeapClass;
    g_blockInitialized = true;
    return true;
}

unsigned char* pooled_block(std::size_t k) {
    const std::size_t block = (k + 1) * kUnit;
    std::lock_guard<std::mutex> lock(g_blockMutex);
    if (!ensure_table()) return nullptr;
    if (g_blockFreeLists[k] == nullptr) {
        auto* chunk = new (std::nothrow) unsigned char[kBlocksPerChunk * block];
        if (!chunk) return nullptr;
        for (std::size_t i = 0; i + 1 < kBlocksPerChunk; ++i)
            *reinterpret_cast<void**>(chunk + i * block) = chunk + (i + 1) * block;
        *reinterpret_cast<void**>(chunk + (kBlocksPerChunk - 1) * block) = nullptr;
        g_blockFreeLists[k] = chunk;
    }
    auto* raw = static_cast<unsigned char*>(g_blockFreeLists[k]);
    g_blockFreeLists[k] = *reinterpret_cast<void**>(raw);
    return raw;
}
#endif

void* malloc_class(std::size_t k) {
    unsigned char* raw = nullptr;
    if (from_heap(k)) {
        raw = static_cast<unsigned char*>(std::malloc((k + 1) * kUnit));
    } else {
#ifndef ZEB_POOLS_USE_HEAP
        raw = pooled_block(k);
#endif
    }
    if (!raw) return nullptr;
    reinterpret_cast<BlockHeader*>(raw)->size_class = static_cast<uint32_t>(k);
    return raw + kZEBBlockHeader;
}

}  // namespace

void* ZEBMalloc(std::size_t size) {
    std::size_t k = 0;
    if (!class_of(size, k)) return nullptr;
    return malloc_class(k);
}

void ZEBFree(void* p) {
    if (p == nullptr) return;
    auto* raw = static_cast<unsigned char*>(p) - kZEBBlockHeader;
    const std::size_t k = reinterpret_cast<BlockHeader*>(raw)->size_class;
    if (from_heap(k)) {
        std::free(raw);
        return;
    }
#ifndef ZEB_POOLS_USE_HEAP
    std::lock_guard<std::mutex> lock(g_blockMutex);
    *reinterpret_cast<void**>(raw) = g_blockFreeLists[k];
    g_blockFreeLists[k] = raw;
#endif
}

std::size_t ZEBBlockUsableSize(const void* p) {
    if (p == nullptr) return 0;
    const std::size_t k = class_word(const_cast<void*>(p));
    return (k + 1) * kUnit - kZEBBlockHeader;
}

void* ZEBRealloc(void* p, std::size_t size) {
    if (p == nullptr) return ZEBMalloc(size);
    std::size_t k2 = 0;
    if (!class_of(size, k2)) return nullptr;
    const std::size_t k = class_word(p);
    if (k >= k2) return p;  // a block never shrinks or moves when it already fits
    if (from_heap(k) && from_heap(k2)) {
        // The heap may grow the block in place, or move its pages without copying them.
        auto* raw = static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(p) - kZEBBlockHeader,
                                                             (k2 + 1) * kUnit));
        if (!raw) return nullptr;
        reinterpret_cast<BlockHeader*>(raw)->size_class = static_cast<uint32_t>(k2);
        return raw + kZEBBlockHeader;
    }
    void* q = malloc_class(k2);
    if (!q) return nullptr;
    std::memcpy(q, p, ZEBBlockUsableSize(p));
    ZEBFree(p);
    return q;
}

std::size_t ZEBBlockClassCount() {
#ifdef ZEB_POOLS_USE_HEAP
    return 0;
#else
    std::lock_guard<std::mutex> lock(g_blockMutex);
    return g_blockClassCount;
#endif
}
