// In-memory raster canvas: 24-bit images, a drawing state (pen, brush, font, text colours,
// background mode), aliased primitives on integer pixels, keyed/stretched/blended copies,
// FreeType text, BMP loading and PNG saving. Needs no screen or window system.
//
// Conventions:
// - Colours are 0x00BBGGRR. Images are top-down, 3 bytes per pixel in the order B, G, R.
// - Every primitive clips to the image and accepts any int32 coordinate; work is bounded by
//   the image size, never by the distance of far-away coordinates.
// - Fills (polygon, ellipse interior) set pixel (x, y) when its centre (x + 0.5, y + 0.5) lies
//   inside by the even-odd rule; polygon vertices are grid corners. This is the default
//   (not all-touched) rule of GDAL's rasteriser.
// - Strokes run through pixel centres. A 1-pixel pen draws pixel to pixel and leaves out the
//   last pixel of a polyline; a wider pen covers, by the centre rule, one quad of half-width w/2
//   per segment plus a disc of diameter w at every vertex (round caps and joins).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pl {

using Color = uint32_t;  // 0x00BBGGRR

constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<Color>(r) | (static_cast<Color>(g) << 8) | (static_cast<Color>(b) << 16);
}
constexpr uint8_t red_of(Color c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t green_of(Color c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t blue_of(Color c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

constexpr Color kBlack = 0x000000;
constexpr Color kWhite = 0xFFFFFF;
// Answer of a pixel read outside the image.
constexpr Color kInvalidColor = 0xFFFFFFFF;

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};
inline bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

// Pixel rectangle; right and bottom are exclusive.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct Size {
    int32_t cx = 0;
    int32_t cy = 0;
};

// The one double -> int32 pixel conversion: truncates toward zero and saturates to the int32
// range; NaN gives INT32_MIN (a coordinate far off every image).
int32_t saturate_i32(double v);

// Screen resolution in dots per inch used for physical sizes; process-wide, 96 by default.
// Values <= 0 are ignored.
int screen_dpi();
void set_screen_dpi(int dpi);

// ---------------------------------------------------------------------------------------------
// Images

// 24-bit image, top-down rows of stride() bytes (3 bytes per pixel, padded to 4).
// A new image is all black. An empty image has width and height 0.
class Image {
public:
    Image() = default;
    Image(int32_t width, int32_t height);  // empty when create fails

    // Remakes the image all black; false (and empty) when a size is <= 0 or too large.
    bool create(int32_t width, int32_t height);
    void reset();

    bool empty() const { return width_ <= 0 || height_ <= 0; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t stride() const { return stride_; }
    uint8_t* data() { return data_.data(); }
    const uint8_t* data() const { return data_.data(); }
    uint8_t* row(int32_t y) { return data_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t* row(int32_t y) const { return data_.data() + static_cast<size_t>(y) * stride_; }

    bool contains(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < width_ && y < height_;
    }
    // kInvalidColor outside the image.
    Color pixel(int32_t x, int32_t y) const;
    // Ignored outside the image.
    void set_pixel(int32_t x, int32_t y, Color c);
    void fill(Color c);
    // Clipped to the image; right/bottom exclusive; an inverted rectangle fills nothing.
    void fill_rect(const Rect& r, Color c);

    bool operator==(const Image& o) const;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    size_t stride_ = 0;
    std::vector<uint8_t> data_;
};

// 8-bit paletted image for raster layers: top-down rows of stride() bytes (padded to 4, so a
// bottom-up DIB row copies byte for byte), up to 256 palette colours. Indexes at or beyond the
// palette size read as black.
class IndexedImage {
public:
    IndexedImage() = default;
    IndexedImage(int32_t width, int32_t height);

    // Remakes the image with all indexes 0 (the palette is kept); false (and empty) when a size
    // is <= 0 or too large.
    bool create(int32_t width, int32_t height);
    // Empties the image and its palette.
    void reset();

    bool empty() const { return width_ <= 0 || height_ <= 0; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t stride() const { return stride_; }
    uint8_t* data() { return data_.data(); }
    const uint8_t* data() const { return data_.data(); }
    uint8_t* row(int32_t y) { return data_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t* row(int32_t y) const { return data_.data() + static_cast<size_t>(y) * stride_; }

    // 0 outside the image / ignored outside the image.
    uint8_t index(int32_t x, int32_t y) const;
    void set_index(int32_t x, int32_t y, uint8_t i);
    void fill(uint8_t i);

    // At most 256 entries are kept; the rest are dropped.
    void set_palette(const std::vector<Color>& palette);
    const std::vector<Color>& palette() const { return palette_; }
    Color color_of(uint8_t i) const { return i < palette_.size() ? palette_[i] : kBlack; }
    Color pixel(int32_t x, int32_t y) const;  // kInvalidColor outside the image

    // The same picture at 24 bits.
    Image to_rgb() const;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    size_t stride_ = 0;
    std::vector<uint8_t> data_;
    std::vector<Color> palette_;
};

// Exact copy of the area both images share, at the origin (sizes may differ).
void copy(Image& dst, const Image& src);
// Unscaled copy of the w x h block at (sx, sy) of src to (dx, dy) of dst, clipped to both.
void blit(Image& dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const Image& src, int32_t sx,
          int32_t sy);

// Nearest-neighbour stretch of the source rectangle (sx, sy, sw, sh) to the destination
// rectangle (dx, dy, dw, dh). A negative size spans [origin + size, origin); when the signs of
// a destination and a source size differ, that axis is mirrored. Source samples outside the
// source are left out; the destination is clipped. False (nothing drawn) when a size is 0.
// Destination pixel i (counted from the rectangle's low side) samples source offset
// floor((i + 0.5) * |s| / |d|) from the source's low side (or its high side when mirrored).
bool stretch_copy(Image& dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, const Image& src,
                  int32_t sx, int32_t sy, int32_t sw, int32_t sh);
bool stretch_copy(Image& dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                  const IndexedImage& src, int32_t sx, int32_t sy, int32_t sw, int32_t sh);

// Stretch copy as above that leaves out every source pixel whose colour equals key exactly.
// Sizes must be positive (false otherwise, nothing drawn).
bool blit_keyed(Image& dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, const Image& src,
                int32_t sx, int32_t sy, int32_t sw, int32_t sh, Color key);

// Constant-alpha source-over blend of the source rectangle onto the destination rectangle
// (nearest-neighbour stretch, positive sizes only): per channel
//   d = (s * alpha + d * (255 - alpha) + 127) / 255.
// Source pixels equal to skip (when given) leave the destination untouched.
bool blend_const(Image& dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, const Image& src,
                 int32_t sx, int32_t sy, int32_t sw, int32_t sh, uint8_t alpha,
                 std::optional<Color> skip = std::nullopt);

// BMP files: 1, 4 and 8 bits with a palette, 24 bits, 32 bits (BI_RGB or BI_BITFIELDS),
// bottom-up or top-down, core (12-byte) or later info headers. Compressed (RLE, JPEG, PNG)
// files are refused. False (and out empty) for a missing, unsupported or corrupt file.
bool decode_bmp(const uint8_t* data, size_t size, Image& out);
bool load_bmp(const std::string& path, Image& out);
// Writes an 8-bit RGB PNG; false when the image is empty or the write fails.
bool save_png(const Image& image, const std::string& path);

// ---------------------------------------------------------------------------------------------
// Drawing state

enum class PenStyle { Solid, Null };

struct Pen {
    PenStyle style = PenStyle::Solid;
    int32_t width = 1;  // <= 1: a 1-pixel line; > 1: a round pen of that diameter
    Color color = kBlack;

    static Pen solid(int32_t width, Color color) { return Pen{PenStyle::Solid, width, color}; }
    static Pen null() { return Pen{PenStyle::Null, 0, kBlack}; }
};

enum class BrushStyle { Solid, Null };

struct Brush {
    BrushStyle style = BrushStyle::Solid;
    Color color = kWhite;

    static Brush solid(Color color) { return Brush{BrushStyle::Solid, color}; }
    static Brush null() { return Brush{BrushStyle::Null, kWhite}; }
};

enum class BkMode { Transparent, Opaque };

// What a font is made from.
struct FontSpec {
    std::wstring face;       // family name; empty = the default face (DejaVu Sans)
    int32_t height = -12;    // < 0: em height in pixels; > 0: cell height; 0: default (em 12)
    int32_t escapement = 0;  // tenths of a degree, counter-clockwise on screen
    bool antialias = false;  // grey glyphs; 1-bit glyphs by default, so drawings are reproducible
};

// A FreeType face at one pixel size. The face is looked up through fontconfig by family name;
// when the named family is missing, DejaVu Sans stands in. Faces are shared process-wide and
// every use is serialised, so fonts may be used from any thread.
class Font {
public:
    // Null only when no face at all can be opened.
    static std::shared_ptr<const Font> create(const FontSpec& spec);

    const FontSpec& spec() const { return spec_; }
    const std::string& file() const { return file_; }
    const std::string& family() const { return family_; }  // family actually used
    bool is_fallback() const { return fallback_; }
    int32_t pixel_size() const { return pixel_size_; }  // em height in pixels
    int32_t ascent() const { return ascent_; }
    int32_t descent() const { return descent_; }
    int32_t cell_height() const { return ascent_ + descent_; }
    double angle_degrees() const { return spec_.escapement / 10.0; }

    struct Impl;
    const Impl* impl() const { return impl_.get(); }

    Font(const FontSpec& spec, std::shared_ptr<Impl> impl, std::string file, std::string family,
         bool fallback, int32_t pixel_size, int32_t ascent, int32_t descent);

private:
    FontSpec spec_;
    std::shared_ptr<Impl> impl_;
    std::string file_;
    std::string family_;
    bool fallback_ = false;
    int32_t pixel_size_ = 0;
    int32_t ascent_ = 0;
    int32_t descent_ = 0;
};

// Unrotated extent of text in a font: cx = sum of the glyph advances (no kerning),
// cy = cell height (ascent + descent). (0, 0) for a null font.
Size text_extent(const Font* font, std::wstring_view text);

// Everything a canvas draws with. Defaults: 1-pixel black pen, white solid brush, the default
// font, black text, white background, opaque background mode.
struct CanvasState {
    Pen pen;
    Brush brush;
    std::shared_ptr<const Font> font;  // null = the default font
    Color text_color = kBlack;
    Color bk_color = kWhite;
    BkMode bk_mode = BkMode::Opaque;
};

// ---------------------------------------------------------------------------------------------
// Canvas: an image plus a drawing state that persists between calls.

class Canvas {
public:
    Canvas() = default;
    Canvas(int32_t width, int32_t height);  // all black

    // Remakes the image all black (the state is kept); false when the size is refused.
    bool resize(int32_t width, int32_t height);
    Image& image() { return image_; }
    const Image& image() const { return image_; }
    int32_t width() const { return image_.width(); }
    int32_t height() const { return image_.height(); }

    // Setters return the previous value.
    Pen set_pen(const Pen& pen);
    Brush set_brush(const Brush& brush);
    // A null font selects the default font again.
    std::shared_ptr<const Font> set_font(std::shared_ptr<const Font> font);
    Color set_text_color(Color c);
    Color set_bk_color(Color c);
    BkMode set_bk_mode(BkMode mode);
    const Pen& pen() const { return state_.pen; }
    const Brush& brush() const { return state_.brush; }
    // The selected font, or the default font when none is selected (may be null only when no
    // face can be opened at all).
    std::shared_ptr<const Font> font() const;
    Color text_color() const { return state_.text_color; }
    Color bk_color() const { return state_.bk_color; }
    BkMode bk_mode() const { return state_.bk_mode; }
    const CanvasState& state() const { return state_; }
    void set_state(const CanvasState& s) { state_ = s; }

    void fill(Color c) { image_.fill(c); }
    void fill_rect(const Rect& r, Color c) { image_.fill_rect(r, c); }
    Color pixel(int32_t x, int32_t y) const { return image_.pixel(x, y); }
    void set_pixel(int32_t x, int32_t y, Color c) { image_.set_pixel(x, y, c); }

    // Open path with the pen (nothing with a null pen or fewer than 2 points).
    void polyline(const Point* pts, size_t n);
    void polyline(const std::vector<Point>& pts) { polyline(pts.data(), pts.size()); }
    // Closed ring: even-odd fill with the brush, then the closed outline with the pen.
    void polygon(const Point* pts, size_t n);
    void polygon(const std::vector<Point>& pts) { polygon(pts.data(), pts.size()); }
    // Several rings filled together by the even-odd rule (holes), then each outline.
    void poly_polygon(const Point* pts, const int32_t* counts, size_t ring_count);
    // Fills and outlines the ellipse inscribed in the box (right and bottom excluded).
    void ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);

    // Extent of the unrotated text in the current font.
    Size text_extent(std::wstring_view text) const;
    // Draws text with the current font and text colour. (x, y) is the top-left corner of the
    // text cell; the run is rotated by the font's escapement about that point. In opaque mode
    // the (rotated) cell is first filled with the background colour.
    void text_out(int32_t x, int32_t y, std::wstring_view text);
    // Text from the rectangle's top-left corner, unrotated, one line per '\n', no word wrap,
    // clipped to the rectangle.
    void draw_text(const Rect& r, std::wstring_view text);

private:
    Image image_;
    CanvasState state_;
};

// Restores a canvas's drawing state when it goes out of scope.
class CanvasStateSaver {
public:
    explicit CanvasStateSaver(Canvas& canvas) : canvas_(canvas), saved_(canvas.state()) {}
    ~CanvasStateSaver() { canvas_.set_state(saved_); }
    CanvasStateSaver(const CanvasStateSaver&) = delete;
    CanvasStateSaver& operator=(const CanvasStateSaver&) = delete;

private:
    Canvas& canvas_;
    CanvasState saved_;
};

}  // namespace pl
