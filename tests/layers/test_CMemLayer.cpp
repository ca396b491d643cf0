// The in-memory layer's edit table. Geometries are shapefile record images, checked against
// the boxes GEOS through OGR gives for the same shapes.
#include <gtest/gtest.h>

#include <ogr_geometry.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layers/CMemLayer.h"
#include "layers/ZEBOgrLayer.h"
#include "layers/ZEBShpGeometry.h"

namespace {

using GeometryPtr = std::unique_ptr<ZEBGeometry, ZEBObjectReleaser>;
using RowPtr = std::unique_ptr<ZEBDataRow, ZEBObjectReleaser>;

// A polyline record image of the points of a WKT line string; the record owns its blob.
struct Record {
    // Builds the image in a fixed order: the blob is sized from the point count, wrapped, filled
    // point by point, and only then is the box computed, since it depends on the points. OGR's
    // envelope of the same line is kept beside it as the expected value.
    explicit Record(const char* wkt) {
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt(wkt, nullptr, &g);
        std::unique_ptr<OGRGeometry> owner(g);
        OGRLineString* line = g->toLineString();
        unsigned n = unsigned(line->getNumPoints());
        ZEB_GEOMETRY_DEFINE def;
        def.type = 3;
        def.count = 1;
        // The definition holds only a pointer to the count, so n has to stay alive until create
        // has run.
        def.point_counts = &n;
        unsigned long len = 0;
        blob = ZEBShpGeometry::create(def, len);
        geometry = std::make_unique<ZEBShpGeometry>(blob, len);
        for (unsigned i = 0; i < n; ++i) {
            geometry->set_geometry_point_x(i, line->getX(int(i)));
            geometry->set_geometry_point_y(i, line->getY(int(i)));
        }
        geometry->math_bound();
        line->getEnvelope(&envelope);
    }
    ~Record() { std::free(blob); }
    unsigned char* blob;
    std::unique_ptr<ZEBShpGeometry> geometry;
    OGREnvelope envelope;
};

struct MemLayerFixture : testing::Test {
    // Builds a polyline layer whose field count is the number of widths. The static arrays
    // describe three fields, so at most three widths may be passed. With the default widths the
    // layer has NAME (10, text) and CODE (4, numeric), and its record is 1 + 10 + 4 = 15 bytes.
    std::unique_ptr<CMemLayer, ZEBObjectReleaser> make(int capacity, std::vector<int> widths = {10, 4}) {
        static char name0[] = "NAME", name1[] = "CODE", name2[] = "X";
        static char* names[] = {name0, name1, name2};
        static char types[] = "CNC";
        std::vector<int> decimals(widths.size(), 0);
        return std::unique_ptr<CMemLayer, ZEBObjectReleaser>(new CMemLayer(
            "mem", "Memory", 3, names, types, widths.data(), decimals.data(), int(widths.size()), capacity));
    }
    // Returns the index the layer gave the feature, or -1 when it refused. The record image and
    // the row are destroyed on return, so later reads work only if the layer holds its own copies.
    int add(CMemLayer& layer, const char* wkt, const char* name = "a") {
        Record r(wkt);
        RowPtr row(layer.new_row());
        row->set_cell_string(0, name);
        return layer.add_feature(r.geometry.get(), row.get());
    }
    // The order is min x, min y, max x, max y: the line (-2 1,7 3) gives {-2, 1, 7, 3}.
    static std::vector<double> bound(CMemLayer& layer) {
        double b[4];
        layer.GetBound(b);
        return {b[0], b[1], b[2], b[3]};
    }
};

TEST_F(MemLayerFixture, NewLayerIsEmptyWithAValidInvertedExtent) {
    auto layer = make(4);
    EXPECT_EQ(layer->GetFeatureLayerType(), 2);
    EXPECT_EQ(layer->get_layer_geometry_type(), 3);
    EXPECT_EQ(layer->GetGeometryCount(), 0);
    // The maximum lies below the minimum on both axes, which tells an empty layer from one with a
    // single point at the origin.
    EXPECT_EQ(bound(*layer), (std::vector<double>{0, 0, -1, -1}));
    const ZEBEnvlopeD e = layer->get_envlope();
    EXPECT_TRUE(e.valid);
    EXPECT_GT(e.minx, e.maxx);
    EXPECT_STREQ(layer->GetName(), "mem");
    EXPECT_STREQ(layer->GetCaption(), "Memory");
    EXPECT_STREQ(layer->get_field_name(1), "CODE");
    EXPECT_EQ(layer->get_field_type(1), 'N');
    // The chain stops at the first false, so the calls run in the order of a real edit session,
    // here with no features at all.
    EXPECT_TRUE(layer->begin_edit() && layer->is_edit() && layer->save_edit() && layer->stop_edit(true));
    EXPECT_FALSE(layer->add_point(0, 1, 1, 0));
    // Out of range: nothing to read, nothing changed.
    EXPECT_EQ(layer->get_geometry(0), nullptr);
    EXPECT_EQ(layer->get_datarow(0), nullptr);
    // Index 2 is the first one past the two fields, although the name array handed to the
    // constructor has a third entry.
    EXPECT_EQ(layer->get_field_name(2), nullptr);
    EXPECT_FALSE(layer->delete_feature(0));
    RowPtr row(layer->new_row());
    // The row has the layer's own layout, so only the index can be the cause of the refusal.
    EXPECT_FALSE(layer->update_row(0, row.get()));
}

// Capacity, renumbering and the extent as the features come and go; the oracle for each box
// is OGR's envelope of the same line.
TEST_F(MemLayerFixture, AddDeleteAndUpdateKeepIndexesAndExtent) {
    // Three slots: the three adds below fill the layer, so the fourth must return -1 and leave the
    // count at 3.
    auto layer = make(3);
    const char* a = "LINESTRING (0 0,1 1)";
    const char* b = "LINESTRING (5 5,6 6)";
    const char* inner = "LINESTRING (2 2,3 3)";
    ASSERT_EQ(add(*layer, a, "first"), 0);
    ASSERT_EQ(add(*layer, b, "second"), 1);
    EXPECT_EQ(bound(*layer), (std::vector<double>{0, 0, 6, 6}));
    // This box lies strictly inside {0, 0, 6, 6}, so neither adding nor deleting it may move the
    // extent.
    ASSERT_EQ(add(*layer, inner, "inner"), 2);
    EXPECT_EQ(add(*layer, inner, "full"), -1);
    EXPECT_EQ(layer->GetGeometryCount(), 3);

    // The steps run in order on one layer, each starting from what the last one left, so they
    // can't be reordered. The extent and the names are the expected state after the step, and each
    // action returns true when the layer behaved as described.
    struct Step {
        const char* what;
        bool (*act)(CMemLayer&);
        std::vector<double> extent;
        std::vector<std::string> names;
    } steps[] = {
        {"inner box deleted: extent kept", [](CMemLayer& l) { return l.delete_feature(2); }, {0, 0, 6, 6},
         {"first", "second"}},
        {"edge box deleted: extent rebuilt", [](CMemLayer& l) { return l.delete_feature(0); }, {5, 5, 6, 6},
         {"second"}},
        {"geometry replaced: extent follows",
         [](CMemLayer& l) {
             // After two deletions index 0 is the feature named "second". Only its geometry is
             // replaced, so the name must survive.
             Record r("LINESTRING (-2 1,7 3)");
             return l.update_geometry(0, r.geometry.get());
         },
         {-2, 1, 7, 3}, {"second"}},
        {"out of range refused", [](CMemLayer& l) { return !l.delete_feature(1) && !l.update_geometry(1, nullptr); },
         {-2, 1, 7, 3}, {"second"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_TRUE(s.act(*layer));
        EXPECT_EQ(bound(*layer), s.extent);
        ASSERT_EQ(layer->GetGeometryCount(), int(s.names.size()));
        // The names show which features remain and that those behind a deleted one moved down:
        // after the delete of index 0, "second" is read at 0.
        for (std::size_t i = 0; i < s.names.size(); ++i) {
            RowPtr row(layer->get_datarow(unsigned(i)));
            EXPECT_STREQ(row->get_cell_string(0), s.names[i].c_str());
        }
    }
    // Deleting freed slots in the full layer, so an add works again and takes the next index after
    // the one remaining feature.
    EXPECT_EQ(add(*layer, a, "again"), 1);
    Record ra(a);
    GeometryPtr g(layer->get_geometry(1));
    EXPECT_EQ(g->get_max_x(), ra.envelope.MaxX);
    EXPECT_EQ(g->get_geometry_point_count(), 2u);
}

// The record layout and the cell rules; a row from get_datarow writes through at once.
TEST_F(MemLayerFixture, RowsUseTheDbaseRecordLayout) {
    auto layer = make(2);
    RowPtr fresh(layer->new_row());
    // The raw record is reachable only through the concrete row class.
    auto* mem = dynamic_cast<ZEBMemRow*>(fresh.get());
    ASSERT_NE(mem, nullptr);
    unsigned long len = 0;
    // The pointer is kept and read again after each write below, so the cells must be written into
    // this same buffer.
    unsigned char* record = mem->get_hdatarow(len);
    ASSERT_EQ(len, 15u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), len), std::string(15, ' '));
    // A blank cell reads as one space, not as an empty string.
    EXPECT_STREQ(fresh->get_cell_string(1), " ");
    // Numbers are aligned right and text left, and a value that is too long loses its tail:
    // "123456" in the four-byte CODE is stored as "1234".
    struct Cell {
        unsigned field;
        const char* text;
        const char* stored;  // the field's bytes
        const char* read;
    } cells[] = {
        {1, "12", "  12", "12"},
        {1, "123456", "1234", "1234"},
        {0, "abc", "abc       ", "abc"},
        {0, "", "          ", " "},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(fresh->set_cell_string(c.field, c.text));
        // Byte 0 is the deletion flag, so NAME starts at 1 and CODE at 1 + 10 = 11.
        const unsigned at = c.field == 0 ? 1 : 11;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + at, std::strlen(c.stored)), c.stored);
        EXPECT_STREQ(fresh->get_cell_string(c.field), c.read);
    }
    EXPECT_FALSE(fresh->set_cell_string(2, "x"));
    EXPECT_EQ(fresh->get_cell_string(2), nullptr);

    ASSERT_EQ(add(*layer, "LINESTRING (0 0,1 1)", "old"), 0);
    RowPtr view(layer->get_datarow(0));
    ASSERT_TRUE(view->set_cell_string(0, "new"));
    EXPECT_STREQ(RowPtr(layer->get_datarow(0))->get_cell_string(0), "new");
    // The row passed in is a view of the very record being updated, so source and target coincide
    // and the text must come through unchanged.
    EXPECT_TRUE(layer->update_row(0, view.get()));
    EXPECT_STREQ(RowPtr(layer->get_datarow(0))->get_cell_string(0), "new");
    // This row belongs to no feature, so its text reaches the layer only through update_row. The
    // view taken earlier then shows it, as it still looks at the stored record.
    fresh->set_cell_string(0, "copied");
    EXPECT_TRUE(layer->update_row(0, fresh.get()));
    EXPECT_STREQ(view->get_cell_string(0), "copied");
}

// Geometries and rows of another kind or layout are refused and change nothing; widths past
// a dBASE cell are brought down to 255 bytes.
TEST_F(MemLayerFixture, ForeignGeometriesAndRowsAreRefused) {
    auto layer = make(4);
    // One field of width 3 makes a 4-byte record, which can't fit the 15-byte records of the first
    // layer.
    auto other = make(4, {3});
    ASSERT_EQ(add(*layer, "LINESTRING (0 0,1 1)"), 0);
    Record r("LINESTRING (3 3,4 4)");
    RowPtr own(layer->new_row());
    RowPtr foreign(other->new_row());
    OGRGeometry* og = nullptr;
    OGRGeometryFactory::createFromWkt("LINESTRING (8 8,9 9)", nullptr, &og);
    std::unique_ptr<OGRGeometry> owner(og);
    ZEBOGRGeometry library_geometry(og);
    // Only the first 20 bytes of a good record, too few to hold its two points.
    std::vector<unsigned char> cut(r.blob, r.blob + 20);
    ZEBShpGeometry truncated(cut.data(), cut.size());
    // Each case spoils one argument and leaves the other one good, so the refusal can be traced to
    // that argument.
    struct Case {
        const char* what;
        ZEBGeometry* geometry;
        ZEBDataRow* row;
    } cases[] = {
        {"row of another layout", r.geometry.get(), foreign.get()},
        {"no row", r.geometry.get(), nullptr},
        {"no geometry", nullptr, own.get()},
        {"not a record geometry", &library_geometry, own.get()},
        {"cut record", &truncated, own.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(layer->add_feature(c.geometry, c.row), -1);
        EXPECT_EQ(layer->GetGeometryCount(), 1);
        EXPECT_EQ(bound(*layer), (std::vector<double>{0, 0, 1, 1}));
        // The good row and the good geometry are left out of these two checks, because an update
        // with either would be accepted.
        if (c.row != nullptr && c.row != own.get()) EXPECT_FALSE(layer->update_row(0, c.row));
        if (c.geometry != r.geometry.get()) EXPECT_FALSE(layer->update_geometry(0, c.geometry));
    }

    auto wide = make(1, {300});
    RowPtr row(wide->new_row());
    // Longer than both the requested 300 and the limit of 255, so the length read back shows the
    // width the layer really uses.
    const std::string text(400, 'w');
    ASSERT_TRUE(row->set_cell_string(0, text.c_str()));
    EXPECT_EQ(std::string(row->get_cell_string(0)), std::string(255, 'w'));
    // The row and the layer must agree on the narrowed width, or the add would be refused as
    // another layout.
    EXPECT_EQ(wide->add_feature(r.geometry.get(), row.get()), 0);
}

}  // namespace
