/*
 * Checks when a typed integer expression can be reduced to a number and when the evaluator must
 * report no value instead. A table pairs small expressions with the expected result and covers
 * rounding, overflow at both ends of the 64-bit range, very large exponents and operands that are
 * not constants. The trees are built already typed, so no inference runs before `const_int_value`.
 * A second test feeds it a very deep tree to show that depth alone does not stop it.
 */
#include "typing/const_int.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/tree_builders.h"
#include "typing/typed.h"

namespace tovelin::typing::const_int_test {
namespace {

using namespace ::tovelin::trees;
using Op = ast::BinaryNumericOp;

// Negating this value, taking its absolute value or dividing it by -1 would give 2^63, one more
// than the type can hold, so those cases expect no value.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ConstIntValue, EvaluatesConstantExpressions) {
    // Hides the tree builder of the same name, because `const_int_value` works on typed nodes.
    auto lit = [](int64_t v) { return typed_int(v, t_int()); };
    // An ascription has to be looked through: wrapped around `1 + 1` it must still yield 2.
    auto sig = [](TExprBox body) {
        return ast::box(TExpr(TExpr::Sig{body, boxed(t_nat()), trees::with_type(t_nat())}));
    };
    // An empty `value` covers unknown operands, non-integer literals, undefined operations and
    // overflow alike.
    struct Case {
        const char* what;
        TExprBox e;
        std::optional<int64_t> value;
    };
    // Near the limits the sign matters: 2^32 * 2^31 is 2^63 and overflows, while (-2) ** 63 is
    // exactly the smallest value and fits.
    const Case cases[] = {
        {"literal", lit(2), 2},
        {"sum", typed_binop(Op::Add, lit(1), lit(1)), 2},
        {"ascribed sum", sig(typed_binop(Op::Add, lit(1), lit(1))), 2},
        {"placeholder", typed_var("n", t_nat()), std::nullopt},
        {"sum with a placeholder", typed_binop(Op::Add, lit(1), typed_var("n", t_nat())), std::nullopt},
        {"float literal", typed_float(2.0), std::nullopt},
        {"division truncates", typed_binop(Op::Div, lit(7), lit(2)), 3},
        {"negative division truncates toward zero", typed_binop(Op::Div, lit(-7), lit(2)), -3},
        {"remainder has the dividend's sign", typed_binop(Op::Rem, lit(-7), lit(2)), -1},
        {"division by zero", typed_binop(Op::Div, lit(1), lit(0)), std::nullopt},
        {"remainder by zero", typed_binop(Op::Rem, lit(1), lit(0)), std::nullopt},
        {"smallest divided by -1", typed_binop(Op::Div, lit(kMin), lit(-1)), std::nullopt},
        {"sum overflow", typed_binop(Op::Add, lit(std::numeric_limits<int64_t>::max()), lit(1)), std::nullopt},
        {"product overflow", typed_binop(Op::Mul, lit(int64_t{1} << 32), lit(int64_t{1} << 31)), std::nullopt},
        {"2 ** 62", typed_binop(Op::Pow, lit(2), lit(62)), int64_t{1} << 62},
        {"2 ** 63 overflows", typed_binop(Op::Pow, lit(2), lit(63)), std::nullopt},
        {"negative exponent", typed_binop(Op::Pow, lit(2), lit(-1)), std::nullopt},
        {"zero exponent", typed_binop(Op::Pow, lit(5), lit(0)), 1},
        {"-2 ** 63 fits", typed_binop(Op::Pow, lit(-2), lit(63)), kMin},
        // The whole exponent counts: its low 32 bits alone would give 1 and 2.
        {"2 ** 2^32 overflows", typed_binop(Op::Pow, lit(2), lit(int64_t{1} << 32)), std::nullopt},
        {"2 ** (2^32 + 1) overflows", typed_binop(Op::Pow, lit(2), lit((int64_t{1} << 32) + 1)), std::nullopt},
        {"1 ** huge", typed_binop(Op::Pow, lit(1), lit(std::numeric_limits<int64_t>::max())), 1},
        {"-1 ** odd huge", typed_binop(Op::Pow, lit(-1), lit((int64_t{1} << 40) + 1)), -1},
        {"0 ** huge", typed_binop(Op::Pow, lit(0), lit(int64_t{1} << 40)), 0},
        {"intersection is the minimum", typed_binop(Op::Min, lit(3), lit(5)), 3},
        {"union is the maximum", typed_binop(Op::Max, lit(3), lit(5)), 5},
        {"intersection of -2 and 4", typed_binop(Op::Min, lit(-2), lit(4)), -2},
        {"negation", typed_unop(ast::UnaryNumericOp::Neg, lit(4)), -4},
        {"absolute value", typed_unop(ast::UnaryNumericOp::Abs, lit(-4)), 4},
        {"negation of the smallest", typed_unop(ast::UnaryNumericOp::Neg, lit(kMin)), std::nullopt},
        {"absolute value of the smallest", typed_unop(ast::UnaryNumericOp::Abs, lit(kMin)), std::nullopt},
        {"other unary operator", typed_unop(ast::UnaryNumericOp::Sqrt, lit(4)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(const_int_value(c.e), c.value);
    }
}

// Each pass makes the tree built so far the left operand of a new sum, so the nesting grows to
// 100000 levels. An evaluator that called itself once per level could run out of stack here.
TEST(ConstIntValue, DeepExpressionsDoNotExhaustTheStack) {
    TExprBox e = typed_int(0, t_int());
    for (int i = 0; i < 100000; ++i) e = typed_binop(Op::Add, e, typed_int(1, t_int()));
    EXPECT_EQ(const_int_value(e), 100000);
}

}  // namespace
}  // namespace tovelin::typing::const_int_test
