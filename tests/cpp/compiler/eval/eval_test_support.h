// Typed expressions lowered and evaluated against a table of free-variable values.
#pragma once

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "compiler/eval/eval.h"
#include "compiler/values/value_debug.h"
#include "support/tree_builders.h"
#include "typing/infer.h"

namespace tovelin::compiler::testing {

using namespace ::tovelin::trees;

inline UTypeBox u_bool() { return ut(UType::Bool{}); }

//! x, y: float!, n: natural, k: integer, p, q, r: bool.
inline typing::TypingEnv eval_env() {
    typing::TypingEnv env;
    env.types.emplace(Symbol("x"), t_dyn());
    env.types.emplace(Symbol("y"), t_dyn());
    env.types.emplace(Symbol("n"), t_nat());
    env.types.emplace(Symbol("k"), t_int());
    for (const char* b : {"p", "q", "r"}) env.types.emplace(Symbol(b), t_bool());
    return env;
}

inline TExprBox typed(const UExprBox& e) {
    typing::TypingEnv env = eval_env();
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
    mutable std::map<std::string, int> computed;

private:
    std::map<std::string, EvalValue> m_values;
};

//! The value's debug text, or "error: <message>" for a failure.
inline std::string outcome_text(const EvalResult& r) {
    if (r.ok()) return value_debug(r.value());
    return "error: " + r.error().error().message();
}

//! The texts of a failure's frames, innermost first.
inline std::vector<std::string> frame_texts(const CompilerError& e) {
    std::vector<std::string> out;
    for (const auto& f : e.call_stack()) out.push_back(f.text());
    return out;
}

}  // namespace tovelin::compiler::testing
