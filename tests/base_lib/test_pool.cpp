/*
 * Checks where pooled objects are placed, how their slots are reused, and when an owner word lets
 * an object be destroyed. Destructors add to one shared counter that is not reset between tests,
 * so tests compare it with a value read beforehand. Tests that depend on exact addresses skip
 * themselves when pools are routed to the heap, while the others hold in both builds. Release is
 * tried on a pooled and an unpooled type, since the rule must not depend on where the memory came
 * from.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

namespace {

int g_destroyed = 0;

// Each test takes its own class, so its pool starts empty.
template <int Tag>
struct Pooled : ZEBGenericMP<Pooled<Tag>, 10>, ZEBObject {
    ~Pooled() override { ++g_destroyed; }
    double payload[3] = {1, 2, 3};
};

struct Plain : ZEBObject {
    ~Plain() override { ++g_destroyed; }
};

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

#ifdef ZEB_POOLS_USE_HEAP
#define SKIP_WHEN_HEAP() GTEST_SKIP() << "pools are routed to the heap"
#else
#define SKIP_WHEN_HEAP() (void)0
#endif

TEST(ZEBGenericMP, FirstBlockHoldsTenConsecutiveSlotsAndTheEleventhStartsANewOne) {
    SKIP_WHEN_HEAP();
    using T = Pooled<1>;
    T* objs[11];
    for (auto& o : objs) o = new T;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(addr(objs[i]), addr(objs[0]) + i * sizeof(T)) << i;
    const uintptr_t lo = addr(objs[0]), hi = lo + 10 * sizeof(T);
    // The new block may lie on either side of the first, so only being outside its range is
    // required.
    EXPECT_TRUE(addr(objs[10]) < lo || addr(objs[10]) >= hi);
    for (auto& o : objs) delete o;
}

TEST(ZEBGenericMP, FreedSlotsComeBackLastInFirstOut) {
    SKIP_WHEN_HEAP();
    using T = Pooled<2>;
    T* a = new T;
    T* b = new T;
    T* c = new T;
    const void *pa = a, *pb = b, *pc = c;
    // Freeing in the order a, c, b must hand back b, c, a, which differs from both allocation
    // order and its reverse.
    delete a;
    delete c;
    ZEBObject* viaRoot = b;  // the virtual destructor returns the slot to the class's own pool
    delete viaRoot;
    T* x = new T;
    T* y = new T;
    T* z = new T;
    EXPECT_EQ(static_cast<void*>(x), pb);
    EXPECT_EQ(static_cast<void*>(y), pc);
    EXPECT_EQ(static_cast<void*>(z), pa);
    delete x;
    delete y;
    delete z;
}

TEST(ZEBGenericMP, ObjectsAreUsableAndDistinct) {
    using T = Pooled<3>;
    std::set<T*> seen;
    // Twenty-five objects need a third block of ten, so the checks cross block boundaries.
    T* objs[25];
    for (auto& o : objs) {
        o = new T;
        EXPECT_TRUE(seen.insert(o).second);
        EXPECT_EQ(addr(o) % alignof(T), 0u);
        EXPECT_EQ(o->payload[2], 3.0);
        EXPECT_EQ(o->owner, 0u);
    }
    const int before = g_destroyed;
    for (auto& o : objs) delete o;
    EXPECT_EQ(g_destroyed - before, 25);
}

struct Bigger : Pooled<4> {
    double more[4] = {};
};

TEST(ZEBGenericMPDeathTest, ADerivedClassMustNotUseItsBasesPool) {
    // Bigger inherits the allocation functions of Pooled<4> but adds four doubles, so its size no
    // longer fits the slot. The statement runs in a child process, leaving this one's pool and
    // counter untouched.
    EXPECT_DEATH({ delete new Bigger; }, "sizeof\\(T\\) == allocLen");
}

struct ReleaseCase {
    uintptr_t ownerWord;
    uintptr_t ownerArg;
    bool destroyed;
};

TEST(ZEBReleaseObject, DestroysOnlyFreeObjectsOrTheNamedOwnersOnes) {
    const uintptr_t A = 0x1000, B = 0x2000;
    const ReleaseCase cases[] = {
        {0, 0, true}, {0, A, true}, {A, 0, false}, {A, B, false}, {A, A, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "owner " << c.ownerWord << " arg " << c.ownerArg);
        for (int pooled = 0; pooled < 2; ++pooled) {
            ZEBObject* obj = pooled ? static_cast<ZEBObject*>(new Pooled<5>) : new Plain;
            obj->owner = c.ownerWord;
            EXPECT_EQ(obj->has_owner(), c.ownerWord != 0);
            const int before = g_destroyed;
            EXPECT_EQ(ZEBReleaseObject(obj, c.ownerArg), 0);
            EXPECT_EQ(g_destroyed - before, c.destroyed ? 1 : 0);
            // A refused object is still alive. Clearing its owner makes it free, so the second
            // release destroys it instead of leaking it.
            if (!c.destroyed) {
                obj->owner = 0;
                ZEBReleaseObject(obj);
            }
        }
    }
    EXPECT_EQ(ZEBReleaseObject(nullptr, 0), 0);
    EXPECT_EQ(ZEBReleaseObject(nullptr, A), 0);
}

TEST(ZEBObject, CopyCarriesTheOwnerWord) {
    Plain a;
    a.owner = 0x1234;
    Plain b(a);
    Plain c;
    c = a;
    EXPECT_EQ(b.owner, 0x1234u);
    EXPECT_EQ(c.owner, 0x1234u);
    EXPECT_TRUE(c.has_owner());
}

}  // namespace
