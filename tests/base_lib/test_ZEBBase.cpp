/*
 * Checks the base library's tolerant comparisons, text trimming and searching, number formatting
 * and parsing, string conversion, and the envelope and point types. The tests share no fixture, so
 * each builds its own inputs, mostly as tables of literal cases with expected results. Strings the
 * helpers create belong to the caller and go back through ZEBFree. The number test changes the
 * process-wide numeric locale and has to restore it before it compares against the C library's own
 * output.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBMalloc.h"

namespace {

// Expected results for one pair: eq for isEqual_D, eq5 for the coarser isEqual_D5, smaller for
// isSmaller_D. The or-equal results are derived from these.
struct CmpCase {
    double a, b;
    int eq, eq5, smaller;
};

TEST(ZEBBaseCompare, TolerantComparisonsFollowTheSignRule) {
    const double inf = std::numeric_limits<double>::infinity();
    // Closeness is not enough for equality: the signs must agree too, with zero counted among the
    // positives. So 0 equals 1e-12 but not -1e-12, while -1e-11 and -3e-11 are equal. The pair
    // 1.000001 and 1.000009 differs by 8e-6, which only isEqual_D5 accepts. Equal infinities need
    // their own row because inf - inf is NaN.
    const CmpCase cases[] = {
        {0, 1e-12, 1, 1, 0},        {0, -1e-12, 0, 0, 0},     {-1e-11, -3e-11, 1, 1, 0},
        {5e-11, -5e-11, 0, 0, 0},   {0.0, -0.0, 1, 1, 0},     {-1e-12, 0, 0, 0, 1},
        {1.000001, 1.000009, 0, 1, 1}, {1, 2, 0, 0, 1},       {inf, inf, 1, 1, 0},
        {-inf, inf, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(ZEBBase::isEqual_D(c.a, c.b), c.eq);
        EXPECT_EQ(ZEBBase::isEqual_D5(c.a, c.b), c.eq5);
        EXPECT_EQ(ZEBBase::isSmaller_D(c.a, c.b), c.smaller);
        EXPECT_EQ(ZEBBase::isSmallerEqual_D(c.a, c.b), c.smaller || c.eq);
        EXPECT_EQ(ZEBBase::isGreaterEqual_D(c.b, c.a), ZEBBase::isSmallerEqual_D(c.a, c.b));
    }
    EXPECT_EQ(ZEBBase::isSmaller_D(0, 1e-12), 0);
    const double nan = std::nan("");
    EXPECT_EQ(ZEBBase::isEqual_D(nan, nan), 0);
}

TEST(ZEBBaseText, TrimFindAndSwap) {
    char buf[32] = "  a b  ";
    // Source and destination are the same buffer, so trimming must work in place.
    ZEBBase::RemoveMultiByteSpace(buf, buf);
    EXPECT_STREQ(buf, "a b");
    char blank[8] = "   ";
    ZEBBase::RemoveMultiByteSpace(blank, blank);
    EXPECT_STREQ(blank, "");
    char tab[8] = "\ta ";
    ZEBBase::RemoveMultiByteSpace(tab, tab);
    // Only spaces are trimmed; a leading tab stays.
    EXPECT_STREQ(tab, "\ta");
    wchar_t wbuf[16] = L"  x  ";
    ZEBBase::RemoveWideCharSpace(wbuf, wbuf);
    EXPECT_STREQ(wbuf, L"x");
    EXPECT_TRUE(ZEBBase::IsMultiByteSpace(""));
    EXPECT_FALSE(ZEBBase::IsMultiByteSpace(" a"));

    EXPECT_EQ(ZEBBase::FindInMultiByte("abcabc", "ca"), 2);
    EXPECT_EQ(ZEBBase::FindInMultiByte("ab", "abc"), -1);
    // An empty needle is not found, unlike strstr, which matches it at the start.
    EXPECT_EQ(ZEBBase::FindInMultiByte("abc", ""), -1);
    EXPECT_EQ(ZEBBase::FindInWideChar(L"abcabc", L"bc"), 1);

    // All four bytes are reversed, not each 16-bit half: swapping within halves would leave 0x00
    // in front.
    unsigned char word[4] = {0x00, 0x00, 0x27, 0x0A};
    ZEBBase::SwapWordMultiByte(word, 4);
    EXPECT_EQ(word[0], 0x0A);
    EXPECT_EQ(word[1], 0x27);
    EXPECT_EQ(word[3], 0x00);
}

TEST(ZEBBaseNumbers, TextIsLocaleIndependent) {
    // A host may switch the numeric locale; files must not change with it.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    // scripts/test generates this locale; without it the test would prove nothing.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    EXPECT_STREQ(probe, "2,5") << "the C library now writes a decimal comma";
    char* s = ZEBBase::ZEBCreateMultiByteFromDouble(2.5);
    EXPECT_STREQ(s, "2.500000");
    ZEBFree(s);
    wchar_t* w = ZEBBase::ZEBCreateWideCharFromDouble(2.5);
    EXPECT_STREQ(w, L"2.500000");
    ZEBFree(w);
    // A parser that obeyed the comma locale would stop at the dot and return -1.
    EXPECT_DOUBLE_EQ(ZEBBase::ZEBCreateDoubleFromMultiByte("  -1.25e2xyz"), -125.0);
    // Restored here because the snprintf calls below supply the expected text and would otherwise
    // write a comma.
    std::setlocale(LC_NUMERIC, saved.c_str());

    // Huge values no longer overflow a fixed block.
    w = ZEBBase::ZEBCreateWideCharFromDouble(1e300);
    // 1e300 has 301 integer digits; the point and six decimals add 7.
    EXPECT_EQ(std::wcslen(w), 301u + 7u);
    ZEBFree(w);
    // Any precision gives printf's text, however long.
    for (const auto& [v, decimals] : {std::pair{-1e300, 100}, {0.1, 400}, {5e-324, 1074}, {2.5, 0}}) {
        std::string want(2000, '\0');
        // snprintf returns the length written, so this cuts the zero padding that would break the
        // string comparison.
        want.resize(static_cast<std::size_t>(std::snprintf(want.data(), want.size(), "%.*f", decimals, v)));
        EXPECT_EQ(zeb::format_fixed(v, decimals), want) << decimals;
    }

    // Only a decimal number counts: words the C library would read as infinity or NaN give 0.
    const struct {
        const char* text;
        double value;
    } prefixes[] = {{"abc", 0.0},  {"inf", 0.0},   {"-infinity", 0.0}, {"nan", 0.0},
                    {"0x10", 0.0}, {"+-5", 0.0},   {".5x", 0.5},       {"-.25", -0.25},
                    {"5.", 5.0},   {"1e5x", 1e5},  {"e5", 0.0},        {".e5", 0.0}};
    for (const auto& c : prefixes) {
        EXPECT_EQ(ZEBBase::ZEBCreateDoubleFromMultiByte(c.text), c.value) << c.text;
        // Widening char by char is enough because every text is ASCII.
        const std::wstring w(c.text, c.text + std::strlen(c.text));
        EXPECT_EQ(ZEBBase::ZEBCreateDoubleFromWideChar(w.c_str()), c.value) << c.text;
    }
    EXPECT_EQ(ZEBBase::ZEBCreateIntFromMultiByte(" +42z"), 42);
    // Out-of-range input clamps to the int limit instead of wrapping.
    EXPECT_EQ(ZEBBase::ZEBCreateIntFromMultiByte("-99999999999999"), std::numeric_limits<int>::min());
    EXPECT_EQ(ZEBBase::ZEBCreateIntFromWideChar(L"17"), 17);
    char* i = ZEBBase::ZEBCreateMultiByteFromInt(-7);
    EXPECT_STREQ(i, "-7");
    ZEBFree(i);
}

TEST(ZEBBaseStrings, Utf8RoundTripAndClones) {
    const char* text = "\xE5\x8C\x97\xE4\xBA\xAC-54";  // "Beijing-54" in CJK
    wchar_t* w = ZEBBase::ZEBCreateWideCharFromMultiByte(text);
    ASSERT_NE(w, nullptr);
    // Two three-byte characters plus the three in "-54" make five.
    EXPECT_EQ(std::wcslen(w), 5u);
    EXPECT_EQ(w[0], 0x5317);
    char* back = ZEBBase::ZEBCreateMultiByteFromWideChar(w);
    EXPECT_STREQ(back, text);
    ZEBFree(w);
    ZEBFree(back);
    EXPECT_EQ(ZEBBase::ZEBCloneMultiByte(nullptr), nullptr);
    EXPECT_EQ(ZEBBase::ZEBCloneWideChar(nullptr), nullptr);
    char* dir = ZEBBase::CreateCurrentDirectoryMultiByte();
    // Holds only when the test runs with that directory as its working directory.
    EXPECT_STREQ(dir, QUENDEL_BINARY_DIR);
    ZEBFree(dir);
}

TEST(ZEBGeometryTypes, EnvelopeDefaultsOrderAndDisjoint) {
    ZEBEnvlopeD d;
    EXPECT_EQ(d.get_width(), -1);
    EXPECT_EQ(d.get_height(), -1);
    EXPECT_FALSE(d.valid);
    // The arguments run minx, miny, maxx, maxy.
    ZEBEnvlopeD e(1, 2, 3, 4);
    EXPECT_EQ(e.minx, 1);
    EXPECT_EQ(e.maxx, 3);
    EXPECT_EQ(e.miny, 2);
    EXPECT_EQ(e.maxy, 4);
    EXPECT_TRUE(e.valid);
    // Sharing an edge counts as disjoint, and so does an overlap of 1e-11, which falls within the
    // tolerance.
    ZEBEnvlopeD a(0, 0, 10, 10), touching(10, 0, 20, 10), inside(2, 2, 3, 3), sliver(10 - 1e-11, 0, 20, 10);
    EXPECT_TRUE(a.is_disjoint(touching));
    EXPECT_FALSE(a.is_disjoint(inside));
    EXPECT_TRUE(a.is_disjoint(sliver));
    _ZEB_RECT_D r(0, 4, 8, 2);
    EXPECT_EQ(r.get_height(), 6);
    OrgPoint op;
    EXPECT_EQ(op.flag, 0);
}

}  // namespace
