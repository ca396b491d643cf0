/*
 * Turns source features into DXF entities and label points, then puts the finished drawing in
 * place of the target. An Output must go through create, write for each feature, close and commit
 * in that order, because each step relies on the dataset, layer or temporary name that the earlier
 * ones left in the members. Shapes and labels both end in add, which hands them to the single
 * layer. The destructor undoes whatever an abandoned run leaves: open dataset, thread setting and
 * temporary files. The free functions prepare label text, style and positions.
 */
#include "convert/ZEBDxfOutput.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <cpl_conv.h>
#include <cpl_error.h>

#include "base_lib/ZEBGeometryTypes.h"
#include "convert/QuendelConvertDll.h"
#include "display/render/ZEBPolyLabelPosition.h"
#include "layers/ZEBGdalDrivers.h"
#include "platform/PlatformFile.h"

namespace zeb::dxf {

namespace {
const char* const kEncodingOptions[2] = {"DXF_ENCODING", "SHAPE_ENCODING"};
}

ScopedEncodings::ScopedEncodings() {
    for (int i = 0; i < 2; ++i) {
        // Only the thread's own value is read. It is copied because the pointer may not outlive
        // the set call below, and m_had tells an unset option from an empty one.
        if (const char* old = CPLGetThreadLocalConfigOption(kEncodingOptions[i], nullptr)) {
            m_old[i] = old;
            m_had[i] = true;
        }
        CPLSetThreadLocalConfigOption(kEncodingOptions[i], "UTF-8");
    }
}

ScopedEncodings::~ScopedEncodings() {
    // Passing null removes the thread's setting, so a process-wide value shows through again.
    for (int i = 0; i < 2; ++i)
        CPLSetThreadLocalConfigOption(kEncodingOptions[i], m_had[i] ? m_old[i].c_str() : nullptr);
}

GDALDatasetH open_shapefile(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    // Naming the one driver keeps GDAL from opening the path as some other vector format. The
    // caller closes the handle.
    static const char* const kDrivers[] = {"ESRI Shapefile", nullptr};
    return GDALOpenEx(path, GDAL_OF_VECTOR | GDAL_OF_READONLY, kDrivers, nullptr, nullptr);
}

std::string label_text(OGRFeatureH feature, const std::vector<int>& fields) {
    std::string text;
    for (int field : fields) {
        // Skipped values add no comma either: "A", an empty value and "12" give "A,12".
        if (!OGR_F_IsFieldSetAndNotNull(feature, field)) continue;
        const char* value = OGR_F_GetFieldAsString(feature, field);
        if (value == nullptr || *value == '\0') continue;
        if (!text.empty()) text += ',';
        text += value;
    }
    return text;
}

std::string label_style(const std::string& text, float font_size) {
    std::string style = "LABEL(f:\"Arial\",t:\"{";
    style.reserve(style.size() + text.size() + 32);
    // Inside a quoted style value a quote or a backslash would end or bend the value.
    for (char c : text) {
        if (c == '"' || c == '\\') style += '\\';
        style += c;
    }
    style += "}\",s:";
    // std::to_chars ignores the locale, so a decimal comma cannot get into the style; 2.5 becomes
    // 2.500000. The largest float needs 39 digits, a point and six decimals, which fits in 64
    // characters.
    char number[64];
    const auto res = std::to_chars(number, number + sizeof number, static_cast<double>(font_size),
                                   std::chars_format::fixed, 6);
    style.append(number, res.ec == std::errc() ? res.ptr : number);
    style += "g)";
    return style;
}

std::vector<int> field_indexes(OGRFeatureDefnH defn, const std::vector<std::string>& names) {
    std::vector<int> out;
    for (const std::string& name : names) {
        // A missing name gives -1. Found indexes keep the order of the names, and that order
        // becomes the order of values in label_text.
        const int i = OGR_FD_GetFieldIndex(defn, name.c_str());
        if (i >= 0) out.push_back(i);
    }
    return out;
}

namespace {

LabelPoint vertex_of(OGRGeometryH g, int i) {
    LabelPoint p{};
    OGR_G_GetPoint(g, i, &p.x, &p.y, &p.z);
    p.has_z = OGR_G_Is3D(g) != 0;
    return p;
}

void line_label(OGRGeometryH line, std::vector<LabelPoint>& out) {
    const int n = OGR_G_GetPointCount(line);
    // Integer division: five vertices give index 2, two give index 1, which is the end of the
    // line, and one gives index 0.
    if (n > 0) out.push_back(vertex_of(line, n / 2));
}

// ring is scratch space owned by the caller, so the parts of a multipolygon reuse one buffer.
// Holes are not considered.
void polygon_label(OGRGeometryH polygon, std::vector<_ZEB_POINT_D>& ring, std::vector<LabelPoint>& out) {
    if (OGR_G_GetGeometryCount(polygon) < 1) return;
    OGRGeometryH outer = OGR_G_GetGeometryRef(polygon, 0);
    const int n = OGR_G_GetPointCount(outer);
    if (n < 1) return;
    ring.resize(static_cast<size_t>(n));
    // x and y are written straight into the point structures, with the structure size as stride,
    // so both members must stay doubles. Heights are not read, hence a polygon's label is always
    // flat.
    OGR_G_GetPoints(outer, &ring[0].x, sizeof(_ZEB_POINT_D), &ring[0].y, sizeof(_ZEB_POINT_D), nullptr, 0);
    _ZEB_POINT_D at;
    if (zeb::PolyLabelPositionD(ring.data(), n, at)) out.push_back({at.x, at.y, 0, false});
}

}  // namespace

void label_points(OGRGeometryH geometry, std::vector<LabelPoint>& out) {
    if (geometry == nullptr || OGR_G_IsEmpty(geometry)) return;
    std::vector<_ZEB_POINT_D> ring;
    // Flattening drops the Z and M variants, so a 3D line takes the same case as a 2D one.
    // Multipoints and collections reach the default: write_shape still draws their members, but
    // without labels.
    switch (wkbFlatten(OGR_G_GetGeometryType(geometry))) {
        case wkbPoint:
            out.push_back(vertex_of(geometry, 0));
            break;
        case wkbLineString:
            line_label(geometry, out);
            break;
        case wkbPolygon:
            polygon_label(geometry, ring, out);
            break;
        case wkbMultiLineString:
            for (int i = 0; i < OGR_G_GetGeometryCount(geometry); ++i) line_label(OGR_G_GetGeometryRef(geometry, i), out);
            break;
        case wkbMultiPolygon:
            for (int i = 0; i < OGR_G_GetGeometryCount(geometry); ++i)
                polygon_label(OGR_G_GetGeometryRef(geometry, i), ring, out);
            break;
        default:
            break;
    }
}

bool same_file(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    std::error_code ec;
    // This overload reports through ec instead of throwing, and an error counts as "not the same",
    // so a target that does not exist yet compares as different.
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

namespace {
constexpr const char* kHatchOption = "DXF_WRITE_HATCH";
}  // namespace

// Both close and the destructor call this; m_hatchSet makes the second call do nothing, so a value
// set by the host in between is not overwritten.
void Output::restore_hatch_option() {
    if (!m_hatchSet) return;
    CPLSetThreadLocalConfigOption(kHatchOption, m_hatchSaved ? m_hatchValue.c_str() : nullptr);
    m_hatchSet = false;
}

Output::Output(std::string target) : m_target(std::move(target)) {}

Output::~Output() {
    // Closing comes first because GDAL writes the file while closing; removing the files earlier
    // could let it appear again.
    if (m_ds != nullptr) GDALClose(m_ds);
    restore_hatch_option();
    if (!m_committed && !m_temp.empty()) {
        pl::remove_regular_file(m_temp);
        pl::remove_regular_file(m_temp + ".tmp");  // the writer's entity file, left by a failed close
    }
    if (!m_reserved.empty()) pl::remove_regular_file(m_reserved);
}

bool Output::create() {
    if (m_target.empty() || m_ds != nullptr) return false;
    const size_t slash = m_target.find_last_of('/');
    // "a/b.dxf" gives "a", "/b.dxf" gives "/" and "b.dxf" gives ".". Building in the target's own
    // folder keeps the final rename inside one folder.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : m_target.substr(0, slash);
    // The reserved name makes the drawing's own name unique; GDAL creates that file itself, so
    // it gets the usual permissions.
    m_reserved = pl::make_temp_file(folder);
    if (m_reserved.empty()) return false;
    m_temp = m_reserved + ".dxf";
    GDALDriverH driver = GDALGetDriverByName("DXF");
    if (driver == nullptr) return false;
    // Polygons go out as closed polylines, one per ring, rather than as fills; the setting
    // holds for this thread only and only while the drawing is written.
    const char* hatch = CPLGetThreadLocalConfigOption(kHatchOption, nullptr);
    m_hatchSaved = hatch != nullptr;
    if (hatch != nullptr) m_hatchValue = hatch;
    CPLSetThreadLocalConfigOption(kHatchOption, "NO");
    // Set before GDALCreate, so that the destructor restores the option even when a later step
    // here fails.
    m_hatchSet = true;
    m_ds = GDALCreate(driver, m_temp.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (m_ds == nullptr) return false;
    m_layer = GDALDatasetCreateLayer(m_ds, m_target.c_str(), nullptr, wkbUnknown, nullptr);
    if (m_layer == nullptr) return false;
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(m_layer);
    // An absent field leaves -1, which the writing methods test before they set it.
    m_textField = OGR_FD_GetFieldIndex(defn, "Text");
    m_layerField = OGR_FD_GetFieldIndex(defn, "Layer");
    return true;
}

// Takes over the feature and destroys it whether or not the layer accepted it, so callers must not
// use it afterwards.
bool Output::add(OGRFeatureH feature, const char* layer) {
    if (layer != nullptr && m_layerField >= 0) OGR_F_SetFieldString(feature, m_layerField, layer);
    const bool ok = OGR_L_CreateFeature(m_layer, feature) == OGRERR_NONE;
    OGR_F_Destroy(feature);
    return ok;
}

// owned says whether this call must free the geometry. Members of a collection are passed with
// false, since they belong to their parent, which the outermost call frees. A null or empty
// geometry counts as success, so a feature without a shape does not stop the export.
bool Output::write_shape(OGRGeometryH geometry, bool owned, const char* layer) {
    if (geometry == nullptr) return true;
    bool ok = true;
    const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(geometry));
    if (OGR_G_IsEmpty(geometry)) {
        // nothing to draw
    } else if (type == wkbMultiPoint || type == wkbGeometryCollection) {
        // The DXF writer takes no multipoint: each member becomes an entity of its own.
        for (int i = 0; ok && i < OGR_G_GetGeometryCount(geometry); ++i)
            ok = write_shape(OGR_G_GetGeometryRef(geometry, i), false, layer);
    } else {
        OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(m_layer));
        if (owned) {
            // The feature now owns the geometry; clearing owned prevents a second release at the
            // end. The other branch stores a copy.
            OGR_F_SetGeometryDirectly(feature, geometry);
            owned = false;
        } else {
            OGR_F_SetGeometry(feature, geometry);
        }
        ok = add(feature, layer);
    }
    if (owned) OGR_G_DestroyGeometry(geometry);
    return ok;
}

bool Output::write(OGRFeatureH source, const std::string& text, float font_size, const char* layer) {
    if (m_layer == nullptr) return false;
    std::vector<LabelPoint> points;
    // Label points must be collected before the next step, which takes the geometry out of the
    // source feature.
    if (!text.empty()) label_points(OGR_F_GetGeometryRef(source), points);
    bool ok = write_shape(OGR_F_StealGeometry(source), true, layer);
    if (!ok || points.empty()) return ok;
    const std::string style = label_style(text, font_size);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(m_layer);
    for (const LabelPoint& p : points) {
        OGRFeatureH label = OGR_F_Create(defn);
        OGRGeometryH point = OGR_G_CreateGeometry(p.has_z ? wkbPoint25D : wkbPoint);
        if (p.has_z)
            OGR_G_SetPoint(point, 0, p.x, p.y, p.z);
        else
            OGR_G_SetPoint_2D(point, 0, p.x, p.y);
        OGR_F_SetGeometryDirectly(label, point);
        if (m_textField >= 0) OGR_F_SetFieldString(label, m_textField, text.c_str());
        OGR_F_SetStyleString(label, style.c_str());
        // Stops at the first refused label; the shape and earlier labels are already in the layer
        // by then.
        if (!add(label, layer)) return false;
    }
    return true;
}

namespace {

// Follows the composition inside GDALClose, which copies the writer's entity file into the
// output: the output's growth against that file's size is the fraction done.
class CompositionWatch {
public:
    CompositionWatch(std::string output, uint64_t entities, GDALProgressFunc progress, void* arg)
        : m_output(std::move(output)), m_entities(entities), m_progress(progress), m_arg(arg) {
        // Only while the progress display is on: it runs the conversion on a worker thread
        // anyway, while a second thread in an otherwise single-threaded host would make every
        // stdio call of the composition take a lock and slow it measurably.
        if (m_progress == nullptr || m_entities == 0 || g_useProcessDlg.load() == 0) return;
        try {
            m_thread = std::thread([this] { watch(); });
        } catch (const std::system_error&) {
            // no steps between the start and the end then
        }
    }
    ~CompositionWatch() {
        if (!m_thread.joinable()) return;
        {
            // The flag changes under the lock, so the watcher cannot miss it between testing it
            // and going to sleep. Joining afterwards guarantees that no progress call comes once
            // the watch is gone.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        double last = 0;
        // A timeout returns false and runs one poll, about every 50 ms; a set m_done ends the loop
        // at once. The lock is held during the callback, so the destructor waits for a running
        // one.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; })) {
            uint64_t size = 0;
            if (!pl::file_size(m_output, size)) continue;
            // 30 MB written against 40 MB of entities gives 0.75. The cap leaves 1 to close, which
            // reports it only on success, and the test below keeps the reported values rising.
            const double fraction = std::min(0.999, static_cast<double>(size) / static_cast<double>(m_entities));
            if (fraction > last) {
                last = fraction;
                m_progress(fraction, "", m_arg);
            }
        }
    }

    std::string m_output;
    uint64_t m_entities;
    GDALProgressFunc m_progress;
    void* m_arg;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace

bool Output::close(GDALProgressFunc progress, void* arg) {
    if (m_ds == nullptr) return false;
    OGR_L_SyncToDisk(m_layer);
    if (progress != nullptr) progress(0.0, "", arg);
    uint64_t entities = 0;
    // Measured before GDALClose, which uses this file up.
    pl::file_size(m_temp + ".tmp", entities);
    // Success is judged by the last error after closing, so errors from earlier calls must not
    // linger.
    CPLErrorReset();
    {
        // The inner scope joins the watcher before the final 1.0 is reported.
        CompositionWatch watch(m_temp, entities, progress, arg);
        GDALClose(m_ds);
    }
    m_ds = nullptr;
    m_layer = nullptr;
    // Restored only after GDALClose, so the option holds for the whole writing of the drawing.
    restore_hatch_option();
    uint64_t size = 0;
    // Warnings are tolerated; a failure or an empty file is not.
    const bool ok = CPLGetLastErrorType() < CE_Failure && pl::file_size(m_temp, size) && size > 0;
    if (ok && progress != nullptr) progress(1.0, "", arg);
    return ok;
}

// Works once, and only after close has released the dataset. It does not know the result of close,
// so call it only when that was true. If the rename fails, m_committed stays false and the
// destructor removes the drawing.
bool Output::commit() {
    if (m_ds != nullptr || m_temp.empty() || m_committed) return false;
    m_committed = pl::rename_file(m_temp, m_target);
    return m_committed;
}

}  // namespace zeb::dxf
