/*
 * Checks the style objects: a style owns a point style and a line style, these own lists of
 * symbols, and some symbols own an element or a further line style. Ownership passes to the holder
 * when a setter or an add accepts a pointer, and stays with the caller when an index is refused.
 * The tests follow this with static counters of destroyed objects. They also pin the default
 * values, the built-in styles chosen by number, deep copying, and the conversion of font size and
 * angle.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "CountingStubs.h"
#include "base_lib/ZEBMalloc.h"
#include "display/symbology/CElement.h"
#include "display/symbology/CStyle.h"

namespace {

TEST(Style, Defaults) {
    CStyle style;
    EXPECT_EQ(style.GetLineWidth(), 1);
    EXPECT_EQ(style.GetLineColor(), 0x0000FFu);
    EXPECT_EQ(style.GetFillColor(), 0x00FF00u);

    CPointStyle* ps = style.GetPointStyle();
    ASSERT_NE(ps, nullptr);
    ASSERT_EQ(ps->GetPointSymbolCount(), 1);
    CPointSymbol* sym = ps->GetPointSymbol(0);
    // The type number has to be checked before the cast, since static_cast does not test the real
    // class.
    ASSERT_EQ(sym->GetType(), 1);
    auto* feature = static_cast<CPointSymbolFeature*>(sym);
    EXPECT_EQ(feature->pen_width, 1);
    EXPECT_EQ(feature->pen_color, 0u);
    EXPECT_EQ(feature->brush_color, 0xFFu);
    EXPECT_EQ(feature->get_offx(), 0);
    EXPECT_EQ(feature->get_offy(), 0);
    ASSERT_NE(feature->GetElement(), nullptr);
    ASSERT_EQ(feature->GetElement()->GetType(), 3);
    auto* ellipse = static_cast<CElementElliptical*>(feature->GetElement());
    EXPECT_EQ(ellipse->GetWidth(), 10);
    EXPECT_EQ(ellipse->GetHeight(), 10);

    CLineStyle* ls = style.GetLineStyle();
    ASSERT_NE(ls, nullptr);
    EXPECT_EQ(ls->GetReferenceScale(), 0.0);
    ASSERT_EQ(ls->GetLineSymbolCount(), 1);
    EXPECT_EQ(ls->GetLineSymbol(0)->GetType(), 0);
    EXPECT_EQ(ls->GetLineSymbol(0)->width, 1);
    EXPECT_EQ(ls->GetLineSymbol(0)->color, 0u);

    // The fill colour 0xD5D5D5 reads back as kZEBNoFillColor. A null point style stays null, while
    // the constructor still makes a line style.
    CStyle given(3, 0x112233, 0xD5D5D5, nullptr);
    EXPECT_EQ(given.GetLineWidth(), 3);
    EXPECT_EQ(given.GetFillColor(), kZEBNoFillColor);
    EXPECT_EQ(given.GetPointStyle(), nullptr);
    EXPECT_NE(given.GetLineStyle(), nullptr);

    CLineSymbolCartographic carto;
    EXPECT_EQ(carto.GetType(), 1);
    // One entry that is on makes a new cartographic symbol draw a continuous line.
    EXPECT_EQ(carto.GetLength(), 1);
    EXPECT_TRUE(carto.GetPointDef(0));
    EXPECT_EQ(carto.GetLineCount(), 0);

    CElementElliptical sized(4, 6);
    EXPECT_EQ(sized.GetWidth(), 4);
    EXPECT_EQ(sized.GetHeight(), 6);
    CElementLine emptyLine;
    EXPECT_EQ(emptyLine.GetType(), 1);
    EXPECT_EQ(emptyLine.GetLine(), nullptr);
    EXPECT_EQ(emptyLine.GetPointCount(), 0);
    // The element type numbers seen here are 0 for the base class, 1 for a line, 2 for a polygon
    // and 3 for an ellipse.
    EXPECT_EQ(CElementPolygon().GetType(), 2);
    EXPECT_EQ(CElement().GetType(), 0);
}

// Handing a setter the object it holds releases nothing; a new object releases the old one.
template <class Owned, class Set, class Get>
void expect_replacing_setter(Set set, Get get) {
    using C = Counting<Owned>;
    // The count is taken relative to this value because the counter of one class is shared by two
    // calls in the same test.
    const int before = C::released;
    auto* first = new C;
    set(first);
    set(first);
    EXPECT_EQ(C::released, before);
    EXPECT_EQ(get(), first);
    set(new C);
    // The first object is gone and the second stays with the owner, whose destructor will add one
    // more to the counter.
    EXPECT_EQ(C::released, before + 1);
}

TEST(Style, SettersReleaseThePreviousObjectOnly) {
    Counting<CPointStyle>::released = 0;
    Counting<CLineStyle>::released = 0;
    Counting<CElementElliptical>::released = 0;
    {
        // The line style made by this constructor is a plain CLineStyle, so its release in the
        // first SetLineStyle is not counted.
        CStyle style(1, 0, 0, nullptr);
        CPointSymbolFeature feature;
        CLineSymbolHash hash;
        expect_replacing_setter<CPointStyle>([&](CPointStyle* p) { style.SetPointStyle(p); },
                                             [&] { return style.GetPointStyle(); });
        expect_replacing_setter<CLineStyle>([&](CLineStyle* p) { style.SetLineStyle(p); },
                                            [&] { return style.GetLineStyle(); });
        expect_replacing_setter<CElementElliptical>([&](CElement* p) { feature.SetElement(p); },
                                                    [&] { return feature.GetElement(); });
        expect_replacing_setter<CLineStyle>([&](CLineStyle* p) { hash.SetLineStyle(p); },
                                            [&] { return hash.GetLineStyle(); });
        // Setting null gives up the held style. The line style count is then 3: one replaced in
        // the style, one replaced in the hash symbol, and this one. The fourth comes from the
        // style's destructor.
        hash.SetLineStyle(nullptr);
        EXPECT_EQ(Counting<CLineStyle>::released, 3);
    }
    // Destructors release what they own.
    EXPECT_EQ(Counting<CPointStyle>::released, 2);
    EXPECT_EQ(Counting<CLineStyle>::released, 4);
    EXPECT_EQ(Counting<CElementElliptical>::released, 2);
}

TEST(Style, SymbolListsOwnTheirSymbols) {
    using CountingSimple = Counting<CLineSymbolSimple>;
    using CountingFeature = Counting<CPointSymbolFeature>;
    CountingSimple::released = 0;
    CountingFeature::released = 0;
    {
        CLineStyle ls;
        // A new line style already holds one default symbol, which has to go before the counts
        // below make sense.
        ls.Clear();
        EXPECT_EQ(ls.GetLineSymbolCount(), 0);
        auto* a = new CountingSimple;
        auto* b = new CountingSimple;
        ls.AddLineSymbol(a);
        ls.AddLineSymbol(b);
        // This symbol lives on the stack, so a list that took it would later delete memory it does
        // not own.
        CLineSymbolSimple outside;
        EXPECT_FALSE(ls.SetLineSymbol(2, &outside));  // refused, not taken
        EXPECT_EQ(ls.GetLineSymbolCount(), 2);
        EXPECT_TRUE(ls.SetLineSymbol(0, a));  // held already
        EXPECT_EQ(CountingSimple::released, 0);
        EXPECT_EQ(ls.GetLineSymbol(-1), nullptr);
        EXPECT_EQ(ls.GetLineSymbol(2), nullptr);
        EXPECT_FALSE(ls.DeleteLineSymbol(2));
        EXPECT_TRUE(ls.DeleteLineSymbol(0));
        EXPECT_EQ(CountingSimple::released, 1);
        ASSERT_EQ(ls.GetLineSymbolCount(), 1);
        // After index 0 is deleted, b moves down from index 1 to 0.
        EXPECT_EQ(ls.GetLineSymbol(0), b);
        EXPECT_TRUE(ls.DeleteLineSymbol(0));  // the only symbol: an empty style remains
        EXPECT_EQ(ls.GetLineSymbolCount(), 0);
        EXPECT_EQ(CountingSimple::released, 2);

        CPointStyle ps;
        auto* f = new CountingFeature;
        // A new point style has one symbol, so index 1 is refused and f still belongs to the test,
        // which hands it over at index 0 next. The default symbol it replaces is not a counting
        // one.
        EXPECT_FALSE(ps.SetPointSymbol(1, f));
        EXPECT_TRUE(ps.SetPointSymbol(0, f));
        EXPECT_TRUE(ps.SetPointSymbol(0, f));
        EXPECT_EQ(CountingFeature::released, 0);
        ps.AddPointSymbol(new CountingFeature);
        EXPECT_EQ(ps.GetPointSymbolCount(), 2);
        EXPECT_EQ(ps.GetPointSymbol(0), f);
        EXPECT_EQ(ps.GetPointSymbol(2), nullptr);
        ps.Clear();
        EXPECT_EQ(CountingFeature::released, 2);
        EXPECT_EQ(ps.GetPointSymbolCount(), 0);
        // Leaves one symbol in the list so that the destructor has something to release: two from
        // Clear and this one make 3.
        ps.AddPointSymbol(new CountingFeature);
    }
    EXPECT_EQ(CountingFeature::released, 3);
}

TEST(Style, ElementsTakeTheirPointArrays) {
    // The array is handed over, not copied: GetPolygon returns this same address, and the test
    // does not free it.
    auto* pts = static_cast<POINT*>(ZEBMalloc(3 * sizeof(POINT)));
    pts[0] = {0, 0};
    pts[1] = {4, 0};
    pts[2] = {4, 4};
    CElementPolygon polygon(pts, 3);
    EXPECT_EQ(polygon.GetPolygon(), pts);
    EXPECT_EQ(polygon.GetPointCount(), 3);
    // Freeing the old array first would leave the polygon pointing at released memory, because old
    // and new are the same. Only the count changes, from 3 to 2.
    polygon.SetPolygon(pts, 2);  // the array it holds: kept, not freed
    EXPECT_EQ(polygon.GetPolygon()[1].x, 4);
    auto* next = static_cast<POINT*>(ZEBMalloc(sizeof(POINT)));
    next[0] = {7, 7};
    polygon.SetPolygon(next, 1);
    EXPECT_EQ(polygon.GetPolygon()[0].y, 7);

    // The points are left unset because nothing reads them; the line is only emptied again by
    // SetLine.
    CElementLine line(static_cast<POINT*>(ZEBMalloc(2 * sizeof(POINT))), 2);
    line.SetLine(nullptr, 0);
    EXPECT_EQ(line.GetLine(), nullptr);
    EXPECT_EQ(line.GetPointCount(), 0);
}

TEST(Style, SystemStyles) {
    struct PointCase {
        int number;
        bool made;
        int symbolType;
    };
    for (const PointCase& c : {PointCase{0, true, 1}, PointCase{1, false, 0}, PointCase{100, false, 0},
                               PointCase{-1, false, 0}, PointCase{101, true, 2}}) {
        // The caller owns the returned style and has to release it. A number without a style gives
        // null, so there is nothing to release.
        CPointStyle* ps = CPointStyle::GetSystemStyle(c.number);
        ASSERT_EQ(ps != nullptr, c.made) << c.number;
        if (ps == nullptr) continue;
        ASSERT_EQ(ps->GetPointSymbolCount(), 1) << c.number;
        EXPECT_EQ(ps->GetPointSymbol(0)->GetType(), c.symbolType) << c.number;
        // Number 101 is made of a bitmap symbol that remembers its own number.
        if (c.symbolType == 2) {
            auto* bmp = static_cast<CPointSymbolBmp*>(ps->GetPointSymbol(0));
            EXPECT_EQ(bmp->GetSystemNumber(), 101);
            EXPECT_EQ(bmp->GetFromFile(), 0);
            EXPECT_EQ(bmp->GetKeyColor(), 0xFFFFFFu);
        }
        ZEBReleaseObject(ps);
    }

    for (int n : {-1, 2, 3, 100}) EXPECT_EQ(CLineStyle::GetSystemStyle(n), nullptr) << n;
    CLineStyle* def = CLineStyle::GetSystemStyle(0);
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(def->GetLineSymbolCount(), 1);
    EXPECT_EQ(def->GetLineSymbol(0)->GetType(), 0);
    ZEBReleaseObject(def);

    CLineStyle* dash = CLineStyle::GetSystemStyle(1);
    ASSERT_NE(dash, nullptr);
    ASSERT_EQ(dash->GetLineSymbolCount(), 2);
    // Entry 0 is the thin dashed line and entry 1 the wide grey band. The order matters to a
    // renderer that draws from the last entry to the first, because the dashes must end on top.
    ASSERT_EQ(dash->GetLineSymbol(0)->GetType(), 1);
    auto* carto = static_cast<CLineSymbolCartographic*>(dash->GetLineSymbol(0));
    EXPECT_EQ(carto->width, 1);
    EXPECT_EQ(carto->color, 0u);
    ASSERT_EQ(carto->GetLength(), 20);
    // Entries 0 to 15 are on and 16 to 19 off, so a dash of 16 pixels is followed by a gap of 4.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(carto->GetPointDef(i), i < 16) << i;
    ASSERT_EQ(dash->GetLineSymbol(1)->GetType(), 0);
    EXPECT_EQ(dash->GetLineSymbol(1)->width, 5);
    EXPECT_EQ(dash->GetLineSymbol(1)->color, 0xA8A8A8u);
    ZEBReleaseObject(dash);
}

TEST(Style, CloneCopiesSymbolsAndResetsTheScale) {
    CLineStyle* src = CLineStyle::GetSystemStyle(1);
    // A scale other than 0 is needed here, or the reset in the copy could not be seen.
    src->SetReferenceScale(2500);
    auto* hash = new CLineSymbolHash;
    hash->width = 3;
    hash->SetLength(2);
    hash->SetPointDef(1, true);
    // A line style inside a symbol inside a line style shows whether the copy goes all the way
    // down.
    hash->SetLineStyle(new CLineStyle);
    src->AddLineSymbol(hash);

    CLineStyle* copy = src->Clone();
    EXPECT_EQ(copy->GetReferenceScale(), 0.0);
    ASSERT_EQ(copy->GetLineSymbolCount(), 3);
    for (int i = 0; i < 3; ++i) {
        CLineSymbol* a = src->GetLineSymbol(i);
        CLineSymbol* b = copy->GetLineSymbol(i);
        // Source and copy each release their own symbols at the end, so sharing a pointer would
        // free it twice.
        EXPECT_NE(a, b);
        EXPECT_EQ(a->GetType(), b->GetType());
        EXPECT_EQ(a->width, b->width);
        EXPECT_EQ(a->color, b->color);
    }
    auto* c = static_cast<CLineSymbolCartographic*>(copy->GetLineSymbol(0));
    ASSERT_EQ(c->GetLength(), 20);
    EXPECT_TRUE(c->GetPointDef(15));
    EXPECT_FALSE(c->GetPointDef(16));
    auto* h = static_cast<CLineSymbolHash*>(copy->GetLineSymbol(2));
    EXPECT_EQ(h->GetLength(), 2);
    EXPECT_TRUE(h->GetPointDef(1));
    ASSERT_NE(h->GetLineStyle(), nullptr);
    // The nested line style must be a second object for the same reason.
    EXPECT_NE(h->GetLineStyle(), hash->GetLineStyle());
    ZEBReleaseObject(copy);
    ZEBReleaseObject(src);
}

TEST(Style, FontSymbolSizeAndAngle) {
    CPointSymbolFont font(L"DejaVu Sans", 0x10041);
    EXPECT_EQ(font.GetType(), 3);
    EXPECT_STREQ(font.getFontName(), L"DejaVu Sans");
    EXPECT_EQ(font.getCharCode(), 0x10041);
    EXPECT_EQ(font.getChar(), L'A');  // low 16 bits
    EXPECT_EQ(font.getFontSize(), 12);
    EXPECT_EQ(font.getFontHeight(), -12);
    EXPECT_EQ(font.getFontAngle(), 0);
    EXPECT_EQ(font.getColor(), 0u);
    struct Case {
        long size, height, angle, escapement, angleBack;
    };
    // The height is the negated size and the escapement is in tenths of a degree: size 30 gives
    // -30, and -90 degrees gives -900, which divides back to -90.
    for (const Case& c : {Case{12, -12, 45, 450, 45}, Case{30, -30, -90, -900, -90}, Case{0, 0, 359, 3590, 359}}) {
        font.setFontSize(c.size);
        font.setFontAngle(c.angle);
        EXPECT_EQ(font.getFontHeight(), c.height);
        EXPECT_EQ(font.getFontSize(), c.size);
        EXPECT_EQ(font.getFontEscapement(), c.escapement);
        EXPECT_EQ(font.getFontAngle(), c.angleBack);
    }
    // Document values beyond the int32 height and escapement are clamped.
    font.setFontSize(LONG_MIN);
    font.setFontAngle(LONG_MAX);
    EXPECT_EQ(font.getFontHeight(), 2147483647);
    EXPECT_EQ(font.getFontEscapement(), 2147483640);
    font.setFontSize(20);
    font.setFontAngle(30);
    auto f = font.createFont();
    ASSERT_NE(f, nullptr);
    // The created font must carry the converted numbers, here 30 degrees as 300, and not the plain
    // size and angle.
    EXPECT_EQ(f->spec().height, -20);
    EXPECT_EQ(f->spec().escapement, 300);
    EXPECT_EQ(f->spec().face, L"DejaVu Sans");
}

}  // namespace
