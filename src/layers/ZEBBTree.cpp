/*
 * Keeps an attribute index as a B-tree whose nodes lie in a driver's storage, and turns cell text
 * into the numbers used as keys. Bulk building sorts a field's values, lays out the nodes
 * bottom-up and hands the driver one encoded block, while add_key inserts single keys and splits
 * nodes that reach the step. Searches decode one node at a time and walk the tree in key order,
 * gathering feature ids. A key holds its ids in memory until it is located in a node; from then on
 * its id calls go to the driver. Both ways of building must use the same key order and double
 * tolerance, because the searches prune by that order.
 */
#include "layers/ZEBBTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBTqbDriver.h"

namespace {

// Signed-byte order: stored trees were built with bytes compared as signed chars.
int compare_text(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The cast to int8_t puts bytes from 0x80 up before ASCII: 0xE9 reads as -23 and sorts
        // ahead of "A" at 65. Comparing unsigned bytes here would send searches down the wrong
        // sons of stored trees.
        const int x = static_cast<int8_t>(a[i]), y = static_cast<int8_t>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // With a common front the shorter text is smaller, so a prefix sorts directly ahead of the
    // texts that begin with it; prefix searches depend on this.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Equality is decided by ZEBBase's tolerance, so two doubles with different bits can be the same
// key.
int compare_double(double a, double b) {
    if (ZEBBase::isSmaller_D(a, b)) return -1;
    if (ZEBBase::isGreater_D(a, b)) return 1;
    return 0;
}

// Copies the ids into a ZEBMalloc block that passes to the caller. Null with count 0 stands for an
// empty list as well as for a failed allocation.
int* to_block(const std::vector<int>& ids, int& count) {
    count = 0;
    if (ids.empty()) return nullptr;
    auto* block = static_cast<int*>(ZEBMalloc(ids.size() * sizeof(int)));
    if (!block) return nullptr;
    std::memcpy(block, ids.data(), ids.size() * sizeof(int));
    count = int(ids.size());
    return block;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Reads an integer with its base taken from the prefix: "0x1F" gives 31, "010" gives 8, "12" gives
// 12. Reading ends at the first character that is no digit of the base, so "08" gives 0; null or
// text without digits also gives 0.
template <class Ch>
int read_auto_int_impl(const Ch* s) {
    if (!s) return 0;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    int base = 10;
    // A digit must follow the x for base 16. A bare "0x" falls through to base 8, reads the 0 and
    // stops at the x. The tests short-circuit, so nothing beyond the terminator is read.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        ((s[2] >= '0' && s[2] <= '9') || (s[2] >= 'a' && s[2] <= 'f') || (s[2] >= 'A' && s[2] <= 'F'))) {
        base = 16;
        s += 2;
    } else if (s[0] == '0') {
        base = 8;
    }
    // Read wide, then clamp to 32 bits as a 32-bit long would saturate.
    int64_t v = 0;
    for (;; ++s) {
        int d;
        if (*s >= '0' && *s <= '9') d = int(*s - '0');
        else if (*s >= 'a' && *s <= 'f') d = int(*s - 'a') + 10;
        else if (*s >= 'A' && *s <= 'F') d = int(*s - 'A') + 10;
        else break;
        if (d >= base) break;
        // Once v reaches 2^40 further digits are consumed but no longer added. The value is then
        // far outside 32 bits, so the clamp below still applies, and the 64-bit product cannot
        // overflow however long the text is.
        if (v < (int64_t(1) << 40)) v = v * base + d;
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int(v);
}

// Takes the longest number at the front and ignores what follows, so "12.5 m" gives 12.5. The
// decimal sign is a point whatever the locale; null or text without a digit gives 0.
template <class Ch>
double read_plain_double_impl(const Ch* s) {
    if (!s) return 0;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    // Copy the longest decimal number in front, then convert it without the locale.
    std::string buf;
    const Ch* p = s;
    if (*p == '+' || *p == '-') buf += char(*p++);
    bool digits = false;
    while (*p >= '0' && *p <= '9') buf += char(*p++), digits = true;
    if (*p == '.') {
        buf += '.';
        ++p;
        while (*p >= '0' && *p <= '9') buf += char(*p++), digits = true;
    }
    if (!digits) return 0;
    if (*p == 'e' || *p == 'E') {
        // The exponent is collected apart and joined only if it has a digit: "3e" and "3e+" both
        // read as 3.
        std::string ex = "e";
        const Ch* q = p + 1;
        if (*q == '+' || *q == '-') ex += char(*q++);
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9') ex += char(*q++);
            buf += ex;
        }
    }
    // from_chars reads without the locale; it takes no leading '+'.
    double v = 0;
    const char* b = buf.data();
    if (*b == '+') ++b;
    const auto r = std::from_chars(b, buf.data() + buf.size(), v);
    // from_chars leaves v unmodified when the number does not fit a double, so the result is
    // chosen here: "1e999" becomes infinity and "-1e999" minus infinity.
    if (r.ec == std::errc::result_out_of_range) {
        const bool big = buf.find("e-") == std::string::npos;
        v = big ? std::numeric_limits<double>::infinity() : 0.0;
        if (buf[0] == '-') v = -v;
    }
    return v;
}

}  // namespace

namespace zeb {
int read_auto_int(const wchar_t* text) { return read_auto_int_impl(text); }
int read_auto_int(const char* text) { return read_auto_int_impl(text); }
double read_plain_double(const wchar_t* text) { return read_plain_double_impl(text); }
double read_plain_double(const char* text) { return read_plain_double_impl(text); }
// Maps a field type letter to 0 text, 1 integer, 2 double or -1 for a type without comparable
// values. An N field is a double only if it has decimals: N with 0 decimals gives 1, with 2
// decimals it gives 2.
int field_value_kind(char type, unsigned decimals) {
    switch (type) {
        case 'C': return 0;
        case 'D': return 1;
        case 'F': return 2;
        case 'N': return decimals > 0 ? 2 : 1;
        default: return -1;
    }
}
}  // namespace zeb

// ---- keys -------------------------------------------------------------------------------

int ZEBBTreeKey::compare(const ZEBBTreeKey* o) const {
    // The result 2 means not comparable (null or a different key type). It differs from -1, 0 and
    // 1, so is_equal, is_smaller and is_greater are then all false.
    if (!o || o->m_type != m_type) return 2;
    switch (m_type) {
        case ZEB_BTREE_STRING: return compare_text(m_text, o->m_text);
        case ZEB_BTREE_INT: return m_int < o->m_int ? -1 : m_int > o->m_int ? 1 : 0;
        case ZEB_BTREE_DOUBLE: return compare_double(m_double, o->m_double);
        default: return 2;
    }
}

bool ZEBBTreeKey::is_equal(const ZEBBTreeKey* o) const { return compare(o) == 0; }
bool ZEBBTreeKey::is_smaller(const ZEBBTreeKey* o) const { return compare(o) == -1; }
bool ZEBBTreeKey::is_greater(const ZEBBTreeKey* o) const { return compare(o) == 1; }

ZEBBTreeKeyTqb::ZEBBTreeKeyTqb(int type, ZEBTqbDriver* driver, int tree)
    : ZEBBTreeKey(type), m_tree(tree), m_driver(driver) {}

// Finds the key's current position in its node by value on each call. A remembered position would
// go stale as soon as another key is inserted or deleted ahead of it.
int ZEBBTreeKeyTqb::stored_index() {
    if (m_node < 0 || !m_driver) return -1;
    switch (m_type) {
        case ZEB_BTREE_STRING: return m_driver->get_node_key_index(m_tree, m_node, m_text.c_str());
        case ZEB_BTREE_INT: return m_driver->get_node_key_index(m_tree, m_node, m_int);
        case ZEB_BTREE_DOUBLE: return m_driver->get_node_key_index(m_tree, m_node, m_double);
        default: return -1;
    }
}

// Before the key is located the id goes to the in-memory list, afterwards to the stored list.
// Adding an id that is already present succeeds without a change in both cases.
bool ZEBBTreeKeyTqb::add_id(int id) {
    if (m_node < 0) {
        if (std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end()) m_ids.push_back(id);
        return true;
    }
    const int k = stored_index();
    if (k < 0) return false;
    // A stored list never takes an id twice: searches hand ids to arrays sized by the
    // feature count.
    if (m_driver->get_key_id_index(m_tree, m_node, k, id) >= 0) return true;
    return m_driver->new_key_id(m_tree, m_node, k, id);
}

// The driver deletes by position, so the id is first looked up in the stored list. An id that is
// not there gives false.
bool ZEBBTreeKeyTqb::del_id(int id) {
    if (m_node < 0) {
        auto it = std::find(m_ids.begin(), m_ids.end(), id);
        if (it == m_ids.end()) return false;
        m_ids.erase(it);
        return true;
    }
    const int k = stored_index();
    if (k < 0) return false;
    const int at = m_driver->get_key_id_index(m_tree, m_node, k, id);
    return at >= 0 && m_driver->delete_key_id(m_tree, m_node, k, at);
}

// For a key in memory an index outside the list gives -1; a located key that its node no longer
// holds gives -1 too.
int ZEBBTreeKeyTqb::get_id(int index) {
    if (m_node < 0) return (index >= 0 && std::size_t(index) < m_ids.size()) ? m_ids[std::size_t(index)] : -1;
    const int k = stored_index();
    return k < 0 ? -1 : m_driver->get_key_id(m_tree, m_node, k, index);
}

int ZEBBTreeKeyTqb::get_id_count() {
    if (m_node < 0) return int(m_ids.size());
    const int k = stored_index();
    return k < 0 ? 0 : m_driver->get_key_id_count(m_tree, m_node, k);
}

// ---- nodes ------------------------------------------------------------------------------

namespace {
// One decoded key of a node with its feature ids. The tree's key type tells which of text, i and d
// carries the value; the others keep their defaults.
struct StoredKey {
    std::string text;
    int i = 0;
    double d = 0;
    std::vector<int> ids;
};

// Orders the stored key relative to the search key: -1 means the stored one is smaller. It must
// agree with ZEBBTreeKey::compare, including 2 for keys that cannot be compared.
int compare_stored(int type, const StoredKey& k, const ZEBBTreeKey* key) {
    if (!key || key->get_key_type() != type) return 2;
    switch (type) {
        case ZEB_BTREE_STRING: return compare_text(k.text, key->get_text());
        case ZEB_BTREE_INT: return k.i < key->get_int() ? -1 : k.i > key->get_int() ? 1 : 0;
        case ZEB_BTREE_DOUBLE: return compare_double(k.d, key->get_double());
        default: return 2;
    }
}
}  // namespace

// A decoded copy of a node record; changing it does not change the stored tree. A parent below 0
// marks the root, no sons marks a leaf, and an inner node has one son more than it has keys.
struct ZEBBTreeTqb::Node {
    int type = 0;
    int parent = -1;
    std::vector<int> sons;
    std::vector<StoredKey> keys;
};

// The bounds of one search. A null bound is open on that side, and the keys are borrowed from the
// caller for the duration of the search. With like set, lo must be present and hi is not
// consulted.
struct ZEBBTreeTqb::Range {
    const ZEBBTreeKey* lo = nullptr;
    bool lo_incl = true;
    const ZEBBTreeKey* hi = nullptr;
    bool hi_incl = true;
    bool like = false;  // keys beginning with lo's text
};

ZEBBTreeTqb::ZEBBTreeTqb(ZEBTqbDriver* driver, int tree) : m_driver(driver), m_tree(tree) {}

int ZEBBTreeTqb::get_key_type() { return m_driver ? m_driver->get_tree_key_type(m_tree) : 0; }
int ZEBBTreeTqb::get_step() { return m_driver ? m_driver->get_tree_step(m_tree) : 0; }

// The three create_key variants return a new key that the caller owns. It is not located in a node
// yet, so ids added to it stay in memory until add_key stores them.
ZEBBTreeKey* ZEBBTreeTqb::create_key(const char* text) {
    auto* k = new ZEBBTreeKeyTqb(ZEB_BTREE_STRING, m_driver, m_tree);
    k->set_string(text);
    return k;
}

ZEBBTreeKey* ZEBBTreeTqb::create_key(double value) {
    auto* k = new ZEBBTreeKeyTqb(ZEB_BTREE_DOUBLE, m_driver, m_tree);
    k->set_double(value);
    return k;
}

ZEBBTreeKey* ZEBBTreeTqb::create_key(int value) {
    auto* k = new ZEBBTreeKeyTqb(ZEB_BTREE_INT, m_driver, m_tree);
    k->set_int(value);
    return k;
}

// Decodes a record: parent, son count and key count, then the son ids, one length per key, and the
// key records. Each key record holds the value length, the value, the id count and the ids, all
// little-endian.
bool ZEBBTreeTqb::read_node(int id, Node& node) {
    std::vector<unsigned char> b;
    if (!m_driver || !m_driver->read_node_record(m_tree, id, b)) return false;
    if (node.type == 0) node.type = get_key_type();
    const int32_t s = zeb::get_i32le(b.data() + 4), k = zeb::get_i32le(b.data() + 8);
    node.parent = zeb::get_i32le(b.data());
    node.sons.resize(std::size_t(s));
    for (int32_t i = 0; i < s; ++i) node.sons[std::size_t(i)] = zeb::get_i32le(b.data() + 12 + 4 * std::size_t(i));
    node.keys.assign(std::size_t(k), StoredKey{});
    // Skips the key length list, as each record carries its own lengths. A leaf with one integer
    // key and two ids starts its record at 16, has the value at 20, the id count at 24, the ids at
    // 28 and 32, and ends at 36.
    std::size_t rec = 12 + 4 * std::size_t(s) + 4 * std::size_t(k);  // record lengths checked by the driver
    for (int32_t i = 0; i < k; ++i) {
        StoredKey& key = node.keys[std::size_t(i)];
        const uint32_t vlen = uint32_t(zeb::get_i32le(b.data() + rec));
        const unsigned char* v = b.data() + rec + 4;
        switch (node.type) {
            case ZEB_BTREE_STRING: key.text.assign(reinterpret_cast<const char*>(v), vlen); break;
            case ZEB_BTREE_INT:
                if (vlen != 4) return false;
                key.i = zeb::get_i32le(v);
                break;
            case ZEB_BTREE_DOUBLE:
                if (vlen != 8) return false;
                key.d = zeb::get_f64le(v);
                break;
            default: return false;
        }
        const uint32_t n = uint32_t(zeb::get_i32le(v + vlen));
        key.ids.resize(n);
        for (uint32_t j = 0; j < n; ++j) key.ids[j] = zeb::get_i32le(v + vlen + 4 + 4 * std::size_t(j));
        rec += 8 + vlen + 4 * std::size_t(n);
    }
    return true;
}

namespace {
// Position of a key in a node: the index of an equal key (exists) or where it goes.
int insert_pos(int type, const std::vector<StoredKey>& keys, const ZEBBTreeKey* key, bool& exists) {
    exists = false;
    // Goes from the largest key down to the first smaller one. For keys 10, 20, 30 and a new key
    // 25 it passes 30, meets 20 at index 1 and returns 2. In an inner node the same number is the
    // son to descend into.
    for (int i = int(keys.size()) - 1; i >= 0; --i) {
        const int c = compare_stored(type, keys[std::size_t(i)], key);
        if (c == 0) {
            exists = true;
            return i;
        }
        if (c == -1) return i + 1;
    }
    return 0;
}

// Copies all three value fields, of which the key's own type selects the one that counts. The ids
// are not copied; callers pass them on separately.
void key_from_stored(const StoredKey& s, ZEBBTreeKeyTqb& k) {
    k.set_string(s.text.c_str());
    k.set_int(s.i);
    k.set_double(s.d);
}
}  // namespace

// Creates the key at the given position first, then appends its ids in order, since new_key_id
// addresses the key by that position. It stops at the first driver call that fails.
bool ZEBBTreeTqb::insert_record(int node, int position, const ZEBBTreeKey* key, const std::vector<int>& ids) {
    bool ok;
    switch (key->get_key_type()) {
        case ZEB_BTREE_STRING: {
            std::string text = key->get_text();
            ok = m_driver->new_node_key_string(m_tree, node, position, text.data());
            break;
        }
        case ZEB_BTREE_INT: ok = m_driver->new_node_key_int(m_tree, node, position, key->get_int()); break;
        case ZEB_BTREE_DOUBLE: ok = m_driver->new_node_key_double(m_tree, node, position, key->get_double()); break;
        default: ok = false;
    }
    for (std::size_t i = 0; ok && i < ids.size(); ++i) ok = m_driver->new_key_id(m_tree, node, position, ids[i]);
    return ok;
}

bool ZEBBTreeTqb::add_key(ZEBBTreeKey* key) {
    const int type = get_key_type();
    // A step below 3 leaves empty nodes (2) or splits without end (1).
    if (!key || !m_driver || key->get_key_type() != type || get_step() < 3) return false;
    // The key's ids are taken out before the tree changes. For a key already located in a node,
    // get_id asks the driver, whose answers depend on the node's current content.
    std::vector<int> ids;
    if (auto* tk = dynamic_cast<ZEBBTreeKeyTqb*>(key)) {
        const int n = tk->get_id_count();
        for (int i = 0; i < n; ++i) ids.push_back(tk->get_id(i));
    }
    int id = m_driver->get_root_node_id(m_tree);
    if (id < 0) {
        id = m_driver->new_node(m_tree);
        if (id < 0 || !m_driver->set_root_node_id(m_tree, id)) return false;
    }
    // A path from the root cannot be longer than the number of nodes, so this limit ends the
    // descent even if links form a cycle.
    const int limit = m_driver->get_node_count(m_tree) + 1;
    for (int depth = 0; depth < limit; ++depth) {
        Node n;
        n.type = type;
        if (!read_node(id, n)) return false;
        bool exists;
        const int pos = insert_pos(type, n.keys, key, exists);
        if (exists) {
            // The value is already in the tree, so only the ids it lacks are appended; no key is
            // added and no split can be needed.
            const std::vector<int>& have = n.keys[std::size_t(pos)].ids;
            for (int v : ids) {
                if (std::find(have.begin(), have.end(), v) != have.end()) continue;
                if (!m_driver->new_key_id(m_tree, id, pos, v)) return false;
            }
            return n.sons.empty();
        }
        if (n.sons.empty()) {
            if (!insert_record(id, pos, key, ids)) return false;
            // A node may rest with at most step - 1 keys. With step 3, a third key in a leaf
            // triggers the split.
            return int(n.keys.size()) + 1 < get_step() || split(id);
        }
        if (std::size_t(pos) >= n.sons.size()) return false;  // a damaged node
        id = n.sons[std::size_t(pos)];
    }
    return false;
}

// Splits a node that has reached the step: the middle key moves to the parent, the keys after it
// to a new right node, and the ones before it stay. With step 3 and keys a, b, c, the node keeps
// a, b goes up and c goes right. The loop then repeats with the parent.
bool ZEBBTreeTqb::split(int id) {
    const int type = get_key_type();
    const int step = get_step();
    for (int guard = m_driver->get_node_count(m_tree) + 1; guard > 0; --guard) {
        Node n;
        n.type = type;
        if (!read_node(id, n)) return false;
        const int k = int(n.keys.size());
        if (k < step) return true;
        const int m = k / 2;
        const bool inner = !n.sons.empty();
        // An inner node must have one son more than keys, otherwise the sons cannot be divided
        // around the middle key.
        if (inner && int(n.sons.size()) != k + 1) return false;
        const int r = m_driver->new_node(m_tree);
        if (r < 0) return false;
        ZEBBTreeKeyTqb tmp(type, m_driver, m_tree);
        for (int j = m + 1; j < k; ++j) {
            key_from_stored(n.keys[std::size_t(j)], tmp);
            if (!insert_record(r, j - m - 1, &tmp, n.keys[std::size_t(j)].ids)) return false;
        }
        if (inner) {
            // The sons right of the middle key follow their keys and get the new node as parent.
            // With 3 keys and 4 sons, sons 2 and 3 move and sons 0 and 1 stay.
            for (int s = m + 1; s <= k; ++s) {
                if (!m_driver->new_node_son_node_id(m_tree, r, s - m - 1, n.sons[std::size_t(s)]) ||
                    !m_driver->set_node_parent_node_id(m_tree, n.sons[std::size_t(s)], r))
                    return false;
            }
        }
        int p = n.parent;
        // The root has no parent to take the middle key, so a new root is made with the old one as
        // its son 0. Only here does the tree grow by a level.
        if (p < 0) {
            p = m_driver->new_node(m_tree);
            if (p < 0 || !m_driver->set_root_node_id(m_tree, p) || !m_driver->new_node_son_node_id(m_tree, p, 0, id) ||
                !m_driver->set_node_parent_node_id(m_tree, id, p))
                return false;
        }
        // The parent is read only now, so that a freshly made root is seen with its son link in
        // place.
        Node pn;
        pn.type = type;
        if (!read_node(p, pn)) return false;
        key_from_stored(n.keys[std::size_t(m)], tmp);
        bool exists;
        const int b = insert_pos(type, pn.keys, &tmp, exists);
        if (exists || !insert_record(p, b, &tmp, n.keys[std::size_t(m)].ids)) return false;
        // Deletes from the back, because removing a key or son shifts the positions of those
        // behind it. The middle key goes as well, since the parent already holds it.
        for (int j = k - 1; j >= m; --j)
            if (!m_driver->delete_node_key(m_tree, id, j)) return false;
        if (inner) {
            for (int s = k; s >= m + 1; --s)
                if (!m_driver->delete_node_son_node_id(m_tree, id, s)) return false;
        }
        // The middle key landed at position b of the parent with the split node as son b before
        // it, so the new right node must be son b + 1.
        if (!m_driver->new_node_son_node_id(m_tree, p, b + 1, r) || !m_driver->set_node_parent_node_id(m_tree, r, p))
            return false;
        id = p;  // the parent may have reached the step in turn
    }
    return false;
}

// ---- searches ---------------------------------------------------------------------------

ZEBBTreeKey* ZEBBTreeTqb::search_equel(ZEBBTreeKey* key) {
    // Returns a new key owned by the caller and located in its node, so its id calls read and
    // change the stored list. Null when the value is absent or the key type differs from the
    // tree's.
    const int type = get_key_type();
    if (!key || !m_driver || key->get_key_type() != type) return nullptr;
    int id = m_driver->get_root_node_id(m_tree);
    const int limit = m_driver->get_node_count(m_tree) + 1;
    for (int depth = 0; id >= 0 && depth < limit; ++depth) {
        Node n;
        n.type = type;
        if (!read_node(id, n) || n.keys.empty()) return nullptr;
        // Finds the last key that is not greater than the wanted one. If it is not equal, the
        // value can only be in the son after it: for keys 10 and 20 and the value 15, i ends at 0
        // and the descent takes son 1.
        int i = int(n.keys.size()) - 1;
        while (i >= 0 && compare_stored(type, n.keys[std::size_t(i)], key) == 1) --i;
        if (i >= 0 && compare_stored(type, n.keys[std::size_t(i)], key) == 0) {
            auto* found = new ZEBBTreeKeyTqb(type, m_driver, m_tree);
            key_from_stored(n.keys[std::size_t(i)], *found);
            found->locate(id);
            return found;
        }
        if (n.sons.empty() || std::size_t(i + 1) >= n.sons.size()) return nullptr;
        id = n.sons[std::size_t(i + 1)];
    }
    return nullptr;
}

// Walks the subtree in key order and appends the ids of the keys in range, so ids come out grouped
// by key and not sorted by id. False means a node could not be used and voids the whole search;
// stop means the range is exhausted, with the ids gathered so far being valid.
bool ZEBBTreeTqb::collect_node(int id, const Range& range, std::vector<int>& ids, std::vector<char>& seen, bool& stop) {
    if (id < 0 || std::size_t(id) >= seen.size() || seen[std::size_t(id)]) return false;  // damaged links
    seen[std::size_t(id)] = 1;
    Node n;
    if (!read_node(id, n)) return false;
    const int type = n.type;
    const std::size_t k = n.keys.size();
    auto in_range = [&](const StoredKey& s) {
        if (range.lo) {
            const int c = compare_stored(type, s, range.lo);
            if (range.like) return c >= 0 && starts_with(s.text, range.lo->get_text());
            if (c < 0 || (c == 0 && !range.lo_incl)) return false;
        }
        if (range.hi) {
            const int c = compare_stored(type, s, range.hi);
            if (c > 0 || (c == 0 && !range.hi_incl)) return false;
        }
        return true;
    };
    // True for the first key past the upper end, after which no later key can match. Texts sharing
    // a prefix form one unbroken run in key order, so a prefix search may end at the first greater
    // key without the prefix.
    auto beyond = [&](const StoredKey& s) {
        if (range.like) return compare_stored(type, s, range.lo) > 0 && !starts_with(s.text, range.lo->get_text());
        if (!range.hi) return false;
        const int c = compare_stored(type, s, range.hi);
        return c > 0 || (c == 0 && !range.hi_incl);
    };
    for (std::size_t i = 0; i <= k; ++i) {
        // Son i holds the keys between key i - 1 and key i.
        if (i < n.sons.size()) {
            // Son i holds only keys smaller than key i, so if key i is not above lo the whole son
            // lies below the range. With lo 15 and keys 10 and 20, son 0 is skipped and son 1 is
            // visited.
            const bool below = i < k && range.lo && compare_stored(type, n.keys[i], range.lo) <= 0;
            if (!below) {
                if (!collect_node(n.sons[i], range, ids, seen, stop)) return false;
                if (stop) return true;
            }
        }
        if (i == k) break;
        if (beyond(n.keys[i])) {
            stop = true;
            return true;
        }
        if (in_range(n.keys[i])) ids.insert(ids.end(), n.keys[i].ids.begin(), n.keys[i].ids.end());
    }
    return true;
}

// Runs one range search from the root. An empty tree, bounds of another key type, a prefix search
// on numbers and a failed walk all give null with count 0; partial results are never returned.
int* ZEBBTreeTqb::collect(const Range& range, int& count) {
    count = 0;
    if (!m_driver) return nullptr;
    const int type = get_key_type();
    if ((range.lo && range.lo->get_key_type() != type) || (range.hi && range.hi->get_key_type() != type)) return nullptr;
    if (range.like && type != ZEB_BTREE_STRING) return nullptr;
    const int root = m_driver->get_root_node_id(m_tree);
    if (root < 0) return nullptr;
    std::vector<int> ids;
    // One flag per node id, shared by the whole walk; an id outside it or met twice ends the
    // search as damaged.
    std::vector<char> seen(std::size_t(m_driver->get_node_count(m_tree)), 0);
    bool stop = false;
    if (!collect_node(root, range, ids, seen, stop)) return nullptr;
    return to_block(ids, count);
}

// Every search is one key range; a null key finds nothing.
int* ZEBBTreeTqb::search_equel(ZEBBTreeKey* key, int& count) {
    count = 0;
    // The same key serves as both inclusive bounds, so the range holds just that value.
    return key ? collect(Range{key, true, key, true, false}, count) : nullptr;
}

int* ZEBBTreeTqb::search_great(ZEBBTreeKey* key, int& count) {
    count = 0;
    return key ? collect(Range{key, false, nullptr, true, false}, count) : nullptr;
}

int* ZEBBTreeTqb::search_greatequel(ZEBBTreeKey* key, int& count) {
    count = 0;
    return key ? collect(Range{key, true, nullptr, true, false}, count) : nullptr;
}

int* ZEBBTreeTqb::search_small(ZEBBTreeKey* key, int& count) {
    count = 0;
    return key ? collect(Range{nullptr, true, key, false, false}, count) : nullptr;
}

int* ZEBBTreeTqb::search_smallequel(ZEBBTreeKey* key, int& count) {
    count = 0;
    return key ? collect(Range{nullptr, true, key, true, false}, count) : nullptr;
}

int* ZEBBTreeTqb::search_like(ZEBBTreeKey* key, int& count) {
    // The key's text is taken as a literal prefix; "%" and "_" have no special meaning at this
    // level.
    count = 0;
    return key ? collect(Range{key, true, nullptr, true, true}, count) : nullptr;
}

// ---- building an index over a field ----------------------------------------------------

namespace {

// Splits n items into nodes of at most cap items, one separator between neighbours:
// the item count of each node.
std::vector<std::size_t> partition(std::size_t n, std::size_t cap) {
    // The smallest node count that fits, (n + 1) / (cap + 1) rounded up; c nodes use up c - 1
    // items as separators. For n 10 and cap 3 that is 3 nodes and 2 separators, leaving 8 items
    // spread as 3, 3, 2. With cap at least 2 and n above 0 no node is empty.
    const std::size_t c = (n + 1 + cap) / (cap + 1);
    const std::size_t inNodes = n - (c - 1);
    std::vector<std::size_t> sizes(c, inNodes / c);
    for (std::size_t i = 0; i < inNodes % c; ++i) ++sizes[i];
    return sizes;
}

// A node of the tree being planned, with links given as positions in the node list; these become
// the stored node ids.
struct BuildNode {
    int parent = -1;
    std::vector<int> sons;
    std::vector<std::size_t> keys;  // indexes into the sorted distinct values
};

// Lays out the distinct values bottom-up: leaves first, the root last.
std::vector<BuildNode> layout(std::size_t n, std::size_t cap, int& root) {
    std::vector<BuildNode> nodes;
    root = -1;
    if (n == 0) return nodes;
    std::vector<std::size_t> items(n);
    for (std::size_t i = 0; i < n; ++i) items[i] = i;
    std::vector<int> level;  // node ids of the level below
    std::vector<std::size_t> seps;
    {
        std::size_t at = 0;
        for (std::size_t sz : partition(n, cap)) {
            // Each leaf but the first is preceded by one value that goes to the level above. With
            // 10 values and cap 3 the leaves take 0 to 2, 4 to 6 and 8 to 9, while 3 and 7 become
            // separators.
            if (at) seps.push_back(items[at++]);
            BuildNode b;
            b.keys.assign(items.begin() + std::ptrdiff_t(at), items.begin() + std::ptrdiff_t(at + sz));
            at += sz;
            level.push_back(int(nodes.size()));
            nodes.push_back(std::move(b));
        }
    }
    // Each round builds one level from the separators of the level below, until a single node
    // remains as root. There is always one separator fewer than nodes below, which is just what
    // the sons need.
    while (level.size() > 1) {
        std::vector<int> up;
        std::vector<std::size_t> upSeps;
        std::size_t at = 0, child = 0;
        for (std::size_t sz : partition(seps.size(), cap)) {
            if (at) upSeps.push_back(seps[at++]);
            BuildNode b;
            b.keys.assign(seps.begin() + std::ptrdiff_t(at), seps.begin() + std::ptrdiff_t(at + sz));
            at += sz;
            const int id = int(nodes.size());
            // A node with sz keys takes the next sz + 1 nodes of the lower level as sons, so child
            // ends exactly at the end of that level. The parent link of each son is set here, once
            // the new id is known.
            for (std::size_t j = 0; j <= sz; ++j) {
                b.sons.push_back(level[child]);
                nodes[std::size_t(level[child++])].parent = id;
            }
            up.push_back(id);
            nodes.push_back(std::move(b));
        }
        level = std::move(up);
        seps = std::move(upSeps);
    }
    root = level[0];
    return nodes;
}

// The distinct values of one kind with their ids (ascending), flattened.
template <class V>
struct Distinct {
    std::vector<V> values;
    std::vector<uint32_t> first;  // start of each value's ids in `ids`; one more at the end
    std::vector<int> ids;
};

// Sorts the cells and groups them by value. The cells (5, id 0), (3, id 1), (5, id 2) give values
// 3 and 5, ids 1, 0, 2 and first 0, 1, 3. The sort is stable, so ids of identical values stay in
// row order.
template <class V, class Less, class Same>
Distinct<V> distinct(std::vector<std::pair<V, int>>& cells, Less less, Same same) {
    std::stable_sort(cells.begin(), cells.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    Distinct<V> d;
    d.ids.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Compares with the value that opened the group, not with the previous cell. Under a
        // tolerance, a chain of close doubles therefore cannot stretch one key without limit.
        if (d.values.empty() || !same(d.values.back(), cells[i].first)) {
            d.values.push_back(cells[i].first);
            d.first.push_back(uint32_t(d.ids.size()));
        }
        d.ids.push_back(cells[i].second);
    }
    // The closing entry lets the ids of the last value be found as first[k] to first[k + 1] like
    // those of the others.
    d.first.push_back(uint32_t(d.ids.size()));
    return d;
}

// Writes the tree as one block: a head, a directory with offset and length of each node, then the
// node records in the form that read_node decodes. The encode callback must replace the content of
// its output, because one buffer serves all values.
template <class V, class Encode>
bool encode_tree(const Distinct<V>& d, char letter, const char* name, int step, Encode encode,
                 std::vector<unsigned char>& block) {
    int root;
    // Nodes are filled to at most step - 1 keys, the same limit that add_key keeps, so a built
    // tree can take further keys at once.
    const std::vector<BuildNode> nodes = layout(d.values.size(), std::size_t(step - 1), root);
    std::vector<std::vector<unsigned char>> recs(nodes.size());
    uint64_t total = kZEBTqbTreeHeadSize + 8 * uint64_t(nodes.size());
    for (std::size_t j = 0; j < nodes.size(); ++j) {
        const BuildNode& b = nodes[j];
        std::vector<unsigned char>& r = recs[j];
        unsigned char w[4];
        auto put = [&](int32_t v) {
            zeb::put_i32le(w, v);
            r.insert(r.end(), w, w + 4);
        };
        put(b.parent);
        put(int32_t(b.sons.size()));
        put(int32_t(b.keys.size()));
        for (int s : b.sons) put(s);
        std::vector<unsigned char> value;
        // The key lengths stand ahead of the key records, so the values are encoded twice: here
        // for their size, below for their bytes. The 8 covers the value length and the id count.
        for (std::size_t k : b.keys) {
            encode(d.values[k], value);
            const uint32_t n = d.first[k + 1] - d.first[k];
            put(int32_t(8 + value.size() + 4 * uint64_t(n)));
        }
        for (std::size_t k : b.keys) {
            encode(d.values[k], value);
            put(int32_t(value.size()));
            r.insert(r.end(), value.begin(), value.end());
            put(int32_t(d.first[k + 1] - d.first[k]));
            for (uint32_t i = d.first[k]; i < d.first[k + 1]; ++i) put(d.ids[i]);
        }
        total += r.size();
        // Offsets and lengths are stored as signed 32-bit numbers, so a block that would outgrow
        // them is refused before it is assembled.
        if (total > 0x7FFFFFF0u) return false;
    }
    block.clear();
    block.reserve(std::size_t(total));
    block.resize(kZEBTqbTreeHeadSize + 8 * nodes.size());
    block[0] = static_cast<unsigned char>(letter);
    // The name takes 11 bytes, padded with blanks and without a terminator; a longer name is cut.
    std::memset(block.data() + 1, ' ', 11);
    std::memcpy(block.data() + 1, name, std::min<std::size_t>(std::strlen(name), 11));
    zeb::put_i32le(block.data() + 12, step);
    zeb::put_i32le(block.data() + 16, int32_t(nodes.size()));
    zeb::put_i32le(block.data() + 20, root);
    // Offsets count from the end of the directory, so the first node record has offset 0.
    uint32_t rel = 0;
    for (std::size_t j = 0; j < nodes.size(); ++j) {
        zeb::put_i32le(block.data() + kZEBTqbTreeHeadSize + 8 * j, int32_t(rel));
        zeb::put_i32le(block.data() + kZEBTqbTreeHeadSize + 8 * j + 4, int32_t(recs[j].size()));
        rel += uint32_t(recs[j].size());
    }
    for (auto& r : recs) block.insert(block.end(), r.begin(), r.end());
    return true;
}

}  // namespace

// Builds an index over one field and stores it through the driver, returning the result of
// add_tree_block, or -1 if the arguments, the field type or a step fail. The row number serves as
// feature id. Cells are parsed by the field's value kind, which also decides the key type.
int ZEBBTreeTqb::build_field_index(ZEBFeatureLayer* layer, unsigned field, ZEBTqbDriver* driver, int step,
                                   int (*progress)(int, int)) {
    if (!layer || !driver || step < 3 || field >= layer->get_field_count()) return -1;
    const int kind = zeb::field_value_kind(layer->get_field_type(field), layer->get_field_decimal(field));
    if (kind < 0) return -1;
    const char* fieldName = layer->get_field_name(field);
    if (!fieldName) return -1;
    const std::string name = fieldName;
    const int total = layer->GetGeometryCount();
    std::vector<std::pair<std::string, int>> texts;
    std::vector<std::pair<int, int>> ints;
    std::vector<std::pair<double, int>> doubles;
    for (int i = 0; i < total; ++i) {
        // Progress is reported every 65536 rows, starting with row 0, and once more at the end;
        // its return value is ignored.
        if (progress && (i & 0xFFFF) == 0) progress(i, total);
        ZEBDataRow* row = layer->get_datarow(unsigned(i));
        if (!row) continue;  // an unreadable row carries no value
        const char* cell = row->get_cell_string(field);
        // A null cell adds no entry, so that feature is not found through this index. Texts are
        // copied and numbers parsed here, before the row that supplied the cell is released.
        if (cell) {
            if (kind == 0) texts.emplace_back(cell, i);
            else if (kind == 1) ints.emplace_back(zeb::read_auto_int(cell), i);
            else doubles.emplace_back(zeb::read_plain_double(cell), i);
        }
        ZEBReleaseObject(row);
    }
    if (progress) progress(total, total);
    std::vector<unsigned char> block;
    bool ok;
    if (kind == 0) {
        auto d = distinct(
            texts, [](const std::string& a, const std::string& b) { return compare_text(a, b) < 0; },
            [](const std::string& a, const std::string& b) { return a == b; });
        ok = encode_tree(d, 'C', name.c_str(), step,
                         [](const std::string& v, std::vector<unsigned char>& out) { out.assign(v.begin(), v.end()); },
                         block);
    } else if (kind == 1) {
        auto d = distinct(ints, std::less<int>(), std::equal_to<int>());
        ok = encode_tree(d, 'N', name.c_str(), step,
                         [](int v, std::vector<unsigned char>& out) {
                             out.resize(4);
                             zeb::put_i32le(out.data(), v);
                         },
                         block);
    } else {
        // Values closer than the tolerance share one key, as add_key merges them.
        auto d = distinct(doubles, std::less<double>(), [](double a, double b) { return compare_double(a, b) == 0; });
        ok = encode_tree(d, 'F', name.c_str(), step,
                         [](double v, std::vector<unsigned char>& out) {
                             out.resize(8);
                             zeb::put_f64le(out.data(), v);
                         },
                         block);
    }
    if (!ok) return -1;
    // Looks for a tree under the name as the head stores it, cut to 11 characters. The old tree is
    // deleted only after the new block has been encoded, so a failure up to that point leaves the
    // existing index in place.
    const int existing = driver->get_tree_id(name.substr(0, 11).c_str());
    if (existing >= 0 && !driver->delete_tree(existing)) return -1;
    return driver->add_tree_block(block);
}
