#pragma once

#include <cstdint>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "display/symbology/CLineStyle.h"
#include "display/symbology/CPointStyle.h"

// Fill colour meaning "outline only": polygons drawn with it are not filled.
constexpr uint32_t kZEBNoFillColor = 0xD5D5D5;

// How one feature is drawn: polygon outline and fill, and the owned point and line styles.
class ZEB_API CStyle : public ZEBGenericMP<CStyle>, public ZEBObject {
public:
    // Line width 1, red outline, green fill, default point and line styles.
    CStyle();
    // Takes the point style over and creates a default line style.
    CStyle(int lineWidth, unsigned long lineColor, unsigned long fillColor, CPointStyle* pointStyle);
    CStyle(const CStyle&) = delete;
    CStyle& operator=(const CStyle&) = delete;
    ~CStyle() override;

    int GetLineWidth() const { return m_lineWidth; }
    void SetLineWidth(int width) { m_lineWidth = width; }
    unsigned long GetLineColor() const { return m_lineColor; }
    void SetLineColor(unsigned long color) { m_lineColor = static_cast<uint32_t>(color); }
    unsigned long GetFillColor() const { return m_fillColor; }
    void SetFillColor(unsigned long color) { m_fillColor = static_cast<uint32_t>(color); }

    CPointStyle* GetPointStyle() { return m_pointStyle; }
    CLineStyle* GetLineStyle() { return m_lineStyle; }
    // Release the style held before; the style handed in is owned from now on.
    void SetPointStyle(CPointStyle* style);
    void SetLineStyle(CLineStyle* style);

private:
    int m_lineWidth;
    uint32_t m_lineColor;
    uint32_t m_fillColor;
    CPointStyle* m_pointStyle;
    CLineStyle* m_lineStyle;
};
