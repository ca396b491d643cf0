// The narrow/wide codec. Oracle: the code points written out by hand from the Unicode
// tables, and the bytes themselves for the round trip.
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf8.h"

namespace {

TEST(Utf8, EveryByteSequenceSurvivesTheRoundTrip) {
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring wide;
    };
    const Case cases[] = {
        {"ascii", "roads_2024", L"roads_2024"},
        {"valid two, three and four bytes", "\xc3\xa9\xe5\x9c\xb0\xf0\x9f\x97\xba", L"\u00e9\u5730\U0001F5FA"},
        {"Latin-1 name", "caf\xe9", L"caf\xDCE9"},
        // Its last two bytes happen to be valid UTF-8 (U+037C).
        {"GBK name", "\xb5\xd8\xcd\xbc", L"\xDCB5\xDCD8\u037C"},
        {"stray continuation", "a\x80z", L"a\xDC80z"},
        {"overlong slash", "\xc0\xaf", L"\xDCC0\xDCAF"},
        {"encoded surrogate", "\xed\xa0\x80", L"\xDCED\xDCA0\xDC80"},
        {"encoded escape stays bytes", "\xed\xb3\xa9", L"\xDCED\xDCB3\xDCA9"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},
        {"truncated at the end", "x\xe5\x9c", L"x\xDCE5\xDC9C"},
        {"truncated before ascii", "\xe5\x9c/", L"\xDCE5\xDC9C/"},
        {"lead bytes F8-FF", "\xf8\xff", L"\xDCF8\xDCFF"},
        {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pl::utf8_to_wide(c.bytes), c.wide);
        EXPECT_EQ(pl::wide_to_utf8(c.wide), c.bytes);
    }
}

TEST(Utf8, WideTextWithoutAByteFormEncodesAsReplacement) {
    const std::wstring cases[] = {std::wstring(1, wchar_t(0xD800)), std::wstring(1, wchar_t(0xDC7F)),
                                  std::wstring(1, wchar_t(0x110000))};
    for (const std::wstring& w : cases) EXPECT_EQ(pl::wide_to_utf8(w), "\xef\xbf\xbd");
}

}  // namespace
