// Oracle: the defining identities (A·A⁻¹ = I, shapes of products) on fixed and random matrices.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "coordinates/CMatrixTool.h"

namespace {
using M = std::unique_ptr<CMatrixTool>;

// Numbers the elements row by row from start, so filled(2, 3) is (1 2 3; 4 5 6) and each element
// has its own value. With zero rows or columns the loops do nothing and only the shape remains.
M filled(uint32_t r, uint32_t c, double start = 1.0) {
    M m(new CMatrixTool(r, c));
    for (uint32_t i = 0; i < r; ++i)
        for (uint32_t j = 0; j < c; ++j) m->set(i, j, start + i * c + j);
    return m;
}

TEST(MatrixTool, ResultShapes) {
    // Each row owns the matrix that the call returned. The operands are temporaries that live
    // until the call is over, so a result must not refer to them. Operands that do not fit give
    // null, and this holds without elements too: 0x5 + 0x3 is refused because the column counts
    // differ.
    struct Row {
        const char* what;
        M result;
        uint32_t rows, cols;  // 0, 0: null
    } rows[] = {
        {"3x1 * 1x1", M(CMatrixTool::Multi(filled(3, 1).get(), filled(1, 1).get())), 3, 1},
        {"3x3 * 2x1", M(CMatrixTool::Multi(filled(3, 3).get(), filled(2, 1).get())), 0, 0},
        {"2x3 - 2x2", M(CMatrixTool::Sub(filled(2, 3).get(), filled(2, 2).get())), 0, 0},
        {"2x3 + 2x3", M(CMatrixTool::Add(filled(2, 3).get(), filled(2, 3).get())), 2, 3},
        {"AT 2x3", M(CMatrixTool::AT(filled(2, 3).get())), 3, 2},
        {"ATBA 5x3 5x5", M(CMatrixTool::ATBA(filled(5, 3).get(), filled(5, 5).get())), 3, 3},
        {"ABAT 5x3 3x3", M(CMatrixTool::ABAT(filled(5, 3).get(), filled(3, 3).get())), 5, 5},
        {"Ident 4", M(CMatrixTool::Ident(4)), 4, 4},
        {"Ident 0", M(CMatrixTool::Ident(0)), 0, 0},
        // Matrices without elements keep their shapes: the shape rules still apply.
        {"3x0 * 0x2", M(CMatrixTool::Multi(filled(3, 0).get(), filled(0, 2).get())), 3, 2},
        {"0x5 + 0x3", M(CMatrixTool::Add(filled(0, 5).get(), filled(0, 3).get())), 0, 0},
        {"null", M(CMatrixTool::Multi(nullptr, filled(1, 1).get())), 0, 0},
    };
    for (const Row& r : rows) {
        // Zero rows stand for an expected null; cols is not looked at then.
        if (r.rows == 0) {
            EXPECT_EQ(r.result, nullptr) << r.what;
            continue;
        }
        ASSERT_NE(r.result, nullptr) << r.what;
        EXPECT_EQ(r.result->get_row_count(), r.rows) << r.what;
        EXPECT_EQ(r.result->get_col_count(), r.cols) << r.what;
    }
}

TEST(MatrixTool, ProductsAgreeWithHandComputedValues) {
    M a = filled(2, 3), b = filled(3, 2);  // (1 2 3; 4 5 6), (1 2; 3 4; 5 6)
    M ab(CMatrixTool::Multi(a.get(), b.get()));
    // 1*1 + 2*3 + 3*5 = 22, and for the last element 4*2 + 5*4 + 6*6 = 64.
    EXPECT_EQ(ab->get(0, 0), 22);
    EXPECT_EQ(ab->get(1, 1), 64);
    M d(CMatrixTool::Sub(a.get(), a.get()));
    EXPECT_EQ(d->get(1, 2), 0);
    // A·B·Aᵀ and Aᵀ·B·A against the products built step by step.
    M sq = filled(3, 3, -2.0);
    M at(CMatrixTool::AT(a.get()));
    M abat(CMatrixTool::ABAT(a.get(), sq.get()));
    // The inner product is held by a temporary M, which frees it after the outer Multi has read
    // it.
    M step(CMatrixTool::Multi(M(CMatrixTool::Multi(a.get(), sq.get())).get(), at.get()));
    M sq2 = filled(2, 2, 0.5);
    M atba(CMatrixTool::ATBA(a.get(), sq2.get()));
    M step2(CMatrixTool::Multi(M(CMatrixTool::Multi(at.get(), sq2.get())).get(), a.get()));
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) {
            // A is 2x3, so A·B·Aᵀ is only 2x2 while Aᵀ·B·A is 3x3; the guard keeps the shared loop
            // inside the smaller one.
            if (i < 2 && j < 2) {
                EXPECT_DOUBLE_EQ(abat->get(i, j), step->get(i, j));
            }
            EXPECT_DOUBLE_EQ(atba->get(i, j), step2->get(i, j));
        }
    // Scales in place, so it has to come after the products that read a. The last element was 6
    // and becomes -12.
    a->MutliConst(-2);
    EXPECT_EQ(a->get(1, 2), -12);
}

TEST(MatrixTool, AccessOutOfRangeAndEmptyMatrices) {
    CMatrixTool empty(0, 5);
    EXPECT_EQ(empty.get_row_count(), 0u);
    EXPECT_EQ(empty.get_col_count(), 5u);
    // There is no element to hit, so the write is dropped and the read gives 0.
    empty.set(0, 0, 3);
    EXPECT_EQ(empty.get(0, 0), 0);
    empty.MutliConst(2);
    empty.Inv();
    const CMatrixTool copy(empty);
    EXPECT_EQ(copy.get_col_count(), 5u);
    CMatrixTool m(2, 2);
    m.set(2, 0, 1);
    // Row 0 is valid here and only the column is too large. In row-major order (0, 2) would have
    // the offset of (1, 0), so a check of the offset alone would let it through.
    m.set(0, 2, 1);
    EXPECT_EQ(m.get(2, 0), 0);
    EXPECT_EQ(m.get(0, 2), 0);
    // A size whose bytes do not fit is refused instead of wrapping into a small block.
    CMatrixTool huge(UINT32_MAX, UINT32_MAX);
    // The refused matrix ends up empty, so even indices that lie within the requested size must be
    // ignored below.
    EXPECT_EQ(huge.get_row_count(), 0u);
    huge.set(UINT32_MAX - 1, UINT32_MAX - 1, 1);
    EXPECT_EQ(huge.get(UINT32_MAX - 1, 0), 0);
}

// A block has to fit as a whole in both matrices: two rows from row 2 of a 3x3 do not fit, neither
// as target nor as source, and zero rows are refused. In the last case row UINT32_MAX plus 2 would
// wrap to 1 in 32 bits and look valid.
TEST(MatrixTool, CopySubBounds) {
    M src = filled(3, 3);
    struct Row {
        uint32_t row, col, rows, cols, srow, scol;
        bool ok;
    } rows[] = {
        {0, 0, 2, 2, 1, 1, true},   {1, 1, 2, 2, 0, 0, true},  {2, 0, 2, 2, 0, 0, false},
        {0, 0, 2, 2, 2, 0, false},  {0, 0, 0, 2, 0, 0, false}, {0, 0, 3, 3, 0, 0, true},
        {UINT32_MAX, 0, 2, 1, 0, 0, false},
    };
    for (const Row& r : rows) {
        CMatrixTool dst(3, 3);
        EXPECT_EQ(dst.CopySub(r.row, r.col, r.rows, r.cols, src.get(), r.srow, r.scol), r.ok)
            << r.row << "," << r.col << " " << r.rows << "x" << r.cols;
        const double expected = r.ok ? src->get(r.srow, r.scol) : 0.0;
        // The remainder keeps the index readable for the huge row: UINT32_MAX % 3 is 0. After a
        // copy, the block's first cell holds the source's first cell; after a refusal the matrix
        // still holds its initial zeros.
        EXPECT_EQ(dst.get(r.row % 3, r.col), expected);
    }
    CMatrixTool dst(3, 3);
    EXPECT_FALSE(dst.CopySub(0, 0, 1, 1, nullptr, 0, 0));
}

TEST(MatrixTool, InverseOfSymmetricMatrices) {
    CMatrixTool a(2, 2);
    a.set(0, 0, 4);
    a.set(0, 1, 2);
    a.set(1, 0, 2);
    a.set(1, 1, 3);
    a.Inv();
    // The determinant is 4*3 - 2*2 = 8, so the inverse is (3 -2; -2 4) / 8.
    EXPECT_DOUBLE_EQ(a.get(0, 0), 0.375);
    EXPECT_DOUBLE_EQ(a.get(0, 1), -0.25);
    EXPECT_DOUBLE_EQ(a.get(1, 0), -0.25);
    EXPECT_DOUBLE_EQ(a.get(1, 1), 0.5);

    // A fixed seed gives the same matrices on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (uint32_t n = 1; n <= 7; ++n) {
        CMatrixTool b(n, n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) b.set(i, j, u(rng));
        // With the identity in the middle this is Bᵀ·B, which is symmetric and has no negative
        // eigenvalue. The 0.5 added to the diagonal lifts all eigenvalues to at least about 0.5,
        // so the inverse exists and the 1e-12 tolerance is reachable.
        M spd(CMatrixTool::ATBA(&b, M(CMatrixTool::Ident(n)).get()));
        for (uint32_t i = 0; i < n; ++i) spd->set(i, i, spd->get(i, i) + 0.5);
        // Inv works in place, so it runs on a copy and the original stays for the product.
        CMatrixTool inv(*spd);
        inv.Inv();
        M prod(CMatrixTool::Multi(spd.get(), &inv));
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) EXPECT_NEAR(prod->get(i, j), i == j ? 1 : 0, 1e-12) << n;
    }
    M rect = filled(2, 3);
    rect->Inv();  // not square: left alone
    EXPECT_EQ(rect->get(1, 2), 6);
}

TEST(MatrixTool, CopiesOwnTheirData) {
    auto a = std::make_unique<CMatrixTool>(2, 2);
    a->set(1, 1, 5);
    CMatrixTool copy(*a);
    // Starts with another size, so the assignment has to take over the shape as well as the
    // values.
    CMatrixTool assigned(1, 1);
    assigned = *a;
    // The source is destroyed before the copies are read; a shared buffer would show up here, and
    // the write to copy below must not appear in assigned.
    a.reset();
    copy.set(0, 0, 1);
    EXPECT_EQ(copy.get(1, 1), 5);
    EXPECT_EQ(assigned.get(1, 1), 5);
    EXPECT_EQ(assigned.get(0, 0), 0);
}
}  // namespace
