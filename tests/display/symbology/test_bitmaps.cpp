// Bitmap symbols read BMP files that GDAL's BMP driver writes (an independent encoder), and
// the keyed and blended copies the renderer draws them with.
#include <gtest/gtest.h>

#include <gdal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base_lib/ZEBObject.h"
#include "display/symbology/CPointStyle.h"
#include "display/symbology/ZEBGDIExtend.h"
#include "platform/Canvas.h"

namespace fs = std::filesystem;

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// Writes a w x h BMP through GDAL: 3 bands (24 bits), or 1 band with a colour table (8 bits)
// when palette is given, pixels then being palette indexes taken from the red values.
bool write_bmp(const std::string& path, int w, int h, const std::vector<Rgb>& px, bool paletted = false) {
    // px holds w * h entries, row by row from the top. The image is first assembled in a memory
    // dataset and then copied to the BMP driver. False means that a driver was missing or that a
    // dataset, a band write or the copy failed.
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDriverH bmp = GDALGetDriverByName("BMP");
    if (!mem || !bmp) return false;
    const int bands = paletted ? 1 : 3;
    GDALDatasetH ds = GDALCreate(mem, "", w, h, bands, GDT_Byte, nullptr);
    if (!ds) return false;
    bool ok = true;
    for (int b = 0; b < bands; ++b) {
        std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
        // With a palette only band 0 exists, so the red values alone are written, as indexes. GDAL
        // numbers bands from 1, hence b + 1 in the call below.
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = b == 0 ? px[i].r : b == 1 ? px[i].g : px[i].b;
        ok = ok && GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, 0, w, h, plane.data(), w, h, GDT_Byte,
                                0, 0) == CE_None;
    }
    if (paletted) {
        GDALColorTableH ct = GDALCreateColorTable(GPI_RGB);
        const GDALColorEntry entries[] = {{255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}};
        for (int i = 0; i < 3; ++i) GDALSetColorEntry(ct, i, &entries[i]);
        // GDAL keeps its own copy of the table, so ours is destroyed right after.
        GDALSetRasterColorTable(GDALGetRasterBand(ds, 1), ct);
        GDALDestroyColorTable(ct);
    }
    GDALDatasetH out = ok ? GDALCreateCopy(bmp, path.c_str(), ds, FALSE, nullptr, nullptr, nullptr) : nullptr;
    // The source dataset is closed before the result is checked, so it is released on the failure
    // path too.
    GDALClose(ds);
    if (!out) return false;
    // Closing flushes the file. The symbols read it through their own code, so it must be complete
    // on disk before this function returns.
    GDALClose(out);
    // GDAL may put metadata in a sidecar file next to the image. Removing one that does not exist
    // is not an error.
    fs::remove(path + ".aux.xml");
    return true;
}

pl::Color color(Rgb c) { return pl::rgb(c.r, c.g, c.b); }

std::string temp_root() {
    const char* env = std::getenv("QUENDEL_TEST_TMP");
    std::string base = env ? env : fs::temp_directory_path().string();
    fs::create_directories(base);
    std::string tmpl = base + "/symb_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in a
    // zero byte rather than the string's constant data.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : base;
}

const Rgb W{255, 255, 255}, R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255}, K{0, 0, 0};

TEST(BitmapSymbol, SystemNumberReadsTheBmpStyleFolderBesideTheExecutable) {
    // The test program lives in the build folder, which is its executable folder.
    const std::string dir = std::string(QUENDEL_BINARY_DIR) + "/BmpStyle";
    fs::create_directories(dir);
    const std::string path = dir + "/7301.bmp";
    // Two different rows reveal an image read upside down, since BMP files usually store the
    // bottom row first. Three 24-bit pixels take 9 bytes and are padded to 12, so a reader that
    // ignores row padding gets the other row wrong.
    const std::vector<Rgb> px = {R, G, B, K, W, R};  // 3 x 2
    ASSERT_TRUE(write_bmp(path, 3, 2, px));

    CPointStyle* style = CPointStyle::GetSystemStyle(7301);
    ASSERT_NE(style, nullptr);
    ASSERT_EQ(style->GetPointSymbolCount(), 1);
    // The type has to be checked before the static_cast below, which does no check of its own.
    ASSERT_EQ(style->GetPointSymbol(0)->GetType(), 2);
    auto* sym = static_cast<CPointSymbolBmp*>(style->GetPointSymbol(0));
    EXPECT_EQ(sym->GetSystemNumber(), 7301);
    EXPECT_EQ(sym->GetFromFile(), 0);
    EXPECT_STREQ(sym->GetFilePath(), L"");  // the formatted path is not kept
    ASSERT_FALSE(sym->IsEmpty());
    EXPECT_EQ(sym->GetWidth(), 3);
    EXPECT_EQ(sym->GetHeight(), 2);
    const pl::Image& img = sym->getBmpDC()->image();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(img.pixel(x, y), color(px[y * 3 + x])) << x << "," << y;
    // Releasing the style comes after the last use of img, which refers to the image inside the
    // symbol's canvas.
    ZEBReleaseObject(style);
    fs::remove(path);
}

TEST(BitmapSymbol, FilePathAndPalettedBitmap) {
    const std::string dir = temp_root();
    const std::string path = dir + "/pin.bmp";
    // Indexes 0 white, 1 red, 2 blue.
    const std::vector<Rgb> idx = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}};
    ASSERT_TRUE(write_bmp(path, 2, 2, idx, true));
    // Widening the path byte by byte is only right for ASCII characters, which holds as long as
    // the temporary folder's name is plain ASCII.
    CPointSymbolBmp sym(std::wstring(path.begin(), path.end()).c_str());
    EXPECT_EQ(sym.GetFromFile(), 1);
    EXPECT_EQ(sym.GetType(), 2);
    EXPECT_EQ(std::wstring(sym.GetFilePath()), std::wstring(path.begin(), path.end()));
    // White is the key colour without any call to set it, which is why the white pixel disappears
    // when the symbol is drawn below.
    EXPECT_EQ(sym.GetKeyColor(), 0xFFFFFFu);
    ASSERT_EQ(sym.GetWidth(), 2);
    ASSERT_EQ(sym.GetHeight(), 2);
    const pl::Image& img = sym.getBmpDC()->image();
    EXPECT_EQ(img.pixel(0, 0), pl::kWhite);
    EXPECT_EQ(img.pixel(1, 0), color(R));
    EXPECT_EQ(img.pixel(0, 1), color(B));
    EXPECT_EQ(img.pixel(1, 1), color(R));

    // Drawn as the renderer does: centred on the point, white left out.
    pl::Canvas target(6, 6);
    target.fill(color(G));
    // Half the size is subtracted to centre the symbol: 3 - 2 / 2 = 2, so it covers pixels 2 and 3
    // on both axes. Pixel (4, 4) lies outside and must keep the green background.
    const int px = 3, py = 3;
    EXPECT_TRUE(ZEBGDIExtend::TransparentBlt2(target, px - sym.GetWidth() / 2, py - sym.GetHeight() / 2,
                                              sym.GetWidth(), sym.GetHeight(), *sym.getBmpDC(), 0, 0, sym.GetWidth(),
                                              sym.GetHeight(), sym.GetKeyColor()));
    EXPECT_EQ(target.pixel(2, 2), color(G));  // white key pixel
    EXPECT_EQ(target.pixel(3, 2), color(R));
    EXPECT_EQ(target.pixel(2, 3), color(B));
    EXPECT_EQ(target.pixel(3, 3), color(R));
    EXPECT_EQ(target.pixel(4, 4), color(G));
    fs::remove_all(dir);
}

TEST(BitmapSymbol, MissingOrCorruptBitmapIsEmptyAndDrawsNothing) {
    const std::string dir = temp_root();
    const std::string corrupt = dir + "/bad.bmp";
    {
        FILE* f = std::fopen(corrupt.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The text starts with BM, the signature of a BMP file, so a check of the first two bytes
        // alone would accept it. The rest is no usable header.
        std::fputs("BM not really a bitmap", f);
        std::fclose(f);
    }
    std::vector<std::unique_ptr<CPointSymbolBmp, ZEBObjectReleaser>> syms;
    syms.emplace_back(new CPointSymbolBmp(L"/nonexistent/quendel/none.bmp"));
    syms.emplace_back(new CPointSymbolBmp(std::wstring(corrupt.begin(), corrupt.end()).c_str()));
    syms.emplace_back(new CPointSymbolBmp(nullptr));
    syms.emplace_back(new CPointSymbolBmp(7399));  // no such file in BmpStyle
    // Four ways to end up without a bitmap: a path that does not exist, a damaged file, a null
    // path and a number without a file. All must behave alike.
    for (auto& s : syms) {
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(s->GetWidth(), 0);
        EXPECT_EQ(s->GetHeight(), 0);
        // An empty symbol still has a canvas, so the renderer may dereference it without checking
        // IsEmpty first. The copy then fails on its zero size.
        ASSERT_NE(s->getBmpDC(), nullptr);
        pl::Canvas target(4, 4);
        target.fill(color(G));
        // A renderer that copies it anyway draws nothing.
        EXPECT_FALSE(ZEBGDIExtend::TransparentBlt2(target, 2 - s->GetWidth() / 2, 2 - s->GetHeight() / 2,
                                                   s->GetWidth(), s->GetHeight(), *s->getBmpDC(), 0, 0,
                                                   s->GetWidth(), s->GetHeight(), s->GetKeyColor()));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(target.pixel(x, y), color(G));
    }
    fs::remove_all(dir);
}

TEST(GdiExtend, TransparentBlt2KeyAndStretch) {
    pl::Canvas src(2, 2);
    src.set_pixel(0, 0, color(R));
    // Red and blue are both full in this key, so its value is the same whichever of the two is
    // packed first.
    src.set_pixel(1, 0, 0x00FF00FF);  // key
    src.set_pixel(0, 1, color(B));
    src.set_pixel(1, 1, color(K));
    pl::Canvas dst(4, 4);
    dst.fill(color(W));
    // Target pixel (x, y) takes source pixel (x / 2, y / 2). Pixel (3, 1), for example, reads (1,
    // 0), which is the key, and so stays white.
    ASSERT_TRUE(ZEBGDIExtend::TransparentBlt2(dst, 0, 0, 4, 4, src, 0, 0, 2, 2, 0x00FF00FF));
    // Each source pixel becomes a 2 x 2 block; the key block keeps the destination.
    const Rgb expect[4][4] = {{R, R, W, W}, {R, R, W, W}, {B, B, K, K}, {B, B, K, K}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.pixel(x, y), color(expect[y][x])) << x << "," << y;
    // A zero target width and a negative source width are both refused with false.
    EXPECT_FALSE(ZEBGDIExtend::TransparentBlt2(dst, 0, 0, 0, 4, src, 0, 0, 2, 2, 0));
    EXPECT_FALSE(ZEBGDIExtend::TransparentBlt2(dst, 0, 0, 4, 4, src, 0, 0, -2, 2, 0));
    // Only the colour bits of the key count.
    pl::Canvas dst2(2, 2);
    dst2.fill(color(W));
    ASSERT_TRUE(ZEBGDIExtend::TransparentBlt2(dst2, 0, 0, 2, 2, src, 0, 0, 2, 2, 0xFF000000u | 0x00FF00FF));
    EXPECT_EQ(dst2.pixel(1, 0), color(W));
    EXPECT_EQ(dst2.pixel(0, 0), color(R));
}

TEST(GdiExtend, AlphaBlendBlt2SourceOverWithWhiteUntouched) {
    // In the first row red is 255 * 128 / 255 = 128 and blue 255 * 127 / 255 = 127. White is the
    // exception to the formula: blended normally at 128 over blue it would give (128, 128, 255),
    // but the target stays blue. An opacity of 300 must be clamped; cut to eight bits it would
    // become 44 and leave mostly blue.
    struct Case {
        const char* name;
        unsigned op, alpha;
        Rgb src, dst, expect;
        bool ok;
    };
    // Source-over with a constant opacity a: d' = (s * a + d * (255 - a)) / 255, within 1.
    const Case cases[] = {
        {"half red over blue", 0, 128, R, B, {128, 0, 127}, true},
        {"opaque", 0, 255, R, B, R, true},
        {"transparent", 0, 0, R, B, B, true},
        {"alpha above 255 counts as opaque", 0, 300, G, B, G, true},
        {"white source leaves the target", 0, 128, W, B, B, true},
        {"quarter black over white", 0, 64, K, W, {191, 191, 191}, true},
        {"unknown operation draws nothing", 1, 128, R, B, B, false},
    };
    for (const Case& c : cases) {
        pl::Canvas src(3, 2), dst(3, 2);
        src.fill(color(c.src));
        dst.fill(color(c.dst));
        EXPECT_EQ(ZEBGDIExtend::AlphaBlendBlt2(dst, 0, 0, 3, 2, src, 0, 0, 3, 2, c.op, c.alpha), c.ok) << c.name;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                pl::Color got = dst.pixel(x, y);
                // The tolerance of 1 allows for either rounding or truncating the division by 255.
                EXPECT_NEAR(pl::red_of(got), c.expect.r, 1) << c.name;
                EXPECT_NEAR(pl::green_of(got), c.expect.g, 1) << c.name;
                EXPECT_NEAR(pl::blue_of(got), c.expect.b, 1) << c.name;
            }
    }
}

TEST(GdiExtend, AlphaBlendBlt2ShowsAShapePaintedOnAWhiteScratch) {
    // What the translucent polygon drawing does: paint on white, blend the whole frame.
    pl::Canvas frame(4, 1), scratch(4, 1);
    frame.fill(color(B));
    // The white background acts as the mask: the blend skips white source pixels, so only the
    // painted ones reach the frame. A shape painted in pure white would be skipped in the same
    // way.
    scratch.fill(pl::kWhite);
    scratch.set_pixel(1, 0, color(R));
    scratch.set_pixel(2, 0, color(R));
    ASSERT_TRUE(ZEBGDIExtend::AlphaBlendBlt2(frame, 0, 0, 4, 1, scratch, 0, 0, 4, 1, 0, 128));
    EXPECT_EQ(frame.pixel(0, 0), color(B));
    EXPECT_EQ(frame.pixel(3, 0), color(B));
    for (int x : {1, 2}) {
        EXPECT_NEAR(pl::red_of(frame.pixel(x, 0)), 128, 1);
        EXPECT_NEAR(pl::blue_of(frame.pixel(x, 0)), 127, 1);
    }
    EXPECT_FALSE(ZEBGDIExtend::AlphaBlendBlt2(frame, 0, 0, 0, 1, scratch, 0, 0, 4, 1, 0, 128));
}

}  // namespace
