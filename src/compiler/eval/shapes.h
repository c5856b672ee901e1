// compiler/eval/shapes.h - generated arrays and dictionaries, dictionary views and roll.
//
// Generated containers call their function when an element is read, never
// before; dictionary views list the entries in key order as they are read; a
// roll reads the source at the shifted index.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ast/operators.h"
#include "ast/overload_dict.h"
#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! An array of the given sizes whose element at an index is `fun` of the index
//! (an integer for one axis, a tuple of integers otherwise).
Result<EvalValue, CompilerError> eval_gen_array(EvalValue fun, std::vector<uint64_t> sizes);
//! A dictionary over the distinct keys of `keys` (in first-occurrence order)
//! whose value at a key is `fun` of the key. The keys are collected at once.
Result<EvalValue, CompilerError> eval_gen_dict(const ast::ToStreamDict& dict, EvalValue keys, EvalValue fun);
//! A size of a generated array: a natural number, else the failure that names the value.
Result<uint64_t, CompilerError> natural_size(EvalValue v);

//! `keys()`, `values()` or `items()` of a dictionary as a stream in key order.
Result<EvalValue, CompilerError> eval_dict_op(ast::DictOpKind op, EvalValue operand);

//! The array rolled cyclically by `offset` along `axis` (the last axis when none).
Result<EvalValue, CompilerError> eval_roll_value(EvalValue array, EvalValue offset, std::optional<uint64_t> axis);

}  // namespace tovelin::compiler
