// Grid index files: layout, completeness against a brute-force test of the record boxes
// that GDAL reads back, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base_lib/ZEBEndian.h"
#include "layers/ZEBSpxFile.h"
#include "layers_test_util.h"

namespace {

// A line shapefile of random boxes (each record a diagonal), written by GDAL; the boxes as
// GDAL reads them back.
std::string write_boxes(const std::string& stem, const std::vector<std::vector<double>>& boxes) {
    auto ds = layers_test::ogr_create(stem + ".shp");
    OGRLayer* l = ds->CreateLayer("b", nullptr, wkbLineString, nullptr);
    // Features are created in list order, so record i of the shapefile is boxes[i]; the tests rely
    // on that when they expect ids such as 2 and 3. The line runs from one corner of the box to
    // the opposite one, so its envelope is the box itself.
    for (const auto& b : boxes) {
        OGRFeature f(l->GetLayerDefn());
        OGRLineString line;
        line.addPoint(b[0], b[1]);
        line.addPoint(b[2], b[3]);
        f.SetGeometry(&line);
        EXPECT_EQ(l->CreateFeature(&f), OGRERR_NONE);
    }
    return stem;
}

// There is no bounds check here, so callers assert the file size before they read a word.
int32_t word(const std::vector<unsigned char>& b, std::size_t at) { return zeb::get_i32le(b.data() + at); }

TEST(Spx, LayoutSharedSlotAndEmptyFile) {
    const std::string dir = layers_test::make_temp_dir();
    // Extent 0..100: one box in cell 314, one in 134 (both slot 22), one across the centre.
    const std::string stem = write_boxes(dir + "/q", {{0, 0, 0.5, 0.5},
                                                      {99.5, 99.5, 100, 100},
                                                      {18, 30, 19, 31},
                                                      {18, 55, 19, 56},
                                                      {40, 40, 60, 60}});
    CIndex index;
    ASSERT_EQ(index.CreateIndexFile(stem.c_str()), 1);
    const auto bytes = layers_test::read_all(stem + ".spx");
    // The directory is 85 entries of 12 bytes (slot number, offset, length in bytes), which makes
    // 1020, and 5 ids of 4 bytes follow. One id per record means that a record sits in exactly one
    // slot.
    ASSERT_EQ(bytes.size(), 1020u + 4 * 5);
    // The id lists follow the directory in slot order without gaps: the first starts at 1020 and
    // the next starts where the previous one ends. An empty slot such as 17 still carries the
    // running offset.
    int32_t expectOffset = 1020;
    for (int s = 0; s < 85; ++s) {
        EXPECT_EQ(word(bytes, 12 * s), s);
        EXPECT_EQ(word(bytes, 12 * s + 4), expectOffset);
        expectOffset += word(bytes, 12 * s + 8);
    }
    EXPECT_EQ(word(bytes, 12 * 17 + 8), 0);
    EXPECT_EQ(index.GetFeatureCount(stem.c_str(), 22), 2);
    EXPECT_EQ(index.GetFeatureCount(stem.c_str(), 42), 1);
    int ids[2] = {-1, -1};
    index.GetFeatureIDs(stem.c_str(), ids, 2, 22);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 3);
    // Slots run from 0 to 84, so 85 is the first bad one.
    EXPECT_EQ(index.GetFeatureCount(stem.c_str(), 85), -1);
    double cell[4] = {0, 0, 100, 100};
    // Ordered comparisons with NaN are false. A box with such a corner must still get a valid
    // slot, here the same 42 that holds the box across the centre.
    EXPECT_EQ(index.GetGridId(cell, NAN, 1, 2, 3, 0, 0, 2), 42);
    EXPECT_EQ(index.GetGirdCodes(stem.c_str(), 200, 200, 300, 300), "");
    // Starting n at -1 shows that the call sets it. A query outside the extent succeeds with no
    // ids, which is not the same as a failure.
    int out[8], n = -1;
    EXPECT_TRUE(index.GetFeatureIDArray(stem.c_str(), out, 8, 200, 200, 300, 300, n));
    EXPECT_EQ(n, 0);
    // Only the root and the quarter holding the query are read.
    EXPECT_TRUE(index.GetFeatureIDArray(stem.c_str(), out, 8, 18.2, 55.2, 18.4, 55.4, n));
    // Only record 3 really meets this query. Record 2 comes along because it shares slot 22, and
    // record 4 because it lies in slot 42, so the result is a list of candidates whose boxes still
    // have to be tested.
    EXPECT_EQ(std::set<int>(out, out + n), (std::set<int>{2, 3, 4}));
    EXPECT_EQ(index.GetGirdCodes(stem.c_str(), 18.2, 55.2, 18.4, 55.4), "42|31|23|22|");
    // Three candidates do not fit in two places: the call fails and reports 0 instead of a partial
    // list.
    EXPECT_FALSE(index.GetFeatureIDArray(stem.c_str(), out, 2, 18.2, 55.2, 18.4, 55.4, n));
    EXPECT_EQ(n, 0);

    const std::string empty = write_boxes(dir + "/e", {});
    ASSERT_EQ(index.CreateIndexFile(empty.c_str()), 1);
    const auto eb = layers_test::read_all(empty + ".spx");
    ASSERT_EQ(eb.size(), 1020u);
    for (int s = 0; s < 85; ++s) {
        EXPECT_EQ(word(eb, 12 * s), s);
        EXPECT_EQ(word(eb, 12 * s + 4), 1020);
        EXPECT_EQ(word(eb, 12 * s + 8), 0);
    }
    EXPECT_EQ(index.CreateIndexFile((dir + "/missing").c_str()), 0);
    // A missing index counts as 0 records, while a bad slot or a damaged file gives -1.
    EXPECT_EQ(index.GetFeatureCount((dir + "/missing").c_str(), 3), 0);
}

// Every record whose box meets the query is a candidate, once; the length sizes the array.
TEST(Spx, CompleteAgainstBruteForce) {
    const std::string dir = layers_test::make_temp_dir();
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1000);
    std::vector<std::vector<double>> boxes;
    for (int i = 0; i < 400; ++i) {
        // Widths reach 1000 / 50 = 20, but 200 for every third box, and heights do the same for
        // every fourth, so small and large boxes are mixed.
        const double x = u(rng), y = u(rng), w = u(rng) / (i % 3 ? 50 : 5), h = u(rng) / (i % 4 ? 50 : 5);
        boxes.push_back({x, y, x + w, y + h});
    }
    const std::string stem = write_boxes(dir + "/r", boxes);
    std::vector<std::vector<double>> back;
    {
        auto ds = layers_test::ogr_open(stem + ".shp");
        for (auto& f : *ds->GetLayer(0)) {
            OGREnvelope e;
            f->GetGeometryRef()->getEnvelope(&e);
            back.push_back({e.MinX, e.MinY, e.MaxX, e.MaxY});
        }
    }
    CIndex index;
    ASSERT_EQ(index.CreateIndexFile(stem.c_str()), 1);
    // Room for all records is enough for any query, because a record may be returned only once.
    std::vector<int> ids(back.size());
    for (int q = 0; q < 300; ++q) {
        // Query corners run from -50 to 1050, so some queries start outside the data.
        const double x = u(rng) * 1.1 - 50, y = u(rng) * 1.1 - 50, w = u(rng) / (q % 2 ? 3 : 40), h = u(rng) / 20;
        int n = -1;
        ASSERT_TRUE(index.GetFeatureIDArray(stem.c_str(), ids.data(), int(ids.size()), x, y, x + w, y + h, n));
        const std::set<int> got(ids.begin(), ids.begin() + n);
        EXPECT_EQ(got.size(), std::size_t(n));  // each once
        for (std::size_t i = 0; i < back.size(); ++i) {
            const auto& b = back[i];
            // The comparisons are strict, so boxes that only touch the query count as meeting it.
            // Extra candidates are allowed; a missing one is the error.
            if (b[2] < x || b[0] > x + w || b[3] < y || b[1] > y + h) continue;
            EXPECT_TRUE(got.count(int(i))) << "record " << i << " query " << q;
        }
        EXPECT_GE(index.GetFeatureIDArrayLength(stem.c_str(), x, y, x + w, y + h), n);
    }
}

// Damaged index files are refused: counts -1, no ids, false; never a read past the file.
TEST(Spx, DamagedFilesAreRefused) {
    const std::string dir = layers_test::make_temp_dir();
    const std::string stem = write_boxes(dir + "/d", {{0, 0, 1, 1}, {5, 5, 6, 6}, {2, 8, 3, 9}});
    CIndex index;
    ASSERT_EQ(index.CreateIndexFile(stem.c_str()), 1);
    const auto good = layers_test::read_all(stem + ".spx");
    // The bytes come in by value, so each case patches its own copy and the good file stays
    // intact.
    auto put = [](std::vector<unsigned char> b, std::size_t at, int32_t v) {
        zeb::put_i32le(b.data() + at, v);
        return b;
    };
    const std::size_t e42 = 12 * 42;
    const std::vector<std::vector<unsigned char>> cases = {
        {0},
        std::vector<unsigned char>(good.begin(), good.begin() + 1019),
        std::vector<unsigned char>(good.begin(), good.end() - 4),
        put(good, e42, 41),                  // entry names another slot
        put(good, e42 + 4, 12),              // ids inside the directory
        put(good, e42 + 4, 0x7FFFFFF0),      // far past the end
        put(good, e42 + 8, -4),              // negative length
        put(good, e42 + 8, 6),               // not whole ids
        put(good, e42 + 8, 0x7FFFFFFC),      // a length the file cannot hold
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // The same CIndex object serves all the cases, so the expectations hold only if a call
        // looks at the file as it is now.
        layers_test::write_all(stem + ".spx", cases[c]);
        EXPECT_EQ(index.GetFeatureCount(stem.c_str(), 42), -1) << c;
        // The -9 marks show that a refused file leaves the caller's array untouched.
        int ids[4] = {-9, -9, -9, -9}, n = -1;
        index.GetFeatureIDs(stem.c_str(), ids, 4, 42);
        EXPECT_EQ(ids[0], -9) << c;
        EXPECT_FALSE(index.GetFeatureIDArray(stem.c_str(), ids, 4, 0, 0, 10, 10, n)) << c;
        EXPECT_EQ(n, 0);
        EXPECT_EQ(index.GetFeatureIDArrayLength(stem.c_str(), 0, 0, 10, 10), 0) << c;
    }
    // Ids the shapefile does not have are dropped.
    auto stale = good;
    // Only the ids change and the directory stays valid, so the file is accepted. The shapefile
    // has records 0 to 2, so id 1000 is dropped and the query succeeds with none.
    for (std::size_t at = 1020; at < stale.size(); at += 4) zeb::put_i32le(stale.data() + at, 1000);
    layers_test::write_all(stem + ".spx", stale);
    int ids[4], n = -1;
    EXPECT_TRUE(index.GetFeatureIDArray(stem.c_str(), ids, 4, 0, 0, 10, 10, n));
    EXPECT_EQ(n, 0);
}

}  // namespace
