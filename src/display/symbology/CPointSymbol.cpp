/*
 * Builds the three kinds of point symbol: a vector figure that owns its element, a bitmap loaded
 * once at construction, and a font character. Both bitmap constructors only work out a path and
 * leave the rest to load.
 */
#include "display/symbology/CPointSymbol.h"

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "display/symbology/CElement.h"
#include "display/symbology/OwnedObject.h"
#include "platform/Canvas.h"

CPointSymbolFeature::CPointSymbolFeature() : m_element(new CElementElliptical(10, 10)) {}

CPointSymbolFeature::~CPointSymbolFeature() { ZEBReleaseObject(m_element, 0); }

void CPointSymbolFeature::SetElement(CElement* element) { zeb::replace_owned(m_element, element); }

CPointSymbolBmp::CPointSymbolBmp(const wchar_t* path) : m_path(path ? path : L""), m_fromFile(1) {
    load(zeb::narrow(m_path.c_str()));
}

CPointSymbolBmp::CPointSymbolBmp(int systemNumber) : m_systemNumber(systemNumber), m_fromFile(0) {
    wchar_t* dir = ZEBBase::CreateCurrentDirectoryWideChar();
    std::string path = zeb::narrow(dir) + "/BmpStyle/" + std::to_string(systemNumber) + ".bmp";
    // The folder name is a separate ZEBMalloc block; it is already copied into path, so it can go
    // now.
    ZEBFree(dir);
    load(path);
}

// Defined here because destroying m_dc needs the full Canvas type, which the header only declares.
CPointSymbolBmp::~CPointSymbolBmp() = default;

void CPointSymbolBmp::load(const std::string& path) {
    // A bitmap that cannot be read leaves the symbol empty, and copies of it draw nothing.
    m_dc = std::make_unique<pl::Canvas>();
    if (!pl::load_bmp(path, m_dc->image()) || m_dc->image().empty()) {
        m_dc->image().reset();
        return;
    }
    // The size is set only after a successful load, so a failed one stays 0 x 0 and IsEmpty
    // returns true.
    m_width = m_dc->width();
    m_height = m_dc->height();
}

CPointSymbolFont::CPointSymbolFont(const wchar_t* fontName, int charCode)
    : m_fontName(fontName ? fontName : L""), m_charCode(charCode) {}

CPointSymbolFont::~CPointSymbolFont() = default;

std::shared_ptr<const pl::Font> CPointSymbolFont::createFont() const {
    pl::FontSpec spec;
    spec.face = m_fontName;
    spec.height = m_height;
    spec.escapement = m_escapement;
    return pl::Font::create(spec);
}
