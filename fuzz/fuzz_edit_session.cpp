// The edit session on a damaged set, a pending session's files included: resume, edit,
// save and reopen. A saved set must reopen with the features the session had.
#include <memory>

#include "FuzzSet.h"
#include "FuzzWalk.h"
#include "layers/ZEBShapeLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::unpack_set(data, size, "edit", {".shp", ".shx", ".dbf", ".ids", "~.shp", "~.shx", "~.dbf"});
    const std::string path = fuzz::work_dir() + "/edit.shp";
    ZEBShapeLayer* layer = ZEBShapeLayer::open(path.c_str());
    if (!layer) return 0;
    fuzz::walk_layer(layer);
    if (layer->begin_edit()) {
        const int count = layer->GetGeometryCount();
        if (count > 0) {
            ZEBGeometry* g = layer->get_geometry(0);
            ZEBDataRow* row = layer->get_datarow(0);
            // The views point into the layer's record buffers: the layer copies them.
            if (g && row) layer->add_feature(g, row);
            ZEBReleaseObject(g);
            ZEBReleaseObject(row);
            layer->delete_feature(unsigned(count - 1));
            if (ZEBDataRow* fresh = layer->new_row()) {
                fresh->set_cell_string(0, "fuzz");
                layer->update_row(0, fresh);
                fresh->clear();
                ZEBReleaseObject(fresh);
            }
            layer->add_point(0, 1.5, 2.5, 0);
        }
        layer->save_ids();
        const int expected = layer->GetGeometryCount();
        const bool saved = layer->save_edit();
        layer->stop_edit(false);
        fuzz::walk_layer(layer);
        ZEBReleaseObject(layer);
        layer = nullptr;
        if (saved) {
            ZEBShapeLayer* again = ZEBShapeLayer::open(path.c_str());
            if (!again || again->GetGeometryCount() != expected) std::abort();
            fuzz::walk_layer(again);
            ZEBReleaseObject(again);
        }
    }
    ZEBReleaseObject(layer);
    return 0;
}
