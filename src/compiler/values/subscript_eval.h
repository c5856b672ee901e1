// compiler/values/subscript_eval.h - subscripts of tuples, tensors, jagged arrays and dictionaries.
//
// The subscript node's dictionary says how to read it. Tensors and jagged
// arrays are never materialised: a subscript composes a new lazy container
// that translates positions back to its source, or reads the one element it
// reaches. A neutral base or subscript gives the neutral subscript term.
#pragma once

#include "common/result.h"
#include "compiler/values/subscript_selection.h"

namespace tovelin::ast {
struct SubscriptDict;
}

namespace tovelin::compiler {

Result<EvalValue, CompilerError> eval_subscript(const ast::SubscriptDict& dict, EvalValue base, SubscriptList subs);

//! A tensor with the selection of every subscripted axis applied (selected
//! axes keep length 1 for a single index), and the axes to remove, highest first.
Result<std::pair<ValueTensor, std::vector<size_t>>, CompilerError> select_tensor_axes(
    ValueTensor array, const std::vector<ast::AxisSubscript>& axes, SubscriptList subs);

//! The key of a dictionary subscript: one subscript reads as a whole key (a
//! tuple gives one part per component), several give one part each.
Result<DictKey, CompilerError> subscripts_to_dict_key(const SubscriptList& subs);

}  // namespace tovelin::compiler
