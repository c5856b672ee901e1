// compiler/eval/detail/evaluator.h - the evaluator's task loop as its steps see it.
//
// Included only by the evaluator's own sources in compiler/eval. eval.cpp runs
// the loop: it pops and pushes tasks, reads leaves without a task, keeps the
// values of shared nodes and adds the frames of a failure. Each node kind's
// step is a member defined in the file of its family, next to the value
// operations it calls (subscripts.cpp, collections.cpp, lists.cpp,
// range_ops.cpp, folds.cpp, arithmetic.cpp, shapes.cpp, apply.cpp,
// category_labels.cpp). A step looks at its task, asks for the next child
// with descend or descend_at, and ends with done, finish or fail; the
// primitives are inline here, the steps are plain member calls from the
// dispatch switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include "compiler/eval/eval.h"
#include "compiler/eval/folds.h"

namespace tovelin::compiler::detail {

//! One node under evaluation. Its evaluated operands sit on the value stack from `base`.
struct Task {
    ir::NodeId node;
    ir::OccurrenceId occurrence;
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

    EvalResult run(ir::NodeId root, ir::OccurrenceId occurrence, const EvalEnv& env);

private:
    enum class Outcome { Descend, Done, Failed };

    // The task loop (eval.cpp).
    std::optional<EvalResult> unwind();
    model::CompilerFrame eval_expr_frame(const Task& task) const;
    model::CompilerFrame eval_expr_frame(ir::NodeId node, ir::OccurrenceId occurrence, const EvalEnv& env) const;
    //! The text of the task's node with its bound values, as a frame writes it.
    std::string node_text(const Task& task) const;
    void remember(const Task& task);
    std::optional<EvalValue> leaf_value(const EvalEnv& env) const;
    Outcome step(Task& t);

    // The primitives of a step.
    Outcome descend(ir::NodeId child, bool failure_as_value = false) {
        m_child = child;
        m_child_failure_as_value = failure_as_value;
        return Outcome::Descend;
    }
    //! Evaluates `child` at an occurrence and under an environment of the
    //! caller's choosing; the task's own child count is left alone.
    Outcome descend_at(ir::NodeId child, ir::OccurrenceId occurrence, EvalEnv env) {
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
    void drop_operands(const Task& t) { m_values.erase(m_values.begin() + static_cast<ptrdiff_t>(t.base), m_values.end()); }
    EvalValue& operand(const Task& t, size_t k) { return m_values[t.base + k]; }
    static uint64_t occurrence_key(ir::NodeId node, ir::OccurrenceId occurrence) {
        return (static_cast<uint64_t>(node) << 32) | occurrence;
    }
    //! The slot of the bound variable `n` in `env`; null when it dangles.
    static const EvalValue* bound_slot(const ir::IrNode& n, const EvalEnv& env) {
        const EnvFrame* frame = env.get();
        for (uint32_t i = 0; frame != nullptr && i < n.w1(); ++i) frame = frame->parent.get();
        if (frame == nullptr || n.w2() >= frame->values.size()) return nullptr;
        return &frame->values[n.w2()];
    }

    // Variables (eval.cpp).
    Outcome free_variable(const Task& t, const ir::IrNode& n);
    Outcome bound_variable(const Task& t, const ir::IrNode& n);

    // Subscripts (subscripts.cpp).
    // Arithmetic of subscripted data: a subscript of a free variable by
    // literals and bound variables (c[i, j]), and binary numeric operators over
    // such subscripts, leaves and free variables, up to a small depth, read by
    // the loop in one go (see quick_value).
    static constexpr int kQuickDepth = 3;
    Outcome subscript(Task& t, const ir::IrNode& n);
    Outcome slice(const Task& t, const ir::IrNode& n);
    bool quick_leaf(ir::NodeId id) const;
    bool quick_shape(ir::NodeId id, int depth) const;
    std::optional<EvalValue> quick_value(ir::NodeId id, const EvalEnv& env);

    // Collections (lists.cpp, collections.cpp, range_ops.cpp, category_labels.cpp).
    Outcome tuple(Task& t, const ir::IrNode& n);
    Outcome list(const Task& t, const ir::IrNode& n);
    Outcome collection(Task& t, const ir::IrNode& n);
    Outcome apply_map(Task& t, const ir::IrNode& n);
    Outcome apply_filter(Task& t, const ir::IrNode& n);
    Outcome apply_flat_map(Task& t, const ir::IrNode& n);
    Outcome range(const Task& t, const ir::IrNode& n);
    Outcome labels(const ir::IrNode& n);
    Outcome label_count(const ir::IrNode& n);

    // Folds (folds.cpp).
    Outcome numeric_fold(Task& t, const ir::IrNode& n);
    Outcome fold_tensor_like(Task& t, const ir::IrNode& n);
    std::optional<ValueStreamPtr> keyed_filter_elements(const FusedFoldShape& fused, ir::OccurrenceId collection_occ,
                                                        const EvalEnv& env);
    Outcome next_fold_element(Task& t);

    // Arithmetic (arithmetic.cpp).
    Outcome unary_numeric_scalar(Task& t, const ir::IrNode& n);
    Outcome unary_numeric(Task& t, const ir::IrNode& n);
    Outcome binary_numeric(Task& t, const ir::IrNode& n);
    Outcome comparison(Task& t, const ir::IrNode& n);
    Outcome unary_logical(Task& t, const ir::IrNode& n);
    Outcome binary_logical(Task& t, const ir::IrNode& n);

    // Shapes (shapes.cpp).
    Outcome shape_query(Task& t, const ir::IrNode& n);
    Outcome gen_array(Task& t, const ir::IrNode& n);
    Outcome gen_dict(Task& t, const ir::IrNode& n);
    Outcome roll(Task& t, const ir::IrNode& n);
    Outcome dict_op(Task& t, const ir::IrNode& n);

    // Lambdas (apply.cpp).
    Outcome lambda_value(const Task& t);
    Outcome application(Task& t, const ir::IrNode& n);

    const EvalContextPtr& m_ctx;
    const ir::IrModule& m_module;
    std::vector<Task> m_tasks;
    std::vector<EvalValue> m_values;
    ir::NodeId m_child = 0;
    bool m_child_failure_as_value = false;
    std::optional<std::pair<ir::OccurrenceId, EvalEnv>> m_child_at;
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

}  // namespace tovelin::compiler::detail
