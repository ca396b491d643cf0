// Canvas primitives. Polygon fills are checked against GDAL's rasteriser (default pixel-centre
// rule) on the same pixel grid; lines, ellipses and copies against hand-worked pixel tables.
#include "common/GdalBurn.h"
#include "platform/Canvas.h"

#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

using pl::Canvas;
using pl::Color;
using pl::Image;
using pl::Point;

namespace {

constexpr Color kInk = 0x0000FF;    // red
constexpr Color kFill = 0x00FF00;   // green
using PixelSet = std::set<std::pair<int, int>>;

// Collects the pixels that have exactly colour c. Comparing sets catches stray pixels as well as
// absent ones, and the order of drawing plays no part.
PixelSet pixels_of(const Image& img, Color c) {
    PixelSet s;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == c) s.insert({x, y});
    return s;
}

// A new canvas is black, so it is painted white to set untouched pixels apart from the ink and
// fill colours.
Canvas white_canvas(int w, int h) {
    Canvas c(w, h);
    c.fill(pl::kWhite);
    return c;
}

// GDAL burns the rings (pixel coordinates, y down) into a w x h grid with geotransform
// (0, 1, 0, 0, 0, -1); returns the burnt pixels.
PixelSet gdal_burn(int w, int h, const std::vector<std::vector<Point>>& rings) {
    const double gt[6] = {0, 1, 0, 0, 0, -1};
    std::string wkt = "POLYGON (";
    for (size_t r = 0; r < rings.size(); ++r) {
        wkt += r ? ",(" : "(";
        // Runs one step past the last vertex and wraps round to the first, because a WKT ring has
        // to end where it starts.
        for (size_t i = 0; i <= rings[r].size(); ++i) {
            const Point& p = rings[r][i % rings[r].size()];
            // The geotransform makes y fall by 1 per row, so row coordinate 33 is written as -33
            // to land on the same grid line.
            wkt += (i ? "," : "") + std::to_string(p.x) + " " + std::to_string(-p.y);
        }
        wkt += ")";
    }
    wkt += ")";
    const std::vector<uint8_t> buf = quendel_test::gdal_burn_wkt(wkt, w, h, gt);
    PixelSet s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (buf[size_t(y) * w + x]) s.insert({x, y});
    return s;
}

}  // namespace

// Fills hand-made and pseudo-random rings with both rasterisers and requires the same set of
// pixels from each.
TEST(CanvasFill, EvenOddFillMatchesGdalRasterizer) {
    struct Case {
        const char* name;
        std::vector<std::vector<Point>> rings;
    };
    const std::vector<Case> cases = {
        {"convex", {{{2, 3}, {30, 1}, {35, 20}, {12, 33}}}},
        {"concave", {{{1, 1}, {38, 1}, {38, 38}, {20, 10}, {1, 38}}}},
        // A five-pointed star drawn in one stroke: its centre overlaps itself and stays empty.
        {"self-overlapping star", {{{20, 1}, {32, 38}, {1, 14}, {39, 14}, {8, 38}}}},
        {"square with a hole", {{{2, 2}, {37, 2}, {37, 37}, {2, 37}}, {{10, 10}, {25, 12}, {20, 28}}}},
        {"sliver and steep edges", {{{5, 0}, {6, 39}, {7, 0}, {33, 17}, {0, 20}}}},
    };
    std::vector<Case> all = cases;
    // Random self-intersecting rings with vertices a little outside the grid too.
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so a failing ring comes back on the next
    // run. next(48) yields -4 to 43, which puts some vertices outside the 40 x 40 grid on either
    // side. The unsigned multiplication wraps by definition.
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>((seed >> 8) % uint32_t(n)) - 4;
    };
    for (int k = 0; k < 40; ++k) {
        std::vector<Point> ring;
        // Rings have 3 to 11 vertices. The braces evaluate their items from left to right, so x is
        // drawn from the generator before y with any compiler.
        for (int i = 0; i < 3 + k % 9; ++i) ring.push_back({next(48), next(48)});
        all.push_back({"random", {ring}});
    }
    for (const Case& c : all) {
        Canvas cv = white_canvas(40, 40);
        // No outline, because its pixels would cover part of the fill and spoil the comparison
        // with GDAL.
        cv.set_pen(pl::Pen::null());
        cv.set_brush(pl::Brush::solid(kFill));
        std::vector<Point> pts;
        std::vector<int32_t> counts;
        for (const auto& r : c.rings) {
            pts.insert(pts.end(), r.begin(), r.end());
            counts.push_back(static_cast<int32_t>(r.size()));
        }
        // The rings go in as one flat point list with a length for each, 7 points and {4, 3} for
        // the square with a hole. They must share one call: filled separately, the hole would be
        // painted instead of cancelling out.
        cv.poly_polygon(pts.data(), counts.data(), counts.size());
        const PixelSet ours = pixels_of(cv.image(), kFill);
        // A random ring may miss the grid or cover no pixel centre, so an empty result is allowed
        // there. For the hand-made shapes it would let two empty sets pass as equal.
        if (std::string(c.name) != "random") {
            EXPECT_FALSE(ours.empty()) << c.name;
        }
        EXPECT_EQ(ours, gdal_burn(40, 40, c.rings)) << c.name;
    }
    // The star's centre pentagon is covered twice, so even-odd leaves it white.
    Canvas star = white_canvas(40, 40);
    star.set_pen(pl::Pen::null());
    star.set_brush(pl::Brush::solid(kFill));
    // Picks the star by its position in the list above, so inserting a case before it changes what
    // is drawn here.
    star.polygon(cases[2].rings[0]);
    EXPECT_EQ(star.pixel(20, 20), pl::kWhite);
    EXPECT_EQ(star.pixel(20, 5), kFill);
}

TEST(CanvasLine, OnePixelPolylinesLeaveOutTheLastPixel) {
    struct Case {
        std::vector<Point> pts;
        PixelSet expected;
    };
    // For the line to (4, 2) the offset at step i is floor((4i + 4) / 8), that is 0, 1, 1, 2 for i
    // = 0 to 3. Step 4 would be the end point, which is left out.
    const std::vector<Case> cases = {
        {{{1, 1}, {5, 1}}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {{{5, 1}, {1, 1}}, {{5, 1}, {4, 1}, {3, 1}, {2, 1}}},
        {{{2, 6}, {2, 3}}, {{2, 6}, {2, 5}, {2, 4}}},
        {{{0, 0}, {3, 3}}, {{0, 0}, {1, 1}, {2, 2}}},
        // Halves round away from the start.
        {{{0, 0}, {4, 2}}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        // A corner is drawn once; only the final end is left out.
        {{{1, 1}, {4, 1}, {4, 4}}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {4, 3}}},
        // A repeated vertex and a zero-length line draw nothing extra.
        {{{1, 1}, {1, 1}, {3, 1}}, {{1, 1}, {2, 1}}},
        {{{3, 3}, {3, 3}}, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Canvas cv = white_canvas(8, 8);
        cv.set_pen(pl::Pen::solid(1, kInk));
        cv.polyline(cases[i].pts);
        EXPECT_EQ(pixels_of(cv.image(), kInk), cases[i].expected) << "case " << i;
    }
}

// Compares drawn lines with the rounding formula evaluated in wide integers, where the end points
// lie up to the limits of int32 away.
TEST(CanvasLine, LinesFromFarOffTheImageKeepTheirRoundedOffsets) {
    // Pixel i of a line from (x0, y0) sits at minor offset floor((2 i dminor + dmajor) / 2 dmajor),
    // computed here directly for every pixel that lands in a 16 x 16 image.
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    const std::vector<std::array<int32_t, 4>> lines = {
        {lo, 3, hi, 9}, {hi, 12, lo, 2}, {-1000003, -333331, 999999, 333339}, {5, lo, 11, hi},
        {-7, -3, 40, 13}, {3, 1000000007, 9, -1000000001}, {lo, lo + 7, hi, hi - 3},
    };
    for (const auto& l : lines) {
        Canvas cv = white_canvas(16, 16);
        cv.set_pen(pl::Pen::solid(1, kInk));
        cv.polyline({{l[0], l[1]}, {l[2], l[3]}});
        // The difference between the int32 limits is 2^32 - 1, and the product 2 * i * amin can
        // come near 2^65, too large even for 64 bits. Hence __int128 throughout.
        const __int128 dx = __int128(l[2]) - l[0], dy = __int128(l[3]) - l[1];
        // On an exact diagonal the tie goes to x as the major axis.
        const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
        const __int128 amaj = xMajor ? (dx < 0 ? -dx : dx) : (dy < 0 ? -dy : dy);
        const __int128 amin = xMajor ? (dy < 0 ? -dy : dy) : (dx < 0 ? -dx : dx);
        const int smaj = (xMajor ? dx : dy) < 0 ? -1 : 1, smin = (xMajor ? dy : dx) < 0 ? -1 : 1;
        PixelSet expected;
        for (int m = 0; m < 16; ++m) {
            // The step i that puts the major coordinate on m, if the line reaches it.
            const __int128 i = smaj * (__int128(m) - (xMajor ? l[0] : l[1]));
            // Step amaj is the end point itself, so >= leaves out the last pixel as the polyline
            // rule demands.
            if (i < 0 || i >= amaj) continue;
            // The division truncates a non-negative value, and the sign is applied afterwards, so
            // halves round away from the start in both directions. For (-7, -3) to (40, 13) at m =
            // 1: i = 8, (256 + 47) / 94 = 3, so the minor coordinate is 0 and pixel (1, 0) is set.
            const __int128 minor = (xMajor ? l[1] : l[0]) + smin * ((2 * i * amin + amaj) / (2 * amaj));
            if (minor < 0 || minor >= 16) continue;
            expected.insert(xMajor ? std::pair<int, int>{m, int(minor)} : std::pair<int, int>{int(minor), m});
        }
        EXPECT_EQ(pixels_of(cv.image(), kInk), expected) << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
    }
}

TEST(CanvasLine, WidePenHasRoundCapsAndJoins) {
    Canvas cv = white_canvas(40, 40);
    cv.set_pen(pl::Pen::solid(5, kInk));
    cv.polyline({{10, 10}, {20, 10}, {20, 20}});
    // Pen of diameter 5 centred on the path through the pixel centres.
    struct Probe {
        int x, y;
        bool ink;
    };
    // The radius is 2.5, so a pixel is inked if its centre is nearer to the path than that. (9, 8)
    // lies 2.24 from the start (10, 10) and is covered; (8, 8) lies 2.83 away and is not. The
    // outer join and the end cap follow the same arithmetic.
    const Probe probes[] = {
        {15, 8, true},  {15, 7, false}, {15, 12, true}, {15, 13, false},  // width 5 across
        {8, 10, true},  {7, 10, false},                                   // round start cap
        {8, 8, false},  {9, 8, true},                                     // cap corner is cut off
        {22, 9, true},  {22, 8, false},                                   // round outer join
        {20, 22, true}, {20, 23, false}, {22, 22, false},                 // round end cap
    };
    for (const Probe& p : probes)
        EXPECT_EQ(cv.pixel(p.x, p.y) == kInk, p.ink) << p.x << "," << p.y;
    // Width 2 covers exactly two rows: the centre rule on half-open spans.
    Canvas two = white_canvas(20, 20);
    two.set_pen(pl::Pen::solid(2, kInk));
    two.polyline({{3, 10}, {15, 10}});
    // The pen reaches from 9 to 11 across the line at y = 10. Rows 9 and 11 both touch its edge,
    // and the half-open span keeps 9 and drops 11.
    EXPECT_EQ(two.pixel(9, 9), kInk);
    EXPECT_EQ(two.pixel(9, 10), kInk);
    EXPECT_NE(two.pixel(9, 8), kInk);
    EXPECT_NE(two.pixel(9, 11), kInk);
}

// The outline is painted over the fill and also runs from the last vertex back to the first, so
// the border is complete although a polyline leaves out its end.
TEST(CanvasPolygon, FillThenClosedOutline) {
    Canvas cv = white_canvas(8, 8);
    cv.set_pen(pl::Pen::solid(1, kInk));
    cv.set_brush(pl::Brush::solid(kFill));
    cv.polygon({{1, 1}, {5, 1}, {5, 5}, {1, 5}});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            Color want = pl::kWhite;
            // Columns and rows 1 and 5 belong to the outline, which leaves a 3 x 3 block of fill
            // inside.
            if (x >= 1 && x <= 5 && y >= 1 && y <= 5)
                want = (x == 1 || x == 5 || y == 1 || y == 5) ? kInk : kFill;
            EXPECT_EQ(cv.pixel(x, y), want) << x << "," << y;
        }
    // A null brush leaves the inside alone.
    Canvas hollow = white_canvas(8, 8);
    hollow.set_pen(pl::Pen::solid(1, kInk));
    hollow.set_brush(pl::Brush::null());
    hollow.polygon({{1, 1}, {5, 1}, {5, 5}, {1, 5}});
    // Four sides of four pixels each: a side leaves out its end, which the next side draws as its
    // start.
    EXPECT_EQ(pixels_of(hollow.image(), kInk).size(), 16u);
    EXPECT_EQ(hollow.pixel(3, 3), pl::kWhite);
}

TEST(CanvasEllipse, BoxExcludesRightAndBottom) {
    struct Case {
        int l, t, r, b;
    };
    // The third box is the second with its corners exchanged and must give the same figure.
    for (const Case& c : {Case{0, 0, 10, 10}, Case{2, 3, 17, 9}, Case{17, 9, 2, 3}}) {
        Canvas cv = white_canvas(20, 20);
        cv.set_pen(pl::Pen::solid(1, kInk));
        cv.set_brush(pl::Brush::solid(kFill));
        cv.ellipse(c.l, c.t, c.r, c.b);
        const int l = std::min(c.l, c.r), r = std::max(c.l, c.r);
        const int t = std::min(c.t, c.b), b = std::max(c.t, c.b);
        // Start values outside the 20 x 20 canvas make the four bounds checks fail if nothing was
        // drawn.
        int minx = 99, miny = 99, maxx = -1, maxy = -1;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const Color p = cv.pixel(x, y);
                if (p == pl::kWhite) continue;
                minx = std::min(minx, x), maxx = std::max(maxx, x);
                miny = std::min(miny, y), maxy = std::max(maxy, y);
                // Symmetric about the box centre.
                EXPECT_EQ(cv.pixel(l + r - 1 - x, t + b - 1 - y), p) << x << "," << y;
            }
        EXPECT_EQ(minx, l);
        EXPECT_EQ(maxx, r - 1);
        EXPECT_EQ(miny, t);
        EXPECT_EQ(maxy, b - 1);
        // The middle of the top row is outline and the centre is fill, while the corner of the box
        // stays outside the curve.
        EXPECT_EQ(cv.pixel((l + r) / 2, t), kInk);
        EXPECT_EQ(cv.pixel((l + r) / 2, (t + b) / 2), kFill);
        EXPECT_EQ(cv.pixel(l, t), pl::kWhite);
    }
}

// Feeds coordinates at the int32 limits to the drawing and copying calls. Differences such as hi -
// lo do not fit in 32 bits, so arithmetic that narrows them would give wrong pixels here.
TEST(CanvasClip, ExtremeCoordinatesAreClippedWithoutOverflow) {
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    {   // A diagonal across the whole int32 plane passes exactly through (k, k).
        Canvas cv = white_canvas(8, 8);
        cv.set_pen(pl::Pen::solid(1, kInk));
        cv.polyline({{lo, lo}, {hi, hi}});
        PixelSet diag;
        for (int k = 0; k < 8; ++k) diag.insert({k, k});
        EXPECT_EQ(pixels_of(cv.image(), kInk), diag);
    }
    {   // Horizontal and vertical lines far longer than the image.
        Canvas cv = white_canvas(8, 8);
        cv.set_pen(pl::Pen::solid(1, kInk));
        cv.polyline({{lo, 3}, {hi, 3}});
        cv.polyline({{5, hi}, {5, lo}});
        // Eight pixels in each line, less the one at (5, 3) that both share.
        EXPECT_EQ(pixels_of(cv.image(), kInk).size(), 15u);
    }
    {   // Shapes that cover or miss the image entirely.
        Canvas cv = white_canvas(8, 8);
        cv.set_pen(pl::Pen::null());
        cv.set_brush(pl::Brush::solid(kFill));
        cv.polygon({{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}});
        EXPECT_EQ(pixels_of(cv.image(), kFill).size(), 64u);
        cv.fill(pl::kWhite);
        cv.ellipse(lo, lo, hi, hi);
        EXPECT_EQ(cv.pixel(4, 4), kFill);
        cv.fill(pl::kWhite);
        cv.polygon({{hi, hi}, {hi - 5, hi}, {hi, hi - 5}});
        cv.ellipse(lo, lo, lo + 10, lo + 10);
        cv.set_pen(pl::Pen::solid(9, kInk));
        // The long segment crosses x = 0 near y = -550, so even a pen of width 9 stays clear of
        // the image.
        cv.polyline({{lo, lo}, {lo + 100, lo}, {hi, hi - 1000}});
        cv.fill_rect({hi - 1, lo, hi, hi}, kInk);
        // The canvas was last cleared before the far-off shapes, so 64 white pixels show that none
        // of them left a mark.
        EXPECT_TRUE(pixels_of(cv.image(), pl::kWhite).size() == 64u);
    }
    {   // A wide pen on a far-reaching diagonal still draws its band.
        Canvas cv = white_canvas(8, 8);
        cv.set_pen(pl::Pen::solid(3, kInk));
        cv.polyline({{lo, lo}, {hi, hi}});
        EXPECT_EQ(cv.pixel(4, 4), kInk);
        // (5, 4) lies about 0.71 from the diagonal, inside the half width of 1.5; the corner (7,
        // 0) lies nearly 5 away.
        EXPECT_EQ(cv.pixel(5, 4), kInk);
        EXPECT_EQ(cv.pixel(7, 0), pl::kWhite);
    }
    {   // Copies with offsets at the ends of the int32 range.
        // A new image is black and src is all ink, so a stray copy would show at (0, 0). The
        // copies that return a result must report success even though they touch nothing: missing
        // the image is not an error.
        Image dst(4, 4), src(4, 4);
        src.fill(kInk);
        pl::blit(dst, hi, hi, hi, hi, src, 0, 0);
        // The source columns would run from lo to lo + hi - 1 = -2, so the whole range lies left
        // of the source, and likewise above it.
        pl::blit(dst, 0, 0, hi, hi, src, lo, lo);
        EXPECT_TRUE(pl::stretch_copy(dst, lo, lo, hi, hi, src, 0, 0, 4, 4));
        EXPECT_TRUE(pl::blit_keyed(dst, hi, 0, hi, 4, src, 0, 0, 4, 4, 0));
        EXPECT_TRUE(pl::stretch_copy(dst, 0, 0, 4, 4, src, hi, lo, -hi, hi));
        EXPECT_EQ(dst.pixel(0, 0), pl::kBlack);
    }
}

TEST(CanvasCopy, KeyedStretchLeavesOutTheKeyExactly) {
    Image src(2, 2);
    src.set_pixel(0, 0, 0x112233);
    src.set_pixel(1, 0, pl::kWhite);   // the key
    src.set_pixel(0, 1, 0xFFFFFE);     // one off the key: copied
    src.set_pixel(1, 1, 0x445566);
    Image dst(5, 5);
    dst.fill(0x0A0A0A);
    ASSERT_TRUE(pl::blit_keyed(dst, 1, 1, 4, 4, src, 0, 0, 2, 2, pl::kWhite));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            Color want = 0x0A0A0A;
            if (x >= 1 && y >= 1) {
                // The 2 x 2 source is doubled: target columns 1 and 2 take source column 0,
                // columns 3 and 4 take column 1, and rows do the same.
                const Color s = src.pixel((x - 1) / 2, (y - 1) / 2);
                if (s != pl::kWhite) want = s;
            }
            EXPECT_EQ(dst.pixel(x, y), want) << x << "," << y;
        }
    // A keyed copy refuses a negative size, where stretch_copy mirrors instead.
    EXPECT_FALSE(pl::blit_keyed(dst, 0, 0, -2, 2, src, 0, 0, 2, 2, 0));
}

TEST(CanvasCopy, StretchMirrorsOnNegativeSizes) {
    Image src(3, 2);
    const Color a = 0x0000AA, b = 0x00BB00, c = 0xCC0000, d = 0x111111, e = 0x222222, f = 0x333333;
    src.set_pixel(0, 0, a), src.set_pixel(1, 0, b), src.set_pixel(2, 0, c);
    src.set_pixel(0, 1, d), src.set_pixel(1, 1, e), src.set_pixel(2, 1, f);
    struct Case {
        int dx, dy, dw, dh;
        std::vector<std::vector<Color>> rows;  // expected 6 x 2 picture, 0 = untouched
    };
    // With a negative size the given position is the exclusive far edge: dx = 3, dw = -3 covers
    // columns 2 down to 0. In the shrink case target centres 0.5 and 1.5 map to source x 0.75 and
    // 2.25, giving columns 0 and 2, and the single row maps to y = 1.0, giving d and f.
    const std::vector<Case> cases = {
        {0, 0, 3, 2, {{a, b, c, 0, 0, 0}, {d, e, f, 0, 0, 0}}},
        {3, 0, -3, 2, {{c, b, a, 0, 0, 0}, {f, e, d, 0, 0, 0}}},   // mirrored in x
        {0, 2, 3, -2, {{d, e, f, 0, 0, 0}, {a, b, c, 0, 0, 0}}},   // mirrored in y
        {6, 0, -6, 2, {{c, c, b, b, a, a}, {f, f, e, e, d, d}}},   // mirrored 2x stretch
        {0, 0, 2, 1, {{d, f, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}},    // shrink samples centres
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new image is all 0 and no source colour is 0, so a 0 in the result means that the
        // pixel was not written.
        Image dst(6, 2);
        const Case& k = cases[i];
        ASSERT_TRUE(pl::stretch_copy(dst, k.dx, k.dy, k.dw, k.dh, src, 0, 0, 3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(dst.pixel(x, y), k.rows[y][x]) << "case " << i << " " << x << "," << y;
    }
    // Paletted source: indexes go through the palette, out-of-palette indexes are black.
    pl::IndexedImage idx(2, 1);
    idx.set_palette({a, b});
    idx.set_index(0, 0, 1);
    idx.set_index(1, 0, 7);
    Image dst(2, 1);
    dst.fill(pl::kWhite);
    // Mirrored, so target column 0 shows source index 7, which the two-entry palette lacks, and
    // column 1 shows index 1, which is b.
    ASSERT_TRUE(pl::stretch_copy(dst, 2, 0, -2, 1, idx, 0, 0, 2, 1));
    EXPECT_EQ(dst.pixel(0, 0), pl::kBlack);
    EXPECT_EQ(dst.pixel(1, 0), b);
    EXPECT_EQ(idx.to_rgb().pixel(0, 0), b);
    // A width of zero is refused, unlike a negative one.
    EXPECT_FALSE(pl::stretch_copy(dst, 0, 0, 0, 1, idx, 0, 0, 2, 1));
}

TEST(CanvasCopy, ConstantAlphaBlend) {
    struct Case {
        Color src, dst;
        uint8_t alpha;
        int r, g, b;
    };
    // Each channel is (src * alpha + dst * (255 - alpha)) / 255. In the last case red is (200 * 64
    // + 10 * 191) / 255 = 57.7, listed as 58.
    const Case cases[] = {
        {pl::rgb(255, 0, 0), pl::rgb(0, 0, 255), 128, 127, 0, 127},  // 50% red over blue
        {pl::rgb(255, 0, 0), pl::rgb(0, 0, 255), 255, 255, 0, 0},
        {pl::rgb(255, 0, 0), pl::rgb(0, 0, 255), 0, 0, 0, 255},
        {pl::rgb(200, 100, 50), pl::rgb(10, 20, 30), 64, 58, 40, 35},
    };
    for (const Case& c : cases) {
        Image s(1, 1), d(1, 1);
        s.fill(c.src);
        d.fill(c.dst);
        ASSERT_TRUE(pl::blend_const(d, 0, 0, 1, 1, s, 0, 0, 1, 1, c.alpha, pl::kWhite));
        const Color p = d.pixel(0, 0);
        // A tolerance of 1 accepts either way of rounding: half of 255 may come out as 127 or 128.
        EXPECT_NEAR(pl::red_of(p), c.r, 1);
        EXPECT_NEAR(pl::green_of(p), c.g, 1);
        EXPECT_NEAR(pl::blue_of(p), c.b, 1);
    }
    // White source pixels leave the target untouched when white is skipped.
    Image s(2, 1), d(2, 1);
    s.set_pixel(0, 0, pl::kWhite);
    s.set_pixel(1, 0, pl::kBlack);
    d.fill(0x808080);
    ASSERT_TRUE(pl::blend_const(d, 0, 0, 2, 1, s, 0, 0, 2, 1, 128, pl::kWhite));
    EXPECT_EQ(d.pixel(0, 0), 0x808080u);
    EXPECT_EQ(d.pixel(1, 0), 0x404040u);  // (128 * 127 + 127) / 255 = 64
}

TEST(CanvasState, SaturatingConversionAndStateRestore) {
    // Conversion cuts towards zero, and values outside the int32 range stop at the nearer limit.
    // NaN has no nearer limit and gives INT32_MIN.
    EXPECT_EQ(pl::saturate_i32(2.7), 2);
    EXPECT_EQ(pl::saturate_i32(-2.7), -2);
    EXPECT_EQ(pl::saturate_i32(1e300), INT32_MAX);
    EXPECT_EQ(pl::saturate_i32(-INFINITY), INT32_MIN);
    EXPECT_EQ(pl::saturate_i32(NAN), INT32_MIN);
    EXPECT_EQ(pl::saturate_i32(2147483647.5), INT32_MAX);

    EXPECT_EQ(pl::screen_dpi(), 96);
    // A resolution of 0 is ignored and the old value kept. The setting is not tied to a canvas, so
    // the checks for 96 also rely on nothing having changed it earlier in the process.
    pl::set_screen_dpi(0);
    EXPECT_EQ(pl::screen_dpi(), 96);

    Canvas cv(4, 4);
    EXPECT_EQ(cv.pixel(0, 0), pl::kBlack);  // a new image is black
    // Column 4 is one past the edge; reading there gives a marker colour instead of a pixel.
    EXPECT_EQ(cv.pixel(4, 0), pl::kInvalidColor);
    EXPECT_EQ(cv.bk_mode(), pl::BkMode::Opaque);
    EXPECT_EQ(cv.bk_color(), pl::kWhite);
    EXPECT_EQ(cv.text_color(), pl::kBlack);
    {
        // The saver puts the state back when it goes out of scope, so the checks on text colour,
        // background mode and pen must stay after the closing brace.
        pl::CanvasStateSaver saver(cv);
        // The setter returns the previous colour, here still the default.
        EXPECT_EQ(cv.set_text_color(kInk), pl::kBlack);
        cv.set_bk_mode(pl::BkMode::Transparent);
        cv.set_pen(pl::Pen::solid(3, kInk));
    }
    EXPECT_EQ(cv.text_color(), pl::kBlack);
    EXPECT_EQ(cv.bk_mode(), pl::BkMode::Opaque);
    EXPECT_EQ(cv.pen().width, 1);
    // Zero, negative and oversized dimensions give an image of width 0. INT32_MAX squared is about
    // 2^62 pixels, which no allocation could hold.
    EXPECT_FALSE(Image(0, 5).width());
    EXPECT_FALSE(Image(-1, 5).width());
    EXPECT_FALSE(Image(INT32_MAX, INT32_MAX).width());
}
