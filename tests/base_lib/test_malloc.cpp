#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <vector>

#include "base_lib/ZEBMalloc.h"

#if defined(__SANITIZE_ADDRESS__)
// Requests that cannot be had must come back as null here too, not stop the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

#ifdef ZEB_POOLS_USE_HEAP
#define SKIP_WHEN_HEAP() GTEST_SKIP() << "blocks are routed to the heap"
#else
#define SKIP_WHEN_HEAP() (void)0
#endif

// A block of class k spans (k + 1) KiB, 16 of them the header.
TEST(ZEBMalloc, SizeClassesAreWholeKibibytesLessTheHeader) {
    struct Case {
        std::size_t size, usable;
    };
    const Case cases[] = {
        {0, 1008},    {1, 1008},    {1007, 1008}, {1008, 2032},
        {2031, 2032}, {2032, 3056}, {10000, 10224},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = ZEBMalloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(ZEBBlockUsableSize(p), c.usable);
        EXPECT_EQ(addr(p) % 16, 0u) << "blocks are aligned for any type";
        std::memset(p, 0xAB, c.usable);  // the whole usable size belongs to the caller
        ZEBFree(p);
    }
}

TEST(ZEBMalloc, AChunkIsFiveBlocksInAddressOrderAndTheSixthStartsAnother) {
    SKIP_WHEN_HEAP();
    const std::size_t size = 3 * 1024;  // class 3, 4 KiB blocks; no other test uses it
    void* p[6];
    for (auto& q : p) q = ZEBMalloc(size);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(addr(p[i]), addr(p[0]) + i * 4096u) << i;
    const uintptr_t lo = addr(p[0]) - 16, hi = lo + 5 * 4096u;
    EXPECT_TRUE(addr(p[5]) < lo || addr(p[5]) >= hi);
    for (auto& q : p) ZEBFree(q);
}

TEST(ZEBMalloc, AFreedBlockIsReusedByAnySizeOfItsClass) {
    SKIP_WHEN_HEAP();
    void* a = ZEBMalloc(4 * 1024 + 100);  // class 4
    void* b = ZEBMalloc(4 * 1024 + 200);
    ZEBFree(a);
    ZEBFree(b);
    EXPECT_EQ(ZEBMalloc(4 * 1024), b);
    EXPECT_EQ(ZEBMalloc(5 * 1024 - 16 - 1), a);
    ZEBFree(a);
    ZEBFree(b);
}

// Oracle: glibc's own count of the bytes it has handed out (mallinfo2).
std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(ZEBMalloc, LargeBlocksGoBackToTheHeapAndAGrowingBufferCostsAboutItsSize) {
    SKIP_WHEN_HEAP();
    void* small = ZEBMalloc(1);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(ZEBBlockClassCount(), kZEBFirstHeapClass);
    const std::size_t start = heap_in_use();

    void* big = ZEBMalloc(8 * 1024 * 1024 - 16);  // class 8191
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(ZEBBlockUsableSize(big), 8193u * 1024 - 16);
    std::memset(big, 1, ZEBBlockUsableSize(big));
    EXPECT_GE(heap_in_use(), start + 8u * 1024 * 1024);
    EXPECT_EQ(ZEBBlockClassCount(), kZEBFirstHeapClass) << "large classes keep no free list";
    ZEBFree(big);
    EXPECT_LT(heap_in_use(), start + 64 * 1024);

    // One kibibyte at a time up to 2 MiB, as an array grown by one element per step would.
    constexpr std::size_t kFinal = 2 * 1024 * 1024;
    unsigned char* buf = nullptr;
    std::size_t peak = 0;
    for (std::size_t size = 0; size <= kFinal; size += 1024) {
        auto* grown = static_cast<unsigned char*>(ZEBRealloc(buf, size));
        ASSERT_NE(grown, nullptr) << size;
        if (size >= 1024) ASSERT_EQ(grown[size - 1024], static_cast<unsigned char>(size >> 10)) << "contents kept";
        if (size < kFinal) grown[size] = static_cast<unsigned char>((size >> 10) + 1);
        buf = grown;
        peak = std::max(peak, heap_in_use());
    }
    EXPECT_LT(peak - start, 2 * kFinal);
    ZEBFree(buf);
    // What stays is one chunk of five blocks for each small class passed through.
    EXPECT_LT(heap_in_use(), start + 5 * 136 * 1024 + 64 * 1024);

    // The small classes keep their lists.
    ZEBFree(small);
    EXPECT_EQ(ZEBMalloc(7), small);
    ZEBFree(small);
}

TEST(ZEBMalloc, SizesThatCannotBeHadGiveNullAndLeaveTheAllocatorWorking) {
    const std::size_t before = ZEBBlockClassCount();
    for (std::size_t size : {SIZE_MAX, SIZE_MAX - 15, SIZE_MAX - 16, SIZE_MAX / 2, std::size_t(1) << 50}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(ZEBMalloc(size), nullptr);
    }
    EXPECT_EQ(ZEBBlockClassCount(), before) << "a failed request must not grow the table";
    void* p = ZEBMalloc(100);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 100);
    EXPECT_EQ(ZEBRealloc(p, SIZE_MAX), nullptr);
    EXPECT_EQ(ZEBRealloc(p, std::size_t(1) << 50), nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char*>(p)[i], 0x5A) << "old block untouched";
    ZEBFree(p);
}

TEST(ZEBRealloc, GrowsOnlyAcrossAClassAndKeepsTheContents) {
    unsigned char* p = static_cast<unsigned char*>(ZEBMalloc(10));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1008; ++i) p[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(ZEBRealloc(p, 1007), p);
    EXPECT_EQ(ZEBRealloc(p, 0), p) << "a block never shrinks";
    auto* q = static_cast<unsigned char*>(ZEBRealloc(p, 1008));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(ZEBBlockUsableSize(q), 2032u);
    for (int i = 0; i < 1008; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << i;
    ZEBFree(q);

    void* fresh = ZEBRealloc(nullptr, 3000);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(ZEBBlockUsableSize(fresh), 3056u);
    ZEBFree(fresh);
    ZEBFree(nullptr);
}

}  // namespace
