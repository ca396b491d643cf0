// Command-line host: a thin program over the library's exported functions, called as any host
// would call them.
#include <cerrno>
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
#include "layers/ZEBOgrLayer.h"

namespace {

constexpr const char* kVersion = "0.1.0";

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: quendel [--progress] COMMAND ARGS...\n"
                 "\n"
                 "commands:\n"
                 "  shp2vtn SRC.shp DST.gsf [--levels N]   shapefile to VTN set (default 4 levels)\n"
                 "  vtn2shp SRC.gsf DST.shp                VTN set to shapefile\n"
                 "  fields PATH                            field names of a .shp, .gsf, .tab, .mif or .dxf\n"
                 "  dxf2shp SRC.dxf DST.shp KIND           KIND: points, lines or polygons\n"
                 "  dxf2vtn SRC.dxf [--levels N]           DXF to VTN sets beside the DXF\n"
                 "  tif2glx SRC DST.glx                    raster to GLX pyramid\n"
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
    std::string names;
    if (ends_with_ci(path, "gsf")) {
        ok = ListVtnFieldName(path.c_str(), buffer.data(), &count);
    } else if (ends_with_ci(path, "shp")) {
        ok = ListShpFieldName(path.c_str(), buffer.data(), &count);
    } else if (ZEBOgrLayer* layer = ZEBOgrLayer::open(path.c_str())) {
        // MapInfo files and DXF drawings are read through the GIS library.
        count = static_cast<int>(layer->get_field_count());
        for (int i = 0; i < count; ++i) {
            if (i > 0) names += '|';
            names += layer->get_field_name(static_cast<unsigned>(i));
        }
        ZEBReleaseObject(layer);
        ok = 1;
    }
    if (!ok) return fail("cannot open '" + path + "' as a shapefile, VTN set, MapInfo file or DXF");
    std::printf("%d field%s: %s\n", count, count == 1 ? "" : "s", names.empty() ? buffer.data() : names.c_str());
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
