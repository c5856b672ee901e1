// compiler/eval/subscripts.h - subscripts of evaluated values and of cached instance data.
//
// A subscripted placeholder is read in place: its value sits in the context's
// cache, and a subscript of plain indices that reaches one element asks the
// cached container's producer for it, so a sum over d[i] never copies d.
// Every other subscript (slices, partial indices, dictionaries, symbolic
// indices) goes to the value layer's general subscript with a copy of the value.
#pragma once

#include "ast/overload_dict.h"
#include "compiler/eval/eval_context.h"
#include "compiler/values/subscript_selection.h"

namespace tovelin::compiler {

//! `subs` applied to the borrowed `base` as `dict` says. An element read in
//! place only looks at `subs`; the general subscript takes them over.
Result<EvalValue, CompilerError> eval_subscript_cached(const ast::SubscriptDict& dict, const EvalValue& base,
                                                      SubscriptList&& subs);

//! The Slice value of the parts present (a null box for each absent part).
EvalValue slice_value(std::optional<EvalValue> start, std::optional<EvalValue> stop, std::optional<EvalValue> step);

}  // namespace tovelin::compiler
