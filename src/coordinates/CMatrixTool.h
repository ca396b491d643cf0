#pragma once

#include <cstdint>

#include "base_lib/ZEBExport.h"

// A small dense row-major matrix of doubles. Element access out of range is absorbed
// (get gives 0, set does nothing); a matrix with a zero count has no data.
class ZEB_API CMatrixTool {
public:
    // Zero-filled. Either count 0 gives no data and keeps the counts; a size that cannot be
    // allocated gives no data and both counts 0.
    CMatrixTool(uint32_t rows, uint32_t cols);
    // Copies own their data: a shared pointer would be freed twice.
    CMatrixTool(const CMatrixTool& other);
    CMatrixTool& operator=(const CMatrixTool& other);
    ~CMatrixTool();

    double get(uint32_t row, uint32_t col) const;
    void set(uint32_t row, uint32_t col, double value);
    uint32_t get_row_count() const { return m_rows; }
    uint32_t get_col_count() const { return m_cols; }

    // Multiplies every element by factor.
    void MutliConst(double factor);
    // Copies the rows x cols block of src at (srcRow, srcCol) to (row, col) of this matrix;
    // false, copying nothing, when the block is empty or does not fit either matrix.
    bool CopySub(uint32_t row, uint32_t col, uint32_t rows, uint32_t cols, const CMatrixTool* src,
                 uint32_t srcRow, uint32_t srcCol);
    // In-place inverse of a symmetric positive-definite matrix from its upper triangle
    // (LDLᵀ without pivoting). Matrices that are not square are left alone.
    void Inv();

    // New matrices owned by the caller (release with delete), or null on mismatched shapes.
    static CMatrixTool* Add(const CMatrixTool* a, const CMatrixTool* b);
    static CMatrixTool* Sub(const CMatrixTool* a, const CMatrixTool* b);
    static CMatrixTool* Multi(const CMatrixTool* a, const CMatrixTool* b);
    static CMatrixTool* AT(const CMatrixTool* a);
    // A·B·Aᵀ, with B read as a square matrix of A's column count.
    static CMatrixTool* ABAT(const CMatrixTool* a, const CMatrixTool* b);
    // Aᵀ·B·A, with B read as a square matrix of A's row count.
    static CMatrixTool* ATBA(const CMatrixTool* a, const CMatrixTool* b);
    static CMatrixTool* Ident(uint32_t n);

private:
    double& at(uint32_t row, uint32_t col) { return m_data[static_cast<std::size_t>(row) * m_cols + col]; }

    uint32_t m_rows = 0;
    uint32_t m_cols = 0;
    double* m_data = nullptr;
};
