// Damaged .shp, .shx and .dbf files: each is refused or yields null records, and no read
// leaves its buffer (run under AddressSanitizer).
#include <gtest/gtest.h>

#include <functional>

#include "common/TestFields.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBShpFile.h"
#include "layers_test_util.h"

using namespace layers_test;

namespace {

using Bytes = std::vector<unsigned char>;

// A valid polygon file: record 0 a 2-part polygon, record 1 a single ring.
void make_polygons(const std::string& stem, Bytes& shp, Bytes& shx) {
    ASSERT_TRUE(ZEBShpFile::create_shapefile((stem + ".shp").c_str(), 5, true));
    {
        // The file object lives only inside this block, so it is released before read_all takes
        // the bytes below.
        std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> f(ZEBShpFile::open((stem + ".shp").c_str()));
        for (int r = 0; r < 2; ++r) {
            // Each ring has four points; record 1 uses only the first entry, since its def.count
            // is 1.
            unsigned counts[2] = {4, 4};
            ZEB_GEOMETRY_DEFINE def;
            def.type = 5;
            def.count = r == 0 ? 2 : 1;
            def.point_counts = counts;
            unsigned long len;
            unsigned char* blob = ZEBShpGeometry::create(def, len);
            ZEBShpGeometry g(blob, len);
            // i % 4 walks the corners (0,0), (0,1), (1,1), (1,0), so points 4 to 7 of record 0
            // draw the same square again as its second part.
            for (unsigned i = 0; i < g.get_geometry_point_count(); ++i) {
                g.set_geometry_point_x(i, i % 4 < 2 ? 0 : 1);
                g.set_geometry_point_y(i, i % 4 == 1 || i % 4 == 2 ? 1 : 0);
            }
            unsigned index;
            ASSERT_TRUE(f->add_geometry(blob, len, index));
            g.clear();
        }
    }
    shp = read_all(stem + ".shp");
    shx = read_all(stem + ".shx");
}

// Touches everything a reader would on every record.
void read_everything(ZEBShpFile& f) {
    const unsigned n = static_cast<unsigned>(f.get_geometry_count());
    // The loops use <= so that they also ask for record n, and for the segment and point numbers
    // equal to their counts, all one past the end.
    for (unsigned i = 0; i <= n; ++i) {
        if (ZEBShpGeometry* g = f.read_geometry(i)) {
            for (unsigned p = 0; p <= g->get_geometry_segment_count(); ++p)
                for (unsigned k = 0; k <= g->get_geometry_segment_point_count(p); ++k) {
                    (void)g->get_geometry_segment_point_x(p, k);
                    (void)g->get_geometry_segment_point_z(p, k);
                }
            (void)g->get_min_x();
            (void)g->get_max_z();
            g->math_bound();
            // The caller releases what read_geometry returns. The accessors after this block take
            // the record number directly, so they run even for a record that read as null.
            ZEBReleaseObject(g);
        }
        (void)f.get_geometry_point_x(i, 1000);
        (void)f.get_geometry_segment_point_y(i, 1, 2);
        (void)f.get_geometry_segment_point_count(i, 5);
        (void)f.get_geometry_length(i);
    }
}

// One way to damage copies of the two files, with the outcome expected from opening and reading
// them. Only the index cut to 60 bytes is expected to stop the open; damage to the main file costs
// records at most.
struct ShpCase {
    const char* name;
    std::function<void(Bytes& shp, Bytes& shx)> damage;
    bool opens;
    int good_records;  // records that still read (-1: not checked)
};

TEST(CorruptShapefile, RefusedOrNullNeverOutOfBounds) {
    const std::string dir = make_temp_dir();
    Bytes shp0, shx0;
    make_polygons(dir + "/base", shp0, shx0);
    // An ASSERT in make_polygons ends only that helper, so this check also stops the test after a
    // failed setup, before offset 108 is read. The size is a 100-byte header plus two 8-byte
    // entries.
    ASSERT_EQ(shx0.size(), 116u);
    // Index offsets count 16-bit words, hence the doubling: record 0 has 180 bytes of content and
    // an 8-byte header, which puts r1 at 288. Within a polygon record the type is at +8, the part
    // count at +44, the point count at +48 and the part starts from +52.
    const uint32_t r0 = 100, r1 = zeb::get_u32be(shx0.data() + 108) * 2;
    const ShpCase cases[] = {
        {"intact", [](Bytes&, Bytes&) {}, true, 2},
        {"index shorter than its header", [](Bytes&, Bytes& x) { x.resize(60); }, false, -1},
        {"index count beyond the file", [](Bytes&, Bytes& x) { zeb::put_u32be(x.data() + 24, 0x7FFFFFFF); }, true, 2},
        {"index truncated mid-entry", [](Bytes&, Bytes& x) { x.resize(112); }, true, 1},
        {"entry offset past the main file", [](Bytes&, Bytes& x) { zeb::put_u32be(x.data() + 100, 0x40000000); }, true, 1},
        {"entry offset inside the header", [](Bytes&, Bytes& x) { zeb::put_u32be(x.data() + 100, 2); }, true, 1},
        {"entry length huge", [](Bytes&, Bytes& x) { zeb::put_u32be(x.data() + 104, 0xFFFFFFF0); }, true, 1},
        {"entry length too short for a type", [](Bytes&, Bytes& x) { zeb::put_u32be(x.data() + 104, 0); }, true, 1},
        {"part count huge", [r0](Bytes& s, Bytes&) { zeb::put_u32le(s.data() + r0 + 44, 0x7FFFFFFF); }, true, 1},
        {"point count huge", [r0](Bytes& s, Bytes&) { zeb::put_u32le(s.data() + r0 + 48, 0x40000000); }, true, 1},
        {"part start past the points", [r0](Bytes& s, Bytes&) { zeb::put_u32le(s.data() + r0 + 56, 9); }, true, 1},
        {"part starts descending", [r0](Bytes& s, Bytes&) { zeb::put_u32le(s.data() + r0 + 52, 6); }, true, 1},
        {"main file truncated in the last record", [r1](Bytes& s, Bytes&) { s.resize(r1 + 30); }, true, 1},
        {"main file cut to its header", [](Bytes& s, Bytes&) { s.resize(100); }, true, 0},
        {"main file empty", [](Bytes& s, Bytes&) { s.clear(); }, true, 0},
        {"record of a point type in a polygon file", [r1](Bytes& s, Bytes&) { zeb::put_u32le(s.data() + r1 + 8, 1); }, true, 2},
        {"record of a multipoint type with a huge count",
         [r1](Bytes& s, Bytes&) {
             // A multipoint has its point count right after the box, at +44, where the polygon had
             // its part count. Both fields must change together for the huge value to be read as a
             // point count.
             zeb::put_u32le(s.data() + r1 + 8, 8);
             zeb::put_u32le(s.data() + r1 + 44, 0x10000000);
         },
         true, 1},
    };
    for (const ShpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages fresh copies, so no damage carries over to the next one.
        Bytes shp = shp0, shx = shx0;
        c.damage(shp, shx);
        const std::string stem = dir + "/case";
        write_all(stem + ".shp", shp);
        write_all(stem + ".shx", shx);
        std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> f(ZEBShpFile::open((stem + ".shp").c_str()));
        ASSERT_EQ(f != nullptr, c.opens);
        if (!f) continue;
        read_everything(*f);
        int good = 0;
        for (int i = 0; i < f->get_geometry_count(); ++i) {
            ZEBShpGeometry* g = f->read_geometry(i);
            good += g != nullptr;
            ZEBReleaseObject(g);
        }
        if (c.good_records >= 0) {
            EXPECT_EQ(good, c.good_records);
        }
        // A record header is written only where the main file holds one.
        const std::size_t main_size = read_all(stem + ".shp").size();
        (void)f->set_geometry_id(0, 7);
        (void)f->set_geometry_length(0, 28);
        // With the main file empty or cut to its header, a setter that wrote record 0's header
        // anyway would make the file grow.
        EXPECT_EQ(read_all(stem + ".shp").size(), main_size);
        // Edits on a damaged file fail or succeed, but never reach past a buffer.
        (void)f->add_point(0, 5, 5, 0);
        (void)f->delete_geometry(0);
        // The record count is fetched again inside, so a record added or removed by the edits is
        // covered too.
        read_everything(*f);
    }
}

// One way to damage a copy of the table. A rows value of -1 leaves the count unchecked, and rows
// is not compared when the open is refused.
struct DbfCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool opens;
    int rows;
};

TEST(CorruptTable, RefusedOrClampedNeverOutOfBounds) {
    const std::string dir = make_temp_dir();
    field_element f[2] = {quendel_test::test_field("A", 'C', 10), quendel_test::test_field("B", 'N', 5)};
    ASSERT_TRUE(ZEBDbfFile::create_dbffile((dir + "/base").c_str(), f, 2, 124, 1, 1, true));
    {
        std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> t(ZEBDbfFile::open((dir + "/base").c_str()));
        for (int i = 0; i < 3; ++i) {
            unsigned index;
            // The 16 bytes are a blank deletion flag, ten characters for A and five for B.
            ASSERT_TRUE(t->add_row((void*)" abcdefghij12345", 16, index));
        }
    }
    const Bytes base = read_all(dir + "/base.dbf");
    // The header takes 32 bytes, plus 32 for each of two descriptors and a terminator, 97 in all;
    // then come three 16-byte records and one end byte. The cases rely on this layout: cutting at
    // 97 + 20 leaves one whole record and four bytes of the next.
    ASSERT_EQ(base.size(), 97u + 48 + 1);
    const DbfCase cases[] = {
        {"intact", [](Bytes&) {}, true, 3},
        {"shorter than the file header", [](Bytes& b) { b.resize(20); }, false, 0},
        {"header length past the file", [](Bytes& b) { zeb::put_u16le(b.data() + 8, 0xFFFF); }, false, 0},
        {"header length below the file header", [](Bytes& b) { zeb::put_u16le(b.data() + 8, 10); }, false, 0},
        {"record length zero", [](Bytes& b) { zeb::put_u16le(b.data() + 10, 0); }, false, 0},
        {"cells longer than the record", [](Bytes& b) { b[32 + 16] = 200; }, false, 0},
        {"record count beyond the file", [](Bytes& b) { zeb::put_u32le(b.data() + 4, 0x7FFFFFFF); }, true, 3},
        {"record count negative", [](Bytes& b) { zeb::put_u32le(b.data() + 4, 0x80000000); }, true, 0},
        {"records truncated", [](Bytes& b) { b.resize(97 + 20); }, true, 1},
        {"terminator missing", [](Bytes& b) { b[96] = 'X'; }, true, 3},
        {"header length cutting a descriptor", [](Bytes& b) { zeb::put_u16le(b.data() + 8, 80); }, true, -1},
    };
    for (const DbfCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = base;
        c.damage(b);
        write_all(dir + "/case.dbf", b);
        std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> t(ZEBDbfFile::open((dir + "/case.dbf").c_str()));
        ASSERT_EQ(t != nullptr, c.opens);
        if (!t) continue;
        if (c.rows >= 0) {
            EXPECT_EQ(t->get_row_count(), unsigned(c.rows));
        }
        for (unsigned i = 0; i <= t->get_row_count(); ++i) {
            // The table's get_cell_string returns a block to be freed with ZEBFree, while the
            // strings asked of a data row below are not freed here. Row and field numbers again
            // run one past the end.
            for (unsigned k = 0; k <= t->get_field_count(); ++k) ZEBFree(t->get_cell_string(i, k));
            if (ZEBDataRow* r = t->read_datarow(i)) {
                for (unsigned k = 0; k <= t->get_field_count(); ++k) (void)r->get_cell_string(k);
                ZEBReleaseObject(r);
            }
        }
    }
}

}  // namespace
