// The WCX spatial index over shapefiles that GDAL's writer made: candidates against a brute
// force scan of the feature boxes, the slot table against the Hilbert walk it comes from, and
// the file's bytes worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base_lib/ZEBMalloc.h"
#include "display/render/render_test_util.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBSpatialIndexEngineFile.h"
#include "layers_test_util.h"
#include "platform/PlatformFile.h"

namespace {

struct Box {
    double minx, miny, maxx, maxy;
};

void make_boxes(const std::string& path, const std::vector<Box>& boxes) {
    layers_test::Dataset ds = layers_test::ogr_create(path);
    ASSERT_TRUE(ds);
    OGRLayer* layer = ds->CreateLayer("b", nullptr, wkbPolygon, nullptr);
    ASSERT_NE(layer, nullptr);
    for (const Box& b : boxes) {
        OGRFeature f(layer->GetLayerDefn());
        OGRLinearRing ring;
        ring.addPoint(b.minx, b.miny);
        ring.addPoint(b.minx, b.maxy);
        ring.addPoint(b.maxx, b.maxy);
        ring.addPoint(b.maxx, b.miny);
        ring.addPoint(b.minx, b.miny);
        OGRPolygon poly;
        poly.addRing(&ring);
        f.SetGeometry(&poly);
        ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    }
}

struct ReleaseObject {
    void operator()(ZEBObject* o) const { ZEBReleaseObject(o); }
};
using LayerPtr = std::unique_ptr<ZEBShapeLayer, ReleaseObject>;
using EnginePtr = std::unique_ptr<ZEBSpatialIndexEngine, ReleaseObject>;

std::vector<int> query(ZEBSpatialIndexEngine* e, const Box& q) {
    int n = -1;
    int* ids = e->create_id_list(ZEBEnvlopeD(q.minx, q.miny, q.maxx, q.maxy), n);
    std::vector<int> out(ids, ids + std::max(0, n));
    if (ids == nullptr) EXPECT_EQ(n, 0);
    ZEBFree(ids);
    return out;
}

struct SpatialIndex : testing::Test {
    std::string dir = layers_test::make_temp_dir();
    LayerPtr open_boxes(const std::string& name, const std::vector<Box>& boxes) {
        make_boxes(dir + "/" + name + ".shp", boxes);
        return LayerPtr(ZEBShapeLayer::open((dir + "/" + name + ".shp").c_str()));
    }
};

// Cells in the order of the walk: the first child's order swaps x and y, the last one's
// mirrors across the other diagonal, and a cell comes after its first two children.
void walk(int code, int level, std::vector<std::pair<int, int>> order, std::vector<int>& out) {
    if (level == 3) {
        out.push_back(code);
        return;
    }
    auto child = [&](std::pair<int, int> q) { return code * 5 + (q.second ? (q.first ? 2 : 1) : (q.first ? 4 : 3)); };
    auto swapped = order, mirrored = order;
    for (auto& q : swapped) q = {q.second, q.first};
    for (auto& q : mirrored) q = {1 - q.second, 1 - q.first};
    walk(child(order[0]), level + 1, swapped, out);
    walk(child(order[1]), level + 1, order, out);
    out.push_back(code);
    walk(child(order[2]), level + 1, order, out);
    walk(child(order[3]), level + 1, mirrored, out);
}

TEST(SpatialIndexTable, SlotsFollowTheHilbertWalk) {
    std::vector<int> codes;
    walk(0, 0, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, codes);
    ASSERT_EQ(codes.size(), 85u);
    std::vector<int> expect(125, -1);
    for (size_t s = 0; s < codes.size(); ++s) expect[static_cast<size_t>(codes[s])] = static_cast<int>(s);
    for (int c = 0; c < 125; ++c) EXPECT_EQ(ZEBSpatialIndexEngine::kSlotOfCode[c], expect[static_cast<size_t>(c)]) << c;
}

TEST_F(SpatialIndex, EveryFeatureMeetingTheQueryComesBackOnce) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(0, 1000), size(0, 60);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::vector<Box> boxes;
        const int n = 20 + round * 40;
        for (int i = 0; i < n; ++i) {
            const double x = at(rng), y = at(rng);
            // Some points, some boxes, an occasional wide one.
            const double w = i % 5 == 0 ? 0 : size(rng) * (i % 17 == 0 ? 10 : 1), h = i % 5 == 0 ? 0 : size(rng);
            boxes.push_back({x, y, x + w, y + h});
        }
        const std::string name = "r" + std::to_string(round);
        LayerPtr layer = open_boxes(name, boxes);
        ASSERT_TRUE(layer);
        const std::string wcx = dir + "/" + name + ".wcx";
        EnginePtr built(ZEBSpatialIndexEngineFactory::create_spatial_index(wcx.c_str(), layer.get()));
        ASSERT_TRUE(built);
        EnginePtr reopened(ZEBSpatialIndexEngineFactory::create_spatial_index_engine(wcx.c_str(), layer.get()));
        ASSERT_TRUE(reopened);
        for (int k = 0; k < 60; ++k) {
            const double x = at(rng) * 1.2 - 100, y = at(rng) * 1.2 - 100, w = size(rng) * 4, h = size(rng) * 4;
            const Box q{x, y, x + w, y + h};
            const std::vector<int> got = query(built.get(), q);
            EXPECT_EQ(query(reopened.get(), q), got);
            const std::set<int> unique(got.begin(), got.end());
            EXPECT_EQ(unique.size(), got.size());
            for (int i = 0; i < n; ++i) {
                const Box& b = boxes[static_cast<size_t>(i)];
                const bool meets = b.minx <= q.maxx && q.minx <= b.maxx && b.miny <= q.maxy && q.miny <= b.maxy;
                if (meets) EXPECT_TRUE(unique.count(i)) << "feature " << i;
            }
        }
    }
}

std::vector<unsigned char> le32(const std::vector<int32_t>& v) {
    std::vector<unsigned char> out;
    for (int32_t x : v)
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(static_cast<uint32_t>(x) >> (8 * k)));
    return out;
}

TEST_F(SpatialIndex, GoldenBytesAndWhereFeaturesGo) {
    // Over (0,0)-(100,100): the whole-extent box straddles the centre (slot 42), (10,10)-(12,12)
    // descends lower left three times (code 93, slot 0), (90,90)-(95,95) upper right (code 62,
    // slot 57).
    LayerPtr layer = open_boxes("g", {{0, 0, 100, 100}, {10, 10, 12, 12}, {90, 90, 95, 95}});
    ASSERT_TRUE(layer);
    const std::string wcx = dir + "/g.wcx";
    EnginePtr e(ZEBSpatialIndexEngineFactory::create_spatial_index(wcx.c_str(), layer.get()));
    ASSERT_TRUE(e);
    std::vector<int32_t> words(85, 0);
    words[0] = words[42] = words[57] = 1;
    for (int32_t id : {1, 0, 2}) words.push_back(id);
    const std::vector<unsigned char> golden = le32(words);
    EXPECT_EQ(layers_test::read_all(wcx), golden);
    // The straddling feature answers every query; a query far outside reaches the edge cells.
    // Candidates come in cell-code order: the root first.
    EXPECT_EQ(query(e.get(), {11, 11, 11.5, 11.5}), (std::vector<int>{0, 1}));
    EXPECT_EQ(query(e.get(), {91, 91, 92, 92}), (std::vector<int>{0, 2}));
    EXPECT_EQ(e->macth_grid_code(ZEBEnvlopeD(50, 10, 50, 10), ZEBEnvlopeD(0, 0, 100, 100), 0), 42);

    // Stale, short or damaged files are refused, and opening them rebuilds the index.
    struct Bad {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> shortFile(golden.begin(), golden.begin() + 339);
    std::vector<unsigned char> truncated(golden.begin(), golden.end() - 4);
    std::vector<unsigned char> longer = golden;
    longer.push_back(0);
    std::vector<int32_t> negative = words;
    negative[0] = -1;
    negative[1] = 2;
    std::vector<int32_t> stale(85, 0);
    stale[42] = 2;
    for (int32_t id : {0, 1}) stale.push_back(id);
    const std::vector<Bad> bad = {{"the byte a failed build once left", {0}},
                                  {"shorter than the counts", shortFile},
                                  {"an id missing", truncated},
                                  {"a byte too many", longer},
                                  {"a negative count", le32(negative)},
                                  {"two features of a three-feature layer", le32(stale)}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        layers_test::write_all(wcx, b.bytes);
        EXPECT_FALSE(EnginePtr(ZEBSpatialIndexEngineFactory::create_spatial_index_engine(wcx.c_str(), layer.get())));
        EnginePtr rebuilt(ZEBSpatialIndexEngineFactory::open_or_create(wcx.c_str(), layer.get()));
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(layers_test::read_all(wcx), golden);
    }
}

// Found by fuzzing: a damaged file whose counts still agree can file one id in two cells (and
// miss another); a query then answers each feature once, never twice.
TEST_F(SpatialIndex, AnIdFiledTwiceComesBackOnce) {
    LayerPtr layer = open_boxes("d", {{0, 0, 100, 100}, {10, 10, 12, 12}, {90, 90, 95, 95}});
    ASSERT_TRUE(layer);
    std::vector<int32_t> words(85, 0);
    words[0] = words[42] = words[57] = 1;
    for (int32_t id : {1, 1, 2}) words.push_back(id);  // feature 1 in the root and in slot 0
    const std::string wcx = dir + "/d.wcx";
    layers_test::write_all(wcx, le32(words));
    EnginePtr e(ZEBSpatialIndexEngineFactory::create_spatial_index_engine(wcx.c_str(), layer.get()));
    ASSERT_TRUE(e);
    EXPECT_EQ(query(e.get(), {11, 11, 11.5, 11.5}), (std::vector<int>{1}));
    EXPECT_EQ(query(e.get(), {0, 0, 100, 100}), (std::vector<int>{1, 2}));
}

TEST_F(SpatialIndex, UnreadableRecordsStayFindableAndFailedBuildsLeaveNothing) {
    const std::string path = dir + "/u.shp";
    make_boxes(path, {{0, 0, 100, 100}, {10, 10, 12, 12}, {90, 90, 95, 95}});
    // Point the second record's index entry past the end of the file.
    std::vector<unsigned char> shx = layers_test::read_all(dir + "/u.shx");
    ASSERT_GE(shx.size(), 124u);
    for (int k = 0; k < 4; ++k) shx[108 + k] = 0x7F;
    layers_test::write_all(dir + "/u.shx", shx);
    LayerPtr layer(ZEBShapeLayer::open(path.c_str()));
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->get_geometry(1), nullptr);
    EnginePtr e(ZEBSpatialIndexEngineFactory::create_spatial_index((dir + "/u.wcx").c_str(), layer.get()));
    ASSERT_TRUE(e);
    EXPECT_EQ(query(e.get(), {91, 91, 92, 92}), (std::vector<int>{0, 1, 2}));

    // A layer of no area cannot be indexed, and no file is left behind.
    LayerPtr flat = open_boxes("flat", {{0, 5, 10, 5}, {3, 5, 4, 5}});
    ASSERT_TRUE(flat);
    const std::string flatWcx = dir + "/flat.wcx";
    EXPECT_FALSE(EnginePtr(ZEBSpatialIndexEngineFactory::create_spatial_index(flatWcx.c_str(), flat.get())));
    EXPECT_FALSE(pl::file_exists(flatWcx));

    // No features over an envelope with area: 340 zero bytes, and no candidates.
    auto* empty = new render_test::TestFeatureLayer("e", nullptr, ZEBEnvlopeD(0, 0, 10, 10));
    std::unique_ptr<ZEBFeatureLayer, ReleaseObject> owner(empty);
    const std::string emptyWcx = dir + "/empty.wcx";
    EnginePtr z(ZEBSpatialIndexEngineFactory::create_spatial_index(emptyWcx.c_str(), empty));
    ASSERT_TRUE(z);
    EXPECT_EQ(layers_test::read_all(emptyWcx), std::vector<unsigned char>(340, 0));
    EXPECT_TRUE(query(z.get(), {0, 0, 10, 10}).empty());
}

}  // namespace
