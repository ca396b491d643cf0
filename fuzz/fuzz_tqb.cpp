// The TQB attribute index store: open (which checks the whole store), then every tree,
// node, key and id through the driver's accessors.
#include "FuzzSet.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBTqbDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::write_single(data, size, "index.tqb");
    ZEBTqbDriver* d = ZEBTqbDriver::create_tqb_driver(path.c_str(), 1, false);
    if (!d) return 0;
    d->view();
    // The sum uses the result of the numeric accessors; its value has no meaning.
    double s = 0;
    const int trees = d->get_tree_count();
    // The bound is inclusive, so the index equal to the count, one past the last tree, is asked
    // for too; the node, son, key and id loops do the same. The second limit keeps a damaged count
    // from making the run endless.
    for (int t = 0; t <= trees && t < 64; ++t) {
        if (char* name = d->get_tree_name(t)) {
            s += name[0];
            s += d->get_tree_id(name);
            ZEBFree(name);
        }
        s += double(d->get_tree_key_type(t)) + double(d->get_tree_step(t)) + double(d->get_tree_offset(t)) +
             double(d->get_tree_length(t)) + double(d->get_root_node_id(t));
        const int nodes = d->get_node_count(t);
        for (int n = 0; n <= nodes && n < 256; ++n) {
            s += double(d->get_node_offset(t, n)) + double(d->get_node_length(t, n)) +
                 double(d->get_node_parent_node_id(t, n));
            const int sons = d->get_node_son_node_count(t, n);
            for (int k = 0; k <= sons && k < 64; ++k) s += d->get_node_son_node_id(t, n, k);
            const int keys = d->get_node_key_count(t, n);
            for (int k = 0; k <= keys && k < 256; ++k) {
                s += double(d->get_node_key_offset(t, n, k)) + double(d->get_node_key_length(t, n, k)) +
                     double(d->get_node_key_value_length(t, n, k));
                // A key that reads as text is looked up again by that text before its block is
                // freed.
                if (char* text = d->get_node_key_string(t, n, k)) {
                    s += d->get_node_key_index(t, n, text);
                    ZEBFree(text);
                }
                s += double(d->get_node_key_int(t, n, k)) + double(d->get_node_key_index(t, n, k));
                double v = d->get_node_key_double(t, n, k);
                // Only NaN differs from itself, so a NaN key is not searched for.
                if (v == v) s += d->get_node_key_index(t, n, v);
                const int ids = d->get_key_id_count(t, n, k);
                for (int i = 0; i <= ids && i < 256; ++i) s += d->get_key_id(t, n, k, i);
                // Starting at zero keeps the sum defined if the call returns no list and leaves
                // count alone.
                int count = 0;
                if (int* list = d->get_key_id_list(t, n, k, count)) ZEBFree(list);
                s += count;
            }
            int count = 0;
            if (int* list = d->get_node_id_list(t, n, count)) ZEBFree(list);
            s += count;
        }
    }
    s += d->get_node_key_index(0, 0, "");
    // The volatile store counts as an observable effect, so the optimiser has to keep the sum.
    volatile double sink = s;
    (void)sink;
    ZEBReleaseObject(d);
    return 0;
}
