// support/open_variables.h - what a rule form must be, derived from the
// ordinary encoding.
//
// The rule form of a term is its ordinary encoding in which every encoded
// variable node of an open variable, (Var (MkVar name suffix (MkNonce n))),
// stands replaced by the variable's rule variable. This helper performs that
// replacement on the finished encoding, independently of the encoder's walk.
#pragma once

#include <string>
#include <unordered_map>

#include "engine_rules/terms/rule_expr.h"
#include "engine_rules/variable_names.h"
#include "zarnic/core/prelude.h"

namespace tovelin::test {

inline zarnic::Expr with_open_variables(zarnic::Expr encoded, const engine::RuleVarSet& open) {
    using E = engine::TVExpr<engine::PlainExt>;
    std::unordered_map<std::string, std::string> rule_names;
    for (const engine::Var& v : open) {
        rule_names.emplace(zarnic::expr_text(engine::to_expr(E(E::Var{v}))),
                           std::string(engine::rule_var_name(v).str()));
    }
    const std::string var_head = zarnic::expr_text(engine::to_expr(E(E::Var{engine::Var{Symbol("v"), 0, {}}})));
    const std::string head = var_head.substr(1, var_head.find(' ') - 1);
    return zarnic::map_expr_post_order(std::move(encoded), [&](zarnic::Expr e) {
        if (e.is_call() && e.head() == head) {
            if (auto it = rule_names.find(zarnic::expr_text(e)); it != rule_names.end())
                return zarnic::core::expr_var(it->second);
        }
        return e;
    });
}

}  // namespace tovelin::test
