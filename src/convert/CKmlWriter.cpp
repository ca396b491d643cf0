/*
 * Turns feature layers into a KML document in two phases. AddStyle and AddLayer only check and
 * queue their input; Save then streams the styles and walks the layers feature by feature. For
 * each feature ReadCells fills one reused set of strings, WritePlacemark builds the XML in a
 * reused buffer, and the row and geometry are released before the next. The six cells keep one
 * order throughout: time, style, then four description lines. Polygon rings are first sorted into
 * outer rings and holes, because KML nests them where the source only lists them.
 */
#include "convert/CKmlWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShapeLayer.h"
#include "platform/PlatformFile.h"
#include "platform/XmlStreamWriter.h"

namespace {

// The one place that turns a source path into a layer; shapefiles until the feature layer
// factory opens every kind.
ZEBFeatureLayer* open_source_layer(const char* path) { return ZEBShapeLayer::open(path, false); }

// The code page a layer's table declares beside it, or "" for none.
std::string declared_code_page(const char* path) {
    const std::string cpg = zeb::resolve_companion(path, "cpg");
    uint64_t size = 0;
    // A companion that is missing, empty or longer than 256 bytes counts as no declaration, which
    // also bounds the buffer allocated below.
    if (!pl::is_regular_file(cpg) || !pl::file_size(cpg, size) || size == 0 || size > 256) return "";
    pl::File f;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!f.open(cpg, pl::File::Mode::ReadOnly) || !f.read_at(0, text.data(), text.size())) return "";
    return pl::code_page_name(text);
}

// An empty string counts as blank too, so a loop that strips blanks has to test for emptiness
// itself, as AddStyle does.
bool is_blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

void append_number(std::string& out, double v) {
    // The largest double has 309 integer digits; sign, point and six decimals make 317 characters,
    // so 400 hold any finite value. to_chars ignores the locale, which keeps the decimal separator
    // a point and the comma free to separate coordinates.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (r.ec == std::errc()) out.append(buf, r.ptr);
    else out += "0";
}

struct RingShape {
    double area2 = 0;  // signed area, doubled: positive when counter-clockwise
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;

    // Shared edges count as held, so a hole touching the border of its outer ring still passes.
    bool holds_box(const RingShape& o) const {
        return o.min_x >= min_x && o.max_x <= max_x && o.min_y >= min_y && o.max_y <= max_y;
    }
};

// Area and box of vertices [first, first + n).
RingShape ring_shape(ZEBGeometry* g, unsigned first, unsigned n) {
    RingShape r;
    r.min_x = r.max_x = g->get_geometry_point_x(first);
    r.min_y = r.max_y = g->get_geometry_point_y(first);
    for (unsigned k = 0; k < n; ++k) {
        const unsigned i = first + k, j = first + (k + 1) % n;
        const double x = g->get_geometry_point_x(i), y = g->get_geometry_point_y(i);
        // Shoelace sum, with j wrapping to the first vertex to close the ring. The unit square
        // (0,0), (0,1), (1,1), (1,0) adds 0, -1, -1 and 0: area2 is -2, so the ring is clockwise
        // with area 1.
        r.area2 += x * g->get_geometry_point_y(j) - g->get_geometry_point_x(j) * y;
        r.min_x = std::min(r.min_x, x);
        r.max_x = std::max(r.max_x, x);
        r.min_y = std::min(r.min_y, y);
        r.max_y = std::max(r.max_y, y);
    }
    return r;
}

// Even-odd test: counts the edges crossed by a ray from (x, y) towards larger x, an odd number
// meaning inside. l trails k by one and starts at the last vertex, so the closing edge is
// included.
bool ring_contains(ZEBGeometry* g, unsigned first, unsigned n, double x, double y) {
    bool inside = false;
    for (unsigned k = 0, l = n - 1; k < n; l = k++) {
        const double xi = g->get_geometry_point_x(first + k), yi = g->get_geometry_point_y(first + k);
        const double xj = g->get_geometry_point_x(first + l), yj = g->get_geometry_point_y(first + l);
        // Comparing with > on one side only makes a vertex at height y count for one of two edges
        // passing through it, not both. It also rules out horizontal edges, so yj - yi is never
        // zero in the division.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

struct Part {
    unsigned first = 0, count = 0;
};

// The parts of a geometry, clipped to its points.
std::vector<Part> parts_of(ZEBGeometry* g) {
    const unsigned total = g->get_geometry_point_count();
    const unsigned n = g->get_geometry_segment_count();
    std::vector<Part> parts;
    parts.reserve(n);
    for (unsigned p = 0; p < n; ++p) {
        Part part{g->get_geometry_segment_offset(p), g->get_geometry_segment_point_count(p)};
        if (part.first >= total) continue;
        // Compared by subtraction because first + count could wrap round in unsigned arithmetic;
        // the test above guarantees total > first. With 10 points, a part starting at 8 with count
        // 5 is cut to 2.
        if (part.count > total - part.first) part.count = total - part.first;
        if (part.count != 0) parts.push_back(part);
    }
    return parts;
}

void append_vertices(std::string& out, ZEBGeometry* g, const Part& part, bool close) {
    out += "<coordinates>";
    for (unsigned k = 0; k < part.count; ++k) CKmlWriter::AppendCoordinate(out, g, part.first + k);
    // KML wants a LinearRing to end on the vertex it starts from.
    if (close) CKmlWriter::AppendCoordinate(out, g, part.first);
    out += "</coordinates>";
}

void append_ring(std::string& out, ZEBGeometry* g, const Part& ring) {
    out += "<LinearRing>";
    append_vertices(out, g, ring, true);
    out += "</LinearRing>";
}

// Shapefile rings: outer rings run clockwise, holes counter-clockwise inside their outer
// ring. Each hole goes with the smallest outer ring that holds its first vertex (its box, when
// there is only one outer ring); a hole that no outer ring holds, and every ring of a geometry
// without a clockwise ring, stands alone.
void append_polygons(std::string& out, ZEBGeometry* g, const std::vector<Part>& rings) {
    std::vector<RingShape> shape(rings.size());
    std::size_t clockwise = 0;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        shape[r] = ring_shape(g, rings[r].first, rings[r].count);
        // A ring of zero area is treated as clockwise, here and in both tests below, so it can
        // never become a hole.
        clockwise += shape[r].area2 <= 0 ? 1 : 0;
    }
    // owner is set exactly when outer is false, so each ring is written once: either as an outer
    // boundary or as an inner boundary of one polygon.
    std::vector<int> owner(rings.size(), -1);  // the outer ring of a hole
    std::vector<bool> outer(rings.size(), true);
    if (clockwise != 0) {
        for (std::size_t h = 0; h < rings.size(); ++h) {
            if (shape[h].area2 <= 0) continue;
            const double x = g->get_geometry_point_x(rings[h].first), y = g->get_geometry_point_y(rings[h].first);
            int best = -1;
            for (std::size_t o = 0; o < rings.size(); ++o) {
                if (shape[o].area2 > 0 || !shape[o].holds_box(shape[h])) continue;
                // With one outer ring, a hole inside its box is its hole: no walk round a long ring per hole.
                if (clockwise > 1 && !ring_contains(g, rings[o].first, rings[o].count, x, y)) continue;
                // Clockwise areas are negative, hence the signs: with candidates of -200 and -50,
                // 50 < 200 picks the second. This gives a hole inside an island to the island, not
                // to the larger ring around both. On equal areas the earlier ring stays.
                if (best < 0 || -shape[o].area2 < -shape[static_cast<std::size_t>(best)].area2) best = static_cast<int>(o);
            }
            if (best >= 0) {
                owner[h] = best;
                outer[h] = false;
            }
        }
    }
    std::size_t outers = 0;
    for (bool o : outer) outers += o ? 1 : 0;
    // Counts polygons, not rings: one outer ring with five holes is still a single Polygon and
    // needs no wrapper.
    if (outers > 1) out += "<MultiGeometry>";
    for (std::size_t o = 0; o < rings.size(); ++o) {
        if (!outer[o]) continue;
        out += "<Polygon><outerBoundaryIs>";
        append_ring(out, g, rings[o]);
        out += "</outerBoundaryIs>";
        for (std::size_t h = 0; h < rings.size(); ++h) {
            if (owner[h] != static_cast<int>(o)) continue;
            out += "<innerBoundaryIs>";
            append_ring(out, g, rings[h]);
            out += "</innerBoundaryIs>";
        }
        out += "</Polygon>";
    }
    if (outers > 1) out += "</MultiGeometry>";
}

enum class Kind { None, Point, Line, Polygon, MultiPoint };

// Z and M variants share the handling of their plain type; None makes WritePlacemark refuse the
// geometry.
Kind kind_of(unsigned type) {
    switch (type) {
        case ZEB_SHAPE_POINT: case ZEB_SHAPE_POINTZ: case ZEB_SHAPE_POINTM: return Kind::Point;
        case ZEB_SHAPE_POLYLINE: case ZEB_SHAPE_POLYLINEZ: case ZEB_SHAPE_POLYLINEM: return Kind::Line;
        case ZEB_SHAPE_POLYGON: case ZEB_SHAPE_POLYGONZ: case ZEB_SHAPE_POLYGONM: return Kind::Polygon;
        case ZEB_SHAPE_MULTIPOINT: case ZEB_SHAPE_MULTIPOINTZ: case ZEB_SHAPE_MULTIPOINTM: return Kind::MultiPoint;
        default: return Kind::None;
    }
}

}  // namespace

CKmlWriter::CKmlWriter() = default;

CKmlWriter::~CKmlWriter() = default;

bool CKmlWriter::AddStyle(const char* fragment) {
    std::string_view text = fragment ? fragment : "";
    // A null fragment is handled as empty text. The order of stripping matters: the byte-order
    // mark comes before any blanks, and blanks may come before the declaration.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const auto skip_blanks = [&text] {
        while (!text.empty() && is_blank(text.substr(0, 1))) text.remove_prefix(1);
    };
    skip_blanks();
    if (text.substr(0, 5) == "<?xml") {
        const std::size_t end = text.find("?>");
        // A declaration that never ends leaves nothing that could be told apart as content, so the
        // fragment is refused.
        if (end == std::string_view::npos) return false;
        text.remove_prefix(end + 2);
        skip_blanks();
    }
    if (!pl::xml_fragment_is_well_formed(text)) return false;
    // The text is copied only here; until now it was a view into the caller's buffer, so a refusal
    // leaves m_styles untouched.
    m_styles.emplace_back(text);
    return true;
}

bool CKmlWriter::AddLayer(const char* path, const char* time_field, const char* style_field, const char* desc1,
                          const char* desc2, const char* desc3, const char* desc4) {
    if (path == nullptr) return false;
    ZEBFeatureLayer* opened = open_source_layer(path);
    if (opened == nullptr) return false;
    Layer entry;
    // The entry takes ownership at once, so the layer is released even if a later step throws
    // before it is queued.
    entry.layer.reset(opened);
    // ReadCells lists its target strings in this same order; changing one without the other would
    // put values in the wrong elements.
    const char* names[6] = {time_field, style_field, desc1, desc2, desc3, desc4};
    const unsigned n = opened->get_field_count();
    for (int k = 0; k < 6; ++k) {
        entry.fields[k] = -1;
        if (names[k] == nullptr || *names[k] == '\0') continue;
        for (unsigned i = 0; i < n; ++i) {
            const char* name = opened->get_field_name(i);
            // The comparison is case-sensitive, and the first of several fields with the same name
            // wins.
            if (name != nullptr && std::strcmp(name, names[k]) == 0) {
                entry.fields[k] = static_cast<int>(i);
                break;
            }
        }
    }
    entry.date_time = entry.fields[0] >= 0 && opened->get_field_type(static_cast<unsigned>(entry.fields[0])) == 'D';
    // Set by the names asked for, not the fields found: a layer lacking them all still gets a
    // description, with empty values.
    for (int k = 2; k < 6; ++k) entry.describe = entry.describe || (names[k] != nullptr && *names[k] != '\0');
    // A code page the system cannot convert leaves the cells as they are; invalid UTF-8 then
    // still comes out as U+FFFD, never as a malformed file.
    entry.recoder.open(declared_code_page(path));
    m_layers.push_back(std::move(entry));
    return true;
}

void CKmlWriter::WriteStyles(pl::XmlStreamWriter& out) {
    for (const std::string& s : m_styles) {
        out.raw(s);
        out.raw("\r\n");
    }
}

void CKmlWriter::ReadCells(Layer& layer, unsigned feature, KmlPlacemarkCells& cells) {
    std::string* slots[6] = {&cells.when, &cells.style, &cells.description[0], &cells.description[1],
                             &cells.description[2], &cells.description[3]};
    // Save passes the same cells for every feature, so without clearing, a null row or blank cell
    // would show the previous feature's text.
    for (std::string* s : slots) s->clear();
    ZEBDataRow* row = layer.layer->get_datarow(feature);
    if (row == nullptr) return;
    for (int k = 0; k < 6; ++k) {
        if (layer.fields[k] < 0) continue;
        const char* text = row->get_cell_string(static_cast<unsigned>(layer.fields[k]));
        // A blank cell leaves its string empty, which is how WritePlacemark knows to omit the
        // style or time element.
        if (text == nullptr || is_blank(text)) continue;
        layer.recoder.to_utf8(text, *slots[k]);
    }
    const std::string& w = cells.when;
    // Turns 20240131 into 2024-01-31. Text that is not exactly eight digits passes through
    // unchanged.
    if (layer.date_time && w.size() == 8 && w.find_first_not_of("0123456789") == std::string::npos)
        cells.when = w.substr(0, 4) + "-" + w.substr(4, 2) + "-" + w.substr(6, 2);
    // The texts have been recoded into cells by now, so the row is no longer needed.
    ZEBReleaseObject(row, 0);
}

void CKmlWriter::AppendCoordinate(std::string& out, ZEBGeometry* geometry, unsigned i) {
    append_number(out, geometry->get_geometry_point_x(i));
    out += ',';
    append_number(out, geometry->get_geometry_point_y(i));
    out += ',';
    append_number(out, geometry->get_geometry_point_z(i));
    out += "\r\n";
}

bool CKmlWriter::WritePlacemark(std::string& out, ZEBGeometry* geometry, const KmlPlacemarkCells& cells,
                                const std::string* captions, bool describe) {
    if (geometry == nullptr) return false;
    const Kind kind = kind_of(geometry->get_type());
    // Every refusal comes before the first append, which keeps out unchanged when false is
    // returned.
    if (kind == Kind::None || geometry->get_geometry_point_count() == 0) return false;
    // A point is given one made-up part covering vertex 0, without asking the geometry for its
    // segments.
    const std::vector<Part> parts = kind == Kind::Point ? std::vector<Part>{Part{0, 1}} : parts_of(geometry);
    if (parts.empty()) return false;

    out += "<Placemark>";
    if (describe) {
        std::string text;
        for (int k = 0; k < 4; ++k) {
            // The break is written even between empty lines, so a value keeps its line position in
            // every placemark.
            if (k != 0) text += "<br>";
            if (captions) text += captions[k];
            text += cells.description[k];
        }
        out += "<description>";
        // CDATA keeps the "<br>" separators as markup for the description, where escaping would
        // show them as text.
        pl::append_xml_cdata(out, text);
        out += "</description>";
    }
    if (!cells.style.empty()) {
        out += "<styleUrl>";
        pl::append_xml_escaped(out, cells.style);
        out += "</styleUrl>";
    }
    if (!cells.when.empty()) {
        out += "<TimeStamp><when>";
        pl::append_xml_escaped(out, cells.when);
        out += "</when></TimeStamp>";
    }
    switch (kind) {
        case Kind::Point:
            out += "<Point>";
            append_vertices(out, geometry, parts[0], false);
            out += "</Point>";
            break;
        case Kind::MultiPoint:
            out += "<MultiGeometry>";
            for (const Part& p : parts) {
                // A KML Point holds one coordinate, so each vertex becomes a one-vertex part with
                // its own element.
                for (unsigned k = 0; k < p.count; ++k) {
                    out += "<Point>";
                    append_vertices(out, geometry, Part{p.first + k, 1}, false);
                    out += "</Point>";
                }
            }
            out += "</MultiGeometry>";
            break;
        case Kind::Line:
            if (parts.size() > 1) out += "<MultiGeometry>";
            for (const Part& p : parts) {
                out += "<LineString>";
                append_vertices(out, geometry, p, false);
                out += "</LineString>";
            }
            if (parts.size() > 1) out += "</MultiGeometry>";
            break;
        // The number of parts does not settle the wrapper here, since some may be holes;
        // append_polygons decides it.
        case Kind::Polygon: append_polygons(out, geometry, parts); break;
        case Kind::None: break;
    }
    out += "</Placemark>";
    return true;
}

bool CKmlWriter::Save(const char* path, const char* const* captions, GDALProgressFunc progress, void* progress_arg) {
    pl::XmlStreamWriter out;
    if (path == nullptr || *path == '\0' || !out.open(path, true)) {
        // Every return from Save leaves the layer list empty, this one included, while the styles
        // stay for a later call.
        m_layers.clear();
        return false;
    }
    std::string caption_text[4];
    bool any_caption = false;
    for (int k = 0; k < 4; ++k) {
        if (captions && captions[k]) caption_text[k] = captions[k];
        // One non-empty caption turns descriptions on for all layers, even those added without
        // description fields.
        any_caption = any_caption || !caption_text[k].empty();
    }
    out.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<kml xmlns=\"");
    out.raw(kNamespace);
    out.raw("\">\r\n<Document>\r\n");
    WriteStyles(out);

    double total = 0;
    // Summed as a double, so many large layers cannot overflow an int; a negative count adds
    // nothing.
    for (const Layer& l : m_layers) total += std::max(0, l.layer->GetGeometryCount());
    double done = 0;
    KmlPlacemarkCells cells;
    std::string placemark;
    for (Layer& l : m_layers) {
        const int count = l.layer->GetGeometryCount();
        // Once the stream has failed no more features are read, but the outer loop still releases
        // each remaining layer.
        for (int f = 0; f < count && out.good(); ++f) {
            ReadCells(l, static_cast<unsigned>(f), cells);
            placemark.clear();
            ZEBGeometry* g = l.layer->get_geometry(static_cast<unsigned>(f));
            if (WritePlacemark(placemark, g, cells, caption_text, l.describe || any_caption)) {
                placemark += "\r\n";
                out.raw(placemark);
            }
            ZEBReleaseObject(g, 0);
            // Features that gave no placemark count as well, since total includes them. total
            // cannot be zero here, as this layer has at least one feature.
            done += 1;
            if (progress) progress(done / total, "", progress_arg);
        }
        l.layer.reset();  // its files close
    }
    m_layers.clear();
    out.raw("</Document>\r\n</kml>\r\n");
    // The outcome is known only after closing; on failure the partial document is discarded.
    if (out.close()) return true;
    out.discard();
    return false;
}
