// compiler/eval/collections.cpp - the collection family's value operations and the evaluator's steps of its nodes.
#include "compiler/eval/collections.h"

#include "common/internal_error.h"
#include "common/visit.h"
#include "compiler/eval/detail/evaluator.h"
#include "compiler/eval/neutral_operands.h"
#include "compiler/values/derived_producers.h"
#include "compiler/values/element_adapters.h"
#include "compiler/values/eval_rows.h"
#include "compiler/values/index_values.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/value_collection.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"
#include "model/containers/index_producers.h"

namespace tovelin::compiler {
namespace {

using Plan = StreamPlan::Base;

// Builds the values of map, filter, flat_map, the stream set operations, enumerate, ndenumerate,
// unique and stream conversion. With known operands a stream operation converts its operand to a
// plan and wraps it in one more stage, while a map over an array or dictionary returns a container
// of the same kind that calls the function on reading. Operations with two operands look for a
// neutral one themselves; for the one-operand nodes the evaluator step does so before it calls the
// operation. The evaluator steps gather the operands, fetch the node's dictionary from the side
// tables and pass both on.
EvalValue stream_value(Plan plan) { return StreamPlan(std::move(plan)).into_value(); }

// A stage holds its source by shared pointer to const, so plans nest to any depth and a source can
// be shared between plans without being copied.
std::shared_ptr<const Plan> shared_plan(StreamPlan plan) { return std::make_shared<const StreamPlan>(std::move(plan)); }

//! How the argument of a map is checked beside a neutral function.
KnownOperand map_argument_check(const ast::MapDict& dict) {
    using D = ast::MapDict;
    // The choice mirrors the conversions in `eval_map`: jagged array, tensor or dictionary. A
    // stream argument is kept as it is, because there the known path converts through the
    // instance's own dictionary. A new alternative of MapDict has to be added in both places.
    return std::visit(Overloaded{
                          [](const D::Stream&) -> KnownOperand { return known_as_is; },
                          [](const D::TensorLike& d) -> KnownOperand {
                              return d.spec.is_jagged() ? known_as_jagged : known_as_tensor;
                          },
                          []<typename T>(const T&) -> KnownOperand requires OneOf<T, D::TotalDict, D::PartialDict> {
                              return known_as_dict;
                          },
                      },
                      dict.dict);
}

// Lengths and dimension are taken over from the source, so the result has the same structure and
// an index means the same position in both.
ValueJagged map_jagged_array(LamPayload lambda, ValueJagged source) {
    auto elements = model::make_producer<std::optional<EvalValue>>(
        [fn = std::move(lambda.fn), inner = source.elements()](model::Index i) -> std::optional<EvalValue> {
            std::optional<EvalValue> x = inner->produce(i);
            // A position for which the source has no element stays without one, and the function
            // is not called for it. A failing call, by contrast, gives an element that is an Error
            // value.
            if (!x) return std::nullopt;
            return fn->call(std::move(*x));
        });
    return ValueJagged(std::move(elements), source.lengths(), source.dim());
}

// Calls the function on each read of a key and stores nothing, so reading the same key twice runs
// the function twice.
class MappedValues final : public model::ValueProducer<DictKey, EvalValue> {
public:
    MappedValues(ValueFunctionPtr fn, ValueDict source) : m_fn(std::move(fn)), m_source(std::move(source)) {}
    EvalValue produce(const DictKey& key) const override { return m_fn->call(m_source.get(key)); }

private:
    ValueFunctionPtr m_fn;
    ValueDict m_source;
};

// Answers membership from the source dictionary alone, so asking whether a key is present never
// runs the mapped function.
class DictMembership final : public model::KeyPredicate<DictKey> {
public:
    explicit DictMembership(ValueDict source) : m_source(std::move(source)) {}
    bool produce(const DictKey& key) const override { return m_source.contains(key); }

private:
    ValueDict m_source;
};

// Mapping changes the values but not the keys: for a source {1: a, 2: b} the result still lists 1
// and 2, and reading key 2 calls the function with b.
ValueDict map_dict_values(LamPayload lambda, ValueDict source) {
    model::DelayedArray<DictKey> keys = source.keys();
    auto contains = std::make_shared<const DictMembership>(source);
    // The source is moved here, so the keys and the membership test above must already have taken
    // their own copies.
    auto values = std::make_shared<const MappedValues>(std::move(lambda.fn), std::move(source));
    return ValueDict(std::move(keys), std::move(contains), std::move(values));
}

}  // namespace

// The operand is copied into a shared box, so the caller's term is left as it was. The term
// records neither the node's dictionary nor its occurrence, just the operation and its operand.
EvalValue neutral_collection(ir::IrNodeKind kind, const NeutralTerm& operand) {
    NeutralBox box = std::make_shared<const NeutralTerm>(operand);
    switch (kind) {
    case ir::IrNodeKind::Rows:
        return EvalValue::Neutral{NeutralTerm{NeutralTerm::Rows{std::move(box)}}};
    case ir::IrNodeKind::Indices:
        return EvalValue::Neutral{NeutralTerm{NeutralTerm::Indices{std::move(box)}}};
    case ir::IrNodeKind::Enumerate:
        return EvalValue::Neutral{NeutralTerm{NeutralTerm::Enumerate{std::move(box)}}};
    case ir::IrNodeKind::NDEnumerate:
        return EvalValue::Neutral{NeutralTerm{NeutralTerm::NDEnumerate{std::move(box)}}};
    case ir::IrNodeKind::ToStream:
        return EvalValue::Neutral{NeutralTerm{NeutralTerm::ToStream{std::move(box)}}};
    case ir::IrNodeKind::Unique:
        return EvalValue::Neutral{NeutralTerm{NeutralTerm::Unique{std::move(box)}}};
    // The remaining kinds are listed and there is no default label, so a compiler that checks enum
    // switches can point out a newly added kind. The step for collection nodes uses the same
    // layout, and a new one-operand collection kind needs a case in both.
    case ir::IrNodeKind::Literal: case ir::IrNodeKind::FVar: case ir::IrNodeKind::BVar:
    case ir::IrNodeKind::Tuple: case ir::IrNodeKind::List: case ir::IrNodeKind::Dict:
    case ir::IrNodeKind::Slice: case ir::IrNodeKind::Subscript: case ir::IrNodeKind::Lam:
    case ir::IrNodeKind::App: case ir::IrNodeKind::IterCategoryLabels:
    case ir::IrNodeKind::CategoryLabelCount: case ir::IrNodeKind::ShapeQuery:
    case ir::IrNodeKind::UnaryNumericScalar: case ir::IrNodeKind::UnaryNumeric:
    case ir::IrNodeKind::UnaryLogical: case ir::IrNodeKind::BinaryNumericScalar:
    case ir::IrNodeKind::BinaryNumeric: case ir::IrNodeKind::BinaryLogical: case ir::IrNodeKind::Compare:
    case ir::IrNodeKind::NumericFold: case ir::IrNodeKind::FoldTensorLike: case ir::IrNodeKind::Map:
    case ir::IrNodeKind::Filter: case ir::IrNodeKind::FlatMap: case ir::IrNodeKind::Roll:
    case ir::IrNodeKind::DictOp: case ir::IrNodeKind::GenArray: case ir::IrNodeKind::GenDict:
    case ir::IrNodeKind::RangeTo: case ir::IrNodeKind::RangeFromTo: case ir::IrNodeKind::RangeFromToStep:
        break;
    }
    throw InternalError("internal error: no collection term for a " + std::string(ir::kind_name(kind)) + " node");
}

// Settles the symbolic case first, then the function, then the argument. That order fixes which
// failure is reported when both operands are bad.
Result<EvalValue, CompilerError> eval_map(const ast::MapDict& dict, EvalValue fun, EvalValue arg) {
    // Beside a neutral function the argument is still checked against the container kind the
    // dictionary names, and beside a neutral argument the function is checked as a lambda.
    if (auto pair = neutral_operands(fun, arg, known_as_lambda, map_argument_check(dict))) {
        TOVELIN_TRY_ASSIGN(NeutralPair operands, std::move(*pair));
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::Map{std::move(operands)}}});
    }
    TOVELIN_TRY_ASSIGN(LamPayload lambda, take_lambda(std::move(fun)));
    using D = ast::MapDict;
    using R = Result<EvalValue, CompilerError>;
    // The visitor runs exactly one branch, which is why the branches may capture by reference and
    // move `lambda` and `arg` out. The failure macro inside a branch returns from that branch, so
    // the branches spell out the result type R and the visit passes the failure on.
    return std::visit(
        Overloaded{
            [&](const D::Stream& d) -> R {
                // An Error argument is reported with the error it carries, before the conversion
                // to a stream sees it.
                if (const auto* e = arg.get_if<EvalValue::Error>()) return Err(carried_error(*e));
                TOVELIN_TRY_ASSIGN(StreamPlan inner, value_to_collection(*d.dict, std::move(arg)));
                // The function is stored in the stage and not called here.
                return stream_value(Plan::Map{LamCall{std::move(lambda)}, shared_plan(std::move(inner))});
            },
            [&](const D::TensorLike& d) -> R {
                // Jagged and rectangular arrays share this alternative and are told apart by
                // `spec`. The argument must be of the matching kind, otherwise the conversion
                // fails.
                if (d.spec.is_jagged()) {
                    TOVELIN_TRY_ASSIGN(ValueJagged source, into_jagged_array(std::move(arg)));
                    return EvalValue(EvalValue::JaggedArray{map_jagged_array(std::move(lambda), std::move(source))});
                }
                TOVELIN_TRY_ASSIGN(ValueTensor source, into_tensor(std::move(arg)));
                return EvalValue(EvalValue::Tensor{lambda_apply_adapter(std::move(lambda), std::move(source))});
            },
            [&]<typename T>(const T&) -> R requires OneOf<T, D::TotalDict, D::PartialDict> {
                // Total and partial dictionaries are mapped alike: the membership test taken from
                // the source already tells which keys exist.
                TOVELIN_TRY_ASSIGN(ValueDict source, into_dict(std::move(arg)));
                return EvalValue(EvalValue::Dict{map_dict_values(std::move(lambda), std::move(source))});
            },
        },
        dict.dict);
}

// The predicate is unwrapped before the operand is looked at, so a predicate that is not a lambda
// is reported ahead of an error in the operand. The predicate's results are not checked here,
// since nothing calls it yet.
Result<EvalValue, CompilerError> eval_filter(const ast::FilterDict& dict, EvalValue pred, EvalValue operand) {
    if (auto pair = neutral_operands(pred, operand, known_as_lambda, known_as_is)) {
        TOVELIN_TRY_ASSIGN(NeutralPair operands, std::move(*pair));
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::Filter{std::move(operands)}}});
    }
    TOVELIN_TRY_ASSIGN(LamPayload lambda, take_lambda(std::move(pred)));
    if (const auto* e = operand.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    TOVELIN_TRY_ASSIGN(StreamPlan inner, value_to_collection(dict.domain_to_stream, std::move(operand)));
    return stream_value(Plan::Filter{LamCall{std::move(lambda)}, shared_plan(std::move(inner))});
}

Result<EvalValue, CompilerError> eval_flat_map(const ast::FlatMapDict& dict, EvalValue fun, EvalValue arg) {
    if (auto pair = neutral_operands(fun, arg, known_as_lambda, known_as_is)) {
        TOVELIN_TRY_ASSIGN(NeutralPair operands, std::move(*pair));
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::FlatMap{std::move(operands)}}});
    }
    TOVELIN_TRY_ASSIGN(LamPayload lambda, take_lambda(std::move(fun)));
    if (const auto* e = arg.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    TOVELIN_TRY_ASSIGN(StreamPlan inner, value_to_collection(dict.domain_to_stream, std::move(arg)));
    // The dictionary for the function's results is copied into the plan. It is needed when the
    // function is called and yields an inner collection, which may happen after this call has
    // returned and the `dict` reference is gone.
    return stream_value(Plan::FlatMap{LamCall{std::move(lambda)}, shared_plan(std::move(inner)),
                                      std::make_shared<const ast::ToStreamDict>(dict.codomain_to_stream)});
}

// Unlike map and filter this takes no conversion dictionary, so both operands must already be
// streams. The left one is converted first and its failure is the one reported.
Result<EvalValue, CompilerError> eval_stream_set_op(ast::BinaryLogicalOp op, EvalValue lhs, EvalValue rhs) {
    if (auto pair = neutral_operands(lhs, rhs, known_as_stream, known_as_stream)) {
        TOVELIN_TRY_ASSIGN(NeutralPair operands, std::move(*pair));
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::StreamSetOp{std::move(operands), op}}});
    }
    TOVELIN_TRY_ASSIGN(std::shared_ptr<const StreamPlan> left, into_stream(std::move(lhs)));
    TOVELIN_TRY_ASSIGN(std::shared_ptr<const StreamPlan> right, into_stream(std::move(rhs)));
    switch (op) {
    case ast::BinaryLogicalOp::And:
        return stream_value(Plan::Intersect{std::move(left), std::move(right)});
    case ast::BinaryLogicalOp::Or:
        return stream_value(Plan::Union{std::move(left), std::move(right)});
    case ast::BinaryLogicalOp::Xor:
        return stream_value(Plan::Xor{std::move(left), std::move(right)});
    // The order of the operands matters for this stage: of {1, 2, 3} and {2} the difference is {1,
    // 3}, while the other way round it is empty.
    case ast::BinaryLogicalOp::Diff:
        return stream_value(Plan::Diff{std::move(left), std::move(right)});
    }
    // Reached just when `op` holds a value outside the four operators, which the cast from the
    // node's raw field does not rule out.
    throw InternalError("internal error: unknown logical operator");
}

// The dictionary describes the original array and decides the conversion, so an operand of the
// other kind fails instead of being adapted. Both branches pair elements through the same
// `enumerated_element`.
Result<EvalValue, CompilerError> eval_ndenumerate(const ast::NDEnumerateDict& dict, EvalValue operand) {
    if (dict.original_array.is_jagged()) {
        TOVELIN_TRY_ASSIGN(ValueJagged source, into_jagged_array(std::move(operand)));
        return EvalValue(EvalValue::JaggedArray{model::enumerate_jagged(source, enumerated_element)});
    }
    TOVELIN_TRY_ASSIGN(ValueTensor source, into_tensor(std::move(operand)));
    return EvalValue(EvalValue::Tensor{model::enumerate_array(source, enumerated_element)});
}

// The operand is first made a stream by the inner dictionary, so enumerate accepts whatever that
// dictionary can turn into one.
Result<EvalValue, CompilerError> eval_enumerate(const ast::EnumerateDict& dict, EvalValue operand) {
    TOVELIN_TRY_ASSIGN(StreamPlan inner, value_to_collection(dict.inner, std::move(operand)));
    return stream_value(Plan::Enumerate{shared_plan(std::move(inner))});
}

// Duplicates are not looked for here; the stage just records the source.
Result<EvalValue, CompilerError> eval_unique(const ast::UniqueDict& dict, EvalValue operand) {
    TOVELIN_TRY_ASSIGN(StreamPlan inner, value_to_collection(dict.inner, std::move(operand)));
    return stream_value(Plan::Unique{shared_plan(std::move(inner))});
}

// Adds no stage of its own: the converted plan is the result.
Result<EvalValue, CompilerError> eval_to_stream(const ast::ToStreamDict& dict, EvalValue operand) {
    TOVELIN_TRY_ASSIGN(StreamPlan plan, value_to_collection(dict, std::move(operand)));
    return std::move(plan).into_value();
}

namespace detail {

using ir::IrNode;
using ir::IrNodeKind;

// The one-operand collection kinds: a neutral operand gives the kind's
// neutral term, anything else (an Error value too) goes to the operation.
Evaluator::Outcome Evaluator::collection(Task& t, const IrNode& n) {
    if (t.next == 0) return descend(n.w1());
    // Taken out of the slot once, because the value is then moved into exactly one of the
    // operations below.
    EvalValue v = std::move(operand(t, 0));
    // Handled ahead of the switch, since the operations for these kinds expect a known operand
    // and, apart from the kind, the term needs nothing from the node.
    if (const auto* neutral = v.get_if<EvalValue::Neutral>()) return done(neutral_collection(n.kind, neutral->term));
    const ir::SideTables& tables = m_module.side_tables();
    switch (n.kind) {
    case IrNodeKind::Rows: {
        // `eval_rows` gives a bare tensor and not a value, so its result is unwrapped and wrapped
        // again by hand where the other cases pass theirs to `finish`.
        Result<ValueTensor, CompilerError> rows = eval_rows(tables.rows_dicts.get(n.w2()), std::move(v));
        if (!rows.ok()) return fail(std::move(rows).error());
        return done(EvalValue::Tensor{std::move(rows).value()});
    }
    case IrNodeKind::Indices:
        return finish(eval_indices(tables.indices_dicts.get(n.w2()), std::move(v)));
    case IrNodeKind::Enumerate:
        return finish(eval_enumerate(tables.enumerate_dicts.get(n.w2()), std::move(v)));
    case IrNodeKind::NDEnumerate:
        return finish(eval_ndenumerate(tables.nd_enumerate_dicts.get(n.w2()), std::move(v)));
    case IrNodeKind::ToStream:
        return finish(eval_to_stream(tables.stream_dicts.get(n.w2()), std::move(v)));
    case IrNodeKind::Unique:
        return finish(eval_unique(tables.unique_dicts.get(n.w2()), std::move(v)));
    case IrNodeKind::Literal: case IrNodeKind::FVar: case IrNodeKind::BVar: case IrNodeKind::Tuple:
    case IrNodeKind::List: case IrNodeKind::Dict: case IrNodeKind::Slice: case IrNodeKind::Subscript:
    case IrNodeKind::Lam: case IrNodeKind::App: case IrNodeKind::IterCategoryLabels:
    case IrNodeKind::CategoryLabelCount: case IrNodeKind::ShapeQuery: case IrNodeKind::UnaryNumericScalar:
    case IrNodeKind::UnaryNumeric: case IrNodeKind::UnaryLogical: case IrNodeKind::BinaryNumericScalar:
    case IrNodeKind::BinaryNumeric: case IrNodeKind::BinaryLogical: case IrNodeKind::Compare:
    case IrNodeKind::NumericFold: case IrNodeKind::FoldTensorLike: case IrNodeKind::Map:
    case IrNodeKind::Filter: case IrNodeKind::FlatMap: case IrNodeKind::Roll: case IrNodeKind::DictOp:
    case IrNodeKind::GenArray: case IrNodeKind::GenDict: case IrNodeKind::RangeTo:
    case IrNodeKind::RangeFromTo: case IrNodeKind::RangeFromToStep:
        break;
    }
    // Reached when a node of another kind is sent to this step with an operand that is not
    // neutral; with a neutral one `neutral_collection` throws instead.
    throw InternalError("internal error: not a collection node");
}

// Operands are evaluated in the order of the node's words: with `t.next` 0 the step asks for
// `w[0]`, the function, with 1 for `w[1]`, the argument, and with 2 it builds the result. The
// third word is the index of the dictionary, not an operand.
Evaluator::Outcome Evaluator::apply_map(Task& t, const IrNode& n) {
    if (t.next < 2) return descend(n.w[t.next]);
    return finish(eval_map(m_module.side_tables().map_dicts.get(n.w3()), std::move(operand(t, 0)),
                           std::move(operand(t, 1))));
}

// The predicate is operand 0 and the collection operand 1, matching the parameter order of
// `eval_filter`.
Evaluator::Outcome Evaluator::apply_filter(Task& t, const IrNode& n) {
    if (t.next < 2) return descend(n.w[t.next]);
    return finish(eval_filter(m_module.side_tables().filter_dicts.get(n.w3()), std::move(operand(t, 0)),
                              std::move(operand(t, 1))));
}

// Both operands are moved out of their slots, which is sound because the step finishes here and
// does not read them again.
Evaluator::Outcome Evaluator::apply_flat_map(Task& t, const IrNode& n) {
    if (t.next < 2) return descend(n.w[t.next]);
    return finish(eval_flat_map(m_module.side_tables().flat_map_dicts.get(n.w3()), std::move(operand(t, 0)),
                                std::move(operand(t, 1))));
}

}  // namespace detail

}  // namespace tovelin::compiler
