// Export of an open VTN layer back to a shapefile with its dBASE table.
#include <cstdlib>
#include <memory>
#include <vector>

#include "base_lib/ZEBObject.h"
#include "platform/PlatformFile.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBShpFile.h"
#include "layers/ZEBShpGeometry.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnFormat.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

template <class T>
using Owned = std::unique_ptr<T, ZEBObjectReleaser>;

void report(ZEBVtnProgressFunc cb, void* arg, double f) {
    if (cb) cb(f, nullptr, arg);
}

// A record image of the null shape, freed with the geometry's clear().
struct NullShape {
    NullShape() {
        ZEB_GEOMETRY_DEFINE define;
        define.type = 0;
        unsigned long len = 0;
        unsigned char* blob = ZEBShpGeometry::create(define, len);
        if (blob) geometry.reset(new ZEBShpGeometry(blob, len));
    }
    ~NullShape() {
        if (geometry) geometry->clear();
    }
    Owned<ZEBShpGeometry> geometry;
};

}  // namespace

bool ZEBVtnConvertEngine::export_shapefile(ZEBVtnLayer* layer, const char* path, ZEBVtnProgressFunc cb, void* arg) {
    if (layer == nullptr || path == nullptr || *path == '\0') return false;
    if (!ZEBShpFile::create_shapefile(path, layer->get_layer_geometry_type(), true)) return false;
    // The table keeps the set's own field descriptors; its date is 1901-01-01.
    ZEBDbfFile* table = layer->get_table();
    const int field_count = static_cast<int>(layer->get_field_count());
    if (!ZEBDbfFile::create_dbffile(path, "dbf", table ? table->get_fields() : nullptr, field_count, 1, 1, 1, true))
        return false;
    // The set's code page declaration goes with its cells; a stale one of a replaced file goes.
    const char* set_name = layer->GetName();
    const std::string cpg = zeb::resolve_companion(std::string(set_name ? set_name : "") + ".gsf", "cpg");
    const std::string target_cpg = zeb::path_stem(path) + ".cpg";
    if (pl::is_regular_file(cpg) ? !pl::copy_file(cpg, target_cpg, true)
                                 : (pl::file_exists(target_cpg) && !pl::remove_regular_file(target_cpg)))
        return false;

    Owned<ZEBShapeLayer> target(ZEBShapeLayer::open(path, true));
    if (!target || !target->begin_edit()) return false;
    Owned<ZEBDataRow> blank_row;
    NullShape null_shape;
    const int n = layer->GetGeometryCount();
    bool ok = true;
    for (int i = 0; ok && i < n; ++i) {
        Owned<ZEBDataRow> row(layer->get_datarow(static_cast<unsigned>(i)));
        Owned<ZEBGeometry> geometry(layer->get_geometry(static_cast<unsigned>(i)));
        // A feature without geometry stays as a null shape, so record i keeps matching row i.
        ZEBGeometry* g = geometry ? geometry.get() : null_shape.geometry.get();
        ZEBDataRow* r = row.get();
        if (r == nullptr) {
            if (!blank_row) blank_row.reset(target->new_row());
            r = blank_row.get();
        }
        auto* shape = dynamic_cast<ZEBShpGeometry*>(g);
        unsigned long len = 0;
        const unsigned char* blob = shape ? shape->get_hgeometry(len) : nullptr;
        // The record goes out from a copy: the geometry is a view on the layer's buffers.
        std::vector<unsigned char> image(blob, blob ? blob + len : blob);
        vtn::fit_shape_ranges(image.data(), len, false);
        ZEBShpGeometry record(image.data(), len);
        record.math_bound();
        ok = blob != nullptr && target->add_feature(&record, r) >= 0;
        report(cb, arg, 0.99 * double(i) / double(n));
    }
    if (blank_row) blank_row->clear();
    ok = ok && target->save_edit();
    ok = target->stop_edit(true) && ok;
    ok = ok && target->compress();
    target.reset();
    if (ok) report(cb, arg, 1.0);
    return ok;
}
