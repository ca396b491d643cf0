// Fonts and text of the canvas: fontconfig finds the face, FreeType draws it.
#include "platform/Canvas.h"
#include "platform/CanvasInternal.h"
#include "platform/Utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace pl {

namespace {

constexpr const char* kFallbackFamily = "DejaVu Sans";
constexpr const char* kFallbackFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Face names are kept to this many characters, as the font description always did.
constexpr size_t kMaxFaceChars = 31;
constexpr int32_t kDefaultEm = 12;
// FreeType takes sizes in 26.6 fixed point: ems stay well within what it accepts.
constexpr int32_t kMaxEm = 16384;

// FreeType faces are not thread-safe: every use of the library and its faces holds this lock.
std::mutex& ft_mutex() {
    static std::mutex m;
    return m;
}

struct Resolved {
    std::string file;
    int index = 0;
    std::string family;
    bool ok = false;
};

// Process-wide FreeType state; the faces stay open for the life of the process.
struct FtState {
    FT_Library lib = nullptr;
    bool fc_ok = false;
    std::map<std::string, Resolved> by_family;      // requested family -> match
    std::map<std::pair<std::string, int>, FT_Face> faces;

    FtState() {
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
        fc_ok = FcInit() == FcTrue;
    }

    // The face fontconfig has for exactly this family (case-insensitive), if any.
    Resolved match_family(const std::string& family) {
        Resolved r;
        if (!fc_ok || family.empty()) return r;
        FcPattern* pat = FcPatternCreate();
        if (!pat) return r;
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res = FcResultNoMatch;
        FcPattern* m = FcFontMatch(nullptr, pat, &res);
        FcPatternDestroy(pat);
        if (!m) return r;
        FcChar8* fam = nullptr;
        bool same = false;
        for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
            if (FcStrCmpIgnoreCase(fam, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) {
                same = true;
                r.family = reinterpret_cast<const char*>(fam);
                break;
            }
        }
        FcChar8* file = nullptr;
        if (same && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
            r.file = reinterpret_cast<const char*>(file);
            int index = 0;
            if (FcPatternGetInteger(m, FC_INDEX, 0, &index) == FcResultMatch) r.index = index;
            r.ok = true;
        }
        FcPatternDestroy(m);
        return r;
    }

    Resolved resolve(const std::string& family) {
        auto it = by_family.find(family);
        if (it != by_family.end()) return it->second;
        Resolved r = match_family(family);
        by_family[family] = r;
        return r;
    }

    FT_Face open_face(const std::string& file, int index) {
        if (!lib || file.empty()) return nullptr;
        auto key = std::make_pair(file, index);
        auto it = faces.find(key);
        if (it != faces.end()) return it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(lib, file.c_str(), index, &face) != 0) face = nullptr;
        if (face && !FT_IS_SCALABLE(face)) {
            FT_Done_Face(face);
            face = nullptr;
        }
        faces[key] = face;
        return face;
    }
};

FtState& ft() {
    static FtState* state = new FtState();  // never destroyed: faces may be used at exit
    return *state;
}

// Ascent and descent in font units: the Windows metrics of the OS/2 table when present (the
// cell a label is measured with), else those of the horizontal header.
void font_unit_metrics(FT_Face face, double& asc, double& desc) {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && (os2->usWinAscent + os2->usWinDescent) > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
    } else {
        asc = face->ascender;
        desc = -face->descender;
    }
}

FT_Int32 load_flags(bool antialias) {
    return antialias ? (FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL)
                     : (FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO);
}

}  // namespace

struct Font::Impl {
    FT_Face face = nullptr;  // owned by the process-wide cache
    int32_t pixel_size = kDefaultEm;
    bool antialias = false;

    // Caller holds ft_mutex().
    bool activate() const {
        return face && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) == 0;
    }
    // Hinted advance of one character in whole pixels. Caller holds ft_mutex() after activate().
    int32_t advance(wchar_t ch) const {
        FT_Set_Transform(face, nullptr, nullptr);
        const FT_UInt gi = FT_Get_Char_Index(face, static_cast<FT_ULong>(ch));
        if (FT_Load_Glyph(face, gi, load_flags(antialias)) != 0) return 0;
        return static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
    }
};

Font::Font(const FontSpec& spec, std::shared_ptr<Impl> impl, std::string file, std::string family,
           bool fallback, int32_t pixel_size, int32_t ascent, int32_t descent)
    : spec_(spec), impl_(std::move(impl)), file_(std::move(file)), family_(std::move(family)),
      fallback_(fallback), pixel_size_(pixel_size), ascent_(ascent), descent_(descent) {}

std::shared_ptr<const Font> Font::create(const FontSpec& in) {
    FontSpec spec = in;
    if (spec.face.size() > kMaxFaceChars) spec.face.resize(kMaxFaceChars);
    std::lock_guard<std::mutex> lock(ft_mutex());
    FtState& st = ft();
    const std::string wanted = wide_to_utf8(spec.face);
    Resolved r = wanted.empty() ? Resolved{} : st.resolve(wanted);
    FT_Face face = r.ok ? st.open_face(r.file, r.index) : nullptr;
    bool fallback = false;
    if (!face) {
        fallback = !wanted.empty();
        r = st.resolve(kFallbackFamily);
        face = r.ok ? st.open_face(r.file, r.index) : nullptr;
        if (!face) {
            r = Resolved{kFallbackFile, 0, kFallbackFamily, true};
            face = st.open_face(r.file, 0);
        }
        if (!face) return nullptr;
    }
    double asc = 0, desc = 0;
    font_unit_metrics(face, asc, desc);
    const double upem = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    int32_t em = kDefaultEm;
    if (spec.height < 0) {
        em = spec.height == INT32_MIN ? INT32_MAX : -spec.height;
    } else if (spec.height > 0 && asc + desc > 0) {
        // The largest em whose rounded-up cell still fits the height asked for.
        em = std::clamp(saturate_i32(std::floor(spec.height * upem / (asc + desc))), 1, kMaxEm);
        while (em > 1 && std::ceil(asc * em / upem) + std::ceil(desc * em / upem) > spec.height)
            --em;
    }
    em = std::clamp(em, 1, kMaxEm);
    auto impl = std::make_shared<Impl>();
    impl->face = face;
    impl->pixel_size = em;
    impl->antialias = spec.antialias;
    const int32_t ascent = saturate_i32(std::ceil(asc * em / upem));
    const int32_t descent = saturate_i32(std::ceil(desc * em / upem));
    return std::make_shared<const Font>(spec, std::move(impl), r.file, r.family, fallback, em,
                                        ascent, descent);
}

Size text_extent(const Font* font, std::wstring_view text) {
    if (!font || !font->impl()) return Size{};
    Size s{0, font->cell_height()};
    std::lock_guard<std::mutex> lock(ft_mutex());
    const Font::Impl* impl = font->impl();
    if (!impl->activate()) return Size{};
    int64_t cx = 0;
    for (wchar_t ch : text) cx += impl->advance(ch);
    s.cx = static_cast<int32_t>(std::min<int64_t>(cx, INT32_MAX));
    return s;
}

namespace {

// Writes one glyph bitmap at (left, top), clipped to clip and the image.
void draw_bitmap(Image& img, const FT_Bitmap& bm, int64_t left, int64_t top, const Rect& clip,
                 Color c) {
    const int64_t x_lo = std::max<int64_t>(clip.left, 0);
    const int64_t y_lo = std::max<int64_t>(clip.top, 0);
    const int64_t x_hi = std::min<int64_t>(clip.right, img.width());
    const int64_t y_hi = std::min<int64_t>(clip.bottom, img.height());
    const uint8_t cb = blue_of(c), cg = green_of(c), cr = red_of(c);
    for (unsigned row = 0; row < bm.rows; ++row) {
        const int64_t y = top + row;
        if (y < y_lo || y >= y_hi) continue;
        const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
        if (bm.pitch < 0) src = bm.buffer + static_cast<ptrdiff_t>(bm.rows - 1 - row) * -bm.pitch;
        uint8_t* drow = img.row(static_cast<int32_t>(y));
        for (unsigned col = 0; col < bm.width; ++col) {
            const int64_t x = left + col;
            if (x < x_lo || x >= x_hi) continue;
            uint8_t* d = drow + 3 * x;
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                if (src[col >> 3] & (0x80 >> (col & 7))) {
                    d[0] = cb;
                    d[1] = cg;
                    d[2] = cr;
                }
            } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                const unsigned a = src[col];
                if (a == 0) continue;
                d[0] = static_cast<uint8_t>((cb * a + d[0] * (255u - a) + 127u) / 255u);
                d[1] = static_cast<uint8_t>((cg * a + d[1] * (255u - a) + 127u) / 255u);
                d[2] = static_cast<uint8_t>((cr * a + d[2] * (255u - a) + 127u) / 255u);
            }
        }
    }
}

// Draws a run whose cell's top-left corner is (x, y), rotated by angle degrees (counter-clockwise
// on screen) about that corner, clipped to clip.
void draw_run(Image& img, const Font& font, double x, double y, double angle, std::wstring_view text,
              const Rect& clip, Color c) {
    if (text.empty() || img.empty()) return;
    const Font::Impl* impl = font.impl();
    std::lock_guard<std::mutex> lock(ft_mutex());
    if (!impl || !impl->activate()) return;
    const double rad = angle * 3.14159265358979323846 / 180.0;
    const double cs = std::cos(rad), sn = std::sin(rad);
    // Advances are measured unrotated, so the run is as long as its extent at any angle.
    std::vector<int32_t> adv;
    adv.reserve(text.size());
    for (wchar_t ch : text) adv.push_back(impl->advance(ch));
    // Baseline origin: the corner moved down by the ascent in the run's own frame.
    double px = x + font.ascent() * sn, py = y + font.ascent() * cs;
    FT_Matrix m;
    m.xx = static_cast<FT_Fixed>(std::lround(cs * 65536.0));
    m.xy = static_cast<FT_Fixed>(std::lround(-sn * 65536.0));
    m.yx = static_cast<FT_Fixed>(std::lround(sn * 65536.0));
    m.yy = static_cast<FT_Fixed>(std::lround(cs * 65536.0));
    const bool rotated = angle != 0.0;
    const FT_Render_Mode mode = impl->antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
    // A glyph never reaches further from its origin than a few em; runs far off the image
    // are skipped glyph by glyph without rendering.
    const double reach = 4.0 * impl->pixel_size + 4;
    for (size_t i = 0; i < text.size(); ++i) {
        const double gx = std::floor(px + 0.5), gy = std::floor(py + 0.5);
        px += adv[i] * cs;
        py -= adv[i] * sn;
        if (gx + reach < 0 || gy + reach < 0 || gx - reach > img.width() ||
            gy - reach > img.height())
            continue;
        FT_Set_Transform(impl->face, rotated ? &m : nullptr, nullptr);
        const FT_UInt gi = FT_Get_Char_Index(impl->face, static_cast<FT_ULong>(text[i]));
        if (FT_Load_Glyph(impl->face, gi, load_flags(impl->antialias)) != 0) continue;
        if (FT_Render_Glyph(impl->face->glyph, mode) != 0) continue;
        const FT_GlyphSlot g = impl->face->glyph;
        draw_bitmap(img, g->bitmap, static_cast<int64_t>(gx) + g->bitmap_left,
                    static_cast<int64_t>(gy) - g->bitmap_top, clip, c);
    }
    FT_Set_Transform(impl->face, nullptr, nullptr);
}

}  // namespace

Size Canvas::text_extent(std::wstring_view text) const { return pl::text_extent(font().get(), text); }

void Canvas::text_out(int32_t x, int32_t y, std::wstring_view text) {
    const std::shared_ptr<const Font> f = font();
    if (!f || image_.empty() || text.empty()) return;
    const double angle = f->angle_degrees();
    if (state_.bk_mode == BkMode::Opaque) {
        const Size ext = pl::text_extent(f.get(), text);
        const double rad = angle * 3.14159265358979323846 / 180.0;
        const double cs = std::cos(rad), sn = std::sin(rad);
        const DPoint o{double(x), double(y)};
        const DPoint quad[4] = {o,
                                {o.x + ext.cx * cs, o.y - ext.cx * sn},
                                {o.x + ext.cx * cs + ext.cy * sn, o.y - ext.cx * sn + ext.cy * cs},
                                {o.x + ext.cy * sn, o.y + ext.cy * cs}};
        canvas_detail::fill_polygon(image_, quad, 4, state_.bk_color);
    }
    draw_run(image_, *f, x, y, angle, text, Rect{0, 0, image_.width(), image_.height()},
             state_.text_color);
}

void Canvas::draw_text(const Rect& r, std::wstring_view text) {
    const std::shared_ptr<const Font> f = font();
    if (!f || image_.empty() || r.left >= r.right || r.top >= r.bottom) return;
    const int32_t cell = std::max(f->cell_height(), 1);
    int64_t top = r.top;
    size_t start = 0;
    while (start <= text.size() && top < r.bottom) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) end = text.size();
        std::wstring_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        if (state_.bk_mode == BkMode::Opaque && !line.empty()) {
            const Size ext = pl::text_extent(f.get(), line);
            const int64_t right = std::min<int64_t>(int64_t(r.left) + ext.cx, r.right);
            const int64_t bottom = std::min<int64_t>(top + cell, r.bottom);
            image_.fill_rect(Rect{r.left, static_cast<int32_t>(top), static_cast<int32_t>(right),
                                  static_cast<int32_t>(bottom)},
                             state_.bk_color);
        }
        draw_run(image_, *f, r.left, static_cast<double>(top), 0.0, line, r, state_.text_color);
        top += cell;
        start = end + 1;
    }
}

}  // namespace pl

#if defined(__SANITIZE_ADDRESS__)
// fontconfig's configuration parser loses a few hundred bytes once per process; sanitizer builds
// must not report that as ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
