/*
 * Keeps trees of keyed nodes in one flat run of bytes and edits them in place by offset. The store
 * is a tree count, the tree lengths, then the trees; a tree is a head, a node table and the nodes'
 * data. Public calls find their place afresh through locate_tree, locate_node or locate_key, then
 * change bytes through write, insert and remove, which the file and memory drivers supply. An edit
 * opens with begin_edit or grow and ends with save. Whenever bytes move, the lengths and offsets
 * that cover them must follow; shift_after does this for changes inside a node.
 */
#include "layers/ZEBTqbDriver.h"

#include <cstring>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBFile.h"
#include "base_lib/ZEBMalloc.h"

namespace {

constexpr uint32_t kHead = kZEBTqbTreeHeadSize;
// A node is this head, then its son ids, the lengths of its key records, and the records
// themselves. A record is value length, value, id count and ids, so it takes 8 + value length + 4
// * ids bytes. A node without sons holding one key of 2 bytes with one id takes 12 + 4 + 14 = 30
// bytes.
constexpr uint32_t kNodeHead = 12;   // parent, son count, key count
constexpr uint32_t kTableEntry = 8;  // node offset, node length
// Offsets are handed out as int: a store never grows past the int range.
constexpr uint64_t kMaxStore = 0x7FFFFFFF;

// Turns the caller's key type into the letter stored in the head; get_tree_key_type does the
// reverse. The 0 for an unknown type makes new_tree refuse it.
char key_letter(int key_type) {
    switch (key_type) {
        case 1: return 'C';
        case 2: return 'N';
        case 3: return 'F';
        default: return 0;
    }
}

// The fields are placed one by one, so the stored form does not depend on the padding or byte
// order of the struct in memory. The letter and the 11 name bytes fill the first 12, and the three
// integers follow.
void encode_head(const ZEBTqbTreeHead& h, unsigned char* out) {
    out[0] = static_cast<unsigned char>(h.key_type);
    std::memcpy(out + 1, h.name, 11);
    zeb::put_i32le(out + 12, h.step);
    zeb::put_i32le(out + 16, h.node_count);
    zeb::put_i32le(out + 20, h.root_node_id);
}

// Checks one tree block: node table back to back in id order, every node and key record
// adding up to its length, ids in range and no node reachable from itself.
bool validate_tree(const unsigned char* p, uint64_t len) {
    // Sizes are added in 64 bits throughout, so that large stored counts cannot wrap round and
    // pass a test. Each count is checked against the room left before the bytes it describes are
    // read.
    if (len < kHead) return false;
    const int32_t m = zeb::get_i32le(p + 16);
    const int32_t root = zeb::get_i32le(p + 20);
    if (m < 0 || kHead + kTableEntry * uint64_t(m) > len) return false;
    if (root < -1 || root >= m) return false;
    const uint64_t dataLen = len - kHead - kTableEntry * uint64_t(m);
    const unsigned char* data = p + kHead + kTableEntry * uint64_t(m);
    // The running sum of node lengths is also the offset the next node must have. Nodes of 12 and
    // 30 bytes need table entries (0, 12) and (12, 30), and a data area of exactly 42 bytes.
    uint64_t expect = 0;
    for (int32_t j = 0; j < m; ++j) {
        const int32_t rel = zeb::get_i32le(p + kHead + kTableEntry * uint64_t(j));
        const int32_t nlen = zeb::get_i32le(p + kHead + kTableEntry * uint64_t(j) + 4);
        if (rel < 0 || uint64_t(rel) != expect || nlen < int32_t(kNodeHead)) return false;
        expect += uint64_t(nlen);
        if (expect > dataLen) return false;
    }
    if (expect != dataLen) return false;

    std::vector<std::vector<int32_t>> sons(static_cast<std::size_t>(m));
    for (int32_t j = 0; j < m; ++j) {
        const uint64_t rel = uint64_t(zeb::get_i32le(p + kHead + kTableEntry * uint64_t(j)));
        const uint64_t nlen = uint64_t(zeb::get_i32le(p + kHead + kTableEntry * uint64_t(j) + 4));
        const unsigned char* node = data + rel;
        const int32_t parent = zeb::get_i32le(node);
        const int32_t s = zeb::get_i32le(node + 4);
        const int32_t k = zeb::get_i32le(node + 8);
        if (parent < -1 || parent >= m || s < 0 || k < 0) return false;
        // The fixed part must fit before the son ids and record lengths inside it can be read.
        const uint64_t fixed = kNodeHead + 4 * uint64_t(s) + 4 * uint64_t(k);
        if (fixed > nlen) return false;
        for (int32_t i = 0; i < s; ++i) {
            const int32_t son = zeb::get_i32le(node + kNodeHead + 4 * uint64_t(i));
            if (son < 0 || son >= m) return false;
            sons[j].push_back(son);
        }
        uint64_t rec = fixed;
        for (int32_t i = 0; i < k; ++i) {
            const int32_t rl = zeb::get_i32le(node + kNodeHead + 4 * uint64_t(s) + 4 * uint64_t(i));
            if (rl < 8 || rec + uint64_t(rl) > nlen) return false;
            const int32_t vlen = zeb::get_i32le(node + rec);
            // This test must precede the read of the id count, whose position depends on the value
            // length.
            if (vlen < 0 || 8 + uint64_t(vlen) > uint64_t(rl)) return false;
            const int32_t n = zeb::get_i32le(node + rec + 4 + uint64_t(vlen));
            // The length must match exactly: a 2-byte value with one id needs 8 + 2 + 4 = 14, and
            // a record with spare bytes is refused.
            if (n < 0 || 8 + uint64_t(vlen) + 4 * uint64_t(n) != uint64_t(rl)) return false;
            rec += uint64_t(rl);
        }
        if (rec != nlen) return false;
    }

    // Son links must not lead back to a node on the current path.
    std::vector<char> colour(static_cast<std::size_t>(m), 0);  // 0 new, 1 on the path, 2 done
    // Every node serves as a start unless an earlier walk has finished it, so a ring that cannot
    // be reached from the root is found too. A son shared by two nodes passes, because it is
    // already done when met again. The explicit stack keeps a deep tree from exhausting the call
    // stack.
    for (int32_t start = 0; start < m; ++start) {
        if (colour[start]) continue;
        std::vector<std::pair<int32_t, std::size_t>> stack{{start, 0}};
        colour[start] = 1;
        while (!stack.empty()) {
            // Both names refer into the top stack entry. They must not be used after pop_back or
            // push_back, which may destroy or move that entry.
            auto& [node, next] = stack.back();
            if (next == sons[node].size()) {
                colour[node] = 2;
                stack.pop_back();
                continue;
            }
            const int32_t son = sons[node][next++];
            if (colour[son] == 1) return false;
            if (colour[son] == 0) {
                colour[son] = 1;
                stack.push_back({son, 0});
            }
        }
    }
    return true;
}

// Checks the length list and then each tree in turn. The lengths must lead exactly to the end of
// the store, so trailing bytes are refused as well.
bool validate_store(const unsigned char* p, uint64_t size) {
    if (size < 4 || size > kMaxStore) return false;
    const int32_t t = zeb::get_i32le(p);
    if (t < 0 || 4 + 4 * uint64_t(t) > size) return false;
    uint64_t off = 4 + 4 * uint64_t(t);
    for (int32_t i = 0; i < t; ++i) {
        const int32_t len = zeb::get_i32le(p + 4 + 4 * uint64_t(i));
        if (len < int32_t(kHead) || off + uint64_t(len) > size) return false;
        if (!validate_tree(p + off, uint64_t(len))) return false;
        off += uint64_t(len);
    }
    return off == size;
}

}  // namespace

// The located positions are a snapshot with offsets counted from the start of the store, and an
// edit that moves bytes before them makes them stale. Methods that keep using one after an edit
// rely on the order in which they move bytes.
struct ZEBTqbDriver::TreeLoc {
    int index = 0;
    uint32_t count = 0;  // trees in the store
    uint32_t off = 0;    // tree start
    uint32_t len = 0;
    uint32_t nodes = 0;
    uint32_t data = 0;   // start of the node data area
};

// rel is the offset as stored in the node table, counted from the tree's data area; off is the
// same place counted from the start of the store.
struct ZEBTqbDriver::NodeLoc {
    TreeLoc t;
    int id = 0;
    uint32_t entry = 0;  // node table entry
    uint32_t rel = 0;
    uint32_t off = 0;
    uint32_t len = 0;
    uint32_t sons = 0;
    uint32_t keys = 0;
    uint32_t sons_at() const { return off + kNodeHead; }
    uint32_t lengths_at() const { return off + kNodeHead + 4 * sons; }
    uint32_t records_at() const { return off + kNodeHead + 4 * sons + 4 * keys; }
};

// The position of one key record together with the node and tree around it, so that an edit has at
// hand the lengths it must adjust. The value starts at off + 4 and the id count follows it.
struct ZEBTqbDriver::KeyLoc {
    NodeLoc n;
    int index = 0;
    uint32_t len_entry = 0;  // the record length entry
    uint32_t off = 0;        // record start
    uint32_t len = 0;
    uint32_t vlen = 0;
    uint32_t ids = 0;
    uint32_t ids_at() const { return off + 8 + vlen; }
};

// ---- store primitives -------------------------------------------------------------------

bool ZEBTqbDriver::rd(uint32_t offset, int32_t& v) {
    unsigned char b[4];
    if (!read(offset, 4, b)) return false;
    v = zeb::get_i32le(b);
    return true;
}

bool ZEBTqbDriver::wr(uint32_t offset, int32_t v) {
    unsigned char b[4];
    zeb::put_i32le(b, v);
    return write(offset, 4, b);
}

// Needs the field to be readable at its present place; a failed read writes nothing.
bool ZEBTqbDriver::add_to(uint32_t offset, int32_t delta) {
    int32_t v;
    return rd(offset, v) && wr(offset, int32_t(int64_t(v) + delta));
}

// A change that only overwrites one field.
bool ZEBTqbDriver::overwrite(uint32_t offset, int32_t v) {
    begin_edit(0);
    const bool ok = wr(offset, v);
    save();
    return ok;
}

// The one way the edits here ask for room. begin_edit is given the full new size, not the
// increase, and the caller must then insert or append exactly extra bytes.
bool ZEBTqbDriver::grow(uint32_t extra) {
    const uint64_t z = get_size();
    if (z + extra > kMaxStore) return false;
    return begin_edit(uint32_t(z + extra));
}

bool ZEBTqbDriver::tree_count(int32_t& t) {
    const uint64_t z = get_size();
    if (z < 4 || !rd(0, t)) return false;
    return t >= 0 && 4 + 4 * uint64_t(t) <= z;
}

// Tree positions are not stored, so the lengths of the trees before it are added up. With three
// trees of lengths 62, 40 and 50, the data starts at 4 + 12 = 16 and tree 2 at 16 + 62 + 40 = 118.
bool ZEBTqbDriver::locate_tree(int tree, TreeLoc& loc) {
    int32_t t;
    if (tree < 0 || !tree_count(t) || tree >= t) return false;
    const uint64_t z = get_size();
    uint64_t off = 4 + 4 * uint64_t(t);
    int32_t len = 0;
    for (int i = 0; i <= tree; ++i) {
        if (!rd(4 + 4 * uint32_t(i), len) || len < int32_t(kHead) || off + uint64_t(len) > z) return false;
        if (i < tree) off += uint64_t(len);
    }
    int32_t m;
    if (!rd(uint32_t(off + 16), m) || m < 0 || kHead + kTableEntry * uint64_t(m) > uint64_t(len)) return false;
    loc.index = tree;
    loc.count = uint32_t(t);
    loc.off = uint32_t(off);
    loc.len = uint32_t(len);
    loc.nodes = uint32_t(m);
    loc.data = uint32_t(off + kHead + kTableEntry * uint64_t(m));
    return true;
}

// Adds the stored offset to the start of the data area, then checks that the node lies inside its
// tree and that its son and length lists fit in the node. Key records are left to
// key_record_offset and locate_key.
bool ZEBTqbDriver::locate_node(int tree, int node, NodeLoc& loc) {
    if (!locate_tree(tree, loc.t) || node < 0 || uint32_t(node) >= loc.t.nodes) return false;
    const uint32_t entry = loc.t.off + kHead + kTableEntry * uint32_t(node);
    int32_t rel, len, s, k;
    if (!rd(entry, rel) || !rd(entry + 4, len) || rel < 0 || len < int32_t(kNodeHead)) return false;
    const uint64_t off = uint64_t(loc.t.data) + uint64_t(rel);
    if (off + uint64_t(len) > uint64_t(loc.t.off) + loc.t.len) return false;
    if (!rd(uint32_t(off + 4), s) || !rd(uint32_t(off + 8), k) || s < 0 || k < 0) return false;
    if (kNodeHead + 4 * uint64_t(s) + 4 * uint64_t(k) > uint64_t(len)) return false;
    loc.id = node;
    loc.entry = entry;
    loc.rel = uint32_t(rel);
    loc.off = uint32_t(off);
    loc.len = uint32_t(len);
    loc.sons = uint32_t(s);
    loc.keys = uint32_t(k);
    return true;
}

// Start of key record `key` (key may equal the key count: the end of the records). The
// length entries are read in one piece, so locating a key costs one read, not one per key.
bool ZEBTqbDriver::key_record_offset(const NodeLoc& n, int key, uint32_t& offset) {
    // Callers must have checked that key does not exceed n.keys, since the list of lengths is read
    // without testing that here. Allowing key equal to the count is what lets insert_key append.
    uint64_t off = n.records_at();
    const uint64_t end = uint64_t(n.off) + n.len;
    if (key > 0) {
        std::vector<unsigned char> lens(4 * std::size_t(key));
        if (!read(n.lengths_at(), uint32_t(lens.size()), lens.data())) return false;
        for (int i = 0; i < key; ++i) {
            const int32_t rl = zeb::get_i32le(lens.data() + 4 * std::size_t(i));
            if (rl < 8) return false;
            off += uint64_t(rl);
            if (off > end) return false;
        }
    }
    offset = uint32_t(off);
    return true;
}

// The key records of a node read in one piece: each record's start (relative to the
// node), value length and id count, checked against the node's length.
bool ZEBTqbDriver::read_node_keys(const NodeLoc& n, std::vector<unsigned char>& bytes, std::vector<KeyRec>& keys) {
    bytes.resize(n.len);
    keys.clear();
    if (!read(n.off, n.len, bytes.data())) return false;
    // Records follow the son ids and the record lengths, so the first one starts right after both
    // lists. Later starts come from adding the lengths as the loop goes on.
    uint64_t rec = kNodeHead + 4 * uint64_t(n.sons) + 4 * uint64_t(n.keys);
    for (uint32_t i = 0; i < n.keys; ++i) {
        const int32_t rl = zeb::get_i32le(bytes.data() + kNodeHead + 4 * uint64_t(n.sons) + 4 * uint64_t(i));
        if (rl < 8 || rec + uint64_t(rl) > n.len) return false;
        const int32_t vlen = zeb::get_i32le(bytes.data() + rec);
        if (vlen < 0 || 8 + uint64_t(vlen) > uint64_t(rl)) return false;
        const int32_t ids = zeb::get_i32le(bytes.data() + rec + 4 + uint64_t(vlen));
        if (ids < 0 || 8 + uint64_t(vlen) + 4 * uint64_t(ids) > uint64_t(rl)) return false;
        keys.push_back({uint32_t(rec), uint32_t(vlen), uint32_t(ids)});
        rec += uint64_t(rl);
    }
    return true;
}

// Finds a record through its node, then checks its inner sizes against the record length, so the
// offsets handed out for value, id count and ids stay inside the node.
bool ZEBTqbDriver::locate_key(int tree, int node, int key, KeyLoc& loc) {
    if (!locate_node(tree, node, loc.n) || key < 0 || uint32_t(key) >= loc.n.keys) return false;
    uint32_t off;
    int32_t rl, vlen, ids;
    if (!key_record_offset(loc.n, key, off)) return false;
    const uint32_t entry = loc.n.lengths_at() + 4 * uint32_t(key);
    if (!rd(entry, rl) || rl < 8 || uint64_t(off) + uint64_t(rl) > uint64_t(loc.n.off) + loc.n.len) return false;
    if (!rd(off, vlen) || vlen < 0 || 8 + uint64_t(vlen) > uint64_t(rl)) return false;
    if (!rd(off + 4 + uint32_t(vlen), ids) || ids < 0 || 8 + uint64_t(vlen) + 4 * uint64_t(ids) > uint64_t(rl))
        return false;
    loc.index = key;
    loc.len_entry = entry;
    loc.off = off;
    loc.len = uint32_t(rl);
    loc.vlen = uint32_t(vlen);
    loc.ids = uint32_t(ids);
    return true;
}

// Bookkeeping after delta bytes went into (or out of) node n: its length, the offsets of
// the nodes after it, the tree length and, inside a key record, that record's length.
bool ZEBTqbDriver::shift_after(const NodeLoc& n, int32_t delta, uint32_t record_length_entry) {
    // Works from positions taken before the edit. That holds because the changed bytes lie in the
    // node's data, behind the node table and the tree lengths, so those entries have not moved. A
    // record_length_entry of 0 means none: offset 0 is the tree count.
    bool ok = add_to(n.entry + 4, delta);
    for (uint32_t i = uint32_t(n.id) + 1; ok && i < n.t.nodes; ++i) ok = add_to(n.t.off + kHead + kTableEntry * i, delta);
    ok = ok && add_to(4 + 4 * uint32_t(n.t.index), delta);
    if (ok && record_length_entry) ok = add_to(record_length_entry, delta);
    return ok;
}

// ---- store ------------------------------------------------------------------------------

int ZEBTqbDriver::get_tree_count() {
    int32_t t;
    return tree_count(t) ? t : 0;
}

// Changes the count field alone. No length entries or trees are added or removed, so the caller
// has to bring the rest of the store into line; the same goes for the other setters of lengths,
// counts and offsets that use overwrite.
bool ZEBTqbDriver::set_tree_count(int count) {
    if (get_size() < 4 || count < 0) return false;
    return overwrite(0, count);
}

// Reads the whole store into memory and checks it in full, which costs time and memory in
// proportion to its size. The other calls check just the parts they pass through.
bool ZEBTqbDriver::view() {
    const uint32_t z = get_size();
    if (z < 4 || z > kMaxStore) return false;
    std::vector<unsigned char> all(z);
    if (!read(0, z, all.data())) return false;
    return validate_store(all.data(), z);
}

// ---- trees ------------------------------------------------------------------------------

int ZEBTqbDriver::new_tree(char* name, int key_type, int step) {
    // Appends an empty tree and returns its index, or -1. The name is padded with spaces to 11
    // bytes, and a longer one is cut to its first 11.
    int32_t t;
    const char letter = key_letter(key_type);
    // A step below 3 makes a tree that cannot be kept: a step of 2 leaves empty nodes, a step
    // of 1 splits without end.
    if (!name || !letter || step < 3 || !tree_count(t)) return -1;
    const uint32_t z = get_size();
    ZEBTqbTreeHead head{};
    head.key_type = letter;
    std::memset(head.name, ' ', sizeof head.name);
    const std::size_t n = std::strlen(name);
    std::memcpy(head.name, name, n < sizeof head.name ? n : sizeof head.name);
    head.step = step;
    head.node_count = 0;
    head.root_node_id = -1;
    unsigned char bytes[kHead], len[4];
    encode_head(head, bytes);
    zeb::put_i32le(len, int32_t(kHead));
    if (!grow(4 + kHead)) return -1;
    // The new length entry goes between the length list and the first tree, which moves all trees
    // up by 4. The old end z is therefore at z + 4 when the head is written. The count is raised
    // last.
    bool ok = insert(4 + 4 * uint32_t(t), 4, len) && write(z + 4, kHead, bytes) && wr(0, t + 1);
    save();
    return ok ? t : -1;
}

bool ZEBTqbDriver::delete_tree(int tree) {
    TreeLoc loc;
    if (!locate_tree(tree, loc)) return false;
    begin_edit(0);
    // Works from back to front: removing the length entry first would move the tree down by 4 and
    // make loc.off wrong. The trees behind the removed one get an index lower by one.
    const bool ok = remove(loc.off, loc.len) && remove(4 + 4 * uint32_t(tree), 4) && wr(0, int32_t(loc.count) - 1);
    save();
    return ok;
}

bool ZEBTqbDriver::read_tree_block(int tree, std::vector<unsigned char>& block) {
    TreeLoc loc;
    if (!locate_tree(tree, loc)) return false;
    block.resize(loc.len);
    return read(loc.off, loc.len, block.data()) && validate_tree(block.data(), block.size());
}

// The bytes go in as they are, so callers must have checked them; read_tree_block and
// add_tree_block both run validate_tree. The steps follow new_tree, with the block in place of an
// empty head.
bool ZEBTqbDriver::append_tree_block(const std::vector<unsigned char>& block) {
    int32_t t;
    if (!tree_count(t)) return false;
    const uint32_t z = get_size();
    unsigned char len[4];
    zeb::put_i32le(len, int32_t(block.size()));
    if (block.size() > kMaxStore || !grow(4 + uint32_t(block.size()))) return false;
    const bool ok = insert(4 + 4 * uint32_t(t), 4, len) && write(z + 4, uint32_t(block.size()), block.data()) &&
                    wr(0, t + 1);
    save();
    return ok;
}

bool ZEBTqbDriver::import_tree(ZEBTqbDriver* source, int source_tree, bool replace) {
    if (!source || get_size() < 4) return false;
    // The block is read before anything changes, so a tree may be re-imported into its own
    // store; an inconsistent source tree is refused.
    std::vector<unsigned char> block;
    char* name = source->get_tree_name(source_tree);
    if (!name) return false;
    const bool readOk = source->read_tree_block(source_tree, block);
    const int existing = readOk ? get_tree_id(name) : -1;
    ZEBFree(name);
    if (!readOk) return false;
    // A tree of the same name is kept unless replace is set, and the import then returns false. A
    // replacement is appended at the end, so it may get a new index, and the trees behind the old
    // one move down.
    if (existing >= 0) {
        if (!replace || !delete_tree(existing)) return false;
    }
    return append_tree_block(block);
}

int ZEBTqbDriver::get_tree_id(const char* name) {
    if (!name) return -1;
    const std::size_t n = std::strlen(name);
    const int count = get_tree_count();
    for (int i = 0; i < count; ++i) {
        TreeLoc loc;
        unsigned char stored[11];
        if (!locate_tree(i, loc) || !read(loc.off + 1, 11, stored)) return -1;
        std::size_t len = 11;
        while (len > 0 && stored[len - 1] == ' ') --len;
        // The padding has been stripped from the stored name, so the lengths must agree as well as
        // the bytes: "AB" does not match a stored "ABC".
        if (len == n && std::memcmp(stored, name, n) == 0) return i;
    }
    return -1;
}

char* ZEBTqbDriver::get_tree_name(int tree) {
    TreeLoc loc;
    unsigned char stored[11];
    if (!locate_tree(tree, loc) || !read(loc.off + 1, 11, stored)) return nullptr;
    std::size_t len = 11;
    while (len > 0 && stored[len - 1] == ' ') --len;
    // Room for the full 11 bytes and a terminator. The block comes from ZEBMalloc and passes to
    // the caller.
    auto* s = static_cast<char*>(ZEBMalloc(12));
    if (!s) return nullptr;
    std::memcpy(s, stored, len);
    s[len] = '\0';
    return s;
}

int ZEBTqbDriver::get_tree_key_type(int tree) {
    TreeLoc loc;
    unsigned char letter;
    if (!locate_tree(tree, loc) || !read(loc.off, 1, &letter)) return 0;
    switch (letter) {
        case 'C': return 1;
        case 'N': return 2;
        case 'F': return 3;
        default: return 0;
    }
}

int ZEBTqbDriver::get_tree_step(int tree) {
    TreeLoc loc;
    int32_t v;
    return (locate_tree(tree, loc) && rd(loc.off + 12, v)) ? v : 0;
}

int ZEBTqbDriver::get_tree_offset(int tree) {
    TreeLoc loc;
    return locate_tree(tree, loc) ? int(loc.off) : -1;
}

int ZEBTqbDriver::get_tree_length(int tree) {
    TreeLoc loc;
    return locate_tree(tree, loc) ? int(loc.len) : 0;
}

// Rewrites the entry in the length list without moving bytes. Trees behind this one are located by
// summing these entries, so a wrong value shifts where they are looked for.
bool ZEBTqbDriver::set_tree_length(int tree, int length) {
    TreeLoc loc;
    if (length < 0 || !locate_tree(tree, loc)) return false;
    return overwrite(4 + 4 * uint32_t(tree), length);
}

int ZEBTqbDriver::get_root_node_id(int tree) {
    TreeLoc loc;
    int32_t v;
    return (locate_tree(tree, loc) && rd(loc.off + 20, v)) ? v : -1;
}

// Accepts -1 for a tree without a root; otherwise the node must already exist.
bool ZEBTqbDriver::set_root_node_id(int tree, int node) {
    TreeLoc loc;
    if (!locate_tree(tree, loc) || node < -1 || node >= int(loc.nodes)) return false;
    return overwrite(loc.off + 20, node);
}

int ZEBTqbDriver::get_node_count(int tree) {
    TreeLoc loc;
    return locate_tree(tree, loc) ? int(loc.nodes) : 0;
}

bool ZEBTqbDriver::set_node_count(int tree, int count) {
    TreeLoc loc;
    if (count < 0 || !locate_tree(tree, loc)) return false;
    return overwrite(loc.off + 16, count);
}

// ---- nodes ------------------------------------------------------------------------------

int ZEBTqbDriver::new_node(int tree) {
    TreeLoc loc;
    if (!locate_tree(tree, loc)) return -1;
    const uint32_t m = loc.nodes;
    // Node offsets count from the data area, so a longer table in front of it leaves the existing
    // ones valid. With nodes of 12 and 30 bytes, the new entry is (42, 12) and the tree grows by 8
    // + 12 = 20 bytes.
    const uint32_t dataLen = loc.len - kHead - kTableEntry * m;
    unsigned char entry[8], node[12];
    zeb::put_i32le(entry, int32_t(dataLen));
    zeb::put_i32le(entry + 4, int32_t(kNodeHead));
    zeb::put_i32le(node, -1);
    zeb::put_i32le(node + 4, 0);
    zeb::put_i32le(node + 8, 0);
    if (!grow(kTableEntry + kNodeHead)) return -1;
    // The table entry goes in first and pushes the data area up by 8, which is why the node is
    // inserted behind a table of m + 1 entries.
    const bool ok = insert(loc.off + kHead + kTableEntry * m, kTableEntry, entry) &&
                    insert(loc.off + kHead + kTableEntry * (m + 1) + dataLen, kNodeHead, node) &&
                    wr(loc.off + 16, int32_t(m + 1)) && add_to(4 + 4 * uint32_t(tree), int32_t(kTableEntry + kNodeHead));
    save();
    return ok ? int(m) : -1;
}

// Takes out the node's bytes and table entry, then renumbers what is left. Only ids above the
// removed one change, so links to the node itself must be taken out beforehand.
bool ZEBTqbDriver::delete_node(int tree, int node) {
    NodeLoc n;
    if (!locate_node(tree, node, n)) return false;
    const TreeLoc& t = n.t;
    bool ok = true;
    // The nodes behind it will sit n.len bytes lower in the data area, so their stored offsets
    // drop by that much.
    for (uint32_t i = uint32_t(node) + 1; ok && i < t.nodes; ++i) ok = add_to(t.off + kHead + kTableEntry * i, -int32_t(n.len));
    begin_edit(0);
    // The data lies behind the table, so it is removed first, while n.off still holds. The tree
    // shrinks by the node and its 8-byte entry.
    ok = ok && remove(n.off, n.len) && remove(n.entry, kTableEntry) && wr(t.off + 16, int32_t(t.nodes) - 1) &&
         add_to(4 + 4 * uint32_t(tree), -int32_t(n.len + kTableEntry));
    // The head must keep naming the same root: ids above the removed one move down, and a
    // removed root leaves the tree without one.
    int32_t root;
    if (ok && rd(t.off + 20, root)) {
        if (root == node) ok = wr(t.off + 20, -1);
        else if (root > node) ok = wr(t.off + 20, root - 1);
    }
    // t.nodes is still the old count, so this runs over the nodes that remain. After node 2 of 5
    // is deleted, links to 3 and 4 become 2 and 3, while links to 0 and 1 stay.
    for (int i = 0; ok && i + 1 < int(t.nodes); ++i) {
        NodeLoc r;
        if (!locate_node(tree, i, r)) {
            ok = false;
            break;
        }
        int32_t parent;
        if (rd(r.off, parent) && parent > node) ok = wr(r.off, parent - 1);
        for (uint32_t s = 0; ok && s < r.sons; ++s) {
            int32_t son;
            if (rd(r.sons_at() + 4 * s, son) && son > node) ok = wr(r.sons_at() + 4 * s, son - 1);
        }
    }
    save();
    return ok;
}

int ZEBTqbDriver::get_node_offset(int tree, int node) {
    NodeLoc n;
    return locate_node(tree, node, n) ? int(n.off) : -1;
}

// The offset as stored, counted from the tree's data area, where get_node_offset counts from the
// start of the store.
int ZEBTqbDriver::get_node_offset_intree(int tree, int node) {
    NodeLoc n;
    return locate_node(tree, node, n) ? int(n.rel) : -1;
}

// Takes the offset in the form get_node_offset_intree returns, not the store offset of
// get_node_offset. The node's bytes do not move.
bool ZEBTqbDriver::set_node_offset(int tree, int node, int offset) {
    NodeLoc n;
    if (offset < 0 || !locate_node(tree, node, n)) return false;
    return overwrite(n.entry, offset);
}

int ZEBTqbDriver::get_node_length(int tree, int node) {
    NodeLoc n;
    return locate_node(tree, node, n) ? int(n.len) : 0;
}

bool ZEBTqbDriver::set_node_length(int tree, int node, int length) {
    NodeLoc n;
    if (length < 0 || !locate_node(tree, node, n)) return false;
    return overwrite(n.entry + 4, length);
}

int ZEBTqbDriver::get_node_parent_node_id(int tree, int node) {
    NodeLoc n;
    int32_t v;
    return (locate_node(tree, node, n) && rd(n.off, v)) ? v : -1;
}

// Writes the son's side of the link. The parent's list of sons is separate and has to be kept in
// step by the caller.
bool ZEBTqbDriver::set_node_parent_node_id(int tree, int node, int parent) {
    NodeLoc n;
    if (!locate_node(tree, node, n) || parent < -1 || parent >= int(n.t.nodes)) return false;
    return overwrite(n.off, parent);
}

int ZEBTqbDriver::get_node_son_node_count(int tree, int node) {
    NodeLoc n;
    return locate_node(tree, node, n) ? int(n.sons) : 0;
}

bool ZEBTqbDriver::set_node_son_node_count(int tree, int node, int count) {
    NodeLoc n;
    if (count < 0 || !locate_node(tree, node, n)) return false;
    return overwrite(n.off + 4, count);
}

int ZEBTqbDriver::get_node_son_node_id(int tree, int node, int index) {
    NodeLoc n;
    int32_t v;
    if (!locate_node(tree, node, n) || index < 0 || uint32_t(index) >= n.sons) return -1;
    return rd(n.sons_at() + 4 * uint32_t(index), v) ? v : -1;
}

bool ZEBTqbDriver::set_node_son_node_id(int tree, int node, int index, int son) {
    NodeLoc n;
    if (!locate_node(tree, node, n) || index < 0 || uint32_t(index) >= n.sons) return false;
    if (son < 0 || son >= int(n.t.nodes)) return false;
    return overwrite(n.sons_at() + 4 * uint32_t(index), son);
}

// An index equal to the son count appends; a lower one moves the later sons up. The son must
// exist, and its own parent field is left for set_node_parent_node_id.
bool ZEBTqbDriver::new_node_son_node_id(int tree, int node, int index, int son) {
    NodeLoc n;
    if (!locate_node(tree, node, n) || index < 0 || uint32_t(index) > n.sons) return false;
    if (son < 0 || son >= int(n.t.nodes)) return false;
    unsigned char b[4];
    zeb::put_i32le(b, son);
    if (!grow(4)) return false;
    // The son count sits before the inserted id, so its offset still holds after the insert. The
    // node grew by 4, and shift_after passes that on to the later nodes and the tree length.
    const bool ok = insert(n.sons_at() + 4 * uint32_t(index), 4, b) && wr(n.off + 4, int32_t(n.sons + 1)) &&
                    shift_after(n, 4, 0);
    save();
    return ok;
}

// Removes the link and closes the gap in the list. The son node stays in the tree with its parent
// field unchanged.
bool ZEBTqbDriver::delete_node_son_node_id(int tree, int node, int index) {
    NodeLoc n;
    if (!locate_node(tree, node, n) || index < 0 || uint32_t(index) >= n.sons) return false;
    begin_edit(0);
    const bool ok = remove(n.sons_at() + 4 * uint32_t(index), 4) && wr(n.off + 4, int32_t(n.sons - 1)) &&
                    shift_after(n, -4, 0);
    save();
    return ok;
}

int ZEBTqbDriver::get_node_key_count(int tree, int node) {
    NodeLoc n;
    return locate_node(tree, node, n) ? int(n.keys) : 0;
}

bool ZEBTqbDriver::set_node_key_count(int tree, int node, int count) {
    NodeLoc n;
    if (count < 0 || !locate_node(tree, node, n)) return false;
    return overwrite(n.off + 8, count);
}

// ---- keys -------------------------------------------------------------------------------

bool ZEBTqbDriver::insert_key(int tree, int node, int position, const void* value, uint32_t length) {
    NodeLoc n;
    uint32_t recOff;
    if (!locate_node(tree, node, n) || position < 0 || uint32_t(position) > n.keys) return false;
    // The margin of 12 covers the value length, the id count and the new length entry, so that
    // length + 12 stays within the largest store.
    if (length > kMaxStore - 12 || !key_record_offset(n, position, recOff)) return false;
    const uint32_t r = length + 8;
    std::vector<unsigned char> rec(r);
    zeb::put_i32le(rec.data(), int32_t(length));
    if (length) std::memcpy(rec.data() + 4, value, length);
    zeb::put_i32le(rec.data() + 4 + length, 0);
    unsigned char len[4];
    zeb::put_i32le(len, int32_t(r));
    if (!grow(r + 4)) return false;
    // The length entry goes in before the records and pushes them up by 4, hence recOff + 4. A
    // 2-byte value makes a record of 10 bytes, and the node grows by 14.
    const bool ok = insert(n.lengths_at() + 4 * uint32_t(position), 4, len) && insert(recOff + 4, r, rec.data()) &&
                    wr(n.off + 8, int32_t(n.keys + 1)) && shift_after(n, int32_t(r + 4), 0);
    save();
    return ok;
}

// The value is stored without its terminator, since the record keeps the length;
// get_node_key_string puts a terminator back. An empty string gives a record with a zero-length
// value.
bool ZEBTqbDriver::new_node_key_string(int tree, int node, int position, char* value) {
    if (!value) return false;
    return insert_key(tree, node, position, value, uint32_t(std::strlen(value)));
}

bool ZEBTqbDriver::new_node_key_int(int tree, int node, int position, int value) {
    unsigned char b[4];
    zeb::put_i32le(b, value);
    return insert_key(tree, node, position, b, 4);
}

bool ZEBTqbDriver::new_node_key_double(int tree, int node, int position, double value) {
    unsigned char b[8];
    zeb::put_f64le(b, value);
    return insert_key(tree, node, position, b, 8);
}

bool ZEBTqbDriver::delete_node_key(int tree, int node, int key) {
    KeyLoc k;
    if (!locate_key(tree, node, key, k)) return false;
    begin_edit(0);
    // The record lies behind its length entry, so it goes first and k.len_entry remains right. The
    // ids in the record go with it, and the node shrinks by the record and the 4-byte entry.
    const bool ok = remove(k.off, k.len) && remove(k.len_entry, 4) && wr(k.n.off + 8, int32_t(k.n.keys - 1)) &&
                    shift_after(k.n, -int32_t(k.len + 4), 0);
    save();
    return ok;
}

int ZEBTqbDriver::get_node_key_offset(int tree, int node, int key) {
    KeyLoc k;
    return locate_key(tree, node, key, k) ? int(k.off) : -1;
}

// The length of the whole record, including the value length, the id count and the ids;
// get_node_key_value_length gives the value's bytes alone.
int ZEBTqbDriver::get_node_key_length(int tree, int node, int key) {
    KeyLoc k;
    return locate_key(tree, node, key, k) ? int(k.len) : 0;
}

bool ZEBTqbDriver::set_node_key_length(int tree, int node, int key, int length) {
    KeyLoc k;
    if (length < 0 || !locate_key(tree, node, key, k)) return false;
    return overwrite(k.len_entry, length);
}

int ZEBTqbDriver::get_node_key_value_length(int tree, int node, int key) {
    KeyLoc k;
    return locate_key(tree, node, key, k) ? int(k.vlen) : 0;
}

bool ZEBTqbDriver::set_node_key_value_length(int tree, int node, int key, int length) {
    KeyLoc k;
    if (length < 0 || !locate_key(tree, node, key, k)) return false;
    return overwrite(k.off, length);
}

char* ZEBTqbDriver::get_node_key_string(int tree, int node, int key) {
    KeyLoc k;
    if (!locate_key(tree, node, key, k)) return nullptr;
    // One byte more than the value for the terminator, so an empty key yields an empty string and
    // null stands for failure. The block passes to the caller.
    auto* s = static_cast<char*>(ZEBMalloc(std::size_t(k.vlen) + 1));
    if (!s) return nullptr;
    if (k.vlen && !read(k.off + 4, k.vlen, s)) {
        ZEBFree(s);
        return nullptr;
    }
    s[k.vlen] = '\0';
    return s;
}

bool ZEBTqbDriver::set_node_key_string(int tree, int node, int key, char* value) {
    KeyLoc k;
    if (!value || !locate_key(tree, node, key, k)) return false;
    const std::size_t n = std::strlen(value);
    if (n > kMaxStore - 8) return false;
    // The change in length decides how the bytes behind the value move. From 3 to 5 bytes, a gap
    // of 2 is opened at the start of the value, the id count and ids move up by 2, and all 5 bytes
    // are then written. A shorter value removes bytes at the same place instead.
    const int64_t d = int64_t(n) - int64_t(k.vlen);
    bool ok;
    if (d > 0) {
        std::vector<unsigned char> gap(std::size_t(d), 0);
        ok = grow(uint32_t(d)) && insert(k.off + 4, uint32_t(d), gap.data());
    } else {
        begin_edit(0);
        ok = d == 0 || remove(k.off + 4, uint32_t(-d));
    }
    // The record's length entry is written here directly, so shift_after gets 0 for it; passing
    // the entry too would add the difference twice.
    ok = ok && (n == 0 || write(k.off + 4, uint32_t(n), value)) && wr(k.off, int32_t(n)) &&
         wr(k.len_entry, int32_t(int64_t(k.len) + d)) && (d == 0 || shift_after(k.n, int32_t(d), 0));
    save();
    return ok;
}

// Returns 0 on failure as well, which cannot be told from a stored 0. A caller who needs the
// difference can look at get_node_key_value_length first.
int ZEBTqbDriver::get_node_key_int(int tree, int node, int key) {
    KeyLoc k;
    int32_t v;
    return (locate_key(tree, node, key, k) && k.vlen >= 4 && rd(k.off + 4, v)) ? v : 0;
}

bool ZEBTqbDriver::set_node_key_int(int tree, int node, int key, int value) {
    KeyLoc k;
    // A value narrower than 4 bytes would overwrite the id count.
    if (!locate_key(tree, node, key, k) || k.vlen < 4) return false;
    return overwrite(k.off + 4, value);
}

double ZEBTqbDriver::get_node_key_double(int tree, int node, int key) {
    KeyLoc k;
    unsigned char b[8];
    if (!locate_key(tree, node, key, k) || k.vlen < 8 || !read(k.off + 4, 8, b)) return 0.0;
    return zeb::get_f64le(b);
}

bool ZEBTqbDriver::set_node_key_double(int tree, int node, int key, double value) {
    KeyLoc k;
    // A value narrower than 8 bytes is refused, because the write would run on into the id count.
    if (!locate_key(tree, node, key, k) || k.vlen < 8) return false;
    unsigned char b[8];
    zeb::put_f64le(b, value);
    begin_edit(0);
    const bool ok = write(k.off + 4, 8, b);
    save();
    return ok;
}

// One read of the node, then a linear pass over its records.
template <class Match>
int ZEBTqbDriver::find_key(int tree, int node, Match match) {
    // match is given the value's bytes, past the 4-byte length in front of them, and its length.
    // The first match wins and -1 stands for none, so with equal keys the lowest index is
    // returned.
    NodeLoc n;
    std::vector<unsigned char> bytes;
    std::vector<KeyRec> keys;
    if (!locate_node(tree, node, n) || !read_node_keys(n, bytes, keys)) return -1;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (match(bytes.data() + keys[i].rel + 4, keys[i].vlen)) return int(i);
    return -1;
}

int ZEBTqbDriver::get_node_key_index(int tree, int node, const char* value) {
    if (!value) return -1;
    const std::size_t len = std::strlen(value);
    // A zero-length compare is a match: an empty key equals an empty value.
    return find_key(tree, node, [&](const unsigned char* v, uint32_t vlen) {
        return vlen == len && (len == 0 || std::memcmp(v, value, len) == 0);
    });
}

// The width is compared before the value is decoded, so a text key of another length is passed
// over without reading beyond its bytes.
int ZEBTqbDriver::get_node_key_index(int tree, int node, int value) {
    return find_key(tree, node, [&](const unsigned char* v, uint32_t vlen) {
        return vlen == 4 && zeb::get_i32le(v) == value;
    });
}

// Compares through ZEBBase::isEqual_D rather than with ==, so that function decides when two
// doubles count as the same key.
int ZEBTqbDriver::get_node_key_index(int tree, int node, double value) {
    return find_key(tree, node, [&](const unsigned char* v, uint32_t vlen) {
        return vlen == 8 && ZEBBase::isEqual_D(zeb::get_f64le(v), value);
    });
}

// ---- ids --------------------------------------------------------------------------------

int ZEBTqbDriver::get_key_id_count(int tree, int node, int key) {
    KeyLoc k;
    return locate_key(tree, node, key, k) ? int(k.ids) : 0;
}

int ZEBTqbDriver::get_key_id(int tree, int node, int key, int index) {
    KeyLoc k;
    int32_t v;
    if (!locate_key(tree, node, key, k) || index < 0 || uint32_t(index) >= k.ids) return -1;
    return rd(k.ids_at() + 4 * uint32_t(index), v) ? v : -1;
}

namespace {
bool read_ids(std::vector<unsigned char>& raw, std::vector<int32_t>& out) {
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) out.push_back(zeb::get_i32le(raw.data() + i));
    return true;
}

// Copies the ids into a block from ZEBMalloc for the caller. An empty list gives null with count
// 0, and so does a failed allocation.
int* to_id_block(const std::vector<int32_t>& ids, int& count) {
    count = 0;
    if (ids.empty()) return nullptr;
    auto* block = static_cast<int*>(ZEBMalloc(ids.size() * sizeof(int)));
    if (!block) return nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) block[i] = ids[i];
    count = int(ids.size());
    return block;
}
}  // namespace

// Reads the ids in one piece and returns the position of the first match, which is the form
// delete_key_id expects.
int ZEBTqbDriver::get_key_id_index(int tree, int node, int key, int id) {
    KeyLoc k;
    if (!locate_key(tree, node, key, k)) return -1;
    std::vector<unsigned char> raw(std::size_t(k.ids) * 4);
    if (!raw.empty() && !read(k.ids_at(), uint32_t(raw.size()), raw.data())) return -1;
    for (uint32_t i = 0; i < k.ids; ++i)
        if (zeb::get_i32le(raw.data() + 4 * i) == id) return int(i);
    return -1;
}

int* ZEBTqbDriver::get_key_id_list(int tree, int node, int key, int& count) {
    count = 0;
    KeyLoc k;
    if (!locate_key(tree, node, key, k) || k.ids == 0) return nullptr;
    std::vector<unsigned char> raw(std::size_t(k.ids) * 4);
    if (!read(k.ids_at(), uint32_t(raw.size()), raw.data())) return nullptr;
    std::vector<int32_t> ids;
    read_ids(raw, ids);
    return to_id_block(ids, count);
}

// Gathers the ids of a node and of the nodes below it: first the node's own, key by key, then
// those of its sons in order. An id filed under several keys appears once for each. A node that
// cannot be read makes the whole result null rather than a partial list.
int* ZEBTqbDriver::get_node_id_list(int tree, int node, int& count) {
    count = 0;
    NodeLoc start;
    if (!locate_node(tree, node, start)) return nullptr;
    // Pre-order walk without recursion; a node met again (a damaged store) is not re-entered.
    std::vector<int32_t> ids;
    std::vector<char> seen(start.t.nodes, 0);
    std::vector<std::pair<int, uint32_t>> stack;  // node, next son
    std::vector<std::vector<int32_t>> sonLists;    // the sons of each node on the stack
    std::vector<unsigned char> bytes;
    std::vector<KeyRec> keys;
    // Reads one node, collects its ids and pushes it with its sons. bytes and keys are reused by
    // the next call, so the son ids are copied into sonLists, which grows and shrinks in step with
    // stack.
    auto enter = [&](int id) -> bool {
        NodeLoc n;
        if (!locate_node(tree, id, n) || !read_node_keys(n, bytes, keys)) return false;
        seen[std::size_t(id)] = 1;
        for (const KeyRec& k : keys)
            for (uint32_t i = 0; i < k.ids; ++i) ids.push_back(zeb::get_i32le(bytes.data() + k.rel + 8 + k.vlen + 4 * i));
        stack.push_back({id, 0});
        sonLists.emplace_back();
        for (uint32_t s = 0; s < n.sons; ++s) sonLists.back().push_back(zeb::get_i32le(bytes.data() + kNodeHead + 4 * s));
        return true;
    };
    if (!enter(node)) return nullptr;
    while (!stack.empty()) {
        const uint32_t next = stack.back().second;
        if (next >= sonLists.back().size()) {
            stack.pop_back();
            sonLists.pop_back();
            continue;
        }
        // Advanced before enter, which pushes the son and makes it the new top of the stack.
        stack.back().second = next + 1;
        const int son = sonLists.back()[next];
        if (son < 0 || son >= int(seen.size()) || seen[std::size_t(son)]) continue;
        if (!enter(son)) return nullptr;
    }
    return to_id_block(ids, count);
}

// Appends the id without looking for an equal one, so the same id can be stored twice under a key.
bool ZEBTqbDriver::new_key_id(int tree, int node, int key, int id) {
    KeyLoc k;
    if (!locate_key(tree, node, key, k)) return false;
    unsigned char b[4];
    zeb::put_i32le(b, id);
    if (!grow(4)) return false;
    // The insert happens at the end of the record, so the id count, the record length entry and
    // the node table all lie before it and their offsets still hold. shift_after gets the length
    // entry because the record itself grew.
    const bool ok = insert(k.ids_at() + 4 * k.ids, 4, b) && wr(k.off + 4 + k.vlen, int32_t(k.ids + 1)) &&
                    shift_after(k.n, 4, k.len_entry);
    save();
    return ok;
}

// Takes the position in the list, not the id; get_key_id_index finds the position for an id. The
// key stays, also when its last id goes.
bool ZEBTqbDriver::delete_key_id(int tree, int node, int key, int index) {
    KeyLoc k;
    if (!locate_key(tree, node, key, k) || index < 0 || uint32_t(index) >= k.ids) return false;
    begin_edit(0);
    const bool ok = remove(k.ids_at() + 4 * uint32_t(index), 4) && wr(k.off + 4 + k.vlen, int32_t(k.ids - 1)) &&
                    shift_after(k.n, -4, k.len_entry);
    save();
    return ok;
}

// Hands out the node's raw bytes after read_node_keys has checked its records, so a caller can
// decode them without a read per field.
bool ZEBTqbDriver::read_node_record(int tree, int node, std::vector<unsigned char>& bytes) {
    NodeLoc n;
    std::vector<KeyRec> keys;
    return locate_node(tree, node, n) && read_node_keys(n, bytes, keys);
}

int ZEBTqbDriver::add_tree_block(const std::vector<unsigned char>& block) {
    if (!validate_tree(block.data(), block.size())) return -1;
    // The count before the append is the index the new tree will have.
    const int index = get_tree_count();
    return append_tree_block(block) ? index : -1;
}

// ---- factory ----------------------------------------------------------------------------

ZEBTqbDriver* ZEBTqbDriver::create_tqb_driver(const char* path, int type, bool create) {
    // A memory store starts out empty and uses neither path nor create. The caller owns the driver
    // returned for either type.
    if (type == 2) return new ZEBTqbMemoryDriver();
    if (type != 1 || !path) return nullptr;
    ZEBCHAR* wide = ZEBBase::ZEBCreateWideCharFromMultiByte(path);
    if (!wide) return nullptr;
    ZEBTqbDriver* result = nullptr;
    // create matters just when the file does not open. A file that opens but fails the check
    // yields null and is not replaced by a new one.
    if (ZEBFile* file = ZEBFile::openFile(wide)) {
        // A store whose counts and lengths do not add up is refused rather than read.
        auto* driver = new ZEBTqbFileDriver(file);
        if (driver->view()) {
            result = driver;
        } else {
            // The driver took over the file, and its destructor releases it, so releasing the
            // driver is enough here.
            ZEBReleaseObject(driver);
        }
    } else if (create) {
        if (ZEBFile* made = ZEBFile::createFile(wide, true)) {
            // An empty store is four zero bytes, a tree count of 0; validate_store accepts nothing
            // shorter.
            const unsigned char zero[4] = {0, 0, 0, 0};
            if (made->writeBytes(0, 4, zero) && made->getFileSize(nullptr) == 4) {
                result = new ZEBTqbFileDriver(made);
            } else {
                ZEBReleaseObject(made);
            }
        }
    }
    ZEBFree(wide);
    return result;
}

// ---- file driver ------------------------------------------------------------------------

ZEBTqbFileDriver::ZEBTqbFileDriver(ZEBFile* file) : m_file(file) {}

ZEBTqbFileDriver::~ZEBTqbFileDriver() { ZEBReleaseObject(m_file); }

uint32_t ZEBTqbFileDriver::get_size() {
    if (!m_file) return 0;
    uint32_t high = 0;
    const uint32_t low = m_file->getFileSize(&high);
    // Reporting 0 makes the size tests of the callers fail, so such a store is refused rather than
    // addressed with wrapped offsets.
    return high ? 0 : low;  // a store past 4 GiB is not addressable
}

// The size is not used: the inserts and writes that follow lengthen the file themselves. The
// memory driver, by contrast, must make room here.
bool ZEBTqbFileDriver::begin_edit(uint32_t) { return m_file != nullptr; }

bool ZEBTqbFileDriver::read(uint32_t offset, uint32_t length, void* buffer) {
    // A short read fails: callers must never decode bytes that were not read.
    return m_file && m_file->readBytes(offset, length, buffer);
}

bool ZEBTqbFileDriver::write(uint32_t offset, uint32_t length, const void* buffer) {
    return m_file && m_file->writeBytes(offset, length, buffer);
}

bool ZEBTqbFileDriver::insert(uint32_t offset, uint32_t length, const void* buffer) {
    return m_file && m_file->insertBytes(offset, length, buffer, true);
}

bool ZEBTqbFileDriver::remove(uint32_t offset, uint32_t length) {
    return m_file && m_file->deleteBytes(offset, length);
}

bool ZEBTqbFileDriver::save() { return m_file != nullptr; }

// ---- memory driver ----------------------------------------------------------------------

ZEBTqbMemoryDriver::ZEBTqbMemoryDriver()
    : m_block(static_cast<unsigned char*>(ZEBMalloc(kZEBTqbMemoryStep))), m_size(0), m_capacity(0) {
    // If the allocation fails, the size stays 0 and tree_count fails, so later calls report
    // failure without touching the null block.
    if (m_block) {
        std::memset(m_block, 0, kZEBTqbMemoryStep);  // a zero tree count
        m_size = 4;
        m_capacity = kZEBTqbMemoryStep;
    }
}

ZEBTqbMemoryDriver::~ZEBTqbMemoryDriver() { ZEBFree(m_block); }

uint32_t ZEBTqbMemoryDriver::get_size() { return m_size; }

bool ZEBTqbMemoryDriver::begin_edit(uint32_t new_size) {
    // 0 stands for an edit that adds no bytes, as in overwriting or removing; the size is then
    // left alone and remove lowers it.
    if (new_size == 0) return true;
    if (!m_block) return false;
    if (m_capacity < new_size) {
        // Whole steps, at least doubling: the block allocator keeps every block it handed
        // out, so growing by one step at a time would hold the sum of all sizes passed.
        uint64_t cap = (uint64_t(new_size) / kZEBTqbMemoryStep + 1) * kZEBTqbMemoryStep;
        const uint64_t doubled = 2 * uint64_t(m_capacity);
        if (cap < doubled) cap = doubled;
        // Near the 32-bit limit doubling may no longer fit although the request does, so whole
        // steps are tried before giving up.
        if (cap > UINT32_MAX) cap = (uint64_t(new_size) / kZEBTqbMemoryStep + 1) * kZEBTqbMemoryStep;
        if (cap > UINT32_MAX) return false;
        auto* grown = static_cast<unsigned char*>(ZEBRealloc(m_block, std::size_t(cap)));
        if (!grown) return false;
        // The added part is cleared, and the members change after the reallocation has succeeded,
        // so a failure leaves block, size and capacity as recorded.
        std::memset(grown + m_capacity, 0, std::size_t(cap - m_capacity));
        m_block = grown;
        m_capacity = uint32_t(cap);
    }
    m_size = new_size;
    return true;
}

bool ZEBTqbMemoryDriver::read(uint32_t offset, uint32_t length, void* buffer) {
    // The sum is formed in 64 bits, since offset + length could wrap in 32 and pass the test. A
    // zero length needs no buffer.
    if (uint64_t(offset) + length > m_size || (length && !buffer)) return false;
    if (length) std::memcpy(buffer, m_block + offset, length);
    return true;
}

bool ZEBTqbMemoryDriver::write(uint32_t offset, uint32_t length, const void* buffer) {
    if (uint64_t(offset) + length > m_size || (length && !buffer)) return false;
    if (length) std::memcpy(m_block + offset, buffer, length);
    return true;
}

bool ZEBTqbMemoryDriver::insert(uint32_t offset, uint32_t length, const void* buffer) {
    // The size already counts the new bytes (begin_edit); the tail moves up by length.
    if (uint64_t(offset) + length > m_size || (length && !buffer)) return false;
    // memmove is needed because the two ranges may overlap. With an old size of 96 raised to 100,
    // inserting 4 bytes at 8 moves 100 - 4 - 8 = 88 bytes from 8 to 12.
    std::memmove(m_block + offset + length, m_block + offset, m_size - length - offset);
    if (length) std::memcpy(m_block + offset, buffer, length);
    return true;
}

bool ZEBTqbMemoryDriver::remove(uint32_t offset, uint32_t length) {
    if (uint64_t(offset) + length > m_size) return false;
    // Closes the gap and lowers the size. The capacity stays, so the room can be used by a later
    // insert without a new allocation.
    std::memmove(m_block + offset, m_block + offset + length, m_size - offset - length);
    m_size -= length;
    return true;
}

bool ZEBTqbMemoryDriver::save() { return true; }
