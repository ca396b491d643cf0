#pragma once

#include <cstdint>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

class ZEBFile;

// Head of a tree block in a TQB store (little-endian on disk, read field by field).
struct ZEBTqbTreeHead {
    char key_type;       // 'C' string, 'N' 32-bit integer, 'F' double
    char name[11];       // field name, blank-padded, not terminated
    int32_t step;        // split threshold of the B-tree
    int32_t node_count;
    int32_t root_node_id;  // -1 while the tree has no node
};
constexpr uint32_t kZEBTqbTreeHeadSize = 24;
static_assert(sizeof(ZEBTqbTreeHead) == kZEBTqbTreeHeadSize);

// A store of attribute B-trees: tree count, tree lengths, then the tree blocks; each tree a
// head, a node table (offset, length) and the nodes; each node its parent, sons, key record
// lengths and key records (value length, value, id count, ids). Nothing is cached: every
// operation derives its offsets from the counts and lengths in front of them.
//
// Failures change nothing: setters, inserts and deletes give false; ids and offsets -1;
// counts, lengths, steps, key types and values 0; strings and id lists null with count 0.
// Returned strings and id lists are ZEBMalloc blocks the caller frees with ZEBFree.
class ZEB_API ZEBTqbDriver : public ZEBObject {
public:
    ~ZEBTqbDriver() override = default;

    // type 1: the file at path (created as an empty store when missing and create is true);
    // a file that is not a consistent store is refused. type 2: a new memory store.
    static ZEBTqbDriver* create_tqb_driver(const char* path, int type, bool create);

    // Store.
    int get_tree_count();
    bool set_tree_count(int count);
    // Reads the whole store and checks that it is consistent: the size identity, every
    // count, length and id in range, and no node reachable from itself through its sons.
    bool view();

    // Trees.
    int new_tree(char* name, int key_type, int step);  // index of the new tree, -1 on failure
    bool delete_tree(int tree);
    bool import_tree(ZEBTqbDriver* source, int source_tree, bool replace);
    int get_tree_id(const char* name);
    char* get_tree_name(int tree);
    int get_tree_key_type(int tree);  // 1 string, 2 integer, 3 double, 0 other
    int get_tree_step(int tree);
    int get_tree_offset(int tree);
    int get_tree_length(int tree);
    bool set_tree_length(int tree, int length);
    int get_root_node_id(int tree);
    bool set_root_node_id(int tree, int node);
    int get_node_count(int tree);
    bool set_node_count(int tree, int count);

    // Nodes.
    int new_node(int tree);
    bool delete_node(int tree, int node);  // the caller unlinks it from parent and sons first
    int get_node_offset(int tree, int node);         // absolute
    int get_node_offset_intree(int tree, int node);  // relative to the node data area
    bool set_node_offset(int tree, int node, int offset);
    int get_node_length(int tree, int node);
    bool set_node_length(int tree, int node, int length);
    int get_node_parent_node_id(int tree, int node);
    bool set_node_parent_node_id(int tree, int node, int parent);
    int get_node_son_node_count(int tree, int node);
    bool set_node_son_node_count(int tree, int node, int count);
    int get_node_son_node_id(int tree, int node, int index);
    bool set_node_son_node_id(int tree, int node, int index, int son);
    bool new_node_son_node_id(int tree, int node, int index, int son);
    bool delete_node_son_node_id(int tree, int node, int index);
    int get_node_key_count(int tree, int node);
    bool set_node_key_count(int tree, int node, int count);

    // Keys.
    bool new_node_key_string(int tree, int node, int position, char* value);
    bool new_node_key_int(int tree, int node, int position, int value);
    bool new_node_key_double(int tree, int node, int position, double value);
    bool delete_node_key(int tree, int node, int key);
    int get_node_key_offset(int tree, int node, int key);  // absolute offset of the record
    int get_node_key_length(int tree, int node, int key);
    bool set_node_key_length(int tree, int node, int key, int length);
    int get_node_key_value_length(int tree, int node, int key);
    bool set_node_key_value_length(int tree, int node, int key, int length);
    char* get_node_key_string(int tree, int node, int key);
    bool set_node_key_string(int tree, int node, int key, char* value);
    int get_node_key_int(int tree, int node, int key);
    bool set_node_key_int(int tree, int node, int key, int value);
    double get_node_key_double(int tree, int node, int key);
    bool set_node_key_double(int tree, int node, int key, double value);
    int get_node_key_index(int tree, int node, const char* value);
    int get_node_key_index(int tree, int node, int value);
    int get_node_key_index(int tree, int node, double value);

    // Ids.
    int get_key_id_count(int tree, int node, int key);
    int get_key_id(int tree, int node, int key, int index);
    int get_key_id_index(int tree, int node, int key, int id);
    int* get_key_id_list(int tree, int node, int key, int& count);
    // Ids of the node's keys, then son by son those under each son.
    int* get_node_id_list(int tree, int node, int& count);
    bool new_key_id(int tree, int node, int key, int id);
    bool delete_key_id(int tree, int node, int key, int index);

    // Bulk access for the B-tree: the bytes of one node record in one read (false for a
    // node out of range or one whose key records do not add up), and a whole tree block
    // appended as the last tree (its index, or -1 when the block is not a consistent tree).
    bool read_node_record(int tree, int node, std::vector<unsigned char>& bytes);
    int add_tree_block(const std::vector<unsigned char>& block);

private:
    struct TreeLoc;
    struct NodeLoc;
    struct KeyLoc;
    struct KeyRec {
        uint32_t rel;   // record start within the node
        uint32_t vlen;  // value length
        uint32_t ids;   // id count
    };

    virtual uint32_t get_size() = 0;
    virtual bool begin_edit(uint32_t new_size) = 0;
    virtual bool read(uint32_t offset, uint32_t length, void* buffer) = 0;
    virtual bool write(uint32_t offset, uint32_t length, const void* buffer) = 0;
    virtual bool insert(uint32_t offset, uint32_t length, const void* buffer) = 0;
    virtual bool remove(uint32_t offset, uint32_t length) = 0;
    virtual bool save() = 0;

    bool rd(uint32_t offset, int32_t& v);
    bool wr(uint32_t offset, int32_t v);
    bool add_to(uint32_t offset, int32_t delta);
    bool overwrite(uint32_t offset, int32_t v);
    bool tree_count(int32_t& t);
    bool locate_tree(int tree, TreeLoc& loc);
    bool locate_node(int tree, int node, NodeLoc& loc);
    bool locate_key(int tree, int node, int key, KeyLoc& loc);
    bool key_record_offset(const NodeLoc& n, int key, uint32_t& offset);
    bool read_node_keys(const NodeLoc& n, std::vector<unsigned char>& bytes, std::vector<KeyRec>& keys);
    template <class Match>
    int find_key(int tree, int node, Match match);
    bool shift_after(const NodeLoc& n, int32_t delta, uint32_t record_length_entry);
    bool insert_key(int tree, int node, int position, const void* value, uint32_t length);
    bool grow(uint32_t extra);
    bool read_tree_block(int tree, std::vector<unsigned char>& block);
    bool append_tree_block(const std::vector<unsigned char>& block);
};

// A store in a file; every change goes straight to the file.
class ZEB_API ZEBTqbFileDriver : public ZEBGenericMP<ZEBTqbFileDriver, 10>, public ZEBTqbDriver {
public:
    explicit ZEBTqbFileDriver(ZEBFile* file);  // takes ownership
    ~ZEBTqbFileDriver() override;
    ZEBTqbFileDriver(const ZEBTqbFileDriver&) = delete;
    ZEBTqbFileDriver& operator=(const ZEBTqbFileDriver&) = delete;

private:
    uint32_t get_size() override;
    bool begin_edit(uint32_t new_size) override;
    bool read(uint32_t offset, uint32_t length, void* buffer) override;
    bool write(uint32_t offset, uint32_t length, const void* buffer) override;
    bool insert(uint32_t offset, uint32_t length, const void* buffer) override;
    bool remove(uint32_t offset, uint32_t length) override;
    bool save() override;

    ZEBFile* m_file;
};

// A store in a memory block of whole kZEBTqbMemoryStep steps that at least doubles when it grows.
constexpr uint32_t kZEBTqbMemoryStep = 14400;

class ZEB_API ZEBTqbMemoryDriver : public ZEBGenericMP<ZEBTqbMemoryDriver, 10>, public ZEBTqbDriver {
public:
    ZEBTqbMemoryDriver();
    ~ZEBTqbMemoryDriver() override;
    ZEBTqbMemoryDriver(const ZEBTqbMemoryDriver&) = delete;
    ZEBTqbMemoryDriver& operator=(const ZEBTqbMemoryDriver&) = delete;

    uint32_t get_capacity() const { return m_capacity; }

private:
    uint32_t get_size() override;
    bool begin_edit(uint32_t new_size) override;
    bool read(uint32_t offset, uint32_t length, void* buffer) override;
    bool write(uint32_t offset, uint32_t length, const void* buffer) override;
    bool insert(uint32_t offset, uint32_t length, const void* buffer) override;
    bool remove(uint32_t offset, uint32_t length) override;
    bool save() override;

    unsigned char* m_block;
    uint32_t m_size;
    uint32_t m_capacity;
};
