#pragma once

#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "display/symbology/CLineSymbol.h"

// Line symbols laid over each other; entry 0 is drawn last, on top.
class ZEB_API CLineStyle : public ZEBGenericMP<CLineStyle>, public ZEBObject {
public:
    // Holds one new simple symbol.
    CLineStyle();
    CLineStyle(const CLineStyle&) = delete;
    CLineStyle& operator=(const CLineStyle&) = delete;
    ~CLineStyle() override;

    int GetLineSymbolCount() const { return static_cast<int>(m_symbols.size()); }
    // Null outside 0 .. count-1.
    CLineSymbol* GetLineSymbol(int index);
    // Appends; the style owns the symbol from now on.
    void AddLineSymbol(CLineSymbol* symbol);
    // False outside the list; otherwise releases the symbol there and stores the new one.
    bool SetLineSymbol(int index, CLineSymbol* symbol);
    // False outside the list; otherwise releases that symbol and closes the gap.
    bool DeleteLineSymbol(int index);
    void Clear();

    // A new style with copies of the symbols; its reference scale is 0.
    CLineStyle* Clone();

    // 0: the default style; 1: black dashes (16 on, 4 off) over a grey band; else null.
    static CLineStyle* GetSystemStyle(int number);

    // When above 0, the renderer scales cartographic widths by reference scale / view scale.
    double GetReferenceScale() const { return m_referenceScale; }
    void SetReferenceScale(double scale) { m_referenceScale = scale; }

private:
    int m_unused1 = 1;
    double m_referenceScale = 0;
    int m_unused2 = 255;
    std::vector<CLineSymbol*> m_symbols;
};
