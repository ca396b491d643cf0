// Command-line host: a thin program over the library's exported functions, called as any host
// would call them.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <cpl_error.h>

#include "convert/QuendelConvertDll.h"
#include "convert/ZEBDataConvectorDxf2Shp.h"
#include "convert/ZEBDataConvectorDxf2Vtn.h"
#include "convert/ZEBDataConvectorShp2Kml.h"
#include "convert/ZEBDataConvectorShp2Vtn.h"
#include "convert/ZEBDataConvectorTif2Glx.h"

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
                 "  shp2kml DST.kml SRC.shp [SRC.shp ...] [--when FIELD] [--style FIELD]\n"
                 "          [--desc F1[,F2[,F3[,F4]]]] [--captions C1[,C2[,C3[,C4]]]]\n"
                 "          [--style-file FILE.xml ...]   shapefiles to one KML file\n"
                 "  shp2dxf SRC.shp DST.dxf [LABELS]       shapefile to DXF drawing\n"
                 "  vtn2dxf SRC.gsf DST.dxf [LABELS]       VTN set to DXF drawing\n"
                 "  shps2dxf DST.dxf SRC.shp[=LAYER]... [LABELS]\n"
                 "                                         shapefiles into one DXF, each on its layer\n"
                 "                                         (the layer defaults to the file's stem)\n"
                 "    LABELS: --label F1,F2,...  label each shape with these fields' values\n"
                 "            --font-size S      label height in drawing units (default 2.5)\n"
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

// Takes "--label F1,F2,..." and "--font-size S" out of args; false with a message when one
// is malformed.
bool take_labels(std::vector<std::string>& args, std::vector<std::string>& fields, float& size, std::string& error) {
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] != "--label" && args[i] != "--font-size") {
            ++i;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = args[i] + " takes a value";
            return false;
        }
        const std::string& value = args[i + 1];
        if (args[i] == "--label") {
            fields.clear();
            std::size_t start = 0;
            while (start <= value.size()) {
                const std::size_t comma = std::min(value.find(',', start), value.size());
                if (comma > start) fields.push_back(value.substr(start, comma - start));
                start = comma + 1;
            }
            if (fields.empty()) {
                error = "--label takes field names separated by commas";
                return false;
            }
        } else {
            float v = 0;
            const auto res = std::from_chars(value.data(), value.data() + value.size(), v);
            if (res.ec != std::errc() || res.ptr != value.data() + value.size() || !std::isfinite(v) || v <= 0) {
                error = "--font-size takes a positive number";
                return false;
            }
            size = v;
        }
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    return true;
}

std::vector<const char*> c_strings(const std::vector<std::string>& v) {
    std::vector<const char*> out;
    for (const std::string& s : v) out.push_back(s.c_str());
    return out;
}

// shp2dxf and vtn2dxf: one label field takes the single-field export, several the merging one.
int cmd_to_dxf(const std::string& cmd, std::vector<std::string> args, bool vtn) {
    std::vector<std::string> fields;
    float size = 2.5f;
    std::string error;
    if (!take_labels(args, fields, size, error)) return fail(error);
    if (args.size() != 2) return fail(cmd + (vtn ? " takes SRC.gsf DST.dxf" : " takes SRC.shp DST.dxf"));
    if (!ends_with_ci(args[1], ".dxf")) return fail("the DXF target must end in .dxf");
    if (!readable(args[0], error)) return fail(error);
    std::vector<const char*> names = c_strings(fields);
    const char* src = args[0].c_str();
    const char* dst = args[1].c_str();
    int ok;
    if (names.size() <= 1) {
        const char* field = names.empty() ? nullptr : names[0];
        ok = vtn ? ConvertVtnToDxf(src, dst, field, size) : ConvertShpToDxf(src, dst, field, size);
    } else {
        const int n = static_cast<int>(names.size());
        ok = vtn ? ConvertVtnToDxf_MergeLabel(src, dst, names.data(), n, size)
                 : ConvertShpToDxf_MergeLabel(src, dst, names.data(), n, size);
    }
    if (!ok) return fail("converting '" + args[0] + "' to '" + args[1] + "' failed");
    return 0;
}

int cmd_shps2dxf(std::vector<std::string> args) {
    std::vector<std::string> fields;
    float size = 2.5f;
    std::string error;
    if (!take_labels(args, fields, size, error)) return fail(error);
    if (args.size() < 2) return fail("shps2dxf takes DST.dxf SRC.shp[=LAYER] ...");
    if (!ends_with_ci(args[0], ".dxf")) return fail("the DXF target must end in .dxf");
    std::vector<const char*> names = c_strings(fields);
    std::vector<std::pair<std::string, std::string>> entries;  // path, layer
    for (std::size_t i = 1; i < args.size(); ++i) {
        // SRC.shp=LAYER names the layer; a path with '=' of its own still ends in .shp.
        std::string path = args[i], layer;
        const std::size_t eq = path.rfind('=');
        if (eq != std::string::npos && ends_with_ci(path.substr(0, eq), ".shp")) {
            layer = path.substr(eq + 1);
            path.resize(eq);
        }
        if (layer.empty()) {
            const std::size_t slash = path.find_last_of('/');
            layer = path.substr(slash == std::string::npos ? 0 : slash + 1);
            const std::size_t dot = layer.find_last_of('.');
            if (dot != std::string::npos && dot > 0) layer.resize(dot);
        }
        if (!readable(path, error)) return fail(error);
        entries.emplace_back(path, layer);
    }
    void* list = ConvertShpListToDxf_Begin(args[0].c_str());
    if (list == nullptr) return fail("cannot start the DXF list");
    for (const auto& [path, layer] : entries)
        if (!ConvertShpListToDxf_AddShp(list, path.c_str(), layer.c_str(), names.data(), static_cast<int>(names.size()), size))
            return fail("'" + path + "' is given twice");  // the process ends, and the handle with it
    if (!ConvertShpListToDxf_Run(list)) return fail("writing '" + args[0] + "' failed");
    return 0;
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

// Up to four comma-separated names; an empty one means none.
bool split_four(const std::string& list, std::vector<std::string>& out) {
    out.assign(4, std::string());
    std::size_t k = 0, start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        if (k == 4) return false;
        out[k++] = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool read_text_file(const std::string& path, std::string& text, std::string& reason) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        reason = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) reason = "cannot read '" + path + "'";
    return ok;
}

int cmd_shp2kml(std::vector<std::string> args) {
    std::string when, style;
    std::vector<std::string> desc(4), captions(4), style_texts, sources;
    bool described = false, captioned = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takes = a == "--when" || a == "--style" || a == "--desc" || a == "--captions" || a == "--style-file";
        if (!takes) {
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) return fail("shp2kml: unknown option '" + a + "'");
            sources.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) return fail(a + " takes a value");
        const std::string& v = args[++i];
        if (a == "--when") when = v;
        else if (a == "--style") style = v;
        else if (a == "--desc") {
            if (!split_four(v, desc)) return fail("--desc takes at most four field names");
            described = true;
        } else if (a == "--captions") {
            if (!split_four(v, captions)) return fail("--captions takes at most four captions");
            captioned = true;
        } else {
            // One or more style files: the value, then any further .xml names that follow.
            for (;;) {
                std::string text, reason;
                if (!read_text_file(args[i], text, reason)) return fail(reason);
                style_texts.push_back(std::move(text));
                if (i + 1 >= args.size() || !ends_with_ci(args[i + 1], ".xml")) break;
                ++i;
            }
        }
    }
    if (sources.size() < 2) return fail("shp2kml takes DST.kml SRC.shp [SRC.shp ...]");
    const std::string target = sources.front();
    sources.erase(sources.begin());
    if (!ends_with_ci(target, ".kml")) return fail("the KML target must end in .kml");
    std::string reason;
    for (const auto& s : sources)
        if (!readable(s, reason)) return fail(reason);

    const auto name = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const std::size_t n = sources.size();
    std::vector<const char*> paths, whens(n, name(when)), styles(n, name(style)), fragments;
    std::vector<std::vector<const char*>> lines(4, std::vector<const char*>(n, nullptr));
    for (const auto& s : sources) paths.push_back(s.c_str());
    for (int k = 0; k < 4; ++k)
        if (described) lines[k].assign(n, name(desc[k]));
    for (const auto& t : style_texts) fragments.push_back(t.c_str());
    const int fragment_count = static_cast<int>(fragments.size());
    fragments.push_back(nullptr);  // the array is never null, even without fragments
    std::vector<const char*> caption_ptrs;
    for (const auto& c : captions) caption_ptrs.push_back(c.c_str());
    ZEBDataConvectorShp2Kml conv(paths.data(), whens.data(), styles.data(), static_cast<int>(n), fragments.data(),
                                 fragment_count, target.c_str(), lines[0].data(),
                                 lines[1].data(), lines[2].data(), lines[3].data(),
                                 captioned ? caption_ptrs.data() : nullptr);
    const int ok = ZEBRunDataConvector(&conv);
    for (const auto& s : conv.GetSkippedLayers()) std::fprintf(stderr, "quendel: skipped '%s': not a readable shapefile\n", s.c_str());
    if (ok) return 0;
    if (!conv.GetSkippedLayers().empty() && conv.GetSkippedLayers().size() < n)
        return fail("wrote '" + target + "' without the skipped sources");
    return fail("converting to '" + target + "' failed");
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
    if (cmd == "shp2kml") return cmd_shp2kml(args);
    if (cmd == "shp2dxf" || cmd == "vtn2dxf") return cmd_to_dxf(cmd, args, cmd == "vtn2dxf");
    if (cmd == "shps2dxf") return cmd_shps2dxf(args);
    std::fprintf(stderr, "quendel: unknown command '%s'\n", cmd.c_str());
    usage(stderr);
    return 2;
}
