#include "compiler/eval/eval.h"

#include <optional>
#include <string>

#include "common/internal_error.h"
#include "compiler/eval/logical_ops.h"
#include "compiler/eval/range_ops.h"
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

//! One node under evaluation. Its evaluated operands sit on the value stack from `base`.
struct Task {
    NodeId node;
    OccurrenceId occurrence;
    EvalEnv env;
    size_t base;
    uint32_t next = 0;              //!< children requested so far
    bool failure_as_value = false;  //!< the parent takes a failure of this node as an Error value
};

class Evaluator {
public:
    explicit Evaluator(const EvalContextPtr& ctx) : m_ctx(ctx), m_module(*ctx->module) {}

    EvalResult run(NodeId root, OccurrenceId occurrence, const EvalEnv& env) {
        m_tasks.push_back(Task{root, occurrence, env, 0});
        for (;;) {
            Task& task = m_tasks.back();
            switch (step(task)) {
            case Outcome::Descend: {
                OccurrenceId occ = child_occurrence(m_module, task.occurrence, task.next);
                ++task.next;
                EvalEnv child_env = task.env;
                m_tasks.push_back(Task{m_child, occ, std::move(child_env), m_values.size(), 0, m_child_failure_as_value});
                break;
            }
            case Outcome::Done: {
                m_values.erase(m_values.begin() + static_cast<ptrdiff_t>(task.base), m_values.end());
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

    model::CompilerCallstackItem eval_expr_frame(const Task& task) const {
        EnvBoundValues bound(task.env);
        return model::CompilerCallstackItem{model::CompilerCallstackItem::EvalExpr{
            ir::format_ir_node(m_module, task.node, &bound), m_module.occurrences().span_of(task.occurrence)}};
    }

    Outcome descend(NodeId child, bool failure_as_value = false) {
        m_child = child;
        m_child_failure_as_value = failure_as_value;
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
        default:
            throw InternalError("not yet implemented: " + std::string(ir::kind_name(n.kind)) +
                                " evaluation not implemented");
        }
    }

    Outcome free_variable(const Task& t, const IrNode& n) {
        ValueCache& cache = *m_ctx->value_cache;
        if (const EvalValue* cached = cache.get(t.node)) return done(*cached);
        EvalResult computed = m_ctx->compiler->free_variable_value(Symbol::from_id(n.w1()));
        if (!computed.ok()) return fail(std::move(computed).error());
        return done(cache.fill(t.node, std::move(computed).value()));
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
            throw InternalError("not yet implemented: stream set operations evaluation not implemented");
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
    std::optional<EvalValue> m_value;
    std::optional<CompilerError> m_error;
};

}  // namespace

EvalResult eval_ir_node(const EvalContextPtr& ctx, NodeId node, OccurrenceId occurrence, const EvalEnv& env) {
    return Evaluator(ctx).run(node, occurrence, env);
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
