// Export of an open VTN layer back to a shapefile with its dBASE table.
#include <cpl_error.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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
#include "vtn/ZEBVtnBufferedFile.h"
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
bool create_table(const std::string& stem, ZEBDbfFile& table, std::vector<unsigned char>& image) {
    unsigned char top[32] = {};
    if (table.getFile() == nullptr || !table.getFile()->readBytes(0, 32, top)) return false;
    const unsigned n = table.get_field_count();
    const size_t header = 32 + 32 * size_t(n) + 1;
    if (header > 0xFFFF || table.get_record_length() > 0xFFFF) return false;
    image.assign(header + 1, 0);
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

// Writes the records of a new shapefile and its table in one pass, each file through one
// descriptor and a large buffer, as an edit session adding them one by one would leave them:
// records numbered from 1 with their computed boxes, the file box over them, rows verbatim.
class ShapefileAppender {
public:
    ShapefileAppender(const std::string& stem, int type, std::vector<unsigned char> table_head, uint32_t row_length)
        : type_(type), table_head_(std::move(table_head)), row_length_(row_length) {
        open(stem + ".shp", shp_);
        open(stem + ".shx", shx_);
        open(stem + ".dbf", dbf_);
        ok_ = ok_ && shp_.read(0, header_, sizeof header_);
        for (int k = 0; k < 4; ++k) box_[k] = zeb::get_f64le(header_ + 36 + 8 * k);
    }
    bool good() const { return ok_; }
    int count() const { return int(count_); }

    // False for a record or row the files cannot take; nothing of it is written then.
    bool add(const unsigned char* blob, unsigned long len, const void* row, unsigned long row_len) {
        zeb::ShpRecordInfo info;
        if (!ok_ || blob == nullptr || row == nullptr || row_len != row_length_ || len < 12 || (len & 1) ||
            !zeb::parse_shp_record(blob, len, info) || (info.type != 0 && info.type != type_) ||
            main_end_ + len > UINT32_MAX || table_head_.size() - 1 + uint64_t(count_ + 1) * row_length_ > UINT32_MAX)
            return false;
        record_.assign(blob, blob + len);
        zeb::put_u32be(record_.data(), count_ + 1);
        zeb::put_u32be(record_.data() + 4, uint32_t((len - 8) / 2));
        double box[4];
        zeb::shp_record_bounds(record_.data(), info, box);
        const zeb::ShpFamily family = zeb::shp_family(info.type);
        if (family == zeb::ShpFamily::Parts || family == zeb::ShpFamily::MultiPoint)
            for (int k = 0; k < 4; ++k) zeb::put_f64le(record_.data() + 12 + 8 * k, box[k]);
        grow(box);
        unsigned char entry[8];
        zeb::put_u32be(entry, uint32_t(main_end_ / 2));
        zeb::put_u32be(entry + 4, uint32_t((len - 8) / 2));
        const uint64_t row_at = table_head_.size() - 1 + uint64_t(count_) * row_length_;
        ok_ = shp_.write(main_end_, record_.data(), len) && shx_.write(100 + 8 * uint64_t(count_), entry, 8) &&
              dbf_.write(row_at, row, row_len);
        main_end_ += len;
        ++count_;
        return ok_;
    }

    // The heads with the final lengths, box and count, and the table's end marker; also after
    // a failed record, so that the files hold the records before it.
    bool finish() {
        unsigned char head[100];
        std::memcpy(head, header_, sizeof head);
        for (int k = 0; k < 4; ++k) zeb::put_f64le(head + 36 + 8 * k, box_[k]);
        zeb::put_u32be(head + 24, uint32_t(main_end_ / 2));
        bool ok = shp_.write(0, head, sizeof head);
        zeb::put_u32be(head + 24, uint32_t((100 + 8 * uint64_t(count_)) / 2));
        ok = shx_.write(0, head, sizeof head) && ok;
        zeb::put_u32le(table_head_.data() + 4, count_);
        const uint64_t end = table_head_.size() - 1 + uint64_t(count_) * row_length_;
        const unsigned char marker = 0x1A;
        ok = dbf_.write(0, table_head_.data(), table_head_.size() - 1) && dbf_.write(end, &marker, 1) && ok;
        for (vtn::BufferedFile* f : {&shp_, &shx_, &dbf_}) ok = f->flush() && ok;
        return ok;
    }

private:
    void open(const std::string& path, vtn::BufferedFile& f) {
        pl::File file;
        if (!file.open(path, pl::File::Mode::ReadWrite)) ok_ = false;
        f.adopt(std::move(file));
        f.set_capacity(size_t(4) << 20);
    }
    void grow(const double add[4]) {
        if (zeb::box_is_empty(add)) return;
        if (zeb::box_is_empty(box_)) {
            std::copy(add, add + 4, box_);
            return;
        }
        box_[0] = std::min(box_[0], add[0]);
        box_[1] = std::min(box_[1], add[1]);
        box_[2] = std::max(box_[2], add[2]);
        box_[3] = std::max(box_[3], add[3]);
    }

    int type_;
    std::vector<unsigned char> table_head_;  // the new table's header and end marker
    uint32_t row_length_;
    vtn::BufferedFile shp_, shx_, dbf_;
    unsigned char header_[100] = {};
    double box_[4] = {};
    uint64_t main_end_ = 100;
    uint32_t count_ = 0;
    std::vector<unsigned char> record_;
    bool ok_ = true;
};

// The reason of a failed export, for the host.
bool failed(const std::string& why) {
    CPLError(CE_Failure, CPLE_AppDefined, "%s", why.c_str());
    return false;
}

}  // namespace

bool ZEBVtnConvertEngine::export_shapefile(ZEBVtnLayer* layer, const char* path, ZEBVtnProgressFunc cb, void* arg) {
    if (layer == nullptr || path == nullptr || *path == '\0') return failed("no VTN layer or no target to write");
    const int type = layer->get_layer_geometry_type();
    const std::string stem = zeb::path_stem(path);
    if (!ZEBShpFile::create_shapefile(path, type, true)) return failed("cannot create '" + stem + ".shp' or its index");
    // The table keeps the set's own field descriptors; its date is 1901-01-01.
    ZEBDbfFile* table = layer->get_table();
    std::vector<unsigned char> table_head;
    if (table == nullptr) return failed("the VTN set has no attribute table");
    if (!create_table(stem, *table, table_head)) return failed("cannot create the table '" + stem + ".dbf'");
    // The set's code page and projection go with its cells; stale ones of a replaced file go.
    const char* set_name = layer->GetName();
    if (!vtn::copy_side_files(std::string(set_name ? set_name : "") + ".gsf", vtn::SideFiles::FromSet, stem))
        return failed("cannot write the projection or code page files of '" + stem + ".shp'");

    ShapefileAppender out(stem, type, std::move(table_head), uint32_t(table->get_record_length()));
    if (!out.good()) return failed("cannot open the new files of '" + stem + ".shp'");
    std::vector<unsigned char> blank;
    NullShape null_shape;
    const int n = layer->GetGeometryCount();
    bool ok = true;
    std::vector<unsigned char> image;
    for (int i = 0; ok && i < n; ++i) {
        Owned<ZEBDataRow> row(layer->get_datarow(static_cast<unsigned>(i)));
        Owned<ZEBGeometry> geometry(layer->get_geometry(static_cast<unsigned>(i)));
        // A feature without geometry stays as a null shape, so record i keeps matching row i.
        ZEBGeometry* g = geometry ? geometry.get() : null_shape.geometry.get();
        auto* dbf_row = dynamic_cast<ZEBDbfRow*>(row.get());
        unsigned long row_len = 0;
        const void* raw = dbf_row != nullptr ? dbf_row->get_hdatarow(row_len) : nullptr;
        if (row == nullptr) {
            // A row that cannot be read is a blank one.
            if (blank.empty()) {
                unsigned long len = 0;
                void* made = ZEBDbfRow::create(table->get_fields(), table->get_field_count(), len);
                if (made != nullptr) {
                    Owned<ZEBDbfRow> owner(new ZEBDbfRow(made, len, table->get_fields(), table->get_field_count()));
                    unsigned long got = 0;
                    const auto* bytes = static_cast<const unsigned char*>(owner->get_hdatarow(got));
                    blank.assign(bytes, bytes + got);
                    owner->clear();
                }
            }
            raw = blank.empty() ? nullptr : blank.data();
            row_len = blank.size();
        }
        auto* shape = dynamic_cast<ZEBShpGeometry*>(g);
        unsigned long len = 0;
        const unsigned char* blob = shape ? shape->get_hgeometry(len) : nullptr;
        // The record goes out from a copy: the geometry is a view on the layer's buffers.
        image.assign(blob, blob ? blob + len : blob);
        vtn::fit_shape_ranges(image.data(), len, false);
        ok = blob != nullptr && out.add(image.data(), len, raw, row_len);
        report(cb, arg, 0.99 * double(i) / double(n));
    }
    const int written = out.count();
    if (!out.finish()) return failed("cannot write '" + stem + ".shp', its index or its table");
    if (!ok) return failed("feature " + std::to_string(written) + " of the VTN set cannot be read or written");
    report(cb, arg, 1.0);
    return true;
}
