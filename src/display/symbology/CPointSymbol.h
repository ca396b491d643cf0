#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

class CElement;
namespace pl {
class Canvas;
class Font;
}

// One layer of a point style; offsets are pixels.
class ZEB_API CPointSymbol : public ZEBObject {
public:
    CPointSymbol() = default;
    CPointSymbol(const CPointSymbol&) = delete;
    CPointSymbol& operator=(const CPointSymbol&) = delete;
    ~CPointSymbol() override = default;
    virtual int GetType() { return 0; }

    void set_offx(int x) { m_offx = x; }
    void set_offy(int y) { m_offy = y; }
    void set_offset(int x, int y) {
        m_offx = x;
        m_offy = y;
    }
    int get_offx() const { return m_offx; }
    int get_offy() const { return m_offy; }

private:
    int m_offx = 0;
    int m_offy = 0;
};

// A small vector figure outlined with the pen and filled with the brush.
class ZEB_API CPointSymbolFeature : public ZEBGenericMP<CPointSymbolFeature>, public CPointSymbol {
public:
    CPointSymbolFeature();
    ~CPointSymbolFeature() override;
    int GetType() override { return 1; }

    CElement* GetElement() { return m_element; }
    // Releases the element held before; the element handed in is owned from now on.
    void SetElement(CElement* element);

    int pen_width = 1;
    uint32_t pen_color = 0;
    uint32_t brush_color = 0xFF;
    bool flag = false;

private:
    CElement* m_element;
};

// A bitmap copied centred on the point, pixels of the key colour left out. A bitmap that
// cannot be loaded leaves the symbol empty (0 x 0 on an empty canvas), so copies from it
// draw nothing.
class ZEB_API CPointSymbolBmp : public ZEBGenericMP<CPointSymbolBmp>, public CPointSymbol {
public:
    // From a bitmap file.
    explicit CPointSymbolBmp(const wchar_t* path);
    // System bitmap "<executable folder>/BmpStyle/<number>.bmp".
    explicit CPointSymbolBmp(int systemNumber);
    ~CPointSymbolBmp() override;
    int GetType() override { return 2; }

    // The canvas that holds the bitmap (never null; empty when the bitmap did not load).
    pl::Canvas* getBmpDC() { return m_dc.get(); }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    bool IsEmpty() const { return m_width <= 0 || m_height <= 0; }
    uint32_t GetKeyColor() const { return m_keyColor; }
    void SetKeyColor(uint32_t color) { m_keyColor = color; }
    const wchar_t* GetFilePath() const { return m_path.c_str(); }
    int GetSystemNumber() const { return m_systemNumber; }
    // 1 when made from a file path, 0 when made from a system number.
    int GetFromFile() const { return m_fromFile; }

private:
    void load(const std::string& path);

    int m_width = 0;
    int m_height = 0;
    uint32_t m_keyColor = 0xFFFFFF;
    std::wstring m_path;
    int m_systemNumber = 0;
    int32_t m_fromFile = 0;
    std::unique_ptr<pl::Canvas> m_dc;
};

// One character of a font.
class ZEB_API CPointSymbolFont : public ZEBGenericMP<CPointSymbolFont>, public CPointSymbol {
public:
    CPointSymbolFont(const wchar_t* fontName, int charCode);
    ~CPointSymbolFont() override;
    int GetType() override { return 3; }

    const wchar_t* getFontName() const { return m_fontName.c_str(); }
    int getCharCode() const { return m_charCode; }
    // The character drawn: the low 16 bits of the character code.
    wchar_t getChar() const { return static_cast<wchar_t>(m_charCode & 0xFFFF); }

    // The font height is the negative size; the escapement is in tenths of a degree.
    // Values from documents are clamped so that the height and escapement stay int32.
    void setFontSize(long size) { m_height = static_cast<int32_t>(-clamp_long(size, 2147483647L)); }
    long getFontSize() const { return -static_cast<long>(m_height); }
    void setFontAngle(long degrees) { m_escapement = static_cast<int32_t>(clamp_long(degrees, 214748364L) * 10); }
    long getFontAngle() const { return m_escapement / 10; }
    int32_t getFontHeight() const { return m_height; }
    int32_t getFontEscapement() const { return m_escapement; }

    // A new font of the face name (the default face stands in for a missing one), height and
    // escapement; the caller's reference keeps it alive. Null only when no face can be opened.
    std::shared_ptr<const pl::Font> createFont() const;

    uint32_t getColor() const { return m_color; }
    void setColor(uint32_t color) { m_color = color; }

private:
    static long clamp_long(long v, long limit) { return v > limit ? limit : v < -limit ? -limit : v; }

    std::wstring m_fontName;
    int m_charCode;
    int32_t m_height = -12;
    int32_t m_escapement = 0;
    uint32_t m_color = 0;
};
