/*
 * Manages a list of owned line symbols: whatever is added or set is released by the style when it
 * is replaced, deleted or cleared. Clone builds an independent style by copying each symbol
 * according to its GetType, and GetSystemStyle assembles the built-in ones. Both start from a new
 * style, whose constructor already puts in a simple symbol.
 */
#include "display/symbology/CLineStyle.h"

#include "display/symbology/OwnedObject.h"

CLineStyle::CLineStyle() { m_symbols.push_back(new CLineSymbolSimple); }

CLineStyle::~CLineStyle() { Clear(); }

CLineSymbol* CLineStyle::GetLineSymbol(int index) {
    if (index < 0 || index >= GetLineSymbolCount()) return nullptr;
    return m_symbols[static_cast<size_t>(index)];
}

void CLineStyle::AddLineSymbol(CLineSymbol* symbol) { m_symbols.push_back(symbol); }

bool CLineStyle::SetLineSymbol(int index, CLineSymbol* symbol) {
    if (index < 0 || index >= GetLineSymbolCount()) return false;
    zeb::replace_owned(m_symbols[static_cast<size_t>(index)], symbol);
    return true;
}

bool CLineStyle::DeleteLineSymbol(int index) {
    if (index < 0 || index >= GetLineSymbolCount()) return false;
    // The entry leaves the list before its release, so the list does not hold a released symbol.
    CLineSymbol* old = m_symbols[static_cast<size_t>(index)];
    m_symbols.erase(m_symbols.begin() + index);
    m_symbols.shrink_to_fit();
    ZEBReleaseObject(old, 0);
    return true;
}

void CLineStyle::Clear() {
    std::vector<CLineSymbol*> symbols;
    // The member list is emptied first, so nothing run by a release can reach an already released
    // symbol through it.
    symbols.swap(m_symbols);
    for (CLineSymbol* s : symbols) ZEBReleaseObject(s, 0);
}

namespace {

template <class T>
T* copy_pattern_symbol(T& from) {
    auto* to = new T;
    to->width = from.width;
    to->color = from.color;
    // The length must be set before the steps, because SetPointDef ignores an index outside the
    // pattern. An empty source pattern leaves the copy with the pattern its constructor gave it.
    to->SetLength(from.GetLength());
    for (int i = 0; i < from.GetLength(); ++i) to->SetPointDef(i, from.GetPointDef(i));
    return to;
}

}  // namespace

CLineStyle* CLineStyle::Clone() {
    auto* copy = new CLineStyle;
    // Removes the simple symbol the constructor added, which would otherwise stay as entry 0 on
    // top of the copies.
    copy->Clear();
    for (CLineSymbol* s : m_symbols) {
        // Null entries are dropped, so later symbols can have a lower index in the copy.
        if (s == nullptr) continue;
        switch (s->GetType()) {
            case 0: {
                auto* simple = new CLineSymbolSimple;
                simple->width = s->width;
                simple->color = s->color;
                copy->AddLineSymbol(simple);
                break;
            }
            case 1:
                copy->AddLineSymbol(copy_pattern_symbol(*static_cast<CLineSymbolCartographic*>(s)));
                break;
            case 2: {
                // A hash copy keeps width, colour, pattern and a copy of its nested style.
                auto* from = static_cast<CLineSymbolHash*>(s);
                CLineSymbolHash* hash = copy_pattern_symbol(*from);
                // A hash symbol that nests this very style would make Clone call itself without
                // end, so its copy gets no nested style.
                if (from->GetLineStyle() != nullptr && from->GetLineStyle() != this)
                    hash->SetLineStyle(from->GetLineStyle()->Clone());
                copy->AddLineSymbol(hash);
                break;
            }
            default:
                break;
        }
    }
    return copy;
}

CLineStyle* CLineStyle::GetSystemStyle(int number) {
    if (number == 0) return new CLineStyle;
    if (number != 1) return nullptr;
    auto* style = new CLineStyle;
    style->Clear();
    // Black 16-on 4-off dashes on top of a grey band of width 5 (entry 1 is drawn first).
    auto* dash = new CLineSymbolCartographic;
    dash->width = 1;
    dash->color = 0;
    dash->SetLength(20);
    // Steps 0 to 15 are switched on and 16 to 19 off, so the pattern repeats every 20 pixels.
    for (int i = 0; i < 20; ++i) dash->SetPointDef(i, i < 16);
    auto* band = new CLineSymbolSimple;
    band->width = 5;
    band->color = 0xA8A8A8;
    style->AddLineSymbol(dash);
    style->AddLineSymbol(band);
    return style;
}
