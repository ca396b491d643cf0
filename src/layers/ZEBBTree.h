#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

class ZEBTqbDriver;
class ZEBFeatureLayer;

// Key types of an attribute B-tree (and of the tree head letters 'C', 'N', 'F').
enum ZEBBTreeKeyType { ZEB_BTREE_STRING = 1, ZEB_BTREE_INT = 2, ZEB_BTREE_DOUBLE = 3 };

// One value of an attribute B-tree. Strings order byte by byte as signed 8-bit values (so
// bytes of 0x80 and above sort before ASCII, the order stored trees were built in); doubles
// order by the tolerant comparisons of ZEBBase and are equal when neither is smaller nor
// greater, so values closer than the tolerance share one key. Keys of different types are
// never equal, smaller or greater.
class ZEB_API ZEBBTreeKey : public ZEBObject {
public:
    ~ZEBBTreeKey() override = default;

    int get_key_type() const { return m_type; }
    const char* get_string() const { return m_text.c_str(); }
    const std::string& get_text() const { return m_text; }
    int get_int() const { return m_int; }
    double get_double() const { return m_double; }

    bool is_equal(const ZEBBTreeKey* other) const;
    bool is_smaller(const ZEBBTreeKey* other) const;
    bool is_greater(const ZEBBTreeKey* other) const;
    bool is_smaller_equal(const ZEBBTreeKey* other) const { return is_smaller(other) || is_equal(other); }
    bool is_greater_equal(const ZEBBTreeKey* other) const { return is_greater(other) || is_equal(other); }

    // -1, 0 or 1 by the order above; 2 for keys of different types.
    int compare(const ZEBBTreeKey* other) const;

protected:
    explicit ZEBBTreeKey(int type) : m_type(type) {}
    ZEBBTreeKey(const ZEBBTreeKey&) = default;
    ZEBBTreeKey& operator=(const ZEBBTreeKey&) = default;

    int m_type;
    std::string m_text;
    int m_int = 0;
    double m_double = 0;
};

// A key of a TQB tree. A free key (made by create_key) carries its own ids, without
// duplicates; a located key (from search_equel) stands for a stored record, found again
// by value on every id access.
class ZEB_API ZEBBTreeKeyTqb : public ZEBGenericMP<ZEBBTreeKeyTqb, 10>, public ZEBBTreeKey {
public:
    ZEBBTreeKeyTqb(int type, ZEBTqbDriver* driver, int tree);
    ~ZEBBTreeKeyTqb() override = default;

    void set_string(const char* text) { m_text = text ? text : ""; }
    void set_int(int v) { m_int = v; }
    void set_double(double v) { m_double = v; }
    void locate(int node) { m_node = node; }
    int get_node() const { return m_node; }

    // A free key ignores an id it holds; a located key appends to the stored list unless
    // the id is already there.
    bool add_id(int id);
    bool del_id(int id);
    int get_id(int index);  // -1 out of range or when the record is not found
    int get_id_count();

private:
    int stored_index();

    std::vector<int> m_ids;
    int m_tree;
    int m_node = -1;  // -1 for a free key
    ZEBTqbDriver* m_driver;
};

// An attribute B-tree: each key a distinct value of one field with the ids of the features
// that hold it. Id arrays returned are ZEBMalloc blocks the caller frees with ZEBFree (null
// with count 0 when nothing qualifies); keys returned belong to the caller.
class ZEB_API ZEBBTree : public ZEBObject {
public:
    ~ZEBBTree() override = default;

    virtual int get_key_type() = 0;
    virtual int get_step() = 0;
    virtual ZEBBTreeKey* create_key(const char* text) = 0;
    virtual ZEBBTreeKey* create_key(double value) = 0;
    virtual ZEBBTreeKey* create_key(int value) = 0;
    // Inserts the key's value with its ids, or merges the ids into the equal stored key
    // (false when that key stands in an inner node, as before; false also on failure).
    virtual bool add_key(ZEBBTreeKey* key) = 0;
    virtual ZEBBTreeKey* search_equel(ZEBBTreeKey* key) = 0;

    // Ids of the keys equal to, greater than, ... the value, in key order; search_like takes
    // the keys that begin with the key's text (byte for byte) in a string tree.
    virtual int* search_equel(ZEBBTreeKey* key, int& count) = 0;
    virtual int* search_great(ZEBBTreeKey* key, int& count) = 0;
    virtual int* search_greatequel(ZEBBTreeKey* key, int& count) = 0;
    virtual int* search_small(ZEBBTreeKey* key, int& count) = 0;
    virtual int* search_smallequel(ZEBBTreeKey* key, int& count) = 0;
    virtual int* search_like(ZEBBTreeKey* key, int& count) = 0;

protected:
    ZEBBTree() = default;
};

// A B-tree in a TQB store. Each node access reads the node's record once; nothing is kept
// between calls, so a tree handle is cheap and any change of the store is seen at once.
class ZEB_API ZEBBTreeTqb : public ZEBGenericMP<ZEBBTreeTqb, 10>, public ZEBBTree {
public:
    ZEBBTreeTqb(ZEBTqbDriver* driver, int tree);  // the driver is not owned
    ~ZEBBTreeTqb() override = default;
    ZEBBTreeTqb(const ZEBBTreeTqb&) = delete;
    ZEBBTreeTqb& operator=(const ZEBBTreeTqb&) = delete;

    int get_key_type() override;
    int get_step() override;
    ZEBBTreeKey* create_key(const char* text) override;
    ZEBBTreeKey* create_key(double value) override;
    ZEBBTreeKey* create_key(int value) override;
    bool add_key(ZEBBTreeKey* key) override;
    ZEBBTreeKey* search_equel(ZEBBTreeKey* key) override;
    int* search_equel(ZEBBTreeKey* key, int& count) override;
    int* search_great(ZEBBTreeKey* key, int& count) override;
    int* search_greatequel(ZEBBTreeKey* key, int& count) override;
    int* search_small(ZEBBTreeKey* key, int& count) override;
    int* search_smallequel(ZEBBTreeKey* key, int& count) override;
    int* search_like(ZEBBTreeKey* key, int& count) override;

    int get_tree_index() const { return m_tree; }

    // Builds (or replaces) the tree named after a field of the layer in one pass: every
    // feature's cell read as the field's kind (text for 'C', an integer for 'D' and for 'N'
    // without decimals, a double for 'F' and 'N' with decimals), keys laid out bottom-up
    // with fewer than step keys per node. The new tree's index, or -1 (no such field, a
    // field of another type, a step below 3, or a store that refuses the tree).
    static int build_field_index(ZEBFeatureLayer* layer, unsigned field, ZEBTqbDriver* driver, int step,
                                 int (*progress)(int done, int total) = nullptr);

private:
    struct Node;
    struct Range;
    bool read_node(int id, Node& node);
    bool split(int id);
    bool insert_record(int node, int position, const ZEBBTreeKey* key, const std::vector<int>& ids);
    int* collect(const Range& range, int& count);
    bool collect_node(int id, const Range& range, std::vector<int>& ids, std::vector<char>& seen, bool& stop);

    ZEBTqbDriver* m_driver;
    int m_tree;
};

namespace zeb {
// Cell readings shared by the query language and the index builder, so that a key built
// from a cell and a scan of the cell agree. An integer reads with automatic base (blanks,
// sign, "0x" hexadecimal, a leading 0 octal, else decimal; stops at the first character that
// does not fit; nothing readable gives 0), clamped to 32 bits. A double reads blanks, sign,
// digits with an optional point and exponent; nothing readable gives 0.
ZEB_API int read_auto_int(const wchar_t* text);
ZEB_API int read_auto_int(const char* text);
ZEB_API double read_plain_double(const wchar_t* text);
ZEB_API double read_plain_double(const char* text);
// Value kind of a field: 0 text, 1 integer, 2 double, -1 other; and the matching key type.
ZEB_API int field_value_kind(char type, unsigned decimals);
inline int key_type_of_kind(int kind) { return kind == 0 ? 1 : kind == 1 ? 2 : kind == 2 ? 3 : 0; }
}  // namespace zeb
