// Code page declarations and recoding to UTF-8; the expected bytes are those of the published
// code page tables.
#include <gtest/gtest.h>

#include <string>

#include "platform/TextRecoder.h"

namespace {

TEST(TextRecoder, DeclarationsNameTheConverter) {
    const struct {
        const char* declared;
        const char* name;
    } cases[] = {
        {"UTF-8", "UTF-8"}, {" utf8\r\n", "UTF-8"}, {"65001", "UTF-8"},      {"1252", "CP1252"},
        {"ANSI 1251", "CP1251"}, {"88591", "ISO-8859-1"}, {"8859-15", "ISO-8859-15"}, {"cp936", "CP936"},
        {"GBK", "GBK"},       {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pl::code_page_name(c.declared), c.name) << c.declared;
}

TEST(TextRecoder, TextBecomesUtf8AndUndefinedBytesAreMarked) {
    const struct {
        const char* code_page;
        std::string in, out;
    } cases[] = {
        {"CP936", "\xD6\xD0 ok", "\xE4\xB8\xAD ok"},                  // a Chinese character
        {"CP936", "ab\xD6", "ab\xEF\xBF\xBD"},                         // cut off at the end
        {"CP1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},        // e acute, euro sign
        {"CP1252", "x\x81y", "x\xEF\xBF\xBDy"},                        // a byte the page leaves undefined
        {"UTF-8", "\xFF as is", "\xFF as is"},                         // UTF-8 passes through
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_page);
        pl::TextRecoder r;
        ASSERT_TRUE(r.open(c.code_page));
        std::string out;
        r.to_utf8(c.in, out);
        EXPECT_EQ(out, c.out);
    }
    pl::TextRecoder unknown;
    EXPECT_FALSE(unknown.open("NO-SUCH-PAGE"));
    std::string out;
    unknown.to_utf8("kept", out);
    EXPECT_EQ(out, "kept");
}

}  // namespace
