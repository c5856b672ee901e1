/*
 * Recognises a fold over a mapped lambda with scalar elements and folds it one element at a time.
 * The caller gets the nodes from fused_fold_shape, builds a FusedFold, then alternates
 * next_element, evaluation of the body in the environment it returns, and combine. An empty
 * optional from next_element ends the loop, and finish gives the result. The element stream, the
 * accumulator and one reusable frame are the state shared between these calls, so they must come
 * in that order. Failures to bind or convert come back as error results.
 */
#include "compiler/eval/fused_fold.h"

#include <algorithm>

#include "ast/overload_dict.h"
#include "compiler/values/pattern_binding.h"
#include "compiler/values/value_conversions.h"

namespace tovelin::compiler {

// Reads only the module, so asking twice about one node gives the same answer. The stream member
// points into the side tables and is valid no longer than they are.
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
    // m_tuple_slots is filled only if the parts number m_arity and write distinct slots in range:
    // for lambda (i, j) writing slots 0 and 1 it holds {0, 1}. Otherwise it stays empty and such
    // elements are bound through the pattern.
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
    // A frame with another owner is not rewritten, as that would change the values its owner sees.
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
            for (size_t k = 0; k < m_tuple_slots.size(); ++k) slots[m_tuple_slots[k]] = std::move(parts[k]);
        } else {
            // Wipes what the previous element left, in case the pattern skips a slot.
            std::fill(slots.begin(), slots.end(), EvalValue(EvalValue::Bool{false}));
            TOVELIN_TRY(bind_value_pattern(std::move(*element), *m_pattern, slots));
        }
    } else {
        TOVELIN_TRY_ASSIGN(std::vector<EvalValue> values, destructure_value(std::move(*element), m_arity, *m_pattern));
        m_frame = std::make_shared<EnvFrame>(EnvFrame{std::move(values), m_outer});
    }
    return std::optional<EvalEnv>(m_frame);
}

Result<void, CompilerError> FusedFold::combine(EvalValue body_value) {
    if (body_value.get_if<EvalValue::Function>() != nullptr) {
        m_acc.push(std::move(body_value).take<EvalValue::Function>().term);
        return {};
    }
    // A value that cannot become a function term leaves here with its error, before the
    // accumulator is touched.
    TOVELIN_TRY_ASSIGN(FunctionTerm term, into_function_term(std::move(body_value)));
    m_acc.push(std::move(term));
    return {};
}

Result<EvalValue, CompilerError> FusedFold::finish() && {
    TOVELIN_TRY_ASSIGN(FunctionTerm term, std::move(m_acc).finish());
    return EvalValue(EvalValue::Function{std::move(term)});
}

}  // namespace tovelin::compiler
