/*
 * Checks how a line is cut into dash pieces by an on/off pattern, and how the pattern itself is
 * resized. A pattern entry covers one pixel of distance along the line, and a run of on entries
 * becomes one piece. The pattern must be set before MathLine, which leaves its pieces inside the
 * symbol until the next MathLine or ClearMathResult. Cartographic and hash symbols share the
 * pattern code, but only the cartographic one computes pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/symbology/CLineSymbol.h"

namespace {

using Pts = std::vector<POINT>;

// Copies the pieces out of the symbol, which would replace them on the next MathLine, so that
// whole results compare with ==.
std::vector<Pts> pieces_of(CLineSymbolCartographic& s) {
    std::vector<Pts> out;
    for (int i = 0; i < s.GetLineCount(); ++i) out.emplace_back(s.GetLine(i), s.GetLine(i) + s.GetLinePointCount(i));
    return out;
}

// The length has to come first, because SetPointDef ignores an index outside the current length.
void set_pattern(CLineSymbolPattern& s, const std::string& bits) {
    s.SetLength(static_cast<int>(bits.size()));
    for (size_t i = 0; i < bits.size(); ++i) s.SetPointDef(static_cast<int>(i), bits[i] == '1');
}

TEST(MathLine, DashPieces) {
    struct Case {
        const char* name;
        std::string pattern;
        Pts line;
        std::vector<Pts> pieces;
    };
    // The pattern runs on across corners. With 11110 on two legs of 3 pixels, the four on steps
    // use up the first leg and one pixel of the second, giving (0,0), (3,0), (3,1); one step is
    // off, and the next dash covers (3,2) to (3,3). Points that coincide with their neighbour add
    // no vertex and do not advance the pattern.
    const Case cases[] = {
        {"on on off off", "1100", {{0, 0}, {10, 0}}, {{{0, 0}, {2, 0}}, {{4, 0}, {6, 0}}, {{8, 0}, {10, 0}}}},
        {"continuous corner", "1", {{0, 0}, {5, 0}, {5, 5}}, {{{0, 0}, {5, 0}, {5, 5}}}},
        {"single point", "1", {{3, 3}}, {}},
        {"coincident points", "1", {{3, 3}, {3, 3}, {3, 3}}, {}},
        {"zero-length last segment", "1", {{0, 0}, {3, 4}, {3, 4}}, {{{0, 0}, {3, 4}}}},
        {"zero-length inner segment", "1", {{0, 0}, {5, 0}, {5, 0}, {5, 5}}, {{{0, 0}, {5, 0}, {5, 5}}}},
        {"zero-length segments around a dash", "110", {{0, 0}, {0, 0}, {0, 6}, {0, 6}},
         {{{0, 0}, {0, 2}}, {{0, 3}, {0, 5}}}},
        // 4.24 pixels: the fifth step ends 0.76 beyond (3, 3), which truncates back onto it.
        {"fractional length", "1", {{0, 0}, {3, 3}}, {{{0, 0}, {3, 3}}}},
        {"dash crossing a corner", "11110", {{0, 0}, {3, 0}, {3, 3}}, {{{0, 0}, {3, 0}, {3, 1}}, {{3, 2}, {3, 3}}}},
        {"pattern starting off", "01", {{0, 0}, {4, 0}}, {{{1, 0}, {2, 0}}, {{3, 0}, {4, 0}}}},
        {"pattern all off", "000", {{0, 0}, {9, 0}}, {}},
        {"diagonal truncates toward zero", "1", {{0, 0}, {-3, -3}}, {{{0, 0}, {-3, -3}}}},
    };
    for (const Case& c : cases) {
        CLineSymbolCartographic s;
        set_pattern(s, c.pattern);
        s.MathLine(c.line.data(), static_cast<int>(c.line.size()));
        EXPECT_EQ(pieces_of(s), c.pieces) << c.name;
    }
}

TEST(MathLine, ClearAndRecompute) {
    CLineSymbolCartographic s;
    set_pattern(s, "10");
    Pts line = {{0, 0}, {6, 0}};
    s.MathLine(line.data(), 2);
    // Pattern 10 on 6 pixels draws 0 to 1, 2 to 3 and 4 to 5.
    EXPECT_EQ(s.GetLineCount(), 3);
    s.MathLine(line.data(), 2);  // replaces, does not append
    EXPECT_EQ(s.GetLineCount(), 3);
    EXPECT_EQ(s.GetLine(3), nullptr);
    EXPECT_EQ(s.GetLinePointCount(3), 0);
    EXPECT_EQ(s.GetLine(-1), nullptr);
    s.ClearMathResult();
    EXPECT_EQ(s.GetLineCount(), 0);
    // Clearing an empty result must do no harm, and a null line with a count must leave it empty.
    s.ClearMathResult();
    s.MathLine(nullptr, 5);
    EXPECT_EQ(s.GetLineCount(), 0);
}

TEST(MathLine, PatternLengths) {
    CLineSymbolCartographic carto;
    CLineSymbolHash hash;
    for (CLineSymbolPattern* s : {static_cast<CLineSymbolPattern*>(&carto), static_cast<CLineSymbolPattern*>(&hash)}) {
        // The start length differs: the cartographic symbol begins with one entry that is on, the
        // hash symbol with none.
        int start = s->GetLength();
        // Lengths below 1 are ignored, so a pattern never becomes empty by SetLength.
        s->SetLength(0);
        s->SetLength(-4);
        EXPECT_EQ(s->GetLength(), start);
        s->SetLength(3);
        s->SetPointDef(0, true);
        s->SetPointDef(2, true);
        s->SetPointDef(3, true);  // outside: ignored
        s->SetPointDef(-1, true);
        s->SetLength(6);  // keeps the first entries, new ones are off
        EXPECT_EQ(s->GetLength(), 6);
        const bool expect[] = {true, false, true, false, false, false};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(s->GetPointDef(i), expect[i]) << i;
        EXPECT_FALSE(s->GetPointDef(6));
        EXPECT_FALSE(s->GetPointDef(-1));
        // Shrinking cuts the tail, so entry 2, which was on, now reads as off like any index
        // outside.
        s->SetLength(2);
        EXPECT_EQ(s->GetLength(), 2);
        EXPECT_TRUE(s->GetPointDef(0));
        EXPECT_FALSE(s->GetPointDef(2));
    }
}

TEST(MathLine, HashSymbolIsFullyInitialised) {
    CLineSymbolHash hash;
    EXPECT_EQ(hash.GetType(), 2);
    EXPECT_EQ(hash.width, 1);
    EXPECT_EQ(hash.color, 0u);
    // Unlike the cartographic symbol, a new hash symbol has an empty pattern and no line style.
    EXPECT_EQ(hash.GetLength(), 0);
    EXPECT_FALSE(hash.GetPointDef(0));
    EXPECT_EQ(hash.GetLineCount(), 0);
    EXPECT_EQ(hash.GetLine(0), nullptr);
    EXPECT_EQ(hash.GetLineStyle(), nullptr);
    Pts line = {{0, 0}, {9, 0}};
    hash.MathLine(line.data(), 2);  // hatching is not computed
    EXPECT_EQ(hash.GetLineCount(), 0);
}

}  // namespace
