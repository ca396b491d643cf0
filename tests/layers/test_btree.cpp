// Attribute B-trees over a TQB store, checked against std::multimap models and against the
// stored layout read field by field through the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBBTree.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBTqbDriver.h"
#include "layers_test_util.h"

namespace {

// Owns one library object and hands it to ZEBReleaseObject on leaving scope, even when an ASSERT
// returns early. Copying is deleted because two copies would release the same pointer twice. Tests
// declare it before the trees that use the driver, so those trees are destroyed first.
template <class T>
struct Released {
    T* p;
    explicit Released(T* q) : p(q) {}
    ~Released() { ZEBReleaseObject(p); }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    T* operator->() const { return p; }
    T* get() const { return p; }
};

// The count comes in by reference because calls such as take(search(k, n), n) evaluate their
// arguments in no fixed order. By value, n might be copied before the search has set it; by
// reference it is read only here, after the search has returned. A null list with a count of 0
// gives an empty set. The list is freed here, so callers must not touch it again.
std::multiset<int> take(int* ids, const int& n) {
    std::multiset<int> s(ids, ids + n);
    ZEBFree(ids);
    return s;
}

// Signed-byte order, written here apart from the library's comparison.
bool signed_less(const std::string& a, const std::string& b) {
    // The cast to int8_t fixes the order whether plain char is signed or not: byte 0xE9 becomes
    // -23 and sorts before 'A' at 65. When one string is a prefix of the other, the shorter comes
    // first, so "AB" is less than "ABC".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return int8_t(x) < int8_t(y); });
}

// Invariants of the stored tree: ascending distinct keys, K + 1 sons in inner nodes, parent
// links, fewer than step keys per node, son keys between their parent's keys, every node
// reached once. Returns the ids under the root.
template <class Value, class ReadKey, class Less>
std::multiset<int> check_tree(ZEBTqbDriver* d, int tree, ReadKey read_key, Less less) {
    // A multiset, so that an id stored twice shows up as a difference when the caller compares the
    // result with its model.
    std::multiset<int> ids;
    const int root = d->get_root_node_id(tree);
    // A negative root id marks a tree without nodes, which has no ids and nothing to check.
    if (root < 0) return ids;
    const int step = d->get_tree_step(tree);
    const int count = d->get_node_count(tree);
    // One counter per stored node. After the walk, a 0 means a node that cannot be reached from
    // the root, and a 2 means a node with two parents.
    std::vector<int> visits(std::size_t(count), 0);
    EXPECT_EQ(d->get_node_parent_node_id(tree, root), -1);
    // A node waiting to be visited, with the exclusive bounds its keys must lie between. A null
    // bound means that side is open, as both are for the root.
    struct Frame {
        int node;
        const Value* lo;
        const Value* hi;
    };
    std::vector<Value> store;
    // Frames keep pointers to elements of store, so it must never reallocate. Each son adds two
    // values, which leaves room for 50000 sons; a test with a larger tree has to raise this first.
    store.reserve(100000);
    std::vector<Frame> stack{{root, nullptr, nullptr}};
    int depthLeaf = -1;
    std::vector<std::pair<int, int>> depthStack{{root, 0}};
    std::map<int, int> depth{{root, 0}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        ++visits[std::size_t(f.node)];
        const int k = d->get_node_key_count(tree, f.node);
        const int s = d->get_node_son_node_count(tree, f.node);
        EXPECT_LT(k, step);
        EXPECT_GT(k, 0);
        EXPECT_TRUE(s == 0 || s == k + 1) << "node " << f.node;
        std::vector<Value> keys;
        for (int i = 0; i < k; ++i) {
            keys.push_back(read_key(d, tree, f.node, i));
            if (i) EXPECT_TRUE(less(keys[std::size_t(i) - 1], keys[std::size_t(i)]));
            // The bounds come down from all ancestors, not just the parent, so a key that strayed
            // into the wrong subtree is caught at any depth.
            if (f.lo) EXPECT_TRUE(less(*f.lo, keys.back()));
            if (f.hi) EXPECT_TRUE(less(keys.back(), *f.hi));
            int n = 0;
            int* list = d->get_key_id_list(tree, f.node, i, n);
            for (int j = 0; j < n; ++j) ids.insert(list[j]);
            ZEBFree(list);
        }
        if (s == 0) {
            // The first leaf popped sets the level that the later leaves are compared with.
            if (depthLeaf < 0) depthLeaf = depth[f.node];
            EXPECT_EQ(depth[f.node], depthLeaf);  // all leaves on one level
        }
        for (int i = 0; i < s; ++i) {
            const int son = d->get_node_son_node_id(tree, f.node, i);
            EXPECT_EQ(d->get_node_parent_node_id(tree, son), f.node);
            depth[son] = depth[f.node] + 1;
            // Son i lies between keys i - 1 and i, and the outermost sons inherit the open side
            // from this node. With keys 10 and 20 under the root, the sons get (none, 10), (10,
            // 20) and (20, none). The Value{} pushed at an edge is only a filler; no frame points
            // to it.
            store.push_back(i > 0 ? keys[std::size_t(i) - 1] : Value{});
            const Value* lo = i > 0 ? &store.back() : f.lo;
            store.push_back(i < k ? keys[std::size_t(i)] : Value{});
            const Value* hi = i < k ? &store.back() : f.hi;
            stack.push_back({son, lo, hi});
        }
    }
    for (int v : visits) EXPECT_EQ(v, 1);
    return ids;
}

TEST(BTree, StepThreeSplitMakesRootThirdNode) {
    Released<ZEBTqbDriver> d(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    char name[] = "POP";
    // Type 2 is an integer key; 1 is text and 3 is double. Step 3 allows at most two keys in a
    // node, so the third insert below must split.
    ASSERT_EQ(d->new_tree(name, 2, 3), 0);
    ZEBBTreeTqb tree(d.get(), 0);
    for (int v : {1, 2, 3}) {
        auto* k = static_cast<ZEBBTreeKeyTqb*>(tree.create_key(v));
        k->add_id(v * 10);
        EXPECT_TRUE(tree.add_key(k));
        ZEBReleaseObject(k);
    }
    // Keys 1 and 2 fit in node 0, and 3 overfills it. The middle key 2 moves up, 3 goes to the new
    // node 1, and the new root is made last, as node 2. Node 0 keeps key 1.
    EXPECT_EQ(d->get_node_count(0), 3);
    EXPECT_EQ(d->get_root_node_id(0), 2);
    EXPECT_EQ(d->get_node_key_int(0, 2, 0), 2);
    EXPECT_EQ(d->get_node_son_node_id(0, 2, 0), 0);
    EXPECT_EQ(d->get_node_son_node_id(0, 2, 1), 1);
    EXPECT_EQ(d->get_node_key_int(0, 0, 0), 1);
    EXPECT_EQ(d->get_node_key_int(0, 1, 0), 3);

    // An existing value in the root merges its ids (false from an inner node) without
    // taking an id twice.
    auto* again = static_cast<ZEBBTreeKeyTqb*>(tree.create_key(2));
    // The key itself drops the second 21, leaving {20, 21}. Merged into the stored {20}, that
    // gives two ids, not three.
    again->add_id(20);
    again->add_id(21);
    again->add_id(21);
    EXPECT_EQ(again->get_id_count(), 2);
    EXPECT_FALSE(tree.add_key(again));
    ZEBReleaseObject(again);
    auto* probe = tree.create_key(2);
    int n = 0;
    EXPECT_EQ(take(tree.search_equel(probe, n), n), (std::multiset<int>{20, 21}));
    // Without a count argument, search_equel returns the matching key with its place in the tree
    // instead of an id list. The caller has to release it.
    auto* located = static_cast<ZEBBTreeKeyTqb*>(tree.search_equel(probe));
    ASSERT_NE(located, nullptr);
    EXPECT_EQ(located->get_node(), 2);
    // Adding an id that is already there still returns true, so the count is what shows that
    // nothing was added. del_id does tell the cases apart: true for an id it removed, false for
    // one no longer there.
    EXPECT_TRUE(located->add_id(20));
    EXPECT_EQ(located->get_id_count(), 2);
    EXPECT_TRUE(located->del_id(21));
    EXPECT_FALSE(located->del_id(21));
    EXPECT_EQ(located->get_id_count(), 1);
    ZEBReleaseObject(located);
    ZEBReleaseObject(probe);

    // Steps below 3 are refused when the tree is made.
    char small[] = "S";
    EXPECT_EQ(d->new_tree(small, 2, 2), -1);
    EXPECT_EQ(d->new_tree(small, 2, 1), -1);
    EXPECT_EQ(d->get_tree_count(), 1);
    EXPECT_TRUE(d->view());
}

TEST(BTree, PrefixSignedOrderAndTolerantDoubles) {
    Released<ZEBTqbDriver> d(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    char name[] = "NAME";
    ASSERT_EQ(d->new_tree(name, 1, 3), 0);
    ZEBBTreeTqb tree(d.get(), 0);
    // Each value's position is its id: the accented string is 4, the empty one 5 and "b" 6. The
    // expected sets below depend on this order.
    const std::vector<std::string> values = {"AA", "AB", "ABC", "AC", "\xE9t\xE9", "", "b"};
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto* k = static_cast<ZEBBTreeKeyTqb*>(tree.create_key(values[i].c_str()));
        k->add_id(int(i));
        tree.add_key(k);
        ZEBReleaseObject(k);
    }
    struct Case {
        const char* prefix;
        std::multiset<int> ids;
    };
    // Matching is by exact case, so "ab" finds nothing although "AB" and "ABC" are stored. The
    // empty prefix matches every key, including the empty one.
    for (const Case& c : std::vector<Case>{{"AB", {1, 2}}, {"ab", {}}, {"A", {0, 1, 2, 3}}, {"", {0, 1, 2, 3, 4, 5, 6}}}) {
        auto* k = tree.create_key(c.prefix);
        int n = 0;
        EXPECT_EQ(take(tree.search_like(k, n), n), c.ids) << c.prefix;
        ZEBReleaseObject(k);
    }
    // Bytes of 0x80 and above sort before ASCII: everything below "A" is the empty key and
    // the accented one.
    auto* a = tree.create_key("A");
    int n = 0;
    EXPECT_EQ(take(tree.search_small(a, n), n), (std::multiset<int>{4, 5}));
    auto* empty = tree.create_key("");
    EXPECT_EQ(take(tree.search_equel(empty, n), n), (std::multiset<int>{5}));
    ZEBReleaseObject(a);
    ZEBReleaseObject(empty);

    // Doubles closer than the tolerance share one key and keep the order.
    char dn[] = "D";
    ASSERT_EQ(d->new_tree(dn, 3, 3), 1);
    ZEBBTreeTqb dt(d.get(), 1);
    // Six values make three keys: 0.2 holds id 4, 0.3 holds 0, 2 and 5, and 1.0 holds 1 and 3. In
    // binary, 0.1 + 0.2 is not exactly 0.3, so an exact comparison would split that group.
    const double vals[] = {0.3, 1.0, 0.1 + 0.2, 1.0 + 1e-12, 0.2, 0.3 - 1e-12};
    for (int i = 0; i < 6; ++i) {
        auto* k = static_cast<ZEBBTreeKeyTqb*>(dt.create_key(vals[i]));
        k->add_id(i);
        dt.add_key(k);
        ZEBReleaseObject(k);
    }
    auto* q = dt.create_key(0.3);
    EXPECT_EQ(take(dt.search_equel(q, n), n), (std::multiset<int>{0, 2, 5}));
    EXPECT_EQ(take(dt.search_great(q, n), n), (std::multiset<int>{1, 3}));
    ZEBReleaseObject(q);
    // The check uses the library's tolerant comparison, so two stored keys closer than the
    // tolerance would fail as not ascending. Plain < would let them pass.
    auto ids = check_tree<double>(
        d.get(), 1, [](ZEBTqbDriver* dr, int t, int nd, int i) { return dr->get_node_key_double(t, nd, i); },
        [](double x, double y) { return ZEBBase::isSmaller_D(x, y) != 0; });
    EXPECT_EQ(ids.size(), 6u);
}

// Model test: random streams into trees of every key type and several steps, the tree's
// invariants after each insert and every search against a multimap.
template <class V, class MakeKey, class ReadKey, class Less>
void run_model(int keyType, int step, std::vector<V> pool, MakeKey make_key, ReadKey read_key, Less less,
               bool withLike) {
    SCOPED_TRACE("key type " + std::to_string(keyType) + " step " + std::to_string(step));
    Released<ZEBTqbDriver> d(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    char name[] = "F";
    ASSERT_EQ(d->new_tree(name, keyType, step), 0);
    ZEBBTreeTqb tree(d.get(), 0);
    // The model sorts with the same order that check_tree applies to the stored keys, so both
    // agree on which values are equal.
    std::multimap<V, int, Less> model(less);
    std::set<std::pair<std::size_t, int>> pairs;
    // The seed depends only on step and key type, so a failing run can be repeated exactly.
    std::mt19937 rng(unsigned(step * 31 + keyType));
    for (int id = 0; id < 160; ++id) {
        const std::size_t vi = rng() % pool.size();
        const int fid = int(rng() % 120);
        // The tree keeps an id once per key, while the multimap would count the repeated pair
        // twice. The same id under two different values is allowed and stays in the test.
        if (!pairs.insert({vi, fid}).second) continue;
        auto* k = static_cast<ZEBBTreeKeyTqb*>(make_key(tree, pool[vi]));
        k->add_id(fid);
        tree.add_key(k);
        ZEBReleaseObject(k);
        model.insert({pool[vi], fid});
        std::multiset<int> all;
        for (auto& [v, i] : model) all.insert(i);
        ASSERT_EQ(check_tree<V>(d.get(), 0, read_key, less), all);
        // EXPECT failures inside check_tree do not stop the test by themselves. Returning here
        // leaves the first bad insert as the last one reported. The flag covers the whole test, so
        // later runs in it also stop after their first insert.
        if (::testing::Test::HasFailure()) return;
    }
    ASSERT_TRUE(d->view());
    // Probes come from the whole pool, including values that were never drawn, for which the equal
    // set is empty.
    for (const V& probe : pool) {
        std::multiset<int> eq, gt, ge, lt, le;
        for (auto& [v, i] : model) {
            // Two values are equal when neither is less than the other. An equal id belongs to
            // three answers: equal, greater-or-equal and smaller-or-equal.
            if (!less(v, probe) && !less(probe, v)) eq.insert(i), ge.insert(i), le.insert(i);
            else if (less(probe, v)) gt.insert(i), ge.insert(i);
            else lt.insert(i), le.insert(i);
        }
        auto* k = make_key(tree, probe);
        int n = 0;
        EXPECT_EQ(take(tree.search_equel(k, n), n), eq);
        EXPECT_EQ(take(tree.search_great(k, n), n), gt);
        EXPECT_EQ(take(tree.search_greatequel(k, n), n), ge);
        EXPECT_EQ(take(tree.search_small(k, n), n), lt);
        EXPECT_EQ(take(tree.search_smallequel(k, n), n), le);
        ZEBReleaseObject(k);
        // The branch must be dropped at compile time, since substr and compare do not exist for
        // int and double.
        if constexpr (std::is_same_v<V, std::string>) {
            if (withLike && !probe.empty()) {
                // The prefix is one byte, not one character. For the UTF-8 texts it is the lone
                // 0xC3, so the match has to work on raw bytes.
                const std::string prefix = probe.substr(0, 1);
                std::multiset<int> like;
                for (auto& [v, i] : model)
                    if (v.compare(0, prefix.size(), prefix) == 0) like.insert(i);
                auto* pk = make_key(tree, prefix);
                EXPECT_EQ(take(tree.search_like(pk, n), n), like) << prefix;
                ZEBReleaseObject(pk);
            }
        }
    }
}

TEST(BTree, ModelAgainstMultimapForEveryKeyTypeAndStep) {
    std::vector<int> ints;
    for (int i = -30; i < 30; ++i) ints.push_back(i * 7);
    // The two extremes catch a comparison done by subtraction, which would overflow for them.
    ints.push_back(INT32_MIN);
    ints.push_back(INT32_MAX);
    std::vector<double> doubles;
    // Neighbours are 0.37 apart, far beyond the tolerance, so std::less agrees with the tree's own
    // order here.
    for (int i = -25; i < 25; ++i) doubles.push_back(i * 0.37);
    std::vector<std::string> texts = {"", "a", "ab", "abc", "b", "ba", "B", "\xC3\xA9", "\xC3\xA9t", "z", "zz", "Zz"};
    // The factor 13 shares no divisor with 97, so the 30 numbers are distinct and come unsorted:
    // 0, 13, 26 and so on, with 104 wrapping to 7.
    for (int i = 0; i < 30; ++i) texts.push_back("k" + std::to_string(i * 13 % 97));
    // Odd and even steps are both used, because an overfull node has a single middle key only when
    // its key count is odd.
    for (int step : {3, 4, 5, 7}) {
        run_model<int>(
            2, step, ints, [](ZEBBTree& t, int v) { return t.create_key(v); },
            [](ZEBTqbDriver* d, int t, int n, int i) { return d->get_node_key_int(t, n, i); }, std::less<int>(), false);
        run_model<double>(
            3, step, doubles, [](ZEBBTree& t, double v) { return t.create_key(v); },
            [](ZEBTqbDriver* d, int t, int n, int i) { return d->get_node_key_double(t, n, i); }, std::less<double>(),
            false);
        run_model<std::string>(
            1, step, texts, [](ZEBBTree& t, const std::string& v) { return t.create_key(v.c_str()); },
            [](ZEBTqbDriver* d, int t, int n, int i) {
                // The driver hands over a string that must be freed, so it is copied first. A null
                // counts as the empty key.
                char* s = d->get_node_key_string(t, n, i);
                std::string out = s ? s : "";
                ZEBFree(s);
                return out;
            },
            signed_less, true);
    }
}

// A tree built in memory and imported into a file answers the same after reopening; a
// search on a key of another type, or on an empty tree, finds nothing.
TEST(BTree, ImportedTreeAnswersAlikeAndTypesNeverMix) {
    const std::string dir = layers_test::make_temp_dir();
    Released<ZEBTqbDriver> m(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    char name[] = "POP";
    ASSERT_EQ(m->new_tree(name, 2, 4), 0);
    ZEBBTreeTqb tree(m.get(), 0);
    for (int i = 0; i < 50; ++i) {
        // Keys 0 to 15 get three ids each and key 16 gets two, so id lists longer than one go
        // through the import too.
        auto* k = static_cast<ZEBBTreeKeyTqb*>(tree.create_key(i % 17));
        k->add_id(i);
        tree.add_key(k);
        ZEBReleaseObject(k);
    }
    const std::string path = dir + "/pop.tqb";
    {
        // The inner scope releases the writing driver before the path is opened again, so the copy
        // is read back from the file and not from this object.
        Released<ZEBTqbDriver> f(ZEBTqbDriver::create_tqb_driver(path.c_str(), 1, true));
        ASSERT_TRUE(f->import_tree(m.get(), 0, false));
    }
    Released<ZEBTqbDriver> f(ZEBTqbDriver::create_tqb_driver(path.c_str(), 1, false));
    ASSERT_NE(f.get(), nullptr);
    ZEBBTreeTqb copy(f.get(), f->get_tree_id("POP"));
    // The probes lie below the smallest key, on it, in the middle, on the largest key and above
    // it.
    for (int v : {-1, 0, 8, 16, 17}) {
        auto* a = tree.create_key(v);
        auto* b = copy.create_key(v);
        int n1 = 0, n2 = 0;
        EXPECT_EQ(take(tree.search_greatequel(a, n1), n1), take(copy.search_greatequel(b, n2), n2));
        EXPECT_EQ(take(tree.search_small(a, n1), n1), take(copy.search_small(b, n2), n2));
        ZEBReleaseObject(a);
        ZEBReleaseObject(b);
    }
    // The literal 3.0 selects the double overload. The integer 3 is in the tree, so it is the
    // key's type that makes the searches fail. Starting n at 5 shows that a failed search resets
    // it to 0.
    auto* wrong = tree.create_key(3.0);
    int n = 5;
    EXPECT_EQ(tree.search_equel(wrong, n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(tree.search_equel(wrong), nullptr);
    EXPECT_FALSE(tree.add_key(wrong));
    ZEBReleaseObject(wrong);
    char other[] = "E";
    ASSERT_EQ(m->new_tree(other, 2, 4), 1);
    ZEBBTreeTqb empty(m.get(), 1);
    auto* k = empty.create_key(1);
    EXPECT_EQ(empty.search_greatequel(k, n), nullptr);
    EXPECT_EQ(empty.search_equel(k), nullptr);
    ZEBReleaseObject(k);
}

}  // namespace

namespace {

// The one-pass build over a field keeps the invariants of a tree grown key by key, holds
// every feature once, and answers like it.
TEST(BTree, BuiltIndexKeepsTheInvariants) {
    const std::string dir = layers_test::make_temp_dir();
    const std::string path = dir + "/b.shp";
    std::mt19937 rng(2);
    {
        auto ds = layers_test::ogr_create(path);
        OGRLayer* l = ds->CreateLayer("b", nullptr, wkbPoint, nullptr);
        OGRFieldDefn f("V", OFTInteger);
        ASSERT_EQ(l->CreateField(&f), OGRERR_NONE);
        for (int i = 0; i < 700; ++i) {
            OGRFeature feat(l->GetLayerDefn());
            // Values run from -200 to 249. With 700 rows and only 450 possible values, some keys
            // must hold several features.
            feat.SetField("V", int(rng() % 450) - 200);
            OGRPoint p(i, i);
            feat.SetGeometry(&p);
            ASSERT_EQ(l->CreateFeature(&feat), OGRERR_NONE);
        }
    }
    std::unique_ptr<ZEBShapeLayer, void (*)(ZEBShapeLayer*)> layer(ZEBShapeLayer::open(path.c_str()),
                                                                    [](ZEBShapeLayer* p) { ZEBReleaseObject(p); });
    ASSERT_NE(layer, nullptr);
    // Step 3 gives a deep tree with one or two keys per node, while step 64 allows 63 keys per
    // node and gives a shallow one.
    for (int step : {3, 4, 7, 64}) {
        SCOPED_TRACE(step);
        Released<ZEBTqbDriver> d(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
        const int t = ZEBBTreeTqb::build_field_index(layer.get(), 0, d.get(), step);
        ASSERT_EQ(t, 0);
        ASSERT_TRUE(d->view());
        const auto ids = check_tree<int>(
            d.get(), t, [](ZEBTqbDriver* dr, int tr, int n, int i) { return dr->get_node_key_int(tr, n, i); },
            std::less<int>());
        std::multiset<int> all;
        for (int i = 0; i < 700; ++i) all.insert(i);
        EXPECT_EQ(ids, all);
        ZEBBTreeTqb tree(d.get(), t);
        // Nothing is smaller than -201 or -200, so those answers must be empty, while 250 lies
        // above the whole range and must return all 700 features.
        for (int v : {-201, -200, 0, 17, 249, 250}) {
            std::multiset<int> want;
            for (int i = 0; i < 700; ++i) {
                ZEBDataRow* row = layer->get_datarow(unsigned(i));
                // The expected ids come from the layer's own cell text, not from the random
                // numbers, so the index is compared with what the layer reads back.
                if (std::atoi(row->get_cell_string(0)) < v) want.insert(i);
                ZEBReleaseObject(row);
            }
            auto* k = tree.create_key(v);
            int n = 0;
            EXPECT_EQ(take(tree.search_small(k, n), n), want) << v;
            ZEBReleaseObject(k);
        }
    }
    Released<ZEBTqbDriver> d(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    // Step 2 is too small, and field 5 does not exist in a layer with one field. Both builds
    // return -1, and the tree count of 0 shows that neither leaves a partial tree in the store.
    EXPECT_EQ(ZEBBTreeTqb::build_field_index(layer.get(), 0, d.get(), 2), -1);
    EXPECT_EQ(ZEBBTreeTqb::build_field_index(layer.get(), 5, d.get(), 5), -1);
    EXPECT_EQ(d->get_tree_count(), 0);
}

}  // namespace
