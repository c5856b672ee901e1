// compiler/eval/shapes.cpp - the shape family's value operations and the evaluator's steps of its nodes.
#include "compiler/eval/shapes.h"

#include "common/internal_error.h"
#include "compiler/eval/detail/evaluator.h"
#include "compiler/eval/neutral_operands.h"
#include "compiler/values/declaration_producers.h"
#include "compiler/values/derived_producers.h"
#include "compiler/values/element_adapters.h"
#include "compiler/values/shape_queries.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/subscript_keys.h"
#include "compiler/values/value_collection.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_debug.h"
#include "compiler/values/value_payloads.h"
#include "model/containers/eval_roll.h"

namespace tovelin::compiler {
namespace {

using Plan = StreamPlan::Base;

//! The evaluator's values as the roll step sees them.
struct RollTraits {
    using Value = EvalValue;
    using Error = CompilerError;
    // A plain check of which alternative the value holds; nothing is evaluated or converted.
    static bool is_neutral(const EvalValue& v) { return v.get_if<EvalValue::Neutral>() != nullptr; }
    static Result<ValueTensor, CompilerError> to_array(EvalValue v) { return into_tensor(std::move(v)); }
    //! The shift is a natural number; a negative or fractional one is refused.
    static Result<int64_t, CompilerError> to_i64(EvalValue v) {
        // A success of known_as_natural has to be a Constant, because the next line dereferences
        // the pointer without a null check. Anything refused returns here with its own error.
        TOVELIN_TRY_ASSIGN(EvalValue n, known_as_natural(std::move(v)));
        return n.get_if<EvalValue::Constant>()->value.as_integer();
    }
    static EvalValue integer(int64_t v) { return EvalValue::integer(v); }
    static EvalValue tensor(ValueTensor a) { return EvalValue::Tensor{std::move(a)}; }
    // Builds the symbolic result when the roll can't be carried out. The neutral_operands call
    // gives an optional result: empty, or holding an error, means the caller came here without a
    // usable neutral operand, which counts as a broken invariant and throws instead of becoming a
    // CompilerError.
    static EvalValue neutral_roll(EvalValue operand, EvalValue shift, std::optional<uint64_t> axis) {
        auto pair = neutral_operands(operand, shift, known_as_is, known_as_is);
        if (!pair || !pair->ok()) throw InternalError("internal error: a neutral roll without a neutral operand");
        return EvalValue::Neutral{NeutralTerm{NeutralTerm::Roll{std::move(*pair).value(), axis}}};
    }
};

}  // namespace

Result<uint64_t, CompilerError> natural_size(EvalValue v) {
    // The text has to be taken before the value is moved into the conversion, since the message
    // below still needs it. It is therefore built on success too.
    std::string text = value_debug(v);
    auto n = into_usize(std::move(v));
    if (n.ok()) return *n;
    // The conversion's own error is dropped in favour of this message, which quotes the value.
    return Err(compiler_error(typing::TypeErrorMessage{typing::te::Impossible{"Must be natural, but got " + text}}));
}

Result<EvalValue, CompilerError> eval_gen_array(EvalValue fun, std::vector<uint64_t> sizes) {
    // A value that isn't a function fails here, before any shape is built.
    TOVELIN_TRY_ASSIGN(LamPayload lambda, take_lambda(std::move(fun)));
    // One axis per size, in the given order: sizes {2, 3} give a shape of two axes with extents 2
    // and 3.
    model::Shape shape(sizes.begin(), sizes.end());
    return EvalValue(EvalValue::Tensor{index_value_adapter(std::move(shape), std::move(lambda.fn))});
}

Result<EvalValue, CompilerError> eval_gen_dict(const ast::ToStreamDict& dict, EvalValue keys, EvalValue fun) {
    // The keys are turned into a plan, then a stream, then a set, and all this comes before `fun`
    // is looked at. When both arguments are bad, the failure of the keys is the one reported.
    TOVELIN_TRY_ASSIGN(StreamPlan plan, value_to_collection(dict, std::move(keys)));
    TOVELIN_TRY_ASSIGN(ValueStreamPtr elements, build_value_stream(plan));
    TOVELIN_TRY_ASSIGN(SubscriptKeySet key_set, collect_subscript_key_set(*elements));
    TOVELIN_TRY_ASSIGN(LamPayload lambda, take_lambda(std::move(fun)));
    return EvalValue(EvalValue::Dict{
        generated_dict(std::make_shared<const DictKeySet>(std::move(key_set)), std::move(lambda.fn))});
}

Result<EvalValue, CompilerError> eval_dict_op(ast::DictOpKind op, EvalValue operand) {
    // This test must come before into_dict, which needs an actual dictionary; a neutral operand is
    // wrapped together with `op` as a symbolic term instead.
    if (operand.get_if<EvalValue::Neutral>()) {
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::DictOp{neutral_box(operand), op}}});
    }
    TOVELIN_TRY_ASSIGN(ValueDict dict, into_dict(std::move(operand)));
    switch (op) {
    case ast::DictOpKind::Keys:
        return StreamPlan(Plan::Tensor{key_value_adapter(dict.keys())}).into_value();
    case ast::DictOpKind::Values:
        return StreamPlan(Plan::Tensor{dict_values_view(dict)}).into_value();
    case ast::DictOpKind::Items:
        return StreamPlan(Plan::Tensor{dict_items_values(dict)}).into_value();
    }
    // Reached when `op` holds a number outside the enum, which is possible because
    // Evaluator::dict_op casts it from the node's raw op field.
    throw InternalError("internal error: unknown dictionary operation");
}

Result<EvalValue, CompilerError> eval_roll_value(EvalValue array, EvalValue offset, std::optional<uint64_t> axis) {
    return model::eval_roll<RollTraits>(std::move(array), std::move(offset), axis);
}

namespace detail {

using ir::IrNode;

Evaluator::Outcome Evaluator::shape_query(Task& t, const IrNode& n) {
    // `t.next` tells how many operands have been asked for. The step is entered again after each
    // one, so this branch runs once and the lines below see operand 0 ready.
    if (t.next == 0) return descend(n.w1());
    const ast::TensorLikeDict& dict = m_module.side_tables().shape_query_dicts.get(n.w2());
    // w3 is the flag and w4 the axis: w3 = 1 with w4 = 0 asks for the length at axis 0, while w3 =
    // 0 asks for the whole shape and ignores w4.
    const ast::ShapeOp op = n.w3() != 0 ? ast::ShapeOp::len_at(n.w4()) : ast::ShapeOp::shape();
    if (!dict.spec.is_jagged()) return finish(tensor_shape_query(std::move(operand(t, 0)), op));
    return finish(jagged_shape_query(std::move(operand(t, 0)), op));
}

// The function, then each size in turn.
Evaluator::Outcome Evaluator::gen_array(Task& t, const IrNode& n) {
    auto sizes = m_module.children(ir::ChildRange{n.w2(), n.w3()});
    if (t.next == 0) return descend(n.w1());
    // Operand 0 is the function, so the first size to check is operand 1, seen when `t.next` is 2.
    // With two sizes, entry 2 checks operand 1 and descends into sizes[1]; entry 3 checks operand
    // 2 and goes on to build. The operand isn't moved out here, because the final loop reads it
    // again.
    if (t.next >= 2) {
        // Each size must be a natural before the next one is evaluated.
        Result<uint64_t, CompilerError> size = natural_size(operand(t, t.next - 1));
        if (!size.ok()) return fail(std::move(size).error());
    }
    // With no sizes this is false as soon as the function is ready (1 <= 0), and the array is
    // built from an empty list of extents.
    if (t.next <= sizes.size()) return descend(sizes[t.next - 1]);
    std::vector<uint64_t> extents;
    extents.reserve(sizes.size());
    // The sizes have passed the check above; this pass collects their numbers and may now consume
    // the operands.
    for (size_t k = 0; k < sizes.size(); ++k) {
        Result<uint64_t, CompilerError> size = natural_size(std::move(operand(t, k + 1)));
        if (!size.ok()) return fail(std::move(size).error());
        extents.push_back(*size);
    }
    return finish(eval_gen_array(std::move(operand(t, 0)), std::move(extents)));
}

Evaluator::Outcome Evaluator::gen_dict(Task& t, const IrNode& n) {
    // The first two words are the children: the keys as operand 0, then the function as operand 1.
    // The third word indexes the side table of stream dictionaries.
    if (t.next < 2) return descend(n.w[t.next]);
    return finish(eval_gen_dict(m_module.side_tables().stream_dicts.get(n.w3()), std::move(operand(t, 0)),
                                std::move(operand(t, 1))));
}

Evaluator::Outcome Evaluator::roll(Task& t, const IrNode& n) {
    if (t.next < 2) return descend(n.w[t.next]);
    std::optional<uint64_t> axis;
    // The low bit of w3 says whether w4 holds an axis. A separate flag is needed because 0 is
    // itself an axis.
    if ((n.w3() & 1) != 0) axis = n.w4();
    return finish(eval_roll_value(std::move(operand(t, 0)), std::move(operand(t, 1)), axis));
}

Evaluator::Outcome Evaluator::dict_op(Task& t, const IrNode& n) {
    if (t.next == 0) return descend(n.w1());
    return finish(eval_dict_op(static_cast<ast::DictOpKind>(n.op), std::move(operand(t, 0))));
}

}  // namespace detail

}  // namespace tovelin::compiler
