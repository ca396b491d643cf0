// Oracle: OGR reading the empty set's table (as a .dbf), and the file system for what a failed
// creation leaves behind.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/TestFields.h"
#include "VtnWalker.h"
#include "layers/ZEBDbfFile.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

// Each call makes a new directory, so files left by one case cannot affect the next. `mkdtemp`
// rewrites the XXXXXX in place, which is why the template is copied into a writable,
// null-terminated buffer. If it fails, the shared root is returned instead.
std::string fresh_dir() {
    const char* base = std::getenv("QUENDEL_TEST_TMP");
    const std::string root = base && *base ? base : "/tmp";
    std::system(("mkdir -p '" + root + "'").c_str());
    std::string templ = root + "/vtnlayer_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : root;
}

// The ASSERT macros return from the function they stand in, so this must return void, and a
// failure here does not stop the calling test.
void touch(const std::string& path, const std::string& text) {
    pl::File f;
    ASSERT_TRUE(f.open(path, pl::File::Mode::CreateTruncate));
    ASSERT_TRUE(f.write_at(0, text.data(), text.size()));
}

std::string text_of(const std::string& path) {
    const auto b = vtntest::slurp(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(VtnLayer, EmptySetTableReadsBackThroughOgr) {
    const std::string dir = fresh_dir();
    field_element f[2] = {quendel_test::test_field("NAME", 'C', 20), quendel_test::test_field("POP", 'N', 9)};
    ASSERT_TRUE(ZEBVtnLayer::create_vtnfile((dir + "/roads.gsf").c_str(), 13, f, 2, 126, 12, 25, false));
    // With no features the main file is just its 68-byte head and the record index just its
    // 64-byte head.
    EXPECT_EQ(vtntest::slurp(dir + "/roads.gsf").size(), 68u);
    EXPECT_EQ(vtntest::slurp(dir + "/roads.ZUM").size(), 64u);
    // Byte 4 is the low byte of the little-endian geometry type, the second integer of the head,
    // so it must be the 13 passed above.
    EXPECT_EQ(vtntest::slurp(dir + "/roads.gsf")[4], 13);
    // OGR recognises a bare table by its .dbf extension, so the .HWC file is copied under that
    // name before opening.
    ASSERT_TRUE(pl::copy_file(dir + "/roads.HWC", dir + "/check.dbf", true));
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(
        GDALOpenEx((dir + "/check.dbf").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    ASSERT_NE(ds, nullptr);
    OGRFeatureDefn* defn = ds->GetLayer(0)->GetLayerDefn();
    ASSERT_EQ(defn->GetFieldCount(), 2);
    EXPECT_STREQ(defn->GetFieldDefn(0)->GetNameRef(), "NAME");
    EXPECT_EQ(defn->GetFieldDefn(0)->GetWidth(), 20);
    EXPECT_STREQ(defn->GetFieldDefn(1)->GetNameRef(), "POP");
    EXPECT_EQ(ds->GetLayer(0)->GetFeatureCount(), 0);
    GDALClose(ds);
}

TEST(VtnLayer, FailedCreationLeavesNoNewFileAndKeepsOldOnes) {
    field_element f{};
    std::strcpy(f.name, "A");
    f.type = 'C';
    f.length = 4;
    struct Case {
        const char* what;
        // At most one of the three files exists beforehand, so each collision is tested alone.
        // Creation must fail whichever file is in the way, including the table when the other two
        // names are free.
        const char* existing;  // extension of a file present before, or null
        int fields;
        bool missing_dir;
    } cases[] = {
        {"no field", nullptr, 0, false},
        {"main file exists", "gsf", 1, false},
        {"record index exists", "ZUM", 1, false},
        {"table exists", "HWC", 1, false},
        {"folder missing", nullptr, 1, true},
    };
    for (const Case& c : cases) {
        const std::string dir = fresh_dir();
        // For the missing folder the path gains two levels that are never created, so the call
        // must fail rather than make them.
        const std::string name = (c.missing_dir ? dir + "/no/such" : dir) + "/set";
        if (c.existing) touch(name + "." + c.existing, "old");
        EXPECT_FALSE(ZEBVtnLayer::create_vtnfile((name + ".gsf").c_str(), 5, &f, c.fields, 126, 1, 1, false)) << c.what;
        for (const char* ext : {"gsf", "ZUM", "HWC"}) {
            const std::string p = name + "." + ext;
            // The old file must keep its text while the other two must be absent. Cleanup after a
            // failure may therefore remove only what the call itself created: with an old table
            // present, a new main file or index has to go, but the table stays.
            if (c.existing && std::strcmp(c.existing, ext) == 0)
                EXPECT_EQ(text_of(p), "old") << c.what;
            else
                EXPECT_FALSE(pl::file_exists(p)) << c.what << " " << ext;
        }
    }
}
