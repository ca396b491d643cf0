#pragma once

#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "display/symbology/PixelPoint.h"

// A feature layer's label settings, plus a list of labels that hosts may fill and read.
class ZEB_API CLabelCache : public ZEBGenericMP<CLabelCache>, public ZEBObject {
public:
    CLabelCache() = default;
    CLabelCache(const CLabelCache&) = delete;
    CLabelCache& operator=(const CLabelCache&) = delete;
    ~CLabelCache() override;

    // Copies text and points. With allow_same false a text already present is refused.
    // The caller keeps its buffers either way.
    void AddLabel(const POINT* points, int pointCount, const wchar_t* text, double angle);
    // Empties the label list; the settings stay.
    void Clear();

    int GetCount() const { return static_cast<int>(m_labels.size()); }
    // Null, null, 0 and 0.0 outside 0 .. count-1.
    const wchar_t* GetLabelString(int index) const;
    const POINT* GetLabelPoints(int index) const;
    int GetLabelPointCount(int index) const;
    double GetLabelAngle(int index) const;

    // Settings, read by the label drawing and read and written by the map document.
    bool allow_same = true;  // false: a text is labelled once, touching lines are joined first
    int font_size = 12;      // the label font height is its negative
    int arrangement = 2;     // line labels: 0 lines broken at blanks, 1 spread characters, 2 along
    int level = 0;           // label pass; higher levels are drawn first

private:
    struct Label {
        std::wstring text;
        std::vector<POINT> points;
        double angle;
    };
    std::vector<Label> m_labels;
};
