// Canvas text. Extents are checked against advances read with FreeType directly from the face
// file the font resolved to; ink positions against the text cell geometry.
#include "platform/Canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using pl::Canvas;
using pl::Color;

namespace {

constexpr Color kInk = 0x0000FF;

struct Box {
    int minx = 1 << 30, miny = 1 << 30, maxx = -1, maxy = -1;
    int count = 0;
    bool other = false;  // a pixel that is neither the background nor the ink
};

Box ink_box(const pl::Image& img, Color bg, Color ink) {
    Box b;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const Color p = img.pixel(x, y);
            if (p == bg) continue;
            if (p != ink) {
                b.other = true;
                continue;
            }
            ++b.count;
            b.minx = std::min(b.minx, x), b.maxx = std::max(b.maxx, x);
            b.miny = std::min(b.miny, y), b.maxy = std::max(b.maxy, y);
        }
    return b;
}

Canvas text_canvas(int w, int h, std::shared_ptr<const pl::Font> font) {
    Canvas cv(w, h);
    cv.fill(pl::kWhite);
    cv.set_font(std::move(font));
    cv.set_text_color(kInk);
    cv.set_bk_mode(pl::BkMode::Transparent);
    return cv;
}

}  // namespace

TEST(CanvasFont, FacesResolveWithDejaVuFallback) {
    struct Case {
        std::wstring face;
        bool fallback;
    };
    for (const Case& c : {Case{L"", false}, Case{L"DejaVu Sans", false},
                          Case{L"dejavu sans", false}, Case{L"No Such Face At All", true}}) {
        auto f = pl::Font::create(pl::FontSpec{c.face, -12, 0});
        ASSERT_TRUE(f);
        EXPECT_EQ(f->family(), "DejaVu Sans");
        EXPECT_EQ(f->is_fallback(), c.fallback);
        EXPECT_EQ(f->pixel_size(), 12);
        EXPECT_GT(f->ascent(), 0);
        EXPECT_GT(f->descent(), 0);
    }
    // A positive height is the cell height.
    auto cell = pl::Font::create(pl::FontSpec{L"", 30, 0});
    ASSERT_TRUE(cell);
    EXPECT_LE(cell->cell_height(), 30);
    EXPECT_GE(cell->cell_height(), 28);
    // Face names are cut to 31 characters.
    auto long_name = pl::Font::create(pl::FontSpec{std::wstring(40, L'x'), -12, 0});
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->spec().face.size(), 31u);
}

TEST(CanvasFont, ExtentIsTheSumOfFreeTypeAdvances) {
    auto f = pl::Font::create(pl::FontSpec{L"DejaVu Sans", -17, 0});
    ASSERT_TRUE(f);
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, f->file().c_str(), 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 17), 0);
    for (const std::wstring text : {L"Hello, World", L"AVAV Ta", L"\u00e9t\u00e9 \u4e2d"}) {
        long sum = 0;
        for (wchar_t ch : text) {
            ASSERT_EQ(FT_Load_Char(face, ch, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO), 0);
            sum += (face->glyph->advance.x + 32) >> 6;
        }
        const pl::Size s = pl::text_extent(f.get(), text);
        EXPECT_EQ(s.cx, sum);  // no kerning: "AV" is as wide as "A" plus "V"
        EXPECT_EQ(s.cy, f->ascent() + f->descent());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    EXPECT_EQ(pl::text_extent(f.get(), L"").cx, 0);
    EXPECT_EQ(pl::text_extent(nullptr, L"abc").cx, 0);
}

TEST(CanvasText, InkLiesInTheCellAndRotationTurnsIt) {
    auto flat = pl::Font::create(pl::FontSpec{L"", -16, 0});
    auto up = pl::Font::create(pl::FontSpec{L"", -16, 900});
    ASSERT_TRUE(flat && up);
    const std::wstring text = L"Label";
    const pl::Size ext = pl::text_extent(flat.get(), text);
    ASSERT_GT(ext.cx, 20);

    Canvas a = text_canvas(120, 120, flat);
    a.text_out(30, 40, text);
    const Box ba = ink_box(a.image(), pl::kWhite, kInk);
    EXPECT_GT(ba.count, 20);
    EXPECT_FALSE(ba.other);  // 1-bit glyphs: only ink or background
    EXPECT_GE(ba.minx, 30);
    EXPECT_LT(ba.maxx, 30 + ext.cx);
    EXPECT_GE(ba.miny, 40);
    EXPECT_LT(ba.maxy, 40 + ext.cy);
    EXPECT_GT(ba.maxx - ba.minx, ba.maxy - ba.miny);

    // 90 degrees counter-clockwise: the run climbs from the reference point, the cell lies to
    // its right.
    Canvas b = text_canvas(120, 120, up);
    b.text_out(30, 100, text);
    const Box bb = ink_box(b.image(), pl::kWhite, kInk);
    EXPECT_GT(bb.count, 20);
    EXPECT_GE(bb.minx, 29);
    EXPECT_LE(bb.maxx, 30 + ext.cy);
    EXPECT_LE(bb.maxy, 101);
    EXPECT_GE(bb.miny, 100 - ext.cx - 1);
    EXPECT_GT(bb.maxy - bb.miny, bb.maxx - bb.minx);
    EXPECT_NEAR(bb.count, ba.count, ba.count / 5);

    // Opaque mode fills the cell with the background colour first.
    Canvas c = text_canvas(120, 120, flat);
    c.set_bk_mode(pl::BkMode::Opaque);
    c.set_bk_color(0x00FF00);
    c.text_out(30, 40, text);
    EXPECT_EQ(c.pixel(30, 40), 0x00FF00u);
    EXPECT_EQ(c.pixel(30 + ext.cx - 1, 40 + ext.cy - 1), 0x00FF00u);
    EXPECT_EQ(c.pixel(30 + ext.cx, 40), pl::kWhite);
    EXPECT_EQ(c.pixel(29, 40), pl::kWhite);

    // Grey glyphs on request.
    pl::FontSpec grey{L"", -16, 0, true};
    Canvas d = text_canvas(120, 120, pl::Font::create(grey));
    d.text_out(30, 40, text);
    EXPECT_TRUE(ink_box(d.image(), pl::kWhite, kInk).other);

    // Far-away and extreme reference points draw nothing and return.
    Canvas e = text_canvas(40, 40, up);
    e.text_out(INT32_MIN, INT32_MAX, text);
    e.text_out(INT32_MAX, INT32_MIN, std::wstring(5000, L'W'));
    EXPECT_EQ(ink_box(e.image(), pl::kWhite, kInk).count, 0);
}

TEST(CanvasText, DrawTextClipsToItsRectangleAndBreaksLines) {
    auto f = pl::Font::create(pl::FontSpec{L"", -14, 0});
    ASSERT_TRUE(f);
    const int cell = f->cell_height();
    Canvas cv = text_canvas(100, 100, f);
    const pl::Rect r{10, 10, 40, 10 + 2 * cell};
    cv.draw_text(r, L"WWWWWWWWWW\nWWWW\nWWWW");
    const Box b = ink_box(cv.image(), pl::kWhite, kInk);
    EXPECT_GT(b.count, 0);
    EXPECT_GE(b.minx, r.left);
    EXPECT_LT(b.maxx, r.right);
    EXPECT_GE(b.miny, r.top);
    EXPECT_LT(b.maxy, r.bottom);
    EXPECT_GE(b.maxy, r.top + cell);  // the second line is drawn, below the first
    EXPECT_GT(b.maxx, r.right - 5);   // the first line runs to the clip edge
}
