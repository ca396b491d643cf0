// Points, lines and polygons on the canvas. Polygon fills are checked against GDAL's
// rasteriser (GDALRasterizeGeometries on a MEM dataset with the view's geotransform) away
// from the outline; the rest against hand-worked pixels and buffer contents.
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/GdalBurn.h"
#include "display/symbology/CFeatureLayerDrawCache.h"
#include "display/symbology/CLineStyle.h"
#include "display/symbology/CPointStyle.h"
#include "display/symbology/CPointSymbol.h"
#include "display/symbology/CStyle.h"
#include "render_test_util.h"

using render_test::load_points;

namespace {

using Pts = std::vector<_ZEB_POINT_D>;
// Fill, line and white background are three distinct values, so an exact pixel comparison tells
// which step painted a pixel last.
constexpr pl::Color kFill = 0x00FF00, kLine = 0x0000FF;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class TestWork : public CDrawWork {
public:
    // Returned by reference so that a test can mark a cell as covered by a point label.
    std::vector<char>& grid() { return m_pointLabelGrid; }
};

// A w x h canvas showing display [minx, minx + w * s] x [maxy - h * s, maxy].
struct Scene {
    // Column is (x - minx) / s and row is (maxy - y) / s, so rows run downward while y runs
    // upward. Tests paint on this canvas directly, apart from the renderer's own buffers, and the
    // map is declared first so that it outlives the renderer.
    Scene(int w, int h, double minx, double maxy, double s)
        : map(render_test::make_map(w, h, minx, maxy, s)), canvas(w, h), minx(minx), maxy(maxy), s(s) {
        canvas.fill(pl::kWhite);
        work.BeginWork(map.get());
    }
    // Returns the scene's single style, changed in place: a later call also changes what an
    // earlier returned pointer shows.
    CStyle* style(uint32_t fill) {
        polygonStyle.SetFillColor(fill);
        polygonStyle.SetLineColor(kLine);
        polygonStyle.SetLineWidth(1);
        return &polygonStyle;
    }
    int count(pl::Color c) const {
        int n = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) n += canvas.pixel(x, y) == c;
        return n;
    }

    render_test::MapPtr map;
    TestWork work;
    pl::Canvas canvas;
    CStyle polygonStyle;
    double minx, maxy, s;
};

// GDAL burns the display-coordinate polygon into a grid with the view's geotransform.
std::vector<uint8_t> gdal_burn(const Scene& sc, const Pts& pts) {
    // The row step is negative because row 0 lies at maxy.
    const double gt[6] = {sc.minx, sc.s, 0, sc.maxy, 0, -sc.s};
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    // The index runs one past the end and wraps, which repeats the first vertex and closes the
    // ring. The list must not be empty, as its size is the divisor.
    for (size_t i = 0; i <= pts.size(); ++i) OGR_G_AddPoint_2D(ring, pts[i % pts.size()].x, pts[i % pts.size()].y);
    OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
    // Hands the ring over to the polygon, so destroying the polygon below frees both.
    OGR_G_AddGeometryDirectly(poly, ring);
    std::vector<uint8_t> buf = quendel_test::gdal_burn_geometry(poly, sc.canvas.width(), sc.canvas.height(), gt);
    OGR_G_DestroyGeometry(poly);
    return buf;
}

// Distance in pixels from a pixel centre to the polygon's outline.
double outline_distance(const Scene& sc, const Pts& pts, int px, int py) {
    // Half a pixel is added to reach the centre, and the row is subtracted from maxy as rows run
    // downward.
    const double x = sc.minx + (px + 0.5) * sc.s, y = sc.maxy - (py + 0.5) * sc.s;
    double best = std::numeric_limits<double>::max();
    for (size_t i = 0; i < pts.size(); ++i) {
        const _ZEB_POINT_D a = pts[i], b = pts[(i + 1) % pts.size()];
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        // Position of the nearest point along the edge, 0 at a and 1 at b. An edge of no length
        // would divide by zero, so it counts as the point a.
        double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
        // Without the clamp the distance would be measured to the endless line through the edge
        // and not to the edge.
        t = std::max(0.0, std::min(1.0, t));
        best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
    }
    // From display units to pixels: at 0.5 units per pixel, a distance of 1 is 2 pixels.
    return best / sc.s;
}

// Gives 3 to 12 vertices in random order, so rings may cross themselves and the filling of
// crossings is compared as well.
Pts random_polygon(std::mt19937& rng, double lo, double hi, bool farVertex) {
    std::uniform_real_distribution<double> c(lo, hi);
    std::uniform_int_distribution<int> n(3, 12);
    Pts pts(static_cast<size_t>(n(rng)));
    for (auto& p : pts) p = _ZEB_POINT_D(c(rng), c(rng));
    // Beyond the direct pixel range the polygon is clipped to the view before filling.
    if (farVertex) pts[0] = _ZEB_POINT_D(pts[0].x + 1e9, pts[0].y);
    return pts;
}

TEST(DrawPolygon, FillMatchesGdalRasterizerAwayFromTheOutline) {
    // A fixed seed, so a failing case number refers to the same polygon in the next run.
    std::mt19937 rng(99);
    int checked = 0;
    for (int t = 0; t < 120; ++t) {
        // Display [100, 132] x [40, 64] at 0.5 per pixel; vertices reach a little beyond.
        Scene sc(64, 48, 100, 64, 0.5);
        // Every fourth case, 30 of the 120, takes the clipping path.
        const bool far = t % 4 == 3;
        Pts pts = random_polygon(rng, 95, 137, far);
        if (far) pts = {pts[0], {105, 45}, {128, 60}};  // a simple triangle when clipped
        load_points(sc.work, pts);
        sc.work.DrawPolygon(&sc.canvas, sc.style(kFill), false);
        const std::vector<uint8_t> burnt = gdal_burn(sc, pts);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // Vertices are rounded to whole pixels, and the outline is drawn over the fill.
                if (outline_distance(sc, pts, x, y) < 2) continue;
                ++checked;
                EXPECT_EQ(sc.canvas.pixel(x, y) == kFill, burnt[size_t(y) * 64 + x] != 0)
                    << "case " << t << " pixel " << x << "," << y;
            }
    }
    // Guards the test itself: if the outline margin left out nearly everything, the loop would
    // pass without comparing anything.
    EXPECT_GT(checked, 10000);
}

TEST(DrawPolygon, OutlineOnlyIsClosedAndUnfilled) {
    Scene sc(32, 32, 0, 32, 1);
    // With y turned over, these are the pixel corners (4, 4), (28, 4), (28, 28) and (4, 28).
    load_points(sc.work, {{4, 28}, {28, 28}, {28, 4}, {4, 4}});
    sc.work.DrawPolygon(&sc.canvas, sc.style(kZEBNoFillColor), false);
    EXPECT_EQ(sc.canvas.pixel(16, 16), pl::kWhite);
    EXPECT_EQ(sc.canvas.pixel(16, 4), kLine);
    EXPECT_EQ(sc.canvas.pixel(4, 16), kLine);  // the closing edge
    EXPECT_EQ(sc.count(kFill), 0);
    // Drawn over the first picture: selection replaces the line colour and leaves the fill as it
    // is.
    sc.work.DrawPolygon(&sc.canvas, sc.style(kFill), true);
    EXPECT_EQ(sc.canvas.pixel(16, 16), kFill);
    EXPECT_EQ(sc.canvas.pixel(16, 4), kZEBSelectionColor);
}

TEST(DrawPolygon, ClippedTriangleIsDrawn) {
    // Two vertices far beyond the direct pixel range: the visible part is the triangle
    // (0, 40), (40, 32), (0, 24), a piece of three points.
    Scene sc(64, 64, 0, 64, 1);
    // Both long edges have a slope of about 0.2. Going back 40 units from the tip at x = 40 to the
    // view's edge changes y by 8, which gives 40 and 24.
    load_points(sc.work, {{40, 32}, {-1e8 - 40, 32 + 0.2e8 + 8}, {-1e8 - 40, 32 - 0.2e8 - 8}});
    sc.work.DrawPolygon(&sc.canvas, sc.style(kFill), false);
    EXPECT_EQ(sc.canvas.pixel(10, 32), kFill);
    EXPECT_EQ(sc.canvas.pixel(50, 32), pl::kWhite);
    EXPECT_EQ(g_drawBuffers.pixelPointCount, 3u);  // the last clipped piece
}

TEST(DrawPoint, InsideOrOnTheBorderOnly) {
    Scene sc(20, 20, 0, 20, 1);
    CPointStyle style;  // one 10 x 10 ellipse
    auto* feature = static_cast<CPointSymbolFeature*>(style.GetPointSymbol(0));
    feature->brush_color = kFill;
    // A font symbol below it is drawn first, the ellipse ends on top.
    style.AddPointSymbol(new CPointSymbolFont(L"", 'W'));
    sc.work.DrawPoint(&sc.canvas, &style, _ZEB_POINT_D(10, 10), false);
    EXPECT_EQ(sc.canvas.pixel(10, 10), kFill);
    EXPECT_EQ(g_drawBuffers.pixelPointCount, 1u);
    // A point on the border is accepted although its column, 20, is one past the canvas's last
    // column, 19.
    sc.work.DrawPoint(&sc.canvas, &style, _ZEB_POINT_D(20, 10), false);  // on maxx
    EXPECT_EQ(g_drawBuffers.pixelPoints[0].x, 20);
    // A marker value: a refused point must return before writing its pixel, so -7 has to survive
    // each call below.
    g_drawBuffers.pixelPoints[0] = POINT{-7, -7};
    // NaN compares false with every limit, so a test for lying outside would let it through; it
    // has to be refused as well as infinity and a point just past the border.
    for (const _ZEB_POINT_D& p : {_ZEB_POINT_D(10, kNaN), _ZEB_POINT_D(kInf, 10), _ZEB_POINT_D(20.01, 10)}) {
        sc.work.DrawPoint(&sc.canvas, &style, p, true);
        EXPECT_EQ(g_drawBuffers.pixelPoints[0].x, -7);
    }
}

TEST(DrawLine, CartographicWidthFollowsTheReferenceScale) {
    auto thickness = [](double reference, int symbolType) {
        Scene sc(40, 40, 0, 40000, 1000);
        CLineStyle style;
        // Removes the symbols the style starts with, so only the one added below is measured.
        style.Clear();
        CLineSymbol* sym = symbolType == 1 ? static_cast<CLineSymbol*>(new CLineSymbolCartographic)
                                           : static_cast<CLineSymbol*>(new CLineSymbolSimple);
        sym->width = 3;
        sym->color = kLine;
        style.AddLineSymbol(sym);
        // The width is scaled by reference scale over view scale: 2000 / 1000 doubles 3 to 6. A
        // reference of 0 switches the scaling off.
        style.SetReferenceScale(reference);
        load_points(sc.work, {{5000, 20000}, {35000, 20000}});
        sc.work.DrawLine(&sc.canvas, &style, false);
        int rows = 0;
        // Counts line pixels down column 20, halfway between the line's ends at columns 5 and 35,
        // so the shape of the caps does not matter.
        for (int y = 0; y < 40; ++y) rows += sc.canvas.pixel(20, y) == kLine;
        return rows;
    };
    EXPECT_EQ(thickness(0, 1), thickness(0, 0));
    EXPECT_EQ(thickness(2000, 0), thickness(0, 0));  // the simple symbol keeps its width
    EXPECT_EQ(thickness(0, 0), 3);
    EXPECT_EQ(thickness(2000, 1), 6);
}

TEST(DrawCutPolygon, EdgesAlongTheBlockAreHidden) {
    struct Case {
        int f0, f1;  // flags of the two vertices of the edge on the block's minx
        bool byPixels;
        bool visible;
    };
    // The two methods read the flags differently. DrawCutPolygon hides the edge when one of its
    // vertices is flagged, whereas DrawCutPolygonByPixels needs both, so the flags 0 and 1 give
    // opposite results.
    const Case cases[] = {
        {0, 0, false, true}, {0, 1, false, false}, {1, 1, false, false},
        {0, 0, true, true},  {0, 1, true, true},   {1, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f0 << c.f1 << (c.byPixels ? " by pixels" : ""));
        Scene sc(64, 64, 0, 64, 1);
        const ZEBEnvlopeD block(10, 0, 100, 100);
        sc.work.set_org_point_count(4);
        sc.work.set_org_point(0, 10, 10, c.f0);
        sc.work.set_org_point(1, 10, 50, c.f1);
        sc.work.set_org_point(2, 50, 50, 0);
        sc.work.set_org_point(3, 50, 10, 0);
        if (c.byPixels) {
            // The pixel version works on the pixel buffer, so the display points have to be
            // converted first.
            sc.work.OrgPointToPixelPoint();
            sc.work.DrawCutPolygonByPixels(&sc.canvas, sc.style(kFill), block, false);
            // The four vertices plus the closing point; the other method leaves the count at four.
            EXPECT_EQ(g_drawBuffers.pixelPointCount, 5u);
        } else {
            sc.work.DrawCutPolygon(&sc.canvas, sc.style(kFill), block, nullptr, false);
            EXPECT_EQ(g_drawBuffers.pixelPointCount, 4u);
        }
        // Row 34 is y = 30, the middle of the edge that runs from y = 10 to 50 at x = 10.
        EXPECT_EQ(sc.canvas.pixel(10, 34) == kLine, c.visible);
        EXPECT_EQ(sc.canvas.pixel(30, 14), kLine);  // the top edge stays
        EXPECT_EQ(sc.canvas.pixel(30, 34), kFill);
    }
}

TEST(Prepare, ThinningTable) {
    struct Case {
        const char* name;
        int type;
        Pts pts;
        bool ok;
        unsigned left;
    };
    // Scale 1: one display unit per pixel.
    const std::vector<Case> cases = {
        {"line half a pixel long", 2, {{10, 10}, {10.5, 10.5}}, false, 0},
        {"line of one pixel", 2, {{10, 10}, {11, 10}}, true, 2},
        {"steps under a pixel are dropped", 2, {{10, 10}, {10.4, 10}, {10.8, 10}, {11.2, 10}}, true, 2},
        {"polygon within a pixel of its first vertex", 3, {{10, 10}, {12, 12}, {10.5, 10.5}, {10.2, 10.9}}, false, 0},
        {"polygon closing run dropped", 3, {{10, 10}, {20, 10}, {20, 20}, {10.5, 10.5}}, true, 3},
        {"polygon of two vertices", 3, {{10, 10}, {20, 10}}, false, 0},
        {"other types keep one vertex", 1, {{10, 10}, {10.1, 10}}, true, 1},
        {"empty line", 2, {}, false, 0},
        {"NaN vertex", 2, {{10, 10}, {kNaN, 20}, {30, 30}}, false, 0},
        {"infinite vertex", 3, {{10, 10}, {kInf, 20}, {30, 30}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene sc(64, 64, 0, 64, 1);
        load_points(sc.work, c.pts);
        // Thinning works in place on the shared point buffer. The points 10, 10.4, 10.8 and 11.2
        // must leave two vertices, although each step is only 0.4 of a pixel.
        EXPECT_EQ(sc.work._preparePolyline(c.type), c.ok);
        // After a refusal the remaining count is not part of the contract, so it is compared only
        // on success.
        if (c.ok) {
            EXPECT_EQ(g_drawBuffers.orgPointCount, c.left);
        }
    }
}

TEST(Prepare, PointsAndPartsGoToTheCache) {
    Scene sc(64, 64, 0, 64, 1);
    // Needed before the grid is indexed below: the pass gives it 64 * 64 cells.
    ASSERT_TRUE(sc.work.DrawMap());  // makes the point-label grid
    CFeatureLayerDrawCache cache;
    // The position is cut down to whole pixels: x 5.9 gives 5, and y gives 64 - 60.2 = 3.8, so 3.
    // The next point gives 5.1 and 3.1, the same pixel.
    EXPECT_TRUE(sc.work.PreparePoint(1, _ZEB_POINT_D(5.9, 60.2), &cache));
    EXPECT_TRUE(sc.work.PreparePoint(2, _ZEB_POINT_D(5.1, 60.9), &cache));  // the same pixel: both kept
    // The result is true even though nothing is stored, so callers cannot tell from it whether a
    // point reached the cache; only the count shows that.
    EXPECT_TRUE(sc.work.PreparePoint(3, _ZEB_POINT_D(64, 10), &cache));     // beyond the frame
    EXPECT_TRUE(sc.work.PreparePoint(4, _ZEB_POINT_D(kNaN, 10), &cache));
    // Cells are stored row by row, here row 10, column 10. The point below falls there, as 64 -
    // 53.5 = 10.5 is cut to 10.
    sc.work.grid()[size_t(10) * 64 + 10] = '1';
    EXPECT_TRUE(sc.work.PreparePoint(5, _ZEB_POINT_D(10.5, 53.5), &cache));  // under a point label
    ASSERT_EQ(cache.GetCount(), 2);
    EXPECT_EQ(cache.GetPoints(0)[0], (POINT{5, 3}));
    EXPECT_EQ(cache.GetValue(1), 2);
    EXPECT_EQ(g_drawBuffers.curDrawCache, &cache);

    // Reaches past the view on both sides, so what goes to the cache is one clipped part with two
    // points.
    load_points(sc.work, {{-10, 32}, {80, 32}});
    EXPECT_TRUE(sc.work.PreparePolyline(6, 2, &cache));
    ASSERT_EQ(cache.GetCount(), 3);
    EXPECT_EQ(cache.GetPointCount(2), 2);
    load_points(sc.work, {{-10, 100}, {-5, 100}});
    EXPECT_FALSE(sc.work.PreparePolygon(7, 3, &cache));
    EXPECT_FALSE(sc.work.PreparePolyline(8, 2, nullptr));
}

TEST(BadInput, NothingDrawnAndNothingWrittenPastTheBuffers) {
    Scene sc(16, 16, 0, 16, 1);
    CLineStyle line;
    CFeatureLayerDrawCache cache;
    const pl::Image before = sc.canvas.image();
    const std::vector<Pts> bad = {
        {},
        {{5, 5}},
        {{5, 5}, {6, 9}},
        {{1, 1}, {kNaN, 5}, {10, 10}},
        {{1, 1}, {5, kInf}, {10, 10}},
        {{-kInf, 1}, {5, 5}, {10, 10}},
    };
    for (const Pts& pts : bad) {
        // Loaded again before every call, because preparing a shape thins the shared buffer and
        // the next call would see fewer points.
        load_points(sc.work, pts);
        sc.work.DrawPolygon(&sc.canvas, sc.style(kFill), false);
        load_points(sc.work, pts);
        // Two finite vertices are too few for a polygon but make a proper line, which would be
        // drawn and spoil the comparison.
        if (pts.size() != 2) sc.work.DrawLine(&sc.canvas, &line, false);
        load_points(sc.work, pts);
        EXPECT_FALSE(sc.work.PreparePolygon(0, 3, &cache));
    }
    EXPECT_TRUE(sc.canvas.image() == before);
    EXPECT_EQ(cache.GetCount(), 0);

    // A million vertices: the count is clamped and the points past the buffer are dropped.
    sc.work.set_org_point_count(1000000);
    EXPECT_EQ(g_drawBuffers.orgPointCount, MAX_ORG_POINTS);
    for (unsigned i = 0; i < 1000000; ++i) {
        // A circle of radius 7 around (8, 8), inside the 16 x 16 view. The index wraps, so the
        // dropped points repeat positions on the same circle.
        const double a = 2 * M_PI * (i % MAX_ORG_POINTS) / MAX_ORG_POINTS;
        sc.work.set_org_point(i, 8 + 7 * std::cos(a), 8 + 7 * std::sin(a));
    }
    // The largest index there is: adding one to it gives 0, so a bounds check written as i + 1
    // would let it through.
    sc.work.set_org_point(UINT_MAX, 1, 1, 1);
    double x = -1, y = -1;
    // The first index past the buffer. A refusal leaves the outputs untouched, which the -1 shows.
    EXPECT_FALSE(sc.work.get_org_point(MAX_ORG_POINTS, x, y));
    EXPECT_EQ(x, -1);
    sc.work.DrawPolygon(&sc.canvas, sc.style(kZEBNoFillColor), false);  // closing point in the spare slot
    sc.work.DrawCutPolygon(&sc.canvas, sc.style(kFill), ZEBEnvlopeD(0, 0, 1, 1), nullptr, true);
    sc.work.DrawCutPolygonByPixels(&sc.canvas, sc.style(kFill), ZEBEnvlopeD(0, 0, 1, 1), false);
    // The closing point comes after MAX_ORG_POINTS vertices, so the pixel buffer needs one slot
    // more than the count is clamped to.
    EXPECT_EQ(g_drawBuffers.pixelPointCount, MAX_ORG_POINTS + 1);
    sc.work.DrawLinetest(&sc.canvas, &line, false, &cache);
    EXPECT_TRUE(sc.work.PreparePolygon(0, 3, &cache));
    // The first polygon call used no fill, so the filled centre comes from the cut-polygon calls.
    EXPECT_EQ(sc.canvas.pixel(8, 8), kFill);

    // A view of 1 x 1 pixel and one without a frame.
    for (int size : {1, 0}) {
        SCOPED_TRACE(size);
        Scene tiny(1, 1, 0, 1, 1);
        // Size 1 repeats the frame the scene already has; size 0 takes it away, and then preparing
        // and drawing must both do nothing.
        tiny.map->get_display_condition()->set_frame(size, size);
        CFeatureLayerDrawCache pieces;
        load_points(tiny.work, {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}});
        EXPECT_EQ(tiny.work.PreparePolygon(0, 3, &pieces), size == 1);
        // The distant vertex forces clipping, and the triangle still covers the whole one-pixel
        // view.
        load_points(tiny.work, {{-5, -5}, {5e9, -5}, {-5, 5}});
        tiny.work.DrawPolygon(&tiny.canvas, tiny.style(kFill), false);
        EXPECT_EQ(tiny.canvas.pixel(0, 0) != pl::kWhite, size == 1);  // filled, then outlined
    }

    // Without an attached map nothing is drawn.
    CDrawWork idle;
    pl::Canvas small(4, 4);
    small.fill(pl::kWhite);
    load_points(idle, {{0, 0}, {4, 0}, {4, 4}});
    idle.DrawPolygon(&small, sc.style(kFill), false);
    // Without a map the call has to return before it needs the style, which is null here.
    idle.DrawPoint(&small, nullptr, _ZEB_POINT_D(1, 1), true);
    EXPECT_FALSE(idle.PreparePolygon(0, 3, &cache));
    EXPECT_EQ(small.pixel(2, 2), pl::kWhite);
}

}  // namespace
