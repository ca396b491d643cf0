// Symbols drawn on small canvases the way the renderer draws them.
#include <gtest/gtest.h>

#include <vector>

#include "display/symbology/CLineStyle.h"
#include "display/symbology/CPointSymbol.h"
#include "platform/Canvas.h"

namespace {

constexpr pl::Color kGrey = 0xA8A8A8;

// Last symbol first, so that entry 0 ends on top; dashes through MathLine.
void draw_line(pl::Canvas& c, CLineStyle& style, const std::vector<POINT>& pts) {
    for (int i = style.GetLineSymbolCount() - 1; i >= 0; --i) {
        CLineSymbol* s = style.GetLineSymbol(i);
        c.set_pen(pl::Pen::solid(s->width, s->color));
        if (s->GetType() == 0) {
            c.polyline(pts);
        } else if (s->GetType() == 1) {
            auto* carto = static_cast<CLineSymbolCartographic*>(s);
            carto->MathLine(pts.data(), static_cast<int>(pts.size()));
            for (int k = 0; k < carto->GetLineCount(); ++k)
                c.polyline(carto->GetLine(k), static_cast<size_t>(carto->GetLinePointCount(k)));
            carto->ClearMathResult();
        }
    }
}

TEST(SymbolDrawing, DashedSystemLineOverGreyBand) {
    std::unique_ptr<CLineStyle, ZEBObjectReleaser> style(CLineStyle::GetSystemStyle(1));
    pl::Canvas c(44, 11);
    c.fill(pl::kWhite);
    draw_line(c, *style, {{0, 5}, {40, 5}});
    struct Case {
        int x, y;
        pl::Color expect;
    };
    // Dashes of 16 on, 4 off; a 1-pixel pen leaves out each piece's last pixel, where the
    // band shows. The width-5 band covers rows 3 to 7.
    const Case cases[] = {
        {0, 5, pl::kBlack}, {15, 5, pl::kBlack}, {16, 5, kGrey},       {19, 5, kGrey},  {20, 5, pl::kBlack},
        {35, 5, pl::kBlack}, {36, 5, kGrey},     {5, 3, kGrey},        {5, 7, kGrey},   {5, 2, pl::kWhite},
        {5, 8, pl::kWhite},  {43, 5, pl::kWhite}, {17, 4, kGrey},
    };
    for (const Case& k : cases) EXPECT_EQ(c.pixel(k.x, k.y), k.expect) << k.x << "," << k.y;
}

TEST(SymbolDrawing, RemovingTheOnlySymbolDrawsNothing) {
    CLineStyle style;
    ASSERT_TRUE(style.DeleteLineSymbol(0));
    pl::Canvas c(8, 8);
    c.fill(pl::kWhite);
    draw_line(c, style, {{0, 4}, {8, 4}});
    for (int x = 0; x < 8; ++x) EXPECT_EQ(c.pixel(x, 4), pl::kWhite);
}

TEST(SymbolDrawing, FontSymbolCharacter) {
    CPointSymbolFont sym(L"DejaVu Sans", L'H');
    sym.setFontSize(16);
    sym.setColor(0x0000FF);
    auto font = sym.createFont();
    ASSERT_NE(font, nullptr);
    pl::Canvas c(40, 40);
    c.fill(pl::kWhite);
    c.set_font(font);
    c.set_text_color(sym.getColor());
    c.set_bk_mode(pl::BkMode::Transparent);
    const wchar_t text[] = {sym.getChar(), 0};
    pl::Size ext = c.text_extent(text);
    ASSERT_GT(ext.cx, 0);
    ASSERT_GT(ext.cy, 0);
    c.text_out(10, 10, text);
    // Only the symbol's colour, and only inside the text cell.
    int inked = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            pl::Color p = c.pixel(x, y);
            if (p == pl::kWhite) continue;
            EXPECT_EQ(p, 0x0000FFu);
            EXPECT_TRUE(x >= 10 && x < 10 + ext.cx && y >= 10 && y < 10 + ext.cy) << x << "," << y;
            ++inked;
        }
    EXPECT_GT(inked, 10);
}

}  // namespace
