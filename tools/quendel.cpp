// Command-line host: a thin program over the library's exported functions, called as any host
// would call them.
#include <cerrno>
#include <cmath>
#include <memory>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <cpl_error.h>

#include "convert/QuendelConvertDll.h"
#include "convert/ZEBDataConvectorDxf2Shp.h"
#include "convert/ZEBDataConvectorDxf2Vtn.h"
#include "convert/ZEBDataConvectorShp2Vtn.h"
#include "convert/ZEBDataConvectorTif2Glx.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CLabelCache.h"
#include "display/symbology/CPointStyle.h"
#include "display/symbology/CPointSymbol.h"
#include "display/symbology/CElement.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBSpatialIndexEngineFile.h"

namespace {

constexpr const char* kVersion = "0.1.0";

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: quendel [--progress] COMMAND ARGS...\n"
                 "\n"
                 "commands:\n"
                 "  shp2vtn SRC.shp DST.gsf [--levels N]   shapefile to VTN set (default 4 levels)\n"
                 "  vtn2shp SRC.gsf DST.shp                VTN set to shapefile\n"
                 "  fields PATH                            field names of a .shp or .gsf\n"
                 "  dxf2shp SRC.dxf DST.shp KIND           KIND: points, lines or polygons\n"
                 "  dxf2vtn SRC.dxf [--levels N]           DXF to VTN sets beside the DXF\n"
                 "  tif2glx SRC DST.glx                    raster to GLX pyramid\n"
                 "  render OUT.png SRC.shp [SRC.shp ...]   draw the layers (first at the bottom) into a PNG\n"
                 "      [--size WxH]                       picture size in pixels (default 1024x768)\n"
                 "      [--extent MINX,MINY,MAXX,MAXY]     area shown (default: every layer)\n"
                 "      [--label FIELD]                    label every layer by that field\n"
                 "      [--fill RRGGBB] [--line RRGGBB]    polygon and point fill; outline and line colour\n"
                 "\n"
                 "options:\n"
                 "  --progress   show progress while converting\n"
                 "  --help       this text\n"
                 "  --version    the library version\n");
}

bool ends_with_ci(const std::string& s, const char* ext) {
    const std::size_t n = std::strlen(ext);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "quendel: %s\n", message.c_str());
    return 1;
}

// The conversions report only success or failure, so a source that cannot be read at all is
// named here, with the system's reason.
bool readable(const std::string& path, std::string& reason) {
    if (::access(path.c_str(), R_OK) == 0) return true;
    reason = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
}

// Takes "--levels N" out of args; false when N is missing or not a number in 1..12.
bool take_levels(std::vector<std::string>& args, int& levels) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--levels") continue;
        if (i + 1 >= args.size()) return false;
        char* end = nullptr;
        long v = std::strtol(args[i + 1].c_str(), &end, 10);
        if (end == args[i + 1].c_str() || *end != '\0' || v < 1 || v > 12) return false;
        levels = static_cast<int>(v);
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    return true;
}

int cmd_fields(const std::vector<std::string>& args) {
    if (args.size() != 1) return fail("fields takes one path");
    // Large enough for every name of the widest dBASE table and its separators.
    std::vector<char> buffer(65536, '\0');
    int count = 0;
    const std::string& path = args[0];
    std::string reason;
    if (!readable(path, reason)) return fail(reason);
    int ok = 0;
    if (ends_with_ci(path, "gsf")) ok = ListVtnFieldName(path.c_str(), buffer.data(), &count);
    else ok = ListShpFieldName(path.c_str(), buffer.data(), &count);
    if (!ok) return fail("cannot open '" + path + "' as a shapefile or VTN set");
    std::printf("%d field%s: %s\n", count, count == 1 ? "" : "s", buffer.data());
    return 0;
}


// ---- render ----

struct RenderOptions {
    std::string out;
    std::vector<std::string> sources;
    int width = 1024;
    int height = 768;
    bool hasExtent = false;
    double extent[4] = {0, 0, 0, 0};
    std::string label;
    bool hasFill = false, hasLine = false;
    unsigned long fill = 0, line = 0;
};

bool parse_int(const std::string& s, int& v) {
    char* end = nullptr;
    errno = 0;
    const long x = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || end != s.c_str() + s.size() || errno != 0 || x < 1 || x > 16384) return false;
    v = static_cast<int>(x);
    return true;
}

// RRGGBB (an optional leading '#') to the library's 0x00BBGGRR.
bool parse_color(std::string s, unsigned long& c) {
    if (!s.empty() && s[0] == '#') s.erase(0, 1);
    if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
    c = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
    return true;
}

bool parse_extent(const std::string& s, double* e) {
    const char* p = s.c_str();
    for (int k = 0; k < 4; ++k) {
        char* end = nullptr;
        e[k] = std::strtod(p, &end);
        if (end == p || !std::isfinite(e[k])) return false;
        p = end;
        if (k < 3) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return *p == '\0';
}

// Empty when the options are sound, else the message.
std::string parse_render(const std::vector<std::string>& args, RenderOptions& o) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--size" || a == "--extent" || a == "--label" || a == "--fill" || a == "--line";
        if (!takesValue) {
            if (a.size() > 1 && a[0] == '-' && a[1] == '-') return "unknown option '" + a + "'";
            positional.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) return a + " needs a value";
        const std::string& v = args[++i];
        if (a == "--size") {
            const std::size_t x = v.find_first_of("xX");
            if (x == std::string::npos || !parse_int(v.substr(0, x), o.width) || !parse_int(v.substr(x + 1), o.height))
                return "--size takes WxH, each from 1 to 16384";
        } else if (a == "--extent") {
            if (!parse_extent(v, o.extent)) return "--extent takes MINX,MINY,MAXX,MAXY";
            if (!(o.extent[0] < o.extent[2] && o.extent[1] < o.extent[3]))
                return "--extent needs MINX below MAXX and MINY below MAXY";
            o.hasExtent = true;
        } else if (a == "--label") {
            if (v.empty()) return "--label needs a field name";
            o.label = v;
        } else if (a == "--fill") {
            if (!parse_color(v, o.fill)) return "--fill takes a colour RRGGBB";
            o.hasFill = true;
        } else {
            if (!parse_color(v, o.line)) return "--line takes a colour RRGGBB";
            o.hasLine = true;
        }
    }
    if (positional.size() < 2) return "render takes OUT.png SRC [SRC ...]";
    o.out = positional[0];
    if (!ends_with_ci(o.out, ".png")) return "the picture must end in .png";
    o.sources.assign(positional.begin() + 1, positional.end());
    return "";
}

// Opens a source as a layer of the map. A spatial index beside a shapefile (name + ".wcx")
// is used when present, and rebuilt when it no longer fits the data.
ZEBLayer* open_source_layer(const std::string& path, std::string& reason) {
    if (!readable(path, reason)) return nullptr;
    if (ends_with_ci(path, ".shp")) {
        ZEBShapeLayer* layer = ZEBShapeLayer::open(path.c_str());
        if (layer == nullptr) {
            reason = "cannot open '" + path + "' as a shapefile";
            return nullptr;
        }
        const std::string wcx = std::string(layer->GetName()) + ".wcx";
        if (::access(wcx.c_str(), F_OK) == 0)
            layer->set_spatial_index_engine(ZEBSpatialIndexEngineFactory::open_or_create(wcx.c_str(), layer));
        return layer;
    }
    reason = "'" + path + "' is not a layer this host can draw (.shp)";
    return nullptr;
}

int field_index(ZEBFeatureLayer* layer, const std::string& name) {
    for (unsigned i = 0; i < layer->get_field_count(); ++i) {
        const char* f = layer->get_field_name(i);
        if (f != nullptr && strcasecmp(f, name.c_str()) == 0) return static_cast<int>(i);
    }
    return -1;
}

// A simple render in the map's colours: pale land with grey borders, dark lines, small red
// points, unless the options name colours.
void style_layer(ZEBFeatureLayer* layer, const RenderOptions& o) {
    const int type = layer->get_layer_geometry_type() % 10;
    const bool points = type == 1 || type == 8;
    auto* pointStyle = new CPointStyle;
    if (auto* sym = dynamic_cast<CPointSymbolFeature*>(pointStyle->GetPointSymbol(0))) {
        sym->SetElement(new CElementElliptical(7, 7));
        sym->pen_color = o.hasLine ? static_cast<uint32_t>(o.line) : pl::rgb(0x40, 0x00, 0x00);
        sym->brush_color = o.hasFill && points ? static_cast<uint32_t>(o.fill) : pl::rgb(0xC8, 0x28, 0x28);
    }
    const unsigned long lineColor =
        o.hasLine ? o.line : (type == 3 ? pl::rgb(0x40, 0x40, 0x40) : pl::rgb(0x8C, 0x8C, 0x8C));
    const unsigned long fillColor = o.hasFill ? o.fill : pl::rgb(0xF2, 0xEF, 0xE0);
    auto* style = new CStyle(1, lineColor, fillColor, pointStyle);
    if (CLineStyle* ls = style->GetLineStyle())
        if (CLineSymbol* sym = ls->GetLineSymbol(0)) sym->color = static_cast<uint32_t>(lineColor);
    auto* render = new CSimpleRender;
    render->SetStyle(style);
    layer->SetRender(render);
}

int cmd_render(const std::vector<std::string>& args) {
    RenderOptions o;
    const std::string problem = parse_render(args, o);
    if (!problem.empty()) return fail(problem);
    auto* view = new CDisplayCondition;
    view->set_frame(o.width, o.height);
    std::unique_ptr<CGisMap, void (*)(CGisMap*)> map(new CGisMap(L"map", view),
                                                     [](CGisMap* m) { ZEBReleaseObject(m); });
    std::string reason;
    for (const std::string& src : o.sources) {
        ZEBLayer* layer = open_source_layer(src, reason);
        if (layer == nullptr) return fail(reason);
        if (layer->GetType() == LAYER_TYPE_FEATURE) {
            auto* f = static_cast<ZEBFeatureLayer*>(layer);
            style_layer(f, o);
            if (!o.label.empty()) {
                const int field = field_index(f, o.label);
                if (field < 0) {
                    ZEBReleaseObject(layer);
                    return fail("'" + src + "' has no field '" + o.label + "'");
                }
                f->SetLabelIndex(field);
                // One label per feature, not one per island or line piece.
                if (CLabelCache* labels = f->GetLabelCache()) labels->allow_same = false;
            }
        }
        map->add_layer(layer);
    }
    if (o.hasExtent) view->set_envlope(ZEBEnvlopeD(o.extent[0], o.extent[1], o.extent[2], o.extent[3]));
    CDrawWork work;
    work.BeginWork(map.get());
    const bool drawn = work.DrawMap();
    work.EndWork();
    if (!drawn) return fail("drawing the map failed");
    if (!work.SaveFrontPng(o.out)) return fail("cannot write '" + o.out + "'");
    return 0;
}

}  // namespace

// GDAL's warnings (laundered field names and the like) are noise for a user of the host; its
// errors still reach standard error.
void CPL_STDCALL report_gdal_errors(CPLErr level, CPLErrorNum, const char* message) {
    if (level >= CE_Failure) std::fprintf(stderr, "quendel: %s\n", message);
}

int main(int argc, char** argv) {
    CPLSetErrorHandler(report_gdal_errors);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool progress = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--progress") {
            progress = true;
            it = args.erase(it);
        } else if (*it == "--help" || *it == "-h") {
            usage(stdout);
            return 0;
        } else if (*it == "--version") {
            std::printf("quendel %s\n", kVersion);
            return 0;
        } else {
            ++it;
        }
    }
    if (args.empty()) {
        usage(stderr);
        return 2;
    }
    const std::string cmd = args.front();
    args.erase(args.begin());
    if (progress) ConvertOpenProcess();

    int levels = 4;
    std::string reason;
    if (cmd == "shp2vtn") {
        if (!take_levels(args, levels)) return fail("--levels takes a number from 1 to 12");
        if (args.size() != 2) return fail("shp2vtn takes SRC.shp DST.gsf");
        if (!ends_with_ci(args[1], ".gsf")) return fail("the VTN target must end in .gsf");
        if (!readable(args[0], reason)) return fail(reason);
        if (!ConvertShpToVtn(args[0].c_str(), args[1].c_str(), levels))
            return fail("converting '" + args[0] + "' to '" + args[1] + "' failed");
        return 0;
    }
    if (cmd == "vtn2shp") {
        if (args.size() != 2) return fail("vtn2shp takes SRC.gsf DST.shp");
        if (!ends_with_ci(args[1], ".shp")) return fail("the shapefile target must end in .shp");
        if (!readable(args[0], reason)) return fail(reason);
        if (!ConvertVtnToShp(args[0].c_str(), args[1].c_str()))
            return fail("converting '" + args[0] + "' to '" + args[1] + "' failed");
        return 0;
    }
    if (cmd == "fields") return cmd_fields(args);
    if (cmd == "dxf2shp") {
        if (args.size() != 3) return fail("dxf2shp takes SRC.dxf DST.shp KIND");
        int kind = args[2] == "points" ? 1 : args[2] == "lines" ? 2 : args[2] == "polygons" ? 3 : 0;
        if (kind == 0) return fail("KIND is points, lines or polygons");
        if (!ends_with_ci(args[1], ".shp")) return fail("the shapefile target must end in .shp");
        if (!readable(args[0], reason)) return fail(reason);
        if (!ConvertDxfToShp(args[0].c_str(), args[1].c_str(), kind))
            return fail("converting '" + args[0] + "' to '" + args[1] + "' failed");
        return 0;
    }
    if (cmd == "dxf2vtn") {
        if (!take_levels(args, levels)) return fail("--levels takes a number from 1 to 12");
        if (args.size() != 1) return fail("dxf2vtn takes SRC.dxf");
        if (!readable(args[0], reason)) return fail(reason);
        if (!ConvertDxfToVtn(args[0].c_str(), "", levels)) return fail("converting '" + args[0] + "' failed");
        return 0;
    }
    if (cmd == "render") return cmd_render(args);
    if (cmd == "tif2glx") {
        if (args.size() != 2) return fail("tif2glx takes SRC DST.glx");
        if (!readable(args[0], reason)) return fail(reason);
        if (!ConvertTifToGlx(args[0].c_str(), args[1].c_str()))
            return fail("converting '" + args[0] + "' to '" + args[1] + "' failed");
        return 0;
    }
    std::fprintf(stderr, "quendel: unknown command '%s'\n", cmd.c_str());
    usage(stderr);
    return 2;
}
