/*
 * Opens a cache of map tiles kept as image files in folders by level, row and column, and draws
 * the part a view shows. open reads the envelope from the .cdi file, then the origin, tile size,
 * level resolutions and tile format from conf.xml beside it, and gives up with null at the first
 * missing or unusable value. do_draw picks a level for the view's scale, works out which rows and
 * columns are touched, puts those tiles together in one mosaic and stretches the visible part onto
 * the canvas. Rows count downward from the origin and columns to the right.
 */
#include "raster/ZEBCtfLayer.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "display/render/CDisplayCondition.h"
#include "platform/Canvas.h"
#include "platform/XmlReader.h"
#include "raster/ZEBRasterGdalUtil.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxTileSide = 1 << 14;
// 2^26 = 67108864 pixels, which is 1024 tiles of 256 by 256. do_draw draws nothing when the tiles
// needed come to more.
constexpr uint64_t kMaxMosaicPixels = uint64_t(1) << 26;
const char* const kTileDrivers[] = {"PNG", nullptr};

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
    return s.substr(a, b - a);
}

// The whole (trimmed) text as a finite number, independent of the locale.
bool parse_real(const std::string& text, double& out) {
    const std::string t = trimmed(text);
    const char* b = t.data();
    const char* e = b + t.size();
    // from_chars takes a minus sign but no plus sign, so a leading plus is stepped over.
    if (b != e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, out);
    // Requiring r.ptr == e refuses trailing text, as in 12abc, and isfinite refuses the words inf
    // and nan, which from_chars accepts. out may have been written even when the result is false.
    return b != e && r.ec == std::errc() && r.ptr == e && std::isfinite(out);
}

bool parse_int(const std::string& text, int& out) {
    const std::string t = trimmed(text);
    const char* b = t.data();
    const char* e = b + t.size();
    if (b != e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

bool read_real(pl::XmlReader& x, const char* name, double& out) {
    // The cursor moves on when the element is found, even if its text is no number. Callers
    // therefore ask for values in file order and give up on the first false.
    return x.find_elem(name) && parse_real(x.get_data(), out);
}

bool read_int(pl::XmlReader& x, const char* name, int& out) {
    return x.find_elem(name) && parse_int(x.get_data(), out);
}

// True when p, with its links resolved, lies inside folder (itself resolved).
bool inside_folder(const fs::path& p, const fs::path& folder) {
    std::error_code ec;
    const fs::path rp = fs::weakly_canonical(p, ec);
    if (ec) return false;
    const fs::path rf = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    auto fi = rf.begin(), pi = rp.begin();
    // Compared part by part and not as text, so /a/bc does not count as inside /a/b. The folder
    // itself does count as inside.
    for (; fi != rf.end(); ++fi, ++pi)
        if (pi == rp.end() || *fi != *pi) return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// An entry of a folder by its name as written, else lower-cased, else with a lower-case
// extension (caches written on case-blind systems). The name as written when none exists.
fs::path find_entry(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    const fs::path exact = dir / name;
    if (fs::exists(exact, ec)) return exact;
    // For C0000001F.PNG the names tried are that one, then c0000001f.png, then C0000001F.png. A
    // folder name without a dot gets only the first two.
    const fs::path low = dir / lower(name);
    if (fs::exists(low, ec)) return low;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const fs::path ext = dir / (name.substr(0, dot) + lower(name.substr(dot)));
        if (fs::exists(ext, ec)) return ext;
    }
    return exact;
}

void report(const char* format, const fs::path& p) { CPLError(CE_Failure, CPLE_AppDefined, format, p.c_str()); }

// An existing folder (or regular file); reports otherwise.
bool check_entry(const fs::path& p, bool folder) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (!fs::exists(st)) {
        report("%s does not appear to be a file or directory.\n", p);
        return false;
    }
    if (folder ? !fs::is_directory(st) : !fs::is_regular_file(st)) {
        report(folder ? "%s is not a directory.\n" : "%s is not a file.\n", p);
        return false;
    }
    return true;
}

std::string hex_name(const char* format, unsigned v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Draws one tile into the mosaic at (x, y); false (area left white) when it is not a
// paletted tile of the cache's tile size.
bool draw_tile(const fs::path& file, pl::Image& mosaic, int x, int y, int tw, int th) {
    if (!check_entry(file, false)) return false;
    GDALDatasetH ds = zeb::open_raster_quietly(file.c_str(), kTileDrivers);
    if (ds == nullptr) {
        report("%s can not opened to be a image format.\n", file);
        return false;
    }
    bool ok = false;
    const int bands = GDALGetRasterCount(ds);
    // A paletted tile has its index band and at most one more; three or more bands mean a colour
    // image, which is not drawn. The size must match exactly, because each tile fills one fixed
    // cell of the mosaic.
    if (bands < 3 && GDALGetRasterXSize(ds) == tw && GDALGetRasterYSize(ds) == th) {
        for (int k = 1; k <= bands; ++k) {
            GDALRasterBandH band = GDALGetRasterBand(ds, k);
            if (GDALGetRasterColorInterpretation(band) != GCI_PaletteIndex) continue;
            GDALColorTableH ct = GDALGetRasterColorTable(band);
            if (ct == nullptr) break;
            pl::IndexedImage img;
            img.set_palette(zeb::palette_of(ct));
            // The image's stride goes in as the line spacing, so each row lands where img expects
            // it even if its rows are longer than tw bytes. Bands of another type are converted to
            // bytes by GDAL.
            if (img.create(tw, th) && GDALRasterIO(band, GF_Read, 0, 0, tw, th, img.data(), tw, th, GDT_Byte, 1,
                                                   GSpacing(img.stride())) == CE_None) {
                pl::stretch_copy(mosaic, x, y, tw, th, img, 0, 0, tw, th);
                ok = true;
            }
            break;
        }
    }
    GDALClose(ds);
    return ok;
}

}  // namespace

ZEBCtfLayer* ZEBCtfLayer::open(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    const fs::path cdi(path);
    if (lower(cdi.extension().string()) != ".cdi") return nullptr;
    // A bare file name has an empty parent path, and "." makes the paths below name the current
    // folder.
    const fs::path folder = cdi.parent_path().empty() ? fs::path(".") : cdi.parent_path();

    double env[4];
    {
        pl::XmlReader x;
        if (!x.load_file(path) || !x.find_elem("EnvelopeN") || !x.into_elem()) return nullptr;
        if (!read_real(x, "XMin", env[0]) || !read_real(x, "YMin", env[1]) || !read_real(x, "XMax", env[2]) ||
            !read_real(x, "YMax", env[3]))
            return nullptr;
        if (!(env[0] < env[2]) || !(env[1] < env[3])) return nullptr;
    }

    const fs::path conf = folder / "conf.xml";
    const fs::path tiles = folder / "_alllayers";
    // Checked after links are resolved, so a conf.xml or tile folder that links out of the cache's
    // folder is refused before it is read.
    if (!inside_folder(conf, folder) || !inside_folder(tiles, folder)) return nullptr;

    // Held by a unique_ptr so that each early return below frees the half-filled layer; release()
    // at the end hands it to the caller.
    std::unique_ptr<ZEBCtfLayer> layer(new ZEBCtfLayer());
    pl::XmlReader x;
    if (!x.load_file(conf.string()) || !x.find_elem("CacheInfo") || !x.into_elem()) return nullptr;
    if (!x.find_elem("TileCacheInfo") || !x.into_elem()) return nullptr;
    if (!x.find_elem("TileOrigin") || !x.into_elem()) return nullptr;
    if (!read_real(x, "X", layer->origin_x) || !read_real(x, "Y", layer->origin_y) || !x.out_of_elem()) return nullptr;
    if (!read_int(x, "TileCols", layer->tile_cols) || !read_int(x, "TileRows", layer->tile_rows)) return nullptr;
    if (layer->tile_cols <= 0 || layer->tile_rows <= 0 || layer->tile_cols > kMaxTileSide ||
        layer->tile_rows > kMaxTileSide)
        return nullptr;
    if (!x.find_elem("LODInfos") || !x.into_elem()) return nullptr;
    while (x.find_elem("LODInfo")) {
        int id = 0;
        double r = 0;
        // Stepping out again makes this LODInfo the current element, and the loop's next find_elem
        // goes on with its siblings.
        if (!x.into_elem() || !read_int(x, "LevelID", id) || !read_real(x, "Resolution", r) || !x.out_of_elem())
            return nullptr;
        if (id < 0 || id >= kMaxLevels || !(r > 0)) return nullptr;
        layer->level_resolutions[id] = r;
        // The id is an index into level_resolutions, so it is range-checked before the write. The
        // count follows the highest id and not the number of entries: ids 0 and 3 give 4.
        layer->lod_count = std::max(layer->lod_count, id + 1);
    }
    // The first step leaves LODInfos and the second TileCacheInfo, because TileImageInfo is looked
    // for among the later siblings of TileCacheInfo.
    if (!x.out_of_elem() || !x.out_of_elem()) return nullptr;
    if (!x.find_elem("TileImageInfo") || !x.into_elem() || !x.find_elem("CacheTileFormat")) return nullptr;
    layer->tile_format = x.get_data();

    layer->cache_minx = env[0], layer->cache_miny = env[1], layer->cache_maxx = env[2], layer->cache_maxy = env[3];
    layer->tiles_folder = tiles.string();
    layer->SetName(path);
    layer->SetCaption(cdi.parent_path().string().c_str());
    return layer.release();
}

ZEBEnvlopeD ZEBCtfLayer::get_envlope() {
    ZEBEnvlopeD e(cache_minx, cache_miny, cache_maxx, cache_maxy);
    e.valid = true;
    return e;
}

int ZEBCtfLayer::choose_level(double scale) const {
    // The list starts at level 0, so a position in it is a level id. do_draw takes a negative
    // result as no level to draw.
    return zeb::choose_raster_level(std::vector<double>(level_resolutions, level_resolutions + lod_count), scale);
}

void ZEBCtfLayer::do_draw(CDrawWork*, pl::Canvas* dc, CDisplayCondition* view) {
    if (dc == nullptr || view == nullptr) return;
    const double s = view->get_scale();
    if (!(s > 0) || view->get_frame_width() <= 0 || view->get_frame_height() <= 0) return;
    const ZEBEnvlopeD E = view->get_envlope();
    if (get_envlope().is_disjoint(E)) return;
    // Only the first three characters count, so PNG8 is drawn as well as PNG, while a JPEG cache
    // draws nothing.
    if (tile_format.compare(0, 3, "PNG") != 0) return;
    const int level = choose_level(s);
    if (level < 0) return;
    const fs::path level_dir = find_entry(tiles_folder, hex_name("L%02X", unsigned(level)));
    if (!check_entry(level_dir, true)) return;

    // Tiles are looked for only inside the cache's envelope.
    const double r = level_resolutions[level];
    const double th = tile_rows, tw = tile_cols;
    const double eminx = std::max(E.minx, cache_minx), emaxx = std::min(E.maxx, cache_maxx);
    const double eminy = std::max(E.miny, cache_miny), emaxy = std::min(E.maxy, cache_maxy);
    if (!(eminx < emaxx) || !(eminy < emaxy)) return;
    // A view that ends on a tile edge does not reach into the next tile.
    auto first = [](double v) { return std::max(0, pl::saturate_i32(v)); };
    // With 256-pixel tiles, a resolution of 2 and origin_x 0, a tile spans 512 units. A right edge
    // at 1024 gives v = 2 and ceil(2) - 1 = column 1, while 1025 reaches column 2. The lower bound
    // lo keeps at least one tile in the range.
    auto last = [](double v, int lo) { return std::max(lo, pl::saturate_i32(std::ceil(v) - 1)); };
    const int row0 = first((origin_y - emaxy) / (r * th)), row1 = last((origin_y - eminy) / (r * th), row0);
    const int col0 = first((eminx - origin_x) / (r * tw)), col1 = last((emaxx - origin_x) / (r * tw), col0);
    // Widened to 64 bits before the 1 is added, since the saturated indexes can be as large as an
    // int holds.
    const uint64_t mw = uint64_t(int64_t(col1) - col0 + 1) * uint64_t(tile_cols);
    const uint64_t mh = uint64_t(int64_t(row1) - row0 + 1) * uint64_t(tile_rows);
    if (mw * mh > kMaxMosaicPixels) return;
    pl::Image mosaic;
    if (!mosaic.create(int32_t(mw), int32_t(mh))) return;
    mosaic.fill(pl::kWhite);

    for (int j = row0; j <= row1; ++j) {
        const fs::path row_dir = find_entry(level_dir, hex_name("R%08X", unsigned(j)));
        // A missing row folder or tile is reported and passed over; its area stays white and the
        // remaining tiles are still drawn.
        if (!check_entry(row_dir, true)) continue;
        for (int k = col0; k <= col1; ++k) {
            const fs::path tile = find_entry(row_dir, hex_name("C%08X", unsigned(k)) + ".PNG");
            draw_tile(tile, mosaic, (k - col0) * tile_cols, (j - row0) * tile_rows, tile_cols, tile_rows);
        }
    }

    // Map extent of the whole mosaic. It is made of full tiles and so can reach beyond the view,
    // which is why it is cut to the view's envelope next.
    const double left = col0 * tw * r + origin_x, right = (col1 + 1.0) * tw * r + origin_x;
    const double top = origin_y - row0 * th * r, bottom = origin_y - (row1 + 1.0) * th * r;
    const double ql = std::max(left, E.minx), qb = std::max(bottom, E.miny);
    const double qr = std::min(right, E.maxx), qt = std::min(top, E.maxy);
    if (!(ql < qr) || !(qb < qt)) return;
    auto round = [](double v) { return pl::saturate_i32(v + 0.5); };
    // The same map rectangle is measured in view pixels of s units and in mosaic pixels of r
    // units. With left 512, E.minx 612, qr 1012, r 2 and s 4, ql is 612: the source starts at 50
    // and is 200 wide, the target starts at 0 and is 100 wide. Vertical offsets are taken from the
    // top edge, since map y grows upward and image rows go down.
    pl::stretch_copy(dc->image(), round((ql - E.minx) / s), round((E.maxy - qt) / s), round((qr - ql) / s),
                     round((qt - qb) / s), mosaic, round((ql - left) / r), round((top - qt) / r), round((qr - ql) / r),
                     round((qt - qb) / r));
}
