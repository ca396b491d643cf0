/*
 * Keeps a matrix in one heap block of doubles and builds sums, products, transposes and an
 * in-place inverse on it. A non-null data pointer means that both counts are non-zero and the
 * block holds rows times columns elements; the unchecked accessor relies on this. The constructor
 * signals a failed allocation by leaving both counts at 0, which the static operations detect
 * through make_matrix and turn into null. They leave their operands unchanged, while scaling,
 * block copy and inversion write into the matrix itself.
 */
#include "coordinates/CMatrixTool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Element count of a rows x cols matrix, or 0 when its bytes would not fit a size_t.
std::size_t element_count(uint32_t rows, uint32_t cols) {
    const uint64_t n = static_cast<uint64_t>(rows) * cols;  // cannot overflow 64 bits
    if (n == 0 || n > SIZE_MAX / sizeof(double)) return 0;
    return static_cast<std::size_t>(n);
}
}  // namespace

CMatrixTool::CMatrixTool(uint32_t rows, uint32_t cols) {
    if (rows == 0 || cols == 0) {  // a matrix with no elements keeps its shape
        m_rows = rows;
        m_cols = cols;
        return;
    }
    const std::size_t n = element_count(rows, cols);
    // Both counts are non-zero here, so 0 means the size does not fit; the counts stay 0 and no
    // index passes the range checks.
    if (n == 0) return;
    m_data = static_cast<double*>(std::calloc(n, sizeof(double)));
    if (m_data == nullptr) return;
    m_rows = rows;
    m_cols = cols;
}

CMatrixTool::CMatrixTool(const CMatrixTool& other) { *this = other; }

CMatrixTool& CMatrixTool::operator=(const CMatrixTool& other) {
    if (this == &other) return *this;
    double* data = nullptr;
    uint32_t rows = 0, cols = 0;
    if (other.m_data == nullptr) {
        rows = other.m_rows;  // the shape of a matrix with no elements
        cols = other.m_cols;
    } else {
        const std::size_t n = element_count(other.m_rows, other.m_cols);
        data = static_cast<double*>(std::malloc(n * sizeof(double)));
        if (data != nullptr) {
            std::memcpy(data, other.m_data, n * sizeof(double));
            rows = other.m_rows;
            cols = other.m_cols;
        }
    }
    // The old block goes only after the new one is filled. If the allocation failed, the target
    // becomes 0 x 0 and does not keep its former contents.
    std::free(m_data);
    m_data = data;
    m_rows = rows;
    m_cols = cols;
    return *this;
}

CMatrixTool::~CMatrixTool() { std::free(m_data); }

double CMatrixTool::get(uint32_t row, uint32_t col) const {
    if (m_data == nullptr || row >= m_rows || col >= m_cols) return 0.0;
    return m_data[static_cast<std::size_t>(row) * m_cols + col];
}

void CMatrixTool::set(uint32_t row, uint32_t col, double value) {
    if (m_data == nullptr || row >= m_rows || col >= m_cols) return;
    at(row, col) = value;
}

void CMatrixTool::MutliConst(double factor) {
    if (m_data == nullptr) return;
    const std::size_t n = static_cast<std::size_t>(m_rows) * m_cols;
    for (std::size_t i = 0; i < n; ++i) m_data[i] *= factor;
}

bool CMatrixTool::CopySub(uint32_t row, uint32_t col, uint32_t rows, uint32_t cols, const CMatrixTool* src,
                          uint32_t srcRow, uint32_t srcCol) {
    if (src == nullptr || rows == 0 || cols == 0) return false;
    // 64-bit sums: a start near the 32-bit limit must not wrap into range.
    if (uint64_t(row) + rows > m_rows || uint64_t(col) + cols > m_cols) return false;
    if (uint64_t(srcRow) + rows > src->m_rows || uint64_t(srcCol) + cols > src->m_cols) return false;
    if (src == this) {  // overlapping blocks of one matrix: go through a copy
        // The copy is a different object, so the recursion goes one level deep. If its data could
        // not be allocated, its counts are 0 and the range check in the inner call returns false.
        const CMatrixTool copy(*src);
        return CopySub(row, col, rows, cols, &copy, srcRow, srcCol);
    }
    for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < cols; ++j) at(row + i, col + j) = src->get(srcRow + i, srcCol + j);
    return true;
}

// Factors the upper triangle, inverts the unit factor, multiplies back and mirrors the result. For
// rows (4, 2) and (2, 3) factoring leaves 0.25, 0.5, 0.5; the second pass makes the off-diagonal
// -0.5; the product gives 0.375, -0.25, 0.5. Each pivot must be non-zero, which positive
// definiteness ensures in exact arithmetic.
void CMatrixTool::Inv() {
    if (m_data == nullptr || m_rows != m_cols) return;
    const uint32_t n = m_rows;
    CMatrixTool& A = *this;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < i; ++j) A.at(i, j) = 0.0;
    // Row i ends with 1/d_i on the diagonal and the unit upper factor to its right.
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = i; j < n; ++j) {
            double f = A.at(i, j);
            // Earlier rows already hold 1/d_k on the diagonal, so dividing by A(k, k) multiplies
            // by d_k. In the example, the last f is 3 - 0.5 * 0.5 / 0.25 = 2.
            for (uint32_t k = 0; k < i; ++k) f -= A.at(k, i) * A.at(k, j) / A.at(k, k);
            if (j == i)
                A.at(i, i) = 1.0 / f;
            else
                A.at(i, j) = A.at(i, i) * f;
        }
    }
    // Invert the unit upper factor in place.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        for (uint32_t j = i + 1; j < n; ++j) {
            // Going left to right, A(i, k) is already an inverse element while row k below still
            // holds the original factor; reversing either outer loop would mix the two.
            double s = -A.at(i, j);
            for (uint32_t k = i + 1; k < j; ++k) s -= A.at(i, k) * A.at(k, j);
            A.at(i, j) = s;
        }
    }
    // V·D⁻¹·Vᵀ into the upper triangle; the last diagonal is already final.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        for (uint32_t j = i; j < n; ++j) {
            // The sum needs elements to the right of column j, in row i and in row j, and
            // diagonals further down. Ascending order leaves them intact until they have been
            // used.
            double s = (j == i) ? A.at(i, i) : A.at(i, j) * A.at(j, j);
            for (uint32_t k = j + 1; k < n; ++k) s += A.at(i, k) * A.at(j, k) * A.at(k, k);
            A.at(i, j) = s;
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < i; ++j) A.at(i, j) = A.at(j, i);
}

namespace {
// A new matrix, or null when the data it needs cannot be had.
CMatrixTool* make_matrix(uint32_t rows, uint32_t cols) {
    auto* m = new (std::nothrow) CMatrixTool(rows, cols);
    // Zero counts after asking for non-zero ones mean the allocation failed. A request with a zero
    // count is a valid empty matrix and is returned as such.
    if (m != nullptr && rows != 0 && cols != 0 && m->get_row_count() == 0) {
        delete m;
        return nullptr;
    }
    return m;
}

CMatrixTool* add_scaled(const CMatrixTool* a, const CMatrixTool* b, double sign) {
    if (a == nullptr || b == nullptr) return nullptr;
    if (a->get_row_count() != b->get_row_count() || a->get_col_count() != b->get_col_count()) return nullptr;
    CMatrixTool* r = make_matrix(a->get_row_count(), a->get_col_count());
    if (r == nullptr) return nullptr;
    for (uint32_t i = 0; i < r->get_row_count(); ++i)
        for (uint32_t j = 0; j < r->get_col_count(); ++j) r->set(i, j, a->get(i, j) + sign * b->get(i, j));
    return r;
}
}  // namespace

CMatrixTool* CMatrixTool::Add(const CMatrixTool* a, const CMatrixTool* b) { return add_scaled(a, b, 1.0); }
CMatrixTool* CMatrixTool::Sub(const CMatrixTool* a, const CMatrixTool* b) { return add_scaled(a, b, -1.0); }

CMatrixTool* CMatrixTool::Multi(const CMatrixTool* a, const CMatrixTool* b) {
    if (a == nullptr || b == nullptr || a->m_cols != b->m_rows) return nullptr;
    CMatrixTool* r = make_matrix(a->m_rows, b->m_cols);
    if (r == nullptr) return nullptr;
    for (uint32_t i = 0; i < a->m_rows; ++i)
        for (uint32_t j = 0; j < b->m_cols; ++j) {
            double s = 0.0;
            for (uint32_t k = 0; k < a->m_cols; ++k) s += a->get(i, k) * b->get(k, j);
            r->at(i, j) = s;
        }
    return r;
}

CMatrixTool* CMatrixTool::AT(const CMatrixTool* a) {
    if (a == nullptr) return nullptr;
    CMatrixTool* r = make_matrix(a->m_cols, a->m_rows);
    if (r == nullptr) return nullptr;
    for (uint32_t i = 0; i < a->m_rows; ++i)
        for (uint32_t j = 0; j < a->m_cols; ++j) r->at(j, i) = a->get(i, j);
    return r;
}

namespace {
// X·B·Xᵀ with X = A, or X = Aᵀ when transposed; B is read as a square of X's column count.
CMatrixTool* sandwich(const CMatrixTool* a, const CMatrixTool* b, bool transposed) {
    if (a == nullptr || b == nullptr) return nullptr;
    const uint32_t n = transposed ? a->get_col_count() : a->get_row_count();
    const uint32_t m = transposed ? a->get_row_count() : a->get_col_count();
    auto x = [&](uint32_t i, uint32_t k) { return transposed ? a->get(k, i) : a->get(i, k); };
    CMatrixTool* r = make_matrix(n, n);
    if (r == nullptr) return nullptr;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            double s = 0.0;
            // The shape of b is not checked: get gives 0 outside it, so a smaller b acts as if
            // padded with zeros and a larger one is cut off. For a 2 x 3 matrix a, ABAT gives 2 x
            // 2 and ATBA gives 3 x 3.
            for (uint32_t k = 0; k < m; ++k)
                for (uint32_t l = 0; l < m; ++l) s += x(i, k) * b->get(k, l) * x(j, l);
            r->set(i, j, s);
        }
    return r;
}
}  // namespace

CMatrixTool* CMatrixTool::ABAT(const CMatrixTool* a, const CMatrixTool* b) { return sandwich(a, b, false); }
CMatrixTool* CMatrixTool::ATBA(const CMatrixTool* a, const CMatrixTool* b) { return sandwich(a, b, true); }

CMatrixTool* CMatrixTool::Ident(uint32_t n) {
    if (n == 0) return nullptr;
    CMatrixTool* r = make_matrix(n, n);
    if (r == nullptr) return nullptr;
    // The constructor has already zeroed the remaining elements.
    for (uint32_t i = 0; i < n; ++i) r->at(i, i) = 1.0;
    return r;
}
