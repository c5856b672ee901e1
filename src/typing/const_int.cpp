// typing/const_int.cpp - the value of a constant integer expression.
#include "typing/const_int.h"

#include <limits>
#include <vector>

namespace tovelin::typing {
namespace {

// The one value without a positive counterpart in 64 bits: negating it, taking its absolute value
// or dividing it by -1 overflows. The code below tests for it before each of these.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Combines two operand values, or gives nothing when the result has no 64-bit value. The builtins
// report overflow as a flag, since plain signed overflow would be undefined behaviour.
std::optional<int64_t> apply(ast::BinaryNumericOp op, int64_t a, int64_t b) {
    int64_t r = 0;
    switch (op) {
        case ast::BinaryNumericOp::Add:
            if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
            return r;
        case ast::BinaryNumericOp::Sub:
            if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
            return r;
        case ast::BinaryNumericOp::Mul:
            if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
            return r;
        case ast::BinaryNumericOp::Div:
            // Division truncates toward zero: -7 / 2 gives -3, and the matching remainder below
            // gives -1.
            if (b == 0 || (a == kMin && b == -1)) return std::nullopt;
            return a / b;
        case ast::BinaryNumericOp::Rem:
            // The remainder of `kMin` by -1 would be 0 in mathematics, but the language leaves it
            // undefined because the quotient overflows, so it has no value here either.
            if (b == 0 || (a == kMin && b == -1)) return std::nullopt;
            return a % b;
        case ast::BinaryNumericOp::Pow: return checked_pow(a, b);
        case ast::BinaryNumericOp::Min: return a < b ? a : b;
        case ast::BinaryNumericOp::Max: return a < b ? b : a;
    }
    return std::nullopt;
}

}  // namespace

// Each set bit of the exponent multiplies in the current square. For 3 to the 5th (binary 101):
// result 3, square 9, square 81, then result 243. An exponent of 0 gives 1 for every base, 0
// included.
std::optional<int64_t> checked_pow(int64_t base, int64_t exponent) {
    if (exponent < 0) return std::nullopt;
    int64_t result = 1;
    int64_t square = base;
    uint64_t e = static_cast<uint64_t>(exponent);
    while (true) {
        if (e & 1) {
            if (__builtin_mul_overflow(result, square, &result)) return std::nullopt;
        }
        e >>= 1;
        // Leaving before the next squaring matters: for 2 to the 62nd the last square used is
        // 2^32, and squaring it once more would overflow although the result fits.
        if (e == 0) return result;
        // Squaring 0, 1 or -1 never overflows, so huge exponents of them still end here.
        if (__builtin_mul_overflow(square, square, &square)) return std::nullopt;
    }
}

// `values` holds the results of finished operands. A finished subexpression leaves exactly one
// value there, and an operator replaces its operands' values with its own.
std::optional<int64_t> const_int_value(const TExpr& root) {
    // Post-order walk: a node is pushed once to visit its operands and once
    // (marked) to combine their values. Any operand without a value leaves the
    // whole expression without one, so the walk stops at the first such.
    struct Item {
        const TExpr* expr;
        bool combine;
    };
    std::vector<Item> todo{{&root, false}};
    std::vector<int64_t> values;
    while (!todo.empty()) {
        Item item = todo.back();
        todo.pop_back();
        const TExpr& e = *item.expr;
        if (const auto* lit = e.get_if<TExpr::Literal>()) {
            const auto* i = lit->literal.inner.get_if<ast::AstLiteral<ast::TypedPhase>::Integer>();
            if (!i) return std::nullopt;
            values.push_back(i->value.inner);
        } else if (const auto* sig = e.get_if<TExpr::Sig>()) {
            todo.push_back({&sig->body->inner, false});
        } else if (const auto* un = e.get_if<TExpr::OverloadedUnaryNumeric>()) {
            // Tested before anything is pushed, so another unary operator ends the walk without
            // its operand being visited.
            if (un->op.inner != ast::UnaryNumericOp::Neg && un->op.inner != ast::UnaryNumericOp::Abs) {
                return std::nullopt;
            }
            if (!item.combine) {
                todo.push_back({&e, true});
                todo.push_back({&un->arg->inner, false});
                continue;
            }
            int64_t v = values.back();
            if (v == kMin) return std::nullopt;
            values.back() = (un->op.inner == ast::UnaryNumericOp::Neg || v < 0) ? -v : v;
        } else if (const auto* bin = e.get_if<TExpr::OverloadedBinaryNumeric>()) {
            if (!item.combine) {
                // Left is evaluated first: pushed last.
                todo.push_back({&e, true});
                todo.push_back({&bin->rhs->inner, false});
                todo.push_back({&bin->lhs->inner, false});
                continue;
            }
            // The right operand was finished last, so it is on top. For 7 - 2 the stack holds 7,
            // 2; the 2 is popped and the 7 is overwritten with 5.
            int64_t b = values.back();
            values.pop_back();
            std::optional<int64_t> r = apply(bin->op.inner, values.back(), b);
            if (!r) return std::nullopt;
            values.back() = *r;
        } else {
            return std::nullopt;
        }
    }
    return values.back();
}

}  // namespace tovelin::typing
