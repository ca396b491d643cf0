// Map: layer order, ownership and the view's dirty flag, by hand-worked sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_test_util.h"

using render_test::TestFeatureLayer;

namespace {

// Reads the list through the public getters into pointers, so the tests compare the identity of
// the layers and not their names.
std::vector<ZEBLayer*> order(const CGisMap& map) {
    std::vector<ZEBLayer*> v;
    for (int i = 0; i < map.get_layer_count(); ++i) v.push_back(map.get_layer(i));
    return v;
}

TEST(GisMap, EmptyMapRefusesEveryIndex) {
    // Null arguments are allowed: the name becomes an empty string and the map makes its own view,
    // linked back to it.
    CGisMap map(nullptr, nullptr);
    EXPECT_STREQ(map.get_name(), L"");
    ASSERT_NE(map.get_display_condition(), nullptr);
    EXPECT_EQ(map.get_display_condition()->get_map(), &map);
    EXPECT_EQ(map.get_layer_count(), 0);
    EXPECT_EQ(map.get_layer(0), nullptr);
    EXPECT_EQ(map.get_layer(-1), nullptr);
    EXPECT_FALSE(map.remove_layer(0));
    EXPECT_FALSE(map.move_layer(0, 0));
    // A 3-4-5 triangle: the root of 9 + 16 is 5.
    EXPECT_DOUBLE_EQ(map.get_distance(_ZEB_POINT_D(0, 0), _ZEB_POINT_D(3, 4)), 5);
}

TEST(GisMap, AddMoveRemoveKeepOrderAndOwnership) {
    CGisMap map(L"roads", new CDisplayCondition);
    bool riversGone = false;
    auto* roads = new TestFeatureLayer("Roads", nullptr);
    auto* rivers = new TestFeatureLayer("Rivers", nullptr);
    auto* towns = new TestFeatureLayer("Towns", nullptr);
    // The layer's destructor sets this flag, which shows the deletion without touching the freed
    // layer.
    rivers->destroyed = &riversGone;
    EXPECT_EQ(map.add_layer(roads), 0);
    EXPECT_EQ(map.add_layer(rivers), 1);
    EXPECT_EQ(map.add_layer(towns), 2);
    EXPECT_EQ(roads->GetMap(), &map);
    // The second index is the final position. Roads goes from 0 to 2, and the two layers behind it
    // move up by one.
    EXPECT_TRUE(map.move_layer(0, 2));
    EXPECT_EQ(order(map), (std::vector<ZEBLayer*>{rivers, towns, roads}));
    EXPECT_TRUE(map.move_layer(2, 0));
    EXPECT_EQ(order(map), (std::vector<ZEBLayer*>{roads, rivers, towns}));
    // With three layers, 3 is already past the end; the target is not treated as an append
    // position.
    EXPECT_FALSE(map.move_layer(0, 3));
    // The map owns layers that have no other owner, so removing Rivers also deletes it.
    EXPECT_TRUE(map.remove_layer(1));
    EXPECT_TRUE(riversGone);
    EXPECT_EQ(order(map), (std::vector<ZEBLayer*>{roads, towns}));
}

TEST(GisMap, AddRefusesNullTwiceListedAndForeignLayers) {
    CGisMap map(L"a", nullptr);
    CGisMap other(L"b", nullptr);
    auto* layer = new TestFeatureLayer("x", nullptr);
    EXPECT_EQ(map.add_layer(nullptr), -1);
    EXPECT_EQ(map.add_layer(layer), 0);
    EXPECT_EQ(map.add_layer(layer), -1);
    // A layer belongs to one map at a time. If a second map took it, both would release it in
    // their destructors.
    EXPECT_EQ(other.add_layer(layer), -1);
    EXPECT_EQ(map.get_layer_count(), 1);
    EXPECT_EQ(other.get_layer_count(), 0);
}

TEST(GisMap, LayerWithAnOwnerSurvivesAndForgetsTheMap) {
    bool gone = false;
    // Lives on the stack, so a map that deleted it would corrupt memory; the non-zero owner set
    // next is what prevents that.
    TestFeatureLayer kept("kept", nullptr);
    kept.owner = 1;  // the host holds it
    kept.destroyed = &gone;
    {
        CGisMap map(L"a", nullptr);
        map.add_layer(&kept);
        EXPECT_TRUE(map.remove_layer(0));
        EXPECT_FALSE(gone);
        EXPECT_EQ(kept.GetMap(), nullptr);
        // Added again so that this time the map's destructor, and not remove_layer, has to let go
        // of it.
        map.add_layer(&kept);
    }
    EXPECT_FALSE(gone);
    EXPECT_EQ(kept.GetMap(), nullptr);
    // Free again, another map may take it.
    CGisMap next(L"b", nullptr);
    EXPECT_EQ(next.add_layer(&kept), 0);
    next.remove_layer(0);
    kept.destroyed = nullptr;
}

TEST(GisMap, OnlyStaticLayersMakeTheViewDirty) {
    CGisMap map(L"a", nullptr);
    CDisplayCondition* view = map.get_display_condition();
    auto* moving = new TestFeatureLayer("auto", nullptr);
    moving->SetLayerAuto(true);
    auto* moving2 = new TestFeatureLayer("auto2", nullptr);
    moving2->SetLayerAuto(true);
    // Gives a known starting point, so that the flag reflects only the calls below.
    view->set_dirty(false);
    map.add_layer(moving);
    map.add_layer(moving2);
    EXPECT_FALSE(view->get_dirty());
    map.move_layer(0, 1);
    EXPECT_FALSE(view->get_dirty());
    map.add_layer(new TestFeatureLayer("static", nullptr));
    EXPECT_TRUE(view->get_dirty());
    view->set_dirty(false);
    // The order is now auto2, auto, static. This move gives static, auto2, auto, so index 2 below
    // is an automatic layer and index 0 the static one.
    map.move_layer(2, 0);  // the static layer moves
    EXPECT_TRUE(view->get_dirty());
    view->set_dirty(false);
    map.remove_layer(2);  // an automatic one
    EXPECT_FALSE(view->get_dirty());
    map.remove_layer(0);
    EXPECT_TRUE(view->get_dirty());
}

}  // namespace
