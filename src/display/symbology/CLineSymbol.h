#pragma once

#include <cstdint>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "display/symbology/PixelPoint.h"

class CLineStyle;

// One layer of a line style. Width is in pixels, colour 0x00BBGGRR.
class ZEB_API CLineSymbol : public ZEBObject {
public:
    CLineSymbol() = default;
    CLineSymbol(const CLineSymbol&) = delete;
    CLineSymbol& operator=(const CLineSymbol&) = delete;
    ~CLineSymbol() override = default;
    virtual int GetType() = 0;

    int width = 1;
    uint32_t color = 0;
    bool flag = false;
};

class ZEB_API CLineSymbolSimple : public ZEBGenericMP<CLineSymbolSimple>, public CLineSymbol {
public:
    CLineSymbolSimple() = default;
    int GetType() override { return 0; }
};

// A dash pattern of one-pixel steps and the dash pieces MathLine computes. Shared by the
// cartographic and the hash symbol.
class ZEB_API CLineSymbolPattern {
public:
    // n < 1 is ignored; new steps are off.
    void SetLength(int n);
    int GetLength() const { return static_cast<int>(m_pattern.size()); }
    // False outside 0 .. length-1.
    bool GetPointDef(int i) const;
    // Ignored outside the pattern.
    void SetPointDef(int i, bool on);

    int GetLineCount() const { return static_cast<int>(m_pieces.size()); }
    // Null and 0 outside the list.
    POINT* GetLine(int i);
    int GetLinePointCount(int i) const;
    void ClearMathResult() { m_pieces.clear(); }

protected:
    std::vector<uint8_t> m_pattern;
    std::vector<std::vector<POINT>> m_pieces;
};

class ZEB_API CLineSymbolCartographic : public ZEBGenericMP<CLineSymbolCartographic>,
                                        public CLineSymbol,
                                        public CLineSymbolPattern {
public:
    // A continuous line: a pattern of one step, on.
    CLineSymbolCartographic();
    int GetType() override { return 1; }
    // Splits the pixel polyline into the dash pieces of the pattern (GetLine, GetLineCount).
    void MathLine(const POINT* points, int count);
};

// Hatched line: a shell the renderer skips; it owns a nested line style.
class ZEB_API CLineSymbolHash : public ZEBGenericMP<CLineSymbolHash>,
                                public CLineSymbol,
                                public CLineSymbolPattern {
public:
    CLineSymbolHash();
    ~CLineSymbolHash() override;
    int GetType() override { return 2; }
    void MathLine(const POINT* points, int count) {}

    CLineStyle* GetLineStyle() { return m_lineStyle; }
    // Releases the nested style held before; the style handed in is owned from now on.
    void SetLineStyle(CLineStyle* style);

private:
    double m_unused = 0;
    CLineStyle* m_lineStyle = nullptr;
};
