// In-memory XML tree: xmllint (libxml2) judges what is saved and reads attribute values back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/XmlLint.h"
#include "platform/XmlDocument.h"
#include "raster/raster_test_util.h"

using quendel_test::xmllint_xpath;

// Saves attribute values through the tree and reads them back with the tree's own loader, while
// xmllint judges the same file and reads one value independently, so a mistake shared by saving
// and loading can still show. The tree that was read back then takes broken input, which it must
// refuse.
TEST(XmlDocument, SavedTextIsWellFormedAndReadsBack) {
    const std::string dir = quendel_test::make_temp_dir("xmldoc");
    const std::string path = dir + "/t.xml";
    struct Case {
        const char* value;
        const char* read;  // what a reader gets back
    } cases[] = {
        {"plain", "plain"},
        {"a & b < c > \"d\" 'e'", "a & b < c > \"d\" 'e'"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"bell \x07 here", "bell \xEF\xBF\xBD here"},
    };
    pl::XmlDocument doc;
    pl::XmlElement root = doc.reset("Root");
    for (const Case& c : cases) root.append_child("Item").set_attribute("v", c.value);
    ASSERT_TRUE(doc.save_file(path, true));
    EXPECT_TRUE(quendel_test::xmllint_accepts(path));
    pl::XmlDocument back;
    ASSERT_TRUE(back.load_file(path));
    pl::XmlElement item = back.root().first_child();
    for (const Case& c : cases) {
        ASSERT_TRUE(item);
        EXPECT_EQ(item.attribute("v"), c.read);
        item = item.next_sibling();
    }
    // XPath positions count from 1, so Item[2] is cases[1], the value with markup characters and
    // both kinds of quote.
    EXPECT_EQ(xmllint_xpath(path, "string(/Root/Item[2]/@v)"), cases[1].read);
    EXPECT_EQ(back.root().attribute("missing"), "");
    EXPECT_FALSE(back.root().child("None"));
    // Not a document: nothing, a declaration alone, text, an unclosed element.
    for (const char* text : {"", "<?xml version=\"1.0\"?>", "just text", "<a><b></a>", "<a>"})
        EXPECT_FALSE(back.load_string(text)) << text;
    // The document loaded from the file earlier is gone too: after the failed loads the tree has
    // no root.
    EXPECT_FALSE(back.root());
    EXPECT_FALSE(back.load_file(dir));
    std::filesystem::remove_all(dir);
}
