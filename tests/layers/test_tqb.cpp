// TQB attribute index store: byte layout checked against an encoder written here from the
// format description, both drivers driven by the same operations, and corrupt files refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBFile.h"
#include "base_lib/ZEBMalloc.h"
#include "base_lib/ZEBObject.h"
#include "layers/ZEBTqbDriver.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string temp_dir() {
    // The environment variable picks the base folder; if it cannot be made, /tmp takes its place.
    std::string base = std::getenv("QUENDEL_TEST_TMP") ? std::getenv("QUENDEL_TEST_TMP") : "/tmp";
    std::string cmd = "mkdir -p '" + base + "'";
    if (std::system(cmd.c_str()) != 0) base = "/tmp";
    std::string templ = base + "/tqb_XXXXXX";
    // mkdtemp writes the final name over the XXXXXX, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const char* dir = mkdtemp(buf.data());
    return dir ? std::string(dir) : std::string("/tmp");
}

// A file that cannot be opened also reads as empty, so a size of 0 alone does not prove that the
// file exists.
Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const Bytes& bytes) {
    // The stream is local and closes on return, so the bytes are in the file before a driver opens
    // it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Owns one driver and releases it at the end of the scope. Copying is deleted because two owners
// would release the same driver twice. The tests lend out the raw pointer d, which must not
// outlive this object.
struct DriverPtr {
    ZEBTqbDriver* d = nullptr;
    explicit DriverPtr(ZEBTqbDriver* p = nullptr) : d(p) {}
    ~DriverPtr() { ZEBReleaseObject(d); }
    DriverPtr(const DriverPtr&) = delete;
    DriverPtr& operator=(const DriverPtr&) = delete;
    ZEBTqbDriver* operator->() const { return d; }
    explicit operator bool() const { return d != nullptr; }
};

// ---- an encoder of the layout, independent of the driver --------------------------------

void i32(Bytes& b, int32_t v) {
    // The shift works on the unsigned value and puts the low byte first, so the result does not
    // depend on the host's byte order; -1 becomes four 0xFF bytes.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
void raw(Bytes& b, const void* p, std::size_t n) {
    auto* c = static_cast<const unsigned char*>(p);
    b.insert(b.end(), c, c + n);
}
Bytes i32v(int32_t v) {
    Bytes b;
    i32(b, v);
    return b;
}
Bytes f64v(double d) {
    uint64_t u;
    // memcpy takes the bit pattern of the double without an aliasing problem; the loop then writes
    // it low byte first.
    std::memcpy(&u, &d, 8);
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(u >> (8 * i)));
    return b;
}
// No terminator is stored: "ab" is two bytes, and the length comes from the record's value length
// field.
Bytes strv(const char* s) { return Bytes(s, s + std::strlen(s)); }

// One key record: the raw value bytes and the ids filed under it, in stored order.
struct KeySpec {
    Bytes value;
    std::vector<int32_t> ids;
};
// The parent is -1 for a node without one. Sons are node numbers within the same tree, that is,
// positions in TreeSpec::nodes.
struct NodeSpec {
    int32_t parent;
    std::vector<int32_t> sons;
    std::vector<KeySpec> keys;
};
// The letter tells the key type: C for strings, N for 32-bit integers, F for doubles. The root is
// a node number, or -1 when the tree has none.
struct TreeSpec {
    char letter;
    std::string name;
    int32_t step, root;
    std::vector<NodeSpec> nodes;
};

// Writes a head of 12 bytes (parent, son count, key count), then the son ids, then one length per
// key record, then the records. Node 2 of the small store has two sons and the key "m" with one
// id: 12 + 8 + 4 + 13 = 37 bytes.
Bytes encode_node(const NodeSpec& n) {
    Bytes b;
    i32(b, n.parent);
    i32(b, int32_t(n.sons.size()));
    i32(b, int32_t(n.keys.size()));
    for (int32_t s : n.sons) i32(b, s);
    // A record's length covers its two count fields, the value and the ids, but not this length
    // word. For "ab" with ids 7 and 9 that is 8 + 2 + 8 = 18.
    for (const auto& k : n.keys) i32(b, int32_t(8 + k.value.size() + 4 * k.ids.size()));
    for (const auto& k : n.keys) {
        i32(b, int32_t(k.value.size()));
        raw(b, k.value.data(), k.value.size());
        i32(b, int32_t(k.ids.size()));
        for (int32_t id : k.ids) i32(b, id);
    }
    return b;
}

// Writes a head of 24 bytes (letter, 11-byte name, step, node count, root), then 8 bytes per node
// with its offset and length, then the nodes back to back.
Bytes encode_tree(const TreeSpec& t) {
    Bytes b;
    b.push_back(uint8_t(t.letter));
    // Names have a fixed width of 11 bytes: longer ones are cut and shorter ones are filled up
    // with blanks.
    std::string name = t.name.substr(0, 11);
    name.resize(11, ' ');
    raw(b, name.data(), 11);
    i32(b, t.step);
    i32(b, int32_t(t.nodes.size()));
    i32(b, t.root);
    std::vector<Bytes> nodes;
    for (const auto& n : t.nodes) nodes.push_back(encode_node(n));
    // Offsets count from the end of the node table, not from the start of the tree, so node 0 is
    // at 0. In the small string tree node 1 is at 34, the length of node 0.
    int32_t off = 0;
    for (const auto& n : nodes) {
        i32(b, off);
        i32(b, int32_t(n.size()));
        off += int32_t(n.size());
    }
    for (const auto& n : nodes) raw(b, n.data(), n.size());
    return b;
}

// Writes the tree count, one length per tree, then the trees. The blocks are encoded first because
// their lengths stand before them; with three trees the first block starts at 4 + 3 * 4 = 16.
Bytes encode_store(const std::vector<TreeSpec>& trees) {
    Bytes b;
    i32(b, int32_t(trees.size()));
    std::vector<Bytes> blocks;
    for (const auto& t : trees) blocks.push_back(encode_tree(t));
    for (const auto& t : blocks) i32(b, int32_t(t.size()));
    for (const auto& t : blocks) raw(b, t.data(), t.size());
    return b;
}

// The small store used throughout: a string tree of three nodes (root 2 over 0 and 1),
// an integer tree and a double tree.
std::vector<TreeSpec> small_spec() {
    return {
        {'C', "NAME", 5, 2,
         {{2, {}, {{strv("ab"), {7, 9}}}}, {2, {}, {{strv("xyz"), {3}}}}, {-1, {0, 1}, {{strv("m"), {5}}}}}},
        {'N', "CODE", 3, 0, {{-1, {}, {{i32v(-42), {1}}, {i32v(42), {2, 4}}}}}},
        {'F', "VAL", 4, 0, {{-1, {}, {{f64v(2.5), {6}}}}}},
    };
}

// Builds the small store through the driver's operations.
void build_small(ZEBTqbDriver* d) {
    // The names and strings are arrays because the driver takes a plain char pointer, which a
    // literal does not convert to. A failed ASSERT leaves only this function, so the calling test
    // goes on with a half-built store.
    char name[] = "NAME", code[] = "CODE", val[] = "VAL";
    char ab[] = "ab", xyz[] = "xyz", m[] = "m";
    // Key types 1, 2 and 3 are stored as the letters C, N and F.
    ASSERT_EQ(d->new_tree(name, 1, 5), 0);
    ASSERT_EQ(d->new_node(0), 0);
    ASSERT_EQ(d->new_node(0), 1);
    ASSERT_EQ(d->new_node(0), 2);
    // Root, parent and son ids must name existing nodes, so all three nodes are made before they
    // are linked.
    ASSERT_TRUE(d->set_root_node_id(0, 2));
    ASSERT_TRUE(d->set_node_parent_node_id(0, 0, 2));
    ASSERT_TRUE(d->set_node_parent_node_id(0, 1, 2));
    // Both sons go in at position 0, so the second call pushes son 1 back and the list ends as 0,
    // 1.
    ASSERT_TRUE(d->new_node_son_node_id(0, 2, 0, 1));
    ASSERT_TRUE(d->new_node_son_node_id(0, 2, 0, 0));  // inserted in front
    ASSERT_TRUE(d->new_node_key_string(0, 2, 0, m));
    ASSERT_TRUE(d->new_key_id(0, 2, 0, 5));
    ASSERT_TRUE(d->new_node_key_string(0, 0, 0, ab));
    ASSERT_TRUE(d->new_key_id(0, 0, 0, 7));
    ASSERT_TRUE(d->new_key_id(0, 0, 0, 9));
    ASSERT_TRUE(d->new_node_key_string(0, 1, 0, xyz));
    ASSERT_TRUE(d->new_key_id(0, 1, 0, 3));
    ASSERT_EQ(d->new_tree(code, 2, 3), 1);
    ASSERT_EQ(d->new_node(1), 0);
    ASSERT_TRUE(d->set_root_node_id(1, 0));
    ASSERT_TRUE(d->new_node_key_int(1, 0, 0, 42));
    // The driver keeps the position that the caller gives and does not sort. Inserting -42 at 0
    // moves 42 to index 1, which is why ids 2 and 4 go to key 1 below.
    ASSERT_TRUE(d->new_node_key_int(1, 0, 0, -42));
    ASSERT_TRUE(d->new_key_id(1, 0, 1, 2));
    ASSERT_TRUE(d->new_key_id(1, 0, 1, 4));
    ASSERT_TRUE(d->new_key_id(1, 0, 0, 1));
    ASSERT_EQ(d->new_tree(val, 3, 4), 2);
    ASSERT_EQ(d->new_node(2), 0);
    ASSERT_TRUE(d->set_root_node_id(2, 0));
    ASSERT_TRUE(d->new_node_key_double(2, 0, 0, 2.5));
    ASSERT_TRUE(d->new_key_id(2, 0, 0, 6));
}

// Copies every tree of a store into a new file and returns the file's bytes.
Bytes bytes_via_file(ZEBTqbDriver* src, const std::string& path) {
    // An old file at this path would be opened with its trees, and importing without replace would
    // then fail on equal names.
    unlink(path.c_str());
    DriverPtr f(ZEBTqbDriver::create_tqb_driver(path.c_str(), 1, true));
    EXPECT_TRUE(f);
    // EXPECT_TRUE does not stop the function, so a null driver has to be caught before the loop
    // uses it.
    if (!f) return {};
    for (int i = 0; i < src->get_tree_count(); ++i) EXPECT_TRUE(f->import_tree(src, i, false));
    // The driver is still open here, so the comparison also needs its writes to be in the file
    // already.
    return read_all(path);
}

// Gives each test its own folder, since SetUp runs before each one.
class TqbTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = temp_dir(); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// Compares against bytes written out by hand, so that the driver and the encoder above cannot
// agree on the same mistake.
TEST_F(TqbTest, NewStoreTreeAndNodeGoldenBytes) {
    const std::string p = path("golden.tqb");
    DriverPtr d(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, true));
    ASSERT_TRUE(d);
    // An empty store is just its tree count, 0, in four bytes.
    EXPECT_EQ(read_all(p), Bytes(4, 0));
    char name[] = "NAME";
    EXPECT_EQ(d->new_tree(name, 1, 5), 0);
    // One tree of 24 bytes: the letter, the name padded to 11, step 5, no nodes, and root -1. With
    // the 8 bytes of count and length in front the file has 32 bytes.
    const Bytes tree = {1, 0, 0, 0, 24, 0, 0, 0, 'C', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                        5, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(read_all(p), tree);
    EXPECT_EQ(d->new_node(0), 0);
    Bytes withNode = tree;
    // A node without sons or keys adds a table entry of 8 bytes and a head of 12: 24 + 8 + 12 =
    // 44. The node count is at byte 24, after the 8 bytes of store head and 16 bytes of tree head.
    withNode[4] = 44;  // tree length
    withNode[24] = 1;  // node count
    // The table entry (offset 0, length 12) comes first, then the node: parent -1, no sons, no
    // keys.
    const Bytes tail = {0, 0, 0, 0, 12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    withNode.insert(withNode.end(), tail.begin(), tail.end());
    EXPECT_EQ(read_all(p), withNode);
    EXPECT_EQ(d->get_tree_length(0), 44);
    EXPECT_TRUE(d->view());

    DriverPtr m(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_tree_count(), 0);
    EXPECT_EQ(m->new_tree(name, 1, 5), 0);
    EXPECT_EQ(m->new_node(0), 0);
    // The memory store has no file to read, so it is copied tree by tree into one; the bytes must
    // match those that the file driver wrote directly.
    EXPECT_EQ(bytes_via_file(m.d, path("golden_copy.tqb")), withNode);
}

TEST_F(TqbTest, SmallStoreLayoutFieldByFieldInBothDrivers) {
    // The encoder knows nothing of the driver, so equal bytes check field order, offsets and
    // lengths in one comparison.
    const Bytes expect = encode_store(small_spec());
    const std::string p = path("small.tqb");
    {
        DriverPtr f(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, true));
        ASSERT_TRUE(f);
        build_small(f.d);
        EXPECT_TRUE(f->view());
    }
    EXPECT_EQ(read_all(p), expect);
    DriverPtr m(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    build_small(m.d);
    EXPECT_EQ(bytes_via_file(m.d, path("small_copy.tqb")), expect);

    // Reopened, every accessor reads the fields back.
    DriverPtr d(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, false));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->get_tree_count(), 3);
    EXPECT_EQ(d->get_tree_id("CODE"), 1);
    // Tree names are compared with case.
    EXPECT_EQ(d->get_tree_id("code"), -1);
    char* n = d->get_tree_name(2);
    EXPECT_STREQ(n, "VAL");
    // Strings and id lists come back as new memory that the caller releases with ZEBFree.
    ZEBFree(n);
    EXPECT_EQ(d->get_tree_key_type(0), 1);
    EXPECT_EQ(d->get_tree_key_type(1), 2);
    EXPECT_EQ(d->get_tree_key_type(2), 3);
    EXPECT_EQ(d->get_tree_step(1), 3);
    EXPECT_EQ(d->get_tree_offset(0), 16);
    EXPECT_EQ(d->get_tree_offset(1), 16 + d->get_tree_length(0));
    EXPECT_EQ(d->get_root_node_id(0), 2);
    EXPECT_EQ(d->get_node_count(0), 3);
    // The in-tree offset counts from the end of the node table, while get_node_offset counts from
    // the start of the store: 16 for the store head, 24 for the tree head and 3 * 8 for the table.
    EXPECT_EQ(d->get_node_offset_intree(0, 1), 34);
    EXPECT_EQ(d->get_node_offset(0, 0), 16 + 24 + 24);
    EXPECT_EQ(d->get_node_length(0, 2), 37);
    EXPECT_EQ(d->get_node_parent_node_id(0, 1), 2);
    EXPECT_EQ(d->get_node_son_node_count(0, 2), 2);
    EXPECT_EQ(d->get_node_son_node_id(0, 2, 1), 1);
    EXPECT_EQ(d->get_node_key_count(1, 0), 2);
    EXPECT_EQ(d->get_node_key_length(0, 0, 0), 18);
    EXPECT_EQ(d->get_node_key_value_length(0, 1, 0), 3);
    // Node 0 has no sons and one key, so its record follows the 12-byte head and one length word.
    // The offset points at the record's value length field.
    EXPECT_EQ(d->get_node_key_offset(0, 0, 0), d->get_node_offset(0, 0) + 12 + 4);
    char* s = d->get_node_key_string(0, 1, 0);
    EXPECT_STREQ(s, "xyz");
    ZEBFree(s);
    EXPECT_EQ(d->get_node_key_int(1, 0, 0), -42);
    EXPECT_EQ(d->get_node_key_double(2, 0, 0), 2.5);
    EXPECT_EQ(d->get_node_key_index(0, 0, "ab"), 0);
    // The whole value must match; a prefix is not found.
    EXPECT_EQ(d->get_node_key_index(0, 0, "a"), -1);
    EXPECT_EQ(d->get_node_key_index(1, 0, 42), 1);
    // Doubles are matched with a small tolerance, so a difference of 1e-12 still finds the key.
    EXPECT_EQ(d->get_node_key_index(2, 0, 2.5 + 1e-12), 0);
    EXPECT_EQ(d->get_key_id_count(1, 0, 1), 2);
    EXPECT_EQ(d->get_key_id(1, 0, 1, 1), 4);
    EXPECT_EQ(d->get_key_id_index(0, 0, 0, 9), 1);
    EXPECT_EQ(d->get_key_id_index(0, 0, 0, 8), -1);
    int count = -1;
    int* ids = d->get_key_id_list(0, 0, 0, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], 9);
    ZEBFree(ids);
    ids = d->get_node_id_list(0, 2, count);
    ASSERT_EQ(count, 4);  // the node's keys, then son 0, then son 1
    EXPECT_EQ((std::vector<int>(ids, ids + 4)), (std::vector<int>{5, 7, 9, 3}));
    ZEBFree(ids);
}

TEST_F(TqbTest, EditsKeepTheLayoutConsistent) {
    DriverPtr d(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    build_small(d.d);
    // Every edit below is made twice, once through the driver and once in this description, so the
    // final bytes show whether all the lengths and offsets followed.
    std::vector<TreeSpec> spec = small_spec();

    char longer[] = "abcdef", shorter[] = "q";
    // The value grows by 4 bytes, so the record, node and tree lengths and the offsets of nodes 1
    // and 2 have to change as well. The next edit shrinks a value by 2 and needs the same in the
    // other direction.
    ASSERT_TRUE(d->set_node_key_string(0, 0, 0, longer));
    spec[0].nodes[0].keys[0].value = strv("abcdef");
    ASSERT_TRUE(d->set_node_key_string(0, 1, 0, shorter));
    spec[0].nodes[1].keys[0].value = strv("q");
    ASSERT_TRUE(d->set_node_key_int(1, 0, 1, 43));
    spec[1].nodes[0].keys[1].value = i32v(43);
    ASSERT_TRUE(d->set_node_key_double(2, 0, 0, -1.5));
    spec[2].nodes[0].keys[0].value = f64v(-1.5);
    ASSERT_TRUE(d->delete_key_id(1, 0, 1, 0));
    spec[1].nodes[0].keys[1].ids = {4};
    EXPECT_FALSE(d->delete_key_id(1, 0, 0, 1));  // index equal to the id count
    ASSERT_TRUE(d->delete_key_id(1, 0, 0, 0));   // the last id: the record is 8 + L
    spec[1].nodes[0].keys[0].ids = {};
    // The key outlives its last id: two count fields of 4 bytes and the 4-byte integer remain.
    EXPECT_EQ(d->get_node_key_length(1, 0, 0), 12);
    ASSERT_TRUE(d->delete_node_key(0, 2, 0));
    spec[0].nodes[2].keys.clear();
    ASSERT_TRUE(d->delete_node_son_node_id(0, 2, 1));
    spec[0].nodes[2].sons = {0};
    EXPECT_TRUE(d->view());
    EXPECT_EQ(bytes_via_file(d.d, path("edits.tqb")), encode_store(spec));

    // Deleting a node below the root renumbers the root; deleting the root clears it.
    ASSERT_TRUE(d->delete_node_son_node_id(0, 2, 0));
    // The link from the parent was removed just before, because node 0 is about to vanish. Old
    // nodes 1 and 2 become 0 and 1, so the root id and the parent id that named node 2 must both
    // turn into 1.
    ASSERT_TRUE(d->delete_node(0, 0));
    EXPECT_EQ(d->get_root_node_id(0), 1);
    EXPECT_EQ(d->get_node_parent_node_id(0, 0), 1);
    EXPECT_EQ(d->get_node_count(0), 2);
    spec[0].nodes.erase(spec[0].nodes.begin());
    spec[0].nodes[0].parent = 1;
    spec[0].nodes[1].sons = {};
    spec[0].root = 1;
    EXPECT_TRUE(d->view());
    EXPECT_EQ(bytes_via_file(d.d, path("edits2.tqb")), encode_store(spec));
    // Node 0 still names node 1 as its parent, so this link is cleared before the root goes.
    ASSERT_TRUE(d->set_node_parent_node_id(0, 0, -1));
    ASSERT_TRUE(d->delete_node(0, 1));
    EXPECT_EQ(d->get_root_node_id(0), -1);
    EXPECT_TRUE(d->view());

    ASSERT_TRUE(d->delete_tree(1));
    EXPECT_EQ(d->get_tree_count(), 2);
    // Trees are numbered by position, so VAL moves from 2 to 1 when CODE is deleted.
    EXPECT_EQ(d->get_tree_id("VAL"), 1);
    EXPECT_TRUE(d->view());
}

TEST_F(TqbTest, NamesImportAndMemoryGrowth) {
    DriverPtr m(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    char longName[] = "ABCDEFGHIJKLMN";  // 14 bytes, stored as 11
    ASSERT_EQ(m->new_tree(longName, 1, 5), 0);
    // The lookup does not cut its argument: the 14-byte name is not equal to the 11 bytes in the
    // store, and only the cut name finds the tree.
    EXPECT_EQ(m->get_tree_id(longName), -1);
    EXPECT_EQ(m->get_tree_id("ABCDEFGHIJK"), 0);
    char blank[] = "";
    ASSERT_EQ(m->new_tree(blank, 2, 5), 1);
    char* n = m->get_tree_name(1);
    // An empty name is stored as blanks only, and reading strips them again.
    EXPECT_STREQ(n, "");
    ZEBFree(n);
    char other[] = "X";
    EXPECT_EQ(m->new_tree(other, 4, 5), -1);  // no letter for that key type
    EXPECT_EQ(m->get_tree_count(), 2);

    // Import: refused without replace, replaced with it, and a tree re-imported into its
    // own store lands last.
    const std::string p = path("import.tqb");
    DriverPtr f(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, true));
    ASSERT_TRUE(f->import_tree(m.d, 0, false));
    // This node exists only in the copy, so the node count tells below whether the tree was kept
    // (1) or replaced by the source (0).
    ASSERT_EQ(f->new_node(0), 0);
    EXPECT_FALSE(f->import_tree(m.d, 0, false));
    EXPECT_EQ(f->get_node_count(0), 1);
    EXPECT_TRUE(f->import_tree(m.d, 0, true));
    EXPECT_EQ(f->get_tree_count(), 1);
    EXPECT_EQ(f->get_node_count(0), 0);
    EXPECT_TRUE(f->import_tree(m.d, 1, false));
    // Source and target are the same store here. The old tree at 0 is taken out, the blank-named
    // tree moves down to 0, and the copy is added at 1.
    EXPECT_TRUE(f->import_tree(f.d, 0, true));
    EXPECT_EQ(f->get_tree_id("ABCDEFGHIJK"), 1);
    EXPECT_FALSE(f->import_tree(m.d, 5, true));
    EXPECT_FALSE(f->import_tree(nullptr, 0, true));
    EXPECT_TRUE(f->view());

    // The block grows in whole steps: a store of exactly 14,400 bytes fits, one id more
    // doubles the capacity.
    auto* mem = static_cast<ZEBTqbMemoryDriver*>(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    // get_capacity belongs to the memory driver, so mem keeps the exact type while own releases
    // the object.
    DriverPtr own(mem);
    EXPECT_EQ(mem->get_capacity(), 14400u);
    char name[] = "T";
    ASSERT_EQ(mem->new_tree(name, 1, 5), 0);
    ASSERT_EQ(mem->new_node(0), 0);
    // 52 is the store head (8), tree head (24), table entry (8) and node head (12); 12 more are
    // the record's length word and its two count fields. The string fills the rest, so the store
    // is exactly 14,400 bytes.
    std::string big(14400 - 52 - 12, 'x');
    ASSERT_TRUE(mem->new_node_key_string(0, 0, 0, big.data()));
    EXPECT_EQ(mem->get_tree_length(0) + 4 + 4, 14400);
    EXPECT_EQ(mem->get_capacity(), 14400u);
    // The id needs 4 bytes more, 14,404 in all, which no longer fits.
    ASSERT_TRUE(mem->new_key_id(0, 0, 0, 1));
    EXPECT_EQ(mem->get_capacity(), 28800u);
    EXPECT_TRUE(mem->view());
}

TEST_F(TqbTest, FactoryAndEmptyStores) {
    const std::string p = path("made.tqb");
    // Without the create flag a missing file gives null, and nothing is left on disk.
    EXPECT_EQ(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, false), nullptr);
    EXPECT_FALSE(exists(p));
    {
        DriverPtr d(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, true));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->get_tree_count(), 0);
        EXPECT_TRUE(d->view());
    }
    EXPECT_EQ(read_all(p), Bytes(4, 0));
    // A driver type of 3 is unknown, and the file driver (type 1) cannot work without a path.
    EXPECT_EQ(ZEBTqbDriver::create_tqb_driver(p.c_str(), 3, true), nullptr);
    EXPECT_EQ(ZEBTqbDriver::create_tqb_driver(nullptr, 1, true), nullptr);

    // A 0-byte store refuses everything; new_tree says so with -1.
    const std::string z = path("zero.tqb");
    write_all(z, {});
    // The create flag applies to missing files only. This file exists but is too short for a tree
    // count, so it is refused and not filled in.
    EXPECT_EQ(ZEBTqbDriver::create_tqb_driver(z.c_str(), 1, true), nullptr);
    EXPECT_EQ(read_all(z).size(), 0u) << "a refused file is left as it is";
    ZEBCHAR* wide = ZEBBase::ZEBCreateWideCharFromMultiByte(z.c_str());
    // Building the driver directly goes round the check in the factory, which is the way to get an
    // open driver on a 0-byte file. The wide path is released once the file is open.
    DriverPtr e(new ZEBTqbFileDriver(ZEBFile::openFile(wide)));
    ZEBFree(wide);
    char name[] = "A";
    EXPECT_EQ(e->new_tree(name, 1, 5), -1);
    // A count that cannot be read is reported as 0, so this alone does not tell a broken store
    // from an empty one; view() does.
    EXPECT_EQ(e->get_tree_count(), 0);
    EXPECT_FALSE(e->set_tree_count(0));
    EXPECT_FALSE(e->view());
    EXPECT_EQ(read_all(z).size(), 0u);

    // A store cut short after it was opened: reads fail instead of decoding stale bytes.
    const std::string c = path("cut.tqb");
    {
        DriverPtr d(ZEBTqbDriver::create_tqb_driver(c.c_str(), 1, true));
        build_small(d.d);
    }
    DriverPtr d(ZEBTqbDriver::create_tqb_driver(c.c_str(), 1, false));
    ASSERT_TRUE(d);
    const int keyAt = d->get_node_key_offset(2, 0, 0);
    // Of the key record, the 4-byte value length and the first 2 of 8 value bytes remain. The
    // double must therefore come back as 0.0 and not as the 2.5 that was there before.
    ASSERT_EQ(truncate(c.c_str(), keyAt + 6), 0);
    EXPECT_EQ(d->get_node_key_double(2, 0, 0), 0.0);
    EXPECT_EQ(d->get_node_key_string(2, 0, 0), nullptr);
    EXPECT_FALSE(d->view());
}

TEST_F(TqbTest, BadIndexesFailWithoutChangingTheStore) {
    const std::string p = path("bad.tqb");
    DriverPtr d(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, true));
    build_small(d.d);
    const Bytes before = read_all(p);
    char s[] = "s";
    // A nonzero start shows that the failing list calls set the count to 0.
    int count = 99;
    // The calls run while the table is being filled, in the order written, and the results are
    // only looked at afterwards.
    struct Case {
        const char* what;
        bool failed;
    };
    // Getters report failure by value: -1 for ids and offsets, 0 for step and key type, null for
    // pointers. An insert may use the position equal to the count, so node 2 with two sons first
    // fails at 3, and a node with one key at 2. Setting a number needs a value of the same width,
    // 4 bytes for an integer and 8 for a double.
    const Case cases[] = {
        {"delete_tree -1", !d->delete_tree(-1)},
        {"delete_tree 3", !d->delete_tree(3)},
        {"tree name 3", d->get_tree_name(3) == nullptr},
        {"tree offset 3", d->get_tree_offset(3) == -1},
        {"tree step -1", d->get_tree_step(-1) == 0},
        {"key type 9", d->get_tree_key_type(9) == 0},
        {"root of 3", d->get_root_node_id(3) == -1},
        {"root id 3 of 3 nodes", !d->set_root_node_id(0, 3)},
        {"set tree length -1", !d->set_tree_length(0, -1)},
        {"new_node tree 3", d->new_node(3) == -1},
        {"delete_node 3", !d->delete_node(0, 3)},
        {"node offset 3", d->get_node_offset(0, 3) == -1},
        {"node offset in tree -1", d->get_node_offset_intree(0, -1) == -1},
        {"parent of node 5", d->get_node_parent_node_id(0, 5) == -1},
        {"parent id 3", !d->set_node_parent_node_id(0, 0, 3)},
        {"son index 2", d->get_node_son_node_id(0, 2, 2) == -1},
        {"set son index 2", !d->set_node_son_node_id(0, 2, 2, 0)},
        {"son id out of range", !d->set_node_son_node_id(0, 2, 0, 3)},
        {"insert son at 3", !d->new_node_son_node_id(0, 2, 3, 0)},
        {"delete son 2", !d->delete_node_son_node_id(0, 2, 2)},
        {"key at position 2", !d->new_node_key_string(0, 0, 2, s)},
        {"int key at -1", !d->new_node_key_int(1, 0, -1, 1)},
        {"null string key", !d->new_node_key_string(0, 0, 0, nullptr)},
        {"delete key 1", !d->delete_node_key(0, 0, 1)},
        {"key offset 1", d->get_node_key_offset(0, 0, 1) == -1},
        {"key string 1", d->get_node_key_string(0, 0, 1) == nullptr},
        {"int into a 2-byte value", !d->set_node_key_int(0, 0, 0, 1)},
        {"double into a 4-byte value", !d->set_node_key_double(1, 0, 0, 1.0)},
        {"key index in node 3", d->get_node_key_index(0, 3, "ab") == -1},
        {"id index 2", d->get_key_id(0, 0, 0, 2) == -1},
        {"id list of key 1", d->get_key_id_list(0, 0, 1, count) == nullptr && count == 0},
        {"node id list of node 3", d->get_node_id_list(0, 3, count) == nullptr && count == 0},
        {"new id in key 1", !d->new_key_id(0, 0, 1, 5)},
        {"delete id 2", !d->delete_key_id(0, 0, 0, 2)},
        {"delete id -1", !d->delete_key_id(0, 0, 0, -1)},
        {"tree id of null", d->get_tree_id(nullptr) == -1},
        {"tree count -1", !d->set_tree_count(-1)},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.failed) << c.what;
    // A refused call must leave no trace, not even a changed length or count.
    EXPECT_EQ(read_all(p), before);
}

// ---- the same random operations on both drivers -----------------------------------------

// Everything the accessors report, in store order.
std::string dump(ZEBTqbDriver* d) {
    std::string s;
    for (int t = 0; t < d->get_tree_count(); ++t) {
        char* name = d->get_tree_name(t);
        s += "T" + std::string(name ? name : "?") + ":" + std::to_string(d->get_tree_key_type(t)) + ":" +
             std::to_string(d->get_root_node_id(t)) + ":" + std::to_string(d->get_tree_length(t)) + "\n";
        ZEBFree(name);
        for (int n = 0; n < d->get_node_count(t); ++n) {
            s += " N" + std::to_string(d->get_node_parent_node_id(t, n)) + "/";
            for (int i = 0; i < d->get_node_son_node_count(t, n); ++i) s += std::to_string(d->get_node_son_node_id(t, n, i)) + ",";
            for (int k = 0; k < d->get_node_key_count(t, n); ++k) {
                // Values are read as strings whatever the tree's key type, because the random test
                // inserts string keys only.
                char* v = d->get_node_key_string(t, n, k);
                s += " K" + std::to_string(d->get_node_key_value_length(t, n, k)) + "=" + (v ? v : "?") + "[";
                ZEBFree(v);
                for (int i = 0; i < d->get_key_id_count(t, n, k); ++i) s += std::to_string(d->get_key_id(t, n, k, i)) + ",";
                s += "]";
            }
            s += "\n";
        }
    }
    return s;
}

TEST_F(TqbTest, RandomOperationsAgreeBetweenMemoryAndFile) {
    const std::string p = path("diff.tqb");
    DriverPtr f(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, true));
    DriverPtr m(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    ASSERT_TRUE(f && m);
    ZEBTqbDriver* both[2] = {f.d, m.d};
    std::mt19937 rng(90210);
    // Gives a number from 0 to n - 1, or 0 without a draw when n is not positive.
    auto pick = [&](int n) { return n <= 0 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    const char* words[] = {"", "a", "bb", "ccc", "dddddddd", "e e", "0123456789ABCDEF"};
    for (int step = 0; step < 1000; ++step) {
        const int trees = m->get_tree_count();
        // The range is -1 to trees, so both ends lie outside the store now and then.
        const int t = pick(trees + 1) - (pick(8) == 0 ? 1 : 0);  // sometimes out of range
        const int nodes = trees > 0 && t >= 0 && t < trees ? m->get_node_count(t) : 0;
        // Node and key may equal their counts. For a key insert that means adding at the end; for
        // the other calls it is an index that must be refused.
        const int node = pick(nodes + 1);
        const int keys = node < nodes ? m->get_node_key_count(t, node) : 0;
        const int key = pick(keys + 1);
        // All draws are made before the loop over the drivers, so both get the same operation with
        // the same arguments.
        const int op = pick(14);
        std::string word = words[pick(7)];
        const int keyType = 1 + pick(3);
        // The copy at the end imports without replace and would refuse a second tree of the same
        // name.
        std::string treeName = "t" + std::to_string(step);  // names stay unique for the copy
        int results[2];
        for (int i = 0; i < 2; ++i) {
            ZEBTqbDriver* d = both[i];
            // Node numbers, tree numbers and true or false all end up in one int, so the results
            // can be compared whatever the operation. An operation that is skipped counts as 0 for
            // both drivers.
            int r = 0;
            switch (op) {
                case 0:
                    if (trees < 4) r = d->new_tree(treeName.data(), keyType, 3 + (step % 3));
                    break;
                case 1:
                case 2: r = d->new_node(t); break;
                case 3: {
                    // Sons keep ids above their parent so that no cycle forms.
                    const int son = node + 1 + (step % 3);
                    // With ids that grow from parent to son no path can lead back. Deleting a node
                    // renumbers the later ones but keeps their order, so the rule survives it.
                    r = son < nodes ? d->new_node_son_node_id(t, node, 0, son) : 0;
                    break;
                }
                case 4: r = d->delete_node_son_node_id(t, node, 0); break;
                case 5:
                case 6: r = d->new_node_key_string(t, node, key, word.data()); break;
                case 7: r = d->delete_node_key(t, node, key); break;
                case 8: r = d->set_node_key_string(t, node, key, word.data()); break;
                case 9:
                case 10: r = d->new_key_id(t, node, key, step); break;
                // The id index is 0 to 2 whatever the key holds, so many of these calls fail, and
                // both drivers must fail alike.
                case 11: r = d->delete_key_id(t, node, key, step % 3); break;
                case 12: r = d->set_root_node_id(t, node); break;
                case 13: {
                    // The caller unlinks a node before deleting it.
                    if (node >= nodes) {
                        r = d->delete_node(t, node);
                        break;
                    }
                    for (int o = 0; o < nodes; ++o) {
                        // Going from the last son to the first keeps the remaining indexes right,
                        // since a removal moves the later sons down.
                        for (int s = d->get_node_son_node_count(t, o) - 1; s >= 0; --s)
                            if (d->get_node_son_node_id(t, o, s) == node) d->delete_node_son_node_id(t, o, s);
                        if (d->get_node_parent_node_id(t, o) == node) d->set_node_parent_node_id(t, o, -1);
                    }
                    r = d->delete_node(t, node);
                    break;
                }
            }
            results[i] = r;
        }
        // The first driver of the pair is the file, the second memory; keep them in lockstep.
        ASSERT_EQ(results[0], results[1]) << "step " << step << " op " << op;
        ASSERT_TRUE(f->view()) << "step " << step << " op " << op;
        ASSERT_TRUE(m->view()) << "step " << step << " op " << op;
        // A full dump reads every field, so it is taken at every 20th step and once more after the
        // loop.
        if (step % 20 == 0) {
            ASSERT_EQ(dump(f.d), dump(m.d)) << "step " << step;
        }
    }
    EXPECT_EQ(dump(f.d), dump(m.d));
    EXPECT_GT(m->get_tree_count(), 0);
    // Guards against a run that deletes nearly everything and then compares two almost empty
    // stores.
    int keysLeft = 0;
    for (int t = 0; t < m->get_tree_count(); ++t)
        for (int n = 0; n < m->get_node_count(t); ++n) keysLeft += m->get_node_key_count(t, n);
    EXPECT_GT(keysLeft, 10) << "the sequence must leave a populated store";
    // Stronger than the dumps: after 1000 edits the file must equal a freshly written copy byte
    // for byte, with no gaps or leftovers.
    EXPECT_EQ(bytes_via_file(m.d, path("diff_copy.tqb")), read_all(p));
}

// ---- corrupt files ----------------------------------------------------------------------

void put32(Bytes& b, std::size_t at, int32_t v) {
    // Overwrites four bytes in place, low byte first; the position must leave room for all four.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

TEST_F(TqbTest, CorruptFilesAreRefused) {
    const Bytes good = encode_store(small_spec());
    const std::string p = path("corrupt.tqb");
    write_all(p, good);
    // The offsets are read from the good file through the driver, whose scope ends before the file
    // is overwritten.
    int tree1 = 0, node0 = 0, node2 = 0, key00 = 0, intKey = 0;
    {
        DriverPtr d(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, false));
        ASSERT_TRUE(d);
        tree1 = d->get_tree_offset(1);
        node0 = d->get_node_offset(0, 0);
        node2 = d->get_node_offset(0, 2);
        key00 = d->get_node_key_offset(0, 0, 0);
        intKey = d->get_node_key_offset(1, 0, 0);
    }
    // Each table entry is an offset and a length, so table0 + 4 is the length of node 0 and table0
    // + 8 the offset of node 1.
    const int table0 = 16 + 24;  // first node table entry of tree 0
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
    };
    // In tree 0, 16 + 16 is the node count and 16 + 20 the root. The huge counts break 32-bit
    // sizes: 0x10000000 nodes of 8 bytes exceed the signed range, and 0x40000000 sons of 4 bytes
    // wrap to 0. An offset of 30 overlaps node 0, which ends at 34. At key00 + 4 + 2 the id count
    // follows the two bytes of "ab", and an integer's id count follows at intKey + 8.
    std::vector<Case> cases = {
        {"empty file", [](Bytes& b) { b.clear(); }},
        {"two bytes", [](Bytes& b) { b.resize(2); }},
        {"cut inside the length table", [](Bytes& b) { b.resize(10); }},
        {"cut inside a tree head", [](Bytes& b) { b.resize(30); }},
        {"last byte missing", [](Bytes& b) { b.pop_back(); }},
        {"one byte extra", [](Bytes& b) { b.push_back(0); }},
        {"huge tree count", [](Bytes& b) { put32(b, 0, 0x7FFFFFFF); }},
        {"negative tree count", [](Bytes& b) { put32(b, 0, -1); }},
        {"tree count one less", [](Bytes& b) { put32(b, 0, 2); }},
        {"tree length too long", [](Bytes& b) { put32(b, 4, 0x7FFFFFF0); }},
        {"tree length below a head", [](Bytes& b) { put32(b, 8, 8); }},
        {"huge node count", [&](Bytes& b) { put32(b, 16 + 16, 0x10000000); }},
        {"negative node count", [&](Bytes& b) { put32(b, tree1 + 16, -3); }},
        {"root out of range", [](Bytes& b) { put32(b, 16 + 20, 3); }},
        {"root below -1", [](Bytes& b) { put32(b, 16 + 20, -2); }},
        {"node offset not back to back", [&](Bytes& b) { put32(b, table0 + 8, 30); }},
        {"node length too long", [&](Bytes& b) { put32(b, table0 + 4, 0x7FFFFFFF); }},
        {"node length below its head", [&](Bytes& b) { put32(b, table0 + 4, 4); }},
        {"parent out of range", [&](Bytes& b) { put32(b, node0, 7); }},
        {"huge son count", [&](Bytes& b) { put32(b, node2 + 4, 0x40000000); }},
        {"huge key count", [&](Bytes& b) { put32(b, node0 + 8, 0x40000000); }},
        {"negative key count", [&](Bytes& b) { put32(b, node0 + 8, -1); }},
        {"son id out of range", [&](Bytes& b) { put32(b, node2 + 12, 3); }},
        {"negative son id", [&](Bytes& b) { put32(b, node2 + 12, -1); }},
        {"son of itself", [&](Bytes& b) { put32(b, node2 + 12, 2); }},
        {"record length too long", [&](Bytes& b) { put32(b, node0 + 12, 0x7FFFFFFF); }},
        {"record length below 8", [&](Bytes& b) { put32(b, node0 + 12, 4); }},
        {"huge value length", [&](Bytes& b) { put32(b, key00, 0x7FFFFFFF); }},
        {"negative value length", [&](Bytes& b) { put32(b, key00, -8); }},
        {"huge id count", [&](Bytes& b) { put32(b, key00 + 4 + 2, 0x3FFFFFFF); }},
        {"id count off by one", [&](Bytes& b) { put32(b, intKey + 8, 0); }},
    };
    // Every truncation of the small store.
    for (std::size_t n = 0; n < good.size(); n += 7) {
        // The length is captured by value because the edit runs after this loop has ended. The
        // steps of 7 bytes give cuts in many different fields.
        cases.push_back({"truncated", [n](Bytes& b) { b.resize(n); }});
    }
    for (const auto& c : cases) {
        // Each edit starts from the good bytes, so the cases do not build on one another.
        Bytes bad = good;
        c.edit(bad);
        write_all(p, bad);
        EXPECT_EQ(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, false), nullptr) << c.what << " " << bad.size();
        // The create flag must not turn a damaged file into a new empty one, so the same file is
        // tried with it as well.
        ZEBTqbDriver* again = ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, true);
        EXPECT_EQ(again, nullptr) << c.what;
        // This matters only when the expectation above fails, since the test goes on and would
        // otherwise leak the driver.
        ZEBReleaseObject(again);
        EXPECT_EQ(read_all(p), bad) << c.what << ": a refused file is not rewritten";
    }

    // A two-node cycle made through the setters is refused on the next open; the id list
    // of the open store still ends.
    write_all(p, good);
    {
        DriverPtr d(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, false));
        // Node 2 already has node 0 as a son, so this closes the loop 2, 0, 2. The setter checks
        // only that the ids exist; view() looks at the whole tree and reports it.
        ASSERT_TRUE(d->new_node_son_node_id(0, 0, 0, 2));
        EXPECT_FALSE(d->view());
        int count = 0;
        int* ids = d->get_node_id_list(0, 2, count);
        // The same four ids as without the cycle: node 2 is not visited again.
        EXPECT_EQ(count, 4);
        ZEBFree(ids);
    }
    EXPECT_EQ(ZEBTqbDriver::create_tqb_driver(p.c_str(), 1, false), nullptr);
}

}  // namespace

namespace {

// Lookups that read the node once: an empty key among others, and a node of thousands of
// keys whose every key (first, middle, last) is found with its ids.
TEST(TqbLookup, EmptyKeysAndLargeNodes) {
    DriverPtr m(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    char name[] = "S";
    ASSERT_EQ(m->new_tree(name, 1, 5), 0);
    ASSERT_EQ(m->new_node(0), 0);
    char a[] = "a", empty[] = "";
    ASSERT_TRUE(m->new_node_key_string(0, 0, 0, a));
    // Position 1 equals the key count, so the empty key goes to the end. Its value length is 0,
    // and the lookup must match it to "" and not to "a".
    ASSERT_TRUE(m->new_node_key_string(0, 0, 1, empty));
    EXPECT_EQ(m->get_node_key_index(0, 0, ""), 1);
    EXPECT_EQ(m->get_node_key_index(0, 0, "a"), 0);
    EXPECT_EQ(m->get_node_key_index(0, 0, "b"), -1);

    char iname[] = "I";
    ASSERT_EQ(m->new_tree(iname, 2, 5), 1);
    ASSERT_EQ(m->new_node(1), 0);
    constexpr int kKeys = 4000;
    for (int i = 0; i < kKeys; ++i) {
        // Keys are multiples of 3, so key i holds i * 3 with the single id i, and 1 is certain to
        // be missing. At 20 bytes per key the node reaches about 80,000 bytes, which makes the
        // store grow several times on the way.
        ASSERT_TRUE(m->new_node_key_int(1, 0, i, i * 3));
        ASSERT_TRUE(m->new_key_id(1, 0, i, i));
    }
    for (int i : {0, 1, kKeys / 2, kKeys - 1}) {
        EXPECT_EQ(m->get_node_key_index(1, 0, i * 3), i);
        EXPECT_EQ(m->get_key_id(1, 0, i, 0), i);
    }
    EXPECT_EQ(m->get_node_key_index(1, 0, 1), -1);
    int n = 0;
    int* ids = m->get_node_id_list(1, 0, n);
    ASSERT_EQ(n, kKeys);
    // The list follows the key order, and with one id per key it counts up from 0.
    for (int i = 0; i < n; ++i) EXPECT_EQ(ids[i], i);
    ZEBFree(ids);
    EXPECT_TRUE(m->view());
}

// The memory store grows geometrically: after many small inserts its block stays within
// twice the data (plus one step).
TEST(TqbLookup, MemoryStoreGrowsGeometrically) {
    auto* mem = static_cast<ZEBTqbMemoryDriver*>(ZEBTqbDriver::create_tqb_driver(nullptr, 2, false));
    DriverPtr own(mem);
    char name[] = "T";
    ASSERT_EQ(mem->new_tree(name, 2, 5), 0);
    ASSERT_EQ(mem->new_node(0), 0);
    ASSERT_TRUE(mem->new_node_key_int(0, 0, 0, 7));
    uint32_t steps = 0, last = mem->get_capacity();
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(mem->new_key_id(0, 0, 0, i));
        // Counts how often the block is enlarged, not by how much.
        if (mem->get_capacity() != last) ++steps, last = mem->get_capacity();
    }
    // The 8 bytes are the tree count and the one tree length, which the tree's own length leaves
    // out.
    const uint32_t size = uint32_t(mem->get_tree_length(0)) + 8;
    EXPECT_LE(mem->get_capacity(), 2 * size + kZEBTqbMemoryStep);
    // The ids take 400,000 bytes. Five doublings of 14,400 give 460,800, which is enough, while
    // growing by one step at a time would take more than 25 enlargements.
    EXPECT_LE(steps, 6u);  // 14,400 doubled up to about 400,000 bytes
}

}  // namespace
