// The VTN writer's path for a layer of the GIS library: such a layer mixes geometry kinds,
// while a VTN set holds one, so it is written as one set per kind.
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBOgrLayer.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

// The features of one kind of a GIS-library layer, numbered 0 .. n - 1 in reading order, as
// the writer reads a layer. Sources that cannot seek by feature id keep those features in
// memory, so that the writer's passes in cell order do not reread the source each time.
class OgrKindView : public ZEBFeatureLayer {
public:
    // The source is read through once here, and m_ordinals maps the view's numbers to the
    // source's. With source kinds 1, 3, 1, 5 and kind 1 it becomes {0, 2}, so feature 1 of the
    // view is feature 2 of the source. A feature without a geometry is left out.
    OgrKindView(ZEBOgrLayer* source, int kind) : m_source(source), m_kind(kind) {
        OGRLayer* ogr = source->getogrlayer();
        const bool seekable = ogr != nullptr && ogr->TestCapability(OLCRandomRead);
        const int n = source->GetGeometryCount();
        for (int i = 0; i < n; ++i) {
            zeb::OgrFeaturePtr f = source->get_feature(unsigned(i));
            OGRGeometry* g = f ? f->GetGeometryRef() : nullptr;
            if (g == nullptr || int(ZEBOGRGeometry(g).get_type()) != kind) continue;
            m_ordinals.push_back(unsigned(i));
            if (!seekable) m_kept.push_back(std::move(f));
        }
    }

    // Extent and fields are those of the whole source, so a view on points reports the same extent
    // as a view on lines.
    ZEBEnvlopeD get_envlope() override { return m_source->get_envlope(); }
    void GetBound(double* out) override { m_source->GetBound(out); }
    unsigned get_field_count() override { return m_source->get_field_count(); }
    char get_field_type(unsigned i) override { return m_source->get_field_type(i); }
    unsigned get_field_decimal(unsigned i) override { return m_source->get_field_decimal(i); }
    const char* get_field_name(unsigned i) override { return m_source->get_field_name(i); }
    int get_layer_geometry_type() override { return m_kind; }
    int GetGeometryCount() override { return int(m_ordinals.size()); }
    // The geometry belongs to its feature, so the feature is handed over with it; otherwise g
    // could dangle once f is released.
    ZEBGeometry* get_geometry(unsigned i) override {
        zeb::OgrFeaturePtr f = feature(i);
        OGRGeometry* g = f ? f->GetGeometryRef() : nullptr;
        return g != nullptr ? new ZEBOGRGeometry(g, std::move(f)) : nullptr;
    }
    ZEBDataRow* get_datarow(unsigned i) override {
        zeb::OgrFeaturePtr f = feature(i);
        return f ? new ZEBOgrDataRow(std::move(f)) : nullptr;
    }
    // The view is for reading: calls that would add, change or delete report failure through their
    // return value.
    ZEBDataRow* new_row() override { return nullptr; }
    bool update_row(unsigned, ZEBDataRow*) override { return false; }
    int add_feature(ZEBGeometry*, ZEBDataRow*) override { return -1; }
    bool add_point(unsigned, double, double, double) override { return false; }
    bool update_geometry(unsigned, ZEBGeometry*) override { return false; }
    bool delete_feature(unsigned) override { return false; }

private:
    zeb::OgrFeaturePtr feature(unsigned i) {
        if (i >= m_ordinals.size()) return {};
        // m_kept is filled in step with m_ordinals, so i fits both. Empty here means a seekable
        // source, since a view without features has already returned above.
        if (!m_kept.empty()) return m_kept[i];
        return m_source->get_feature(m_ordinals[i]);
    }

    // Not owned; the layer must outlive the view.
    ZEBOgrLayer* m_source;
    int m_kind;
    std::vector<unsigned> m_ordinals;
    std::vector<zeb::OgrFeaturePtr> m_kept;
};

// A table's descriptors from a layer's fields. A dBASE name holds 10 characters: longer names
// are cut, and a cut name that repeats an earlier one gets a number in its last characters.
// The record length is 16-bit, so many fields share it.
std::vector<field_element> table_fields(ZEBFeatureLayer* layer, unsigned length, bool with_decimals) {
    const unsigned n = layer->get_field_count();
    // With 255 asked for, 300 fields get 65534 / 300 = 218 each, while up to 256 fields keep the
    // full 255.
    if (n > 0) length = std::min<unsigned>(length, 65534u / n);
    std::vector<field_element> fields(n);
    std::set<std::string> used;
    for (unsigned i = 0; i < n; ++i) {
        field_element& f = fields[i];
        std::memset(&f, 0, sizeof f);
        const char* source = layer->get_field_name(i);
        std::string name = std::string(source != nullptr ? source : "").substr(0, 10);
        auto key = [](std::string s) {
            for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
            return s;
        };
        // Names are compared in upper case, so "Name" and "NAME" count as repeats. Once
        // "POPULATION_A" has become "POPULATION", "POPULATION_B" is cut to the same and turns into
        // "POPULATI_1".
        for (int k = 1; used.count(key(name)) != 0 && k < 100000; ++k) {
            const std::string tail = "_" + std::to_string(k);
            name = std::string(source != nullptr ? source : "").substr(0, 10 - tail.size()) + tail;
        }
        used.insert(key(name));
        std::memcpy(f.name, name.data(), name.size());
        f.type = layer->get_field_type(i);
        f.length = static_cast<unsigned char>(length);
        // Two places stay free for a digit and the decimal point: a length of 218 allows at most
        // 216 decimals.
        if (with_decimals && f.type == 'F')
            f.decimal = static_cast<unsigned char>(std::min<unsigned>(layer->get_field_decimal(i), length > 1 ? length - 2 : 0));
    }
    return fields;
}

// tm_year counts from 1900 and tm_mon from 0, so March 2024 gives year 124 and month 3.
void utc_today(unsigned char& year, unsigned char& month, unsigned char& day) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    year = static_cast<unsigned char>(utc.tm_year);
    month = static_cast<unsigned char>(utc.tm_mon + 1);
    day = static_cast<unsigned char>(utc.tm_mday);
}

// Case does not matter, so "roads.GSF" passes, but something must stand before the extension.
// import_ogr_layer relies on this check when it cuts off the last three characters.
bool has_gsf_extension(const std::string& path) {
    std::string ext = zeb::path_extension(path);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == "gsf" && !zeb::path_file_name(zeb::path_stem(path)).empty();
}

// Cells come from the library as UTF-8, which the set declares beside its table (under the
// set's own name for a code page, which no shapefile companion uses).
bool declare_utf8(const std::string& cpg) {
    pl::File f;
    static const char text[] = "UTF-8";
    return f.open(cpg, pl::File::Mode::CreateTruncate) && f.write_at(0, text, sizeof text - 1);
}

struct ThirdProgress {
    ZEBVtnProgressFunc cb;
    void* arg;
    int step;
};

// Maps one set's progress onto its third of the whole: step 1 at x = 0.5 reports (1 + 0.5) / 3 =
// 0.5. cb is called unchecked, so pass this function on only when cb is set.
int third_progress(double x, const char*, void* p) {
    const auto* t = static_cast<const ThirdProgress*>(p);
    t->cb((double(t->step) + x) / 3.0, "", t->arg);
    return 0;
}

}  // namespace

// Writes one record per feature, in the layer's order, through a single record buffer that row
// fills and add_row stores. A layer without fields gives false before a file is made, and the
// first record that fails ends the loop.
bool ZEBVtnConvertEngine::write_row_table(ZEBFeatureLayer* layer, const std::string& hwc_path) {
    std::vector<field_element> fields = table_fields(layer, 255, true);
    const unsigned n = unsigned(fields.size());
    unsigned char year, month, day;
    utc_today(year, month, day);
    if (n == 0) return false;
    if (!ZEBDbfFile::create_dbffile(hwc_path.c_str(), "HWC", fields.data(), int(n), year, month, day, true))
        return false;
    // Set before the reopening below can fail, so that import_ogr_layer knows there is a file to
    // remove.
    m_made[2] = true;
    std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> table(ZEBDbfFile::open(hwc_path.c_str(), false, "HWC"));
    if (!table) return false;
    unsigned long len = 0;
    void* raw = ZEBDbfRow::create(fields.data(), n, len);
    if (raw == nullptr) return false;
    ZEBDbfRow row(raw, len, fields.data(), n);
    bool ok = true;
    const int count = layer->GetGeometryCount();
    for (int i = 0; ok && i < count; ++i) {
        std::unique_ptr<ZEBDataRow, ZEBObjectReleaser> source(layer->get_datarow(unsigned(i)));
        for (unsigned k = 0; k < n; ++k) {
            const char* text = source ? source->get_cell_string(k) : nullptr;
            // raw is reused for the next record, so a missing cell is written as blank, or the
            // previous feature's text could stay. A feature without a row still gets a record,
            // which keeps records in step with features.
            row.set_cell_string(k, text != nullptr ? text : "");
        }
        unsigned index = 0;
        ok = table->add_row(raw, len, index);
    }
    row.clear();
    return ok;
}

bool ZEBVtnConvertEngine::import_ogr_layer(ZEBOgrLayer* layer, const wchar_t* path, int levels, int kind,
                                           ZEBVtnProgressFunc cb, void* arg) {
    if (layer == nullptr || path == nullptr || *path == 0 || levels < 1 || levels > vtn::kMaxLevelCount) return false;
    if (kind != 1 && kind != 3 && kind != 5) return false;
    const std::string gsf = zeb::narrow(path);
    if (!has_gsf_extension(gsf)) return false;
    // The dot stays: "roads.gsf" gives "roads.", to which the companions' extensions are joined.
    const std::string stem = gsf.substr(0, gsf.size() - 3);

    OgrKindView view(layer, kind);
    // A kind without features still gets a set, created directly with an empty table and without a
    // pass through write_set.
    if (view.GetGeometryCount() == 0) {
        std::vector<field_element> fields = table_fields(layer, 50, false);
        unsigned char year, month, day;
        utc_today(year, month, day);
        // The set's type is the kind's, so that an edit session later stores that kind.
        return ZEBVtnLayer::create_vtnfile(gsf.c_str(), kind, fields.data(), int(fields.size()), year, month, day,
                                           true) &&
               declare_utf8(stem + "vcp");
    }
    // Flags left from an earlier call on this engine would make the cleanup below remove files
    // that this call did not create.
    m_made[0] = m_made[1] = m_made[2] = false;
    const bool ok = write_set(&view, gsf, zeb::path_stem(gsf), levels, cb, arg) && declare_utf8(stem + "vcp");
    m_bfs.clear();
    if (!ok) {
        if (m_made[0]) pl::remove_regular_file(gsf);
        if (m_made[1]) pl::remove_regular_file(stem + "ZUM");
        if (m_made[2]) pl::remove_regular_file(stem + "HWC");
    }
    return ok;
}

bool ZEBVtnConvertEngine::import_ogr_split(ZEBFeatureLayer* layer, const std::string& gsf, int levels,
                                           ZEBVtnProgressFunc cb, void* arg) {
    auto* ogr = dynamic_cast<ZEBOgrLayer*>(layer);
    if (ogr == nullptr) return false;
    const std::string stem = zeb::path_stem(gsf);
    const struct {
        const char* suffix;
        int kind;
    } sets[] = {{"_point.gsf", 1}, {"_line.gsf", 3}, {"_polygon.gsf", 5}};
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
        ThirdProgress third{cb, arg, k};
        const std::wstring target = zeb::widen((stem + sets[k].suffix).c_str());
        // The call stands to the left of &&, so a failed set does not keep the following ones from
        // being written, while ok stays false. third lives for this pass only, so its address must
        // not be kept after the call.
        ok = import_ogr_layer(ogr, target.c_str(), levels, sets[k].kind, cb ? third_progress : nullptr, &third) && ok;
    }
    if (cb != nullptr) cb(1.0, "", arg);
    return ok;
}
