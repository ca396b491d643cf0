// Command-line host: a thin program over the library's exported functions, called as any host
// would call them.
#include <algorithm>
#include <cerrno>
#include <cmath>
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
#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "layers/ZEBBTree.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBTqbDriver.h"
#include "vtn/ZEBVtnLayer.h"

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
                 "  query SRC \"EXPR\" [--index FIELD]       feature numbers whose attributes match\n"
                 "  pick SRC X,Y [--tolerance T] [--where \"EXPR\"]\n"
                 "  pick SRC --polygon X1,Y1,X2,Y2,... [--where \"EXPR\"]\n"
                 "                                         features near a point or meeting a polygon\n"
                 "                                         (SRC: .shp or .gsf; numbers 0-based, one a line)\n"
                 "\n"
                 "options:\n"
                 "  --progress   show progress while converting (and while query builds its index)\n"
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

struct LayerHolder {
    ZEBFeatureLayer* layer = nullptr;
    ~LayerHolder() { ZEBReleaseObject(layer); }
};

// A shapefile or a VTN set as a feature layer.
bool open_layer(const std::string& path, LayerHolder& holder, std::string& reason) {
    if (!readable(path, reason)) return false;
    if (ends_with_ci(path, ".gsf")) holder.layer = ZEBVtnLayer::open(path.c_str());
    else holder.layer = ZEBShapeLayer::open(path.c_str());
    if (!holder.layer) reason = "cannot open '" + path + "' as a shapefile or VTN set";
    return holder.layer != nullptr;
}

// Takes "NAME VALUE" out of args; false when the value is missing.
bool take_option(std::vector<std::string>& args, const char* name, std::string& value, bool& present) {
    present = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name) continue;
        if (i + 1 >= args.size()) return false;
        value = args[i + 1];
        present = true;
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    return true;
}

bool parse_number(const std::string& text, double& v) {
    std::size_t used = 0;
    v = zeb::parse_double_prefix(text.c_str(), &used);
    return used == text.size() && used > 0 && std::isfinite(v);
}

// "X1,Y1,X2,Y2,...": false unless an even count of numbers.
bool parse_points(const std::string& text, std::vector<_ZEB_POINT_D>& points) {
    std::vector<double> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        double v;
        if (!parse_number(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v))
            return false;
        values.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() % 2) return false;
    for (std::size_t i = 0; i < values.size(); i += 2) points.emplace_back(values[i], values[i + 1]);
    return true;
}

void print_ids(const std::vector<int>& ids, int n) {
    for (int i = 0; i < n; ++i) std::printf("%d\n", ids[std::size_t(i)]);
}

int cmd_query(std::vector<std::string> args, bool progress) {
    std::string field;
    bool indexed = false;
    if (!take_option(args, "--index", field, indexed)) return fail("--index takes a field name");
    if (args.size() != 2) return fail("query takes SRC \"EXPR\" [--index FIELD]");
    LayerHolder h;
    std::string reason;
    if (!open_layer(args[0], h, reason)) return fail(reason);
    if (indexed) {
        int f = -1;
        for (unsigned i = 0; i < h.layer->get_field_count(); ++i)
            if (field == h.layer->get_field_name(i)) f = int(i);
        if (f < 0) return fail("no field '" + field + "' in '" + args[0] + "'");
        // The index is built in memory: the command never writes beside the source.
        ZEBTqbDriver* mem = ZEBTqbDriver::create_tqb_driver(nullptr, 2, false);
        auto report = [](int done, int total) {
            std::fprintf(stderr, "\rindexing %d/%d", done, total);
            if (done == total) std::fprintf(stderr, "\n");
            return 0;
        };
        if (!mem || ZEBBTreeTqb::build_field_index(h.layer, unsigned(f), mem, 64, progress ? +report : nullptr) < 0) {
            ZEBReleaseObject(mem);
            return fail("cannot index field '" + field + "' (its type takes no index)");
        }
        ZEBTqbDriver* old = h.layer->get_tqb_driver();
        h.layer->set_tqb_driver(mem);
        ZEBReleaseObject(old);
    }
    std::wstring expr = zeb::widen(args[1].c_str());
    std::vector<int> ids(std::size_t(std::max(h.layer->GetGeometryCount(), 0)) + 1);
    int n = 0;
    if (!h.layer->SearchBySQL(expr.data(), ids.data(), n)) return fail("malformed expression: " + args[1]);
    print_ids(ids, n);
    return 0;
}

int cmd_pick(std::vector<std::string> args) {
    std::string tol, poly, where;
    bool hasTol = false, hasPoly = false, hasWhere = false;
    if (!take_option(args, "--tolerance", tol, hasTol)) return fail("--tolerance takes a number");
    if (!take_option(args, "--polygon", poly, hasPoly)) return fail("--polygon takes X1,Y1,X2,Y2,...");
    if (!take_option(args, "--where", where, hasWhere)) return fail("--where takes an expression");
    if (hasPoly ? args.size() != 1 : args.size() != 2)
        return fail("pick takes SRC X,Y [--tolerance T] or SRC --polygon X1,Y1,...");
    LayerHolder h;
    std::string reason;
    if (!open_layer(args[0], h, reason)) return fail(reason);
    std::vector<_ZEB_POINT_D> pts;
    std::wstring sql = zeb::widen(where.c_str());
    wchar_t* sqlp = hasWhere ? sql.data() : nullptr;
    std::vector<int> ids(std::size_t(std::max(h.layer->GetGeometryCount(), 0)) + 1);
    int n = 0;
    bool ok;
    if (hasPoly) {
        if (!parse_points(poly, pts) || pts.size() < 3) return fail("--polygon takes at least 3 points X1,Y1,X2,Y2,...");
        ok = h.layer->SearchByPolygon(pts.data(), int(pts.size()), sqlp, ids.data(), n);
    } else {
        double t = 0;
        if (!parse_points(args[1], pts) || pts.size() != 1) return fail("the point is X,Y");
        if (hasTol && (!parse_number(tol, t) || t < 0)) return fail("--tolerance takes a number of 0 or more");
        ok = h.layer->SearchByPoint(pts[0], t, sqlp, ids.data(), n);
    }
    if (!ok) return fail(hasWhere ? "malformed expression: " + where : "the search could not run");
    print_ids(ids, n);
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
    if (cmd == "query") return cmd_query(args, progress);
    if (cmd == "pick") return cmd_pick(args);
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
