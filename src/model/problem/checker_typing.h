// model/problem/checker_typing.h - the type checker run over a namespace's declarations.
//
// The model types what the user writes with the checker itself: each operation
// builds the typing environment from the namespace it is given, and a failure is
// the checker's own error with its frames (lift_type_error wraps it for the model).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "ast/overload_dict.h"
#include "typing/typed_node.h"
#include "typing/type_error.h"
#include "typing/typing_env.h"

namespace tovelin::model {

class Namespace;
struct DecisionVarRepr;
struct DecisionVarBound;

//! The declared names of `ns` with their types, and its category labels.
typing::TypingEnv typing_env_of(const Namespace& ns);

//! Checks an untyped expression against an expected type.
typing::TypingResult<TExprBox> check_in(const Namespace& ns, const UExprBox& e, const TType& expected);
//! Infers the type of an untyped expression.
typing::TypingResult<TExprBox> infer_in(const Namespace& ns, const UExprBox& e);

//! The mismatch of the first fold whose elements are arrays (a sum of arrays,
//! `sum(n, lambda i: w * x[i])` with `w` an array) among the expressions
//! `roots` hold, against the scalar its elements hold; nothing when there is
//! none. Such folds type, but no instance can be compiled from them: the
//! objective and constraints refuse them when they are built.
std::optional<typing::TypeError> fold_of_arrays(std::initializer_list<const TExprBox*> roots);

//! Resolves the comparison of two side types in a fresh typing context,
//! passing both-static comparisons through the static step; a failure
//! carries the checker's CheckComparison frame on top.
typing::TypingResult<ast::ComparisonDict> check_constraint_comparison(const TType& left, const TType& right,
                                                                      ast::ComparisonOp op, const ast::SourceSpan& span);

//! Checks a decision variable's bound for its shape: a static float, a
//! static tensor or total dictionary of the variable's shape, or a lambda
//! of its indices. A rejected bound is a mismatch whose expectation is one of
//! the descriptions below.
typing::TypingResult<DecisionVarBound> convert_bound(const Namespace& ns, const DecisionVarRepr& repr,
                                                     const UExprBox& bound);

//! What a rejected bound should have been, by the variable's shape and the
//! bound's form: an n-dimensional array, a function of its indices, a
//! dictionary with key type `key`, a function of its keys.
std::string array_bound_description(uint64_t ndim);
std::string array_function_bound_description(uint64_t ndim);
std::string dict_bound_description(const TType& key);
extern const char* const kDictFunctionBoundDescription;

}  // namespace tovelin::model
