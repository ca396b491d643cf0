// Oracle: byte strings packed by the test's own little-endian helper.
#include <gtest/gtest.h>

#include "VtnTestBytes.h"
#include "vtn/ZEBVtnFormat.h"

using vtntest::Bytes;

namespace {

// The buffer starts as 0xAB rather than zero, so a byte the writer skips shows up in the
// comparison instead of passing as a stored 0. Its length is exactly `R::kSize`, so comparing
// vectors also checks the declared size.
template <class R>
std::vector<unsigned char> encode(const R& r) {
    std::vector<unsigned char> out(R::kSize, 0xAB);
    r.write(out.data());
    return out;
}

}  // namespace

TEST(VtnFormat, RecordsEncodeFieldByField) {
    // The values are stored in this order, three lows and then three highs. They differ in sign
    // and fraction so that most swaps change the bytes.
    const vtn::Bounds6 b{1.5, -2.25, 0, 10, 20.5, 0};
    ZEBVtnHead head;
    head.geometry_type = 13;
    head.file_length = 1234;
    head.record_count = 7;
    head.level_count = 3;
    head.bounds = b;
    // The leading 1 is not set above; it comes from the head's own defaults. Five 32-bit integers
    // and six doubles make 5 * 4 + 6 * 8 = 68 bytes.
    EXPECT_EQ(encode(head), Bytes().i32(1).i32(13).i32(1234).i32(7).i32(3).f64(1.5).f64(-2.25).f64(0).f64(10)
                                .f64(20.5).f64(0).b);
    EXPECT_EQ(encode(ZEBVtnBlockHead{5, 76, 1, 0}), Bytes().i32(5).i32(76).i32(1).i32(0).b);
    ZEBVtnFeatureRecord rec{9, 148, 1, b};
    EXPECT_EQ(encode(rec), Bytes().i32(9).i32(148).i32(1).f64(1.5).f64(-2.25).f64(0).f64(10).f64(20.5).f64(0).b);
    ZEBVtnPartRecord part{ZEBVtnPartRecord::kLine, 120, b};
    EXPECT_EQ(encode(part), Bytes().i32(2).i32(120).f64(1.5).f64(-2.25).f64(0).f64(10).f64(20.5).f64(0).b);
    EXPECT_EQ(encode(ZEBVtnPoint{1, 2, 3, 0.5}), Bytes().f64(1).f64(2).f64(3).f64(0.5).b);
    ZEBVtnIndexHead ih;
    ih.file_size = 64 + 22 * 7;
    ih.feature_count = 7;
    // Nothing assigns the box here, so the default is what gets encoded: lows of 0 and highs of
    // -1, an inverted box that no real extent can equal. The size is 64 + 22 * 7 = 218, where each
    // feature costs 1 flag byte, a 12-byte location and a 9-byte entry.
    EXPECT_EQ(encode(ih), Bytes().i32(1).i32(0).i32(218).i32(7).f64(0).f64(0).f64(0).f64(-1).f64(-1).f64(-1).b);
    EXPECT_EQ(encode(ZEBVtnRecordLocation{68, 148, 3}), Bytes().i32(68).i32(148).i32(3).b);
    // Entries are packed to 9 bytes, with the flag as a single byte and no padding, so a writer
    // that copied an aligned struct would fail here.
    EXPECT_EQ(encode(ZEBVtnFeatureEntry{4, 5, 1}), Bytes().i32(4).i32(5).u8(1).b);
    ZEBVtnTileHead tile{7, 3, 4, 9};
    EXPECT_EQ(encode(tile), Bytes().i32(0).i32(0).i32(7).i32(3).i32(4).i32(9).b);

    // Every reader gives back what its writer stored.
    const auto hb = encode(head);
    const ZEBVtnHead h2 = ZEBVtnHead::read(hb.data());
    EXPECT_EQ(h2.geometry_type, 13);
    EXPECT_EQ(h2.file_length, 1234);
    EXPECT_EQ(h2.level_count, 3);
    EXPECT_EQ(h2.bounds, b);
    const auto rb = encode(rec);
    EXPECT_EQ(ZEBVtnFeatureRecord::read(rb.data()).length, 148);
    const auto eb = encode(ZEBVtnFeatureEntry{4, 5, 1});
    const ZEBVtnFeatureEntry e2 = ZEBVtnFeatureEntry::read(eb.data());
    EXPECT_EQ(e2.geometry_record, 4);
    EXPECT_EQ(e2.attribute_row, 5);
    EXPECT_EQ(e2.in_uqa, 1);
    const auto tb = encode(tile);
    EXPECT_EQ(ZEBVtnTileHead::read(tb.data()).rows, 4u);
}

TEST(VtnFormat, QuadtreeAndIndexArithmetic) {
    // Each level has four times the blocks of the one before: 1 + 4 + 16 = 21 for three levels,
    // and 64 more give 85. Levels count from 0, so level 2 starts after 1 + 4 = 5 blocks.
    EXPECT_EQ(vtn::block_count_for_levels(0), 0);
    EXPECT_EQ(vtn::block_count_for_levels(1), 1);
    EXPECT_EQ(vtn::block_count_for_levels(3), 21);
    EXPECT_EQ(vtn::block_count_for_levels(4), 85);
    EXPECT_EQ(vtn::first_block_of_level(2), 5);
    // Columns depend on the main file's record count n only; entries past n append.
    EXPECT_EQ(vtn::zum_flag_at(10, 3), 67);
    // The location column follows the 64-byte header and one flag byte for each of the 10 records;
    // record 3 then lies 3 * 12 = 36 bytes in.
    EXPECT_EQ(vtn::zum_location_at(10, 3), 64 + 10 + 36);
    // Entry 12 is past n = 10. The entry column starts after 10 flags and 120 location bytes, so
    // the entry lands at 64 + 130 + 12 * 9 = 302, beyond the 284 bytes written for ten records.
    EXPECT_EQ(vtn::zum_entry_at(10, 12), 64 + 130 + 108);
    EXPECT_EQ(vtn::zum_written_size(10), 284);
    // A part's length includes its 56-byte head. The rest must divide by the vertex stride, 32
    // bytes or 33 when the flag is true, so 64 gives 2 and 99 gives 3. A remainder, or a length
    // below 56, gives -1 instead of a rounded count.
    EXPECT_EQ(vtn::part_vertex_count(56 + 64, false), 2);
    EXPECT_EQ(vtn::part_vertex_count(56 + 99, true), 3);
    EXPECT_EQ(vtn::part_vertex_count(56 + 33, false), -1);
    EXPECT_EQ(vtn::part_vertex_count(40, false), -1);
}

TEST(VtnFormat, MovedListDecodeRefusesCorruptBytes) {
    const auto good = vtn::encode_moved_list({3, 1, 4});
    EXPECT_EQ(good, Bytes().i32(3).i32(3).i32(1).i32(4).b);
    std::vector<int32_t> ids;
    ASSERT_TRUE(vtn::decode_moved_list(good.data(), good.size(), ids));
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 1, 4}));
    // The huge count guards the size check itself: 0x7fffffff * 4 + 4 wraps to 0 in 32 bits, which
    // would seem to fit any buffer.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"short count", {1, 0}},
        {"count past the end", Bytes().i32(2).i32(5).b},
        {"negative count", Bytes().i32(-1).b},
        {"huge count", Bytes().i32(0x7fffffff).i32(1).b},
    };
    for (const Case& c : cases) {
        // A vector copy sized exactly so that the sanitizer sees any read past it.
        std::vector<unsigned char> exact(c.bytes);
        EXPECT_FALSE(vtn::decode_moved_list(exact.data(), exact.size(), ids)) << c.what;
        // The list still holds 3, 1, 4 from the good decode when the first case runs, so this
        // shows that a refused decode clears its output.
        EXPECT_TRUE(ids.empty()) << c.what;
    }
    // A stored count of 0 is a valid empty list, unlike the zero-byte input refused above.
    const auto zero = Bytes().i32(0).b;
    EXPECT_TRUE(vtn::decode_moved_list(zero.data(), zero.size(), ids));
    EXPECT_TRUE(ids.empty());
}
