// compiler/values/condition_scope.h - opening and closing the scopes of a constraint family's conditions.
//
// The walk over a family's conditions turns each binder's variables into free
// variables while it type-checks what lies beneath, then turns them back into
// bound variables of that binder and restores the environment entries it saved
// when the scope opened.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "ast/binders.h"
#include "typing/typing_env.h"

namespace tovelin::compiler {

//! The condition with every free variable named in `ids` made a bound variable
//! of the binder at `depth`; its other fields are unchanged.
template <typename Condition>
    requires requires(Condition c) { c.expr; }
Condition abstract_condition_vars(Condition condition, uint64_t depth, std::span<const Symbol> ids) {
    condition.expr = ast::abstract_vars(condition.expr, depth, ids);
    return condition;
}

//! Sets the entry of `id` to `entry`, or removes it when `entry` is empty.
void set_scope_entry(FlatHashMap<Symbol, TType>& env, Symbol id, std::optional<TType> entry);

}  // namespace tovelin::compiler
