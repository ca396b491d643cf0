#pragma once

#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

class CStyle;

// Kind code of a render.
enum RenderType { RENDER_SIMPLE = 0, RENDER_GROUP = 1 };

// Chooses the style a feature layer draws each feature with.
class ZEB_API CRender : public ZEBObject {
public:
    CRender() = default;
    CRender(const CRender&) = delete;
    CRender& operator=(const CRender&) = delete;
    ~CRender() override = default;
    virtual RenderType GetType() = 0;
};

// Every feature with one owned style.
class ZEB_API CSimpleRender : public ZEBGenericMP<CSimpleRender>, public CRender {
public:
    CSimpleRender();
    ~CSimpleRender() override;
    RenderType GetType() override { return RENDER_SIMPLE; }

    CStyle* GetStyle() { return m_style; }
    // Releases the style held before; the style handed in is owned from now on.
    void SetStyle(CStyle* style);

private:
    CStyle* m_style;
};

// Unique-value classification: the exact text of one attribute field picks a class style;
// features without a class use the default style.
class ZEB_API CGroupRender : public ZEBGenericMP<CGroupRender>, public CRender {
public:
    explicit CGroupRender(int fieldIndex);
    ~CGroupRender() override;
    RenderType GetType() override { return RENDER_GROUP; }

    int GetFieldIndex() const { return m_fieldIndex; }
    int GetStyleCount() const { return static_cast<int>(m_values.size()); }

    // Index of the class whose value equals value exactly (case-sensitive), or -1.
    int GetValueIndex(const wchar_t* value) const;
    // Style of the class with that value, or null (callers then draw with GetStyle()).
    CStyle* GetStyle(const wchar_t* value);
    CStyle* GetStyle() { return m_defaultStyle; }
    // Null outside 0 .. count-1.
    CStyle* GetStyle(int index);
    const wchar_t* GetValue(int index) const;

    // Replaces the style of an existing class (releasing the old one) or appends a class
    // with a copy of value. The render owns the style from then on; a null value is ignored.
    void Add(const wchar_t* value, CStyle* style);
    // An index outside 0 .. count-1 is ignored.
    void Delete(int index);

private:
    int m_fieldIndex;
    std::vector<std::wstring> m_values;
    std::vector<CStyle*> m_styles;
    CStyle* m_defaultStyle;
};

// The style a layer draws one feature with. cellText is the UTF-8 text of the render's field
// (GetFieldIndex) in the feature's row; it is only read for a group render and may be null.
// Returns null only when the render (or its chosen style) is null.
ZEB_API CStyle* ZEBChooseRenderStyle(CRender* render, const char* cellText);
