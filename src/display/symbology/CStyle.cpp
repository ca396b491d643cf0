/*
 * Fills in a style's colours and its two owned sub-styles, releases both on destruction, and swaps
 * either one through a shared helper that stores the new pointer before it releases the old
 * object.
 */
#include "display/symbology/CStyle.h"

#include "display/symbology/OwnedObject.h"

CStyle::CStyle()
    : m_lineWidth(1), m_lineColor(0xFF), m_fillColor(0x00FF00), m_pointStyle(new CPointStyle),
      m_lineStyle(new CLineStyle) {}

CStyle::CStyle(int lineWidth, unsigned long lineColor, unsigned long fillColor, CPointStyle* pointStyle)
    : m_lineWidth(lineWidth), m_lineColor(static_cast<uint32_t>(lineColor)),
      m_fillColor(static_cast<uint32_t>(fillColor)), m_pointStyle(pointStyle), m_lineStyle(new CLineStyle) {}

CStyle::~CStyle() {
    ZEBReleaseObject(m_pointStyle, 0);
    ZEBReleaseObject(m_lineStyle, 0);
}

void CStyle::SetPointStyle(CPointStyle* style) { zeb::replace_owned(m_pointStyle, style); }
void CStyle::SetLineStyle(CLineStyle* style) { zeb::replace_owned(m_lineStyle, style); }
