// Command-line host: a thin program over the library's exported functions, called as any host
// would call them.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cmath>
#include <memory>
#include <strings.h>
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
#include "display/render/CDisplayCondition.h"
#include "display/render/CGisMap.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBOgrLayer.h"
#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "layers/ZEBBTree.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBTqbDriver.h"
#include "vtn/ZEBVtnLayer.h"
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
#include "platform/Utf8.h"

namespace {

constexpr const char* kVersion = "0.1.0";

// The caller chooses the stream because the same text serves two outcomes: main prints it to
// standard output with status 0 for --help, and to standard error with status 2 when the command
// is missing or unknown.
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
                 "  query SRC \"EXPR\" [--index FIELD]       feature numbers whose attributes match\n"
                 "  pick SRC X,Y [--tolerance T] [--where \"EXPR\"]\n"
                 "  pick SRC --polygon X1,Y1,X2,Y2,... [--where \"EXPR\"]\n"
                 "                                         features near a point or meeting a polygon\n"
                 "                                         (SRC: .shp or .gsf; numbers 0-based, one a line;\n"
                 "                                         coordinates in the map view's units, which\n"
                 "                                         are the layer's: the view has no projection)\n"
                 "  render OUT.png SRC [SRC ...]           draw the layers (first at the bottom, rasters under\n"
                 "                                         vector layers) into a PNG; SRC: any layer kind\n"
                 "                                         (.shp, .gsf, .tab, .mif, .dxf, .glx, .tif, .img,\n"
                 "                                         .png, a tile cache's .cdi)\n"
                 "      [--size WxH]                       picture size in pixels (default 1024x768)\n"
                 "      [--extent MINX,MINY,MAXX,MAXY]     area shown (default: every layer)\n"
                 "      [--label FIELD]                    label every layer by that field\n"
                 "      [--fill RRGGBB] [--line RRGGBB]    polygon and point fill; outline and line colour\n"
                 "      [--save MAP.rhv]                   also write the drawn map as a map document\n"
                 "      (the first SRC may be a map document MAP.rhv: its layers, styles and area)\n"
                 "  map-info MAP.rhv                       a map document's name, the extent it shows on\n"
                 "                                         an 800 x 600 frame and its layers in order\n"
                 "\n"
                 "options:\n"
                 "  --progress   show progress while converting (and while query builds its index)\n"
                 "  --help       this text\n"
                 "  --version    the library version\n");
}

// Only the characters of s are folded to lower case, and only ASCII letters, so ext must be
// written in lower case or it can never match an upper-case letter. "ROADS.SHP" matches ".shp".
// The dot is compared like any other character: cmd_fields leaves it out, the other callers
// include it.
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

// Returning the exit status lets a command report and leave in one statement, "return fail(...)".
// Status 1 means that a known command could not do its work; main uses 2 when there is no usable
// command at all.
int fail(const std::string& message) {
    std::fprintf(stderr, "quendel: %s\n", message.c_str());
    return 1;
}

// The conversions report only success or failure, so a source that cannot be read at all is
// named here, with the system's reason.
bool readable(const std::string& path, std::string& reason) {
    // The reason is written only on failure, so callers may pass the same string for several
    // paths. This tests permission alone; whether the content is of the right kind shows up later,
    // when the file is opened or converted.
    if (::access(path.c_str(), R_OK) == 0) return true;
    reason = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
}

// Takes "--levels N" out of args; false when N is missing or not a number in 1..12.
bool take_levels(std::vector<std::string>& args, int& levels) {
    // Only the first "--levels" is handled. A second one stays in args and makes the caller's
    // count of positional arguments fail. When the option is absent, levels keeps the caller's
    // default and the result is still true.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--levels") continue;
        if (i + 1 >= args.size()) return false;
        char* end = nullptr;
        long v = std::strtol(args[i + 1].c_str(), &end, 10);
        // The whole value has to be a number: for "4x" strtol stops at the x, so *end is not the
        // terminator and the value is refused. A number too large for long comes back as the
        // largest or smallest long, which the range test turns down as well.
        if (end == args[i + 1].c_str() || *end != '\0' || v < 1 || v > 12) return false;
        levels = static_cast<int>(v);
        // The option and its value go together, which leaves only positional arguments for the
        // caller to count. Callers therefore have to run this before they check args.size().
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    return true;
}

// Takes "--label F1,F2,..." and "--font-size S" out of args; false with a message when one
// is malformed.
bool take_labels(std::vector<std::string>& args, std::vector<std::string>& fields, float& size, std::string& error) {
    // The index moves on only past arguments that are not label options. After the erase at the
    // end of the loop the next argument has slid into position i, so advancing there would skip
    // it.
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] != "--label" && args[i] != "--font-size") {
            ++i;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = args[i] + " takes a value";
            return false;
        }
        // This refers into args and is valid only until the erase below, so fields and size take
        // copies of what they need before that.
        const std::string& value = args[i + 1];
        if (args[i] == "--label") {
            // A repeated --label replaces the earlier list instead of adding to it, just as a
            // repeated --font-size overwrites the earlier size.
            fields.clear();
            std::size_t start = 0;
            // Empty pieces are dropped. For "A,,B" the first round finds the comma at 1 and stores
            // "A", the second starts and ends at 2 and stores nothing, the third has no comma, so
            // min gives the length 4 and "B" is stored. Then start is 5, past the end, and the
            // loop stops. A value of commas alone leaves fields empty and is refused.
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
            // from_chars ignores the locale, so the decimal sign is a point everywhere. It stops
            // at the first character it can't use, hence the check that it reached the end:
            // "2.5mm" is refused. It also accepts "inf" and "nan", which the isfinite test keeps
            // out.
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

// The pointers borrow from the strings in v. The vector passed in has to outlive the result and
// must not be changed meanwhile, since growing it or editing a string can leave the pointers
// dangling.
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
    // By now take_labels has removed its options and their values, so exactly the source and the
    // target should be left, wherever the options stood on the command line.
    if (args.size() != 2) return fail(cmd + (vtn ? " takes SRC.gsf DST.dxf" : " takes SRC.shp DST.dxf"));
    if (!ends_with_ci(args[1], ".dxf")) return fail("the DXF target must end in .dxf");
    if (!readable(args[0], error)) return fail(error);
    std::vector<const char*> names = c_strings(fields);
    const char* src = args[0].c_str();
    const char* dst = args[1].c_str();
    int ok;
    if (names.size() <= 1) {
        // Without --label the field is passed as null, while the font size is handed over in
        // either case.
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

// All arguments are parsed and all sources checked for reading before the list is begun, so a
// mistake in the last source is reported before the library is asked to do anything. The paths and
// layer names are kept in entries, which outlives the calls that receive pointers into it.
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
        // The last '=' decides, and only if the text before it ends in .shp. "a=b.shp=ROADS"
        // splits into path "a=b.shp" and layer "ROADS", whereas "a=b.shp" has just "a" before its
        // '=' and stays whole as a path.
        const std::size_t eq = path.rfind('=');
        if (eq != std::string::npos && ends_with_ci(path.substr(0, eq), ".shp")) {
            // The layer has to be copied out before the path is cut at the same '='. An empty
            // name, as in "x.shp=", falls through to the default below.
            layer = path.substr(eq + 1);
            path.resize(eq);
        }
        if (layer.empty()) {
            // The default layer is the file name without its last extension: "/data/roads.v2.shp"
            // gives "roads.v2". The dot > 0 test keeps a name whose only dot comes first from
            // being cut down to nothing.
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
    // Every entry gets the same label fields and size. With no --label the count passed is 0, and
    // names.data() may then be null.
    for (const auto& [path, layer] : entries)
        if (!ConvertShpListToDxf_AddShp(list, path.c_str(), layer.c_str(), names.data(), static_cast<int>(names.size()), size))
            return fail("'" + path + "' is given twice");  // the process ends, and the handle with it
    if (!ConvertShpListToDxf_Run(list)) return fail("writing '" + args[0] + "' failed");
    return 0;
}

// The path's ending picks the reader: .gsf and .shp go to the exported list functions, which fill
// buffer, and anything else is tried through ZEBOgrLayer, which fills names instead. The final
// line prints whichever of the two was used.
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
    // The ending is tested without its dot, so any path that finishes in these three letters is
    // taken for a VTN set; the shapefile test below works the same way.
    if (ends_with_ci(path, "gsf")) {
        ok = ListVtnFieldName(path.c_str(), buffer.data(), &count);
    } else if (ends_with_ci(path, "shp")) {
        ok = ListShpFieldName(path.c_str(), buffer.data(), &count);
    } else if (ZEBOgrLayer* layer = ZEBOgrLayer::open(path.c_str())) {
        // MapInfo files and DXF drawings are read through the GIS library.
        count = static_cast<int>(layer->get_field_count());
        // The names are joined with '|', without one before the first or after the last: two
        // fields A and B give "A|B".
        for (int i = 0; i < count; ++i) {
            if (i > 0) names += '|';
            names += layer->get_field_name(static_cast<unsigned>(i));
        }
        ZEBReleaseObject(layer);
        ok = 1;
    }
    if (!ok) return fail("cannot open '" + path + "' as a shapefile, VTN set, MapInfo file or DXF");
    // An empty names string means that buffer holds the answer. A layer read through ZEBOgrLayer
    // with no fields lands here too, and prints an empty list because buffer was filled with zeros
    // at the start.
    std::printf("%d field%s: %s\n", count, count == 1 ? "" : "s", names.empty() ? buffer.data() : names.c_str());
    return 0;
}

// Up to four comma-separated names; an empty one means none.
bool split_four(const std::string& list, std::vector<std::string>& out) {
    // The result has four entries whatever the input, so callers can index 0 to 3 without
    // checking. "A,,C" gives "A", "", "C" and "", which keeps each name in the position it was
    // given.
    out.assign(4, std::string());
    std::size_t k = 0, start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // This stands before the store because k is then already one past the last slot. A fifth
        // piece is refused even when it is empty, so "A,B,C,D," fails on its trailing comma.
        if (k == 4) return false;
        out[k++] = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The bytes are appended to text as they are, in binary mode, so a caller who wants only this
// file's content must pass an empty string. After a read error text may hold part of the file and
// should not be used.
bool read_text_file(const std::string& path, std::string& text, std::string& reason) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        reason = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread returns 0 both at the end of the file and on an error, so ferror is what tells them
    // apart. It has to be asked before fclose, after which f may no longer be used.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) reason = "cannot read '" + path + "'";
    return ok;
}

// The work falls into two halves. The first sorts the arguments into option values and sources;
// the second builds arrays of C strings over them for the converter. Those arrays only borrow, so
// no string may be added, moved or changed once the second half has started.
int cmd_shp2kml(std::vector<std::string> args) {
    std::string when, style;
    std::vector<std::string> desc(4), captions(4), style_texts, sources;
    bool described = false, captioned = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takes = a == "--when" || a == "--style" || a == "--desc" || a == "--captions" || a == "--style-file";
        if (!takes) {
            // Only words longer than the two dashes count as unknown options; a bare "--" is taken
            // as a file name. Anything else that is not a known option is collected in order, the
            // target first.
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) return fail("shp2kml: unknown option '" + a + "'");
            sources.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) return fail(a + " takes a value");
        // Stepping i here consumes the value, so it is not looked at again as an argument of its
        // own, even if it begins with dashes.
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
                // The file's content is kept, not its name. Pointers to these texts are taken only
                // after the argument loop, because growing the vector can move the strings.
                style_texts.push_back(std::move(text));
                // Names are taken for as long as they end in .xml. In "--style-file a.xml b.xml
                // roads.shp" both style files are read here and roads.shp is left for the outer
                // loop as a source. The first value is read whatever its ending.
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

    // An option that was not given becomes a null pointer instead of an empty string. The argument
    // is taken by reference, so the pointer returned belongs to the caller's own string and lives
    // as long as that does.
    const auto name = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const std::size_t n = sources.size();
    // whens and styles hold one entry per source, each the same pointer, because --when and
    // --style apply to all shapefiles alike.
    std::vector<const char*> paths, whens(n, name(when)), styles(n, name(style)), fragments;
    // One row for each of the four description fields and one column for each source: lines[k][j]
    // is field k for source j. The rows start out null and are filled only when --desc was given,
    // again with the same name for every source.
    std::vector<std::vector<const char*>> lines(4, std::vector<const char*>(n, nullptr));
    for (const auto& s : sources) paths.push_back(s.c_str());
    for (int k = 0; k < 4; ++k)
        if (described) lines[k].assign(n, name(desc[k]));
    for (const auto& t : style_texts) fragments.push_back(t.c_str());
    // The count is taken before the closing null is added, so it covers the real fragments only:
    // two style files give a count of 2 and an array of 3.
    const int fragment_count = static_cast<int>(fragments.size());
    fragments.push_back(nullptr);  // the array is never null, even without fragments
    std::vector<const char*> caption_ptrs;
    // Unlike the names above, an empty caption is passed as an empty string and not as null. What
    // tells the converter that there are no captions at all is the null array given in place of
    // this one.
    for (const auto& c : captions) caption_ptrs.push_back(c.c_str());
    ZEBDataConvectorShp2Kml conv(paths.data(), whens.data(), styles.data(), static_cast<int>(n), fragments.data(),
                                 fragment_count, target.c_str(), lines[0].data(),
                                 lines[1].data(), lines[2].data(), lines[3].data(),
                                 captioned ? caption_ptrs.data() : nullptr);
    const int ok = ZEBRunDataConvector(&conv);
    for (const auto& s : conv.GetSkippedLayers()) std::fprintf(stderr, "quendel: skipped '%s': not a readable shapefile\n", s.c_str());
    if (ok) return 0;
    // Some sources were skipped but not all of them. The message says that the result is
    // incomplete, and the status is still 1, so a script does not mistake it for a full
    // conversion. If every source was skipped, the plain failure below is reported.
    if (!conv.GetSkippedLayers().empty() && conv.GetSkippedLayers().size() < n)
        return fail("wrote '" + target + "' without the skipped sources");
    return fail("converting to '" + target + "' failed");
}

// Releases the layer on every way out of a command, including the early returns on errors. Whoever
// hands the layer to another owner must set the pointer to null, as cmd_pick does. A holder must
// not be copied, since both copies would release the same layer.
struct LayerHolder {
    ZEBFeatureLayer* layer = nullptr;
    ~LayerHolder() { ZEBReleaseObject(layer); }
};

// A shapefile or a VTN set as a feature layer.
bool open_layer(const std::string& path, LayerHolder& holder, std::string& reason) {
    if (!readable(path, reason)) return false;
    // Only the .gsf ending selects a VTN set; any other path is tried as a shapefile, and the
    // message below names both kinds when that fails.
    if (ends_with_ci(path, ".gsf")) holder.layer = ZEBVtnLayer::open(path.c_str());
    else holder.layer = ZEBShapeLayer::open(path.c_str());
    if (!holder.layer) reason = "cannot open '" + path + "' as a shapefile or VTN set";
    return holder.layer != nullptr;
}

// Takes "NAME VALUE" out of args; false when the value is missing.
bool take_option(std::vector<std::string>& args, const char* name, std::string& value, bool& present) {
    // present tells an absent option from a missing value: absent gives true with present false, a
    // missing value gives false. Only the first occurrence is removed, so a repeated option stays
    // in args and upsets the caller's argument count.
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

// The text must be a number from its first character to its last: used > 0 turns away an empty
// string, used == size turns away trailing characters, and isfinite turns away infinities and NaN.
// v may have been overwritten even when the result is false.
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
        // Each piece between commas has to be a number, so a doubled or trailing comma fails here
        // on the empty piece it leaves.
        if (!parse_number(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v))
            return false;
        values.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Coordinates come in pairs: "1,2,3,4" becomes the points (1,2) and (3,4), while "1,2,3" is
    // refused. The points are appended, so the caller starts with an empty vector.
    if (values.size() % 2) return false;
    for (std::size_t i = 0; i < values.size(); i += 2) points.emplace_back(values[i], values[i + 1]);
    return true;
}

// n is the number of matches the search reported. It is passed separately because ids is allocated
// for the whole layer and its remaining entries mean nothing.
void print_ids(const std::vector<int>& ids, int n) {
    for (int i = 0; i < n; ++i) std::printf("%d\n", ids[std::size_t(i)]);
}

// With --index the layer's index driver is replaced before the search by one built here in memory;
// without it the layer is searched as it was opened. The order matters: options first, then the
// layer, then the index, then the expression.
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
        // The name has to match in case here, unlike in field_index, which render uses. The loop
        // runs to the end, so of two fields with equal names the later one is taken.
        for (unsigned i = 0; i < h.layer->get_field_count(); ++i)
            if (field == h.layer->get_field_name(i)) f = int(i);
        if (f < 0) return fail("no field '" + field + "' in '" + args[0] + "'");
        // The index is built in memory: the command never writes beside the source.
        ZEBTqbDriver* mem = ZEBTqbDriver::create_tqb_driver(nullptr, 2, false);
        // The lambda captures nothing, which is what allows the + below to turn it into the plain
        // function pointer that build_field_index takes. The carriage return makes each report
        // overwrite the last, and the line is ended only when done reaches total.
        auto report = [](int done, int total) {
            std::fprintf(stderr, "\rindexing %d/%d", done, total);
            if (done == total) std::fprintf(stderr, "\n");
            return 0;
        };
        if (!mem || ZEBBTreeTqb::build_field_index(h.layer, unsigned(f), mem, 64, progress ? +report : nullptr) < 0) {
            // The driver has not been given to the layer yet, so it has to be released here; the
            // layer itself is released by its holder.
            ZEBReleaseObject(mem);
            return fail("cannot index field '" + field + "' (its type takes no index)");
        }
        // The new driver is set before the old one is released, so the layer never points at a
        // driver that is gone.
        ZEBTqbDriver* old = h.layer->get_tqb_driver();
        h.layer->set_tqb_driver(mem);
        ZEBReleaseObject(old);
    }
    // The search takes a writable wide string, so the expression is kept in a local that lives
    // through the call.
    std::wstring expr = zeb::widen(args[1].c_str());
    // One slot per feature, the most a search can report, and one more so that the array is not
    // empty for a layer without features. A negative count is treated as 0.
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
    // --polygon takes the place of the point, so only the source is left as a positional argument;
    // otherwise the source and X,Y are both needed.
    if (hasPoly ? args.size() != 1 : args.size() != 2)
        return fail("pick takes SRC X,Y [--tolerance T] or SRC --polygon X1,Y1,...");
    LayerHolder h;
    std::string reason;
    if (!open_layer(args[0], h, reason)) return fail(reason);
    // The search runs through a map whose view has no projection, so the coordinates given
    // are the layer's own units; the map takes the layer over.
    std::unique_ptr<CGisMap, void (*)(CGisMap*)> map(new CGisMap(L"pick", nullptr),
                                                     [](CGisMap* m) { ZEBReleaseObject(m); });
    // If the map refuses the layer, the holder still owns it and releases it on this return.
    if (map->add_layer(h.layer) < 0) return fail("the search could not run");
    ZEBFeatureLayer* layer = h.layer;
    // The map now owns the layer. Without this line the holder would release it a second time when
    // the function ends; the plain pointer above is kept for the searches.
    h.layer = nullptr;
    std::vector<_ZEB_POINT_D> pts;
    std::wstring sql = zeb::widen(where.c_str());
    // Null means no attribute condition, which is not the same as an empty expression. The pointer
    // refers into sql, which therefore has to live until the search is done.
    wchar_t* sqlp = hasWhere ? sql.data() : nullptr;
    std::vector<int> ids(std::size_t(std::max(layer->GetGeometryCount(), 0)) + 1);
    int n = 0;
    bool ok;
    if (hasPoly) {
        if (!parse_points(poly, pts) || pts.size() < 3) return fail("--polygon takes at least 3 points X1,Y1,X2,Y2,...");
        ok = layer->SearchByPolygon(pts.data(), int(pts.size()), sqlp, ids.data(), n);
    } else {
        // Without --tolerance the point is searched with a tolerance of 0.
        double t = 0;
        if (!parse_points(args[1], pts) || pts.size() != 1) return fail("the point is X,Y");
        if (hasTol && (!parse_number(tol, t) || t < 0)) return fail("--tolerance takes a number of 0 or more");
        ok = layer->SearchByPoint(pts[0], t, sqlp, ids.data(), n);
    }
    // A layer without features has nothing to pick (a VTN set's point search reports it as a failure).
    if (!ok && layer->GetGeometryCount() == 0) return 0;
    // The search reports only success or failure. When --where was given, its expression is taken
    // to be the cause.
    if (!ok) return fail(hasWhere ? "malformed expression: " + where : "the search could not run");
    print_ids(ids, n);
    return 0;
}


// ---- render ----

struct RenderOptions {
    std::string out;
    std::vector<std::string> sources;
    int width = 1024;
    int height = 768;
    bool hasExtent = false;
    // The order is minx, miny, maxx, maxy, as on the command line. The values count only when
    // hasExtent is set.
    double extent[4] = {0, 0, 0, 0};
    std::string label;
    bool hasFill = false, hasLine = false;
    // Both are in the 0x00BBGGRR order that parse_color produces and count only together with
    // their flags, since 0 is also a valid colour: black.
    unsigned long fill = 0, line = 0;
    std::string save;  // a map document to write the drawn map to
};

bool parse_int(const std::string& s, int& v) {
    char* end = nullptr;
    // strtol sets errno when a number is out of range but does not clear it on success, so an old
    // value has to be wiped first for the test below to mean anything.
    errno = 0;
    const long x = std::strtol(s.c_str(), &end, 10);
    // Accepts a whole number from 1 to 16384 with nothing after it, and leaves v as it was
    // otherwise. The empty string needs its own test, because there strtol stops at the end of the
    // text just as it does after a good number.
    if (s.empty() || end != s.c_str() + s.size() || errno != 0 || x < 1 || x > 16384) return false;
    v = static_cast<int>(x);
    return true;
}

// RRGGBB (an optional leading '#') to the library's 0x00BBGGRR.
bool parse_color(std::string s, unsigned long& c) {
    if (!s.empty() && s[0] == '#') s.erase(0, 1);
    // Checking for exactly six hex digits comes first because strtoul alone would also accept a
    // sign, leading blanks or a "0x" prefix.
    if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
    // Red and blue change places and green stays put. "FF8000" is read as 0xFF8000; red FF moves
    // to the low byte, green 80 stays in the middle and blue 00 goes to the top, giving 0x0080FF.
    c = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
    return true;
}

// Needs exactly four finite numbers with single commas between them. strtod skips blanks before a
// number, so "0, 0, 10, 20" passes, while anything after the fourth number fails. e may be partly
// filled on failure, and the order of the bounds is left to the caller.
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
        const bool takesValue =
            a == "--size" || a == "--extent" || a == "--label" || a == "--fill" || a == "--line" || a == "--save";
        if (!takesValue) {
            // Here a bare "--" counts as an unknown option too. A word with a single dash is still
            // accepted as a file name.
            if (a.size() > 1 && a[0] == '-' && a[1] == '-') return "unknown option '" + a + "'";
            positional.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) return a + " needs a value";
        const std::string& v = args[++i];
        if (a == "--size") {
            const std::size_t x = v.find_first_of("xX");
            // The split is at the first x, so "1024x768" gives 1024 and 768, while "10x20x30"
            // leaves "20x30" for the height, which parse_int refuses.
            if (x == std::string::npos || !parse_int(v.substr(0, x), o.width) || !parse_int(v.substr(x + 1), o.height))
                return "--size takes WxH, each from 1 to 16384";
        } else if (a == "--extent") {
            if (!parse_extent(v, o.extent)) return "--extent takes MINX,MINY,MAXX,MAXY";
            // Both comparisons are strict, so an area of no width or no height is refused along
            // with a reversed one.
            if (!(o.extent[0] < o.extent[2] && o.extent[1] < o.extent[3]))
                return "--extent needs MINX below MAXX and MINY below MAXY";
            o.hasExtent = true;
        } else if (a == "--label") {
            if (v.empty()) return "--label needs a field name";
            o.label = v;
        } else if (a == "--save") {
            if (!ends_with_ci(v, ".rhv")) return "--save takes a map document MAP.rhv";
            o.save = v;
        } else if (a == "--fill") {
            if (!parse_color(v, o.fill)) return "--fill takes a colour RRGGBB";
            o.hasFill = true;
        } else {
            // Of the six options that take a value, only --line is left at this point. An option
            // added to the list above needs a branch of its own before this one.
            if (!parse_color(v, o.line)) return "--line takes a colour RRGGBB";
            o.hasLine = true;
        }
    }
    if (positional.size() < 2) return "render takes OUT.png SRC [SRC ...]";
    o.out = positional[0];
    if (!ends_with_ci(o.out, ".png")) return "the picture must end in .png";
    o.sources.assign(positional.begin() + 1, positional.end());
    // The search starts at 1 because the first source is allowed to be a map document; cmd_render
    // looks for one only there.
    for (std::size_t k = 1; k < o.sources.size(); ++k)
        if (ends_with_ci(o.sources[k], ".rhv")) return "a map document must be the first SRC";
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
        // The index name is built from the name the layer reports, not from the path given. The
        // index is touched only if such a file already exists, so drawing does not leave a new one
        // beside the data.
        const std::string wcx = std::string(layer->GetName()) + ".wcx";
        if (::access(wcx.c_str(), F_OK) == 0)
            layer->set_spatial_index_engine(ZEBSpatialIndexEngineFactory::open_or_create(wcx.c_str(), layer));
        return layer;
    }
    // Every other kind is recognised by ZEBLayer::open. On success the caller owns the layer until
    // it has been added to a map.
    if (ZEBLayer* layer = ZEBLayer::open(path.c_str())) return layer;
    reason = "'" + path + "' is not a layer this host can draw (shapefile, VTN set, DXF or MapInfo file, GLX, " +
             "GeoTIFF, Erdas Imagine or PNG raster, tile cache)";
    return nullptr;
}

// Compares without regard to case and returns the first match, or -1 when there is none. Fields
// without a name are passed over, since strcasecmp must not be given null.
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
    // The last digit stands for the basic shape. In the shapefile numbering the Z and M variants
    // lie 10 and 20 above the plain type, so 3, 13 and 23 all become 3 and are drawn alike. Types
    // 1 and 8 are points.
    const int type = layer->get_layer_geometry_type() % 10;
    const bool points = type == 1 || type == 8;
    auto* pointStyle = new CPointStyle;
    // The cast gives null when the default symbol is of another class; the point style then keeps
    // its own look.
    if (auto* sym = dynamic_cast<CPointSymbolFeature*>(pointStyle->GetPointSymbol(0))) {
        sym->SetElement(new CElementElliptical(7, 7));
        sym->pen_color = o.hasLine ? static_cast<uint32_t>(o.line) : pl::rgb(0x40, 0x00, 0x00);
        // --fill reaches the symbol only on a point layer. On other layers it goes into fillColor
        // below, and the symbol keeps its default red.
        sym->brush_color = o.hasFill && points ? static_cast<uint32_t>(o.fill) : pl::rgb(0xC8, 0x28, 0x28);
    }
    const unsigned long lineColor =
        o.hasLine ? o.line : (type == 3 ? pl::rgb(0x40, 0x40, 0x40) : pl::rgb(0x8C, 0x8C, 0x8C));
    const unsigned long fillColor = o.hasFill ? o.fill : pl::rgb(0xF2, 0xEF, 0xE0);
    auto* style = new CStyle(1, lineColor, fillColor, pointStyle);
    // The line symbol holds a colour of its own, which is set here to the same value that was
    // passed to CStyle.
    if (CLineStyle* ls = style->GetLineStyle())
        if (CLineSymbol* sym = ls->GetLineSymbol(0)) sym->color = static_cast<uint32_t>(lineColor);
    auto* render = new CSimpleRender;
    render->SetStyle(style);
    layer->SetRender(render);
}

// The steps build on one another: options, then the map and its document, then further sources,
// then the extent, then drawing and saving. Every failure returns at once, and the map's deleter
// releases the map with the layers added so far.
int cmd_render(const std::vector<std::string>& args) {
    RenderOptions o;
    const std::string problem = parse_render(args, o);
    if (!problem.empty()) return fail(problem);
    auto* view = new CDisplayCondition;
    view->set_frame(o.width, o.height);
    std::unique_ptr<CGisMap, void (*)(CGisMap*)> map(new CGisMap(L"map", view),
                                                     [](CGisMap* m) { ZEBReleaseObject(m); });
    std::string reason;
    // A map document brings its layers with their styles and labels, and the area it shows;
    // further sources are drawn over it.
    const bool document = ends_with_ci(o.sources.front(), ".rhv");
    if (document) {
        const std::string& doc = o.sources.front();
        if (!readable(doc, reason)) return fail(reason);
        const std::wstring wide = pl::utf8_to_wide(doc);
        if (!map->from_rhv(wide.c_str())) {
            // A false result with some layers present means that only part of the document could
            // be opened. That is worth a warning but not a failure; only a map without layers ends
            // the command.
            if (map->get_layer_count() == 0) return fail("cannot load the map document '" + doc + "'");
            std::fprintf(stderr, "quendel: some layers of '%s' could not be opened; drawing the others\n", doc.c_str());
        }
        // The view is fetched again from the map after loading, so that the frame and the extent
        // below are set on the one the map uses. The frame is set a second time because the
        // picture size comes from the options, not from the document.
        view = map->get_display_condition();
        view->set_frame(o.width, o.height);
        for (int i = 0; i < map->get_layer_count(); ++i) {
            auto* f = dynamic_cast<ZEBFeatureLayer*>(map->get_layer(i));
            // Layers that are not feature layers have no fields to label by and are passed over. A
            // feature layer without the field ends the command instead of being drawn unlabelled.
            if (f == nullptr || o.label.empty()) continue;
            const int field = field_index(f, o.label);
            if (field < 0) return fail("layer '" + std::string(f->GetName()) + "' has no field '" + o.label + "'");
            f->SetLabelIndex(field);
        }
    }
    // Rasters go under the vector layers given here, each kind in the order given.
    int rasterSlot = map->get_layer_count();
    for (const std::string& src : o.sources) {
        // The addresses are compared, not the texts, so exactly the first entry is skipped: it was
        // loaded above as the document.
        if (document && &src == &o.sources.front()) continue;
        ZEBLayer* layer = open_source_layer(src, reason);
        if (layer == nullptr) return fail(reason);
        // Layers given as sources get the simple style here, whereas those from a document keep
        // their own. Rasters take neither style nor label.
        if (layer->GetType() == LAYER_TYPE_FEATURE) {
            auto* f = static_cast<ZEBFeatureLayer*>(layer);
            style_layer(f, o);
            if (!o.label.empty()) {
                const int field = field_index(f, o.label);
                if (field < 0) {
                    // The layer has not been added to the map yet, so nothing else would release
                    // it on this return.
                    ZEBReleaseObject(layer);
                    return fail("'" + src + "' has no field '" + o.label + "'");
                }
                f->SetLabelIndex(field);
                // One label per feature, not one per island or line piece.
                if (CLabelCache* labels = f->GetLabelCache()) labels->allow_same = false;
            }
        }
        const int at = map->add_layer(layer);
        // A layer is added on top, and a raster is then moved down to the next raster slot. For
        // the sources v1, r1, v2, r2 on an empty map, r1 moves from 1 to 0 and r2 from 3 to 1,
        // which gives r1, r2, v1, v2. After a document with 3 layers the slot starts at 3, so the
        // document stays at the bottom.
        if (layer->GetType() == LAYER_TYPE_RASTER && at >= 0 && map->move_layer(at, rasterSlot)) ++rasterSlot;
    }
    // This comes after all the layers and the document, so the area asked for has the last word
    // over the one the document brought.
    if (o.hasExtent) view->set_envlope(ZEBEnvlopeD(o.extent[0], o.extent[1], o.extent[2], o.extent[3]));
    CDrawWork work;
    work.BeginWork(map.get());
    // The result is kept and not tested at once, so that EndWork follows BeginWork even when
    // drawing fails.
    const bool drawn = work.DrawMap();
    work.EndWork();
    if (!drawn) return fail("drawing the map failed");
    if (!work.SaveFrontPng(o.out)) return fail("cannot write '" + o.out + "'");
    // The document is written last, so it appears only once the picture has been drawn and saved.
    // If this step fails the status is 1 although the picture exists.
    if (!o.save.empty()) {
        const std::wstring wide = pl::utf8_to_wide(o.save);
        if (!map->save_rhv(wide.c_str())) return fail("cannot write the map document '" + o.save + "'");
    }
    return 0;
}

const char* layer_kind(ZEBLayer* layer) {
    if (layer->GetType() == LAYER_TYPE_RASTER) return "raster";
    auto* feature = dynamic_cast<ZEBFeatureLayer*>(layer);
    // Rasters are sorted out above. A layer that is neither a raster nor a feature layer gives -1,
    // which matches no case and ends up as "layer". The strings are literals, so the caller has
    // nothing to free.
    switch (feature ? feature->GetFeatureLayerType() : -1) {
        case FEATURE_LAYER_SHAPE: return "shapefile";
        case FEATURE_LAYER_MEMORY: return "memory";
        case FEATURE_LAYER_OGR: return "vector";
        case FEATURE_LAYER_VTN: return "vtn";
        default: return "layer";
    }
}

int cmd_map_info(const std::vector<std::string>& args) {
    if (args.size() != 1) return fail("map-info takes MAP.rhv");
    std::string reason;
    if (!readable(args[0], reason)) return fail(reason);
    // Documents carry no name of their own: the map is named after its file.
    const std::string name = zeb::path_stem(zeb::path_file_name(args[0]));
    auto* view = new CDisplayCondition;
    // The frame has to be set before the document is loaded, because the extent printed below is
    // the one shown on a frame of this size.
    view->set_frame(800, 600);
    CGisMap map(pl::utf8_to_wide(name).c_str(), view);
    const bool complete = map.from_rhv(pl::utf8_to_wide(args[0]).c_str());
    // As in cmd_render, a document that loads in part is still used. Here the list of what did
    // open is printed first, and the status is 1 at the end.
    if (!complete && map.get_layer_count() == 0) return fail("cannot load the map document '" + args[0] + "'");
    const ZEBEnvlopeD e = view->get_envlope();
    std::printf("name: %s\n", pl::wide_to_utf8(map.get_name()).c_str());
    // Seventeen significant digits are enough for a double to be read back as exactly the same
    // value.
    std::printf("bound: %.17g %.17g %.17g %.17g\n", e.minx, e.miny, e.maxx, e.maxy);
    for (int i = 0; i < map.get_layer_count(); ++i) {
        ZEBLayer* layer = map.get_layer(i);
        // The columns are the position, the kind, the caption and the name, separated by tabs. A
        // missing caption or name becomes an empty column, since printf must not be given null for
        // %s.
        std::printf("%d\t%s\t%s\t%s\n", i, layer_kind(layer), layer->GetCaption() ? layer->GetCaption() : "",
                    layer->GetName() ? layer->GetName() : "");
    }
    if (!complete) return fail("some layers of '" + args[0] + "' could not be opened");
    return 0;
}

}  // namespace

// GDAL's warnings (laundered field names and the like) are noise for a user of the host; its
// errors still reach standard error.
void CPL_STDCALL report_gdal_errors(CPLErr level, CPLErrorNum, const char* message) {
    // The levels are ordered by gravity, so this lets fatal errors through as well as ordinary
    // failures.
    if (level >= CE_Failure) std::fprintf(stderr, "quendel: %s\n", message);
}

int main(int argc, char** argv) {
    // Set before any command runs, so that it covers every file that is opened.
    CPLSetErrorHandler(report_gdal_errors);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool progress = false;
    // The general options are taken out wherever they stand, before or after the command, and so
    // never reach a command as arguments. --help and --version end the program as soon as they are
    // met, with nothing else checked.
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--progress") {
            progress = true;
            // erase returns the position of the next argument, which is why the iterator is
            // advanced only in the last branch.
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
    // This has to happen before the command starts, since it applies to the exported conversions
    // that run below. The query command gets the flag as an argument instead, for its own report.
    if (progress) ConvertOpenProcess();

    int levels = 4;
    std::string reason;
    if (cmd == "shp2vtn") {
        // The order of checks is the same in most commands: take the options out, count what is
        // left, test the target's ending, then test the source. Mistakes in the command line are
        // thus reported before any file is looked at.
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
        // The words must match exactly, in lower case. 0 marks any other word and never reaches
        // the converter.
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
    if (cmd == "render") return cmd_render(args);
    if (cmd == "tif2glx") {
        if (args.size() != 2) return fail("tif2glx takes SRC DST.glx");
        if (!readable(args[0], reason)) return fail(reason);
        if (!ConvertTifToGlx(args[0].c_str(), args[1].c_str()))
            return fail("converting '" + args[0] + "' to '" + args[1] + "' failed");
        return 0;
    }
    if (cmd == "shp2kml") return cmd_shp2kml(args);
    // Both commands share one function; the last argument chooses between the VTN and the
    // shapefile exports, and cmd is passed along for the messages.
    if (cmd == "shp2dxf" || cmd == "vtn2dxf") return cmd_to_dxf(cmd, args, cmd == "vtn2dxf");
    if (cmd == "shps2dxf") return cmd_shps2dxf(args);
    if (cmd == "map-info") return cmd_map_info(args);
    // Reached only when no command above matched, since each of them returns.
    std::fprintf(stderr, "quendel: unknown command '%s'\n", cmd.c_str());
    usage(stderr);
    return 2;
}
