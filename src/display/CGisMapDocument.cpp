// The map document: a map's view, layers, styles and labels as one XML file (".rhv").
#include "display/CGisMapDocument.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "coordinates/CCoordinateSystem.h"
#include "coordinates/CProjection.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CElement.h"
#include "display/symbology/CLabelCache.h"
#include "display/symbology/CLineStyle.h"
#include "display/symbology/CLineSymbol.h"
#include "display/symbology/CPointStyle.h"
#include "display/symbology/CPointSymbol.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBLayer.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBOgrLayer.h"
#include "layers/ZEBShapeLayer.h"
#include "platform/PlatformFile.h"
#include "platform/XmlDocument.h"
#include "vtn/ZEBVtnLayer.h"

using pl::XmlElement;

namespace {

// Sole owner of an object that ZEBObjectReleaser disposes of. The loader keeps layers, projections
// and coordinate systems in these until the map or view takes them through release(), so an early
// return disposes of whatever was not handed over.
template <class T>
using Owned = std::unique_ptr<T, ZEBObjectReleaser>;

// ---- numbers: locale-free, and doubles that read back equal ----

std::string int_text(long long v) { return zeb::format_int(v); }

// The fixed form is tried first and kept only if it parses back to the same double. 0.1 gives
// "0.100000", which reads back equal and is stored. One third gives "0.333333", which does not, so
// "0.3333333333333333" is stored instead.
std::string double_text(double v) {
    // Infinity and NaN are stored as 0, the same value attr_double gives for a non-finite number,
    // so both directions agree.
    if (!std::isfinite(v)) return "0";
    // Six decimals where they hold the value exactly (what older readers and writers use),
    // otherwise the shortest text that reads back as the same double.
    std::string fixed = zeb::format_fixed(v, 6);
    if (zeb::parse_double_prefix(fixed.c_str()) == v) return fixed;
    char buf[64];
    // Without a format or precision, to_chars writes the shortest text that round-trips. That
    // always fits in 64 bytes, so r.ec needs no test. It writes no terminator, hence the string is
    // built from the end pointer.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

int attr_int(const XmlElement& e, const char* name) { return zeb::parse_int_prefix(e.attribute(name).c_str()); }

// Non-finite and unreadable values read as 0.
double attr_double(const XmlElement& e, const char* name) {
    const double v = zeb::parse_double_prefix(e.attribute(name).c_str());
    return std::isfinite(v) ? v : 0.0;
}

// A 0x00BBGGRR colour: decimal, cut to 32 bits.
uint32_t attr_color(const XmlElement& e, const char* name) {
    // Parsed as a double because colours above 2147483647 do not fit a signed 32-bit int.
    const double v = zeb::parse_double_prefix(e.attribute(name).c_str());
    // Written as a negated comparison so that NaN is caught along with zero and negative numbers;
    // converting either NaN or a negative value such as -5 to uint32_t would be undefined.
    if (!(v > 0)) return 0;
    // Too large a value is held at the maximum and does not wrap: 4294967296 gives 0xFFFFFFFF, not
    // 0. Below that the cast drops any fraction, so 255.9 gives 255.
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

void set_int(XmlElement& e, const char* name, long long v) { e.set_attribute(name, int_text(v)); }
void set_double(XmlElement& e, const char* name, double v) { e.set_attribute(name, double_text(v)); }

// Steps of a cartographic pattern a document may ask for: each is a pixel of the pattern, and
// a length beyond this is no line pattern but an allocation request.
constexpr int kMaxPatternLength = 1 << 16;

// ---- projections ----

void write_projection_to_xml(XmlElement& e, CProjection* projection) {
    // The type is stored for every projection, but details follow only for a type 1
    // CGaussProjection, which is also the one type read_projection_to_xml accepts.
    set_int(e, "type", projection->getType());
    auto* gauss = dynamic_cast<CGaussProjection*>(projection);
    if (gauss == nullptr || projection->getType() != 1) return;
    // Kinds 1 and 2 are stored as widths 3 and 6, and the reader maps them back. Any other kind
    // gets no zonewidth, and without one of these two widths the reader restores no projection.
    const int kind = gauss->getGaussType();
    if (kind == 1) set_int(e, "zonewidth", 3);
    else if (kind == 2) set_int(e, "zonewidth", 6);
    // Both branches write custom, line and haszoneno, with 0 for the one that does not apply. The
    // reader looks at custom first and then at only one of the other two.
    if (gauss->getIsCustom()) {
        set_int(e, "custom", 1);
        set_int(e, "haszoneno", 0);
        set_double(e, "line", gauss->getLine());
    } else {
        set_int(e, "custom", 0);
        set_int(e, "line", 0);
        set_int(e, "haszoneno", gauss->getHasZone() ? 1 : 0);
    }
}

// Returns a projection for the caller to take over, or null when the type or zone width is not one
// it can rebuild. Callers treat null as nothing stored and keep the projection they have.
CProjection* read_projection_to_xml(const XmlElement& e) {
    if (attr_int(e, "type") != 1) return nullptr;
    const std::string width = e.attribute("zonewidth");
    int kind = 0;
    if (width == "3") kind = 1;
    else if (width == "6") kind = 2;
    else return nullptr;
    // Only the exact text "0" selects a standard projection; any other text falls through to the
    // custom one with its line. For example, zonewidth 6, custom 0 and haszoneno 1 call
    // createStandardGaussProjection(2, true).
    if (e.attribute("custom") == "0")
        return CGaussProjection::createStandardGaussProjection(kind, e.attribute("haszoneno") == "1");
    return CGaussProjection::createCustomGuassProjection(kind, attr_double(e, "line"));
}

// ---- styles ----

void write_point_array(XmlElement& layer, const POINT* points, int count) {
    // A null array is written as a count of 0 whatever count says, so the loop never touches it
    // and read_point_array returns null with 0 points.
    if (points == nullptr) count = 0;
    set_int(layer, "pointcount", count);
    for (int i = 0; i < count; ++i) {
        XmlElement p = layer.append_child("Point");
        set_int(p, "x", points[i].x);
        set_int(p, "y", points[i].y);
    }
}

// GetType alone chooses the static_cast below, and nothing checks it at run time. A symbol class
// must therefore report the number of its own case. The offsets belong to all kinds and are
// written before the switch.
void write_point_symbol(XmlElement& parent, CPointSymbol* symbol) {
    XmlElement e = parent.append_child("SymbolLayer");
    set_int(e, "symbollayertype", symbol->GetType());
    set_int(e, "offsetx", symbol->get_offx());
    set_int(e, "offsety", symbol->get_offy());
    switch (symbol->GetType()) {
        case 1: {
            CElement* element = static_cast<CPointSymbolFeature*>(symbol)->GetElement();
            // A feature symbol without an element is stored with elementtype 0. read_point_symbol
            // finds no element to build for that number and leaves the symbol out.
            const int type = element ? element->GetType() : 0;
            set_int(e, "elementtype", type);
            if (type == 1) {
                auto* line = static_cast<CElementLine*>(element);
                write_point_array(e, line->GetLine(), line->GetPointCount());
            } else if (type == 2) {
                auto* polygon = static_cast<CElementPolygon*>(element);
                write_point_array(e, polygon->GetPolygon(), polygon->GetPointCount());
            } else if (type == 3) {
                auto* ellipse = static_cast<CElementElliptical*>(element);
                set_int(e, "width", ellipse->GetWidth());
                set_int(e, "height", ellipse->GetHeight());
            }
            break;
        }
        case 3: {
            auto* font = static_cast<CPointSymbolFont*>(symbol);
            e.set_attribute("fontname", zeb::narrow(font->getFontName()));
            set_int(e, "charno", font->getCharCode());
            set_int(e, "angle", font->getFontAngle());
            set_int(e, "fontsize", font->getFontSize());
            set_int(e, "color", font->getColor());
            break;
        }
        case 2: {
            auto* bmp = static_cast<CPointSymbolBmp*>(symbol);
            // bmptype tells the reader which of two attributes to look at: 1 goes with a file
            // path, 0 with a system number. Only the matching one is written.
            set_int(e, "bmptype", bmp->GetFromFile() ? 1 : 0);
            if (bmp->GetFromFile()) e.set_attribute("file", zeb::narrow(bmp->GetFilePath()));
            else set_int(e, "system", bmp->GetSystemNumber());
            break;
        }
        default:
            break;
    }
}

void write_line_symbol(XmlElement& parent, CLineSymbol* symbol) {
    XmlElement e = parent.append_child("SymbolLayer");
    set_int(e, "symbollayertype", symbol->GetType());
    if (symbol->GetType() == 0) {
        set_int(e, "color", symbol->color);
        set_int(e, "width", symbol->width);
    } else if (symbol->GetType() == 1) {
        auto* cart = static_cast<CLineSymbolCartographic*>(symbol);
        set_int(e, "length", cart->GetLength());
        set_int(e, "color", symbol->color);
        set_int(e, "width", symbol->width);
        // One Point child per step of the pattern, in order, with pixel 1 for on and 0 for off. A
        // pattern of on, on, off is stored as length 3 and the pixels 1, 1, 0.
        for (int i = 0; i < cart->GetLength(); ++i) {
            XmlElement p = e.append_child("Point");
            set_int(p, "pixel", cart->GetPointDef(i) ? 1 : 0);
        }
    }
}

// The three children of a style under e.
void write_style_to_xml(XmlElement& e, CStyle* style) {
    // read_style_from_xml compares this tag letter for letter, so the spelling has to change in
    // both places or in neither; otherwise point symbols would be skipped on loading.
    XmlElement points = e.append_child("PointSybmol");
    if (CPointStyle* ps = style->GetPointStyle()) {
        for (int i = 0; i < ps->GetPointSymbolCount(); ++i)
            if (CPointSymbol* s = ps->GetPointSymbol(i)) write_point_symbol(points, s);
    }
    // Written even when the style has no line style. Reading it back then gives the style an empty
    // line style with scale 0.
    XmlElement lines = e.append_child("LineSymbol");
    if (CLineStyle* ls = style->GetLineStyle()) {
        set_double(lines, "scale", ls->GetReferenceScale());
        for (int i = 0; i < ls->GetLineSymbolCount(); ++i)
            if (CLineSymbol* s = ls->GetLineSymbol(i)) write_line_symbol(lines, s);
    } else {
        set_double(lines, "scale", 0);
    }
    XmlElement polygon = e.append_child("PolygonSymbol");
    set_int(polygon, "linewidth", style->GetLineWidth());
    set_int(polygon, "linecolor", style->GetLineColor());
    set_int(polygon, "fillcolor", style->GetFillColor());
}

// The "Point" children of a symbol layer, at most the stored count of them: the count is
// only trusted as far as points are really there.
POINT* read_point_array(const XmlElement& e, int& count) {
    // A negative stored count becomes 0. The smaller of the count and the points present wins:
    // pointcount 5 with three Point children gives 3 points, and pointcount 2 with the same three
    // gives the first 2.
    const int limit = std::max(attr_int(e, "pointcount"), 0);
    std::vector<POINT> points;
    for (XmlElement p = e.first_child(); p && static_cast<int>(points.size()) < limit; p = p.next_sibling())
        if (p.name() == "Point") points.push_back(POINT{attr_int(p, "x"), attr_int(p, "y")});
    // The final number is known only after the walk over the children, which is why the points are
    // gathered in a vector and the block is allocated afterwards at its exact size. No points
    // means null and a count of 0, with no allocation.
    count = static_cast<int>(points.size());
    if (count == 0) return nullptr;
    auto* out = static_cast<POINT*>(ZEBMalloc(points.size() * sizeof(POINT)));
    std::copy(points.begin(), points.end(), out);
    return out;
}

// Rebuilds one symbol from the attributes write_point_symbol stores. Null means an unknown symbol
// or element type; read_style_from_xml then goes on with the next symbol, so one unreadable entry
// does not cost the others.
CPointSymbol* read_point_symbol(const XmlElement& e) {
    CPointSymbol* symbol = nullptr;
    switch (attr_int(e, "symbollayertype")) {
        case 1: {
            CElement* element = nullptr;
            const int type = attr_int(e, "elementtype");
            if (type == 1 || type == 2) {
                int n = 0;
                POINT* points = read_point_array(e, n);
                if (type == 1) element = new CElementLine(points, n);
                else element = new CElementPolygon(points, n);
            } else if (type == 3) {
                element = new CElementElliptical(attr_int(e, "width"), attr_int(e, "height"));
            }
            // Tested before the feature symbol is created, so that nothing has been allocated yet
            // when an unknown elementtype ends the read.
            if (element == nullptr) return nullptr;
            auto* feature = new CPointSymbolFeature;
            feature->SetElement(element);
            symbol = feature;
            break;
        }
        case 3: {
            const std::wstring face = zeb::widen(e.attribute("fontname").c_str());
            auto* font = new CPointSymbolFont(face.c_str(), attr_int(e, "charno"));
            font->setFontAngle(attr_int(e, "angle"));
            font->setFontSize(attr_int(e, "fontsize"));
            font->setColor(attr_color(e, "color"));
            symbol = font;
            break;
        }
        case 2: {
            if (attr_int(e, "bmptype") != 0) {
                const std::wstring file = zeb::widen(e.attribute("file").c_str());
                symbol = new CPointSymbolBmp(file.c_str());
            } else {
                symbol = new CPointSymbolBmp(attr_int(e, "system"));
            }
            break;
        }
        default:
            return nullptr;
    }
    // Every case that reaches this point has made a symbol, since the failing ones return earlier.
    // The offsets can therefore be set once for all kinds.
    symbol->set_offset(attr_int(e, "offsetx"), attr_int(e, "offsety"));
    return symbol;
}

// Type 0 is a simple line and type 1 a cartographic one. Any other type gives null, which the
// caller skips.
CLineSymbol* read_line_symbol(const XmlElement& e) {
    const int type = attr_int(e, "symbollayertype");
    if (type == 0) {
        auto* simple = new CLineSymbolSimple;
        simple->color = attr_color(e, "color");
        simple->width = attr_int(e, "width");
        return simple;
    }
    if (type != 1) return nullptr;
    auto* cart = new CLineSymbolCartographic;
    cart->color = attr_color(e, "color");
    cart->width = attr_int(e, "width");
    // Without a usable length the symbol keeps its one-step solid pattern.
    const int length = std::min(attr_int(e, "length"), kMaxPatternLength);
    // The stored length was capped at 65536 above, and 0 or a negative length leaves the pattern
    // alone. The step index stays below length in both loops that follow.
    if (length >= 1) {
        cart->SetLength(length);
        int i = 0;
        for (XmlElement p = e.first_child(); p && i < length; p = p.next_sibling()) {
            if (p.name() != "Point") continue;
            // The index moves on only for Point children, so other elements leave no gap in the
            // pattern. With length 4 and the pixels 1 and 0, the steps become on, off, off, off.
            cart->SetPointDef(i++, attr_int(p, "pixel") != 0);
        }
        // Steps the document does not give are off.
        for (; i < length; ++i) cart->SetPointDef(i, false);
    }
    return cart;
}

// Fills an existing style from the children of e.
void read_style_from_xml(const XmlElement& e, CStyle* style) {
    // Children are matched by tag, so their order does not matter and unknown tags are ignored. A
    // part whose element is absent keeps what the style already had.
    for (XmlElement c = e.first_child(); c; c = c.next_sibling()) {
        const std::string tag = c.name();
        if (tag == "PointSybmol") {
            CPointStyle* ps = style->GetPointStyle();
            // A style without a point style is given an empty one, which is then fetched back from
            // the style so that the symbols go to the object the style actually holds.
            if (ps == nullptr) {
                style->SetPointStyle(new CPointStyle);
                ps = style->GetPointStyle();
            }
            // Symbols already in the style are dropped first; otherwise the stored ones would be
            // added to them. The line symbols below are handled the same way.
            ps->Clear();
            for (XmlElement s = c.first_child(); s; s = s.next_sibling())
                if (s.name() == "SymbolLayer")
                    if (CPointSymbol* symbol = read_point_symbol(s)) ps->AddPointSymbol(symbol);
        } else if (tag == "LineSymbol") {
            CLineStyle* ls = style->GetLineStyle();
            if (ls == nullptr) {
                style->SetLineStyle(new CLineStyle);
                ls = style->GetLineStyle();
            }
            ls->Clear();
            ls->SetReferenceScale(attr_double(c, "scale"));
            for (XmlElement s = c.first_child(); s; s = s.next_sibling())
                if (s.name() == "SymbolLayer")
                    if (CLineSymbol* symbol = read_line_symbol(s)) ls->AddLineSymbol(symbol);
        } else if (tag == "PolygonSymbol") {
            style->SetLineWidth(attr_int(c, "linewidth"));
            style->SetLineColor(attr_color(c, "linecolor"));
            style->SetFillColor(attr_color(c, "fillcolor"));
        }
    }
}

// ---- renders ----

void write_render(XmlElement& layer, CRender* render) {
    XmlElement e = layer.append_child("Render");
    set_int(e, "rendertype", render->GetType());
    if (render->GetType() == RENDER_SIMPLE) {
        XmlElement style = e.append_child("Style");
        if (CStyle* s = static_cast<CSimpleRender*>(render)->GetStyle()) write_style_to_xml(style, s);
        return;
    }
    // Every render that is not RENDER_SIMPLE is taken for a CGroupRender without a check. A new
    // render type needs its own branch before this cast, and one in read_render as well.
    auto* group = static_cast<CGroupRender*>(render);
    XmlElement def = e.append_child("GroupRenderDefine");
    set_int(def, "fieldindex", group->GetFieldIndex());
    // The group's own style goes inside GroupRenderDefine, while each class gets a sibling Style
    // element carrying its key. read_render tells the two apart by tag.
    if (CStyle* s = group->GetStyle()) write_style_to_xml(def, s);
    for (int i = 0; i < group->GetStyleCount(); ++i) {
        XmlElement style = e.append_child("Style");
        style.set_attribute("key", zeb::narrow(group->GetValue(i)));
        if (CStyle* s = group->GetStyle(i)) write_style_to_xml(style, s);
    }
}

CRender* read_render(const XmlElement& e) {
    // The writer stores the render's type number here. 0 is read as the simple render, and any
    // other number builds a group render, so this function never returns null.
    if (attr_int(e, "rendertype") == 0) {
        auto* simple = new CSimpleRender;
        // The first child is used whatever its tag. With no child, the render keeps the style it
        // was constructed with.
        if (XmlElement first = e.first_child()) read_style_from_xml(first, simple->GetStyle());
        return simple;
    }
    // The render is made with the field of its definition, so that classes stored before
    // it (or without one) still have a render to go to.
    const XmlElement def = e.child("GroupRenderDefine");
    auto* group = new CGroupRender(def ? attr_int(def, "fieldindex") : 0);
    for (XmlElement c = e.first_child(); c; c = c.next_sibling()) {
        if (c.name() == "GroupRenderDefine") {
            read_style_from_xml(c, group->GetStyle());
        } else {
            const std::wstring key = zeb::widen(c.attribute("key").c_str());
            auto* style = new CStyle;
            // The style joins the group while still empty and is filled through the same pointer
            // on the next line. This relies on Add keeping that very object and not a copy.
            group->Add(key.c_str(), style);
            read_style_from_xml(c, style);
        }
    }
    return group;
}

// ---- layers ----

void write_layer(XmlElement& root, ZEBLayer* layer, const std::string& folder) {
    // The element is appended before the layer's kind is known. A layer that is neither raster nor
    // feature leaves it without attributes, and read_layer passes over it.
    XmlElement e = root.append_child("Layer");
    const std::string name = zeb::document_relative_path(layer->GetName() ? layer->GetName() : "", folder);
    const char* caption = layer->GetCaption() ? layer->GetCaption() : "";
    if (layer->GetType() == LAYER_TYPE_RASTER) {
        // read_layer compares this number with LAYER_TYPE_RASTER, and the 1 written for feature
        // layers with LAYER_TYPE_FEATURE. The constants and these literals have to stay equal.
        set_int(e, "layertype", 2);
        e.set_attribute("layername", name);
        e.set_attribute("layercaption", caption);
        return;
    }
    // Both the reported type and the actual class must fit. read_layer_settings applies the same
    // double test, so the feature-only attributes are written and read for the same layers.
    auto* feature = layer->GetType() == LAYER_TYPE_FEATURE ? dynamic_cast<ZEBFeatureLayer*>(layer) : nullptr;
    if (feature == nullptr) return;
    set_int(e, "layertype", 1);
    e.set_attribute("layername", name);
    e.set_attribute("layercaption", caption);
    set_int(e, "visible", layer->GetVisible() ? 1 : 0);
    set_double(e, "minscale", layer->GetMinScale());
    set_double(e, "maxscale", layer->GetMaxScale());
    set_int(e, "featurelayertype", feature->GetFeatureLayerType());
    set_int(e, "spatialindex", feature->get_spatial_index_engine() ? 1 : 0);
    if (CProjection* p = feature->getProjection()) {
        set_int(e, "projectiontype", p->getType());
        // The projection itself, where the reader restores it from.
        XmlElement pe = e.append_child("Projection");
        write_projection_to_xml(pe, p);
    }
    if (feature->GetFeatureLayerType() == FEATURE_LAYER_MEMORY) e.append_child("MemoryFieldSet");
    // A negative index means the layer has no label field. No Label element is written then, and
    // on loading the layer's label settings are left as they are.
    if (feature->GetLabelIndex() >= 0) {
        XmlElement label = e.append_child("Label");
        set_int(label, "fieldindex", feature->GetLabelIndex());
        set_double(label, "minscale", feature->GetLabelMinScale());
        set_double(label, "maxscale", feature->GetLabelMaxScale());
        if (CLabelCache* cache = feature->GetLabelCache()) {
            set_int(label, "allowsame", cache->allow_same ? 1 : 0);
            set_int(label, "arrangement", cache->arrangement);
            set_int(label, "fontsize", cache->font_size);
            set_int(label, "level", cache->level);
        }
    }
    if (CRender* render = feature->GetRender()) write_render(e, render);
}

// The existing data file "name.ext" (any letter case of ext), or "" when there is none.
std::string existing_companion(const std::string& name, const char* ext) {
    // The name comes without its extension: "roads" with "shp" is looked up as "roads.shp". A
    // directory found under that name does not count as a data file.
    const std::string path = zeb::resolve_companion(name + "." + ext, ext);
    return pl::is_regular_file(path) ? path : std::string();
}

// Reopens one layer of a document. Raster layers go through the layer factory.
ZEBLayer* open_document_layer(int layer_type, int feature_type, const std::string& name) {
    if (name.empty()) return nullptr;
    if (layer_type == LAYER_TYPE_RASTER) return ZEBLayer::open(name.c_str());
    if (layer_type != LAYER_TYPE_FEATURE) return nullptr;
    switch (feature_type) {
        case FEATURE_LAYER_SHAPE: {
            const std::string shp = existing_companion(name, "shp");
            return shp.empty() ? nullptr : ZEBShapeLayer::open(shp.c_str());
        }
        case FEATURE_LAYER_VTN: {
            // The document holds the set's name; the set opens from its main file.
            const std::string gsf = existing_companion(name, "gsf");
            return gsf.empty() ? nullptr : ZEBVtnLayer::open(gsf.c_str());
        }
        case FEATURE_LAYER_OGR: {
            // The name has lost its extension: the first data file of a kind the GIS library
            // reads here.
            for (const char* ext : {"shp", "tab", "mif", "dxf"}) {
                // The order of the list decides when several files share the name: with roads.shp
                // and roads.tab present, the first is opened. If it exists but does not open, the
                // loop goes on to the next kind.
                const std::string path = existing_companion(name, ext);
                if (path.empty()) continue;
                if (ZEBOgrLayer* layer = ZEBOgrLayer::open(path.c_str())) return layer;
            }
            return nullptr;
        }
        default:
            return nullptr;
    }
}

// What a document holds, gathered before the map is touched.
struct Document {
    int angle = 0;
    // Tells a stored bound from none, so that from_rhv leaves the view's extent alone when the
    // document has no Bound element.
    bool has_bound = false;
    ZEBEnvlopeD bound;
    Owned<CProjection> projection;
    // Kept apart from the pointer because an element of unknown type sets this to true with a null
    // system. from_rhv then passes null to the view, whereas with no element at all the view keeps
    // its coordinate system.
    bool has_coordinate_system = false;
    Owned<CCoordinateSystem> coordinate_system;
    std::vector<Owned<ZEBLayer>> layers;
    bool complete = true;  // false once a stored layer could not be reopened
};

void read_layer_settings(const XmlElement& e, ZEBLayer* layer) {
    // The caption is the only setting a raster layer stores, so it is applied before the test that
    // returns for anything but feature layers.
    layer->SetCaption(e.attribute("layercaption").c_str());
    auto* feature = layer->GetType() == LAYER_TYPE_FEATURE ? dynamic_cast<ZEBFeatureLayer*>(layer) : nullptr;
    if (feature == nullptr) return;
    layer->SetVisible(attr_int(e, "visible") != 0);
    layer->SetMinScale(attr_double(e, "minscale"));
    layer->SetMaxScale(attr_double(e, "maxscale"));
    for (XmlElement c = e.first_child(); c; c = c.next_sibling()) {
        const std::string tag = c.name();
        if (tag == "Projection") {
            // A stored projection that cannot be rebuilt leaves the layer with the one it got when
            // it was opened.
            if (CProjection* p = read_projection_to_xml(c)) feature->setProjection(p);
        } else if (tag == "Render") {
            feature->SetRender(read_render(c));
        } else if (tag == "Label") {
            feature->SetLabelIndex(attr_int(c, "fieldindex"));
            feature->SetLabelMinScale(attr_double(c, "minscale"));
            feature->SetLabelMaxScale(attr_double(c, "maxscale"));
            if (CLabelCache* cache = feature->GetLabelCache()) {
                cache->allow_same = attr_int(c, "allowsame") != 0;
                cache->arrangement = attr_int(c, "arrangement");
                cache->font_size = attr_int(c, "fontsize");
                cache->level = attr_int(c, "level");
            }
        }
    }
}

void read_layer(const XmlElement& e, const std::string& folder, Document& doc) {
    const int layer_type = attr_int(e, "layertype");
    const int feature_type = attr_int(e, "featurelayertype");
    // In-memory layers hold no file, and an empty element stands for a layer of no stored kind.
    const bool reopenable = layer_type == LAYER_TYPE_RASTER ||
                            (layer_type == LAYER_TYPE_FEATURE &&
                             (feature_type == FEATURE_LAYER_SHAPE || feature_type == FEATURE_LAYER_VTN ||
                              feature_type == FEATURE_LAYER_OGR));
    if (!reopenable) return;
    const std::string name = zeb::document_absolute_path(e.attribute("layername"), folder);
    Owned<ZEBLayer> layer(open_document_layer(layer_type, feature_type, name));
    if (!layer) {
        // One missing data file does not stop the load. The remaining layers are still read, and
        // the flag surfaces only as the return value of from_rhv.
        doc.complete = false;
        return;
    }
    read_layer_settings(e, layer.get());
    doc.layers.push_back(std::move(layer));
}

CCoordinateSystem* read_coordinate_system(const XmlElement& e) {
    switch (attr_int(e, "coordinatesystemtype")) {
        case 1:
            return new CCoordinateSystem_BEIJING54;
        case 2:
            return new CCoordinateSystem_XIAN80;
        case 3:
            return new CCoordinateSystem_WGS84;
        // 9999 marks a custom system, the one type for which save_rhv also stores the name and the
        // a and f values. The other types are fully given by their number.
        case 9999: {
            const std::wstring name = zeb::widen(e.attribute("name").c_str());
            return new CCoordinateSystem_CUSTOM(name.c_str(), attr_double(e, "a"), attr_double(e, "f"));
        }
        default:
            return nullptr;
    }
}

// Fails only when the XML itself cannot be loaded. Layers that do not open are recorded in
// doc.complete, and the map is not touched here.
bool read_document(const std::string& path, Document& doc) {
    pl::XmlDocument xml;
    if (!xml.load_file(path)) return false;
    const std::string folder = zeb::document_folder(path);
    const XmlElement root = xml.root();
    doc.angle = attr_int(root, "angle");
    for (XmlElement c = root.first_child(); c; c = c.next_sibling()) {
        const std::string tag = c.name();
        if (tag == "Bound") {
            const double v[4] = {attr_double(c, "minx"), attr_double(c, "miny"), attr_double(c, "maxx"),
                                 attr_double(c, "maxy")};
            doc.bound = ZEBEnvlopeD(v[0], v[1], v[2], v[3]);
            doc.bound.valid = true;
            doc.has_bound = true;
        } else if (tag == "Projection") {
            if (CProjection* p = read_projection_to_xml(c)) doc.projection.reset(p);
        } else if (tag == "CoordinateSystem") {
            doc.has_coordinate_system = true;
            doc.coordinate_system.reset(read_coordinate_system(c));
        } else {
            // Any tag not handled above is tried as a layer. read_layer judges by the layertype
            // attribute and not by the tag, and ignores elements without a kind it can reopen.
            read_layer(c, folder, doc);
        }
    }
    return true;
}

}  // namespace

namespace zeb {

// Saving and loading both derive the folder here, and the result must be absolute and normalized
// because names are compared with it as plain text. With /home as the working directory,
// "maps/../data/town.rhv" gives "/home/data".
std::string document_folder(const std::string& document_path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(document_path), ec);
    // If the absolute path cannot be determined, the path is used as given, and the folder may
    // then be relative or empty.
    if (ec) p = std::filesystem::path(document_path);
    std::string folder = p.lexically_normal().parent_path().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The leading "../" is a marker for the document's own folder, not its parent. With the folder
// "/data/maps", "/data/maps/roads/a" is stored as "../roads/a". The prefix ends in a slash so that
// "/data/maps2/a" does not match. document_absolute_path undoes exactly this, so the two must
// change together.
std::string document_relative_path(const std::string& name, const std::string& folder) {
    if (name.empty() || folder.empty()) return name;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(name), ec);
    const std::string full = ec ? name : p.lexically_normal().string();
    const std::string prefix = folder == "/" ? folder : folder + "/";
    // Only a name inside the folder becomes relative; any other keeps its full path.
    if (full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0)
        return "../" + full.substr(prefix.size());
    return full;
}

std::string document_absolute_path(const std::string& stored, const std::string& folder) {
    std::string name = stored;
    // Documents written elsewhere separate with '\'.
    std::replace(name.begin(), name.end(), '\\', '/');
    // The marker is replaced by the folder the document is in now, so a document moved along with
    // its data still finds it: "../roads/a" read from "/new" gives "/new/roads/a". Only the first
    // "../" is removed, and a name that is nothing but "../" stays as it is.
    if (name.size() > 3 && name.compare(0, 3, "../") == 0) {
        const std::string rest = name.substr(3);
        return folder == "/" ? "/" + rest : folder + "/" + rest;
    }
    // Names without the marker are not joined to the folder; only their separators have changed.
    return name;
}

}  // namespace zeb

// The XML is built entirely in memory, and the file is written only by the last call, whose result
// is returned. A null or empty path is refused at once.
bool CGisMap::save_rhv(const wchar_t* path) {
    if (path == nullptr || *path == 0) return false;
    const std::string file = zeb::narrow(path);
    const std::string folder = zeb::document_folder(file);
    pl::XmlDocument xml;
    XmlElement root = xml.reset("Layers");
    set_int(root, "angle", m_view->get_angle());
    // A view without a frame shows nothing yet: its layers' extent stands for what it will show,
    // and with no extent at all no bound is stored (a reader then fits the view to its layers).
    const bool framed = m_view->get_frame_width() > 0 && m_view->get_frame_height() > 0;
    const ZEBEnvlopeD e = framed ? m_view->get_envlope() : m_view->get_envlope_full();
    if (e.valid) {
        XmlElement bound = root.append_child("Bound");
        set_double(bound, "minx", e.minx);
        set_double(bound, "miny", e.miny);
        set_double(bound, "maxx", e.maxx);
        set_double(bound, "maxy", e.maxy);
    }
    if (CProjection* p = m_view->get_projection()) {
        XmlElement pe = root.append_child("Projection");
        write_projection_to_xml(pe, p);
    }
    if (CCoordinateSystem* cs = m_view->get_coordinateSystem()) {
        XmlElement ce = root.append_child("CoordinateSystem");
        set_int(ce, "coordinatesystemtype", cs->getType());
        if (cs->getType() == 9999) {
            ce.set_attribute("name", zeb::narrow(cs->getName()));
            set_double(ce, "a", cs->getA());
            set_double(ce, "f", cs->getF());
        }
    }
    // Layers are written in map order, and from_rhv adds them in document order, so their sequence
    // survives a round trip.
    for (ZEBLayer* layer : m_layers) write_layer(root, layer, folder);
    return xml.save_file(file, true);
}

bool CGisMap::from_rhv(const wchar_t* path) {
    if (path == nullptr || *path == 0) return false;
    // The whole document is read and its layers opened first: a file that cannot be read
    // leaves the map as it was.
    Document doc;
    // Last point at which a failure leaves the map unchanged. After it the old layers are removed
    // from the end, so the index of a layer still to be removed never shifts.
    if (!read_document(zeb::narrow(path), doc)) return false;
    while (get_layer_count() > 0) remove_layer(get_layer_count() - 1);
    m_view->set_angle(doc.angle);
    if (doc.projection) m_view->set_projection(doc.projection.release());
    if (doc.has_coordinate_system) m_view->set_coordinateSystem(doc.coordinate_system.release());
    for (auto& layer : doc.layers) {
        // The map owns the layer only once add_layer returns an index of 0 or more. On a negative
        // result the pointer is not released, and the layer is disposed of together with doc.
        if (add_layer(layer.get()) >= 0) layer.release();
    }
    // Set after the layers, so that the stored bound has the last word over any extent the view
    // may take on while they are added.
    if (doc.has_bound) m_view->set_envlope(doc.bound);
    // False here does not mean an unchanged map: the document has been loaded, but at least one
    // stored layer could not be reopened.
    return doc.complete;
}
