#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

class ZEBFeatureLayer;
class ZEBDataRow;

enum QueryFliterType { QUERY_FLITER_SIMPLE = 0, QUERY_FLITER_JOIN = 1, QUERY_FLITER_UNION = 2 };

// Operator codes of a comparison.
enum QueryOperator {
    QUERY_OP_EQUAL = 1,
    QUERY_OP_GREATER = 2,
    QUERY_OP_SMALLER = 3,
    QUERY_OP_NOT_EQUAL = 4,
    QUERY_OP_LIKE = 5,
    QUERY_OP_GREATER_EQUAL = 21,
    QUERY_OP_SMALLER_EQUAL = 31,
};

// One comparison of a field with a constant: "FIELD op value", the operator written with
// one blank on each side (" = ", " > ", " < ", " <> ", " like ", " >= ", " <= "), text
// values in single quotes. Text fields take =, <> and like only.
class ZEB_API CQueryNode : public ZEBGenericMP<CQueryNode, 10>, public ZEBObject {
public:
    explicit CQueryNode(ZEBFeatureLayer* layer) : m_layer(layer) {}
    ~CQueryNode() override = default;

    bool Analyze(const wchar_t* text);
    bool Analyze(std::wstring_view text);
    bool IsTrue(ZEBDataRow* row);
    bool HasTree();
    int* search(int* ids, int count, bool restrict, int& found);
    int GetFldIndex() const { return m_field; }
    int GetOperator() const { return m_operator; }
    const std::wstring& GetValue() const { return m_value; }

    // 1 when the input matches the pattern: "_" any one character, "%" any run, other
    // characters equal after lowering A to Z; anchored at both ends. 0 for a null argument.
    static int swq_test_like(const wchar_t* input, const wchar_t* pattern);

private:
    int* index_search(int& found, bool& used);

    ZEBFeatureLayer* m_layer;
    int m_field = -1;
    int m_operator = -1;
    std::wstring m_value;
    int m_kind = -1;  // 0 text, 1 integer, 2 double, -1 never matches
    std::string m_fieldName;
    std::string m_valueBytes;  // the value in the layer's encoding
    int m_int = 0;
    double m_double = 0;
};

// The parsed attribute filter of a feature layer. "and" and "or" (lower case, a blank on
// each side) have equal precedence and group to the right; a leading parenthesised group
// is one operand. Filters hold the layer without owning it.
class ZEB_API CQueryFliter : public ZEBObject {
public:
    ~CQueryFliter() override = default;

    virtual QueryFliterType GetType() = 0;
    virtual bool HasTree() = 0;
    virtual bool IsTrue(ZEBDataRow* row) = 0;
    // Ids of the matching features: every feature (restrict false, ascending) or those of
    // the given ids (restrict true, in their order). A ZEBMalloc block the caller frees;
    // null with found 0 when nothing matches. Indexed and scanned answers are the same.
    virtual int* search(int* ids, int count, bool restrict, int& found) = 0;

    // The filter of an expression (owned by the caller), or null when it is malformed.
    static CQueryFliter* AnalyzeSQL(ZEBFeatureLayer* layer, const wchar_t* expression);
    // Balanced counts of "(" and ")", of "[" and "]", and an even count of double quotes.
    static bool CheckExp(const wchar_t* text);
    // The text without surrounding blanks and outer parentheses; out has room for
    // wcslen(in) + 1 characters.
    static void SimpleExp(const wchar_t* in, wchar_t* out);
    // left and right have room for wcslen(expression) + 1 characters each; kind 0 simple,
    // 1 "and", 2 "or".
    static bool SplitExp(const wchar_t* expression, wchar_t* left, wchar_t* right, int& kind);

protected:
    explicit CQueryFliter(ZEBFeatureLayer* layer) : m_layer(layer) {}
    // Every candidate's row tested with this filter.
    int* scan(int* ids, int count, bool restrict, int& found);

    ZEBFeatureLayer* m_layer;

    friend struct CQueryParser;
};

class ZEB_API CQuerySimpleFliter : public ZEBGenericMP<CQuerySimpleFliter, 10>, public CQueryFliter {
public:
    explicit CQuerySimpleFliter(ZEBFeatureLayer* layer) : CQueryFliter(layer) {}
    ~CQuerySimpleFliter() override;
    QueryFliterType GetType() override { return QUERY_FLITER_SIMPLE; }
    bool HasTree() override;
    bool IsTrue(ZEBDataRow* row) override;
    int* search(int* ids, int count, bool restrict, int& found) override;
    bool Analyze(const wchar_t* text);
    CQueryNode* GetNode() { return m_node; }

private:
    CQueryNode* m_node = nullptr;
    friend struct CQueryParser;
};

// The two operands of "and" and "or", owned by the filter.
class ZEB_API CQueryPairFliter : public CQueryFliter {
public:
    ~CQueryPairFliter() override;
    // Both operands have an index.
    bool HasTree() override;
    bool Analyze(const wchar_t* left, const wchar_t* right);
    CQueryFliter* GetLeft() { return m_left; }
    CQueryFliter* GetRight() { return m_right; }

protected:
    explicit CQueryPairFliter(ZEBFeatureLayer* layer) : CQueryFliter(layer) {}
    CQueryFliter* m_left = nullptr;
    CQueryFliter* m_right = nullptr;
    friend struct CQueryParser;
};

// "and" of two operands (an absent operand accepts every row).
class ZEB_API CQueryJoinFliter : public ZEBGenericMP<CQueryJoinFliter, 10>, public CQueryPairFliter {
public:
    explicit CQueryJoinFliter(ZEBFeatureLayer* layer) : CQueryPairFliter(layer) {}
    QueryFliterType GetType() override { return QUERY_FLITER_JOIN; }
    bool IsTrue(ZEBDataRow* row) override;
    int* search(int* ids, int count, bool restrict, int& found) override;
};

// "or" of two operands.
class ZEB_API CQueryUnionFliter : public ZEBGenericMP<CQueryUnionFliter, 10>, public CQueryPairFliter {
public:
    explicit CQueryUnionFliter(ZEBFeatureLayer* layer) : CQueryPairFliter(layer) {}
    QueryFliterType GetType() override { return QUERY_FLITER_UNION; }
    bool IsTrue(ZEBDataRow* row) override;
    int* search(int* ids, int count, bool restrict, int& found) override;
};
