// BMP loading and PNG saving. BMP fixtures are written here field by field and by GDAL's BMP
// driver; PNG output is read back through GDAL.
#include "platform/Canvas.h"

#include <gdal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using pl::Color;
using pl::Image;

namespace {

// The directory is made on the first call and kept in a static, so later calls in the same process
// share it. An unset or empty environment variable falls back to /tmp.
std::string temp_dir() {
    static std::string dir = [] {
        const char* base = std::getenv("QUENDEL_TEST_TMP");
        std::string root = base && *base ? base : "/tmp";
        ::mkdir(root.c_str(), 0777);
        std::string tmpl = root + "/canvas_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated buffer
        // rather than the string's const characters.
        buf.push_back('\0');
        return ::mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
    }();
    return dir;
}

// Stores the low 16 bits in little-endian order over bytes that must already exist: 0x4142 at
// offset 0 gives 42 41, which reads "BA".
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Lowest byte first. A negative int converted to uint32_t keeps its two's complement bits, so
    // a height of -3 is stored as FD FF FF FF.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A w x h picture as palette indexes (bpp <= 8) or colours.
struct Fixture {
    int w = 0, h = 0, bpp = 24;
    uint32_t header = 40;  // 12 (core), 40 or 124
    bool top_down = false;
    bool bitfields = false;  // 32 bits with masks R 0x3FF, G 0xFFC00, B 0x3FF00000 (10 bits each)
    std::vector<Color> palette;
    // Written to the header as it stands and not derived from palette.size(), so a case can leave
    // the count at 0 and still carry a short palette.
    uint32_t colors_used = 0;
    std::vector<uint32_t> px;  // row-major from the top; an index or a colour

    // The reference value for a decoded pixel, taken from px without going through the encoded
    // bytes. An index past the palette counts as black.
    Color expected(int x, int y) const {
        const uint32_t v = px[size_t(y) * w + x];
        if (bpp <= 8) return v < palette.size() ? palette[v] : pl::kBlack;
        return v;
    }

    // Encodes the picture as a BMP: 14-byte file header, info header, optional masks, palette,
    // then pixel rows. The buffer starts zeroed, so header fields not set below, row padding and
    // the fourth palette byte stay 0.
    std::vector<uint8_t> bytes() const {
        // The core header goes with three-byte palette entries; the longer headers use four bytes
        // per entry.
        const size_t entry = header == 12 ? 3 : 4;
        // With a 40-byte header the three masks follow it and push the palette and pixels back by
        // 12 bytes. The 124-byte header has room for them inside, so nothing is added.
        const size_t masks = bitfields && header == 40 ? 12 : 0;
        const size_t pal = bpp <= 8 ? entry * palette.size() : 0;
        const size_t off = 14 + header + masks + pal;
        // Rows are padded to a multiple of four bytes. Five pixels of 24 bits take 15 bytes, and
        // (120 + 31) / 32 * 4 gives 16.
        const size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
        std::vector<uint8_t> b(off + stride * h, 0);
        b[0] = 'B', b[1] = 'M';
        put32(b, 2, uint32_t(b.size()));
        put32(b, 10, uint32_t(off));
        put32(b, 14, header);
        if (header == 12) {
            // The core header stores width and height as 16-bit fields, which moves planes and bit
            // depth to offsets 22 and 24.
            put16(b, 18, w), put16(b, 20, h), put16(b, 22, 1), put16(b, 24, bpp);
        } else {
            // A negative height marks rows stored from the top down.
            put32(b, 18, w), put32(b, 22, top_down ? -h : h), put16(b, 26, 1), put16(b, 28, bpp);
            // Compression 3 announces bit fields, 0 plain uncompressed pixels.
            put32(b, 30, bitfields ? 3 : 0);
            put32(b, 46, colors_used);
        }
        if (bitfields) {
            const size_t m = 54;  // after the first 40 header bytes: outside or inside the header
            put32(b, m, 0x000003FF), put32(b, m + 4, 0x000FFC00), put32(b, m + 8, 0x3FF00000);
        }
        // Palette entries are stored blue, green, red. Deeper bitmaps skip the loop, even if the
        // fixture still holds a palette from an earlier case.
        for (size_t i = 0; bpp <= 8 && i < palette.size(); ++i) {
            const size_t at = 14 + header + masks + i * entry;
            b[at] = pl::blue_of(palette[i]), b[at + 1] = pl::green_of(palette[i]);
            b[at + 2] = pl::red_of(palette[i]);
        }
        for (int y = 0; y < h; ++y) {
            // Bottom-up files store the last picture row first: with h = 3, row 0 lands at off + 2
            // * stride.
            uint8_t* row = b.data() + off + stride * (top_down ? y : h - 1 - y);
            for (int x = 0; x < w; ++x) {
                const uint32_t v = px[size_t(y) * w + x];
                switch (bpp) {
                    // The leftmost pixel takes the highest bit, so x = 8 goes to bit 7 of the
                    // second byte. OR-ing works because the buffer starts at zero and each pixel
                    // is written once.
                    case 1: row[x / 8] |= uint8_t(v << (7 - x % 8)); break;
                    // Even columns take the high half of the byte, odd columns the low half.
                    case 4: row[x / 2] |= uint8_t(v << (x % 2 ? 0 : 4)); break;
                    case 8: row[x] = uint8_t(v); break;
                    case 24:
                        row[3 * x] = pl::blue_of(v), row[3 * x + 1] = pl::green_of(v);
                        row[3 * x + 2] = pl::red_of(v);
                        break;
                    default:
                        if (bitfields) {
                            // Widens 0..255 to 0..1023. The ends map exactly (0 to 0, 255 to
                            // 1023), and the bit-field cases use just those two values per
                            // channel, so rounding cannot blur the comparison.
                            const uint32_t r10 = pl::red_of(v) * 1023u / 255u;
                            const uint32_t g10 = pl::green_of(v) * 1023u / 255u;
                            const uint32_t b10 = pl::blue_of(v) * 1023u / 255u;
                            const uint32_t word = r10 | (g10 << 10) | (b10 << 20);
                            std::memcpy(row + 4 * x, &word, 4);
                        } else {
                            row[4 * x] = pl::blue_of(v), row[4 * x + 1] = pl::green_of(v);
                            // The spare byte is non-zero on purpose: a decoder that let it leak
                            // into the colour would not match expected().
                            row[4 * x + 2] = pl::red_of(v), row[4 * x + 3] = 0x77;
                        }
                }
            }
        }
        return b;
    }
};

// Makes w * h repeatable test values. With modulo 5 and scale 1 a row starts 3, 0, 2, 4, 1, so
// five neighbouring pixels use five different palette entries and a shifted or swapped pixel
// shows.
std::vector<uint32_t> pattern(int w, int h, uint32_t modulo, uint32_t scale) {
    std::vector<uint32_t> v;
    for (int i = 0; i < w * h; ++i) v.push_back((uint32_t(i) * 7 + 3) % modulo * scale);
    return v;
}

// The sizes are asserted first so that the loops compare pictures of equal shape. A failed ASSERT
// returns from this helper but not from the test that called it.
void expect_picture(const Image& img, const Fixture& f, const std::string& name) {
    ASSERT_EQ(img.width(), f.w) << name;
    ASSERT_EQ(img.height(), f.h) << name;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            ASSERT_EQ(img.pixel(x, y), f.expected(x, y)) << name << " " << x << "," << y;
}

// The common 8-bit fixture. It encodes to 98 bytes: pixels start at 14 + 40 + 5 * 4 = 74 and the
// three rows take 8 bytes each, 3 of them padding. The corruption test patches this layout by
// offset.
Fixture base_8bit() {
    Fixture f;
    f.w = 5, f.h = 3, f.bpp = 8;
    f.palette = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x123456};
    f.colors_used = 5;
    f.px = pattern(5, 3, 5, 1);
    return f;
}

}  // namespace

// One Fixture is changed step by step and copied into the list, so a case inherits whatever the
// one before it set unless f is assigned afresh. Reordering the blocks changes what is tested.
TEST(CanvasBmp, EveryBitDepthAndRowOrder) {
    std::vector<std::pair<std::string, Fixture>> cases;
    Fixture f;
    // Nine pixels need a second byte per row, with one bit of it in use.
    f.w = 9, f.h = 3, f.bpp = 1, f.palette = {0x101010, 0xF0E0D0}, f.px = pattern(9, 3, 2, 1);
    cases.push_back({"1 bit, bottom-up", f});
    f.top_down = true;
    cases.push_back({"1 bit, top-down", f});
    f = Fixture{};
    f.w = 5, f.h = 2, f.bpp = 4, f.top_down = true, f.px = pattern(5, 2, 16, 1);
    for (uint32_t i = 0; i < 16; ++i) f.palette.push_back(pl::rgb(i * 16, 255 - i, i));
    cases.push_back({"4 bit, top-down", f});
    cases.push_back({"8 bit, short palette", base_8bit()});
    f = base_8bit();
    // The gap between header and pixels holds (74 - 54) / 4 = 5 entries, far short of the 256 that
    // 8 bits could address.
    f.colors_used = 0;  // the palette ends where the pixels start
    cases.push_back({"8 bit, short palette, no count", f});
    f = base_8bit();
    f.header = 12;
    f.colors_used = 0;
    // The core header has no colour count field, so the table is filled up to 256 entries of three
    // bytes and the pixels start at 14 + 12 + 768 = 794.
    f.palette.resize(256, 0x00AA00);
    cases.push_back({"8 bit, core header", f});
    f = Fixture{};
    // The largest value is 101 * 0x10203 = 0x65CB2F, so the products still fit a 24-bit colour.
    f.w = 5, f.h = 3, f.bpp = 24, f.px = pattern(5, 3, 0xFFFFFF, 0x10203);
    cases.push_back({"24 bit, bottom-up, padded rows", f});
    f.top_down = true, f.header = 124;
    cases.push_back({"24 bit, top-down, v5 header", f});
    f.bpp = 32, f.top_down = false, f.header = 40;
    cases.push_back({"32 bit", f});
    f.w = 4, f.h = 2, f.bitfields = true;
    f.px = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0xFFFF00, 0x00FFFF};
    cases.push_back({"32 bit bit fields", f});
    f.header = 124;
    cases.push_back({"32 bit bit fields, v5 header", f});
    for (const auto& [name, fx] : cases) {
        const std::vector<uint8_t> bytes = fx.bytes();
        Image img;
        ASSERT_TRUE(pl::decode_bmp(bytes.data(), bytes.size(), img)) << name;
        expect_picture(img, fx, name);
    }
    // And through a file.
    const std::string path = temp_dir() + "/eight.bmp";
    const std::vector<uint8_t> bytes = base_8bit().bytes();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_bmp opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    Image img;
    ASSERT_TRUE(pl::load_bmp(path, img));
    expect_picture(img, base_8bit(), "file");
    // img still holds the picture from the load above; a failed load must leave it empty, not
    // stale.
    EXPECT_FALSE(pl::load_bmp(temp_dir() + "/missing.bmp", img));
    EXPECT_TRUE(img.empty());
}

// Builds a small raster in memory, lets GDAL write it as BMP, and compares what load_bmp returns
// with the in-memory source.
TEST(CanvasBmp, FilesWrittenByGdalReadBackPixelForPixel) {
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDriverH bmp = GDALGetDriverByName("BMP");
    ASSERT_TRUE(mem && bmp);
    const int w = 7, h = 4;
    // Three bands give a colour BMP; one band with a colour table gives a paletted one.
    for (int bands : {3, 1}) {
        GDALDatasetH src = GDALCreate(mem, "", w, h, bands, GDT_Byte, nullptr);
        std::vector<uint8_t> plane(size_t(w) * h);
        for (int b = 1; b <= bands; ++b) {
            // The band number shifts the values, so exchanged channels are noticed: the first
            // pixel gets 91, 182 and 22 in bands 1 to 3.
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i * 37 + b * 91) % 251);
            ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(src, b), GF_Write, 0, 0, w, h, plane.data(),
                                   w, h, GDT_Byte, 0, 0),
                      CE_None);
        }
        GDALColorTableH ct = nullptr;
        if (bands == 1) {
            ct = GDALCreateColorTable(GPI_RGB);
            for (int i = 0; i < 256; ++i) {
                // The three channels follow different rules, so entry 10 is (10, 245, 50) and a
                // wrong channel order cannot match.
                const GDALColorEntry e{short(i), short(255 - i), short((i * 5) % 256), 255};
                GDALSetColorEntry(ct, i, &e);
            }
            GDALSetRasterColorTable(GDALGetRasterBand(src, 1), ct);
        }
        const std::string path = temp_dir() + "/gdal" + std::to_string(bands) + ".bmp";
        GDALDatasetH out = GDALCreateCopy(bmp, path.c_str(), src, FALSE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(out);
        // Closing the dataset completes the file on disk, so it has to come before load_bmp.
        GDALClose(out);
        Image img;
        ASSERT_TRUE(pl::load_bmp(path, img)) << bands;
        ASSERT_EQ(img.width(), w);
        ASSERT_EQ(img.height(), h);
        std::vector<uint8_t> rgb[3];
        for (int b = 0; b < bands; ++b) {
            rgb[b].resize(plane.size());
            ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(src, b + 1), GF_Read, 0, 0, w, h,
                                   rgb[b].data(), w, h, GDT_Byte, 0, 0),
                      CE_None);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                Color want;
                if (bands == 3) {
                    want = pl::rgb(rgb[0][i], rgb[1][i], rgb[2][i]);
                } else {
                    // With one band the raster value is a palette index, so the expected colour
                    // comes from ct. The table must therefore outlive this loop and is destroyed
                    // after it.
                    const GDALColorEntry* e = GDALGetColorEntry(ct, rgb[0][i]);
                    want = pl::rgb(uint8_t(e->c1), uint8_t(e->c2), uint8_t(e->c3));
                }
                ASSERT_EQ(img.pixel(x, y), want) << bands << " bands at " << x << "," << y;
            }
        if (ct) GDALDestroyColorTable(ct);
        GDALClose(src);
    }
}

// The untouched file is decoded first, so a later refusal can be put down to the damage done to
// it.
TEST(CanvasBmp, CorruptFilesAreRefused) {
    const std::vector<uint8_t> good = base_8bit().bytes();
    Image img;
    ASSERT_TRUE(pl::decode_bmp(good.data(), good.size(), img));
    // Every truncation.
    for (size_t n = 0; n < good.size(); ++n) {
        // Copying the prefix into a vector of its own length lets a memory checker catch reads
        // past the cut. The cut to 97 bytes loses just one padding byte of the last stored row and
        // must still be refused.
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        EXPECT_FALSE(pl::decode_bmp(cut.data(), cut.size(), img)) << "truncated to " << n;
        EXPECT_TRUE(img.empty());
    }
    struct Patch {
        const char* name;
        size_t at;
        int bytes;
        uint32_t value;
    };
    // Each entry overwrites one header field of the 98-byte file, so the offsets hold for the
    // 40-byte header alone. INT32_MIN as height is special because its negation does not fit in 32
    // bits.
    const Patch patches[] = {
        {"signature", 0, 2, 0x4142},
        {"pixel offset past the end", 10, 4, uint32_t(good.size())},
        {"pixel offset huge", 10, 4, 0xFFFFFFFF},
        {"header size huge", 14, 4, 0xFFFFFFF0},
        {"header size too small", 14, 4, 20},
        {"width zero", 18, 4, 0},
        {"width negative", 18, 4, 0xFFFFFFFF},
        {"width huge", 18, 4, 0x7FFFFFFF},
        {"height INT32_MIN", 22, 4, 0x80000000},
        {"height huge", 22, 4, 0x7FFFFFFF},
        {"planes 0", 26, 2, 0},
        {"16 bits", 28, 2, 16},
        {"0 bits", 28, 2, 0},
        {"RLE8", 30, 4, 1},
        {"bit fields on 8 bits", 30, 4, 3},
        {"colours used beyond the file", 46, 4, 0xFFFFFFFF},
    };
    for (const Patch& p : patches) {
        std::vector<uint8_t> bad = good;
        for (int i = 0; i < p.bytes; ++i) bad[p.at + i] = uint8_t(p.value >> (8 * i));
        EXPECT_FALSE(pl::decode_bmp(bad.data(), bad.size(), img)) << p.name;
    }
    // Bit fields announced with a 40-byte header but no room for the masks.
    Fixture f;
    f.w = 1, f.h = 1, f.bpp = 32, f.px = {0};
    std::vector<uint8_t> bad = f.bytes();
    // Set after encoding, because a fixture with bitfields on would have reserved room for the
    // masks. The file then ends 8 bytes after the header, while three masks need 12.
    put32(bad, 30, 3);
    bad.resize(54 + 8);
    put32(bad, 10, 54);
    EXPECT_FALSE(pl::decode_bmp(bad.data(), bad.size(), img));
    EXPECT_FALSE(pl::decode_bmp(nullptr, 100, img));
}

TEST(CanvasPng, SavedImageReadsBackThroughGdal) {
    Image img(6, 3);
    // Red depends on x and green on y, so a transposed or flipped picture is noticed. The largest
    // values, 200 and 180, fit a byte.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) img.set_pixel(x, y, pl::rgb(uint8_t(40 * x), uint8_t(90 * y), 7));
    const std::string path = temp_dir() + "/out.png";
    ASSERT_TRUE(pl::save_png(img, path));
    GDALAllRegister();
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                                 nullptr);
    ASSERT_TRUE(ds);
    EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(ds)), "PNG");
    // Three bands means that the file is written without an alpha channel.
    ASSERT_EQ(GDALGetRasterCount(ds), 3);
    ASSERT_EQ(GDALGetRasterXSize(ds), 6);
    ASSERT_EQ(GDALGetRasterYSize(ds), 3);
    uint8_t band[3][18];
    for (int b = 0; b < 3; ++b)
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, 6, 3, band[b], 6, 3,
                               GDT_Byte, 0, 0),
                  CE_None);
    GDALClose(ds);
    // i runs row by row: 13 is x = 1, y = 2, whose colour is (40, 180, 7).
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(pl::rgb(band[0][i], band[1][i], band[2][i]), img.pixel(i % 6, i / 6)) << i;
    // An empty image is refused, and so is a path whose directories do not exist.
    EXPECT_FALSE(pl::save_png(Image(), temp_dir() + "/empty.png"));
    EXPECT_FALSE(pl::save_png(img, temp_dir() + "/no/such/dir/out.png"));
}
