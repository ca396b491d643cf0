/*
 * Checks the two caches that hold prepared drawing input: point runs tagged with an item type and
 * a value, and labels made of points, text and an angle. A test fills a cache with known data and
 * reads it back through index getters. Point runs may be trimmed or completed on the way in, so
 * the stored points can differ from the given ones. Indexes out of range have to answer null or
 * zero, and Clear has to empty the entries while leaving the settings alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "display/symbology/CFeatureLayerDrawCache.h"
#include "display/symbology/CLabelCache.h"

namespace {

using Pts = std::vector<POINT>;

// Copies an item's points into a vector so that they compare with ==. An index out of range gives
// null and a count of 0, which makes an empty vector.
Pts points_of(CFeatureLayerDrawCache& c, int i) {
    POINT* p = c.GetPoints(i);
    return Pts(p, p + c.GetPointCount(i));
}

TEST(DrawCache, AddTable) {
    struct Case {
        const char* name;
        Pts in;
        int type;
        Pts stored;  // empty: not added
    };
    const Pts tri = {{0, 0}, {10, 0}, {0, 10}};
    // Type 2 loses one repeated point at either end and then needs two points, so (5,5), (5,5)
    // shrinks to one and is refused. Types 3 and 32 need three points; of these two, only 32 gets
    // its first point appended when the ring is open.
    const Case cases[] = {
        {"line with repeated first point", {{5, 5}, {5, 5}, {9, 9}}, 2, {{5, 5}, {9, 9}}},
        {"line with repeated last point", {{1, 1}, {9, 9}, {9, 9}}, 2, {{1, 1}, {9, 9}}},
        {"line collapsing to one point", {{5, 5}, {5, 5}}, 2, {}},
        {"single-point line", {{5, 5}}, 2, {}},
        {"only one repeat dropped per end", {{1, 1}, {1, 1}, {1, 1}, {4, 4}}, 2, {{1, 1}, {1, 1}, {4, 4}}},
        {"triangle polygon", tri, 3, tri},
        {"triangle ring is closed", tri, 32, {{0, 0}, {10, 0}, {0, 10}, {0, 0}}},
        {"closed triangle polygon kept as given", {{0, 0}, {10, 0}, {0, 10}, {0, 0}}, 3,
         {{0, 0}, {10, 0}, {0, 10}, {0, 0}}},
        {"two-point polygon", {{0, 0}, {10, 0}}, 3, {}},
        {"two-point ring", {{0, 0}, {10, 0}}, 32, {}},
        {"point", {{7, 8}}, 1, {{7, 8}}},
    };
    for (const Case& c : cases) {
        CFeatureLayerDrawCache cache;
        cache.Add(c.in.data(), static_cast<int>(c.in.size()), c.type, 42);
        if (c.stored.empty()) {
            EXPECT_EQ(cache.GetCount(), 0) << c.name;
            continue;
        }
        ASSERT_EQ(cache.GetCount(), 1) << c.name;
        EXPECT_EQ(points_of(cache, 0), c.stored) << c.name;
        EXPECT_EQ(cache.GetItemType(0), c.type) << c.name;
        EXPECT_EQ(cache.GetValue(0), 42) << c.name;
    }
    CFeatureLayerDrawCache cache;
    // A null pointer with a count, and a valid pointer with count 0, both add nothing.
    cache.Add(nullptr, 3, 2, 0);
    cache.Add(tri.data(), 0, 1, 0);
    EXPECT_EQ(cache.GetCount(), 0);
}

TEST(DrawCache, RemoveClearAndRangeChecks) {
    CFeatureLayerDrawCache cache;
    auto* layer = reinterpret_cast<ZEBFeatureLayer*>(&cache);  // any address: the owner is not used
    cache.owner_layer = layer;
    const Pts a = {{0, 0}, {1, 1}}, b = {{2, 2}, {3, 3}, {4, 4}}, c = {{5, 5}};
    cache.Add(a.data(), 2, 2, 10);
    cache.Add(b.data(), 3, 3, 11);
    cache.Add(c.data(), 1, 1, 12);
    // Index 3 equals the count and is already out of range; this call and the next must leave the
    // three items alone.
    cache.Remove(3);
    cache.Remove(-1);
    ASSERT_EQ(cache.GetCount(), 3);
    cache.Remove(0);
    ASSERT_EQ(cache.GetCount(), 2);
    // Points, type and value have to move down together when item 0 goes, or the getters would mix
    // two items.
    EXPECT_EQ(points_of(cache, 0), b);
    EXPECT_EQ(cache.GetItemType(0), 3);
    EXPECT_EQ(cache.GetValue(0), 11);
    EXPECT_EQ(points_of(cache, 1), c);
    EXPECT_EQ(cache.GetItemType(1), 1);
    EXPECT_EQ(cache.GetValue(1), 12);

    EXPECT_EQ(cache.GetPoints(2), nullptr);
    EXPECT_EQ(cache.GetPointCount(2), 0);
    EXPECT_EQ(cache.GetItemType(-1), 0);
    EXPECT_EQ(cache.GetItemPoints(2), nullptr);

    // Joining lines edits an item in place.
    std::vector<POINT>* pts = cache.GetItemPoints(0);
    ASSERT_NE(pts, nullptr);
    pts->push_back({9, 9});
    EXPECT_EQ(cache.GetPointCount(0), 4);

    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_EQ(cache.GetPoints(0), nullptr);
    EXPECT_EQ(cache.owner_layer, layer);
}

TEST(LabelCache, DefaultsAndAllowSame) {
    CLabelCache cache;
    EXPECT_TRUE(cache.allow_same);
    EXPECT_EQ(cache.font_size, 12);
    EXPECT_EQ(cache.arrangement, 2);
    EXPECT_EQ(cache.level, 0);
    EXPECT_EQ(cache.GetCount(), 0);

    std::vector<POINT> pts = {{1, 2}, {3, 4}};
    std::wstring text = L"Main Street";
    // The order matters: the checks after the loop read the entries left by the pass with false.
    for (bool allow : {true, false}) {
        cache.Clear();
        cache.allow_same = allow;
        cache.AddLabel(pts.data(), 2, text.c_str(), 30.0);
        // The same text and points with another angle still count as a repeat. With allow_same
        // false the first entry stays, with angle 30, and this one is dropped.
        cache.AddLabel(pts.data(), 2, text.c_str(), 45.0);
        cache.AddLabel(pts.data(), 1, L"Other", 0.0);
        ASSERT_EQ(cache.GetCount(), allow ? 3 : 2) << allow;
        // The caller's buffers stay its own and untouched.
        EXPECT_EQ(text, L"Main Street");
        EXPECT_EQ(pts[1].y, 4);
    }
    // allow_same false: entries 0 (Main Street, 30) and 1 (Other).
    EXPECT_STREQ(cache.GetLabelString(0), L"Main Street");
    EXPECT_EQ(cache.GetLabelAngle(0), 30.0);
    EXPECT_EQ(cache.GetLabelPointCount(0), 2);
    EXPECT_EQ(cache.GetLabelPoints(0)[1].x, 3);
    // A different address shows that the cache holds its own copy of the points.
    EXPECT_NE(cache.GetLabelPoints(0), pts.data());
    EXPECT_STREQ(cache.GetLabelString(1), L"Other");
    EXPECT_EQ(cache.GetLabelPointCount(1), 1);

    const int n = cache.GetCount();
    EXPECT_EQ(cache.GetLabelString(n), nullptr);
    EXPECT_EQ(cache.GetLabelPoints(n), nullptr);
    EXPECT_EQ(cache.GetLabelPointCount(n), 0);
    EXPECT_EQ(cache.GetLabelAngle(n), 0.0);
    EXPECT_EQ(cache.GetLabelAngle(-1), 0.0);

    cache.font_size = 20;
    cache.level = 3;
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_FALSE(cache.allow_same);
    EXPECT_EQ(cache.font_size, 20);
    EXPECT_EQ(cache.level, 3);
}

}  // namespace
