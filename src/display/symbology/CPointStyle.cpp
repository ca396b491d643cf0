/*
 * Manages a list of owned point symbols, released when they are replaced or cleared and when the
 * style is destroyed. GetSystemStyle returns a new style for each valid number.
 */
#include "display/symbology/CPointStyle.h"

#include "display/symbology/OwnedObject.h"

CPointStyle::CPointStyle() { m_symbols.push_back(new CPointSymbolFeature); }

CPointStyle::~CPointStyle() { Clear(); }

CPointSymbol* CPointStyle::GetPointSymbol(int index) {
    if (index < 0 || index >= GetPointSymbolCount()) return nullptr;
    return m_symbols[static_cast<size_t>(index)];
}

void CPointStyle::AddPointSymbol(CPointSymbol* symbol) { m_symbols.push_back(symbol); }

bool CPointStyle::SetPointSymbol(int index, CPointSymbol* symbol) {
    if (index < 0 || index >= GetPointSymbolCount()) return false;
    zeb::replace_owned(m_symbols[static_cast<size_t>(index)], symbol);
    return true;
}

void CPointStyle::Clear() {
    std::vector<CPointSymbol*> symbols;
    symbols.swap(m_symbols);
    for (CPointSymbol* s : symbols) ZEBReleaseObject(s, 0);
}

CPointStyle* CPointStyle::GetSystemStyle(int number) {
    // Numbers 1 to 100 are reserved; the bitmaps start at 101.
    if (number == 0) return new CPointStyle;
    if (number <= 100) return nullptr;
    auto* style = new CPointStyle;
    // Takes out the feature symbol from the constructor, so that the bitmap is the only entry.
    style->Clear();
    // The bitmap loads in the symbol's constructor; if that fails, the style is still returned,
    // with an empty symbol.
    style->AddPointSymbol(new CPointSymbolBmp(number));
    return style;
}
