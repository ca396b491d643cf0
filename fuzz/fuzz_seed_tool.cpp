// Makes seed inputs for the fuzz targets:
//   fuzz_seed_tool pack OUT FILE...   packs the files of a set (a missing one packs as absent:
//                                     the set ends before it)
//   fuzz_seed_tool tqb OUT            writes a small attribute index store with three trees
//   fuzz_seed_tool spx STEM           writes the grid index STEM.spx of the shapefile STEM.shp
//   fuzz_seed_tool wcx STEM           writes the quadtree index STEM.wcx of the shapefile STEM.shp
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base_lib/ZEBObject.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBSpatialIndexEngineFile.h"
#include "layers/ZEBSpxFile.h"
#include "layers/ZEBTqbDriver.h"

// Builds seed files, with main choosing the job from the first argument and handing its result
// back as the exit status: 0 for success, 1 for failure, 2 for wrong usage. Packing gathers the
// whole set in memory before it opens the output, while the index jobs leave the writing to the
// layer library.
static int pack(const char* out, int n, char** files) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < n; ++i) {
        std::ifstream in(files[i], std::ios::binary);
        // Files are known by position alone, so skipping a missing one would give its place to the
        // next.
        if (!in) break;
        std::vector<unsigned char> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint32_t len = uint32_t(body.size());
        // Lowest byte first: a length of 300 is stored as 44, 1, 0, 0.
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(len >> (8 * k)));
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    FILE* f = std::fopen(out, "wb");
    if (!f) return 1;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the test, so the file is closed even after a failed write, and a
    // failed close also counts as failure.
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

static int tqb(const char* out) {
    std::remove(out);
    ZEBTqbDriver* d = ZEBTqbDriver::create_tqb_driver(out, 1, true);
    if (!d) return 1;
    char name_text[] = "NAME", name_pop[] = "POP", name_area[] = "AREA";
    // The ids must come back as 0, 1 and 2, because the loop below uses t both as the tree id and
    // to choose the key type.
    bool ok = d->new_tree(name_text, 1, 3) == 0 && d->new_tree(name_pop, 2, 3) == 1 && d->new_tree(name_area, 3, 4) == 2;
    for (int t = 0; ok && t < 3; ++t) {
        const int root = d->new_node(t), son = d->new_node(t);
        ok = root >= 0 && son >= 0 && d->set_root_node_id(t, root) && d->new_node_son_node_id(t, root, 0, son) &&
             d->set_node_parent_node_id(t, son, root);
        // Three keys in the root, each with two ids: the integer tree gets -5, 5 and 15, the
        // double tree 0, 0.25 and 0.5, and key 1 carries ids 1 and 8.
        for (int k = 0; ok && k < 3; ++k) {
            char text[8];
            std::snprintf(text, sizeof text, "k%d", k);
            ok = (t == 0 ? d->new_node_key_string(t, root, k, k == 0 ? (char*)"" : text)
                  : t == 1 ? d->new_node_key_int(t, root, k, k * 10 - 5)
                           : d->new_node_key_double(t, root, k, k * 0.25)) &&
                 d->new_key_id(t, root, k, k) && d->new_key_id(t, root, k, k + 7);
        }
        ok = ok && (t == 0 ? d->new_node_key_string(t, son, 0, (char*)"zz") : t == 1 ? d->new_node_key_int(t, son, 0, 99)
                                                                                       : d->new_node_key_double(t, son, 0, 9.5)) &&
             d->new_key_id(t, son, 0, 42);
    }
    ok = ok && d->view();
    ZEBReleaseObject(d);
    return ok ? 0 : 1;
}

static int wcx(const std::string& stem) {
    ZEBShapeLayer* layer = ZEBShapeLayer::open((stem + ".shp").c_str());
    if (!layer) return 1;
    // Creating the engine is what writes the index, so it is released at once, before the layer it
    // was given.
    ZEBSpatialIndexEngine* engine = ZEBSpatialIndexEngineFactory::create_spatial_index((stem + ".wcx").c_str(), layer);
    const bool ok = engine != nullptr;
    ZEBReleaseObject(engine);
    ZEBReleaseObject(layer);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    // With two files argc is 5, so n is 2 and the names start at argv[3]. No files at all is
    // allowed and gives an empty output.
    if (argc >= 3 && std::strcmp(argv[1], "pack") == 0) return pack(argv[2], argc - 3, argv + 3);
    if (argc == 3 && std::strcmp(argv[1], "tqb") == 0) return tqb(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "spx") == 0) return CIndex().CreateIndexFile(argv[2]) == 1 ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "wcx") == 0) return wcx(argv[2]);
    std::fprintf(stderr, "usage: fuzz_seed_tool pack OUT FILE... | tqb OUT | spx STEM | wcx STEM\n");
    return 2;
}
