// Damaged VTN sets: every case either refuses the open or yields no geometry (or row) for the
// damaged feature, and reading every feature of a set that opens stays inside its buffers
// (run under AddressSanitizer).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VtnSetBuilder.h"
#include "base_lib/ZEBEndian.h"
#include "vtn/ZEBVtnLayer.h"

using namespace vtntest;

namespace {

// Geometry and row outcomes describe feature 0, the one the cases damage. They are exact:
// NoGeometry still expects a row, and NoRow still expects a geometry.
enum class Outcome { NoOpen, NoGeometry, NoRow, Reads };

// Main file and index edits change only the bytes in memory, which the test writes to disk after
// the damage has run. Side files are written straight into `dir`. Both members are references, so
// the set and the directory name must outlive this object.
struct Damage {
    BuiltSet& set;
    const std::string& dir;
    // There is no bounds check, so the offset must leave four bytes inside the buffer; a case that
    // also shrinks the buffer has to mind the order.
    void gsf_i32(int64_t at, int32_t v) { zeb::put_i32le(set.gsf_bytes.data() + at, v); }
    void zum_i32(int64_t at, int32_t v) { zeb::put_i32le(set.zum_bytes.data() + at, v); }
    // Offsets inside the first record of block 0 and its first part.
    int64_t rec0() const { return set.record_offsets[0]; }
    // The first part follows the 60-byte record head: three integers and a six-double box. Its
    // length field is at +4.
    int64_t part0() const { return rec0() + 60; }
    // Two flag bytes follow the 64-byte header, then 12 bytes per record with the offset first.
    // The 2 is the feature count of the set built below, so adding a feature there means changing
    // this and `entry`.
    int64_t loc(int r) const { return 64 + 2 + 12 * r; }   // n = 2
    // The 26 is 2 flags plus two 12-byte locations. Within an entry the geometry record is at +0,
    // the attribute row at +4 and the flag byte at +8.
    int64_t entry(int i) const { return 64 + 26 + 9 * i; }
};

struct Case {
    const char* name;
    std::function<void(Damage&)> damage;
    Outcome outcome;
};

}  // namespace

TEST(VtnLayerCorrupt, DamagedSetsAreRefusedOrYieldNothing) {
    const std::string dir = fresh_test_dir("vtncorrupt");
    // Raw offsets: in the main file 12 is the record count, 16 the level count and 72 the length
    // of the first block, whose head starts at 68; in the index 12 is the feature count. Two
    // levels mean 5 blocks, so 68 + 16 * 5 - 1 leaves the heads one byte short. The huge part
    // length 0x7fffffd8 is chosen to divide evenly by 32 after its 56-byte head, so the stride
    // check passes and only the size limits can refuse it. The intact case shows that refusals
    // come from the damage, not from the builder.
    const std::vector<Case> cases = {
        {"intact", [](Damage&) {}, Outcome::Reads},
        {"empty main file", [](Damage& d) { d.set.gsf_bytes.clear(); }, Outcome::NoOpen},
        {"main header cut", [](Damage& d) { d.set.gsf_bytes.resize(67); }, Outcome::NoOpen},
        {"last block cut", [](Damage& d) { d.set.gsf_bytes.resize(d.set.gsf_bytes.size() - 10); }, Outcome::NoOpen},
        {"blocks past the end", [](Damage& d) { d.set.gsf_bytes.resize(68 + 16 * 5 - 1); }, Outcome::NoOpen},
        {"level count 30", [](Damage& d) { d.gsf_i32(16, 30); }, Outcome::NoOpen},
        {"level count 13", [](Damage& d) { d.gsf_i32(16, 13); }, Outcome::NoOpen},
        {"level count huge", [](Damage& d) { d.gsf_i32(16, 0x7fffffff); }, Outcome::NoOpen},
        {"level count 6 for 2", [](Damage& d) { d.gsf_i32(16, 6); }, Outcome::NoOpen},
        {"negative level count", [](Damage& d) { d.gsf_i32(16, -5); }, Outcome::Reads},
        {"block length 0", [](Damage& d) { d.gsf_i32(72, 0); }, Outcome::NoOpen},
        {"block length 10", [](Damage& d) { d.gsf_i32(72, 10); }, Outcome::NoOpen},
        {"block length negative", [](Damage& d) { d.gsf_i32(72, -16); }, Outcome::NoOpen},
        {"block length huge", [](Damage& d) { d.gsf_i32(72, 0x7fffffff); }, Outcome::NoOpen},
        {"record count beyond the index", [](Damage& d) { d.gsf_i32(12, 1000); }, Outcome::NoOpen},
        {"negative record count", [](Damage& d) { d.gsf_i32(12, -1); }, Outcome::NoOpen},
        {"more features than the index", [](Damage& d) { d.zum_i32(12, 7); }, Outcome::NoOpen},
        {"negative feature count", [](Damage& d) { d.zum_i32(12, -1); }, Outcome::NoOpen},
        {"index header cut", [](Damage& d) { d.set.zum_bytes.resize(30); }, Outcome::NoOpen},
        {"index column cut", [](Damage& d) { d.set.zum_bytes.pop_back(); }, Outcome::NoOpen},
        {"part length 10", [](Damage& d) { d.gsf_i32(d.part0() + 4, 10); }, Outcome::NoGeometry},
        {"part length off the stride", [](Damage& d) { d.gsf_i32(d.part0() + 4, 56 + 33); }, Outcome::NoGeometry},
        {"part length negative", [](Damage& d) { d.gsf_i32(d.part0() + 4, -1); }, Outcome::NoGeometry},
        {"part length huge", [](Damage& d) { d.gsf_i32(d.part0() + 4, 0x7fffffd8); }, Outcome::NoGeometry},
        {"part length past its record", [](Damage& d) { d.gsf_i32(d.part0() + 4, 56 + 32 * 3); }, Outcome::NoGeometry},
        {"part count huge", [](Damage& d) { d.gsf_i32(d.rec0() + 8, 1000000000); }, Outcome::NoGeometry},
        {"part count negative", [](Damage& d) { d.gsf_i32(d.rec0() + 8, -3); }, Outcome::NoGeometry},
        {"part count one too many", [](Damage& d) { d.gsf_i32(d.rec0() + 8, 2); }, Outcome::NoGeometry},
        {"record length huge", [](Damage& d) { d.gsf_i32(d.rec0() + 4, 0x7fffffff); }, Outcome::NoGeometry},
        {"record length short", [](Damage& d) { d.gsf_i32(d.rec0() + 4, 20); }, Outcome::NoGeometry},
        {"record offset past the end", [](Damage& d) { d.zum_i32(d.loc(0), int32_t(d.set.gsf_bytes.size()) + 100); },
         Outcome::NoGeometry},
        {"record offset in the header", [](Damage& d) { d.zum_i32(d.loc(0), 0); }, Outcome::NoGeometry},
        {"record offset negative", [](Damage& d) { d.zum_i32(d.loc(0), -8); }, Outcome::NoGeometry},
        {"record head past the end", [](Damage& d) { d.zum_i32(d.loc(0), int32_t(d.set.gsf_bytes.size()) - 30); },
         Outcome::NoGeometry},
        {"geometry record n", [](Damage& d) { d.zum_i32(d.entry(0), 2); }, Outcome::NoGeometry},
        {"geometry record negative", [](Damage& d) { d.zum_i32(d.entry(0), -1); }, Outcome::NoGeometry},
        {"geometry record huge", [](Damage& d) { d.zum_i32(d.entry(0), 0x7fffffff); }, Outcome::NoGeometry},
        {"flagged without edit records", [](Damage& d) { d.set.zum_bytes[size_t(d.entry(0) + 8)] = 1; },
         Outcome::NoGeometry},
        {"flagged with damaged edit records",
         [](Damage& d) {
             // Setting the flag byte sends the lookup of feature 0 to the edit records, which the
             // two writes below fill with damaged bytes.
             d.set.zum_bytes[size_t(d.entry(0) + 8)] = 1;
             // These names must match the stem the loop picks for this case, or the files would
             // belong to no set. Read as integers, the filler is 0x7f7f7f7f, a large positive
             // number that a sign check alone does not catch.
             write_bytes(d.dir + "/" + "c_edit.uqa", std::vector<unsigned char>(120, 0x7f));
             write_bytes(d.dir + "/" + "c_edit.jyb", std::vector<unsigned char>(108, 0x7f));
         },
         Outcome::NoGeometry},
        {"row past the table", [](Damage& d) { d.zum_i32(d.entry(0) + 4, 1000); }, Outcome::NoRow},
        {"row negative", [](Damage& d) { d.zum_i32(d.entry(0) + 4, -1); }, Outcome::NoRow},
        {"moved list count huge",
         [](Damage& d) {
             // The first four bytes are a little-endian count of 1,000,000, followed by room for a
             // single id.
             write_bytes(d.dir + "/c_xfy.xfy", {0x40, 0x42, 0x0f, 0x00, 1, 0, 0, 0});
         },
         Outcome::NoOpen},
        {"moved list cut", [](Damage& d) { write_bytes(d.dir + "/c_xfy2.xfy", {1, 0}); }, Outcome::NoOpen},
        {"tile companion cut", [](Damage& d) { write_bytes(d.dir + "/c_owz.owz", {1, 2, 3, 4, 5}); }, Outcome::Reads},
        {"attribute index garbage",
         [](Damage& d) { write_bytes(d.dir + "/c_tqb.tqb", std::vector<unsigned char>(40, 0xff)); }, Outcome::Reads},
        {"table garbage",
         [](Damage& d) { write_bytes(d.set.hwc, std::vector<unsigned char>(40, 0xff)); }, Outcome::NoRow},
    };

    SetSpec spec;
    spec.levels = 2;
    // Two features, each a line of one part with two vertices: the first is the target and the
    // second the control. The damage offsets and the "one too many" part count of 2 rely on this
    // shape.
    for (int f = 0; f < 2; ++f) {
        BFeature feat;
        feat.parts.push_back(BPart{2, {vp(f, 0, 1), vp(f + 1, 1, 2)}, 0});
        spec.features.push_back(feat);
    }
    spec.labels = {"zero", "one"};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that write side files name their set after them.
        std::string stem = "c";
        const std::string n = c.name;
        // Both edit record cases match and share this stem. The one without the files has to run
        // first, since nothing in this loop removes the files the other writes.
        if (n.find("edit records") != std::string::npos) stem = "c_edit";
        // All cases share one directory, so a side file left under the common stem would still be
        // there for later cases. A new case that writes one needs its own stem here, equal to the
        // name used in its damage.
        if (n == "moved list count huge") stem = "c_xfy";
        if (n == "moved list cut") stem = "c_xfy2";
        if (n == "tile companion cut") stem = "c_owz";
        if (n == "attribute index garbage") stem = "c_tqb";
        // The set is rebuilt for each case, so the in-memory edits of one never carry over to the
        // next.
        BuiltSet set = build_set(dir, stem, spec);
        Damage d{set, dir};
        // Damage has to come after the build, which supplies the offsets and paths, and before the
        // two writes, which put the changed bytes on disk.
        c.damage(d);
        write_bytes(set.gsf, set.gsf_bytes);
        write_bytes(set.zum, set.zum_bytes);

        std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser> layer(ZEBVtnLayer::open(set.gsf.c_str()));
        if (c.outcome == Outcome::NoOpen) {
            EXPECT_FALSE(layer);
            continue;
        }
        // A set that should open but does not ends the whole test here, leaving the remaining
        // cases unrun.
        ASSERT_TRUE(layer);
        // Every feature, and a few past the count, read without harm.
        const int count = layer->GetGeometryCount();
        // With two features this asks for indexes 0 to 4, so the last three test the range check.
        // The results are dropped at once; the point is that reading them touches no memory
        // outside the buffers.
        for (int i = 0; i < count + 3; ++i) {
            ZEBReleaseObject(layer->get_geometry(unsigned(i)));
            ZEBReleaseObject(layer->get_datarow(unsigned(i)));
        }
        std::unique_ptr<ZEBGeometry, ZEBObjectReleaser> g(layer->get_geometry(0));
        // Comparing the two booleans checks both directions: a geometry where none is expected
        // fails just as a missing one does.
        EXPECT_EQ(g == nullptr, c.outcome == Outcome::NoGeometry);
        g.reset();
        std::unique_ptr<ZEBDataRow, ZEBObjectReleaser> row(layer->get_datarow(0));
        EXPECT_EQ(row == nullptr, c.outcome == Outcome::NoRow);
        if (row) {
            // This runs for the damaged geometry cases too, so a bad record must not cost the
            // feature its attributes.
            EXPECT_STREQ(row->get_cell_string(0), "zero");
        }
        // The intact second feature is still served unless the whole set is unreadable.
        if (c.outcome != Outcome::NoRow) {
            // Feature 1 has its own entry, location and record, so damage to those of feature 0
            // must not reach it.
            std::unique_ptr<ZEBGeometry, ZEBObjectReleaser> second(layer->get_geometry(1));
            EXPECT_TRUE(second);
        }
    }
}
