#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

TEST(ZEBMalloc, ALargeClassGrowsTheTableAndSmallerClassesKeepWorking) {
    SKIP_WHEN_HEAP();
    void* small = ZEBMalloc(1);
    ASSERT_NE(small, nullptr);
    const std::size_t before = ZEBBlockClassCount();
    EXPECT_GE(before, 1024u);
    void* big = ZEBMalloc(1024 * 1024 - 16);  // class 1024
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(ZEBBlockClassCount(), std::max<std::size_t>(before, 1025));
    EXPECT_EQ(ZEBBlockUsableSize(big), 1025u * 1024 - 16);
    ZEBFree(small);
    EXPECT_EQ(ZEBMalloc(7), small);
    ZEBFree(small);
    ZEBFree(big);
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
