// Typed expressions for the IR tests: untyped trees typed by the checker in a small namespace.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "compiler/ir/ir_dump.h"
#include "compiler/ir/lower.h"
#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::compiler::ir::testing {

using namespace ::tovelin::trees;

//! x: float!, n: natural, A: Array[2, 3; float], d: TotalDict[Literal["a","b"]; float], Color: a category label.
inline typing::TypingEnv sample_env() {
    typing::TypingEnv env;
    env.types.emplace(Symbol("x"), t_dyn());
    env.types.emplace(Symbol("y"), t_dyn());
    env.types.emplace(Symbol("n"), t_nat());
    env.types.emplace(Symbol("k"), t_int());
    env.types.emplace(Symbol("A"), t_tensor({2, 3}, t_float()));
    env.types.emplace(Symbol("d"), t_total(t_literal({"a", "b"}), t_float()));
    env.category_labels.insert(Symbol("Color"));
    return env;
}

inline TExprBox typed(const UExprBox& e) {
    typing::TypingEnv env = sample_env();
    auto r = typing::infer(env, e);
    if (!r.ok()) ADD_FAILURE() << "type checking failed: " << r.error().error().message();
    return std::move(r).value();
}

inline std::string lowered_nodes(const UExprBox& e) {
    LoweredModule m = lower_into_module(*typed(e));
    return dump_nodes(*m.module);
}

}  // namespace tovelin::compiler::ir::testing
