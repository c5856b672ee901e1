// compiler/eval/arithmetic.cpp - the arithmetic family's value operations and the evaluator's steps of its nodes.
#include "compiler/eval/arithmetic.h"

#include "compiler/eval/collections.h"
#include "compiler/eval/detail/evaluator.h"
#include "compiler/eval/neutral_operands.h"
#include "compiler/values/binary_numeric_ops.h"
#include "compiler/values/comparison_eval.h"
#include "compiler/values/unary_numeric_ops.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

// Evaluates negation, comparisons and the binary logical operators on values, and drives the nodes
// of the arithmetic family through the evaluator. An evaluator step is entered again as its
// operands arrive: `t.next` tells which operand is due, `descend` asks for it, and once the
// operands are there the step moves them out and hands them to a value operation. The value
// operations test for a neutral operand first and build a symbolic term from it; known operands
// are then computed, with an Error value turned back into a failure. The binary logical step
// differs in that it inspects the left operand before it asks for the right one.
Result<bool, CompilerError> value_into_bool(EvalValue v) {
    if (const auto* b = v.get_if<EvalValue::Bool>()) return b->value;
    if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    return Err(could_not_convert(v.kind_name(), "Bool"));
}

// The neutral test has to precede the conversion, since `value_into_bool` has no case for a
// neutral value and would report it as not convertible.
Result<EvalValue, CompilerError> eval_not(EvalValue operand) {
    if (const auto* neutral = operand.get_if<EvalValue::Neutral>()) {
        auto inner = std::make_shared<const NeutralTerm>(neutral->term);
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::UnaryLogical{std::move(inner)}}});
    }
    Result<bool, CompilerError> b = value_into_bool(std::move(operand));
    if (!b.ok()) return Err(std::move(b).error());
    return EvalValue(EvalValue::Bool{!*b});
}

// And and Diff are both false once the left side is false: `false && !rhs` is false for either
// `rhs`. With a true left side Diff still needs the right one, as `true && !rhs` depends on it.
// Xor can never be decided early. Whatever is decided here must agree with `combine_logical`.
std::optional<bool> short_circuit(ast::BinaryLogicalOp op, bool lhs) {
    switch (op) {
    case ast::BinaryLogicalOp::And:
    case ast::BinaryLogicalOp::Diff:
        if (!lhs) return false;
        return std::nullopt;
    case ast::BinaryLogicalOp::Or:
        if (lhs) return true;
        return std::nullopt;
    case ast::BinaryLogicalOp::Xor:
        return std::nullopt;
    }
    return std::nullopt;
}

// Diff is true for just one pair, left true and right false; Xor is true for that pair and for its
// mirror image.
bool combine_logical(ast::BinaryLogicalOp op, bool lhs, bool rhs) {
    switch (op) {
    case ast::BinaryLogicalOp::And:
        return lhs && rhs;
    case ast::BinaryLogicalOp::Or:
        return lhs || rhs;
    case ast::BinaryLogicalOp::Xor:
        return lhs != rhs;
    case ast::BinaryLogicalOp::Diff:
        return lhs && !rhs;
    }
    return false;
}

// The right side is stored as a full value, not as a term, so it may be a known truth value or an
// Error as well as a neutral value.
EvalValue symbolic_logical(ast::BinaryLogicalOp op, NeutralTerm lhs, EvalValue rhs) {
    return EvalValue::Neutral{NeutralTerm{NeutralTerm::BinaryLogical{
        std::make_shared<const NeutralTerm>(std::move(lhs)), std::make_shared<const EvalValue>(std::move(rhs)), op}}};
}

Result<EvalValue, CompilerError> eval_comparison(EvalValue lhs, EvalValue rhs, ast::ComparisonOp op,
                                                 const ast::ComparisonDict& dict) {
    // An engaged `pair` means the comparison is symbolic, or that building the pair failed, in
    // which case the macro returns the failure. Neither side is converted here, since
    // `known_as_is` is passed for both.
    if (auto pair = neutral_operands(lhs, rhs, known_as_is, known_as_is)) {
        TOVELIN_TRY_ASSIGN(NeutralPair operands, std::move(*pair));
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::Comparison{std::move(operands), op}}});
    }
    // The left error is tested first, so when both operands carry one the left error is reported.
    if (const auto* e = lhs.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    if (const auto* e = rhs.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    // The dictionary, not the operand values, chooses between deciding now and keeping both sides.
    // A Static instance gives a Bool at once; for another alternative the operands move into
    // shared values beside the operator.
    if (const auto* s = std::get_if<ast::ComparisonDict::Static>(&dict.dict)) {
        TOVELIN_TRY_ASSIGN(bool truth, eval_comparison(s->instance, op, std::move(lhs), std::move(rhs)));
        return EvalValue(EvalValue::Bool{truth});
    }
    return EvalValue(EvalValue::Comparison{ComparisonValue{std::make_shared<const EvalValue>(std::move(lhs)),
                                                           std::make_shared<const EvalValue>(std::move(rhs)), op}});
}

namespace detail {

using ir::IrNode;
using ir::IrNodeKind;

// The scalar kind is held in the node's `aux` field, so the dictionary is built on the spot and no
// side table is read.
Evaluator::Outcome Evaluator::unary_numeric_scalar(Task& t, const IrNode& n) {
    if (t.next == 0) return descend(n.w1());
    ast::UnaryNumericDict dict{ast::UnaryNumericDict::Scalar{static_cast<ast::ScalarKind>(n.aux)}};
    return finish(eval_unary_op(dict, static_cast<ast::UnaryNumericOp>(n.op), std::move(operand(t, 0))));
}

Evaluator::Outcome Evaluator::unary_numeric(Task& t, const IrNode& n) {
    if (t.next == 0) return descend(n.w1());
    return finish(eval_unary_op(m_module.side_tables().unary_numeric_dicts.get(n.w2()),
                                static_cast<ast::UnaryNumericOp>(n.op), std::move(operand(t, 0))));
}

// Serves two node kinds. `w3` is read as a side table index for BinaryNumeric alone; the other
// kind uses the shared `scalar` dictionary, which is static so that the reference bound below
// stays valid.
Evaluator::Outcome Evaluator::binary_numeric(Task& t, const IrNode& n) {
    if (t.next < 2) return descend(n.w[t.next]);
    static const ast::BinaryNumericDict scalar{ast::BinaryNumericDict::Scalar{}};
    const ast::BinaryNumericDict& dict = n.kind == IrNodeKind::BinaryNumeric
                                             ? m_module.side_tables().binary_numeric_dicts.get(n.w3())
                                             : scalar;
    return finish(eval_binary_op(dict, static_cast<ast::BinaryNumericOp>(n.op), std::move(operand(t, 0)),
                                 std::move(operand(t, 1))));
}

Evaluator::Outcome Evaluator::comparison(Task& t, const IrNode& n) {
    if (t.next < 2) return descend(n.w[t.next]);
    return finish(eval_comparison(std::move(operand(t, 0)), std::move(operand(t, 1)),
                                  static_cast<ast::ComparisonOp>(n.op),
                                  m_module.side_tables().compare_dicts.get(n.w3())));
}

Evaluator::Outcome Evaluator::unary_logical(Task& t, const IrNode& n) {
    if (t.next == 0) return descend(n.w1());
    (void)m_module.side_tables().unary_logical_dicts.get(n.w2());
    return finish(eval_not(std::move(operand(t, 0))));
}

// Entered up to three times: to ask for the left operand, to judge it and perhaps ask for the
// right one, and to combine the two.
Evaluator::Outcome Evaluator::binary_logical(Task& t, const IrNode& n) {
    if (t.next == 0) return descend(n.w1());
    auto op = static_cast<ast::BinaryLogicalOp>(n.op);
    const ast::BinaryLogicalDict& dict = m_module.side_tables().binary_logical_dicts.get(n.w3());
    // Set operations on streams have no short circuit: both operands are evaluated before the
    // operation is built.
    if (std::holds_alternative<ast::BinaryLogicalDict::Stream>(dict.dict)) {
        if (t.next == 1) return descend(n.w2());
        return finish(eval_stream_set_op(op, std::move(operand(t, 0)), std::move(operand(t, 1))));
    }
    if (t.next == 1) {
        EvalValue& lhs = operand(t, 0);
        // A symbolic left operand keeps the right one whatever becomes of it.
        if (lhs.get_if<EvalValue::Neutral>()) return descend(n.w2(), /*failure_as_value=*/true);
        // This moves the left value out of its operand slot, so the slot must be filled again
        // before the step is left with the right operand still to come.
        Result<bool, CompilerError> left = value_into_bool(std::move(lhs));
        if (!left.ok()) return fail(std::move(left).error());
        // The right operand is never evaluated on this path, so a failure in it goes unseen:
        // `false and rhs` is false even when `rhs` would fail.
        if (auto decided = short_circuit(op, *left)) return done(EvalValue::Bool{*decided});
        // Puts the truth value back for the next entry, which relies on finding either a neutral
        // value or a Bool in this slot.
        operand(t, 0) = EvalValue::Bool{*left};
        return descend(n.w2());
    }
    EvalValue lhs = std::move(operand(t, 0));
    EvalValue rhs = std::move(operand(t, 1));
    // Must come before the right operand is converted. Beside a neutral left side the right one
    // may be an Error value that belongs in the term, and `value_into_bool` would turn it into a
    // failure.
    if (const auto* neutral = lhs.get_if<EvalValue::Neutral>()) {
        return done(symbolic_logical(op, neutral->term, std::move(rhs)));
    }
    Result<bool, CompilerError> right = value_into_bool(std::move(rhs));
    if (!right.ok()) return fail(std::move(right).error());
    // The Bool pointer is used without a null test because the previous entry stored a Bool in the
    // slot and the neutral case has just returned.
    return done(EvalValue::Bool{combine_logical(op, lhs.get_if<EvalValue::Bool>()->value, *right)});
}

}  // namespace detail

}  // namespace tovelin::compiler
