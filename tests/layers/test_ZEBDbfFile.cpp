// Oracle: GDAL's OGR shapefile driver, which opens a lone .dbf as a table.
#include <gtest/gtest.h>

#include <cstring>

#include "base_lib/ZEBEndian.h"
#include "common/TestFields.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBDbfFile.h"
#include "layers_test_util.h"

using namespace layers_test;

namespace {

using quendel_test::test_field;

using Table = std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser>;
using Row = std::unique_ptr<ZEBDataRow, ZEBObjectReleaser>;

TEST(DbfFile, EmptyTableByteImage) {
    const std::string dir = make_temp_dir();
    field_element f[2] = {test_field("NAME", 'C', 10), test_field("NUM", 'N', 5)};
    // The table is written beside the given name with its extension replaced, so t.shp yields
    // t.dbf.
    ASSERT_TRUE(ZEBDbfFile::create_dbffile((dir + "/t.shp").c_str(), f, 2, 124, 5, 6, false));
    // The same call again is refused because the table exists; the next one is refused because a
    // table needs at least one field.
    EXPECT_FALSE(ZEBDbfFile::create_dbffile((dir + "/t.shp").c_str(), f, 2, 124, 5, 6, false));
    EXPECT_FALSE(ZEBDbfFile::create_dbffile((dir + "/u.shp").c_str(), f, 0, 124, 5, 6, false));
    auto b = read_all(dir + "/t.dbf");
    // 32 bytes of header, two descriptors of 32, the terminator and the end-of-file mark: 32 + 64
    // + 1 + 1 = 98.
    ASSERT_EQ(b.size(), 98u);
    EXPECT_EQ(b[0], 3);
    // The year is stored as an offset from 1900, so 124 means 2024.
    EXPECT_EQ(b[1], 124);
    EXPECT_EQ(zeb::get_u32le(b.data() + 4), 0u);
    // The header length counts the terminator but not the end-of-file mark: 32 + 64 + 1 = 97,
    // which is where the first record would start.
    EXPECT_EQ(zeb::get_u16le(b.data() + 8), 97);
    // The record length includes the deletion flag: 1 + 10 + 5 = 16.
    EXPECT_EQ(zeb::get_u16le(b.data() + 10), 16);
    EXPECT_EQ(b[96], 0x0D);
    EXPECT_EQ(b[97], 0x1A);
    // Comparing five bytes takes in the zero that ends the name.
    EXPECT_EQ(std::memcmp(b.data() + 32, "NAME", 5), 0);
    EXPECT_EQ(b[32 + 11], 'C');
    EXPECT_EQ(b[32 + 16], 10);
    Table t(ZEBDbfFile::open((dir + "/t.shp").c_str()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->get_field_count(), 2u);
    // Offsets count from the start of the record, so the first field comes after the flag byte and
    // the second at 1 + 10 = 11.
    EXPECT_EQ(t->get_filed_offset(0), 1u);
    EXPECT_EQ(t->get_filed_offset(1), 11u);
    // Past the last field each getter has its own neutral answer: a blank type, a null name and a
    // zero length.
    EXPECT_EQ(t->get_field_type(2), ' ');
    EXPECT_EQ(t->get_field_name(2), nullptr);
    EXPECT_EQ(t->get_field_length(2), 0u);
}

TEST(DbfRow, CellTextIsPaddedAndTrimmed) {
    field_element f[3] = {test_field("N", 'N', 5), test_field("C", 'C', 5), test_field("F", 'F', 5)};
    unsigned long len = 0;
    void* raw = ZEBDbfRow::create(f, 3, len);
    ASSERT_EQ(len, 16u);
    EXPECT_EQ(std::string(static_cast<char*>(raw), len), std::string(16, ' '));
    // The row works on the buffer given to it, which is why the checks can read raw directly after
    // each write.
    ZEBDbfRow* row = new ZEBDbfRow(raw, len, f, 3);
    // The numeric types N and F are padded on the left and C on the right. Reading trims both
    // ends, so " a b" keeps its leading blank in the file but reads as "a b". An all-blank cell
    // still reads as one space.
    struct Case {
        unsigned field;
        const char* text;
        const char* stored;
        const char* read;
    } cases[] = {
        {0, "12", "   12", "12"},     {1, "ab", "ab   ", "ab"},   {1, "abcdefg", "abcde", "abcde"},
        {2, "1.5", "  1.5", "1.5"},   {1, "", "     ", " "},     {0, "12345", "12345", "12345"},
        {1, " a b", " a b ", "a b"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(row->set_cell_string(c.field, c.text));
        // The flag byte comes first and each field is five wide, so field 2 starts at 1 + 10 = 11.
        EXPECT_EQ(std::string(static_cast<char*>(raw) + 1 + 5 * c.field, 5), c.stored);
        EXPECT_STREQ(row->get_cell_string(c.field), c.read);
    }
    // Writing cells must leave the deletion flag blank, or other readers would take the row for a
    // deleted one.
    EXPECT_EQ(static_cast<char*>(raw)[0], ' ');
    EXPECT_FALSE(row->set_cell_string(3, "x"));
    EXPECT_EQ(row->get_cell_string(3), nullptr);
    row->clear();
    ZEBReleaseObject(row);
}

TEST(DbfFile, RowOperations) {
    const std::string dir = make_temp_dir();
    // One flag byte and three of text make each record four bytes, the only length the row calls
    // below accept.
    field_element f[1] = {test_field("V", 'C', 3)};
    ASSERT_TRUE(ZEBDbfFile::create_dbffile((dir + "/r").c_str(), f, 1, 124, 1, 1, false));
    Table t(ZEBDbfFile::open((dir + "/r").c_str()));
    ASSERT_TRUE(t);
    // A start value that no row here can have, so the check for 0 shows that add_row really set
    // it.
    unsigned index = 7;
    EXPECT_FALSE(t->add_row((void*)" abcd", 5, index));
    ASSERT_TRUE(t->add_row((void*)" aaa", 4, index));
    EXPECT_EQ(index, 0u);
    ASSERT_TRUE(t->add_row((void*)" bbb", 4, index));
    // Two rows exist, so 2 is one past the end. Inserting there is refused, and appending is left
    // to add_row.
    EXPECT_FALSE(t->insert_row(2, (void*)" ccc", 4));
    ASSERT_TRUE(t->insert_row(0, (void*)" ccc", 4));
    // The insert at 0 moved the others down, so index 2 is now the row that was added as bbb.
    ASSERT_TRUE(t->update_row(2, (void*)" ddd", 4));
    // ccc aaa ddd
    char* cell = t->get_cell_string(2, 0);
    EXPECT_STREQ(cell, "ddd");
    // The text is a separate allocation that the caller has to free, unlike the text from a row's
    // getter.
    ZEBFree(cell);
    ASSERT_TRUE(t->delete_row(0));
    // After the first deletion only indexes 0 and 1 are left. The row is taken out and not just
    // flagged, which the count and the file size below confirm.
    EXPECT_FALSE(t->delete_row(2));
    EXPECT_EQ(t->get_row_count(), 2u);
    // The table is still open here, so the count, the rows and the end mark must already be on
    // disk after each operation.
    auto b = read_all(dir + "/r.dbf");
    EXPECT_EQ(zeb::get_u32le(b.data() + 4), 2u);
    EXPECT_EQ(b.back(), 0x1A);
    // A header of 32 + 32 + 1 = 65 bytes, two records of four, and the end mark.
    EXPECT_EQ(b.size(), 65u + 8 + 1);
    Row r(t->read_datarow(0));
    EXPECT_STREQ(r->get_cell_string(0), "aaa");
    EXPECT_EQ(t->read_datarow(2), nullptr);
    // An id may appear more than once; each entry writes one row, so the copy holds ddd twice.
    int ids[2] = {1, 1};
    ASSERT_TRUE(t->CopyTo((dir + "/copy.shp").c_str(), ids, 2));
    Table c(ZEBDbfFile::open((dir + "/copy").c_str()));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->get_row_count(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        char* s = c->get_cell_string(i, 0);
        EXPECT_STREQ(s, "ddd");
        ZEBFree(s);
    }
    ASSERT_TRUE(t->CopyTo((dir + "/whole.x").c_str()));
    // Without an id list the copy is byte for byte the same, and the unrelated extension .x is
    // replaced by .dbf.
    EXPECT_EQ(read_all(dir + "/whole.dbf"), b);
    ASSERT_TRUE(t->CreateTmpFile());
    EXPECT_EQ(read_all(dir + "/r.dbft"), b);
}

TEST(DbfFile, OgrReadsOurTable) {
    const std::string dir = make_temp_dir();
    // The first name has eleven characters and fills the descriptor's name bytes completely,
    // leaving no room for a terminating zero. The getter must supply one itself.
    field_element f[4] = {test_field("ABCDEFGHIJK", 'C', 12), test_field("DAY", 'D', 8), test_field("VAL", 'F', 12, 3),
                          test_field("NUM", 'N', 6)};
    ASSERT_TRUE(ZEBDbfFile::create_dbffile((dir + "/a").c_str(), f, 4, 124, 12, 25, false));
    {
        // The inner scope closes the table before OGR opens the file.
        Table t(ZEBDbfFile::open((dir + "/a").c_str()));
        ASSERT_TRUE(t);
        EXPECT_STREQ(t->get_field_name(0), "ABCDEFGHIJK");  // eleven characters, terminated
        const char* values[2][4] = {{"first", "20240229", "3.250", "-42"}, {"second", "19991231", "0.125", "7"}};
        for (auto& v : values) {
            unsigned long len;
            // Built from the fields the open table reports, so the length matches what add_row
            // expects.
            void* raw = ZEBDbfRow::create(t->get_fields(), 4, len);
            ZEBDbfRow row(raw, len, t->get_fields(), 4);
            for (unsigned k = 0; k < 4; ++k) ASSERT_TRUE(row.set_cell_string(k, v[k]));
            unsigned index;
            ASSERT_TRUE(t->add_row(raw, len, index));
            row.clear();
        }
    }
    Dataset ds = ogr_open(dir + "/a.dbf");
    ASSERT_TRUE(ds);
    OGRLayer* layer = ds->GetLayer(0);
    ASSERT_EQ(layer->GetFeatureCount(), 2);
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    ASSERT_EQ(defn->GetFieldCount(), 4);
    EXPECT_STREQ(defn->GetFieldDefn(0)->GetNameRef(), "ABCDEFGHIJK");
    EXPECT_EQ(defn->GetFieldDefn(0)->GetType(), OFTString);
    EXPECT_EQ(defn->GetFieldDefn(1)->GetType(), OFTDate);
    // The F field with three decimals becomes a real, while the N field without decimals and with
    // a width of 6 becomes an integer.
    EXPECT_EQ(defn->GetFieldDefn(2)->GetType(), OFTReal);
    EXPECT_EQ(defn->GetFieldDefn(2)->GetPrecision(), 3);
    EXPECT_EQ(defn->GetFieldDefn(3)->GetType(), OFTInteger);
    std::unique_ptr<OGRFeature> feat(layer->GetFeature(0));
    EXPECT_STREQ(feat->GetFieldAsString(0), "first");
    int y, m, d, h, mi, tz;
    float s;
    ASSERT_TRUE(feat->GetFieldAsDateTime(1, &y, &m, &d, &h, &mi, &s, &tz));
    // Packs the date into one number for comparison: 2024 * 10000 + 2 * 100 + 29 = 20240229, a
    // leap day.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    EXPECT_EQ(feat->GetFieldAsDouble(2), 3.25);
    EXPECT_EQ(feat->GetFieldAsInteger(3), -42);
    feat.reset(layer->GetFeature(1));
    EXPECT_STREQ(feat->GetFieldAsString(0), "second");
    EXPECT_EQ(feat->GetFieldAsInteger(3), 7);
}

TEST(DbfFile, ReadsOgrTableAndPaddedHeaders) {
    const std::string dir = make_temp_dir();
    {
        // The dataset must be closed at the end of this scope, so that the file is complete when
        // its bytes are read below.
        Dataset ds = ogr_create(dir);
        ASSERT_TRUE(ds);
        // The cells are stored as UTF-8, so the bytes the table returns equal the source literal
        // without any recoding.
        char** opts = CSLSetNameValue(nullptr, "ENCODING", "UTF-8");
        OGRLayer* layer = ds->CreateLayer("tab", nullptr, wkbNone, opts);
        CSLDestroy(opts);
        OGRFieldDefn name("NAME", OFTString);
        name.SetWidth(16);
        OGRFieldDefn num("COUNT", OFTInteger);
        num.SetWidth(9);
        OGRFieldDefn val("VALUE", OFTReal);
        val.SetWidth(14);
        val.SetPrecision(4);
        OGRFieldDefn day("WHEN", OFTDate);
        for (OGRFieldDefn* fd : {&name, &num, &val, &day}) ASSERT_EQ(layer->CreateField(fd), OGRERR_NONE);
        std::unique_ptr<OGRFeature> f(OGRFeature::CreateFeature(layer->GetLayerDefn()));
        f->SetField(0, "Zürich");
        f->SetField(1, 12345);
        f->SetField(2, -1.5);
        f->SetField(3, 2023, 7, 14);
        ASSERT_EQ(layer->CreateFeature(f.get()), OGRERR_NONE);
    }
    auto image = read_all(dir + "/tab.dbf");
    Table t(ZEBDbfFile::open((dir + "/tab.dbf").c_str()));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->get_field_count(), 4u);
    EXPECT_EQ(std::string(t->get_field_name(1)), "COUNT");
    // OGR writes both the integer and the real as N, so only the decimals tell them apart.
    const char types[] = {'C', 'N', 'N', 'D'};
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(t->get_field_type(k), types[k]);
    EXPECT_EQ(t->get_field_decimal(2), 4u);
    Row r(t->read_datarow(0));
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->get_cell_string(0), "Zürich");
    EXPECT_STREQ(r->get_cell_string(1), "12345");
    // Compared as a number because the stored text carries the field's four decimals.
    EXPECT_DOUBLE_EQ(std::stod(r->get_cell_string(2)), -1.5);
    EXPECT_STREQ(r->get_cell_string(3), "20230714");
    r.reset();
    t.reset();

    // A header padded behind the terminator: fields end at 0x0D and copies keep the padding.
    const unsigned hl = zeb::get_u16le(image.data() + 8);
    std::vector<unsigned char> padded(image.begin(), image.begin() + hl);
    padded.insert(padded.end(), 64, 0);
    padded.insert(padded.end(), image.begin() + hl, image.end());
    // The records move by 64 bytes, so the header length has to grow with them; the record length
    // and count stay valid.
    zeb::put_u16le(padded.data() + 8, static_cast<uint16_t>(hl + 64));
    write_all(dir + "/pad.dbf", padded);
    Table p(ZEBDbfFile::open((dir + "/pad.dbf").c_str()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->get_field_count(), 4u);
    char* s = p->get_cell_string(0, 1);
    EXPECT_STREQ(s, "12345");
    ZEBFree(s);
    int ids[1] = {0};
    // The copy must keep the stated header length and the real start of the records in step, or
    // OGR would read the cells shifted.
    ASSERT_TRUE(p->CopyTo((dir + "/padcopy").c_str(), ids, 1));
    Dataset ds = ogr_open(dir + "/padcopy.dbf");
    ASSERT_TRUE(ds);
    std::unique_ptr<OGRFeature> f(ds->GetLayer(0)->GetFeature(0));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetFieldAsInteger(1), 12345);
    EXPECT_EQ(f->GetFieldAsDouble(2), -1.5);
}

}  // namespace
