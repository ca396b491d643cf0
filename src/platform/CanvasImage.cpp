// BMP decoding and PNG writing for canvas images.
#include "platform/Canvas.h"
#include "platform/PlatformFile.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace pl {

namespace {

// Turns a BMP, from memory or from a file, into an Image of three bytes per pixel in blue, green,
// red order, and writes such an Image out as PNG. load_bmp reads the whole file and hands it to
// decode_bmp, which validates the headers, gathers masks or palette, and proves that the pixel
// array lies inside the buffer before converting it row by row. Pixels go into a local image that
// is moved to the output only at the end, so a failed decode leaves the output as reset() made it.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
// Files larger than this are not read as symbols or images.
constexpr uint64_t kMaxBmpFileBytes = uint64_t(1) << 31;

// One channel of a BI_BITFIELDS mask: shift and width of its bits.
struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;
    unsigned bits = 0;

    // Finds the lowest set bit, then counts the run of ones above it: 0x0000FF00 gives shift 8 and
    // bits 8. A zero mask must return first, because the search for a set bit would never succeed.
    explicit Channel(uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1u)) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1u)) ++bits;
    }
    uint8_t extract(uint32_t v) const {
        if (!bits) return 0;
        const uint32_t x = (v & mask) >> shift;
        if (bits >= 8) return static_cast<uint8_t>(x >> (bits - 8));
        const uint32_t max = (1u << bits) - 1;
        // Stretches a narrow channel to 0..255 with rounding: 16 in a 5-bit channel gives (4080 +
        // 15) / 31 = 132, and 31 gives 255.
        return static_cast<uint8_t>((x * 255u + max / 2) / max);
    }
};

}  // namespace

bool decode_bmp(const uint8_t* data, size_t size, Image& out) {
    out.reset();
    // The four extra bytes cover the header size field at offset 14, which is read before anything
    // else is known.
    if (!data || size < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M') return false;
    const uint64_t off_bits = le32(data + 10);
    const uint32_t hsize = le32(data + 14);
    if (hsize < kCoreHeaderSize || uint64_t(kFileHeaderSize) + hsize > size) return false;
    const uint8_t* h = data + kFileHeaderSize;
    int64_t width = 0, height = 0;
    unsigned bpp = 0, planes = 0;
    uint32_t compression = kBiRgb, colors_used = 0;
    size_t palette_entry = 4;
    if (hsize == kCoreHeaderSize) {
        width = le16(h + 4);
        height = le16(h + 6);
        planes = le16(h + 8);
        bpp = le16(h + 10);
        palette_entry = 3;
    } else {
        if (hsize < kInfoHeaderSize) return false;
        width = static_cast<int32_t>(le32(h + 4));
        height = static_cast<int32_t>(le32(h + 8));
        planes = le16(h + 12);
        bpp = le16(h + 14);
        compression = le32(h + 16);
        colors_used = le32(h + 32);
    }
    const bool top_down = height < 0;
    // Negating in 64 bits is defined even for INT32_MIN; the result, 2^31, is then rejected by the
    // range check below.
    if (top_down) height = -height;
    if (planes != 1 || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
    if (!(compression == kBiRgb || (compression == kBiBitfields && bpp == 32))) return false;

    // Colour masks: inside the header from version 2 on, else right after a 40-byte header.
    uint64_t after_header = kFileHeaderSize + uint64_t(hsize);
    uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    if (compression == kBiBitfields) {
        const uint8_t* m = nullptr;
        if (hsize >= kInfoHeaderSize + 12) {
            m = h + kInfoHeaderSize;
        } else {
            if (after_header + 12 > size) return false;
            m = data + after_header;
            after_header += 12;
        }
        for (int i = 0; i < 3; ++i) masks[i] = le32(m + 4 * i);
    }

    // Zero-filled at full size, so a pixel index beyond the stored entries still reads a defined
    // colour.
    Color palette[256] = {};
    if (bpp <= 8) {
        const uint32_t max_colors = 1u << bpp;
        // With a zero count, 4 bits per pixel, a 40-byte header and pixels at offset 62, the 16
        // possible entries shrink to (62 - 54) / 4 = 2.
        uint64_t count = colors_used ? colors_used : max_colors;
        if (count > max_colors) count = max_colors;
        // Writers that leave the count at 0 with a short palette: the pixels start where the
        // palette ends, so it cannot run past them.
        if (!colors_used && off_bits >= after_header)
            count = std::min<uint64_t>(count, (off_bits - after_header) / palette_entry);
        if (after_header + count * palette_entry > size) return false;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* p = data + after_header + i * palette_entry;
            palette[i] = rgb(p[2], p[1], p[0]);
        }
    }

    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, hence 16 bytes.
    const uint64_t stride = (uint64_t(width) * bpp + 31) / 32 * 4;
    // Testing the offset first keeps the subtraction from wrapping. The product fits 64 bits,
    // since stride is below 2^33 and height below 2^31.
    if (off_bits > size || stride * uint64_t(height) > size - off_bits) return false;
    Image img;
    if (!img.create(static_cast<int32_t>(width), static_cast<int32_t>(height))) return false;
    const Channel cr(masks[0]), cg(masks[1]), cb(masks[2]);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* s = data + off_bits + stride * uint64_t(top_down ? y : height - 1 - y);
        uint8_t* d = img.row(static_cast<int32_t>(y));
        for (int64_t x = 0; x < width; ++x, d += 3) {
            Color c = 0;
            switch (bpp) {
                // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
                case 1: c = palette[(s[x >> 3] >> (7 - (x & 7))) & 1]; break;
                case 4: c = palette[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
                case 8: c = palette[s[x]]; break;
                case 24: c = rgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]); break;
                default: {
                    const uint32_t v = le32(s + 4 * x);
                    c = compression == kBiBitfields ? rgb(cr.extract(v), cg.extract(v), cb.extract(v))
                                                    : rgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
                }
            }
            d[0] = blue_of(c);
            d[1] = green_of(c);
            d[2] = red_of(c);
        }
    }
    out = std::move(img);
    return true;
}

bool load_bmp(const std::string& path, Image& out) {
    out.reset();
    File f;
    uint64_t size = 0;
    if (!f.open(path, File::Mode::ReadOnly) || !f.size(size) || size > kMaxBmpFileBytes)
        return false;
    std::vector<uint8_t> buf;
    try {
        buf.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // An empty file skips the read and is turned down by the size check in decode_bmp.
    if (size > 0 && !f.read_at(0, buf.data(), buf.size())) return false;
    return decode_bmp(buf.data(), buf.size(), out);
}

bool save_png(const Image& image, const std::string& path) {
    // The stride is passed to libpng as a signed 32-bit value, so it must fit one.
    if (image.empty() || image.stride() > size_t(INT32_MAX)) return false;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width());
    png.height = static_cast<png_uint_32>(image.height());
    png.format = PNG_FORMAT_BGR;
    const int ok = png_image_write_to_file(&png, path.c_str(), 0, image.data(),
                                           static_cast<png_int_32>(image.stride()), nullptr);
    png_image_free(&png);
    return ok != 0;
}

}  // namespace pl
