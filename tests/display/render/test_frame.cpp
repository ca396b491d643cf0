// Drawing pass: layer and label order, double buffering and the busy flags, observed through
// recording layers that also paint marker pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gdal.h>

#include "render_test_util.h"

using render_test::CallLog;
using render_test::MapPtr;
using render_test::TestFeatureLayer;
using Calls = std::vector<std::string>;

namespace {

// Colours keep red in the low byte and blue in the third: kRed painted into the front canvas comes
// back from the saved PNG as 255, 0, 0 in the last Frame test.
constexpr pl::Color kRed = 0x0000FF, kBlue = 0xFF0000;

// Gives the tests a way to place labels, as the label drawing does.
class TestWork : public CDrawWork {
public:
    // Appends to both lists because they run in parallel, one angle for each rectangle; pushing to
    // only one would pair later labels with the wrong angle. Angle 0 is an unturned label.
    void place(pl::Rect r) {
        m_placedLabelRects.push_back(r);
        m_placedLabelAngles.push_back(0);
    }
};

// The map takes the layer over, so the returned pointer is borrowed and no test deletes it.
// SetLayerAuto has to come before add_layer, since adding a static layer makes the view dirty and
// adding an automatic one does not. The level ranks the label drawing; a negative one leaves a
// static layer without labels.
TestFeatureLayer* add(CGisMap& map, CallLog& log, const std::string& name, int level, bool automatic = false) {
    auto* layer = new TestFeatureLayer(name, &log);
    layer->SetLabelIndex(0);
    layer->set_level(level);
    layer->SetLayerAuto(automatic);
    map.add_layer(layer);
    return layer;
}

// The view is 16 x 8 pixels at one display unit per pixel, with y = 8 at the top row. The renderer
// is declared after the map and so destroyed before it, as it keeps a pointer to the map from
// SetUp on.
struct Frame : testing::Test {
    MapPtr map = render_test::make_map(16, 8, 0, 8, 1);
    CallLog log;
    TestWork work;
    void SetUp() override {
        // The front canvas's address is handed to the log once, before any pass, so the front and
        // back suffixes rely on that canvas object staying in place when buffers are remade.
        log.front = &work.GetFrontCanvas();
        work.BeginWork(map.get());
    }
    // Swapping empties the log, so the next expectation sees only the calls made after this one.
    Calls take() {
        Calls c;
        c.swap(log.calls);
        return c;
    }
};

TEST_F(Frame, StaticLayersThenLabelsByLevelThenAutomaticLayers) {
    add(*map, log, "A", 0);
    add(*map, log, "B", 2);
    add(*map, log, "C", 1);
    add(*map, log, "D", -1, true);
    add(*map, log, "N", -1);  // negative level: no labels in the back buffer
    TestFeatureLayer* hidden = add(*map, log, "E", 5);
    hidden->SetVisible(false);  // sets the top level but draws nothing
    ASSERT_TRUE(work.DrawMap());
    // Drawing follows the list order, while labels follow falling levels: B has 2, C has 1, A has
    // 0. N and D are both at -1, yet D gets its label, because an automatic layer is labelled
    // right after it draws on the front and not in the level loop.
    EXPECT_EQ(take(), (Calls{"draw:A:back", "draw:B:back", "draw:C:back", "draw:N:back", "label:B:back",
                             "label:C:back", "label:A:back", "draw:D:front", "label:D:front"}));
    // A completed pass clears the flag, and that is what lets the next pass keep the back buffer
    // and skip the static layers.
    EXPECT_FALSE(map->get_display_condition()->get_dirty());
    // The view did not change: only the automatic layer draws again.
    ASSERT_TRUE(work.DrawMap());
    EXPECT_EQ(take(), (Calls{"draw:D:front", "label:D:front"}));
}

// The static layer leaves a red pixel in the back buffer and the automatic one a blue pixel in the
// front, so reading both back shows which buffer was rebuilt, copied or kept.
TEST_F(Frame, BackBufferStartsWhiteAndFrontStartsAsItsCopy) {
    TestFeatureLayer* base = add(*map, log, "base", 0);
    TestFeatureLayer* mover = add(*map, log, "mover", 0, true);
    bool backWhite = false, frontIsCopy = false;
    int markerAt = 2;
    base->body = [&](CDrawWork*, pl::Canvas* dc, CDisplayCondition*) {
        // Opposite corners of the 16 x 8 canvas, so a partial clear would be noticed.
        backWhite = dc->pixel(0, 0) == pl::kWhite && dc->pixel(15, 7) == pl::kWhite;
        dc->set_pixel(1, 1, kRed);
    };
    mover->body = [&](CDrawWork*, pl::Canvas* dc, CDisplayCondition*) {
        // Looks one step up the diagonal from the coming marker. In the second pass markerAt is 3,
        // so it reads (2, 2), where the first pass painted blue; blue there would mean the front
        // was not copied afresh.
        frontIsCopy = dc->pixel(1, 1) == kRed && dc->pixel(markerAt - 1, markerAt - 1) != kBlue;
        dc->set_pixel(markerAt, markerAt, kBlue);
    };
    ASSERT_TRUE(work.DrawMap());
    EXPECT_TRUE(backWhite);
    EXPECT_TRUE(frontIsCopy);
    // The view is clean now, so the static layer does not run again, and red at (1, 1) can only
    // come from the kept back buffer.
    markerAt = 3;
    ASSERT_TRUE(work.DrawMap());
    EXPECT_TRUE(frontIsCopy);
    const pl::Canvas& front = work.GetFrontCanvas();
    EXPECT_EQ(front.pixel(3, 3), kBlue);
    EXPECT_EQ(front.pixel(2, 2), pl::kWhite);  // the old marker is gone
    EXPECT_EQ(front.pixel(1, 1), kRed);
}

TEST_F(Frame, NewFrameSizeRemakesBuffersAndRedraws) {
    add(*map, log, "A", -1);
    ASSERT_TRUE(work.DrawMap());
    // Throws away the calls of the first pass, which would otherwise be mixed with those of the
    // resized one.
    take();
    // Changing the frame is enough to make the static layer draw again; the test sets no dirty
    // flag itself.
    map->get_display_condition()->set_frame(5, 3);
    ASSERT_TRUE(work.DrawMap());
    EXPECT_EQ(take(), (Calls{"draw:A:back"}));
    EXPECT_EQ(work.GetFrontCanvas().width(), 5);
    EXPECT_EQ(work.GetFrontCanvas().height(), 3);
    // The grid has one cell per pixel, 5 * 3 = 15, and a blank marks a pixel without a point
    // label.
    EXPECT_EQ(work.GetPointLabelGrid(), std::vector<char>(15, ' '));
}

TEST_F(Frame, RefusedFramesAndPassesDrawNothing) {
    add(*map, log, "A", -1);
    CDisplayCondition* view = map->get_display_condition();
    // Zero and negative sizes are tried in each direction. The last size asks for 10,000,000,000
    // pixels, more than a 32-bit int can count.
    for (auto [w, h] : {std::pair{0, 8}, {16, 0}, {-4, 8}, {16, -1}, {100000, 100000}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        view->set_frame(w, h);
        EXPECT_FALSE(work.DrawMap());
        // The view has to stay dirty after a refusal, otherwise the next usable frame would skip
        // the static layers.
        EXPECT_TRUE(view->get_dirty());
        // A refusal must also release the global flag; left set, it would make every later pass
        // fail for the wrong reason.
        EXPECT_FALSE(g_drawBusy.load());
    }
    EXPECT_TRUE(take().empty());
    // A 1 x 1 frame is a frame.
    view->set_frame(1, 1);
    EXPECT_TRUE(work.DrawMap());
    EXPECT_EQ(take(), (Calls{"draw:A:back"}));

    CDrawWork unattached;
    EXPECT_FALSE(unattached.DrawMap());

    g_drawBusy.store(true);  // another pass runs
    // The 1 x 1 pass above cleared the flag. Without setting it again a static layer would stay
    // silent anyway, and the empty log would prove nothing.
    view->set_dirty(true);
    EXPECT_FALSE(work.DrawMap());
    // The flag is global and the fixture does not reset it, so it is cleared before the checks to
    // keep later tests from being refused.
    g_drawBusy.store(false);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(view->get_dirty());
}

TEST_F(Frame, ASecondPassWhileOneRunsIsRefused) {
    TestFeatureLayer* a = add(*map, log, "A", -1);
    CDrawWork other;
    other.BeginWork(map.get());  // ignored: nothing runs yet, so it attaches
    bool nestedRefused = false, otherRefused = false;
    // Runs in the middle of a pass and tries to start another through the same renderer and
    // through a second one. Both must fail, so the busy state is shared by all renderers and not
    // kept in each.
    a->body = [&](CDrawWork* w, pl::Canvas*, CDisplayCondition*) {
        nestedRefused = !w->DrawMap();
        otherRefused = !other.DrawMap();
    };
    ASSERT_TRUE(work.DrawMap());
    EXPECT_TRUE(nestedRefused);
    EXPECT_TRUE(otherRefused);
    EXPECT_EQ(take(), (Calls{"draw:A:back"}));
}

TEST_F(Frame, PlacedLabelsLiveUntilBeginOrEndWorkOutsideAPass) {
    TestFeatureLayer* a = add(*map, log, "A", -1);
    MapPtr second = render_test::make_map(4, 4, 0, 4, 1);
    work.place(pl::Rect{1, 1, 5, 5});
    // Both calls come from inside the pass and have to be without effect: afterwards the renderer
    // still holds its first map and the placed label.
    a->body = [&](CDrawWork* w, pl::Canvas*, CDisplayCondition*) {
        w->EndWork();
        w->BeginWork(second.get());
    };
    ASSERT_TRUE(work.DrawMap());
    EXPECT_EQ(work.GetPlacedLabelCount(), 1);
    EXPECT_EQ(work.GetMap(), map.get());
    ASSERT_TRUE(work.DrawMap());  // carried over into the next pass
    EXPECT_EQ(work.GetPlacedLabelCount(), 1);
    work.EndWork();
    EXPECT_EQ(work.GetPlacedLabelCount(), 0);
    // An empty rectangle counts as a placed label too, which gives BeginWork something to clear
    // after EndWork has emptied the list.
    work.place(pl::Rect{});
    work.BeginWork(map.get());
    EXPECT_EQ(work.GetPlacedLabelCount(), 0);
}

TEST_F(Frame, WaitsForARunningEdit) {
    TestFeatureLayer* a = add(*map, log, "A", -1);
    // Starts as true so that the test also fails when the layer's body never runs.
    bool editRunningWhileDrawing = true;
    a->body = [&](CDrawWork*, pl::Canvas*, CDisplayCondition*) { editRunningWhileDrawing = g_editBusy.load(); };
    // Set before the thread starts, so the pass cannot slip in ahead of the edit.
    g_editBusy.store(true);
    std::thread editor([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        g_editBusy.store(false);
    });
    // A fatal assertion here would return before the join, and destroying a thread that is still
    // joinable terminates the program.
    EXPECT_TRUE(work.DrawMap());
    editor.join();
    EXPECT_FALSE(editRunningWhileDrawing);
}

// Stepping through each level from INT_MAX to 0 would take over two billion rounds, so the label
// loop has to jump from one level in use to the next.
TEST_F(Frame, HugeLabelLevelsAreVisitedWithoutCountingDown) {
    add(*map, log, "top", INT_MAX);
    add(*map, log, "low", 0);
    ASSERT_TRUE(work.DrawMap());
    EXPECT_EQ(take(), (Calls{"draw:top:back", "draw:low:back", "label:top:back", "label:low:back"}));
}

TEST_F(Frame, HostSavesTheFinishedPictureAsPng) {
    // Oracle: GDAL's PNG driver reads the saved front picture back.
    TestFeatureLayer* a = add(*map, log, "A", -1, true);
    a->body = [](CDrawWork*, pl::Canvas* dc, CDisplayCondition*) { dc->set_pixel(3, 2, kRed); };
    ASSERT_TRUE(work.DrawMap());
    const char* tmp = std::getenv("QUENDEL_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/render_front.png";
    std::system(("mkdir -p '" + std::string(tmp ? tmp : "/tmp") + "'").c_str());
    ASSERT_TRUE(work.SaveFrontPng(path));
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    // Width and height differ, as do the marker's column 3 and row 2, so swapped axes would show
    // up.
    EXPECT_EQ(GDALGetRasterXSize(ds), 16);
    EXPECT_EQ(GDALGetRasterYSize(ds), 8);
    uint8_t rgb[3] = {};
    // GDAL numbers bands from 1. The marker's single pixel is read from each band in turn.
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 3, 2, 1, 1, &rgb[b], 1, 1, GDT_Byte, 0, 0), CE_None);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0);
    GDALClose(ds);
    std::remove(path.c_str());
}

TEST(FrameSeam, ARecordingRendererStandsInForTheRenderer) {
    // A layer sees only the renderer's virtual operations; a derived renderer made with new
    // comes from the heap, not from the pool sized for the base.
    struct Recording : CDrawWork {
        // The overrides only write down the call; the asterisk marks a selected polygon.
        void DrawPolygon(pl::Canvas*, CStyle*, bool selected) override { calls.push_back(selected ? "polygon*" : "polygon"); }
        void set_org_point(unsigned i, double x, double y) override { calls.push_back("point"); }
        std::vector<std::string> calls;
        // Makes the object certainly larger than CDrawWork, so a block sized for the base class
        // could not hold it.
        char padding[64] = {};
    };
    MapPtr map = render_test::make_map(4, 4, 0, 4, 1);
    auto* layer = new TestFeatureLayer("L", nullptr);
    layer->body = [](CDrawWork* w, pl::Canvas* dc, CDisplayCondition*) {
        w->set_org_point(0, 1, 1);
        w->DrawPolygon(dc, nullptr, true);
    };
    map->add_layer(layer);
    auto* rec = new Recording;
    CDrawWork* base = rec;
    base->BeginWork(map.get());
    ASSERT_TRUE(base->DrawMap());
    EXPECT_EQ(rec->calls, (Calls{"point", "polygon*"}));
    // Released through the base pointer, which has to end in the derived destructor and the heap.
    // The recorded calls are compared before this, as rec is invalid afterwards.
    ZEBReleaseObject(base);
    std::unique_ptr<CDrawWork, ZEBObjectReleaser> plain(new CDrawWork);
    EXPECT_EQ(plain->GetMap(), nullptr);
}

TEST(FrameScale, LayersAndLabelsDrawOnlyInTheirScaleRange) {
    struct Case {
        // A limit of 0 means no limit on that side. The limits themselves are in range, with a
        // small tolerance: a minimum of 1000 + 1e-11 still accepts the scale 1000, while 1001 does
        // not.
        double min, max;
        bool drawn;
    };
    // The view's scale is 1000.
    const Case cases[] = {
        {0, 0, true},       {1000, 0, true},   {1000 + 1e-11, 0, true}, {1001, 0, false},
        {0, 1000, true},    {0, 999, false},   {0, 1000 - 1e-11, true}, {500, 2000, true},
    };
    for (const Case& c : cases) {
        for (bool labelRange : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.min << " " << c.max << (labelRange ? " labels" : " layer"));
            // Map, log and renderer are new for each case, so every pass starts with a view that
            // needs drawing.
            MapPtr map = render_test::make_map(4, 4, 0, 4000, 1000);
            CallLog log;
            TestFeatureLayer* layer = add(*map, log, "L", 0);
            if (labelRange) {
                layer->SetLabelMinScale(c.min);
                layer->SetLabelMaxScale(c.max);
            } else {
                layer->SetMinScale(c.min);
                layer->SetMaxScale(c.max);
            }
            CDrawWork work;
            work.BeginWork(map.get());
            ASSERT_TRUE(work.DrawMap());
            Calls want;
            // A label range leaves the layer's own drawing alone, but a layer range takes away
            // both. A minimum of 1001 gives only the draw entry as a label limit and an empty log
            // as a layer limit.
            if (labelRange || c.drawn) want.push_back("draw:L:back");
            if (c.drawn) want.push_back("label:L:back");
            EXPECT_EQ(log.calls, want);
        }
    }
}

}  // namespace
