/*
 * Parses a filter expression into a tree and finds the features that satisfy it. Text is split at
 * its connectives until plain comparisons remain; each becomes a leaf holding its field's position
 * and the converted value, and a pair owns its two halves. A search uses the layer's B-trees when
 * both halves of a pair have one, and otherwise reads rows and tests them with IsTrue. Indexed
 * answers are put into scan order, so that both routes list ids alike. Ids travel in ZEBMalloc
 * blocks that the receiver frees.
 */
#include "layers/CQueryFliter.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBBTree.h"
#include "layers/ZEBFeatureLayer.h"

namespace {

using View = std::wstring_view;

// Connectives nest one filter per operand; beyond this depth an expression is refused
// rather than risking the stack.
constexpr int kMaxDepth = 2000;

// Removes blanks only, not tabs. The result is still a view into the caller's text, which must
// outlive it.
View trim(View v) {
    while (!v.empty() && v.front() == L' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == L' ') v.remove_suffix(1);
    return v;
}

// Compares totals, not order: ")(" passes here and is left for the later steps to refuse.
bool check(View v) {
    long round = 0, square = 0, quotes = 0;
    for (wchar_t c : v) {
        if (c == L'(') ++round;
        else if (c == L')') --round;
        else if (c == L'[') ++square;
        else if (c == L']') --square;
        else if (c == L'"') ++quotes;
    }
    return round == 0 && square == 0 && quotes % 2 == 0;
}

// Blanks and outer parentheses off, as long as the text begins with "(" and ends with ")"
// (whether they pair is not examined: "(A) or (B)" loses both and then fails the check).
View simple(View v) {
    v = trim(v);
    while (v.size() >= 2 && v.front() == L'(' && v.back() == L')') v = trim(v.substr(1, v.size() - 2));
    return v;
}

// Cuts off the first operand and sets kind to 0 for a single operand, 1 for "and", 2 for "or". "(a
// = 1) or b = 2" gives "a = 1", 2 and "b = 2". Every false return leaves kind at 0 and right
// empty.
bool split(View text, View& left, View& right, int& kind) {
    kind = 0;
    right = View();
    if (!text.empty() && text.front() == L'(') {
        int depth = 1;
        std::size_t close = View::npos;
        // Finds the parenthesis that closes the first one by depth, so connectives inside the
        // group are not seen at this level.
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] == L'(') ++depth;
            else if (text[i] == L')' && --depth == 0) {
                close = i;
                break;
            }
        }
        if (close == View::npos) return false;
        left = text.substr(1, close - 1);
        const View rest = trim(text.substr(close + 1));
        if (rest.substr(0, 3) == L"or ") {
            kind = 2;
            right = rest.substr(3);
        } else if (rest.substr(0, 4) == L"and ") {
            kind = 1;
            right = rest.substr(4);
        } else if (!rest.empty()) {
            return false;  // trailing text after a group is an error, not silently dropped
        }
        return true;
    }
    const std::size_t orAt = text.find(L" or ");
    const std::size_t andAt = text.find(L" and ");
    if (orAt == View::npos && andAt == View::npos) {
        left = text;
        return true;
    }
    // The leftmost connective splits, whichever it is, and the rest goes right, so "and" does not
    // bind tighter than "or": "a = 1 and b = 2 or c = 3" means a = 1 and (b = 2 or c = 3).
    if (andAt != View::npos && (orAt == View::npos || andAt < orAt)) {
        if (text.size() <= 5 || trim(text.substr(5)).size() <= 3) return false;
        left = text.substr(0, andAt);
        right = text.substr(andAt + 5);
        kind = 1;
    } else {
        if (text.size() <= 4 || trim(text.substr(4)).size() <= 2) return false;
        left = text.substr(0, orAt);
        right = text.substr(orAt + 4);
        kind = 2;
    }
    return true;
}

// The buffer's size is not known here. Since v is part of the input, room for the whole input plus
// its terminator is enough.
void copy_out(View v, wchar_t* out) {
    if (!out) return;
    std::wmemcpy(out, v.data(), v.size());
    out[v.size()] = L'\0';
}

// Null with found 0 stands for an empty list and equally for a failed allocation; callers cannot
// tell them apart.
int* to_block(const std::vector<int>& ids, int& found) {
    found = 0;
    if (ids.empty()) return nullptr;
    auto* block = static_cast<int*>(ZEBMalloc(ids.size() * sizeof(int)));
    if (!block) return nullptr;
    std::memcpy(block, ids.data(), ids.size() * sizeof(int));
    found = int(ids.size());
    return block;
}

// Takes the block over and frees it. The count is a reference because callers write
// from_block(search(..., n), n), and arguments may be evaluated in either order: passed by value,
// n could be read before the search has set it.
std::vector<int> from_block(int* block, const int& n) {  // n read after block is made
    std::vector<int> v;
    if (block && n > 0) v.assign(block, block + n);
    ZEBFree(block);
    return v;
}

// Ids in the order a scan would give: the given ids in their order (restrict), else
// ascending; each once, and only features the layer has.
std::vector<int> in_scan_order(std::vector<int> hits, int* ids, int count, bool restrict, int features) {
    // Sorted and unique, without a pass over every feature: an indexed answer costs what
    // it finds, not the size of the layer.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    // Cuts off ids outside the layer: hits 7, 2, 2, -1 with 5 features sort to -1, 2, 7 once
    // duplicates are gone, and only 2 remains.
    auto first = std::lower_bound(hits.begin(), hits.end(), 0);
    auto last = std::lower_bound(hits.begin(), hits.end(), features);
    if (!restrict) return std::vector<int>(first, last);
    // Walking the given list keeps its order, and an id listed twice comes out twice, just as
    // scan_rows would give it.
    std::vector<int> out;
    for (int i = 0; ids && i < count; ++i)
        if (std::binary_search(first, last, ids[i])) out.push_back(ids[i]);
    return out;
}

// Doubles are compared exactly, without a tolerance; index_search relies on this when it tests its
// candidates again.
template <class T>
bool compare(int op, T cell, T value) {
    switch (op) {
        case QUERY_OP_EQUAL: return cell == value;
        case QUERY_OP_GREATER: return cell > value;
        case QUERY_OP_SMALLER: return cell < value;
        case QUERY_OP_NOT_EQUAL: return cell != value;
        case QUERY_OP_GREATER_EQUAL: return cell >= value;
        case QUERY_OP_SMALLER_EQUAL: return cell <= value;
        default: return false;  // like on a number
    }
}

// The candidates whose rows pass the test: the given ids (restrict) or every feature.
template <class Test>
int* scan_rows(ZEBFeatureLayer* layer, int* ids, int count, bool restrict, int& found, Test test) {
    std::vector<int> out;
    const int features = layer->GetGeometryCount();
    // Ids outside the layer are skipped, and a row that cannot be had counts as a failed test.
    // Each row is released before the next is fetched.
    auto one = [&](int id) {
        if (id < 0 || id >= features) return;
        ZEBDataRow* row = layer->get_datarow(unsigned(id));
        if (row && test(row)) out.push_back(id);
        ZEBReleaseObject(row);
    };
    if (restrict) {
        for (int i = 0; ids && i < count; ++i) one(ids[i]);
    } else {
        for (int i = 0; i < features; ++i) one(i);
    }
    return to_block(out, found);
}

}  // namespace

// ---- parsing ----------------------------------------------------------------------------

struct CQueryParser {
    static CQueryFliter* analyze(ZEBFeatureLayer* layer, View text, int depth) {
        // A plain chain of n operands nests to depth n - 1, so 2001 operands still parse and 2002
        // do not. The balance check runs again on every level, which is how a wrongly stripped "A)
        // or (B" is caught: its halves "A)" and "(B" are each unbalanced.
        if (depth > kMaxDepth || !check(text)) return nullptr;
        View left, right;
        int kind;
        if (!split(simple(text), left, right, kind)) return nullptr;
        if (kind == 0) {
            auto* f = new CQuerySimpleFliter(layer);
            f->m_node = new CQueryNode(layer);
            if (f->m_node->Analyze(left)) return f;
            ZEBReleaseObject(f);
            return nullptr;
        }
        CQueryFliter* l = analyze(layer, left, depth + 1);
        // The right half is not parsed once the left has failed. Whichever half did succeed is
        // released below, so a refused expression leaves no filters behind.
        CQueryFliter* r = l ? analyze(layer, right, depth + 1) : nullptr;
        if (!l || !r) {
            ZEBReleaseObject(l);
            ZEBReleaseObject(r);
            return nullptr;
        }
        CQueryPairFliter* f = kind == 1 ? static_cast<CQueryPairFliter*>(new CQueryJoinFliter(layer))
                                        : static_cast<CQueryPairFliter*>(new CQueryUnionFliter(layer));
        // From here the pair owns both halves and releases them in its destructor.
        f->m_left = l;
        f->m_right = r;
        return f;
    }
};

CQueryFliter* CQueryFliter::AnalyzeSQL(ZEBFeatureLayer* layer, const wchar_t* expression) {
    if (!layer || !expression) return nullptr;
    return CQueryParser::analyze(layer, View(expression), 0);
}

bool CQueryFliter::CheckExp(const wchar_t* text) { return text && check(View(text)); }

void CQueryFliter::SimpleExp(const wchar_t* in, wchar_t* out) {
    if (!in) {
        if (out) *out = L'\0';
        return;
    }
    copy_out(simple(View(in)), out);
}

// Works on the text as it stands, without the balance check or the stripping of outer parentheses
// that AnalyzeSQL does. On false the two buffers are not written.
bool CQueryFliter::SplitExp(const wchar_t* expression, wchar_t* left, wchar_t* right, int& kind) {
    kind = 0;
    if (!expression) return false;
    View l, r;
    if (!split(View(expression), l, r, kind)) return false;
    copy_out(l, left);
    copy_out(r, right);
    return true;
}

bool CQuerySimpleFliter::Analyze(const wchar_t* text) {
    // The old node is gone even if the new text fails to parse; the filter then holds the failed
    // node, not the earlier comparison.
    ZEBReleaseObject(m_node);
    m_node = new CQueryNode(m_layer);
    return text && m_node->Analyze(text);
}

// A side that fails to parse stays null while the other is kept. HasTree is then false, so a
// search scans, and IsTrue treats the null side as true for "and" and as false for "or".
bool CQueryPairFliter::Analyze(const wchar_t* left, const wchar_t* right) {
    ZEBReleaseObject(m_left);
    ZEBReleaseObject(m_right);
    m_left = AnalyzeSQL(m_layer, left);
    m_right = AnalyzeSQL(m_layer, right);
    return m_left && m_right;
}

bool CQueryNode::Analyze(const wchar_t* text) { return text && Analyze(View(text)); }

bool CQueryNode::Analyze(View text) {
    struct Op {
        const wchar_t* text;
        int code;
    };
    static const Op ops[] = {{L" = ", QUERY_OP_EQUAL},          {L" > ", QUERY_OP_GREATER},
                             {L" < ", QUERY_OP_SMALLER},        {L" >= ", QUERY_OP_GREATER_EQUAL},
                             {L" <= ", QUERY_OP_SMALLER_EQUAL}, {L" <> ", QUERY_OP_NOT_EQUAL},
                             {L" like ", QUERY_OP_LIKE}};
    // The operators are searched with their blanks, so " > " is not found in " >= ", and "a=1" has
    // no operator at all and is refused.
    std::size_t at[7];
    for (int i = 0; i < 7; ++i) {
        at[i] = text.find(ops[i].text);
        if (at[i] == 0) at[i] = View::npos;  // an operator in front of every field name
    }
    // The choice order of the language: later operators may replace an earlier choice.
    int chosen = -1;
    auto take = [&](int i) { chosen = i; };
    // The order of these lines is the rule. An unconditional take wins by being present, while " <
    // " and " >= " also depend on position: in "A = 'x < y'" the " = " is at 1 and " < " at 6, so
    // equality stays.
    if (at[0] != View::npos) take(0);
    if (at[1] != View::npos) take(1);
    if (at[2] != View::npos && (chosen < 0 || at[2] < at[chosen])) take(2);
    if (at[3] != View::npos && (chosen < 0 || at[3] <= at[chosen])) take(3);
    if (at[4] != View::npos) take(4);
    if (at[5] != View::npos) take(5);
    if (at[6] != View::npos) take(6);
    if (chosen < 0) return false;
    m_operator = ops[chosen].code;
    const View field = trim(text.substr(0, at[chosen]));
    View value = trim(text.substr(at[chosen] + std::wcslen(ops[chosen].text)));

    // Field names are compared as narrow bytes, case-sensitively, and the first match wins.
    m_fieldName = zeb::narrow(std::wstring(field).c_str());
    m_field = -1;
    const unsigned n = m_layer->get_field_count();
    for (unsigned i = 0; i < n; ++i) {
        const char* name = m_layer->get_field_name(i);
        if (name && m_fieldName == name) {
            m_field = int(i);
            break;
        }
    }
    if (m_field < 0) return false;
    m_kind = zeb::field_value_kind(m_layer->get_field_type(unsigned(m_field)),
                                   m_layer->get_field_decimal(unsigned(m_field)));
    // Kind 0 is text: it has no ordering operators and its value must stand in single quotes. The
    // size test stops a lone quote from serving as both ends, while '' gives an empty value.
    if (m_kind == 0) {
        if (m_operator == QUERY_OP_GREATER || m_operator == QUERY_OP_SMALLER || m_operator == QUERY_OP_GREATER_EQUAL ||
            m_operator == QUERY_OP_SMALLER_EQUAL)
            return false;
        if (value.size() < 2 || value.front() != L'\'' || value.back() != L'\'') return false;
        value = value.substr(1, value.size() - 2);
    }
    m_value.assign(value);
    m_valueBytes = zeb::narrow(m_value.c_str());
    // Both numeric forms are converted once here, so that testing a row only has to convert its
    // cell; IsTrue picks the form by kind.
    m_int = zeb::read_auto_int(m_value.c_str());
    m_double = zeb::read_plain_double(m_value.c_str());
    return true;
}

// The pattern has to cover the whole input: "_" takes one character, "%" a run of any length, and
// A to Z match without regard to case. The result is 1 or 0.
int CQueryNode::swq_test_like(const wchar_t* input, const wchar_t* pattern) {
    if (!input || !pattern) return 0;
    const std::size_t n = std::wcslen(input), m = std::wcslen(pattern);
    auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; };
    // f[j] = match(input[i..], pattern[j..]) for the current i, g[j] = any match of
    // pattern[j..] from a position >= i that still has input left. Rows go from the end of
    // the input back, so the cost is n * m, without the backtracking blow-up.
    std::vector<char> f(m + 1), g(m + 1, 0), next(m + 1);
    // The row for exhausted input: an empty rest of the pattern matches, and so does a single "%"
    // at its end.
    for (std::size_t j = 0; j <= m; ++j) f[j] = (j == m) || (j + 1 == m && pattern[j] == L'%');
    for (std::size_t i = n; i-- > 0;) {
        next.swap(f);  // next = row i + 1
        // Runs from the pattern's end because "%" reads f[j + 1] of this same row. For "ab"
        // against "%b", the row at 'b' is 1,1,0 and goes into g; at 'a' the "b" fails, but g[1]
        // still lets "%" succeed.
        for (std::size_t j = m + 1; j-- > 0;) {
            char r;
            if (j == m) r = 0;
            else if (pattern[j] == L'_') r = next[j + 1];
            else if (pattern[j] == L'%') r = (j + 1 == m) ? 1 : char(g[j + 1] | f[j + 1]);
            else r = lower(pattern[j]) == lower(input[i]) ? next[j + 1] : 0;
            f[j] = r;
        }
        for (std::size_t j = 0; j <= m; ++j) g[j] = char(g[j] | f[j]);
    }
    return f[0];
}

bool CQueryNode::IsTrue(ZEBDataRow* row) {
    // An unresolved field or a missing cell fails every operator, "not equal" included.
    if (!row || m_field < 0 || m_kind < 0) return false;
    const char* cell = row->get_cell_string(unsigned(m_field));
    if (!cell) return false;
    switch (m_kind) {
        case 0:
            // The codec is lossless, so comparing the bytes is comparing the wide texts.
            if (m_operator == QUERY_OP_EQUAL) return m_valueBytes == cell;
            if (m_operator == QUERY_OP_NOT_EQUAL) return m_valueBytes != cell;
            if (m_operator == QUERY_OP_LIKE) return swq_test_like(zeb::widen(cell).c_str(), m_value.c_str()) == 1;
            return false;
        case 1: return compare(m_operator, zeb::read_auto_int(cell), m_int);
        case 2: return compare(m_operator, zeb::read_plain_double(cell), m_double);
        default: return false;
    }
}

bool CQueryNode::HasTree() {
    if (m_field < 0) return false;
    ZEBBTree* tree = m_layer->get_btree(m_fieldName.c_str());
    const bool has = tree != nullptr;
    ZEBReleaseObject(tree);
    return has;
}

// The ids the index offers for this comparison (used false when the index cannot answer
// it exactly, and the caller scans). Candidates are re-tested on their rows wherever the
// key order and the row test can differ.
int* CQueryNode::index_search(int& found, bool& used) {
    // Returning with used still false sends the caller to a scan, while used true with a null
    // block means that nothing matched. The two must stay distinct.
    found = 0;
    used = false;
    if (m_field < 0 || m_kind < 0 || m_operator == QUERY_OP_NOT_EQUAL) return nullptr;
    std::unique_ptr<ZEBBTree, void (*)(ZEBBTree*)> tree(m_layer->get_btree(m_fieldName.c_str()),
                                                        [](ZEBBTree* t) { ZEBReleaseObject(t); });
    // A tree of another key type than the field's kind never compares with its keys.
    if (!tree || tree->get_key_type() != zeb::key_type_of_kind(m_kind)) return nullptr;
    bool retest = false;
    ZEBBTreeKey* key = nullptr;
    if (m_operator == QUERY_OP_LIKE) {
        if (m_kind != 0) return nullptr;
        // The index matches bytes exactly; "%" and "_" end the literal prefix, and a prefix
        // with letters would miss the other letter cases the pattern accepts.
        const std::size_t cut = m_valueBytes.find_first_of("%_");
        const std::string prefix = m_valueBytes.substr(0, cut);
        if (prefix.empty()) return nullptr;
        for (char c : prefix)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return nullptr;
        key = tree->create_key(prefix.c_str());
        retest = true;
    } else if (m_kind == 0) {
        key = tree->create_key(m_valueBytes.c_str());
    } else if (m_kind == 1) {
        key = tree->create_key(m_int);
    } else {
        key = tree->create_key(m_double);
        retest = true;  // keys order with a tolerance, the rows compare exactly
    }
    int n = 0;
    int* ids = nullptr;
    switch (m_operator) {
        case QUERY_OP_EQUAL: ids = tree->search_equel(key, n); break;
        // With a tolerance, a key just above the value can count as equal to it, and a strict
        // search would lose it. The wider search keeps such keys, and the exact test on the rows
        // drops those that do not belong.
        case QUERY_OP_GREATER: ids = retest ? tree->search_greatequel(key, n) : tree->search_great(key, n); break;
        case QUERY_OP_SMALLER: ids = retest ? tree->search_smallequel(key, n) : tree->search_small(key, n); break;
        case QUERY_OP_GREATER_EQUAL: ids = tree->search_greatequel(key, n); break;
        case QUERY_OP_SMALLER_EQUAL: ids = tree->search_smallequel(key, n); break;
        case QUERY_OP_LIKE: ids = tree->search_like(key, n); break;
        default: break;
    }
    ZEBReleaseObject(key);
    used = true;
    if (!retest) {
        found = n;
        return ids;
    }
    std::vector<int> kept;
    const int features = m_layer->GetGeometryCount();
    for (int i = 0; i < n; ++i) {
        // The index may offer ids the layer does not have; they are dropped before a row is
        // fetched.
        if (ids[i] < 0 || ids[i] >= features) continue;
        ZEBDataRow* row = m_layer->get_datarow(unsigned(ids[i]));
        if (IsTrue(row)) kept.push_back(ids[i]);
        ZEBReleaseObject(row);
    }
    ZEBFree(ids);
    return to_block(kept, found);
}

int* CQueryNode::search(int* ids, int count, bool restrict, int& found) {
    found = 0;
    bool used = false;
    int n = 0;
    int* hits = index_search(n, used);
    // Index hits need not come in id order: 9, 3 becomes 3, 9, or stays 9, 3 when the given ids
    // were 9, 4, 3.
    if (used) return to_block(in_scan_order(from_block(hits, n), ids, count, restrict, m_layer->GetGeometryCount()), found);
    return scan_rows(m_layer, ids, count, restrict, found, [&](ZEBDataRow* row) { return IsTrue(row); });
}

// ---- filters ----------------------------------------------------------------------------

int* CQueryFliter::scan(int* ids, int count, bool restrict, int& found) {
    return scan_rows(m_layer, ids, count, restrict, found, [&](ZEBDataRow* row) { return IsTrue(row); });
}

CQuerySimpleFliter::~CQuerySimpleFliter() { ZEBReleaseObject(m_node); }
bool CQuerySimpleFliter::HasTree() { return m_node && m_node->HasTree(); }
bool CQuerySimpleFliter::IsTrue(ZEBDataRow* row) { return !m_node || m_node->IsTrue(row); }
int* CQuerySimpleFliter::search(int* ids, int count, bool restrict, int& found) {
    found = 0;
    return m_node ? m_node->search(ids, count, restrict, found) : nullptr;
}

CQueryPairFliter::~CQueryPairFliter() {
    ZEBReleaseObject(m_left);
    ZEBReleaseObject(m_right);
}
// One side without an index is enough to make the whole pair scan.
bool CQueryPairFliter::HasTree() { return m_left && m_right && m_left->HasTree() && m_right->HasTree(); }

bool CQueryJoinFliter::IsTrue(ZEBDataRow* row) {
    return (!m_left || m_left->IsTrue(row)) && (!m_right || m_right->IsTrue(row));
}
int* CQueryJoinFliter::search(int* ids, int count, bool restrict, int& found) {
    found = 0;
    // A single scan tests both conditions on each row. Past this line HasTree has also shown that
    // both sides exist, so they are used without a null check.
    if (!HasTree()) return scan(ids, count, restrict, found);
    int n = 0;
    int* left = m_left->search(ids, count, restrict, n);
    if (!left) return nullptr;
    // The right side looks only at the left side's hits, which gives the intersection in the
    // left's order: 2, 5, 8 against a right side matching 5, 8, 11 leaves 5, 8.
    int* result = m_right->search(left, n, true, found);
    ZEBFree(left);
    return result;
}

bool CQueryUnionFliter::IsTrue(ZEBDataRow* row) {
    return (m_left && m_left->IsTrue(row)) || (m_right && m_right->IsTrue(row));
}
int* CQueryUnionFliter::search(int* ids, int count, bool restrict, int& found) {
    found = 0;
    if (!HasTree()) return scan(ids, count, restrict, found);
    int nr = 0, nl = 0;
    std::vector<int> hits = from_block(m_right->search(ids, count, restrict, nr), nr);
    std::vector<int> left = from_block(m_left->search(ids, count, restrict, nl), nl);
    // A feature found by both sides is in the list twice until in_scan_order merges it: 5, 9 and
    // 2, 5 become 2, 5, 9 when no ids were given.
    hits.insert(hits.end(), left.begin(), left.end());
    // The same order as the scan gives, so that an index never changes an answer.
    return to_block(in_scan_order(std::move(hits), ids, count, restrict, m_layer->GetGeometryCount()), found);
}
