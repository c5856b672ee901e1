// compiler/eval/folds.cpp - the fold family: the evaluator's fold steps and the fused walk over a comprehension.
#include "compiler/eval/folds.h"

#include <algorithm>

#include "ast/overload_dict.h"
#include "common/internal_error.h"
#include "compiler/eval/collections.h"
#include "compiler/eval/detail/evaluator.h"
#include "compiler/eval/filter_index.h"
#include "compiler/values/monoid_fold.h"
#include "compiler/values/monoid_reduce.h"
#include "compiler/values/pattern_binding.h"
#include "compiler/values/value_collection.h"
#include "compiler/values/value_conversions.h"

namespace tovelin::compiler {

// Decides by node kinds and dictionaries alone, without evaluating anything. The word fields
// change meaning by kind: w1 of the fold is its operand, w1 and w2 of the map are its lambda and
// collection, and w1 of the lambda is its body. The stream pointer refers into the module's side
// tables and must not outlive them.
std::optional<FusedFoldShape> fused_fold_shape(const ir::IrModule& module, const ir::IrNode& fold) {
    const ast::NumericFoldDict& dict = module.side_tables().numeric_fold_dicts.get(fold.w2());
    if (!std::holds_alternative<ast::MonoidDict::Scalar>(dict.monoid_dict.dict)) return std::nullopt;
    const ir::IrNode& map = module.node(fold.w1());
    if (map.kind != ir::IrNodeKind::Map) return std::nullopt;
    const ir::IrNode& lam = module.node(map.w1());
    if (lam.kind != ir::IrNodeKind::Lam) return std::nullopt;
    const auto* stream = std::get_if<ast::MapDict::Stream>(&module.side_tables().map_dicts.get(map.w3()).dict);
    if (stream == nullptr) return std::nullopt;
    return FusedFoldShape{map.w2(), map.w1(), lam.w1(), stream};
}

FusedFold::FusedFold(ast::OverloadedFoldOp op, ValueStreamPtr elements, const ir::IrModule& module, ir::NodeId lam,
                     ir::NodeId body, ir::OccurrenceId body_occurrence, EvalEnv outer)
    : m_acc(op),
      m_elements(std::move(elements)),
      m_arity(module.node(lam).w3()),
      m_pattern(module.side_tables().lam_dicts.shared(module.node(lam).w2())),
      m_outer(std::move(outer)),
      m_body(body),
      m_body_occurrence(body_occurrence) {
    // Looks for a tuple pattern whose parts each write one slot directly. Exactly m_arity parts,
    // in range and without repeats, mean that the slots are a permutation of the frame. An early
    // return leaves m_tuple_slots empty, which next_element takes as no shortcut; a nested pattern
    // such as (i, (j, k)) ends there.
    const auto* tuple = std::get_if<ast::LamDict::Tuple>(&m_pattern->dict);
    if (tuple == nullptr || tuple->dicts.size() != m_arity) return;
    std::vector<bool> seen(m_arity, false);
    for (const ast::LamDict& part : tuple->dicts) {
        const auto* w = std::get_if<ast::LamDict::WriteTo>(&part.dict);
        if (w == nullptr || w->slot >= m_arity || seen[w->slot]) return;
        seen[w->slot] = true;
    }
    for (const ast::LamDict& part : tuple->dicts) m_tuple_slots.push_back(std::get<ast::LamDict::WriteTo>(part.dict).slot);
}

Result<std::optional<EvalEnv>, CompilerError> FusedFold::next_element() {
    std::optional<EvalValue> element = m_elements->next();
    if (!element) {
        m_frame.reset();
        return std::optional<EvalEnv>();
    }
    // A count of 1 means that m_frame is the sole owner. Writing into a frame with a second owner
    // would change the bindings that owner still reads, so a new frame is made below instead. The
    // first element finds m_frame null and goes the same way.
    if (m_frame && m_frame.use_count() == 1) {
        // Nothing kept the previous element's frame (no closure, no symbolic
        // value): bind the next element into it instead of making another.
        std::vector<EvalValue>& slots = m_frame->values;
        const auto* w = std::get_if<ast::LamDict::WriteTo>(&m_pattern->dict);
        const auto* items = element->get_if<EvalValue::Tuple>();
        if (w && m_arity == 1 && w->slot == 0) {
            slots[0] = std::move(*element);
        } else if (!m_tuple_slots.empty() && items != nullptr && items->items.size() >= m_tuple_slots.size()) {
            // Each component goes straight to its slot; every slot is written.
            auto& parts = const_cast<std::vector<EvalValue>&>(items->items);
            // With m_tuple_slots {1, 0}, the element (5, 7) leaves 7 in slot 0 and 5 in slot 1.
            for (size_t k = 0; k < m_tuple_slots.size(); ++k) slots[m_tuple_slots[k]] = std::move(parts[k]);
        } else {
            // Clears the previous element's bindings first, so a slot that the pattern does not
            // write cannot show a stale value. The false is only a filler.
            std::fill(slots.begin(), slots.end(), EvalValue(EvalValue::Bool{false}));
            TOVELIN_TRY(bind_value_pattern(std::move(*element), *m_pattern, slots));
        }
    } else {
        TOVELIN_TRY_ASSIGN(std::vector<EvalValue> values, destructure_value(std::move(*element), m_arity, *m_pattern));
        m_frame = std::make_shared<EnvFrame>(EnvFrame{std::move(values), m_outer});
    }
    return std::optional<EvalEnv>(m_frame);
}

// Adds one body value to the accumulator. A function value hands over its term as it is; other
// values go through into_function_term, and when that fails the error is returned with nothing
// pushed.
Result<void, CompilerError> FusedFold::combine(EvalValue body_value) {
    if (body_value.get_if<EvalValue::Function>() != nullptr) {
        m_acc.push(std::move(body_value).take<EvalValue::Function>().term);
        return {};
    }
    TOVELIN_TRY_ASSIGN(FunctionTerm term, into_function_term(std::move(body_value)));
    m_acc.push(std::move(term));
    return {};
}

// Uses up the accumulator, hence the rvalue qualifier: call it once, after next_element has run
// dry. The result is wrapped as a function value even when the folded values were plain numbers.
Result<EvalValue, CompilerError> FusedFold::finish() && {
    TOVELIN_TRY_ASSIGN(FunctionTerm term, std::move(m_acc).finish());
    return EvalValue(EvalValue::Function{std::move(term)});
}

namespace detail {

using ir::IrNode;
using ir::OccurrenceId;

// Phases of a numeric fold, kept in the task's child count.
static constexpr uint32_t kFoldOperand = 1;     // general path: the operand is evaluated
// On the general path descend moves the count from 0 to 1. The phases from here on are assigned by
// hand before descend_at, so they must stay distinct from 0, from 1 and from one another.
static constexpr uint32_t kFoldCollection = 2;  // fused path: the map's collection is evaluated
static constexpr uint32_t kFoldLambda = 3;      // a neutral collection: the lambda is evaluated too
static constexpr uint32_t kFoldElement = 4;     // the body's value of one element

// A fold over a map of a lambda walks the collection and evaluates the
// lambda's body per element, without making the lambda or the mapped
// stream; any other fold reduces its evaluated operand.
Evaluator::Outcome Evaluator::numeric_fold(Task& t, const IrNode& n) {
    const auto op = static_cast<ast::OverloadedFoldOp>(n.op);
    const ast::NumericFoldDict& dict = m_module.side_tables().numeric_fold_dicts.get(n.w2());
    switch (t.next) {
    case 0: {
        std::optional<FusedFoldShape> fused = fused_fold_shape(m_module, n);
        if (!fused) return descend(n.w1());
        OccurrenceId map_occ = child_occurrence(m_module, t.occurrence, 0);
        OccurrenceId collection_occ = child_occurrence(m_module, map_occ, 1);
        // Tried before the collection is evaluated: when an index yields the elements,
        // kFoldCollection is skipped and the walk starts at once. Otherwise the collection is
        // evaluated as an ordinary child.
        if (auto elements = keyed_filter_elements(*fused, collection_occ, t.env)) {
            OccurrenceId lam_occ = child_occurrence(m_module, map_occ, 0);
            t.fold = std::make_unique<FusedFold>(op, std::move(*elements), m_module, fused->lam, fused->body,
                                                 child_occurrence(m_module, lam_occ, 0), t.env);
            return next_fold_element(t);
        }
        t.next = kFoldCollection;
        return descend_at(fused->collection, collection_occ, t.env);
    }
    case kFoldOperand:
        return finish(eval_monoid_reduce(dict, op, std::move(operand(t, 0))));
    case kFoldCollection: {
        // Dereferenced without a test because this phase is entered only after phase 0 found a
        // shape for the same node.
        FusedFoldShape fused = *fused_fold_shape(m_module, n);
        OccurrenceId lam_occ = child_occurrence(m_module, child_occurrence(m_module, t.occurrence, 0), 0);
        // A neutral collection cannot be walked. Its operand is left in place, so that the
        // lambda's value arrives beside it as operand 1.
        if (operand(t, 0).get_if<EvalValue::Neutral>()) {
            // A symbolic collection: map the lambda value over it and fold that.
            t.next = kFoldLambda;
            return descend_at(fused.lam, lam_occ, t.env);
        }
        Result<StreamPlan, CompilerError> plan = value_to_collection(*fused.stream->dict, std::move(operand(t, 0)));
        // Clears the collection's operand before the walk, since kFoldElement expects the body's
        // value as operand 0.
        drop_operands(t);
        if (!plan.ok()) return fail(std::move(plan).error());
        Result<ValueStreamPtr, CompilerError> elements = build_value_stream(*plan);
        if (!elements.ok()) return fail(std::move(elements).error());
        t.fold = std::make_unique<FusedFold>(op, std::move(elements).value(), m_module, fused.lam, fused.body,
                                             child_occurrence(m_module, lam_occ, 0), t.env);
        return next_fold_element(t);
    }
    case kFoldLambda: {
        const ir::IrNode& map = m_module.node(n.w1());
        // Operand 1 is the lambda and operand 0 the collection: the order of evaluation, not that
        // of the map's children.
        Result<EvalValue, CompilerError> mapped = eval_map(m_module.side_tables().map_dicts.get(map.w3()),
                                                           std::move(operand(t, 1)), std::move(operand(t, 0)));
        if (!mapped.ok()) return fail(std::move(mapped).error());
        return finish(eval_monoid_reduce(dict, op, std::move(mapped).value()));
    }
    case kFoldElement: {
        Result<void, CompilerError> combined = t.fold->combine(std::move(operand(t, 0)));
        // Dropped after each element, so that the next body value is operand 0 again and operands
        // do not pile up over a long collection.
        drop_operands(t);
        if (!combined.ok()) return fail(std::move(combined).error());
        return next_fold_element(t);
    }
    default:
        throw InternalError("internal error: unknown phase of a numeric fold");
    }
}

//! The elements of a fused fold's collection read through an index, when
//! the collection is a keyed filter that its index can serve.
std::optional<ValueStreamPtr> Evaluator::keyed_filter_elements(const FusedFoldShape& fused, OccurrenceId collection_occ,
                                                               const EvalEnv& env) {
    // Only a collection read directly as a stream qualifies, because this route bypasses the
    // conversion that value_to_collection makes for the ordinary one.
    if (!std::holds_alternative<ast::ToStreamDict::Stream>(fused.stream->dict->dict)) return std::nullopt;
    std::optional<KeyedFilter> keyed = keyed_filter_shape(m_module, fused.collection);
    if (!keyed) return std::nullopt;
    return indexed_filter_elements(m_ctx, *keyed, collection_occ, env);
}

// Advances the walk by one step: a binding failure ends the task, an exhausted walk finishes it,
// and otherwise the body is scheduled in the element's environment. numeric_fold returns here
// after each successful combine, which closes the loop.
Evaluator::Outcome Evaluator::next_fold_element(Task& t) {
    Result<std::optional<EvalEnv>, CompilerError> env = t.fold->next_element();
    if (!env.ok()) return fail(std::move(env).error());
    if (!*env) {
        Result<EvalValue, CompilerError> folded = std::move(*t.fold).finish();
        t.fold.reset();
        return finish(std::move(folded));
    }
    t.next = kFoldElement;
    return descend_at(t.fold->body(), t.fold->body_occurrence(), std::move(**env));
}

// Evaluates the operand whole on the first entry and reduces it on the second; there is no fused
// path here.
Evaluator::Outcome Evaluator::fold_tensor_like(Task& t, const IrNode& n) {
    if (t.next == 0) return descend(n.w1());
    return finish(eval_monoid_fold(m_module.side_tables().fold_tensor_like_dicts.get(n.w2()),
                                   static_cast<ast::OverloadedFoldOp>(n.op), std::move(operand(t, 0))));
}

}  // namespace detail

}  // namespace tovelin::compiler
