// Attribute query language on shapefiles written by GDAL: the parse rules, the like
// patterns, indexed against scanned answers, and GDAL's OGR SQL attribute filter as the
// oracle for parenthesised comparisons.
#include <gtest/gtest.h>

#include <ogr_api.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/CQueryFliter.h"
#include "layers/ZEBBTree.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBTqbDriver.h"
#include "layers_test_util.h"

namespace {

// One row of the test table. Its position in the vector is its feature id, and expected answers
// are written as those positions.
struct Row {
    std::string name;
    int pop, kind, code;
    double val;
};

// A point shapefile with NAME (C), POP, KIND, CODE (N without decimals) and VAL (N with
// decimals), one feature per row.
std::string write_table(const std::string& dir, const std::vector<Row>& rows) {
    // The dataset closes when this function returns, so the file is complete by the time a caller
    // opens it.
    const std::string path = dir + "/t.shp";
    auto ds = layers_test::ogr_create(path);
    OGRLayer* l = ds->CreateLayer("t", nullptr, wkbPoint, nullptr);
    OGRFieldDefn name("NAME", OFTString);
    name.SetWidth(16);
    EXPECT_EQ(l->CreateField(&name), OGRERR_NONE);
    for (const char* f : {"POP", "KIND", "CODE"}) {
        OGRFieldDefn d(f, OFTInteger);
        d.SetWidth(9);
        EXPECT_EQ(l->CreateField(&d), OGRERR_NONE);
    }
    OGRFieldDefn v("VAL", OFTReal);
    // Three decimals hold the test values exactly, since they are multiples of 1/8 or 1/4;
    // equality tests on VAL therefore do not depend on rounding.
    v.SetWidth(12);
    v.SetPrecision(3);
    EXPECT_EQ(l->CreateField(&v), OGRERR_NONE);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        OGRFeature f(l->GetLayerDefn());
        f.SetField("NAME", rows[i].name.c_str());
        f.SetField("POP", rows[i].pop);
        f.SetField("KIND", rows[i].kind);
        f.SetField("CODE", rows[i].code);
        f.SetField("VAL", rows[i].val);
        OGRPoint p(double(i), double(i % 7));
        f.SetGeometry(&p);
        EXPECT_EQ(l->CreateFeature(&f), OGRERR_NONE);
    }
    return path;
}

// Owns one layer and releases it at the end of the scope. Copying is forbidden because two owners
// would release the same layer twice.
struct LayerPtr {
    ZEBShapeLayer* p;
    explicit LayerPtr(ZEBShapeLayer* q) : p(q) {}
    ~LayerPtr() { ZEBReleaseObject(p); }
    LayerPtr(const LayerPtr&) = delete;
    LayerPtr& operator=(const LayerPtr&) = delete;
    ZEBShapeLayer* operator->() const { return p; }
};

// Ids through SearchBySQL, or {-1} when the expression does not parse.
std::vector<int> query(ZEBFeatureLayer* layer, const std::wstring& expr) {
    std::vector<int> ids(std::size_t(layer->GetGeometryCount()) + 1, -7);
    int n = -1;
    std::wstring text = expr;
    if (!layer->SearchBySQL(text.data(), ids.data(), n)) return {-1};
    EXPECT_EQ(ids[std::size_t(layer->GetGeometryCount())], -7);  // never past the room
    ids.resize(std::size_t(n));
    return ids;
}

// Every field indexed in a memory store attached to the layer.
void index_all(ZEBShapeLayer* layer, int step) {
    // The previous driver is released only after the layer has been given the new one, so the
    // layer never points to a released driver. If a field fails to index, the ASSERT leaves this
    // helper before the swap.
    ZEBTqbDriver* old = layer->get_tqb_driver();
    ZEBTqbDriver* mem = ZEBTqbDriver::create_tqb_driver(nullptr, 2, false);
    for (unsigned f = 0; f < layer->get_field_count(); ++f)
        ASSERT_GE(ZEBBTreeTqb::build_field_index(layer, f, mem, step), 0);
    layer->set_tqb_driver(mem);
    ZEBReleaseObject(old);
}

// The reference answer: the predicate is applied directly to the rows, and ids come out ascending,
// as the queries are expected to return them. A plain function pointer accepts only lambdas
// without captures.
std::vector<int> where(const std::vector<Row>& rows, bool (*pred)(const Row&)) {
    std::vector<int> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (pred(rows[i])) out.push_back(int(i));
    return out;
}

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The rows cover the cases the tables need: names that differ only in letter case, an
        // underscore that is also a like wildcard, an empty name, and the codes 8 and 16 for the
        // octal and hexadecimal constants.
        rows_ = {{"Main", 150, 3, 8, 1.5},    {"main", 50, 1, 10, 2.25},  {"A", 250, 3, 16, -1.0},
                 {"Mall", 120, 2, 9, 0.125},  {"a_c", 199, 1, 0, 1.5},    {"", 200, 2, 8, 3.0},
                 {"abc", 100, 3, 10, 2.25},   {"Zed", 0, 0, 16, -0.5}};
        path_ = write_table(layers_test::make_temp_dir(), rows_);
    }
    std::vector<Row> rows_;
    std::string path_;
};

TEST_F(QueryTest, ExpressionTable) {
    LayerPtr layer(ZEBShapeLayer::open(path_.c_str()));
    ASSERT_NE(layer.p, nullptr);
    const std::vector<int> bad = {-1};
    struct Case {
        const wchar_t* expr;
        std::vector<int> ids;
    };
    // Text needs single quotes and blanks around the operator, and > is refused on a text field.
    // After a leading group the join must be lower case, and the rest may not be a second group:
    // (KIND = 1) or KIND = 2 parses, while (KIND = 1) or (KIND = 2) does not.
    const std::vector<Case> cases = {
        {L"NAME = 'Main'", {0}},
        {L"NAME like 'ma%'", {0, 1, 3}},
        {L"NAME = Main", bad},
        {L"NAME > 'A'", bad},
        {L"NAME='A'", bad},
        {L"[NAME] = 'A'", bad},
        {L"POP >= 100 and POP < 200 or KIND = 3", where(rows_, [](const Row& r) {
             // Joins without parentheses are expected to group from the right, as a and (b or c).
             // Row 3 (POP 120) passes through the range and row 2 (250) through KIND 3, while row
             // 5 (200, KIND 2) fails both sides of the or.
             return r.pop >= 100 && (r.pop < 200 || r.kind == 3);
         })},
        {L"POP < 200 or KIND = 3 and POP >= 100", where(rows_, [](const Row& r) {
             // Grouped from the right again, as a or (b and c); only row 5 is left out.
             return r.pop < 200 || (r.kind == 3 && r.pop >= 100);
         })},
        {L"(POP < 200 or KIND = 3) and NAME = 'A'", {2}},
        {L"NAME = 'A' and (POP < 200 or KIND = 3)", {2}},
        {L"(KIND = 1) or (KIND = 2)", bad},
        {L"(KIND = 1) or KIND = 2", {1, 3, 4, 5}},
        {L"CODE = 010", {0, 5}},  // a leading 0 reads as octal
        {L"CODE = 0x10", {2, 7}},
        {L"(KIND = 1) AND KIND = 2", bad},  // trailing text after a group
        {L"(KIND = 1) xyz", bad},
        {L"NAME <> 'Main'", {1, 2, 3, 4, 5, 6, 7}},
        {L"VAL = 1.5", {0, 4}},
        {L"VAL > 2", {1, 5, 6}},
        {L"VAL <= -0.5", {2, 7}},
        {L"POP like '1%'", {}},  // like on a number parses and matches nothing
        {L"POP <> 150", {1, 2, 3, 4, 5, 6, 7}},
        // malformed input: unbalanced, unknown field or operator, empty text
        {L"(POP = 1", bad},
        {L"POP = 1)", bad},
        {L"NAME = 'a\"'", bad},
        {L"NOPE = 1", bad},
        {L"POP == 1", bad},
        {L"POP ~ 1", bad},
        {L"", bad},
        {L"   ", bad},
        {L"()", bad},
        {L"and POP = 1", bad},
    };
    for (const Case& c : cases) EXPECT_EQ(query(layer.p, c.expr), c.ids) << zeb::narrow(c.expr);
    // A null expression is refused, and the count is reset from 3 to 0.
    int n = 3;
    EXPECT_FALSE(layer->SearchBySQL(nullptr, nullptr, n));
    EXPECT_EQ(n, 0);

    // Any length: a long value parses; a chain of thousands of operands is refused without
    // exhausting the stack.
    std::wstring longValue = L"NAME = '" + std::wstring(100000, L'x') + L"'";
    // The value is far longer than the 16-character field, so the query parses and finds nothing;
    // the empty list, not {-1}, shows that it parsed.
    EXPECT_EQ(query(layer.p, longValue), std::vector<int>{});
    // Each "POP = 1 or " has 11 characters, so the loop appends 9091 of them before the last
    // operand.
    std::wstring chain;
    while (chain.size() < 100000) chain += L"POP = 1 or ";
    chain += L"POP = 150";
    EXPECT_EQ(query(layer.p, chain), bad);
    // Nested parentheses around a single comparison are accepted at any depth tried here, unlike
    // the long chain: 50000 pairs still give row 0. The unclosed run below is refused.
    std::wstring deep = std::wstring(50000, L'(') + L"POP = 150" + std::wstring(50000, L')');
    EXPECT_EQ(query(layer.p, deep), std::vector<int>{0});
    std::wstring parens(100000, L'(');
    EXPECT_EQ(query(layer.p, parens), bad);
}

TEST(QueryLike, PatternTable) {
    struct Case {
        const wchar_t* input;
        const wchar_t* pattern;
        int result;
    };
    // Letter case is folded for ASCII only, so a capital accented E does not match the small one.
    // Of two closing percent signs at least one character must be left to match: "ab%%" accepts
    // "abc" through the c, while "abc%%" does not.
    const std::vector<Case> cases = {
        {L"abc", L"a_c", 1}, {L"abc", L"A%", 1},   {L"abc", L"%c", 1},    {L"abc", L"abc%", 1},
        {L"abc", L"ab", 0},  {L"abc", L"abc%%", 0}, {L"", L"", 1},        {L"", L"%", 1},
        {L"", L"_", 0},      {L"abc", L"ab%%", 1}, {L"ABC", L"abc", 1},  {L"\u00c9t\u00e9", L"\u00e9%", 0},
        {L"abc", L"%b%", 1}, {L"abc", L"%d%", 0},   {L"abcabc", L"%a%c", 1}, {L"abc", L"___", 1},
        {L"abc", L"____", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CQueryNode::swq_test_like(c.input, c.pattern), c.result)
            << std::wstring(c.input).size() << " " << std::wstring(c.pattern).size();
    // Null input matches nothing, not even the pattern that accepts the empty string.
    EXPECT_EQ(CQueryNode::swq_test_like(nullptr, L"%"), 0);
    // Many wildcards against a long input stay quick (no backtracking blow-up).
    std::wstring input(4000, L'a'), pattern;
    // The input has no b, so the pattern must fail in the end. A matcher that retried every split
    // of 4000 letters among 200 wildcards would not finish in reasonable time.
    for (int i = 0; i < 200; ++i) pattern += L"%a";
    pattern += L"%b";
    EXPECT_EQ(CQueryNode::swq_test_like(input.c_str(), pattern.c_str()), 0);
}

// Random rows and random expressions: the same ids with and without a TQB index on every
// field, whatever the step.
TEST(QueryIndex, SameAnswersWithAndWithoutIndex) {
    std::mt19937 rng(7);
    // The names mix letter case, digits, an accented text, the empty string and the characters _
    // and %, which are wildcards in a pattern but plain text in a row.
    const char* names[] = {"Main", "main", "MAIN", "ma", "mb", "12", "1a", "\xc3\xa9t\xc3\xa9", "", "a_c", "abc", "x%y"};
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back({names[rng() % 12], int(rng() % 60) * 5, int(rng() % 5), int(rng() % 20),
                        double(int(rng() % 40) - 20) / 8});
    const std::string path = write_table(layers_test::make_temp_dir(), rows);
    LayerPtr plain(ZEBShapeLayer::open(path.c_str()));
    LayerPtr indexed(ZEBShapeLayer::open(path.c_str()));
    ASSERT_NE(plain.p, nullptr);
    index_all(indexed.p, 4);

    const wchar_t* ops[] = {L" = ", L" > ", L" < ", L" >= ", L" <= ", L" <> "};
    const wchar_t* textValues[] = {L"'Main'", L"'ma'", L"''", L"'\u00e9t\u00e9'", L"'zz'", L"'12'"};
    const wchar_t* likes[] = {L"'ma%'", L"'MA%'", L"'ma'", L"'1%'", L"'%a%'", L"'_a%'", L"'a_c'", L"'\u00e9%'",
                              L"'12%'", L"'x%%'", L"'%'", L"''"};
    std::vector<std::wstring> atoms;
    for (const wchar_t* op : ops) {
        // Stored values are the multiples of 5 from 0 to 295, so -5 and 400 lie outside the range
        // on either side and 295 is its upper end.
        for (int v : {-5, 0, 100, 145, 150, 295, 400}) atoms.push_back(L"POP" + std::wstring(op) + std::to_wstring(v));
        for (const wchar_t* v : {L"0", L"2", L"010", L"0x3"}) atoms.push_back(L"KIND" + std::wstring(op) + v);
        // VAL runs from -2.5 to 2.375, so both ends are tested; 1e0 tries the exponent form.
        for (const wchar_t* v : {L"-2.5", L"0", L"0.125", L"2.375", L"1e0"}) atoms.push_back(L"VAL" + std::wstring(op) + v);
    }
    for (const wchar_t* v : textValues) {
        atoms.push_back(L"NAME = " + std::wstring(v));
        atoms.push_back(L"NAME <> " + std::wstring(v));
    }
    for (const wchar_t* v : likes) atoms.push_back(L"NAME like " + std::wstring(v));
    // All 120 single comparisons are used, then 300 random combinations of three.
    std::vector<std::wstring> exprs = atoms;
    for (int i = 0; i < 300; ++i) {
        const std::wstring& a = atoms[rng() % atoms.size()];
        const std::wstring& b = atoms[rng() % atoms.size()];
        const std::wstring& c = atoms[rng() % atoms.size()];
        const wchar_t* j1 = rng() % 2 ? L" and " : L" or ";
        const wchar_t* j2 = rng() % 2 ? L" and " : L" or ";
        // Three shapes are built: a flat chain, a leading group and a trailing group. Two groups
        // joined directly are left out, as that form does not parse.
        switch (rng() % 3) {
            case 0: exprs.push_back(a + j1 + b + j2 + c); break;
            case 1: exprs.push_back(L"(" + a + j1 + b + L")" + j2 + c); break;
            default: exprs.push_back(a + j1 + L"(" + b + j2 + c + L")"); break;
        }
    }
    int parsed = 0;
    for (const std::wstring& e : exprs) {
        const auto want = query(plain.p, e);
        EXPECT_EQ(query(indexed.p, e), want) << zeb::narrow(e.c_str());
        // An expression refused by both layers gives {-1} twice and compares equal without testing
        // the index. The check after the loop therefore demands that more than 378 of the 420
        // expressions parse.
        parsed += want != std::vector<int>{-1};
    }
    EXPECT_GT(parsed, int(exprs.size()) * 9 / 10);

    // A tree of another key type than the field is not used; ids the layer does not have
    // and ids stored twice are dropped.
    ZEBTqbDriver* mem = ZEBTqbDriver::create_tqb_driver(nullptr, 2, false);
    char popName[] = "POP";
    ASSERT_EQ(mem->new_tree(popName, 3, 5), 0);  // double keys on an integer field
    // The tree covers POP but holds a single key, 150, with row 0 only; a query that used it would
    // lose every other match.
    ZEBBTreeTqb wrong(mem, 0);
    auto* k = static_cast<ZEBBTreeKeyTqb*>(wrong.create_key(150.0));
    k->add_id(0);
    wrong.add_key(k);
    ZEBReleaseObject(k);
    // Fields are numbered NAME 0, POP 1, KIND 2. The POP tree took number 0 in this store, so KIND
    // must get 1.
    const int kindTree = ZEBBTreeTqb::build_field_index(indexed.p, 1 + 1, mem, 3);  // KIND
    ASSERT_EQ(kindTree, 1);
    for (int node = 0; node < mem->get_node_count(kindTree); ++node) {
        for (int key = 0; key < mem->get_node_key_count(kindTree, node); ++key) {
            // The first id is read before anything is added, then stored twice more. The layer has
            // rows 0 to 299, so 100000 and -3 name no row. The answers below must still equal
            // those of the plain layer.
            const int first = mem->get_key_id(kindTree, node, key, 0);
            for (int id : {100000, -3, first, first}) ASSERT_TRUE(mem->new_key_id(kindTree, node, key, id));
        }
    }
    // As in index_all, the old driver is released only after the layer has the new one.
    ZEBTqbDriver* old = indexed->get_tqb_driver();
    indexed->set_tqb_driver(mem);
    ZEBReleaseObject(old);
    for (const wchar_t* e : {L"POP = 150", L"POP >= 100", L"KIND = 1", L"KIND >= 0", L"KIND < 3 or POP = 5",
                             L"KIND > 1 and KIND < 4"})
        EXPECT_EQ(query(indexed.p, e), query(plain.p, e)) << zeb::narrow(e);
}

// Oracle: GDAL's OGR SQL attribute filter on the same shapefile, for parenthesised
// expressions with the six comparisons and LIKE (ILIKE there: case-insensitive for ASCII).
TEST(QueryOracle, AgreesWithOgrAttributeFilter) {
    std::mt19937 rng(11);
    const char* names[] = {"Main", "main", "Mall", "abc", "Abd", "zz", "Zed", "m1", "q"};
    std::vector<Row> rows;
    // POP is a multiple of 10 and VAL a multiple of 1/4.
    for (int i = 0; i < 200; ++i)
        rows.push_back({names[rng() % 9], int(rng() % 40) * 10, int(rng() % 6), int(rng() % 9) + 1,
                        double(int(rng() % 32)) / 4});
    const std::string path = write_table(layers_test::make_temp_dir(), rows);
    LayerPtr layer(ZEBShapeLayer::open(path.c_str()));
    ASSERT_NE(layer.p, nullptr);
    auto ds = layers_test::ogr_open(path);
    ASSERT_TRUE(ds);
    OGRLayerH ogr = GDALDatasetGetLayer(ds.get(), 0);

    const char* ops[] = {" = ", " > ", " < ", " >= ", " <= ", " <> "};
    auto atom = [&]() -> std::string {
        switch (rng() % 4) {
            // Half of the constants end in 5 and so fall between stored values, which separates >
            // from >= only for the other half.
            case 0: return "POP" + std::string(ops[rng() % 6]) + std::to_string(int(rng() % 40) * 10 + (rng() % 2) * 5);
            case 1: return "KIND" + std::string(ops[rng() % 6]) + std::to_string(rng() % 6);
            case 2: return "VAL" + std::string(ops[rng() % 6]) + std::to_string(double(int(rng() % 32)) / 4);
            default: {
                const char* pats[] = {"'ma%'", "'M%'", "'%d'", "'_a%'", "'abc'", "'main'", "'%'", "'z_'"};
                // OGR SQL compares text case-insensitively, so = and <> take names whose
                // letter case no other name varies.
                if (rng() % 3 == 0) return std::string("NAME ") + (rng() % 2 ? "= " : "<> ") + "'" + names[2 + rng() % 7] + "'";
                // Starting at names[2] skips "Main" and "main", the two names that differ only in
                // letter case.
                return std::string("NAME like ") + pats[rng() % 8];
            }
        }
    };
    for (int i = 0; i < 150; ++i) {
        const std::string a = atom(), b = atom(), c = atom();
        const char* j1 = rng() % 2 ? " and " : " or ";
        const char* j2 = rng() % 2 ? " and " : " or ";
        std::string ours, theirs;
        // Only single comparisons and joins with explicit parentheses are compared. OGR SQL binds
        // and tighter than or, while the query language here groups from the right, so a flat
        // chain could mean two different things.
        switch (i % 3) {
            case 0: ours = theirs = a; break;
            case 1: ours = theirs = "(" + a + j1 + b + ")" + j2 + c; break;
            default: ours = theirs = a + j1 + "(" + b + j2 + c + ")"; break;
        }
        // OGR SQL's LIKE matches letter case exactly; ILIKE is the case-insensitive form.
        for (std::size_t at = theirs.find(" like "); at != std::string::npos; at = theirs.find(" like ", at))
            theirs.replace(at, 6, " ILIKE ");
        ASSERT_EQ(OGR_L_SetAttributeFilter(ogr, theirs.c_str()), OGRERR_NONE) << theirs;
        std::vector<int> want;
        // Reading restarts from the first feature for each new filter.
        OGR_L_ResetReading(ogr);
        while (OGRFeatureH f = OGR_L_GetNextFeature(ogr)) {
            // GDAL numbers shapefile features from 0 in record order, the same numbering as the
            // layer's ids.
            want.push_back(int(OGR_F_GetFID(f)));
            OGR_F_Destroy(f);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(query(layer.p, zeb::widen(ours.c_str())), want) << ours;
    }
}

// The filter classes: restricted searches keep the given order; a join without operands
// accepts every row.
TEST_F(QueryTest, RestrictedSearchAndFilterShapes) {
    LayerPtr layer(ZEBShapeLayer::open(path_.c_str()));
    ASSERT_NE(layer.p, nullptr);
    CQueryFliter* f = CQueryFliter::AnalyzeSQL(layer.p, L"KIND = 3 or KIND = 1");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetType(), QUERY_FLITER_UNION);
    // Rows 6, 4 and 0 have KIND 3, 1 and 3 and are kept in the order given; row 5 has KIND 2, and
    // 99 and -1 are not in the layer.
    int given[] = {6, 5, 4, 0, 99, -1};
    int n = 0;
    int* ids = f->search(given, 6, true, n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::vector<int>(ids, ids + n), (std::vector<int>{6, 4, 0}));
    // The id list is the caller's to free, separately from the filter.
    ZEBFree(ids);
    ZEBReleaseObject(f);
    CQueryJoinFliter empty(layer.p);
    EXPECT_TRUE(empty.IsTrue(nullptr));
    EXPECT_FALSE(empty.HasTree());
    wchar_t left[64], right[64];
    int kind = -1;
    // Splits at the join after the leading group, drops the group's parentheses and reports or as
    // kind 2. The caller supplies the buffers, which must be large enough for both sides.
    EXPECT_TRUE(CQueryFliter::SplitExp(L"(A = 1) or B = 2", left, right, kind));
    EXPECT_EQ(kind, 2);
    EXPECT_STREQ(left, L"A = 1");
    EXPECT_STREQ(right, L"B = 2");
    wchar_t out[64];
    // Outer blanks and both pairs of enclosing parentheses are removed.
    CQueryFliter::SimpleExp(L"  ((A = 1))  ", out);
    EXPECT_STREQ(out, L"A = 1");
}

}  // namespace

namespace {

// A damaged N.tqb beside the shapefile: structural damage is refused when the layer opens
// (queries then scan); any byte changed at random never crashes a query or a search.
TEST(QueryIndex, DamagedIndexFilesBesideTheShapefile) {
    std::vector<Row> rows;
    for (int i = 0; i < 60; ++i) rows.push_back({i % 2 ? "odd" : "even", i * 10, i % 4, i % 7, i / 4.0});
    const std::string dir = layers_test::make_temp_dir();
    const std::string path = write_table(dir, rows);
    const std::string tqb = dir + "/t.tqb";
    {
        LayerPtr layer(ZEBShapeLayer::open(path.c_str()));
        ZEBTqbDriver* file = ZEBTqbDriver::create_tqb_driver(tqb.c_str(), 1, true);
        for (unsigned f = 0; f < layer->get_field_count(); ++f)
            ASSERT_GE(ZEBBTreeTqb::build_field_index(layer.p, f, file, 3), 0);
        // The driver is released before the index file is read as the undamaged reference.
        ZEBReleaseObject(file);
    }
    const auto good = layers_test::read_all(tqb);
    const std::vector<std::wstring> exprs = {L"POP >= 100", L"KIND = 1 or NAME = 'odd'", L"VAL < 3.5",
                                             L"NAME like 'e%'", L"CODE <= 3 and KIND > 1"};
    std::vector<std::vector<int>> want;
    {
        LayerPtr layer(ZEBShapeLayer::open(path.c_str()));
        // Opening the shapefile must pick up t.tqb by itself. The wanted answers thus come from
        // the intact index, and the scans below are compared with them.
        ASSERT_NE(layer->get_tqb_driver(), nullptr);
        for (const auto& e : exprs) want.push_back(query(layer.p, e));
    }
    // The file starts with a 4-byte tree count and one 4-byte length for each of the five trees,
    // so the first tree begins at byte 24.
    const std::size_t t0 = 4 + 4 * 5;  // five trees: the first tree block
    auto put = [&](std::size_t at, int32_t v) {
        // Each damaged version is a fresh copy with one 32-bit value replaced.
        auto b = good;
        zeb::put_i32le(b.data() + at, v);
        return b;
    };
    const std::vector<std::vector<unsigned char>> refused = {
        {},
        {1, 0, 0},
        std::vector<unsigned char>(good.begin(), good.end() - 1),
        put(0, 1000),      // tree count
        put(4, 3),         // tree length below a head
        put(4, 1 << 30),   // past the file
        put(t0 + 16, -1),       // node count
        put(t0 + 20, 1 << 20),  // root beyond the nodes
        put(t0 + 24 + 4, 4),    // node length below its fixed part
    };
    for (std::size_t c = 0; c < refused.size(); ++c) {
        layers_test::write_all(tqb, refused[c]);
        // The shapefile itself must still open; only the index is turned down, and the same
        // answers then come from a scan.
        LayerPtr layer(ZEBShapeLayer::open(path.c_str()));
        ASSERT_NE(layer.p, nullptr);
        EXPECT_EQ(layer->get_tqb_driver(), nullptr) << c;
        for (std::size_t i = 0; i < exprs.size(); ++i) EXPECT_EQ(query(layer.p, exprs[i]), want[i]) << c;
    }
    std::mt19937 rng(1);
    for (int round = 0; round < 60; ++round) {
        auto b = good;
        // Three random bytes may still leave an index that is accepted but holds other keys or
        // ids, so the answers are not compared with the right ones. Only what must hold for any
        // index is checked: ids ascending and none repeated.
        for (int k = 0; k < 3; ++k) b[rng() % b.size()] = static_cast<unsigned char>(rng());
        layers_test::write_all(tqb, b);
        LayerPtr layer(ZEBShapeLayer::open(path.c_str()));
        ASSERT_NE(layer.p, nullptr);
        for (const auto& e : exprs) {
            const auto got = query(layer.p, e);
            EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
            EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end());
        }
    }
}

}  // namespace

namespace {

// An index built for a field is kept in N.tqb and used by the reopened layer.
TEST_F(QueryTest, AttributeIndexKeptBesideTheShapefile) {
    {
        LayerPtr layer(ZEBShapeLayer::open(path_.c_str()));
        // An unknown field and a step of 2 are refused, while steps 3 and 5 are accepted below.
        EXPECT_FALSE(layer->build_attribute_index("NOPE"));
        EXPECT_FALSE(layer->build_attribute_index("POP", 2));
        ASSERT_TRUE(layer->build_attribute_index("POP"));
        ASSERT_TRUE(layer->build_attribute_index("NAME", 3));
        ASSERT_TRUE(layer->build_attribute_index("POP", 5));  // rebuilt in place of the first
        // POP was indexed twice but counts once, because the second build replaces the first; NAME
        // is the other tree.
        EXPECT_EQ(layer->get_tqb_driver()->get_tree_count(), 2);
    }
    LayerPtr layer(ZEBShapeLayer::open(path_.c_str()));
    ASSERT_NE(layer->get_tqb_driver(), nullptr);
    ZEBBTree* tree = layer->get_btree("POP");
    ASSERT_NE(tree, nullptr);
    // Step 5 shows that the rebuilt POP tree is the one that was kept. get_btree returns an object
    // the caller releases.
    EXPECT_EQ(tree->get_step(), 5);
    ZEBReleaseObject(tree);
    // A field without an index gives null rather than another field's tree.
    EXPECT_EQ(layer->get_btree("KIND"), nullptr);
    EXPECT_EQ(query(layer.p, L"POP >= 150"), (std::vector<int>{0, 2, 4, 5}));
    // The pattern gives rows 0, 1 and 3, and POP below 60 gives rows 1 and 7; row 1 meets both
    // conditions and is listed once.
    EXPECT_EQ(query(layer.p, L"NAME like 'ma%' or POP < 60"), (std::vector<int>{0, 1, 3, 7}));
}

}  // namespace
