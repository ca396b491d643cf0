/*
 * Checks how a render chooses and owns the styles that features are drawn with. A simple render
 * holds one style; a group render holds a default style and a list of values, each with its own
 * style. ZEBChooseRenderStyle turns a cell's text into one of them. Styles handed over belong to
 * the render, which the tests prove by counting destroyed objects in a static counter that has to
 * be reset before use.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CountingStubs.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"

namespace {

using CountingStyle = Counting<CStyle>;

TEST(Render, SimpleRenderDefaultStyleAndSetter) {
    CSimpleRender r;
    EXPECT_EQ(r.GetType(), RENDER_SIMPLE);
    ASSERT_NE(r.GetStyle(), nullptr);
    EXPECT_EQ(r.GetStyle()->GetLineWidth(), 1);
    EXPECT_EQ(r.GetStyle()->GetLineColor(), 0x0000FFu);
    EXPECT_EQ(r.GetStyle()->GetFillColor(), 0x00FF00u);

    CountingStyle::released = 0;
    auto* a = new CountingStyle;
    auto* b = new CountingStyle;
    // This releases the default style, which is a plain CStyle and so does not show in the
    // counter.
    r.SetStyle(a);
    r.SetStyle(a);  // the held object: nothing happens
    EXPECT_EQ(CountingStyle::released, 0);
    EXPECT_EQ(r.GetStyle(), a);
    r.SetStyle(b);
    EXPECT_EQ(CountingStyle::released, 1);
    EXPECT_EQ(r.GetStyle(), b);
}

TEST(Render, GroupRenderLookupByExactValue) {
    CGroupRender r(3);
    EXPECT_EQ(r.GetType(), RENDER_GROUP);
    EXPECT_EQ(r.GetFieldIndex(), 3);
    auto* s1 = new CStyle;
    auto* s2 = new CStyle;
    r.Add(L"1", s1);
    r.Add(L"2", s2);
    ASSERT_EQ(r.GetStyleCount(), 2);

    struct Case {
        const wchar_t* value;
        int index;
        CStyle* style;
    };
    // The lookup compares the whole text, so a leading blank or an empty string finds nothing, and
    // the index follows the order of Add.
    const Case cases[] = {
        {L"1", 0, s1}, {L"2", 1, s2}, {L"3", -1, nullptr}, {L" 1", -1, nullptr}, {L"", -1, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.GetValueIndex(c.value), c.index) << c.value;
        EXPECT_EQ(r.GetStyle(c.value), c.style) << c.value;
    }
    EXPECT_EQ(r.GetStyle(0), s1);
    EXPECT_STREQ(r.GetValue(1), L"2");
    // Out-of-range index getters answer null.
    EXPECT_EQ(r.GetStyle(2), nullptr);
    EXPECT_EQ(r.GetStyle(-1), nullptr);
    EXPECT_EQ(r.GetValue(2), nullptr);
    ASSERT_NE(r.GetStyle(), nullptr);
    EXPECT_NE(r.GetStyle(), s1);

    // The seam the layers draw through: the cell text picks the class, else the default.
    EXPECT_EQ(ZEBChooseRenderStyle(&r, "2"), s2);
    EXPECT_EQ(ZEBChooseRenderStyle(&r, "3"), r.GetStyle());
    EXPECT_EQ(ZEBChooseRenderStyle(&r, " "), r.GetStyle());
    EXPECT_EQ(ZEBChooseRenderStyle(&r, nullptr), r.GetStyle());
    CSimpleRender simple;
    EXPECT_EQ(ZEBChooseRenderStyle(&simple, "2"), simple.GetStyle());
    EXPECT_EQ(ZEBChooseRenderStyle(nullptr, "2"), nullptr);
}

TEST(Render, GroupRenderUtf8CellTextMatchesWideValue) {
    CGroupRender r(0);
    auto* s = new CStyle;
    r.Add(L"\u6cb3\u6d41", s);
    // These six bytes are the UTF-8 form of U+6CB3 U+6D41, so the narrow cell text must be decoded
    // before it is compared.
    EXPECT_EQ(ZEBChooseRenderStyle(&r, "\xe6\xb2\xb3\xe6\xb5\x81"), s);
}

// The counter goes 0, 1 when s2 replaces s1, 2 when the test deletes s3 itself, 3 when Delete(0)
// drops s2, and 4 when the inner scope ends and the render releases the style of B.
TEST(Render, GroupRenderOwnership) {
    CountingStyle::released = 0;
    {
        CGroupRender r(0);
        auto* s1 = new CountingStyle;
        auto* s2 = new CountingStyle;
        wchar_t value[] = L"A";
        r.Add(value, s1);
        value[0] = L'Z';  // the render keeps its own copy
        EXPECT_EQ(r.GetValueIndex(L"A"), 0);
        r.Add(L"A", s1);  // the style it already holds: nothing happens
        EXPECT_EQ(CountingStyle::released, 0);
        // Adding a value that is present swaps its style in place, so the count of classes stays
        // 1.
        r.Add(L"A", s2);
        EXPECT_EQ(CountingStyle::released, 1);
        EXPECT_EQ(r.GetStyleCount(), 1);
        EXPECT_EQ(r.GetStyle(L"A"), s2);

        auto* s3 = new CountingStyle;
        r.Add(nullptr, s3);  // ignored; the caller keeps s3
        EXPECT_EQ(r.GetStyleCount(), 1);
        delete s3;
        EXPECT_EQ(CountingStyle::released, 2);

        r.Add(L"B", new CountingStyle);
        // Indexes out of range are ignored; both classes must still be there.
        r.Delete(5);
        r.Delete(-1);
        EXPECT_EQ(r.GetStyleCount(), 2);
        r.Delete(0);
        EXPECT_EQ(CountingStyle::released, 3);
        ASSERT_EQ(r.GetStyleCount(), 1);
        EXPECT_STREQ(r.GetValue(0), L"B");
    }
    // The destructor released the remaining class style.
    EXPECT_EQ(CountingStyle::released, 4);
}

}  // namespace
