/*
 * Checks the arithmetic and printing of Function, which holds one of five variants, from zero and
 * constant up to linear, quadratic and polynomial. Small helpers build constants and
 * single-variable terms, and the tests combine them with operators and compare variant, terms and
 * text. Two rules recur: the operands decide the resulting variant even when terms cancel, and
 * terms that cancel are removed from the map. The closing tests cover overflow to infinity and the
 * printed order of terms.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/internal_error.h"
#include "vesk/function.h"

namespace tovelin::vesk::function_test {
namespace {

// Dereferences the result without a check, so v has to be a value that try_from accepts; NaN and
// infinities are not.
Coefficient coef(double v) { return *Coefficient::try_from(v); }
// The result is a Constant for nonzero v, but c(0) gives the Zero variant.
Function c(double v) { return *Function::try_from(v); }
// Makes a linear function with the single term k times the variable; the Linear converts to a
// Function on return.
Function x(uint64_t id, double k = 1.0) {
    Linear m;
    m.add_term(LinearKey::variable(VariableID(id)), coef(k));
    return m;
}
std::vector<VariableID> ids(std::initializer_list<uint64_t> v) {
    std::vector<VariableID> out;
    for (uint64_t i : v) out.push_back(VariableID(i));
    return out;
}
// Copies the ids into a vector so that they can be compared with ids(). The comparison depends on
// order, so expected ids are listed in the order in which the set yields them.
std::vector<VariableID> required(const Function& f) {
    auto s = f.required_ids();
    return {s.begin(), s.end()};
}

// Negative zero counts as zero too. NaN and infinity are refused on entry, though arithmetic can
// still produce an infinity later, as the overflow test shows.
TEST(Function, TryFrom) {
    EXPECT_EQ(c(0.0).kind(), Function::Kind::Zero);
    EXPECT_EQ(c(-0.0).kind(), Function::Kind::Zero);
    EXPECT_EQ(c(3.0), Function(coef(3.0)));
    EXPECT_EQ(Function::try_from(std::numeric_limits<double>::quiet_NaN()).error(), CoefficientError::NaN);
    EXPECT_EQ(Function::try_from(-std::numeric_limits<double>::infinity()).error(), CoefficientError::Infinite);
}

TEST(Function, SumsOfConstantsAndCancellation) {
    // Constants that cancel drop to the Zero variant, unlike the linear functions below, which
    // stay Linear with an empty map.
    EXPECT_EQ((c(2) + c(-2)).kind(), Function::Kind::Zero);
    EXPECT_EQ((c(2) - c(2)).kind(), Function::Kind::Zero);
    EXPECT_EQ(c(2) * c(0.5), c(1));
    EXPECT_EQ(Function() + x(1), x(1));
    EXPECT_EQ(x(1) + Function(), x(1));

    // (x1 + 2) - (x1 + 2) keeps its variant with no terms left.
    Function f = (x(1) + c(2)) - (x(1) + c(2));
    ASSERT_EQ(f.kind(), Function::Kind::Linear);
    EXPECT_TRUE(std::get<Linear>(f.variant()).empty());
    EXPECT_EQ(f.text(), "0");

    Function g = x(1);
    // Adding 3 and then -3 has to remove the constant term altogether; a leftover term with
    // coefficient 0 would differ from x(1).
    g.add_constant(coef(3));
    g.add_constant(coef(-3));
    EXPECT_EQ(g, x(1));
    Function k;
    // On a Zero function this has no map to add to, so the function itself becomes a Constant.
    k.add_constant(coef(4));
    EXPECT_EQ(k, c(4));
}

TEST(Function, AdditionRaisesToTheHigherVariant) {
    Function sum = x(1) * x(2) + x(3) + c(1);
    ASSERT_EQ(sum.kind(), Function::Kind::Quadratic);
    const auto& q = std::get<Quadratic>(sum.variant());
    EXPECT_EQ(q.size(), 3u);
    // The product was written x1*x2 and is looked up as (2, 1): a pair key does not depend on the
    // order of its ids.
    EXPECT_EQ(q.find(QuadraticKey::pair(VariableID(2), VariableID(1)))->value(), 1.0);
    EXPECT_EQ(q.find(QuadraticKey::variable(VariableID(3)))->value(), 1.0);
    EXPECT_EQ(q.find(QuadraticKey::constant())->value(), 1.0);
    // Either operand order gives the same function.
    EXPECT_EQ(c(1) + x(3) + x(1) * x(2), sum);
    // Subtracting the quadratic term leaves the variant Quadratic. The expected side starts from
    // an empty Quadratic for that reason, since x(3) + c(1) alone would be Linear.
    EXPECT_EQ(sum - x(1) * x(2), Function(Quadratic()) + x(3) + c(1));
}

TEST(Function, Subtraction) {
    struct Case {
        Function result;
        Function expected;
    };
    const Case cases[] = {
        // The right operand's map is the larger one and becomes the result, negated.
        {x(1) - (x(1) + x(2) + x(3)), x(2, -1) + x(3, -1)},
        {x(1) - x(1) * x(2), Function(Quadratic()) + x(1) + x(1) * x(2) * c(-1)},
        {x(1) * x(2) - x(1), Function(Quadratic()) + x(1) * x(2) + x(1, -1)},
        {Function() - x(4), x(4, -1)},
        {c(3) - x(4), x(4, -1) + c(3)},
        {x(4) - c(3), x(4) + c(-3)},
        {Function() - c(3), c(-3)},
        {c(3) - Function(), c(3)},
    };
    // Inside this loop c is the current case and hides the helper c(double), so constants have to
    // be built in the table above.
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.result.text();
        // The variant is checked as well because cancelling does not lower it, and a result with
        // the right terms could still be of the wrong kind.
        EXPECT_EQ(c.result.kind(), c.expected.kind()) << c.result.text();
    }
}

TEST(Function, Products) {
    Function p = x(2) * x(1);
    ASSERT_EQ(p.kind(), Function::Kind::Quadratic);
    EXPECT_EQ(std::get<Quadratic>(p.variant()).size(), 1u);
    EXPECT_EQ(std::get<Quadratic>(p.variant()).find(QuadraticKey::pair(VariableID(1), VariableID(2)))->value(), 1.0);

    // (x1 + 1)(x1 - 1): the linear terms cancel and are removed.
    Function d = (x(1) + c(1)) * (x(1) - c(1));
    ASSERT_EQ(d.kind(), Function::Kind::Quadratic);
    const auto& q = std::get<Quadratic>(d.variant());
    // The full product is x1*x1 - x1 + x1 - 1. The middle two add up to 0 and are dropped, which
    // leaves two terms and not three.
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.find(QuadraticKey::pair(VariableID(1), VariableID(1)))->value(), 1.0);
    EXPECT_EQ(q.find(QuadraticKey::constant())->value(), -1.0);

    Function cubic = (x(3) * x(1)) * x(2);
    ASSERT_EQ(cubic.kind(), Function::Kind::Polynomial);
    const auto& m = std::get<Polynomial>(cubic.variant());
    EXPECT_EQ(m.size(), 1u);
    // The factors were multiplied in the order 3, 1, 2, yet the key made from 1, 2, 3 finds the
    // term. find returns a null pointer for an absent key.
    EXPECT_NE(m.find(PolynomialKey::from_ids({VariableID(1), VariableID(2), VariableID(3)})), nullptr);

    // A linear function that is only a constant still raises the degree class.
    Linear only_constant;
    only_constant.add_term(LinearKey::constant(), coef(2));
    Function lc = Function(only_constant) * x(1);
    EXPECT_EQ(lc.kind(), Function::Kind::Quadratic);
    EXPECT_EQ(lc.text(), "2*x1");

    EXPECT_EQ((x(1) * Function()).kind(), Function::Kind::Zero);
    EXPECT_EQ((Function() * x(1)).kind(), Function::Kind::Zero);
    // A constant factor scales the terms and leaves the variant as it is, in either operand order.
    EXPECT_EQ(c(3) * x(1), x(1, 3));
    EXPECT_EQ(x(1) * c(3), x(1, 3));
}

TEST(Function, ResultVariantTable) {
    using K = Function::Kind;
    Function samples[] = {Function(), c(2), x(1), x(1) * x(2), x(1) * x(2) * x(3)};
    // Rows are the left operand and columns the right, in the order of samples, which has to stay
    // in step. Zero absorbs everything and a constant keeps the other variant. Otherwise degrees
    // add up: linear times linear is quadratic, and anything beyond that is a polynomial.
    const K expected[5][5] = {
        {K::Zero, K::Zero, K::Zero, K::Zero, K::Zero},
        {K::Zero, K::Constant, K::Linear, K::Quadratic, K::Polynomial},
        {K::Zero, K::Linear, K::Quadratic, K::Polynomial, K::Polynomial},
        {K::Zero, K::Quadratic, K::Polynomial, K::Polynomial, K::Polynomial},
        {K::Zero, K::Polynomial, K::Polynomial, K::Polynomial, K::Polynomial},
    };
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ((samples[i] * samples[j]).kind(), expected[i][j]) << i << "," << j;
}

TEST(Function, NegationAndRequiredIds) {
    EXPECT_EQ(-c(3), c(-3));
    EXPECT_EQ(-(x(1, 2) - x(2)), x(1, -2) + x(2));
    EXPECT_EQ((-Function()).kind(), Function::Kind::Zero);
    // The square of x2 contributes its id once and the constant contributes none, so 3*x2*x2 + x1
    // + 4 needs just 1 and 2.
    EXPECT_EQ(required(c(3) * x(2) * x(2) + x(1) + c(4)), ids({1, 2}));
    EXPECT_TRUE(required(c(5)).empty());
}

// Multiplying the largest double by 10 gives +inf in one function and -inf in the other, and both
// are kept as coefficients. Adding them gives NaN, which is raised as an InternalError instead of
// being stored.
TEST(Function, NaNFromOverflowIsABrokenInvariant) {
    Function big = x(1, std::numeric_limits<double>::max()) * c(10);  // overflows to +inf, kept
    Function minus = x(1, -std::numeric_limits<double>::max()) * c(10);
    try {
        big += minus;
        // Reached when the addition does not throw; without it the test would pass silently.
        FAIL() << "expected a broken invariant";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "Operation on two NotNan resulted in NaN");
    }
}

TEST(FunctionText, Forms) {
    struct Case {
        Function f;
        const char* text;
    };
    // Terms of higher degree come first, then lower ids, compared as numbers, so x9 precedes x10.
    // A coefficient of 1 is left out and a negative one turns the joining sign into a minus.
    // Numbers are written without an exponent: 1e-15 appears in full, while a term of 1e-20 is
    // omitted, and a function with no printable term reads "0".
    const Case cases[] = {
        {Function(), "0"},
        {c(0.25), "0.25"},
        {c(3), "3"},
        {c(2) * x(1) * x(2) - x(3) + c(5), "2*x1*x2 - x3 + 5"},
        {-x(1) + c(3), "-x1 + 3"},
        {x(2, 1.5) - c(2.5), "1.5*x2 - 2.5"},
        {x(1) * x(1) * x(1) + x(1) * x(2), "x1*x1*x1 + x1*x2"},
        {x(2) * x(2) + x(1) * x(3) + x(1) * x(2) + x(2) + x(1) + c(4), "x1*x2 + x1*x3 + x2*x2 + x1 + x2 + 4"},
        {x(1, -2) + x(2), "-2*x1 + x2"},
        {x(1) + c(1), "x1 + 1"},
        {x(1) - c(1), "x1 - 1"},
        {Function(Linear()) + c(-1), "-1"},
        {x(1, 1e-20) + x(2, 1e-15), "0.000000000000001*x2"},
        {x(1, 1e-20), "0"},
        {x(10) + x(9), "x9 + x10"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.f.text(), c.text);
}

}  // namespace
}  // namespace tovelin::vesk::function_test
