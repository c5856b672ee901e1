// Typed expressions lowered and evaluated against a table of free-variable values.
#pragma once

#include <pthread.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/eval/eval.h"
#include "model/parameters/instance_value.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/value_debug.h"
#include "support/tree_builders.h"
#include "typing/infer.h"

namespace tovelin::compiler::testing {

using namespace ::tovelin::trees;

inline UTypeBox u_bool() { return ut(UType::Bool{}); }

//! x, y: float!, n: natural, k: integer, p, q, r: bool; category labels Color and Size.
inline typing::TypingEnv eval_env() {
    typing::TypingEnv env;
    env.types.emplace(Symbol("x"), t_dyn());
    env.types.emplace(Symbol("y"), t_dyn());
    env.types.emplace(Symbol("n"), t_nat());
    env.types.emplace(Symbol("k"), t_int());
    for (const char* b : {"p", "q", "r"}) env.types.emplace(Symbol(b), t_bool());
    for (const char* c : {"Color", "Size"}) env.category_labels.insert(Symbol(c));
    return env;
}

//! The names of eval_env() and `more`.
using TypeTable = std::map<std::string, TType>;

inline TExprBox typed(const UExprBox& e, const TypeTable& more = {}) {
    typing::TypingEnv env = eval_env();
    for (const auto& [name, type] : more) env.types.insert_or_assign(Symbol(name), type);
    auto r = typing::infer(env, e);
    if (!r.ok()) ADD_FAILURE() << "type checking failed: " << r.error().error().message();
    return std::move(r).value();
}

//! Free variables from a table; a name without a value fails with an internal
//! message naming it. Counts the computations per name.
class TableSource final : public FreeVariableSource {
public:
    explicit TableSource(std::map<std::string, EvalValue> values) : m_values(std::move(values)) {}
    EvalResult free_variable_value(Symbol name) const override {
        std::string key(name.str());
        ++computed[key];
        auto it = m_values.find(key);
        if (it == m_values.end()) return Err(compiler_error(ce::Impossible{key + " has no value"}));
        return it->second;
    }
    Result<std::shared_ptr<const model::CategoryLabelDef>, CompilerError> category_label(Symbol name) const override {
        auto it = labels.find(std::string(name.str()));
        if (it == labels.end()) {
            std::vector<Symbol> names;
            for (const auto& [n, _] : labels) names.push_back(Symbol(n));
            return Err(compiler_error(
                model::NamespaceError{model::NamespaceError::UndefinedCategoryLabel{name, names}}));
        }
        auto def = std::make_shared<model::CategoryLabelDef>();
        def->name = name;
        for (const auto& l : it->second) def->labels.insert(l);
        return std::shared_ptr<const model::CategoryLabelDef>(std::move(def));
    }
    mutable std::map<std::string, int> computed;
    //! Category label sets by name.
    std::map<std::string, std::vector<model::PrimitiveKey>> labels;

private:
    std::map<std::string, EvalValue> m_values;
};

// ---- values of free variables ----------------------------------------------------------------

//! The function of decision variable `id`.
inline EvalValue dec_var(uint64_t id) { return EvalValue::Function{FunctionTerm::variable(id)}; }
inline EvalValue str_value(std::string s) { return EvalValue::String{std::move(s)}; }

//! A tensor over row-major `data`; `reads` counts element reads when given.
inline EvalValue tensor_value(model::Shape shape, std::vector<EvalValue> data, std::shared_ptr<int> reads = nullptr) {
    auto shared = std::make_shared<const std::vector<EvalValue>>(std::move(data));
    model::Shape dims = shape;
    return EvalValue::Tensor{ValueTensor(std::move(shape), model::make_producer<EvalValue>([shared, dims, reads](model::Index i) {
                                             if (reads) ++*reads;
                                             uint64_t flat = 0;
                                             for (size_t k = 0; k < dims.size(); ++k) flat = flat * dims[k] + i[k];
                                             return (*shared)[flat];
                                         }))};
}
//! A one-axis tensor of integers.
inline EvalValue int_vector(std::vector<int64_t> xs) {
    std::vector<EvalValue> data;
    for (int64_t x : xs) data.push_back(EvalValue::integer(x));
    model::Shape shape{data.size()};
    return tensor_value(std::move(shape), std::move(data));
}
//! A jagged array of integer rows.
inline EvalValue int_rows(const std::vector<std::vector<int64_t>>& rows) {
    std::vector<ValueJagged> out;
    for (const auto& r : rows) {
        std::vector<EvalValue> vals;
        for (int64_t x : r) vals.push_back(EvalValue::integer(x));
        out.push_back(ValueJagged::from_values(std::move(vals)));
    }
    return EvalValue::JaggedArray{std::move(ValueJagged::from_rows(std::move(out))).value()};
}

//! A dictionary of the entries in order.
inline EvalValue dict_value(std::vector<std::pair<DictKey, EvalValue>> entries) {
    ValueDict::Map map;
    for (auto& [k, v] : entries) map.insert_or_assign(std::move(k), std::move(v));
    return EvalValue::Dict{ValueDict::from_map(std::move(map))};
}

class FunctionOfValue final : public ValueFunction {
public:
    explicit FunctionOfValue(std::function<EvalValue(EvalValue)> f) : m_f(std::move(f)) {}
    EvalValue call(EvalValue argument) const override { return m_f(std::move(argument)); }

private:
    std::function<EvalValue(EvalValue)> m_f;
};
//! A lambda value over a C++ function.
inline EvalValue lambda_value(std::function<EvalValue(EvalValue)> f) {
    return EvalValue::Lam{LamPayload{std::make_shared<const FunctionOfValue>(std::move(f)), Symbol()}};
}
//! The neutral value of the bound variable of `level`.
inline EvalValue quoted_var(uint64_t level = 0) { return EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{level}}}; }

inline std::shared_ptr<TableSource> source(std::map<std::string, EvalValue> values = {}) {
    return std::make_shared<TableSource>(std::move(values));
}

inline EvalResult eval_expr(const UExprBox& e, const std::shared_ptr<TableSource>& src) {
    return lower_and_eval_expr(src, *typed(e));
}

//! The body `depth` lambdas deep inside `e`, evaluated under `env`.
inline EvalResult eval_body(const UExprBox& e, EvalEnv env, const std::shared_ptr<TableSource>& src, int depth = 1,
                            const TypeTable& more = {}) {
    ir::LoweredModule m = ir::lower_into_module(*typed(e, more));
    ir::NodeId node = m.root.node;
    ir::OccurrenceId occ = m.root.occurrence;
    for (int i = 0; i < depth; ++i) {
        ir::NodeId body = m.module->node(node).w1();
        occ = m.module->first_child_occurrence(occ, body).first;
        node = body;
    }
    return eval_ir_node(make_eval_context(src, m.module), node, occ, env);
}

inline EvalEnv frame(std::vector<EvalValue> values, EvalEnv parent = nullptr) {
    return push_env_frame(std::move(parent), std::move(values));
}

//! Runs `fn` on a thread with a 256 KiB stack and waits for it: a walk that
//! took thread stack per level of a deep tree would overflow it.
inline void run_on_small_stack(std::function<void()> fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

//! An expression and the outcome_text of its value.
struct ExprCase {
    const char* name;
    UExprBox expr;
    std::string outcome;
};

//! The value's debug text, or "error: <message>" for a failure.
inline std::string outcome_text(const EvalResult& r) {
    if (r.ok()) return value_debug(r.value());
    return "error: " + r.error().error().message();
}

//! The outcome of evaluating `e` (typed with eval_env() and `types`) against `src`;
//! an operation that stops reads "stopped: <message>".
inline std::string eval_text(const UExprBox& e, std::shared_ptr<const FreeVariableSource> src, const TypeTable& types = {}) {
    try {
        return outcome_text(lower_and_eval_expr(std::move(src), *typed(e, types)));
    } catch (const std::exception& x) {
        return std::string("stopped: ") + x.what();
    }
}

//! The outcome of the body of the one-variable lambda `lambda` under a frame
//! holding `bound`, as eval_text writes it.
inline std::string body_text(const UExprBox& lambda, EvalValue bound, std::shared_ptr<const FreeVariableSource> src,
                             const TypeTable& types = {}) {
    try {
        ir::LoweredModule m = ir::lower_into_module(*typed(lambda, types));
        ir::NodeId body = m.module->node(m.root.node).w1();
        ir::OccurrenceId occ = m.module->first_child_occurrence(m.root.occurrence, body).first;
        return outcome_text(eval_ir_node(make_eval_context(std::move(src), m.module), body, occ,
                                         push_env_frame(nullptr, {std::move(bound)})));
    } catch (const std::exception& x) {
        return std::string("stopped: ") + x.what();
    }
}

//! The elements of a stream value (or of a tensor, in row-major order) as
//! debug texts; an integer is written as its number.
inline std::vector<std::string> element_texts(const EvalValue& v) {
    std::vector<std::string> out;
    auto text = [](const EvalValue& e) {
        const auto* c = e.get_if<EvalValue::Constant>();
        return c && c->value.is_integer() ? std::to_string(c->value.as_integer()) : value_debug(e);
    };
    if (const auto* t = v.get_if<EvalValue::Tensor>()) {
        if (model::element_count(t->array.shape()) == 0) return out;
        model::IndexBuf index(t->array.rank(), 0);
        do {
            out.push_back(text(t->array.produce(index)));
        } while (model::next_row_major(index, t->array.shape()));
        return out;
    }
    const auto* s = v.get_if<EvalValue::Stream>();
    if (s == nullptr) return {"not a stream: " + value_debug(v)};
    auto it = build_value_stream(*s->plan);
    if (!it.ok()) return {"error: " + it.error().error().message()};
    while (auto e = (*it)->next()) out.push_back(text(*e));
    return out;
}

//! The element texts of `e` typed with `types`; a failure as "error: <message>",
//! an internal stop as "stopped: <what>".
inline std::vector<std::string> elements_of(const UExprBox& e, const std::shared_ptr<TableSource>& src,
                                            const TypeTable& types) {
    try {
        EvalResult r = lower_and_eval_expr(src, *typed(e, types));
        if (!r.ok()) return {"error: " + r.error().error().message()};
        return element_texts(r.value());
    } catch (const std::exception& x) {
        return {std::string("stopped: ") + x.what()};
    }
}

//! The texts of a failure's frames, innermost first.
inline std::vector<std::string> frame_texts(const CompilerError& e) {
    std::vector<std::string> out;
    for (const auto& f : e.call_stack()) out.push_back(f.text());
    return out;
}

}  // namespace tovelin::compiler::testing
