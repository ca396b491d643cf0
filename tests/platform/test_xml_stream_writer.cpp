// Streaming XML output: xmllint (libxml2) judges every fragment and file and reads the text back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/XmlStreamWriter.h"
#include "raster/raster_test_util.h"

namespace {

// Runs the fragment check and the streaming writer against xmllint as an independent judge: the
// first test compares verdicts, the second compares text. Each test gets a fresh temporary
// directory, removed afterwards, and rewrites one file there for every case, so that file must be
// complete and closed before xmllint starts.
class XmlStreamWriterTest : public testing::Test {
protected:
    void SetUp() override { dir_ = quendel_test::make_temp_dir("xmlstream"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    bool xmllint_accepts(const std::string& path) {
        // Exit status 0 means xmllint parsed the file without error. Its messages are dropped
        // because many inputs are meant to be rejected.
        return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
    }
    std::string dir_;
};

TEST_F(XmlStreamWriterTest, FragmentCheckAgreesWithXmllint) {
    const char* fragments[] = {
        "<Style id=\"x\"><IconStyle><scale>1.1</scale></IconStyle></Style>",
        "<a b = \"1\" c='&lt;&#65;&#x10FFFF;'/>text<b/>",
        "<!-- note --><a><![CDATA[<x>&]]></a><?pi data?>",
        "<a>x & y</a>",
        "<a>&bogus;</a>",
        "<a b='<'/>",
        "<a>]]></a>",
        "<a>&#0;</a>",
        "<a>&#xD800;</a>",
        "<a b='1' b='2'/>",
        "<a b=\"1\"c=\"2\"/>",
        "<a></b>",
        "<a>",
        "<1a/>",
        "<!-- a -- b -->",
        "<?xml version='1.0'?><a/>",
        "<!DOCTYPE a><a/>",
        "<a>\x01</a>",
        "<a>\xC3\x28</a>",
    };
    std::vector<std::string> all(std::begin(fragments), std::end(fragments));
    // Every cut of a fragment that uses each construct, as a truncated file would hold it.
    const std::string whole = "<a b='&amp;'><!--c--><![CDATA[x]]><?p q?>&#x41;</a>";
    // n stops one short of the full length, so the outer element is never closed. Only n = 0, the
    // empty fragment, is well formed.
    for (std::size_t n = 0; n < whole.size(); ++n) all.push_back(whole.substr(0, n));
    for (const std::string& f : all) {
        SCOPED_TRACE(f);
        const std::string path = dir_ + "/f.xml";
        // The r element supplies the single root a document needs, since a fragment may be bare
        // text or several elements. The unnamed stream closes at the end of this statement, before
        // xmllint reads the file.
        std::ofstream(path, std::ios::binary) << "<r>" << f << "</r>";
        EXPECT_EQ(pl::xml_fragment_is_well_formed(f), xmllint_accepts(path));
    }
}

TEST_F(XmlStreamWriterTest, EscapedTextAndCdataComeBackAsWritten) {
    const std::string path = dir_ + "/t.xml";
    const struct {
        std::string in, back;  // back: what a reader gets, bad bytes as U+FFFD
    } cases[] = {
        {"a<b>&c\"d'", "a<b>&c\"d'"},
        {"]]>x]]]]>>", "]]>x]]]]>>"},
        {"<![CDATA[", "<![CDATA["},
        {"bad\xFF\x01\xEF\xBF\xBE!", "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        pl::XmlStreamWriter w;
        ASSERT_TRUE(w.open(path, true));
        std::string attr, cdata;
        pl::append_xml_escaped(attr, c.in);
        pl::append_xml_cdata(cdata, c.in);
        w.raw("<r a=\"" + attr + "\">");
        w.text(c.in);
        // string(/r) joins the escaped text and the CDATA content into one value; the bar marks
        // where the second begins.
        w.raw("|" + cdata + "</r>");
        ASSERT_TRUE(w.close());
        ASSERT_TRUE(xmllint_accepts(path));
        EXPECT_EQ(quendel_test::run_command("xmllint --xpath 'string(/r)' '" + path + "'"), c.back + "|" + c.back + "\n");  // xmllint ends the value with a line break
        EXPECT_EQ(quendel_test::run_command("xmllint --xpath 'string(/r/@a)' '" + path + "'"), c.back + "\n");
    }
    pl::XmlStreamWriter nowhere;
    EXPECT_FALSE(nowhere.open(dir_ + "/missing/t.xml", true));
    // After a failed open, close must report failure as well.
    EXPECT_FALSE(nowhere.close());
}

}  // namespace
