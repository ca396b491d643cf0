// Export of an open VTN layer back to a shapefile with its dBASE table.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBFile.h"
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

// The exported table's empty header: the set's field descriptors and record length, and the
// language driver byte that tells a reader without a .cpg the code page of the text; dated
// 1901-01-01. A table without fields is a valid table too.
bool create_table(const std::string& stem, ZEBDbfFile& table) {
    unsigned char top[32] = {};
    if (table.getFile() == nullptr || !table.getFile()->readBytes(0, 32, top)) return false;
    const unsigned n = table.get_field_count();
    const size_t header = 32 + 32 * size_t(n) + 1;
    if (header > 0xFFFF || table.get_record_length() > 0xFFFF) return false;
    std::vector<unsigned char> image(header + 1, 0);
    image[0] = 3;
    image[1] = image[2] = image[3] = 1;
    zeb::put_u16le(image.data() + 8, uint16_t(header));
    zeb::put_u16le(image.data() + 10, uint16_t(table.get_record_length()));
    image[29] = top[29];
    if (n > 0) std::memcpy(image.data() + 32, table.get_fields(), 32 * size_t(n));
    image[header - 1] = 0x0D;
    image[header] = 0x1A;
    ZEBFile* file = zeb::create_zeb_file(stem + ".dbf", true, image.data(), uint32_t(image.size()));
    if (file == nullptr) return false;
    ZEBReleaseObject(file);
    return true;
}

}  // namespace

bool ZEBVtnConvertEngine::export_shapefile(ZEBVtnLayer* layer, const char* path, ZEBVtnProgressFunc cb, void* arg) {
    if (layer == nullptr || path == nullptr || *path == '\0') return false;
    if (!ZEBShpFile::create_shapefile(path, layer->get_layer_geometry_type(), true)) return false;
    // The table keeps the set's own field descriptors; its date is 1901-01-01.
    ZEBDbfFile* table = layer->get_table();
    if (table == nullptr || !create_table(zeb::path_stem(path), *table)) return false;
    // The set's code page and projection go with its cells; stale ones of a replaced file go.
    const char* set_name = layer->GetName();
    if (!vtn::copy_side_files(std::string(set_name ? set_name : "") + ".gsf", vtn::SideFiles::FromSet,
                              zeb::path_stem(path)))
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
