/*
 * Decides which style a feature is drawn with. A simple render has one style, while a group render
 * maps the text of a field to a style and keeps a default beside the map. ZEBChooseRenderStyle
 * picks from either kind, and the styles stay owned by their render.
 */
#include "display/symbology/CRender.h"

#include <cwchar>

#include "base_lib/ZEBBase.h"
#include "display/symbology/CStyle.h"
#include "display/symbology/OwnedObject.h"

CSimpleRender::CSimpleRender() : m_style(new CStyle) {}

CSimpleRender::~CSimpleRender() { ZEBReleaseObject(m_style, 0); }

void CSimpleRender::SetStyle(CStyle* style) { zeb::replace_owned(m_style, style); }

CGroupRender::CGroupRender(int fieldIndex) : m_fieldIndex(fieldIndex), m_defaultStyle(new CStyle) {}

CGroupRender::~CGroupRender() {
    for (CStyle* s : m_styles) ZEBReleaseObject(s, 0);
    ZEBReleaseObject(m_defaultStyle, 0);
}

// Searches from the front for an exact, case-sensitive match. The position found also indexes
// m_styles, so both vectors must keep the same length and order.
int CGroupRender::GetValueIndex(const wchar_t* value) const {
    if (value == nullptr) return -1;
    for (size_t i = 0; i < m_values.size(); ++i)
        if (std::wcscmp(m_values[i].c_str(), value) == 0) return static_cast<int>(i);
    return -1;
}

CStyle* CGroupRender::GetStyle(const wchar_t* value) {
    int i = GetValueIndex(value);
    return i < 0 ? nullptr : m_styles[static_cast<size_t>(i)];
}

CStyle* CGroupRender::GetStyle(int index) {
    if (index < 0 || index >= GetStyleCount()) return nullptr;
    return m_styles[static_cast<size_t>(index)];
}

const wchar_t* CGroupRender::GetValue(int index) const {
    if (index < 0 || index >= GetStyleCount()) return nullptr;
    return m_values[static_cast<size_t>(index)].c_str();
}

void CGroupRender::Add(const wchar_t* value, CStyle* style) {
    if (value == nullptr) return;
    int i = GetValueIndex(value);
    // A value already present keeps its position and only has its style replaced, so values stay
    // unique.
    if (i >= 0) {
        zeb::replace_owned(m_styles[static_cast<size_t>(i)], style);
        return;
    }
    m_values.emplace_back(value);
    m_styles.push_back(style);
}

void CGroupRender::Delete(int index) {
    if (index < 0 || index >= GetStyleCount()) return;
    CStyle* old = m_styles[static_cast<size_t>(index)];
    // Both vectors lose the same position, or the later values would point to the wrong styles.
    m_values.erase(m_values.begin() + index);
    m_styles.erase(m_styles.begin() + index);
    ZEBReleaseObject(old, 0);
}

CStyle* ZEBChooseRenderStyle(CRender* render, const char* cellText) {
    if (render == nullptr) return nullptr;
    if (render->GetType() == RENDER_SIMPLE) return static_cast<CSimpleRender*>(render)->GetStyle();
    // Anything that is not a simple render is taken to be a group render, so a new kind needs its
    // own branch before this cast.
    auto* group = static_cast<CGroupRender*>(render);
    CStyle* style = nullptr;
    if (cellText != nullptr) style = group->GetStyle(zeb::widen(cellText).c_str());
    // A null cell, an unlisted value and a value stored with a null style all end at the group's
    // GetStyle().
    return style != nullptr ? style : group->GetStyle();
}
