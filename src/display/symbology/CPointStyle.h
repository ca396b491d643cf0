#pragma once

#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "display/symbology/CPointSymbol.h"

// Point symbols laid over each other; entry 0 is drawn last, on top.
class ZEB_API CPointStyle : public ZEBGenericMP<CPointStyle>, public ZEBObject {
public:
    // Holds one new feature symbol.
    CPointStyle();
    CPointStyle(const CPointStyle&) = delete;
    CPointStyle& operator=(const CPointStyle&) = delete;
    ~CPointStyle() override;

    int GetPointSymbolCount() const { return static_cast<int>(m_symbols.size()); }
    // Null outside 0 .. count-1.
    CPointSymbol* GetPointSymbol(int index);
    // Appends; the style owns the symbol from now on.
    void AddPointSymbol(CPointSymbol* symbol);
    // False outside the list; otherwise releases the symbol there and stores the new one.
    bool SetPointSymbol(int index, CPointSymbol* symbol);
    void Clear();

    // 0: the default style; 101 and above: the system bitmap of that number; else null.
    static CPointStyle* GetSystemStyle(int number);

private:
    std::vector<CPointSymbol*> m_symbols;
};
