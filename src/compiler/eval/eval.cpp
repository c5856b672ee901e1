#include "compiler/eval/eval.h"

#include <memory>
#include <optional>
#include <string>

#include "common/flat_hash.h"
#include <fmt/format.h>

#include "common/internal_error.h"
#include "common/stack_room.h"
#include "compiler/eval/apply.h"
#include "compiler/eval/category_labels.h"
#include "compiler/eval/container_ops.h"
#include "compiler/eval/filter_index.h"
#include "compiler/eval/fused_fold.h"
#include "compiler/eval/lists.h"
#include "compiler/eval/logical_ops.h"
#include "compiler/eval/range_ops.h"
#include "compiler/eval/stream_ops.h"
#include "compiler/eval/subscripts.h"
#include "compiler/ir/ir_visit.h"
#include "compiler/ir/render.h"
#include "compiler/values/binary_numeric_ops.h"
#include "compiler/values/eval_rows.h"
#include "compiler/values/index_values.h"
#include "compiler/values/subscript_eval.h"
#include "compiler/values/monoid_fold.h"
#include "compiler/values/monoid_reduce.h"
#include "compiler/values/shape_queries.h"
#include "compiler/values/unary_numeric_ops.h"
#include "compiler/values/value_collection.h"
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

namespace {

//! One node under evaluation. Its evaluated operands sit on the value stack from `base`.
struct Task {
    NodeId node;
    OccurrenceId occurrence;
    EvalEnv env;
    size_t base;
    uint32_t next = 0;              //!< children requested so far
    bool failure_as_value = false;  //!< the parent takes a failure of this node as an Error value
    bool remembered = false;        //!< a node met before: its value is kept for the next meeting
    std::unique_ptr<FusedFold> fold = nullptr;  //!< the element walk of a fused fold
    //! The stretch of evaluation under one environment: a task evaluated under
    //! its parent's environment shares its parent's scope, any other task
    //! opens a new one. While a scope lasts its environment is held by a task
    //! and not changed, so a value computed in it holds throughout it.
    uint64_t scope = 0;
};

class Evaluator {
public:
    explicit Evaluator(const EvalContextPtr& ctx) : m_ctx(ctx), m_module(*ctx->module) {}

    EvalResult run(NodeId root, OccurrenceId occurrence, const EvalEnv& env) {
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

private:
    enum class Outcome { Descend, Done, Failed };

    // Passes the failure in m_error out through the pending nodes, each adding
    // its frame, until a node whose parent takes failures as values; the
    // result when the failure leaves the root.
    std::optional<EvalResult> unwind() {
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

    model::CompilerFrame eval_expr_frame(const Task& task) const {
        return eval_expr_frame(task.node, task.occurrence, task.env);
    }
    model::CompilerFrame eval_expr_frame(NodeId node, OccurrenceId occurrence, const EvalEnv& env) const {
        EnvBoundValues bound(env);
        return model::CompilerFrame{model::CompilerFrame::EvalExpr{
            ir::format_ir_node(m_module, node, &bound), m_module.occurrences().span_of(occurrence)}};
    }

    Outcome descend(NodeId child, bool failure_as_value = false) {
        m_child = child;
        m_child_failure_as_value = failure_as_value;
        return Outcome::Descend;
    }
    //! Evaluates `child` at an occurrence and under an environment of the
    //! caller's choosing; the task's own child count is left alone.
    Outcome descend_at(NodeId child, OccurrenceId occurrence, EvalEnv env) {
        m_child = child;
        m_child_failure_as_value = false;
        m_child_at.emplace(occurrence, std::move(env));
        return Outcome::Descend;
    }
    Outcome done(EvalValue v) {
        m_value.emplace(std::move(v));
        return Outcome::Done;
    }
    Outcome fail(CompilerError e) {
        m_error.emplace(std::move(e));
        return Outcome::Failed;
    }
    Outcome finish(EvalResult r) { return r.ok() ? done(std::move(r).value()) : fail(std::move(r).error()); }

    size_t evaluated(const Task& t) const { return m_values.size() - t.base; }
    static uint64_t occurrence_key(NodeId node, OccurrenceId occurrence) {
        return (static_cast<uint64_t>(node) << 32) | occurrence;
    }
    //! A function kept for later meetings goes behind a Shared node: its
    //! copies then share one term, and an operator on two of them nests them
    //! instead of copying their entries (e + e doubled n times stays n nodes).
    static void share_function_term(EvalValue& v) {
        if (v.get_if<EvalValue::Function>() == nullptr) return;
        v = EvalValue::Function{FunctionTerm::share(std::move(v).take<EvalValue::Function>().term)};
    }
    //! Keeps the value of a remembered task (in m_value) for its next meetings.
    void remember(const Task& task) {
        share_function_term(*m_value);
        const uint64_t key = occurrence_key(task.node, task.occurrence);
        if (m_module.free_depth(task.node) == 0) {
            m_closed[key] = *m_value;
            return;
        }
        auto it = m_open.find(key);
        if (it != m_open.end() && it->second.scope == task.scope) it->second.value = *m_value;
    }
    void drop_operands(const Task& t) { m_values.erase(m_values.begin() + static_cast<ptrdiff_t>(t.base), m_values.end()); }
    EvalValue& operand(const Task& t, size_t k) { return m_values[t.base + k]; }

    Outcome step(Task& t) {
        const IrNode& n = m_module.node(t.node);
        switch (n.kind) {
        case IrNodeKind::Literal:
            return done(literal_value(m_module, n));
        case IrNodeKind::FVar:
            return free_variable(t, n);
        case IrNodeKind::BVar:
            return bound_variable(t, n);
        case IrNodeKind::Tuple: {
            auto children = m_module.children(ir::ChildRange{n.w1(), n.w2()});
            if (t.next < children.size()) return descend(children[t.next]);
            std::vector<EvalValue> items;
            items.reserve(children.size());
            for (size_t k = 0; k < children.size(); ++k) items.push_back(std::move(operand(t, k)));
            return done(EvalValue::Tuple{std::move(items)});
        }
        case IrNodeKind::List:
            return list(t, n);
        case IrNodeKind::IterCategoryLabels:
            return finish(iter_category_labels(*m_ctx->compiler, Symbol::from_id(n.w1())));
        case IrNodeKind::CategoryLabelCount:
            return finish(category_label_count(*m_ctx->compiler, Symbol::from_id(n.w1())));
        case IrNodeKind::Slice:
            return slice(t, n);
        case IrNodeKind::Subscript:
            return subscript(t, n);
        case IrNodeKind::Lam:
            return done(make_lambda_value(m_ctx, t.node, t.occurrence, t.env));
        case IrNodeKind::App:
            return application(t, n);
        case IrNodeKind::Dict:
            throw InternalError("not yet implemented: Dict evaluation not implemented");
        case IrNodeKind::UnaryLogical:
            if (t.next == 0) return descend(n.w1());
            (void)m_module.side_tables().unary_logical_dicts.get(n.w2());
            return finish(eval_not(std::move(operand(t, 0))));
        case IrNodeKind::BinaryLogical:
            return binary_logical(t, n);
        case IrNodeKind::RangeTo:
        case IrNodeKind::RangeFromTo:
        case IrNodeKind::RangeFromToStep:
            return range(t, n);
        case IrNodeKind::UnaryNumericScalar: {
            if (t.next == 0) return descend(n.w1());
            ast::UnaryNumericDict dict{ast::UnaryNumericDict::Scalar{static_cast<ast::ScalarKind>(n.aux)}};
            return finish(eval_unary_op(dict, static_cast<ast::UnaryNumericOp>(n.op), std::move(operand(t, 0))));
        }
        case IrNodeKind::UnaryNumeric:
            if (t.next == 0) return descend(n.w1());
            return finish(eval_unary_op(m_module.side_tables().unary_numeric_dicts.get(n.w2()),
                                        static_cast<ast::UnaryNumericOp>(n.op), std::move(operand(t, 0))));
        case IrNodeKind::BinaryNumericScalar:
        case IrNodeKind::BinaryNumeric: {
            if (t.next < 2) return descend(n.w[t.next]);
            static const ast::BinaryNumericDict scalar{ast::BinaryNumericDict::Scalar{}};
            const ast::BinaryNumericDict& dict = n.kind == IrNodeKind::BinaryNumeric
                                                     ? m_module.side_tables().binary_numeric_dicts.get(n.w3())
                                                     : scalar;
            return finish(eval_binary_op(dict, static_cast<ast::BinaryNumericOp>(n.op), std::move(operand(t, 0)),
                                         std::move(operand(t, 1))));
        }
        case IrNodeKind::Compare:
            if (t.next < 2) return descend(n.w[t.next]);
            return finish(eval_comparison(std::move(operand(t, 0)), std::move(operand(t, 1)),
                                          static_cast<ast::ComparisonOp>(n.op),
                                          m_module.side_tables().compare_dicts.get(n.w3())));
        case IrNodeKind::NumericFold:
            return numeric_fold(t, n);
        case IrNodeKind::FoldTensorLike:
            if (t.next == 0) return descend(n.w1());
            return finish(eval_monoid_fold(m_module.side_tables().fold_tensor_like_dicts.get(n.w2()),
                                           static_cast<ast::OverloadedFoldOp>(n.op), std::move(operand(t, 0))));
        case IrNodeKind::Map:
            if (t.next < 2) return descend(n.w[t.next]);
            return finish(eval_map(m_module.side_tables().map_dicts.get(n.w3()), std::move(operand(t, 0)),
                                   std::move(operand(t, 1))));
        case IrNodeKind::Filter:
            if (t.next < 2) return descend(n.w[t.next]);
            return finish(eval_filter(m_module.side_tables().filter_dicts.get(n.w3()), std::move(operand(t, 0)),
                                      std::move(operand(t, 1))));
        case IrNodeKind::FlatMap:
            if (t.next < 2) return descend(n.w[t.next]);
            return finish(eval_flat_map(m_module.side_tables().flat_map_dicts.get(n.w3()), std::move(operand(t, 0)),
                                        std::move(operand(t, 1))));
        case IrNodeKind::Roll: {
            if (t.next < 2) return descend(n.w[t.next]);
            std::optional<uint64_t> axis;
            if ((n.w3() & 1) != 0) axis = n.w4();
            return finish(eval_roll_value(std::move(operand(t, 0)), std::move(operand(t, 1)), axis));
        }
        case IrNodeKind::Rows:
        case IrNodeKind::Indices:
        case IrNodeKind::Enumerate:
        case IrNodeKind::NDEnumerate:
        case IrNodeKind::ToStream:
        case IrNodeKind::Unique:
            return collection(t, n);
        case IrNodeKind::ShapeQuery: {
            if (t.next == 0) return descend(n.w1());
            const ast::TensorLikeDict& dict = m_module.side_tables().shape_query_dicts.get(n.w2());
            const ast::ShapeOp op = n.w3() != 0 ? ast::ShapeOp::len_at(n.w4()) : ast::ShapeOp::shape();
            if (!dict.spec.is_jagged()) return finish(tensor_shape_query(std::move(operand(t, 0)), op));
            return finish(jagged_shape_query(std::move(operand(t, 0)), op));
        }
        case IrNodeKind::DictOp:
            if (t.next == 0) return descend(n.w1());
            return finish(eval_dict_op(static_cast<ast::DictOpKind>(n.op), std::move(operand(t, 0))));
        case IrNodeKind::GenArray: {
            auto sizes = m_module.children(ir::ChildRange{n.w2(), n.w3()});
            if (t.next == 0) return descend(n.w1());
            if (t.next >= 2) {
                // Each size must be a natural before the next one is evaluated.
                Result<uint64_t, CompilerError> size = natural_size(operand(t, t.next - 1));
                if (!size.ok()) return fail(std::move(size).error());
            }
            if (t.next <= sizes.size()) return descend(sizes[t.next - 1]);
            std::vector<uint64_t> extents;
            extents.reserve(sizes.size());
            for (size_t k = 0; k < sizes.size(); ++k) {
                Result<uint64_t, CompilerError> size = natural_size(std::move(operand(t, k + 1)));
                if (!size.ok()) return fail(std::move(size).error());
                extents.push_back(*size);
            }
            return finish(eval_gen_array(std::move(operand(t, 0)), std::move(extents)));
        }
        case IrNodeKind::GenDict:
            if (t.next < 2) return descend(n.w[t.next]);
            return finish(eval_gen_dict(m_module.side_tables().stream_dicts.get(n.w3()), std::move(operand(t, 0)),
                                        std::move(operand(t, 1))));
        }
        ir::unknown_ir_node_kind();
    }

    //! The value of the free variable `node` in the context's cache, computed
    //! on first use; a failure leaves the slot empty.
    Result<const EvalValue*, CompilerError> free_variable_ref(NodeId node, const IrNode&) {
        return compiler::free_variable_ref(*m_ctx, node);
    }

    Outcome free_variable(const Task& t, const IrNode& n) {
        auto value = free_variable_ref(t.node, n);
        if (!value.ok()) return fail(std::move(value).error());
        return done(**value);
    }

    // The type's checks come first; then each element in turn, a row checked
    // to be an array before the next element is evaluated.
    Outcome list(const Task& t, const IrNode& n) {
        auto elements = m_module.children(ir::ChildRange{n.w2(), n.w3()});
        const TType& type = m_module.side_tables().list_types.get(n.w1());
        if (t.next == 0 && evaluated(t) == 0) {
            auto form = check_list_literal(m_ctx->compiler, type, elements.size(),
                                           m_module.occurrences().span_of(t.occurrence), [&] {
                                               EnvBoundValues bound(t.env);
                                               return ir::format_ir_node(m_module, t.node, &bound);
                                           });
            if (!form.ok()) return fail(std::move(form).error());
            if (!elements.empty()) return descend(elements[0]);
        }
        const ListForm form = list_form(type);
        if (t.next > 0) {
            if (auto bad = check_list_row(form, operand(t, t.next - 1))) return fail(std::move(*bad));
            if (t.next < elements.size()) return descend(elements[t.next]);
        }
        std::vector<EvalValue> values;
        values.reserve(elements.size());
        for (size_t k = 0; k < elements.size(); ++k) values.push_back(std::move(operand(t, k)));
        return done(list_literal_value(form, std::move(values)));
    }

    // The parts present, in the order start, end, step, under child
    // occurrences counted over the present parts only.
    Outcome slice(const Task& t, const IrNode& n) {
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

    // The subscripts (child occurrences 1 on) before the subscripted value
    // (child occurrence 0). A subscripted free variable is read in its cache
    // slot; its failure gets the frame the variable's own node would add.
    Outcome subscript(Task& t, const IrNode& n) {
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
            const OccurrenceId base_occurrence = child_occurrence(m_module, t.occurrence, 0);
            if (base_node.kind != IrNodeKind::FVar) {
                ++t.next;
                return descend_at(base, base_occurrence, t.env);
            }
            auto value = free_variable_ref(base, base_node);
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

    // The function, then the argument unless the function cannot be called.
    // A lambda of this module has its body evaluated here, as one more task,
    // so that applications nest without nesting calls on the thread's stack;
    // other lambdas are called.
    Outcome application(Task& t, const IrNode& n) {
        if (t.next == 0) return descend(n.w1());
        if (t.next == 1) {
            const EvalValue& head = operand(t, 0);
            if (!head.get_if<EvalValue::Lam>() && !head.get_if<EvalValue::Neutral>()) {
                return fail(invalid_application(head, m_module.occurrences().span_of(t.occurrence)));
            }
            return descend(n.w2());
        }
        if (t.next == 2) {
            EvalValue argument = std::move(operand(t, 1));
            if (const auto* neutral = operand(t, 0).get_if<EvalValue::Neutral>()) {
                return done(EvalValue::Neutral{NeutralTerm{NeutralTerm::Application{
                    std::make_shared<const NeutralTerm>(neutral->term), std::make_shared<const EvalValue>(std::move(argument))}}});
            }
            const LamPayload& lambda = operand(t, 0).get_if<EvalValue::Lam>()->lambda;
            const auto* closure = dynamic_cast<const LambdaClosure*>(lambda.fn.get());
            if (closure == nullptr || closure->context().get() != m_ctx.get()) {
                return finish(apply_lambda(lambda, std::move(argument)));
            }
            auto env = closure->bind(std::move(argument));
            if (!env.ok()) return fail(std::move(env).error());
            t.next = 3;
            return descend_at(closure->body(), closure->body_occurrence(), std::move(env).value());
        }
        EvalValue result = std::move(operand(t, 2));
        if (const auto* error = result.get_if<EvalValue::Error>()) return fail(carried_error(*error));
        return done(std::move(result));
    }

    //! The value of the child about to be evaluated when it is a literal or a
    //! bound variable that has a value; nothing otherwise (a dangling variable
    //! fails in its own task, which adds its frame).
    std::optional<EvalValue> leaf_value(const EvalEnv& env) const {
        const IrNode& n = m_module.node(m_child);
        if (n.kind == IrNodeKind::Literal) return literal_value(m_module, n);
        if (n.kind != IrNodeKind::BVar) return std::nullopt;
        const EnvFrame* frame = env.get();
        for (uint32_t i = 0; frame != nullptr && i < n.w1(); ++i) frame = frame->parent.get();
        if (frame == nullptr || n.w2() >= frame->values.size()) return std::nullopt;
        return frame->values[n.w2()];
    }

    // Arithmetic of subscripted data: a subscript of a free variable by
    // literals and bound variables (c[i, j]), and binary numeric operators over
    // such subscripts, leaves and free variables, up to a small depth. Nodes
    // of this shape are evaluated in one go, with the same operations as their
    // tasks would use. Free variables are read only once their tasks have
    // computed them into the cache; when a value is missing or a step fails,
    // the node is left to its tasks, which compute it or report the failure
    // with its frames.
    static constexpr int kQuickDepth = 3;

    bool quick_leaf(NodeId id) const {
        const IrNodeKind kind = m_module.node(id).kind;
        return kind == IrNodeKind::Literal || kind == IrNodeKind::BVar;
    }

    bool quick_shape(NodeId id, int depth) const {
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
        default:
            return false;
        }
    }

    //! The value of a node that quick_shape accepted; nothing when a step fails.
    std::optional<EvalValue> quick_value(NodeId id, const EvalEnv& env) {
        const IrNode& n = m_module.node(id);
        switch (n.kind) {
        case IrNodeKind::Literal:
            return literal_value(m_module, n);
        case IrNodeKind::BVar:
            return bound_value(n, env);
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
        default:
            return std::nullopt;
        }
    }

    //! The slot of the bound variable `n` in `env`; null when it dangles.
    static const EvalValue* bound_slot(const IrNode& n, const EvalEnv& env) {
        const EnvFrame* frame = env.get();
        for (uint32_t i = 0; frame != nullptr && i < n.w1(); ++i) frame = frame->parent.get();
        if (frame == nullptr || n.w2() >= frame->values.size()) return nullptr;
        return &frame->values[n.w2()];
    }

    //! The value of the bound variable `n` in `env`; nothing when it dangles.
    static std::optional<EvalValue> bound_value(const IrNode& n, const EvalEnv& env) {
        if (const EvalValue* v = bound_slot(n, env)) return *v;
        return std::nullopt;
    }

    Outcome bound_variable(const Task& t, const IrNode& n) {
        const EnvFrame* frame = t.env.get();
        for (uint32_t i = 0; frame != nullptr && i < n.w1(); ++i) frame = frame->parent.get();
        if (frame == nullptr || n.w2() >= frame->values.size()) {
            return fail(compiler_error(
                ce::DanglingBoundVariable{n.w1(), m_module.occurrences().span_of(t.occurrence)}));
        }
        return done(frame->values[n.w2()]);
    }

    Outcome binary_logical(Task& t, const IrNode& n) {
        if (t.next == 0) return descend(n.w1());
        auto op = static_cast<ast::BinaryLogicalOp>(n.op);
        const ast::BinaryLogicalDict& dict = m_module.side_tables().binary_logical_dicts.get(n.w3());
        if (std::holds_alternative<ast::BinaryLogicalDict::Stream>(dict.dict)) {
            if (t.next == 1) return descend(n.w2());
            return finish(eval_stream_set_op(op, std::move(operand(t, 0)), std::move(operand(t, 1))));
        }
        if (t.next == 1) {
            EvalValue& lhs = operand(t, 0);
            // A symbolic left operand keeps the right one whatever becomes of it.
            if (lhs.get_if<EvalValue::Neutral>()) return descend(n.w2(), /*failure_as_value=*/true);
            Result<bool, CompilerError> left = value_into_bool(std::move(lhs));
            if (!left.ok()) return fail(std::move(left).error());
            if (auto decided = short_circuit(op, *left)) return done(EvalValue::Bool{*decided});
            m_values[t.base] = EvalValue::Bool{*left};
            return descend(n.w2());
        }
        EvalValue lhs = std::move(operand(t, 0));
        EvalValue rhs = std::move(operand(t, 1));
        if (const auto* neutral = lhs.get_if<EvalValue::Neutral>()) {
            return done(symbolic_logical(op, neutral->term, std::move(rhs)));
        }
        Result<bool, CompilerError> right = value_into_bool(std::move(rhs));
        if (!right.ok()) return fail(std::move(right).error());
        return done(EvalValue::Bool{combine_logical(op, lhs.get_if<EvalValue::Bool>()->value, *right)});
    }

    // The one-operand collection kinds: a neutral operand gives the kind's
    // neutral term, anything else (an Error value too) goes to the operation.
    Outcome collection(Task& t, const IrNode& n) {
        if (t.next == 0) return descend(n.w1());
        EvalValue v = std::move(operand(t, 0));
        if (const auto* neutral = v.get_if<EvalValue::Neutral>()) return done(neutral_collection(n.kind, neutral->term));
        const ir::SideTables& tables = m_module.side_tables();
        switch (n.kind) {
        case IrNodeKind::Rows: {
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
        default:
            throw InternalError("internal error: not a collection node");
        }
    }

    // Phases of a numeric fold, kept in the task's child count.
    static constexpr uint32_t kFoldOperand = 1;     // general path: the operand is evaluated
    static constexpr uint32_t kFoldCollection = 2;  // fused path: the map's collection is evaluated
    static constexpr uint32_t kFoldLambda = 3;      // a neutral collection: the lambda is evaluated too
    static constexpr uint32_t kFoldElement = 4;     // the body's value of one element

    // A fold over a map of a lambda walks the collection and evaluates the
    // lambda's body per element, without making the lambda or the mapped
    // stream; any other fold reduces its evaluated operand.
    Outcome numeric_fold(Task& t, const IrNode& n) {
        const auto op = static_cast<ast::OverloadedFoldOp>(n.op);
        const ast::NumericFoldDict& dict = m_module.side_tables().numeric_fold_dicts.get(n.w2());
        switch (t.next) {
        case 0: {
            std::optional<FusedFoldShape> fused = fused_fold_shape(m_module, n);
            if (!fused) return descend(n.w1());
            OccurrenceId map_occ = child_occurrence(m_module, t.occurrence, 0);
            OccurrenceId collection_occ = child_occurrence(m_module, map_occ, 1);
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
            FusedFoldShape fused = *fused_fold_shape(m_module, n);
            OccurrenceId lam_occ = child_occurrence(m_module, child_occurrence(m_module, t.occurrence, 0), 0);
            if (operand(t, 0).get_if<EvalValue::Neutral>()) {
                // A symbolic collection: map the lambda value over it and fold that.
                t.next = kFoldLambda;
                return descend_at(fused.lam, lam_occ, t.env);
            }
            Result<StreamPlan, CompilerError> plan = value_to_collection(*fused.stream->dict, std::move(operand(t, 0)));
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
            Result<EvalValue, CompilerError> mapped = eval_map(m_module.side_tables().map_dicts.get(map.w3()),
                                                               std::move(operand(t, 1)), std::move(operand(t, 0)));
            if (!mapped.ok()) return fail(std::move(mapped).error());
            return finish(eval_monoid_reduce(dict, op, std::move(mapped).value()));
        }
        case kFoldElement: {
            Result<void, CompilerError> combined = t.fold->combine(std::move(operand(t, 0)));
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
    std::optional<ValueStreamPtr> keyed_filter_elements(const FusedFoldShape& fused, OccurrenceId collection_occ,
                                                        const EvalEnv& env) {
        if (!std::holds_alternative<ast::ToStreamDict::Stream>(fused.stream->dict->dict)) return std::nullopt;
        std::optional<KeyedFilter> keyed = keyed_filter_shape(m_module, fused.collection);
        if (!keyed) return std::nullopt;
        return indexed_filter_elements(m_ctx, *keyed, collection_occ, env);
    }

    Outcome next_fold_element(Task& t) {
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

    // The operands present are start, end and step in this order; a missing
    // start is 0 and a missing step 1.
    Outcome range(const Task& t, const IrNode& n) {
        const uint32_t count = n.kind == IrNodeKind::RangeTo ? 1 : n.kind == IrNodeKind::RangeFromTo ? 2 : 3;
        if (t.next < count) return descend(n.w[t.next]);
        if (count == 1) return finish(eval_range(EvalValue::integer(0), std::move(operand(t, 0)), EvalValue::integer(1)));
        EvalValue step = count == 3 ? std::move(operand(t, 2)) : EvalValue::integer(1);
        return finish(eval_range(std::move(operand(t, 0)), std::move(operand(t, 1)), std::move(step)));
    }

    const EvalContextPtr& m_ctx;
    const ir::IrModule& m_module;
    std::vector<Task> m_tasks;
    std::vector<EvalValue> m_values;
    NodeId m_child = 0;
    bool m_child_failure_as_value = false;
    std::optional<std::pair<OccurrenceId, EvalEnv>> m_child_at;
    std::optional<EvalValue> m_value;
    std::optional<CompilerError> m_error;
    //! Closed nodes met in this run, by node and occurrence, with the value of
    //! those met twice.
    FlatHashMap<uint64_t, std::optional<EvalValue>> m_closed;
    //! A shared node that reads bound variables: the latest scope it was met
    //! in, with its value there once met twice.
    struct OpenValue {
        uint64_t scope = 0;
        std::optional<EvalValue> value;
    };
    FlatHashMap<uint64_t, OpenValue> m_open;
    uint64_t m_scopes = 0;
};

}  // namespace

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
        return Evaluator(ctx).run(node, occurrence, env);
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
