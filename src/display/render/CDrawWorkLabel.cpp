// Labels: the collision test against the placed labels, and the placement and drawing of
// point, line and polygon labels.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/ZEBMalloc.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/ZEBPolyLabelPosition.h"
#include "display/symbology/CFeatureLayerDrawCache.h"
#include "display/symbology/CLabelCache.h"
#include "layers/ZEBFeatureLayer.h"

namespace {

// Truncated pi of the collision test's rotation, kept so rectangles turn as they always did.
constexpr double kLabelPi = 3.14159265;
// Along labels follow runs of segments whose directions differ by less than this.
constexpr double kRunTolerance = 3;
// Spread labels put a character every kSplitStep pixels.
constexpr double kSplitStep = 20;

// The defaults apply when the layer is null or has no label cache. CDrawWork::LabelFont also
// starts from them and replaces just the font size.
struct Settings {
    int fontSize = 12;
    // DrawLineLable picks the line layout from this: 0 stacks the words at the middle of the line,
    // 1 spreads the characters along it, 2 turns the text to follow it. Another value draws no
    // line label.
    int arrangement = 2;
    // When false, the point and polygon labelling stops after the first label it places, and line
    // parts that meet are joined before they are labelled.
    bool allowSame = true;
};

Settings settings_of(ZEBFeatureLayer* layer) {
    Settings s;
    CLabelCache* c = layer ? layer->GetLabelCache() : nullptr;
    if (c) {
        s.fontSize = c->font_size;
        s.arrangement = c->arrangement;
        s.allowSame = c->allow_same;
    }
    return s;
}

// Label fonts and text extents are asked for again and again in every pass; both are kept,
// so a frame pays the face lookup and the glyph loading for a text once.
std::mutex& cache_mutex() {
    // One mutex guards both the font map and the extent map. It is not recursive, so code that
    // holds it must not call label_font or measure.
    static std::mutex m;
    return m;
}

// Returns a shared font for this size and angle, creating it on first use. Only height and
// escapement form the key, because the other font settings are the same for each label; a setting
// that starts to vary must join the key.
std::shared_ptr<const pl::Font> label_font(const Settings& s, double angle) {
    pl::FontSpec spec;
    spec.height = -s.fontSize;
    // The escapement counts tenths of a degree, so 45 degrees becomes 450. Angles that differ by
    // less than a tenth can share a font.
    spec.escapement = pl::saturate_i32(angle * 10);
    // Grey glyph edges: labels are read, not compared pixel by pixel.
    spec.antialias = true;
    static std::map<std::pair<int32_t, int32_t>, std::shared_ptr<const pl::Font>> fonts;
    std::lock_guard<std::mutex> lock(cache_mutex());
    // Along labels bring in many angles, up to 3600 escapements per font size, so the map is
    // emptied when it grows past the limit. Fonts still in use survive, because their users hold a
    // shared pointer.
    if (fonts.size() > 4096) fonts.clear();
    // The lookup inserts an empty pointer when the key is new, and the reference lets the next
    // line fill it in place. If creation yields nothing, the entry stays empty and the next call
    // tries again.
    std::shared_ptr<const pl::Font>& f = fonts[{spec.height, spec.escapement}];
    if (!f) f = pl::Font::create(spec);
    return f;
}

// The unrotated extent of a text in a label font (all label fonts share face and rendering,
// so the pixel size tells them apart).
pl::Size measure(const pl::Font* font, std::wstring_view text) {
    // Without a font the size is zero, so callers get empty rectangles instead of reading through
    // a null pointer.
    if (font == nullptr) return pl::Size{};
    static std::map<std::pair<int32_t, std::wstring>, pl::Size> extents;
    // The angle is not part of the key, so a flat and a turned font of the same size share one
    // entry. The along layout relies on such an angle-free width, since it needs the width before
    // it knows the angle.
    std::pair<int32_t, std::wstring> key{font->pixel_size(), std::wstring(text)};
    {
        // The lock covers just the lookup and is released before the text is measured, so a slow
        // measurement does not hold up other threads. Two threads may then measure the same text
        // at once, which costs time but gives the same size.
        std::lock_guard<std::mutex> lock(cache_mutex());
        auto it = extents.find(key);
        if (it != extents.end()) return it->second;
    }
    const pl::Size e = pl::text_extent(font, text);
    std::lock_guard<std::mutex> lock(cache_mutex());
    // Sizes are returned by value, so emptying the map leaves no caller with a dangling reference.
    if (extents.size() > 200000) extents.clear();
    // If another thread stored the same key in the meantime, emplace leaves that entry as it is.
    extents.emplace(std::move(key), e);
    return e;
}

// Walks the text by lead bytes and checks that each is followed by the right number of
// continuation bytes. It looks at the byte structure, not at the code points; an empty text
// passes.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the number of bytes that follow: 0x41 gives 0, 0xC3
        // gives 1, 0xE4 gives 2. A continuation byte such as 0x80 in the lead position gives -1.
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // Rejects a sequence that runs past the end: with 3 bytes, a lead at index 2 that wants
        // one more gives 3 >= 3. This also keeps the loop below inside the string. For a plain
        // ASCII byte the added 1 makes the test false.
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// Turns the label text into wide characters; a null pointer counts as an empty text, which the
// callers then skip.
std::wstring widen(const char* text) {
    const std::string s = text ? text : "";
    // A text that is no UTF-8 is most likely ISO-8859-1 (tables of that era); its bytes are
    // shown as those letters rather than as replacement boxes.
    if (!valid_utf8(s)) {
        std::wstring out;
        // ISO-8859-1 bytes equal the first 256 Unicode code points, so a cast is the whole
        // conversion. The loop variable must be unsigned: as a signed char, 0xE4 would be negative
        // and widen to a different character.
        for (unsigned char c : s) out.push_back(static_cast<wchar_t>(c));
        return out;
    }
    wchar_t* w = ZEBBase::ZEBCreateWideCharFromMultiByte(s.c_str());
    // The text is copied before the buffer is released on the next line, and a null result becomes
    // an empty text.
    std::wstring out = w ? w : L"";
    ZEBFree(w);
    return out;
}

// Unsigned area of a pixel ring.
double pixel_area(const POINT* pts, int n) {
    // Shoelace sum: the cross products add up to twice the signed area. A square of side 10 sums
    // to 200 or -200 depending on its direction, and both give 100. A null ring gives 0.
    double a = 0;
    for (int i = 0; pts != nullptr && i < n; ++i) {
        const POINT& p = pts[i];
        // The modulo joins the last vertex to the first, so the ring need not repeat its first
        // point.
        const POINT& q = pts[(i + 1) % n];
        // The factors are widened first, because the product of two large pixel coordinates would
        // overflow an int.
        a += double(p.x) * q.y - double(q.x) * p.y;
    }
    return std::fabs(a) / 2;
}

// Runs of characters other than the space character.
std::vector<std::wstring> split_words(const std::wstring& text) {
    std::vector<std::wstring> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == L' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != L' ') ++i;
        // Trailing spaces leave start at the end of the text, and the test keeps them from adding
        // an empty word. So "a  bc " gives "a" and "bc", and a text of spaces gives an empty list.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Hanging puts the top of the block at the origin and serves point labels. Centred serves polygon
// labels and the drawn stacked line label, CentredFlat the stacked line label worked out from
// pixels. In each layout the lines are centred horizontally.
enum class Layout { Hanging, Centred, CentredFlat };

// One rectangle per line at the origin; W and H are the block's width and height.
struct Block {
    // Parallel to the list of lines the block was built from: rectangle k belongs to line k.
    std::vector<pl::Rect> rects;
    // The width of the widest line and the sum of the line heights. Moving the block does not
    // change them.
    int W = 0;
    int H = 0;

    // Shifts are relative, so a caller undoes one by moving the block by the negated amounts. That
    // way one block serves many positions without being measured again.
    void move(int dx, int dy) {
        for (pl::Rect& r : rects) {
            r.left += dx;
            r.right += dx;
            r.top += dy;
            r.bottom += dy;
        }
    }
};

// Works in two passes, because the centred layouts need the height of the whole block before they
// can place the first line.
Block build_block(const pl::Font* font, const std::vector<std::wstring>& lines, Layout layout) {
    Block b;
    std::vector<pl::Size> ext;
    for (const std::wstring& l : lines) {
        ext.push_back(measure(font, l));
        b.H += ext.back().cy;
        b.W = std::max(b.W, ext.back().cx);
    }
    int cumY = 0;
    for (const pl::Size& e : ext) {
        int top = cumY;
        if (layout == Layout::Centred) top = cumY - e.cy / 2 - b.H / 2;
        // The same two lines get tops -20 and 0, so the block spans -20 to 20 around the origin.
        if (layout == Layout::CentredFlat) top = cumY - b.H / 2;
        // The half is rounded down before it is negated: a width of 25 runs from -12 to 13. The
        // right edge is taken from the left one, so the full width is kept.
        const int left = -(e.cx / 2);
        b.rects.push_back(pl::Rect{left, top, left + e.cx, top + e.cy});
        cumY += e.cy;
    }
    return b;
}

// Sets the label font and a transparent background; the text colour stays the canvas's.
struct LabelPen {
    // Initialised before the constructor body runs, so it captures the canvas state before the
    // font and background are changed, and gives it back when the LabelPen goes.
    pl::CanvasStateSaver saver;
    LabelPen(pl::Canvas& dc, std::shared_ptr<const pl::Font> font) : saver(dc) {
        dc.set_font(std::move(font));
        dc.set_bk_color(0);
        dc.set_bk_mode(pl::BkMode::Transparent);
    }
};

void draw_block(pl::Canvas* dc, const Block& b, const std::vector<std::wstring>& lines) {
    if (dc == nullptr) return;
    // Lines and rectangles are paired by index, and the loop ends with the shorter list.
    for (size_t k = 0; k < lines.size() && k < b.rects.size(); ++k) dc->draw_text(b.rects[k], lines[k]);
}

// The words of a text, the label font and their block.
// The words of a text, the label font and their block; with a canvas, the font stays
// selected until the label ends.
struct WordLabel {
    std::vector<std::wstring> words;
    std::shared_ptr<const pl::Font> font;
    Block block;
    // Stays empty when no canvas is given. The label must outlive the drawing, because destroying
    // the pen puts the previous font back.
    std::unique_ptr<LabelPen> pen;
};

// Shared start of the point, stacked line and polygon labels: splits the text, picks the unturned
// font and builds the block at the origin. It returns false for a text without words, before font,
// block or pen are set.
bool word_label(ZEBFeatureLayer* layer, const std::wstring& text, Layout layout, WordLabel& out,
                pl::Canvas* dc = nullptr) {
    out.words = split_words(text);
    if (out.words.empty()) return false;
    out.font = label_font(settings_of(layer), 0);
    out.block = build_block(out.font.get(), out.words, layout);
    if (dc) out.pen = std::make_unique<LabelPen>(*dc, out.font);
    return true;
}

// Moves the block by (x, y), draws it when the dodge is off or it is free, moves it back.
bool try_block(CDrawWork& work, pl::Canvas* dc, Block& b, const std::vector<std::wstring>& lines, int x, int y,
               bool dodge) {
    b.move(x, y);
    // A successful CheckPixel also records the rectangles as placed, so the block must already
    // stand at its final position here. With the dodge off nothing is tested and nothing is
    // recorded.
    const bool ok = !dodge || work.CheckPixel(b.rects.data(), nullptr, static_cast<int>(b.rects.size()));
    if (ok) draw_block(dc, b, lines);
    // Done after success and failure alike, so the caller's block is back at its base position for
    // the next attempt.
    b.move(-x, -y);
    return ok;
}

std::vector<_ZEB_POINT_D> as_doubles(const POINT* pts, int n) {
    std::vector<_ZEB_POINT_D> out;
    // With a count of zero or less the pointer is not read, so an empty item simply gives an empty
    // list.
    for (int i = 0; i < n; ++i) out.emplace_back(pts[i].x, pts[i].y);
    return out;
}

// The point at distance d along the line: the end vertex of the segment where the walked
// length reaches d exactly, else the point inside the segment (truncated).
bool point_along(const std::vector<_ZEB_POINT_D>& p, double d, POINT& out) {
    double sum = 0;
    for (size_t o = 0; o + 1 < p.size(); ++o) {
        const double s = PointDistance(p[o], p[o + 1]);
        // Tested with a tolerance before the plain comparison, because rounding in the sum could
        // otherwise leave it just short of d at the last vertex and lose the point.
        if (ZEBBase::isEqual_D(sum + s, d)) {
            out = POINT{pl::saturate_i32(p[o + 1].x), pl::saturate_i32(p[o + 1].y)};
            return true;
        }
        // With segments of 30 and 40 and d at 50, the first is passed and the second gives t = (50
        // - 30) / 40 = 0.5, its middle. The test on s keeps a segment without length from being
        // divided by.
        if (sum + s > d && s > 0) {
            const double t = (d - sum) / s;
            out = POINT{pl::saturate_i32(p[o].x + (p[o + 1].x - p[o].x) * t),
                        pl::saturate_i32(p[o].y + (p[o + 1].y - p[o].y) * t)};
            return true;
        }
        sum += s;
    }
    // Reached when the line is shorter than d or has fewer than two points; out is then untouched.
    return false;
}

// Gives 0 for fewer than two points. Callers take distances for point_along from this length.
double line_length(const std::vector<_ZEB_POINT_D>& p) {
    double sum = 0;
    for (size_t o = 0; o + 1 < p.size(); ++o) sum += PointDistance(p[o], p[o + 1]);
    return sum;
}

// Directions in degrees compared across 0/360: 359 and 1 are 2 degrees apart.
bool close_directions(double a, double b) {
    // Brings the difference into the range from -180 up to 180. For 359 and 1 it is 358, then 898,
    // then 178, then -2. Adding 540 keeps the outer fmod's argument positive even when the
    // difference is negative.
    const double d = std::fmod(std::fmod(a - b, 360.0) + 540.0, 360.0) - 180.0;
    return ZEBBase::isGreater_D(d, -kRunTolerance) && ZEBBase::isSmaller_D(d, kRunTolerance);
}

struct AlongPlace {
    // The top-left corner of the unturned text box, in pixels. Both the drawing and the collision
    // test turn the text about this point.
    POINT origin;
    double escapement = 0;
};

// The straightest run of the line, the point at its middle and where text of width cx starts.
bool along_place(const std::vector<_ZEB_POINT_D>& p, int cx, AlongPlace& out) {
    // The size is tested before 1 is taken off, since an unsigned 0 - 1 would wrap to a huge
    // count.
    const size_t segs = p.size() < 2 ? 0 : p.size() - 1;
    if (segs == 0) return false;
    std::vector<double> d(segs), s(segs);
    for (size_t k = 0; k < segs; ++k) {
        d[k] = GetLineAngle(p[k], p[k + 1]);
        s[k] = PointDistance(p[k], p[k + 1]);
    }
    // Below any length, so the first run is taken even if it has length 0, and h and e then name a
    // real run.
    double best = -1;
    size_t h = 0, e = 0;
    for (size_t t = 0; t < segs; ++t) {
        // A run is measured against the direction of its first segment, not of the previous one,
        // so a slow curve cannot stretch it without end. Directions 0, 2 and 4 give a run of two
        // from the first segment, because 4 is too far from 0.
        double run = s[t];
        size_t u = t + 1;
        // A segment without length has no direction and does not end the run.
        while (u < segs && (s[u] == 0 || close_directions(d[t], d[u]))) run += s[u++];
        // The strict comparison keeps the earliest of several runs of equal length.
        if (run > best) {
            best = run;
            h = t;
            e = u;  // vertex after the run's last segment
        }
    }
    const double R = best;
    // The text may be longer than the run, up to about five times. The division is in integers: a
    // text 103 wide needs a run of at least 20 pixels.
    if (R < static_cast<int>(cx / 5)) return false;
    double sum = 0;
    size_t v = h;
    // Falls back to the end of the run if rounding keeps the loop below from reaching half its
    // length.
    _ZEB_POINT_D at = p[e];
    for (; v < e; ++v) {
        // Half the length falls on a vertex, which is taken as it stands.
        if (ZEBBase::isEqual_D(sum + s[v], R / 2)) {
            at = p[v + 1];
            break;
        }
        if (sum + s[v] > R / 2) {
            // How far into segment v the middle lies. Segments of 30 and 50 have their middle at
            // 40, so the second is entered by 10. Segments along an axis step that far on one
            // coordinate, others scale it by the segment's length.
            const double rest = R / 2 - sum;
            if (ZEBBase::isEqual_D(p[v].x, p[v + 1].x))
                at = _ZEB_POINT_D(p[v].x, p[v].y + (p[v + 1].y > p[v].y ? rest : -rest));
            else if (ZEBBase::isEqual_D(p[v].y, p[v + 1].y))
                at = _ZEB_POINT_D(p[v].x + (p[v + 1].x > p[v].x ? rest : -rest), p[v].y);
            else
                at = _ZEB_POINT_D(p[v].x + (p[v + 1].x - p[v].x) * rest / s[v], p[v].y + (p[v + 1].y - p[v].y) * rest / s[v]);
            break;
        }
        sum += s[v];
    }
    // If the loop ran out, v equals e, and p[v + 1] would lie outside the run. The last segment of
    // the run is used instead.
    if (v >= e) v = e - 1;
    // Chord from the left end to the right end, so the text reads from left to right.
    double chord;
    // Gives an escapement of 90, so text on a vertical run reads upwards, whichever way the line
    // was drawn.
    if (ZEBBase::isEqual_D(p[h].x, p[e].x)) chord = 270;
    else if (ZEBBase::isEqual_D(p[h].y, p[e].y)) chord = 0;
    else chord = p[h].x < p[e].x ? GetLineAngle(p[h], p[e]) : GetLineAngle(p[e], p[h]);
    // 360 is horizontal too; keeping it at 0 lets the plain rectangle test apply.
    out.escapement = std::fmod(360 - chord, 360.0);
    const double half = cx / 2;
    // The text is turned by the chord of the whole run, but its start is stepped back along the
    // segment that holds the middle point.
    const _ZEB_POINT_D a = p[v], b = p[v + 1];
    double ox, oy;
    if (ZEBBase::isEqual_D(a.x, b.x)) {
        // Start half the text behind the point in the direction the text runs (up for
        // escapements below 180), so that it is centred there.
        ox = at.x;
        // Pixel y grows downwards: a text 60 wide at escapement 90 around y 200 starts at 230 and
        // ends at 170.
        oy = out.escapement < 180 ? at.y + half : at.y - half;
    } else if (ZEBBase::isEqual_D(a.y, b.y)) {
        ox = at.x - half;
        oy = at.y;
    } else {
        const double len = PointDistance(a, b);
        // A unit vector along the segment. The branches above took the segments with equal x or
        // equal y, so len is not zero here.
        const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
        const double sign = b.x > a.x ? 1 : -1;  // back toward the left end either way
        ox = at.x - sign * half * ux;
        oy = at.y - sign * half * uy;
    }
    out.origin = POINT{pl::saturate_i32(ox), pl::saturate_i32(oy)};
    return true;
}

// The corners of a rectangle turned with its text about its top-left corner.
std::vector<_ZEB_POINT_D> turned_corners(const pl::Rect& r, double angle) {
    // The escapement turns against the clock while pixel y points down, so the angle is mirrored:
    // 30 degrees becomes 330.
    const double rad = (360 - angle) * kLabelPi / 180;
    pl::Point c[4];
    // The pivot is the top-left corner because the text is drawn from there; another pivot would
    // test a different area from the one the text covers.
    RotateRectCorners(r, &rad, pl::Point{r.left, r.top}, c);
    std::vector<_ZEB_POINT_D> q;
    for (const pl::Point& p : c) q.emplace_back(p.x, p.y);
    return q;
}

// True when two turned rectangles overlap. Both must list four corners in order around the shape,
// since edges join neighbours and corners 0 and 2 are taken as opposite. A PointInRing result of 0
// counts as a hit.
bool quads_collide(const std::vector<_ZEB_POINT_D>& k, const std::vector<_ZEB_POINT_D>& p) {
    for (const _ZEB_POINT_D& c : p)
        if (PointInRing(4, k.data(), c) == 0) return true;
    // Two long labels can cross like a plus sign with no corner inside the other, so the edges are
    // tested against each other as well.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (IsSegmentCross(_ZEB_SEGMENT_D(k[i], k[(i + 1) % 4]), _ZEB_SEGMENT_D(p[j], p[(j + 1) % 4]))) return true;
    for (const _ZEB_POINT_D& c : k)
        if (PointInRing(4, p.data(), c) == 0) return true;
    // Equal or nested quadrilaterals share corners and edges without a strict hit; their
    // centres still lie inside each other.
    const _ZEB_POINT_D ck((k[0].x + k[2].x) / 2, (k[0].y + k[2].y) / 2);
    const _ZEB_POINT_D cp((p[0].x + p[2].x) / 2, (p[0].y + p[2].y) / 2);
    return PointInRing(4, p.data(), ck) == 0 || PointInRing(4, k.data(), cp) == 0;
}

}  // namespace

// Tests a whole label against the placed ones and, if it is free, reserves its rectangles. True
// thus means free and now taken, so a second call with the same rectangles normally fails.
// Rectangles of the same call are not compared with each other. Null angles mean unturned.
bool CDrawWork::CheckPixel(const pl::Rect* rects, const double* angles, int n) {
    // An empty label counts as free, while a null list with a positive count, or a negative count,
    // is refused.
    if (rects == nullptr || n <= 0) return n == 0;
    for (int i = 0; i < n; ++i) {
        const pl::Rect& K = rects[i];
        const double a = angles ? angles[i] : 0;
        // Filled at the first comparison that needs turned corners, then reused for the rest of
        // the placed labels.
        std::vector<_ZEB_POINT_D> kq;
        for (size_t j = 0; j < m_placedLabelRects.size(); ++j) {
            // The placed rectangles and angles are parallel lists, so whoever adds to or clears
            // one must do the same to the other.
            const pl::Rect& P = m_placedLabelRects[j];
            const double b = m_placedLabelAngles[j];
            if (ZEBBase::isEqual_D(a, 0) && ZEBBase::isEqual_D(b, 0)) {
                // The comparisons are strict, so labels that share just an edge do not collide: a
                // right edge at 50 and a left edge at 50 are fine.
                if (K.left < P.right && P.left < K.right && K.top < P.bottom && P.top < K.bottom) return false;
                continue;
            }
            if (kq.empty()) kq = turned_corners(K, a);
            if (quads_collide(kq, turned_corners(P, b))) return false;
        }
    }
    // Runs after the whole label has passed. A label that fails leaves the lists as they were, so
    // the caller can try another position.
    for (int i = 0; i < n; ++i) {
        m_placedLabelRects.push_back(rects[i]);
        m_placedLabelAngles.push_back(angles ? angles[i] : 0);
    }
    return true;
}

// Does not pass on whether a position was found; DrawPolygonLable needs to know and calls
// zeb::PolyLabelPosition directly.
void CDrawWork::GetPolyLabelPosition(const POINT* pts, int n, POINT& out) { zeb::PolyLabelPosition(pts, n, out); }

void CDrawWork::GetPolyLabelPositionD(const _ZEB_POINT_D* pts, int n, _ZEB_POINT_D& out) {
    zeb::PolyLabelPositionD(pts, n, out);
}

// Entry point for drawing a feature's labels from its prepared pixels. The methods it calls use
// the canvas and the cache without testing them, so the checks here must come first.
void CDrawWork::DrawLable(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text) {
    CFeatureLayerDrawCache* cache = layer ? layer->GetFeatureLayerDrawCache() : nullptr;
    if (dc == nullptr || cache == nullptr || cache->GetCount() == 0 || view() == nullptr) return;
    // The type of the first item decides for the whole cache.
    switch (cache->GetItemType(0)) {
        case DRAWCACHE_POINT: DrawPointLable(dc, layer, text); break;
        case DRAWCACHE_LINE: DrawLineLable(dc, layer, text); break;
        case DRAWCACHE_POLYGON: DrawPolygonLable(dc, layer, text); break;
        default: break;
    }
}

void CDrawWork::DrawPointLable(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text) {
    CFeatureLayerDrawCache* cache = layer->GetFeatureLayerDrawCache();
    CDisplayCondition* v = view();
    WordLabel label;
    if (v == nullptr || !word_label(layer, widen(text), Layout::Hanging, label, dc)) return;
    const std::vector<std::wstring>& words = label.words;
    Block& block = label.block;
    const bool dodge = v->get_label_dodge();
    const int W = block.W, H = block.H;
    // At the point itself, then up to the left, then up to the right. With W 60 and H 20 the
    // second shift is (-30, -20), so the block covers x from -60 to 0 and ends at the height of
    // the point.
    const int shifts[3][2] = {{0, 0}, {-W / 2, -H}, {W / 2, -H}};
    const int fw = v->get_frame_width(), fh = v->get_frame_height();
    // With allow same off the points of one feature carry one label.
    const bool once = !settings_of(layer).allowSame;
    for (int i = 0; i < cache->GetCount(); ++i) {
        const POINT* pts = cache->GetPoints(i);
        if (pts == nullptr || cache->GetPointCount(i) < 1) continue;
        const POINT at = pts[0];
        // The base position is set once per point; try_block adds its shifts to it, and the move
        // after the loop takes it off again.
        block.move(at.x, at.y);
        bool placed = false;
        for (int t = 0; t < 3; ++t) {
            // The mark is set when the first two positions have failed, before the third is tried
            // and whatever its outcome. PreparePoint later leaves out points that fall on a marked
            // pixel.
            if (t == 2 && at.x >= 0 && at.y >= 0 && at.x < fw && at.y < fh) {
                // The grid is stored row by row: in a frame 800 wide, pixel (10, 2) is cell 2 *
                // 800 + 10 = 1610.
                const size_t cell = static_cast<size_t>(at.y) * static_cast<size_t>(fw) + static_cast<size_t>(at.x);
                if (cell < m_pointLabelGrid.size()) m_pointLabelGrid[cell] = '1';
            }
            if (try_block(*this, dc, block, words, shifts[t][0], shifts[t][1], dodge)) {
                placed = true;
                break;
            }
        }
        block.move(-at.x, -at.y);
        if (placed && once) break;
    }
}

void CDrawWork::DrawLineLable(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text) {
    CFeatureLayerDrawCache* cache = layer->GetFeatureLayerDrawCache();
    const Settings s = settings_of(layer);
    if (!s.allowSame && cache->GetCount() > 1) {
        // Parts that share an end pixel become one line, so the feature is labelled once.
        bool joined = true;
        // The search starts over after a join, because removing an item shifts the indices and the
        // longer line may now meet others. A join removes one item, so the loop ends.
        while (joined) {
            joined = false;
            for (int i = 0; i < cache->GetCount() && !joined; ++i) {
                for (int j = 0; j < cache->GetCount() && !joined; ++j) {
                    if (i == j) continue;
                    std::vector<POINT>* P = cache->GetItemPoints(i);
                    std::vector<POINT>* Q = cache->GetItemPoints(j);
                    // Empty items have no front or back to compare.
                    if (P == nullptr || Q == nullptr || P->empty() || Q->empty()) continue;
                    if (P->front() == Q->front()) {
                        // Both lines start at the shared pixel, so the first is reversed to end
                        // there. The second is then added without its first point, which would
                        // otherwise appear twice.
                        std::reverse(P->begin(), P->end());
                        P->insert(P->end(), Q->begin() + 1, Q->end());
                        cache->Remove(j);
                        joined = true;
                    } else if (P->front() == Q->back()) {
                        // The second line ends where the first starts, so the points are added to
                        // the second and item i is the one removed.
                        Q->insert(Q->end(), P->begin() + 1, P->end());
                        cache->Remove(i);
                        joined = true;
                    } else if (P->back() == Q->front()) {
                        P->insert(P->end(), Q->begin() + 1, Q->end());
                        cache->Remove(j);
                        joined = true;
                    } else if (P->back() == Q->back()) {
                        // Both lines end at the shared pixel, so the second is added backwards
                        // without its last point: A B and C B become A B C.
                        P->insert(P->end(), Q->rbegin() + 1, Q->rend());
                        cache->Remove(j);
                        joined = true;
                    }
                }
            }
        }
    }
    switch (s.arrangement) {
        case 0: DrawLineLabelSpaceReturn(dc, layer, text); break;
        case 1: DrawLineLabelSplit(dc, layer, text); break;
        case 2: DrawLineLabelAlong(dc, layer, text); break;
        default: break;
    }
}

void CDrawWork::DrawLineLabelAlong(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text) {
    CFeatureLayerDrawCache* cache = layer->GetFeatureLayerDrawCache();
    CDisplayCondition* v = view();
    const std::wstring w = widen(text);
    if (w.empty() || v == nullptr) return;
    const Settings s = settings_of(layer);
    std::shared_ptr<const pl::Font> flat = label_font(s, 0);
    // The width has to be known before the place can be found, and the angle comes with the place,
    // so the text is measured in the unturned font first.
    const int cx0 = measure(flat.get(), w).cx;
    for (int i = 0; i < cache->GetCount(); ++i) {
        AlongPlace place;
        if (!along_place(as_doubles(cache->GetPoints(i), cache->GetPointCount(i)), cx0, place)) continue;
        std::shared_ptr<const pl::Font> font = label_font(s, place.escapement);
        // Created inside the loop because the angle differs from part to part; the canvas state is
        // restored before the next part.
        LabelPen pen(*dc, font);
        const pl::Size e = measure(font.get(), w);
        // The box is unturned; CheckPixel turns it by the escapement about the corner where the
        // text is drawn.
        const pl::Rect r{place.origin.x, place.origin.y, place.origin.x + e.cx, place.origin.y + e.cy};
        if (!v->get_label_dodge() || CheckPixel(&r, &place.escapement, 1)) dc->text_out(r.left, r.top, w);
    }
}

void CDrawWork::DrawLineLabelSplit(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text) {
    CFeatureLayerDrawCache* cache = layer->GetFeatureLayerDrawCache();
    CDisplayCondition* v = view();
    const std::wstring w = widen(text);
    if (w.empty() || v == nullptr) return;
    std::shared_ptr<const pl::Font> font = label_font(settings_of(layer), 0);
    LabelPen pen(*dc, font);
    const double n = static_cast<double>(w.size());
    for (int i = 0; i < cache->GetCount(); ++i) {
        const std::vector<_ZEB_POINT_D> p = as_doubles(cache->GetPoints(i), cache->GetPointCount(i));
        const double L = line_length(p);
        // Needs 20 pixels per character and 40 to spare: five characters need a line of at least
        // 140.
        if (L < kSplitStep * n + 40) continue;
        std::vector<pl::Rect> rects;
        for (size_t c = 0; c < w.size(); ++c) {
            POINT at;
            // A quarter of the spare length comes before the text. A line of 300 with five
            // characters starts at (300 - 100) / 4 = 50 and goes on at 70, 90, 110 and 130.
            if (!point_along(p, (L - kSplitStep * n) / 4 + kSplitStep * static_cast<double>(c), at)) break;
            const pl::Size e = measure(font.get(), std::wstring_view(&w[c], 1));
            rects.push_back(pl::Rect{at.x, at.y, at.x + e.cx, at.y + e.cy});
        }
        // A label is drawn whole or not at all, so one character without a place drops it for this
        // part.
        if (rects.size() != w.size()) continue;
        if (v->get_label_dodge() && !CheckPixel(rects.data(), nullptr, static_cast<int>(rects.size()))) continue;
        for (size_t c = 0; c < rects.size(); ++c) dc->draw_text(rects[c], std::wstring_view(&w[c], 1));
    }
}

void CDrawWork::DrawLineLabelSpaceReturn(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text) {
    CFeatureLayerDrawCache* cache = layer->GetFeatureLayerDrawCache();
    CDisplayCondition* v = view();
    WordLabel label;
    if (v == nullptr || !word_label(layer, widen(text), Layout::Centred, label, dc)) return;
    const std::vector<std::wstring>& words = label.words;
    Block& block = label.block;
    for (int i = 0; i < cache->GetCount(); ++i) {
        const std::vector<_ZEB_POINT_D> p = as_doubles(cache->GetPoints(i), cache->GetPointCount(i));
        POINT at;
        // The middle is measured along the line, not between its ends, so the label sits on the
        // line even when it bends. Parts with fewer than two points are skipped.
        if (!point_along(p, line_length(p) / 2, at)) continue;
        try_block(*this, dc, block, words, at.x, at.y, v->get_label_dodge());
    }
}

void CDrawWork::DrawPolygonLable(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text) {
    CFeatureLayerDrawCache* cache = layer->GetFeatureLayerDrawCache();
    CDisplayCondition* v = view();
    WordLabel label;
    if (v == nullptr || !word_label(layer, widen(text), Layout::Centred, label, dc)) return;
    const std::vector<std::wstring>& words = label.words;
    Block& block = label.block;
    // With allow same off a feature is labelled once: its largest piece first, the next
    // ones only while the larger collide.
    const bool once = !settings_of(layer).allowSame;
    std::vector<int> order(static_cast<size_t>(cache->GetCount()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    if (once) {
        std::vector<double> area(order.size());
        for (size_t i = 0; i < order.size(); ++i) area[i] = pixel_area(cache->GetPoints(order[i]), cache->GetPointCount(order[i]));
        // Compares areas by original index: 40, 90 and 60 give the order 1, 2, 0. The stable sort
        // leaves pieces of equal area in cache order, so the choice does not vary between passes.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return area[size_t(a)] > area[size_t(b)]; });
    }
    for (int i : order) {
        POINT at;
        if (!zeb::PolyLabelPosition(cache->GetPoints(i), cache->GetPointCount(i), at)) continue;
        // A piece whose label collides does not end the loop, so the next one gets its turn.
        if (try_block(*this, dc, block, words, at.x, at.y, v->get_label_dodge()) && once) break;
    }
}

namespace {

std::vector<_ZEB_POINT_D> pixel_geometry() {
    const ZEBDrawBuffers& b = g_drawBuffers;
    // Copies the current pixel line out of the shared buffer. The limit is one above
    // MAX_ORG_POINTS because the buffer has a spare slot for a closing point.
    return as_doubles(b.pixelPoints, static_cast<int>(std::min(b.pixelPointCount, MAX_ORG_POINTS + 1)));
}

}  // namespace

// Uses the same font cache as the labelling here, so a caller that draws the computed rectangles
// with the same size and angle gets the font they were measured for.
std::shared_ptr<const pl::Font> CDrawWork::LabelFont(int fontSize, double angle) {
    Settings s;
    s.fontSize = fontSize;
    return label_font(s, angle);
}

// Places the label of the first buffered pixel without drawing it. On success the text lines and
// their rectangles match by index, and the count is returned; otherwise both lists are empty and
// the result is 0. With the dodge on, the place is reserved too.
int CDrawWork::MathPointLableByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text,
                                      std::vector<std::wstring>& lines, std::vector<pl::Rect>& rects) {
    lines.clear();
    rects.clear();
    CDisplayCondition* v = view();
    if (v == nullptr || text == nullptr || g_drawBuffers.pixelPointCount == 0) return 0;
    std::vector<std::wstring> words = split_words(text);
    if (words.empty()) return 0;
    std::shared_ptr<const pl::Font> font = label_font(settings_of(layer), 0);
    Block block = build_block(font.get(), words, Layout::Hanging);
    const POINT at = g_drawBuffers.pixelPoints[0];
    block.move(at.x, at.y);
    const int W = block.W, H = block.H;
    // The order is the preference: below the point, above it, beside it at half height, then the
    // four corners. With W 60 and H 20 the second entry moves the block up by 20, so that it ends
    // at the point.
    const int shifts[8][2] = {{0, 0}, {0, -H}, {-W / 2, -H / 2}, {W / 2, -H / 2},
                              {-W / 2, 0}, {W / 2, 0}, {-W / 2, -H}, {W / 2, -H}};
    for (const auto& sh : shifts) {
        block.move(sh[0], sh[1]);
        if (!v->get_label_dodge() || CheckPixel(block.rects.data(), nullptr, static_cast<int>(block.rects.size()))) {
            lines = std::move(words);
            rects = block.rects;
            // Counted from lines, because words has just been moved away.
            return static_cast<int>(lines.size());
        }
        block.move(-sh[0], -sh[1]);
    }
    return 0;
}

int CDrawWork::MathLineLabelSpaceReturnByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text,
                                                std::vector<std::wstring>& lines, std::vector<pl::Rect>& rects) {
    lines.clear();
    rects.clear();
    CDisplayCondition* v = view();
    if (v == nullptr || text == nullptr) return 0;
    std::vector<std::wstring> words = split_words(text);
    const std::vector<_ZEB_POINT_D> p = pixel_geometry();
    if (words.empty() || p.empty()) return 0;
    std::shared_ptr<const pl::Font> font = label_font(settings_of(layer), 0);
    Block block = build_block(font.get(), words, Layout::CentredFlat);
    double minx = p[0].x, maxx = p[0].x, miny = p[0].y, maxy = p[0].y;
    for (const _ZEB_POINT_D& q : p) {
        minx = std::min(minx, q.x);
        maxx = std::max(maxx, q.x);
        miny = std::min(miny, q.y);
        maxy = std::max(maxy, q.y);
    }
    // Gives up when the line's bounding box is smaller than the block in both directions. A block
    // of 60 by 20 still goes on a line that spans 50 by 30, since 30 is enough in height.
    if (maxx - minx < block.W && maxy - miny < block.H) return 0;
    POINT at;
    if (!point_along(p, line_length(p) / 2, at)) return 0;
    block.move(at.x, at.y);
    if (v->get_label_dodge() && !CheckPixel(block.rects.data(), nullptr, static_cast<int>(block.rects.size()))) return 0;
    lines = std::move(words);
    rects = block.rects;
    return static_cast<int>(lines.size());
}

int CDrawWork::MathPolygonLableByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text,
                                        std::vector<std::wstring>& lines, std::vector<pl::Rect>& rects) {
    lines.clear();
    rects.clear();
    CDisplayCondition* v = view();
    if (v == nullptr || text == nullptr) return 0;
    std::vector<std::wstring> words = split_words(text);
    if (words.empty()) return 0;
    POINT at;
    const ZEBDrawBuffers& b = g_drawBuffers;
    // The position is sought before the text is measured, so a ring without one costs no font
    // work.
    if (!zeb::PolyLabelPosition(b.pixelPoints, static_cast<int>(std::min(b.pixelPointCount, MAX_ORG_POINTS + 1)), at))
        return 0;
    std::shared_ptr<const pl::Font> font = label_font(settings_of(layer), 0);
    Block block = build_block(font.get(), words, Layout::Centred);
    block.move(at.x, at.y);
    if (v->get_label_dodge() && !CheckPixel(block.rects.data(), nullptr, static_cast<int>(block.rects.size()))) return 0;
    lines = std::move(words);
    rects = block.rects;
    return static_cast<int>(lines.size());
}

// Gives the unturned box and the angle to turn it by about its top-left corner. Both are already
// written when a collision makes the result false, so callers must go by the result.
bool CDrawWork::MathLineLabelAlongByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text, pl::Rect& rect,
                                           double& angle) {
    CDisplayCondition* v = view();
    if (v == nullptr || text == nullptr || *text == 0) return false;
    std::shared_ptr<const pl::Font> font = label_font(settings_of(layer), 0);
    const pl::Size e = measure(font.get(), text);
    AlongPlace place;
    if (!along_place(pixel_geometry(), e.cx, place)) return false;
    rect = pl::Rect{place.origin.x, place.origin.y, place.origin.x + e.cx, place.origin.y + e.cy};
    angle = place.escapement;
    return !v->get_label_dodge() || CheckPixel(&rect, &angle, 1);
}

bool CDrawWork::MathLineLabelSplitByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text,
                                           std::vector<pl::Rect>& rects) {
    rects.clear();
    CDisplayCondition* v = view();
    if (v == nullptr || text == nullptr) return false;
    const std::wstring w = text;
    if (w.empty()) return false;
    std::shared_ptr<const pl::Font> font = label_font(settings_of(layer), 0);
    std::vector<pl::Size> ext;
    int cx = 0, cy = 0;
    for (wchar_t c : w) {
        // The view points at the loop variable, which is fine because measure copies the text into
        // its key.
        ext.push_back(measure(font.get(), std::wstring_view(&c, 1)));
        cx = std::max(cx, ext.back().cx);
        cy = std::max(cy, ext.back().cy);
    }
    // The step is the diagonal of the largest character box: 12 by 16 gives 20. On a straight
    // stretch, upright boxes that far apart clear each other, up to rounding.
    const int step = static_cast<int>(std::sqrt(double(cx) * cx + double(cy) * cy));
    const std::vector<_ZEB_POINT_D> p = pixel_geometry();
    const double L = line_length(p);
    // Leaves a step free before the first character and at least one after the last. Five
    // characters at step 20 need 140 pixels and stand at 20, 40, 60, 80 and 100.
    if (L < double(step) * (double(w.size()) + 2)) return false;
    for (size_t i = 0; i < w.size(); ++i) {
        POINT at;
        if (!point_along(p, double(step) * double(i + 1), at)) break;
        rects.push_back(pl::Rect{at.x, at.y, at.x + ext[i].cx, at.y + ext[i].cy});
    }
    if (rects.empty()) return false;
    if (v->get_label_dodge() && !CheckPixel(rects.data(), nullptr, static_cast<int>(rects.size()))) {
        // Emptied so that a caller does not take the rejected rectangles for a placed label.
        rects.clear();
        return false;
    }
    return true;
}
