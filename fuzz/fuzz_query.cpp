// The attribute query language over the bundled countries: any text parses or is refused,
// and an answer through attribute indexes on two fields equals the answer of a plain scan.
#include <cstdlib>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "layers/ZEBBTree.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBTqbDriver.h"

namespace {

struct Layers {
    ZEBShapeLayer* plain = nullptr;
    ZEBShapeLayer* indexed = nullptr;
};

Layers& layers() {
    static Layers l = [] {
        Layers made;
        const std::string path = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp";
        made.plain = ZEBShapeLayer::open(path.c_str());
        made.indexed = ZEBShapeLayer::open(path.c_str());
        if (!made.plain || !made.indexed) std::abort();
        ZEBTqbDriver* mem = ZEBTqbDriver::create_tqb_driver(nullptr, 2, false);
        // name (text) and pop_est (number) answer through trees; the other fields scan.
        for (unsigned f = 0; f < made.indexed->get_field_count(); ++f) {
            const std::string name = made.indexed->get_field_name(f);
            if ((name == "name" || name == "pop_est") &&
                ZEBBTreeTqb::build_field_index(made.indexed, f, mem, 3, nullptr) < 0)
                std::abort();
        }
        made.indexed->set_tqb_driver(mem);
        return made;
    }();
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::wstring expr = zeb::widen(text.c_str());
    Layers& l = layers();
    const int count = l.plain->GetGeometryCount();
    std::vector<int> scanned(size_t(count) + 1), through_index(size_t(count) + 1);
    int n_scan = 0, n_index = 0;
    std::wstring copy = expr;
    const bool ok_scan = l.plain->SearchBySQL(expr.data(), scanned.data(), n_scan);
    const bool ok_index = l.indexed->SearchBySQL(copy.data(), through_index.data(), n_index);
    if (ok_scan != ok_index) std::abort();
    if (!ok_scan) return 0;
    if (n_scan < 0 || n_scan > count || n_scan != n_index) std::abort();
    scanned.resize(size_t(n_scan));
    through_index.resize(size_t(n_index));
    if (scanned != through_index) std::abort();
    return 0;
}
