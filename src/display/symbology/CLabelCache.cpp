/*
 * Keeps copies of label texts, points and angles in one list that is filled by AddLabel and read
 * by index. The returned pointers lead into that list, so they must not be kept across AddLabel or
 * Clear.
 */
#include "display/symbology/CLabelCache.h"

#include <cwchar>

CLabelCache::~CLabelCache() { Clear(); }

void CLabelCache::AddLabel(const POINT* points, int pointCount, const wchar_t* text, double angle) {
    const wchar_t* t = text ? text : L"";
    if (!allow_same) {
        // Only the text is compared, exactly and with case; a label with other points or another
        // angle is still refused. A null text counts as an empty one.
        for (const Label& l : m_labels)
            if (std::wcscmp(l.text.c_str(), t) == 0) return;
    }
    Label label{t, {}, angle};
    if (points != nullptr && pointCount > 0) label.points.assign(points, points + pointCount);
    m_labels.push_back(std::move(label));
}

void CLabelCache::Clear() { std::vector<Label>().swap(m_labels); }

const wchar_t* CLabelCache::GetLabelString(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_labels[static_cast<size_t>(index)].text.c_str();
}

const POINT* CLabelCache::GetLabelPoints(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    const auto& pts = m_labels[static_cast<size_t>(index)].points;
    // A label added without points gives null here, although its index is valid.
    return pts.empty() ? nullptr : pts.data();
}

int CLabelCache::GetLabelPointCount(int index) const {
    if (index < 0 || index >= GetCount()) return 0;
    return static_cast<int>(m_labels[static_cast<size_t>(index)].points.size());
}

double CLabelCache::GetLabelAngle(int index) const {
    if (index < 0 || index >= GetCount()) return 0.0;
    return m_labels[static_cast<size_t>(index)].angle;
}
