// compiler/eval/subscripts.cpp - the in-place element read of cached containers, and slice values.
#include "compiler/eval/subscripts.h"

#include <memory>

#include "compiler/eval/detail/evaluator.h"
#include "compiler/values/binary_numeric_ops.h"
#include "compiler/values/subscript_eval.h"

namespace tovelin::compiler {

// The kinds that quick_shape and quick_value leave to the general evaluator: listed
// once, so that a new kind fails the build in both switches until it is placed.
#define TOVELIN_KINDS_OFF_THE_QUICK_PATH \
    case IrNodeKind::Tuple: case IrNodeKind::List: case IrNodeKind::Dict: case IrNodeKind::Slice: \
    case IrNodeKind::Lam: case IrNodeKind::App: case IrNodeKind::IterCategoryLabels: \
    case IrNodeKind::CategoryLabelCount: case IrNodeKind::ShapeQuery: \
    case IrNodeKind::UnaryNumericScalar: case IrNodeKind::UnaryNumeric: case IrNodeKind::UnaryLogical: \
    case IrNodeKind::BinaryLogical: case IrNodeKind::Compare: case IrNodeKind::NumericFold: \
    case IrNodeKind::FoldTensorLike: case IrNodeKind::Map: case IrNodeKind::Filter: \
    case IrNodeKind::FlatMap: case IrNodeKind::Roll: case IrNodeKind::Rows: case IrNodeKind::Indices: \
    case IrNodeKind::Enumerate: case IrNodeKind::NDEnumerate: case IrNodeKind::ToStream: \
    case IrNodeKind::Unique: case IrNodeKind::DictOp: case IrNodeKind::GenArray: \
    case IrNodeKind::GenDict: case IrNodeKind::RangeTo: case IrNodeKind::RangeFromTo: \
    case IrNodeKind::RangeFromToStep:

Result<EvalValue, CompilerError> eval_subscript_cached(const ast::SubscriptDict& dict, const EvalValue& base,
                                                      SubscriptList&& subs) {
    bool symbolic = false;
    for (const EvalValue& s : subs) symbolic = symbolic || s.get_if<EvalValue::Neutral>() != nullptr;
    if (!symbolic) {
        if (const auto* tensor_dict = std::get_if<ast::SubscriptDict::Tensor>(&dict.dict)) {
            if (const auto* tensor = base.get_if<EvalValue::Tensor>()) {
                if (auto element = tensor_element_path(tensor_dict->dict, tensor->array, subs)) return std::move(*element);
            }
        } else if (const auto* jagged_dict = std::get_if<ast::SubscriptDict::Jagged>(&dict.dict)) {
            if (const auto* jagged = base.get_if<EvalValue::JaggedArray>()) {
                if (auto element = jagged_element_path(jagged_dict->dict, jagged->array, subs)) return std::move(*element);
            }
        }
    }
    return eval_subscript(dict, base, std::move(subs));
}

EvalValue slice_value(std::optional<EvalValue> start, std::optional<EvalValue> stop, std::optional<EvalValue> step) {
    auto box = [](std::optional<EvalValue>& v) -> ValueBox {
        return v ? std::make_shared<const EvalValue>(std::move(*v)) : nullptr;
    };
    return EvalValue::Slice{std::make_shared<const SliceBounds>(SliceBounds{box(start), box(stop), box(step)})};
}

namespace detail {

using ir::IrNode;
using ir::IrNodeKind;
using ir::NodeId;

// The subscripts (child occurrences 1 on) before the subscripted value
// (child occurrence 0). A subscripted free variable is read in its cache
// slot; its failure gets the frame the variable's own node would add.
Evaluator::Outcome Evaluator::subscript(Task& t, const IrNode& n) {
    auto subs = m_module.children(ir::ChildRange{n.w3(), n.w4()});
    const NodeId base = n.w1();
    if (t.next < subs.size()) {
        const uint32_t k = t.next++;
        return descend_at(subs[k], child_occurrence(m_module, t.occurrence, k + 1), t.env);
    }
    const ast::SubscriptDict& dict = m_module.side_tables().subscript_dicts.get(n.w2());
    auto take_subscripts = [&] {
        SubscriptList list;
        for (size_t k = 0; k < subs.size(); ++k) list.push_back(std::move(operand(t, k)));
        return list;
    };
    if (t.next == subs.size()) {
        const IrNode& base_node = m_module.node(base);
        const ir::OccurrenceId base_occurrence = child_occurrence(m_module, t.occurrence, 0);
        if (base_node.kind != IrNodeKind::FVar) {
            ++t.next;
            return descend_at(base, base_occurrence, t.env);
        }
        auto value = free_variable_ref(*m_ctx, base);
        if (!value.ok()) {
            CompilerError error = std::move(value).error();
            error.push_frame(eval_expr_frame(base, base_occurrence, t.env));
            return fail(std::move(error));
        }
        return finish(eval_subscript_cached(dict, **value, take_subscripts()));
    }
    EvalValue value = std::move(operand(t, subs.size()));
    return finish(eval_subscript(dict, std::move(value), take_subscripts()));
}

// The parts present, in the order start, end, step, under child
// occurrences counted over the present parts only.
Evaluator::Outcome Evaluator::slice(const Task& t, const IrNode& n) {
    uint32_t present = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        if (n.w[k] == ir::NO_NODE) continue;
        if (present == t.next) return descend(n.w[k]);
        ++present;
    }
    std::optional<EvalValue> parts[3];
    size_t next = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        if (n.w[k] != ir::NO_NODE) parts[k].emplace(std::move(operand(t, next++)));
    }
    return done(slice_value(std::move(parts[0]), std::move(parts[1]), std::move(parts[2])));
}

// Nodes of the quick shape are evaluated in one go, with the same operations
// as their tasks would use. Free variables are read only once their tasks
// have computed them into the cache; when a value is missing or a step
// fails, the node is left to its tasks, which compute it or report the
// failure with its frames.

bool Evaluator::quick_leaf(NodeId id) const {
    const IrNodeKind kind = m_module.node(id).kind;
    return kind == IrNodeKind::Literal || kind == IrNodeKind::BVar;
}

bool Evaluator::quick_shape(NodeId id, int depth) const {
    const IrNode& n = m_module.node(id);
    switch (n.kind) {
    case IrNodeKind::Literal:
    case IrNodeKind::BVar:
    case IrNodeKind::FVar:
        return true;
    case IrNodeKind::Subscript: {
        if (m_module.node(n.w1()).kind != IrNodeKind::FVar) return false;
        for (NodeId sub : m_module.children(ir::ChildRange{n.w3(), n.w4()}))
            if (!quick_leaf(sub)) return false;
        return true;
    }
    case IrNodeKind::BinaryNumericScalar:
    case IrNodeKind::BinaryNumeric:
        return depth > 0 && quick_shape(n.w1(), depth - 1) && quick_shape(n.w2(), depth - 1);
    TOVELIN_KINDS_OFF_THE_QUICK_PATH
        break;
    }
    return false;
}

//! The value of a node that quick_shape accepted; nothing when a step fails.
std::optional<EvalValue> Evaluator::quick_value(NodeId id, const EvalEnv& env) {
    const IrNode& n = m_module.node(id);
    switch (n.kind) {
    case IrNodeKind::Literal:
        return literal_value(m_module, n);
    case IrNodeKind::BVar:
        if (const EvalValue* v = bound_slot(n, env)) return *v;
        return std::nullopt;
    case IrNodeKind::FVar: {
        const EvalValue* value = m_ctx->value_cache->get(id);
        if (value == nullptr) return std::nullopt;
        return *value;
    }
    case IrNodeKind::Subscript: {
        const EvalValue* base = m_ctx->value_cache->get(n.w1());
        if (base == nullptr) return std::nullopt;
        SubscriptList subs;
        for (NodeId sub : m_module.children(ir::ChildRange{n.w3(), n.w4()})) {
            const IrNode& leaf = m_module.node(sub);
            if (leaf.kind == IrNodeKind::Literal) {
                subs.push_back(literal_value(m_module, leaf));
                continue;
            }
            const EvalValue* v = bound_slot(leaf, env);
            if (v == nullptr) return std::nullopt;
            subs.push_back(*v);
        }
        EvalResult r = eval_subscript_cached(m_module.side_tables().subscript_dicts.get(n.w2()), *base, std::move(subs));
        if (!r.ok()) return std::nullopt;
        return std::move(r).value();
    }
    case IrNodeKind::BinaryNumericScalar:
    case IrNodeKind::BinaryNumeric: {
        std::optional<EvalValue> a = quick_value(n.w1(), env);
        if (!a) return std::nullopt;
        std::optional<EvalValue> b = quick_value(n.w2(), env);
        if (!b) return std::nullopt;
        static const ast::BinaryNumericDict scalar{ast::BinaryNumericDict::Scalar{}};
        const ast::BinaryNumericDict& dict = n.kind == IrNodeKind::BinaryNumeric
                                                 ? m_module.side_tables().binary_numeric_dicts.get(n.w3())
                                                 : scalar;
        EvalResult r = eval_binary_op(dict, static_cast<ast::BinaryNumericOp>(n.op), std::move(*a), std::move(*b));
        if (!r.ok()) return std::nullopt;
        return std::move(r).value();
    }
    TOVELIN_KINDS_OFF_THE_QUICK_PATH
        break;
    }
    return std::nullopt;
}

}  // namespace detail

#undef TOVELIN_KINDS_OFF_THE_QUICK_PATH

}  // namespace tovelin::compiler
