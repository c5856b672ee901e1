// typing/infer.h - the entry points of type inference and checking.
//
// Every caller, and every typing rule for its sub-expressions, goes through
// these functions, so that each failure collects one frame per level on its
// way out: `infer` adds two `Infer` frames (its own and that of
// `infer_in_context`), `check` one `Check` frame, `convert_type` one
// `ConvertType` frame. Inputs are untyped located expressions; results are
// typed located expressions carrying their types in their annotations.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "typing/type_error.h"
#include "typing/typing_env.h"

namespace tovelin::typing {

//! Infers `expr` under the empty context.
TypingResult<TExprBox> infer(TypingEnv& env, const UExprBox& expr);
//! Infers `expr` as applied to the pending argument types of `context`.
TypingResult<TExprBox> infer_in_context(TypingEnv& env, const UExprBox& expr, const TypingContext& context);
//! Checks `expr` against `expected`; the typed node reports `expected`.
TypingResult<TExprBox> check(TypingEnv& env, const UExprBox& expr, const TTypeBox& expected);
//! Checks against the dynamic float scalar: a real-valued function of the decision variables.
TypingResult<TExprBox> check_in_empty_context(TypingEnv& env, const UExprBox& expr);
//! Checks against the static float scalar: a value free of decision variables.
TypingResult<TExprBox> check_static_scalar(TypingEnv& env, const UExprBox& expr);
//! Checks against the static integer scalar.
TypingResult<TExprBox> check_static_integer(TypingEnv& env, const UExprBox& expr);
//! Elaborates a type annotation into a typed type with the annotation's span.
TypingResult<TTypeBox> convert_type(TypingEnv& env, const UTypeBox& annotation);
//! `infer` of each expression in order; the first failure ends the walk.
TypingResult<std::vector<TExprBox>> infer_all(TypingEnv& env, std::span<const UExprBox> exprs);
//! As infer_all; each element must also fit the static natural scalar type.
TypingResult<std::vector<TExprBox>> infer_dimensions(TypingEnv& env, std::span<const UExprBox> exprs);

//! The function `func` inferred as applied to one argument of type `domain`:
//! its arrow type and the typed function (frames `Infer` and `InferArrow`).
TypingResult<std::pair<TType, TExprBox>> infer_arrow(TypingEnv& env, const TypingContext& context, const TTypeBox& domain,
                                                    const UExprBox& func);

//! Types both sides of a comparison and chooses its instance: a boolean when
//! neither side involves decision variables, else a `Comparison` type. The
//! constraint code types constraint bodies with it.
TypingResult<ast::Comparison<ast::TypedPhase>> infer_comparison(TypingEnv& env,
                                                                const ast::Comparison<ast::UntypedPhase>& c);

//! `body` with the variables of binder level 0 replaced by free variables
//! named `names` (the name at position i stands for var_offset i).
UExprBox instantiate_with_fvars(const UExprBox& body, std::span<const Symbol> names);

}  // namespace tovelin::typing
