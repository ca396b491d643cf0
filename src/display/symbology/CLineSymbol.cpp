#include "display/symbology/CLineSymbol.h"

#include <cmath>

#include "display/symbology/CLineStyle.h"
#include "display/symbology/OwnedObject.h"

void CLineSymbolPattern::SetLength(int n) {
    // A pattern needs at least one step: MathLine cycles through it.
    if (n < 1) return;
    m_pattern.resize(static_cast<size_t>(n), 0);
}

bool CLineSymbolPattern::GetPointDef(int i) const {
    if (i < 0 || i >= GetLength()) return false;
    return m_pattern[static_cast<size_t>(i)] != 0;
}

void CLineSymbolPattern::SetPointDef(int i, bool on) {
    if (i < 0 || i >= GetLength()) return;
    m_pattern[static_cast<size_t>(i)] = on ? 1 : 0;
}

POINT* CLineSymbolPattern::GetLine(int i) {
    if (i < 0 || i >= GetLineCount()) return nullptr;
    return m_pieces[static_cast<size_t>(i)].data();
}

int CLineSymbolPattern::GetLinePointCount(int i) const {
    if (i < 0 || i >= GetLineCount()) return 0;
    return static_cast<int>(m_pieces[static_cast<size_t>(i)].size());
}

CLineSymbolCartographic::CLineSymbolCartographic() { m_pattern.assign(1, 1); }

namespace {

POINT along(const POINT& a, const POINT& b, double t, double len) {
    double dx = static_cast<double>(b.x) - a.x;
    double dy = static_cast<double>(b.y) - a.y;
    return POINT{pl::saturate_i32(a.x + dx * t / len), pl::saturate_i32(a.y + dy * t / len)};
}

}  // namespace

void CLineSymbolCartographic::MathLine(const POINT* points, int count) {
    ClearMathResult();
    if (points == nullptr || count < 2 || m_pattern.empty()) return;

    // Zero-length segments carry no steps and would divide by zero below.
    std::vector<POINT> p;
    p.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (p.empty() || !(p.back() == points[i])) p.push_back(points[i]);
    const size_t n = p.size();
    if (n < 2) return;

    std::vector<double> len(n - 1);
    double total = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        double dx = static_cast<double>(p[i + 1].x) - p[i].x;
        double dy = static_cast<double>(p[i + 1].y) - p[i].y;
        len[i] = std::sqrt(dx * dx + dy * dy);
        total += len[i];
    }

    // Steps of one pixel along the line; consecutive "on" steps form one piece.
    const size_t period = m_pattern.size();
    size_t k = 0;     // segment of the current position, carried from piece to piece
    double acc = 0;   // length of the segments before k
    double step = 0;
    size_t phase = 0;
    while (step < total) {
        if (m_pattern[phase] == 0) {
            step += 1;
            phase = (phase + 1) % period;
            continue;
        }
        double start = step;
        while (step < total && m_pattern[phase] != 0) {
            step += 1;
            phase = (phase + 1) % period;
        }
        double end = step;

        while (k + 2 < n && start > acc + len[k]) {
            acc += len[k];
            ++k;
        }
        std::vector<POINT> piece;
        piece.push_back(along(p[k], p[k + 1], start - acc, len[k]));
        while (end > acc + len[k] && k + 2 < n) {
            piece.push_back(p[k + 1]);
            acc += len[k];
            ++k;
        }
        // On the last segment the end may lie up to one step beyond the last point.
        piece.push_back(along(p[k], p[k + 1], end - acc, len[k]));
        m_pieces.push_back(std::move(piece));
    }
}

CLineSymbolHash::CLineSymbolHash() = default;

CLineSymbolHash::~CLineSymbolHash() { ZEBReleaseObject(m_lineStyle, 0); }

void CLineSymbolHash::SetLineStyle(CLineStyle* style) { zeb::replace_owned(m_lineStyle, style); }
