// Images, copies, stretches, keyed copies and blends of the canvas layer.
#include "platform/Canvas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace pl {

namespace {

// Holds pixel storage, block copies and the drawing state's setters. Both image classes get their
// buffers from make_buffer, which bounds the size and pads rows to 4 bytes. Unscaled copies go
// through blit, which clips once and then moves whole rows. Stretched, keyed and blended copies
// share stretch_each: an Axis per direction maps destination pixels to source pixels, and a small
// operation decides what is written. The canvas setters swap one field of the state and hand back
// the old value, so callers can restore it.
std::atomic<int> g_screen_dpi{96};

// Largest pixel buffer an image may take (bytes); larger requests are refused.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 34;

// stride and data change only on success, because the new buffer is built aside and swapped in
// last. With 3 bytes per pixel, a width of 5 gives 15 bytes, padded to a row of 16.
bool make_buffer(int32_t width, int32_t height, unsigned bytes_per_pixel, size_t& stride,
                 std::vector<uint8_t>& data) {
    if (width <= 0 || height <= 0) return false;
    const uint64_t row = (uint64_t(width) * bytes_per_pixel + 3) / 4 * 4;
    // With at most 3 bytes per pixel this product stays below 2^64 for any int32 sizes, so the
    // limit test below sees the true total.
    const uint64_t total = row * uint64_t(height);
    if (total > kMaxImageBytes || total > std::numeric_limits<size_t>::max()) return false;
    try {
        std::vector<uint8_t> buf(static_cast<size_t>(total), 0);
        data.swap(buf);
    } catch (const std::bad_alloc&) {
        return false;
    }
    stride = static_cast<size_t>(row);
    return true;
}

// The top byte of c is dropped, so a pixel read back through get has a zero top byte.
inline void put(uint8_t* p, Color c) {
    p[0] = blue_of(c);
    p[1] = green_of(c);
    p[2] = red_of(c);
}
inline Color get(const uint8_t* p) { return rgb(p[2], p[1], p[0]); }

// One axis of a stretch: the destination span [d0, d1) clipped to [0, limit), and the source
// offset that destination pixel i of the span samples.
struct Axis {
    int64_t d_lo = 0, d_hi = 0;  // destination span before clipping
    int64_t s_lo = 0, s_len = 0;  // source span
    int64_t d_len = 0;
    bool mirror = false;
    int64_t first = 0, last = 0;  // clipped destination pixels [first, last)

    bool setup(int32_t d, int32_t dsize, int32_t s, int32_t ssize, int32_t limit) {
        // Refusing zero also keeps d_len from being a zero divisor in source().
        if (dsize == 0 || ssize == 0) return false;
        // A negative size puts the low side below the origin: d = 10 with dsize = -4 gives the
        // span [6, 10).
        d_lo = dsize > 0 ? int64_t(d) : int64_t(d) + dsize;
        d_len = dsize > 0 ? int64_t(dsize) : -int64_t(dsize);
        d_hi = d_lo + d_len;
        s_lo = ssize > 0 ? int64_t(s) : int64_t(s) + ssize;
        s_len = ssize > 0 ? int64_t(ssize) : -int64_t(ssize);
        // Two negative sizes cancel out and do not mirror.
        mirror = (dsize > 0) != (ssize > 0);
        // For a span wholly off the image, first ends up at or past last, and the loops over it do
        // not run.
        first = std::max<int64_t>(d_lo, 0);
        last = std::min<int64_t>(d_hi, limit);
        return true;
    }
    // Source coordinate sampled by destination coordinate x (d_lo <= x < d_hi).
    int64_t source(int64_t x) const {
        const int64_t i = x - d_lo;
        // Pixel centre i + 0.5 is doubled to stay in integers. With s_len 2 and d_len 4, i = 0..3
        // gives 2/8, 6/8, 10/8 and 14/8, so offsets 0, 0, 1, 1. Since 2i + 1 < 2 * d_len, the
        // offset stays below s_len.
        int64_t off = static_cast<int64_t>(((__int128)(2 * i + 1) * s_len) / (2 * (__int128)d_len));
        // Counts from the high side instead: offsets 0, 0, 1, 1 become 1, 1, 0, 0.
        if (mirror) off = s_len - 1 - off;
        return s_lo + off;
    }
};

// Src needs empty, width, height and pixel, which both image classes offer. op receives the
// destination's B, G, R bytes and the sampled colour, and may leave the bytes alone.
template <typename Src, typename Op>
bool stretch_each(Image& dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, const Src& src,
                  int32_t sx, int32_t sy, int32_t sw, int32_t sh, Op op) {
    Axis ax, ay;
    if (!ax.setup(dx, dw, sx, sw, dst.width()) || !ay.setup(dy, dh, sy, sh, dst.height()))
        return false;
    // Tested after the sizes, so an empty image with valid sizes counts as success with nothing to
    // draw.
    if (dst.empty() || src.empty()) return true;
    // Source columns per destination column, computed once per call.
    std::vector<int32_t> cols;
    // Without this guard a negative length would turn into a huge size_t in resize.
    if (ax.last > ax.first) {
        cols.resize(static_cast<size_t>(ax.last - ax.first));
        for (int64_t x = ax.first; x < ax.last; ++x) {
            const int64_t s = ax.source(x);
            // -1 marks a column that samples outside the source; the row loop skips it and the
            // destination keeps its pixel.
            cols[static_cast<size_t>(x - ax.first)] =
                (s >= 0 && s < src.width()) ? static_cast<int32_t>(s) : -1;
        }
    }
    for (int64_t y = ay.first; y < ay.last; ++y) {
        const int64_t syy = ay.source(y);
        if (syy < 0 || syy >= src.height()) continue;
        uint8_t* drow = dst.row(static_cast<int32_t>(y));
        for (int64_t x = ax.first; x < ax.last; ++x) {
            const int32_t scol = cols[static_cast<size_t>(x - ax.first)];
            if (scol < 0) continue;
            // Both source coordinates are in range here, so pixel's answer for outside reads
            // cannot be drawn.
            op(drow + 3 * x, src.pixel(scol, static_cast<int32_t>(syy)));
        }
    }
    return true;
}

// Adding 127 rounds to nearest. With s = 200, d = 100, a = 128: (25600 + 12700 + 127) / 255 = 150.
// Alpha 0 returns d and alpha 255 returns s exactly.
inline uint8_t blend_channel(uint8_t s, uint8_t d, unsigned a) {
    return static_cast<uint8_t>((s * a + d * (255u - a) + 127u) / 255u);
}

}  // namespace

int32_t saturate_i32(double v) {
    // NaN compares false with both limits, so it must be caught before the cast, which is
    // undefined for values int32 cannot hold.
    if (std::isnan(v)) return std::numeric_limits<int32_t>::min();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

int screen_dpi() { return g_screen_dpi.load(std::memory_order_relaxed); }
void set_screen_dpi(int dpi) {
    // Relaxed order is enough because no other data is published along with this value.
    if (dpi > 0) g_screen_dpi.store(dpi, std::memory_order_relaxed);
}

// ----- Image

Image::Image(int32_t width, int32_t height) { create(width, height); }

bool Image::create(int32_t width, int32_t height) {
    // Frees the old pixels before allocating, so two buffers are not held at once; a refused size
    // therefore loses the old picture.
    reset();
    if (!make_buffer(width, height, 3, stride_, data_)) return false;
    width_ = width;
    height_ = height;
    return true;
}

void Image::reset() {
    width_ = height_ = 0;
    stride_ = 0;
    // Swapping with a temporary releases the memory, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(data_);
}

Color Image::pixel(int32_t x, int32_t y) const {
    if (!contains(x, y)) return kInvalidColor;
    // The offset is computed in size_t because 3 * x leaves the int32 range from x = 715827883 on.
    return get(row(y) + 3 * static_cast<size_t>(x));
}

void Image::set_pixel(int32_t x, int32_t y, Color c) {
    if (!contains(x, y)) return;
    put(row(y) + 3 * static_cast<size_t>(x), c);
}

void Image::fill(Color c) { fill_rect(Rect{0, 0, width_, height_}, c); }

void Image::fill_rect(const Rect& r, Color c) {
    const int32_t l = std::max(r.left, 0), t = std::max(r.top, 0);
    const int32_t rr = std::min(r.right, width_), b = std::min(r.bottom, height_);
    if (l >= rr || t >= b) return;
    uint8_t px[3];
    // The colour is unpacked once, and the loop copies the three bytes.
    put(px, c);
    for (int32_t y = t; y < b; ++y) {
        uint8_t* p = row(y) + 3 * static_cast<size_t>(l);
        for (int32_t x = l; x < rr; ++x, p += 3) std::memcpy(p, px, 3);
    }
}

bool Image::operator==(const Image& o) const {
    if (width_ != o.width_ || height_ != o.height_) return false;
    // Compares pixel bytes only, since row padding is not part of the picture. Two empty images
    // are equal.
    for (int32_t y = 0; y < height_; ++y)
        if (std::memcmp(row(y), o.row(y), 3 * static_cast<size_t>(width_)) != 0) return false;
    return true;
}

// ----- IndexedImage

IndexedImage::IndexedImage(int32_t width, int32_t height) { create(width, height); }

bool IndexedImage::create(int32_t width, int32_t height) {
    // Cleared by hand because reset() would also drop the palette.
    width_ = height_ = 0;
    stride_ = 0;
    std::vector<uint8_t>().swap(data_);
    if (!make_buffer(width, height, 1, stride_, data_)) return false;
    width_ = width;
    height_ = height;
    return true;
}

void IndexedImage::reset() {
    width_ = height_ = 0;
    stride_ = 0;
    std::vector<uint8_t>().swap(data_);
    palette_.clear();
}

// 0 is also a valid index, so this answer alone does not tell an outside read from a real one.
uint8_t IndexedImage::index(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return row(y)[x];
}

void IndexedImage::set_index(int32_t x, int32_t y, uint8_t i) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    row(y)[x] = i;
}

// Runs over the row padding as well, which no pixel read looks at.
void IndexedImage::fill(uint8_t i) { std::fill(data_.begin(), data_.end(), i); }

void IndexedImage::set_palette(const std::vector<Color>& palette) {
    palette_.assign(palette.begin(), palette.begin() + std::min<size_t>(palette.size(), 256));
}

Color IndexedImage::pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return kInvalidColor;
    return color_of(row(y)[x]);
}

Image IndexedImage::to_rgb() const {
    Image out;
    // The result is empty when this image is, or when the roughly three times larger buffer is
    // refused.
    if (empty() || !out.create(width_, height_)) return out;
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t* s = row(y);
        uint8_t* d = out.row(y);
        for (int32_t x = 0; x < width_; ++x) put(d + 3 * static_cast<size_t>(x), color_of(s[x]));
    }
    return out;
}

// ----- copies

void copy(Image& dst, const Image& src) {
    // Passes the whole source size and leaves it to blit to cut it down to the destination.
    blit(dst, 0, 0, src.width(), src.height(), src, 0, 0);
}

void blit(Image& dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const Image& src, int32_t sx,
          int32_t sy) {
    if (w <= 0 || h <= 0 || dst.empty() || src.empty()) return;
    // Clip in 64 bits against both images: the offsets may be anywhere in the int32 range.
    int64_t x0 = 0, y0 = 0, x1 = w, y1 = h;  // block-relative
    // Both images share one block-relative range, so clipping one side moves the other along. With
    // dx = -3 and sx = 0, x0 becomes 3 and source column 3 lands in destination column 0.
    x0 = std::max({x0, -int64_t(dx), -int64_t(sx)});
    y0 = std::max({y0, -int64_t(dy), -int64_t(sy)});
    x1 = std::min({x1, int64_t(dst.width()) - dx, int64_t(src.width()) - sx});
    y1 = std::min({y1, int64_t(dst.height()) - dy, int64_t(src.height()) - sy});
    if (x0 >= x1 || y0 >= y1) return;
    const size_t bytes = 3 * static_cast<size_t>(x1 - x0);
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* s = src.row(static_cast<int32_t>(sy + y)) + 3 * (sx + x0);
        uint8_t* d = dst.row(static_cast<int32_t>(dy + y)) + 3 * (dx + x0);
        // memmove, because source and destination may be the same image and overlap within a row.
        std::memmove(d, s, bytes);
    }
}

bool stretch_copy(Image& dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, const Image& src,
                  int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
    return stretch_each(dst, dx, dy, dw, dh, src, sx, sy, sw, sh,
                        [](uint8_t* d, Color c) { put(d, c); });
}

// Palette lookup happens in the source's pixel(), once per sampled pixel, so no 24-bit copy of the
// source is made.
bool stretch_copy(Image& dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                  const IndexedImage& src, int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
    return stretch_each(dst, dx, dy, dw, dh, src, sx, sy, sw, sh,
                        [](uint8_t* d, Color c) { put(d, c); });
}

bool blit_keyed(Image& dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, const Image& src,
                int32_t sx, int32_t sy, int32_t sw, int32_t sh, Color key) {
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return false;
    // Image pixels read back with a zero top byte, so a key with any of those bits set would match
    // nothing.
    key &= 0xFFFFFF;
    return stretch_each(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, [key](uint8_t* d, Color c) {
        if (c != key) put(d, c);
    });
}

bool blend_const(Image& dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, const Image& src,
                 int32_t sx, int32_t sy, int32_t sw, int32_t sh, uint8_t alpha,
                 std::optional<Color> skip) {
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return false;
    const bool has_skip = skip.has_value();
    // The 0 is a filler that has_skip keeps from being compared; without a skip colour, black
    // pixels are blended too.
    const Color key = has_skip ? (*skip & 0xFFFFFF) : 0;
    const unsigned a = alpha;
    return stretch_each(dst, dx, dy, dw, dh, src, sx, sy, sw, sh, [=](uint8_t* d, Color c) {
        if (has_skip && c == key) return;
        d[0] = blend_channel(blue_of(c), d[0], a);
        d[1] = blend_channel(green_of(c), d[1], a);
        d[2] = blend_channel(red_of(c), d[2], a);
    });
}

// ----- Canvas state

Canvas::Canvas(int32_t width, int32_t height) : image_(width, height) {}

bool Canvas::resize(int32_t width, int32_t height) { return image_.create(width, height); }

Pen Canvas::set_pen(const Pen& pen) {
    Pen old = state_.pen;
    state_.pen = pen;
    return old;
}

Brush Canvas::set_brush(const Brush& brush) {
    Brush old = state_.brush;
    state_.brush = brush;
    return old;
}

std::shared_ptr<const Font> Canvas::set_font(std::shared_ptr<const Font> font) {
    // Asks font() rather than the field, so the caller gets the default font instead of null when
    // none was selected. The parameter hides the method's name, hence this->.
    std::shared_ptr<const Font> old = this->font();
    state_.font = std::move(font);
    return old;
}

std::shared_ptr<const Font> Canvas::font() const {
    if (state_.font) return state_.font;
    // Created on first need and then shared by all canvases; initialisation of a local static is
    // thread-safe. A null result is kept as well and not retried.
    static const std::shared_ptr<const Font> default_font = Font::create(FontSpec{});
    return default_font;
}

Color Canvas::set_text_color(Color c) {
    Color old = state_.text_color;
    state_.text_color = c;
    return old;
}

Color Canvas::set_bk_color(Color c) {
    Color old = state_.bk_color;
    state_.bk_color = c;
    return old;
}

BkMode Canvas::set_bk_mode(BkMode mode) {
    BkMode old = state_.bk_mode;
    state_.bk_mode = mode;
    return old;
}

}  // namespace pl
