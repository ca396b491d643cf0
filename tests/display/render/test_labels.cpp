// Label placement against values worked out by hand from the placement rules and the font's
// own measurements (pl::text_extent of the label font).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "display/symbology/CFeatureLayerDrawCache.h"
#include "render_test_util.h"

using render_test::MapPtr;
using render_test::TestFeatureLayer;

namespace {

std::shared_ptr<const pl::Font> font12() {
    pl::FontSpec spec;
    spec.height = -12;
    spec.antialias = true;
    return pl::Font::create(spec);
}
int width_of(const std::wstring& s) { return pl::text_extent(font12().get(), s).cx; }

void set_pixels(const std::vector<pl::Point>& pts) {
    g_drawBuffers.pixelPointCount = static_cast<unsigned>(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) g_drawBuffers.pixelPoints[i] = pts[i];
}

struct Labels : testing::Test {
    MapPtr map = render_test::make_map(400, 300, 0, 300, 1);
    TestFeatureLayer* layer = new TestFeatureLayer("L", nullptr);
    CDrawWork work;
    pl::Canvas canvas{400, 300};
    void SetUp() override {
        map->add_layer(layer);
        work.BeginWork(map.get());
        canvas.fill(pl::kWhite);
    }
    CFeatureLayerDrawCache& cache() { return *layer->GetFeatureLayerDrawCache(); }
    void add_item(const std::vector<pl::Point>& pts, int type) {
        cache().Add(pts.data(), static_cast<int>(pts.size()), type, 0);
    }
    std::vector<pl::Rect> placed() const {
        return {work.GetPlacedLabelRects(), work.GetPlacedLabelRects() + work.GetPlacedLabelCount()};
    }
};

TEST_F(Labels, CollisionTestTable) {
    struct Case {
        const char* name;
        pl::Rect placed;
        double placedAngle;
        pl::Rect candidate;
        double angle;
        bool free;
    };
    const std::vector<Case> cases = {
        {"sharing an edge", {0, 0, 10, 10}, 0, {10, 0, 20, 10}, 0, true},
        {"one pixel over", {0, 0, 10, 10}, 0, {9, 0, 19, 10}, 0, false},
        {"apart", {0, 0, 10, 10}, 0, {0, 20, 10, 30}, 0, true},
        {"turned 45 degrees, corner poking in", {0, 0, 40, 10}, 0, {20, 5, 60, 15}, 45, false},
        {"turned labels far apart", {0, 0, 40, 10}, 30, {200, 200, 240, 210}, 30, true},
        {"the same turned label twice", {50, 50, 90, 60}, 30, {50, 50, 90, 60}, 30, false},
        {"a horizontal label at 360 degrees over a flat one", {0, 0, 40, 10}, 0, {0, 0, 40, 10}, 360, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        work.ResetPixel();
        ASSERT_TRUE(work.CheckPixel(&c.placed, &c.placedAngle, 1));
        EXPECT_EQ(work.CheckPixel(&c.candidate, &c.angle, 1), c.free);
        // A candidate is placed only when it is free; a refused one adds nothing.
        EXPECT_EQ(work.GetPlacedLabelCount(), c.free ? 2 : 1);
    }
    // Several candidates go in together or not at all.
    work.ResetPixel();
    const pl::Rect two[2] = {{0, 0, 5, 5}, {100, 100, 105, 105}};
    ASSERT_TRUE(work.CheckPixel(two, nullptr, 2));
    const pl::Rect clash[2] = {{50, 50, 55, 55}, {102, 102, 110, 110}};
    EXPECT_FALSE(work.CheckPixel(clash, nullptr, 2));
    EXPECT_EQ(work.GetPlacedLabelCount(), 2);
}

TEST_F(Labels, PointLabelsDodgeAndStackWords) {
    // Blanks around and between words make no empty lines.
    std::vector<std::wstring> lines;
    std::vector<pl::Rect> rects;
    set_pixels({{100, 100}});
    ASSERT_EQ(work.MathPointLableByPixels(&canvas, layer, L"  ab  c   def ", lines, rects), 3);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"ab", L"c", L"def"}));
    for (size_t k = 0; k < 3; ++k) {
        // Hanging block: each line centred on the point's x, stacked downward from its y.
        EXPECT_EQ(rects[k].left, 100 - width_of(lines[k]) / 2);
        EXPECT_EQ(rects[k].top, k == 0 ? 100 : rects[k - 1].bottom);
    }

    // Two labels at one pixel: the second goes above and to the left.
    work.ResetPixel();
    add_item({{200, 150}}, DRAWCACHE_POINT);
    work.DrawLable(&canvas, layer, "Town");
    work.DrawLable(&canvas, layer, "Town");
    ASSERT_EQ(work.GetPlacedLabelCount(), 2);
    const pl::Rect first = placed()[0], second = placed()[1];
    const int W = first.right - first.left, H = first.bottom - first.top;
    EXPECT_EQ(first.top, 150);
    EXPECT_EQ(second.left, first.left - W / 2);
    EXPECT_EQ(second.top, 150 - H);

    // With the dodge off every label is drawn and nothing is placed.
    work.ResetPixel();
    map->get_display_condition()->close_label_dodge();
    work.DrawLable(&canvas, layer, "Town");
    work.DrawLable(&canvas, layer, "Town");
    EXPECT_EQ(work.GetPlacedLabelCount(), 0);
}

TEST_F(Labels, AlongRunsAnglesAndOrigins) {
    const std::wstring text = L"River";
    const int cx = width_of(text);
    struct Case {
        const char* name;
        std::vector<pl::Point> line;
        bool placed;
        double angle;
        pl::Point origin;
    };
    const std::vector<Case> cases = {
        {"left to right", {{100, 100}, {300, 100}}, true, 0, {200 - cx / 2, 100}},
        {"right to left still reads left to right", {{300, 100}, {100, 100}}, true, 0, {200 - cx / 2, 100}},
        // Turned 90 degrees the text runs upward: it starts below the point to stay centred.
        {"vertical", {{100, 50}, {100, 250}}, true, 90, {100, 150 + cx / 2}},
        {"shorter than a fifth of the text", {{100, 100}, {100 + cx / 5 - 2, 100}}, false, 0, {0, 0}},
        // Pixel steps of a wavy east-west line swing between just under 360 and just over 0.
        {"wavy east-west", {{0, 100}, {60, 101}, {120, 100}, {180, 101}, {240, 100}}, true, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        work.ResetPixel();
        set_pixels(c.line);
        pl::Rect r;
        double angle = -1;
        ASSERT_EQ(work.MathLineLabelAlongByPixels(&canvas, layer, text.c_str(), r, angle), c.placed);
        if (!c.placed) continue;
        EXPECT_EQ(r.right - r.left, cx);
        if (std::string(c.name) == "wavy east-west") {
            // One run over the whole line: the label sits at its middle.
            EXPECT_NEAR(r.left + cx / 2, 120, 2);
            EXPECT_LT(std::min(angle, 360 - angle), 1.0);
            continue;
        }
        EXPECT_NEAR(angle, c.angle, 1e-9);
        EXPECT_EQ(r.left, c.origin.x);
        EXPECT_EQ(r.top, c.origin.y);
    }
}

TEST_F(Labels, SpreadAndStackedLineLabels) {
    // 100 pixels, 3 characters: 100 is not below 20 * 3 + 40, so they go to 10, 30 and 50.
    layer->GetLabelCache()->arrangement = 1;
    add_item({{0, 100}, {100, 100}}, DRAWCACHE_LINE);
    work.DrawLable(&canvas, layer, "abc");
    ASSERT_EQ(work.GetPlacedLabelCount(), 3);
    EXPECT_EQ(placed()[0].left, 10);
    EXPECT_EQ(placed()[1].left, 30);
    EXPECT_EQ(placed()[2].left, 50);
    cache().Clear();
    add_item({{0, 150}, {99, 150}}, DRAWCACHE_LINE);
    work.DrawLable(&canvas, layer, "abc");
    EXPECT_EQ(work.GetPlacedLabelCount(), 3);

    // A line whose box is smaller than the block both ways gets no stacked label.
    std::vector<std::wstring> lines;
    std::vector<pl::Rect> rects;
    set_pixels({{10, 10}, {20, 20}});
    EXPECT_EQ(work.MathLineLabelSpaceReturnByPixels(&canvas, layer, L"Wideword", lines, rects), 0);
    EXPECT_TRUE(lines.empty());
    set_pixels({{10, 10}, {210, 10}});
    EXPECT_EQ(work.MathLineLabelSpaceReturnByPixels(&canvas, layer, L"Wideword", lines, rects), 1);
}

TEST_F(Labels, JoinedLinePartsAreLabelledOnce) {
    struct Case {
        const char* name;
        std::vector<pl::Point> p, q;
    };
    const std::vector<Case> cases = {
        {"start meets start", {{200, 100}, {100, 100}}, {{200, 100}, {300, 100}}},
        {"start meets end", {{200, 100}, {300, 100}}, {{100, 100}, {200, 100}}},
        {"end meets start", {{100, 100}, {200, 100}}, {{200, 100}, {300, 100}}},
        {"end meets end", {{100, 100}, {200, 100}}, {{300, 100}, {200, 100}}},
    };
    const int cx = width_of(L"Road");
    for (bool allowSame : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (allowSame ? ", allow same" : ""));
            work.ResetPixel();
            cache().Clear();
            layer->GetLabelCache()->allow_same = allowSame;
            add_item(c.p, DRAWCACHE_LINE);
            add_item(c.q, DRAWCACHE_LINE);
            work.DrawLable(&canvas, layer, "Road");
            if (allowSame) {
                EXPECT_EQ(cache().GetCount(), 2);
                EXPECT_EQ(work.GetPlacedLabelCount(), 2);
                continue;
            }
            ASSERT_EQ(cache().GetCount(), 1);
            EXPECT_EQ(cache().GetPointCount(0), 3);
            ASSERT_EQ(work.GetPlacedLabelCount(), 1);
            // One label at the middle of the joined 200-pixel line.
            EXPECT_EQ(placed()[0].left, 200 - cx / 2);
        }
    }
}

TEST_F(Labels, PolygonLabelsSitAtTheRingsPositionOncePerFeatureWithoutAllowSame) {
    add_item({{100, 100}, {200, 100}, {200, 200}, {100, 200}}, DRAWCACHE_POLYGON);
    add_item({{300, 20}, {310, 20}, {310, 30}, {300, 30}}, DRAWCACHE_POLYGON);
    work.DrawLable(&canvas, layer, "Land");
    ASSERT_EQ(work.GetPlacedLabelCount(), 2);
    const pl::Rect r = placed()[0];
    EXPECT_EQ(r.left, 150 - width_of(L"Land") / 2);
    work.ResetPixel();
    layer->GetLabelCache()->allow_same = false;
    work.DrawLable(&canvas, layer, "Land");
    ASSERT_EQ(work.GetPlacedLabelCount(), 1);
    EXPECT_EQ(placed()[0].left, r.left);  // the larger piece
    // No words, no label.
    work.ResetPixel();
    work.DrawLable(&canvas, layer, "   ");
    EXPECT_EQ(work.GetPlacedLabelCount(), 0);
}

}  // namespace
