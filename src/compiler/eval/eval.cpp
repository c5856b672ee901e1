// compiler/eval/eval.cpp - the evaluator's task loop and its dispatch by node kind.
//
// The loop keeps the task stack: it reads literals, bound variables and
// arithmetic of subscripted data without a task, shares the values of nodes
// met twice, and passes failures out through the pending nodes. Each node
// kind's step lives in its family's file (see detail/evaluator.h).
#include "compiler/eval/eval.h"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/internal_error.h"
#include "common/stack_room.h"
#include "compiler/eval/detail/evaluator.h"
#include "compiler/ir/ir_visit.h"
#include "compiler/ir/render.h"
#include "compiler/values/value_display.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {
namespace {

using ir::IrNode;
using ir::IrNodeKind;
using ir::NodeId;
using ir::OccurrenceId;

//! The evaluator's bound values as the node renderer asks for them.
class EnvBoundValues final : public ir::BoundValues {
public:
    explicit EnvBoundValues(const EvalEnv& env) : m_env(env) {}
    std::optional<UExprBox> quote(uint64_t outward, uint64_t offset) const override {
        const EnvFrame* frame = m_env.get();
        for (uint64_t i = 0; frame != nullptr && i < outward; ++i) frame = frame->parent.get();
        if (frame == nullptr || offset >= frame->values.size()) return std::nullopt;
        return display_ir_value(frame->values[offset], 0);
    }

private:
    const EvalEnv& m_env;
};

}  // namespace

OccurrenceId child_occurrence(const ir::IrModule& m, OccurrenceId o, uint32_t k) {
    const ir::Occurrences& occ = m.occurrences();
    if (o >= occ.children.size()) throw InternalError("internal error: occurrence index out of bounds");
    ir::ChildRange r = occ.children[o];
    if (k >= r.len || static_cast<uint64_t>(r.start) + k >= occ.child_buffer.size()) {
        throw InternalError("internal error: occurrence child index out of bounds");
    }
    return occ.child_buffer[r.start + k];
}

EvalValue literal_value(const ir::IrModule& m, const IrNode& n) {
    switch (n.literal_kind()) {
    case ir::IrLiteralKind::Integer:
        return EvalValue::integer(n.literal_int());
    case ir::IrLiteralKind::Float:
        return EvalValue::floating(n.literal_float());
    case ir::IrLiteralKind::Bool:
        return EvalValue::Bool{n.literal_bool()};
    case ir::IrLiteralKind::String:
        return EvalValue::String{m.side_tables().strings.get(n.w3())};
    }
    throw InternalError("internal error: unknown literal kind");
}

Result<const EvalValue*, CompilerError> free_variable_ref(const EvalContext& ctx, ir::NodeId node) {
    ValueCache& cache = *ctx.value_cache;
    if (const EvalValue* cached = cache.get(node)) return cached;
    const IrNode& n = ctx.module->node(node);
    EvalResult computed = ctx.compiler->free_variable_value(Symbol::from_id(n.w1()));
    if (!computed.ok()) return Err(std::move(computed).error());
    return &cache.fill(node, std::move(computed).value());
}

namespace detail {

EvalResult Evaluator::run(NodeId root, OccurrenceId occurrence, const EvalEnv& env) {
    m_tasks.push_back(Task{root, occurrence, env, 0});
    m_tasks.back().scope = ++m_scopes;
    for (;;) {
        Task& task = m_tasks.back();
        switch (step(task)) {
        case Outcome::Descend: {
            // A bound variable or a literal is read at once, without a task
            // of its own, and so is an arithmetic of subscripted data.
            const EvalEnv& child_env_ref = m_child_at ? m_child_at->second : task.env;
            std::optional<EvalValue> leaf = leaf_value(child_env_ref);
            if (!leaf && quick_shape(m_child, kQuickDepth)) leaf = quick_value(m_child, child_env_ref);
            if (leaf) {
                if (m_child_at) {
                    m_child_at.reset();
                } else {
                    ++task.next;
                }
                m_values.push_back(std::move(*leaf));
                break;
            }
            OccurrenceId occ;
            EvalEnv child_env;
            if (m_child_at) {
                occ = m_child_at->first;
                child_env = std::move(m_child_at->second);
                m_child_at.reset();
            } else {
                occ = child_occurrence(m_module, task.occurrence, task.next);
                ++task.next;
                child_env = task.env;
            }
            const uint64_t scope = child_env.get() == task.env.get() ? task.scope : ++m_scopes;
            bool remembered = false;
            if (m_module.free_depth(m_child) == 0) {
                // A closed node has one value wherever it stands: a sub-tree shared
                // by the source (one node at one occurrence) is evaluated at most twice.
                auto [it, first] = m_closed.try_emplace(occurrence_key(m_child, occ));
                if (!first && it->second) {
                    m_values.push_back(*it->second);
                    break;
                }
                remembered = !first;
            } else if (m_module.occurrences().is_repeated(occ)) {
                // A node that reads bound variables has one value per
                // environment: within one scope a shared sub-tree is
                // evaluated at most twice too. Only the latest scope of
                // each node is kept, so no environment outlives its scope.
                auto [it, first] = m_open.try_emplace(occurrence_key(m_child, occ));
                OpenValue& kept = it->second;
                if (!first && kept.scope == scope && kept.value) {
                    m_values.push_back(*kept.value);
                    break;
                }
                remembered = !first && kept.scope == scope;
                if (!remembered) {
                    kept.scope = scope;
                    kept.value.reset();
                }
            }
            m_tasks.push_back(Task{m_child, occ, std::move(child_env), m_values.size(), 0, m_child_failure_as_value,
                                   remembered});
            m_tasks.back().scope = scope;
            break;
        }
        case Outcome::Done: {
            m_values.erase(m_values.begin() + static_cast<ptrdiff_t>(task.base), m_values.end());
            if (task.remembered) remember(task);
            m_tasks.pop_back();
            if (m_tasks.empty()) return std::move(*m_value);
            m_values.push_back(std::move(*m_value));
            break;
        }
        case Outcome::Failed:
            if (auto result = unwind()) return std::move(*result);
            break;
        }
        m_value.reset();
    }
}

// Passes the failure in m_error out through the pending nodes, each adding
// its frame, until a node whose parent takes failures as values; the
// result when the failure leaves the root.
std::optional<EvalResult> Evaluator::unwind() {
    CompilerError error = std::move(*m_error);
    m_error.reset();
    for (;;) {
        Task& task = m_tasks.back();
        error.push_frame(eval_expr_frame(task));
        m_values.erase(m_values.begin() + static_cast<ptrdiff_t>(task.base), m_values.end());
        bool as_value = task.failure_as_value;
        m_tasks.pop_back();
        if (m_tasks.empty()) return EvalResult(Err(std::move(error)));
        if (as_value) {
            m_values.push_back(error_value(std::move(error)));
            return std::nullopt;
        }
    }
}

model::CompilerFrame Evaluator::eval_expr_frame(const Task& task) const {
    return eval_expr_frame(task.node, task.occurrence, task.env);
}

model::CompilerFrame Evaluator::eval_expr_frame(NodeId node, OccurrenceId occurrence, const EvalEnv& env) const {
    EnvBoundValues bound(env);
    return model::CompilerFrame{model::CompilerFrame::EvalExpr{
        ir::format_ir_node(m_module, node, &bound), m_module.occurrences().span_of(occurrence)}};
}

std::string Evaluator::node_text(const Task& task) const {
    EnvBoundValues bound(task.env);
    return ir::format_ir_node(m_module, task.node, &bound);
}

//! A function kept for later meetings goes behind a Shared node: its
//! copies then share one term, and an operator on two of them nests them
//! instead of copying their entries (e + e doubled n times stays n nodes).
static void share_function_term(EvalValue& v) {
    if (v.get_if<EvalValue::Function>() == nullptr) return;
    v = EvalValue::Function{FunctionTerm::share(std::move(v).take<EvalValue::Function>().term)};
}

//! Keeps the value of a remembered task (in m_value) for its next meetings.
void Evaluator::remember(const Task& task) {
    share_function_term(*m_value);
    const uint64_t key = occurrence_key(task.node, task.occurrence);
    if (m_module.free_depth(task.node) == 0) {
        m_closed[key] = *m_value;
        return;
    }
    auto it = m_open.find(key);
    if (it != m_open.end() && it->second.scope == task.scope) it->second.value = *m_value;
}

//! The value of the child about to be evaluated when it is a literal or a
//! bound variable that has a value; nothing otherwise (a dangling variable
//! fails in its own task, which adds its frame).
std::optional<EvalValue> Evaluator::leaf_value(const EvalEnv& env) const {
    const IrNode& n = m_module.node(m_child);
    if (n.kind == IrNodeKind::Literal) return literal_value(m_module, n);
    if (n.kind != IrNodeKind::BVar) return std::nullopt;
    const EnvFrame* frame = env.get();
    for (uint32_t i = 0; frame != nullptr && i < n.w1(); ++i) frame = frame->parent.get();
    if (frame == nullptr || n.w2() >= frame->values.size()) return std::nullopt;
    return frame->values[n.w2()];
}

Evaluator::Outcome Evaluator::step(Task& t) {
    const IrNode& n = m_module.node(t.node);
    switch (n.kind) {
    case IrNodeKind::Literal:
        return done(literal_value(m_module, n));
    case IrNodeKind::FVar:
        return free_variable(t, n);
    case IrNodeKind::BVar:
        return bound_variable(t, n);
    case IrNodeKind::Tuple:
        return tuple(t, n);
    case IrNodeKind::List:
        return list(t, n);
    case IrNodeKind::IterCategoryLabels:
        return labels(n);
    case IrNodeKind::CategoryLabelCount:
        return label_count(n);
    case IrNodeKind::Slice:
        return slice(t, n);
    case IrNodeKind::Subscript:
        return subscript(t, n);
    case IrNodeKind::Lam:
        return lambda_value(t);
    case IrNodeKind::App:
        return application(t, n);
    case IrNodeKind::Dict:
        throw InternalError("not yet implemented: Dict evaluation not implemented");
    case IrNodeKind::UnaryLogical:
        return unary_logical(t, n);
    case IrNodeKind::BinaryLogical:
        return binary_logical(t, n);
    case IrNodeKind::RangeTo:
    case IrNodeKind::RangeFromTo:
    case IrNodeKind::RangeFromToStep:
        return range(t, n);
    case IrNodeKind::UnaryNumericScalar:
        return unary_numeric_scalar(t, n);
    case IrNodeKind::UnaryNumeric:
        return unary_numeric(t, n);
    case IrNodeKind::BinaryNumericScalar:
    case IrNodeKind::BinaryNumeric:
        return binary_numeric(t, n);
    case IrNodeKind::Compare:
        return comparison(t, n);
    case IrNodeKind::NumericFold:
        return numeric_fold(t, n);
    case IrNodeKind::FoldTensorLike:
        return fold_tensor_like(t, n);
    case IrNodeKind::Map:
        return apply_map(t, n);
    case IrNodeKind::Filter:
        return apply_filter(t, n);
    case IrNodeKind::FlatMap:
        return apply_flat_map(t, n);
    case IrNodeKind::Roll:
        return roll(t, n);
    case IrNodeKind::Rows:
    case IrNodeKind::Indices:
    case IrNodeKind::Enumerate:
    case IrNodeKind::NDEnumerate:
    case IrNodeKind::ToStream:
    case IrNodeKind::Unique:
        return collection(t, n);
    case IrNodeKind::ShapeQuery:
        return shape_query(t, n);
    case IrNodeKind::DictOp:
        return dict_op(t, n);
    case IrNodeKind::GenArray:
        return gen_array(t, n);
    case IrNodeKind::GenDict:
        return gen_dict(t, n);
    }
    ir::unknown_ir_node_kind();
}

//! The value of the free variable `n` in the context's cache, computed on
//! first use; a failure leaves the slot empty.
Evaluator::Outcome Evaluator::free_variable(const Task& t, const IrNode&) {
    auto value = free_variable_ref(*m_ctx, t.node);
    if (!value.ok()) return fail(std::move(value).error());
    return done(**value);
}

Evaluator::Outcome Evaluator::bound_variable(const Task& t, const IrNode& n) {
    if (const EvalValue* v = bound_slot(n, t.env)) return done(*v);
    return fail(compiler_error(ce::DanglingBoundVariable{n.w1(), m_module.occurrences().span_of(t.occurrence)}));
}

}  // namespace detail

// Nodes nest on the evaluator's own stacks, but a lambda called from inside
// a value (a filter's predicate, a lazily mapped element) starts an evaluation
// of its own on the thread's stack. Calls nested deeper than this stop with
// an error. What one level takes of the stack depends on the compiler and its
// options (several kilobytes), so a nested evaluation moves to a fresh stack
// segment when the current one runs short, taking the count along.
constexpr uint32_t kMaxNestedEvaluations = 1000;
thread_local uint32_t t_nested_evaluations = 0;

EvalResult eval_ir_node(const EvalContextPtr& ctx, NodeId node, OccurrenceId occurrence, const EvalEnv& env) {
    const uint32_t depth = t_nested_evaluations;
    if (depth >= kMaxNestedEvaluations) {
        return Err(compiler_error(
            ce::Impossible{fmt::format("lambda calls nested more than {} levels deep", kMaxNestedEvaluations)}));
    }
    return with_stack_room([&] {
        struct Nesting {
            explicit Nesting(uint32_t depth) : outer(t_nested_evaluations) { t_nested_evaluations = depth + 1; }
            ~Nesting() { t_nested_evaluations = outer; }
            uint32_t outer;  // this thread's count before: `depth`, or 0 on a new segment
        } nesting(depth);
        return detail::Evaluator(ctx).run(node, occurrence, env);
    });
}

Result<std::vector<EvalValue>, CompilerError> eval_ir_roots(const EvalContextPtr& ctx,
                                                            std::span<const ir::LoweredRoot> roots,
                                                            const EvalEnv& env) {
    std::vector<EvalValue> out;
    out.reserve(roots.size());
    for (const ir::LoweredRoot& root : roots) {
        EvalResult r = eval_ir_node(ctx, root.node, root.occurrence, env);
        if (!r.ok()) return Err(std::move(r).error());
        out.push_back(std::move(r).value());
    }
    return out;
}

EvalResult lower_and_eval_expr(std::shared_ptr<const FreeVariableSource> compiler, const TLocatedExpr& expr) {
    ir::LoweredModule lowered = ir::lower_into_module(expr);
    EvalContextPtr ctx = make_eval_context(std::move(compiler), lowered.module);
    return eval_ir_node(ctx, lowered.root.node, lowered.root.occurrence, nullptr);
}

EvalValue result_into_value(EvalResult result) {
    if (result.ok()) return std::move(result).value();
    return error_value(std::move(result).error());
}

}  // namespace tovelin::compiler
