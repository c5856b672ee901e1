// compiler/eval/lists.h - list literals, the arrays built from evaluated values, and declared sizes.
//
// A list literal's checked type decides what it becomes: a tensor or a jagged
// array, of plain values (one axis) or of rows (several axes). The sizes the
// type fixes are evaluated first and the first one is checked against the
// number of elements before any element is evaluated; each row is checked to be
// an array as soon as it is evaluated. Values are collected once into shared
// storage and handed out as copies when an element is read; nested rows are not
// copied into a dense array.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compiler/eval/eval_context.h"

namespace tovelin::compiler {

//! A one-axis array over `values`: element i is a copy of value i.
ValueTensor values_to_array(std::vector<EvalValue> values);
//! A one-level jagged array over `values`.
ValueJagged values_to_jagged_array(std::vector<EvalValue> values);
//! The sub-arrays of `outer` laid out as one array: the outer axes, then the
//! axes of the first sub-array. A read inside that shape but past the end of
//! a shorter sub-array gives an Error element (IndexOutOfBound on the
//! sub-array's own axis), never a read outside the sub-array.
ValueTensor flatten_nested_array(model::DelayedArray<ValueTensor> outer);

//! `expr` evaluated against `source` as a natural number; a failure carries
//! the EvalExprAs frame naming the expected type.
Result<uint64_t, CompilerError> eval_expr_as_natural(const std::shared_ptr<const FreeVariableSource>& source,
                                                     const TExprBox& expr);

//! The size each entry of a declared shape fixes, in axis order: nothing for an
//! open axis or a natural-valued static scalar, the evaluated bound of a range
//! type. Any other entry is an internal type error; the first failure ends it.
Result<std::vector<std::optional<uint64_t>>, CompilerError> eval_shape_dimensions(
    const std::shared_ptr<const FreeVariableSource>& source, const std::deque<ast::DimensionSpec<ast::TypedPhase>>& shape);

//! How a list literal's elements are collected.
enum class ListForm : uint8_t { TensorOfValues, TensorOfRows, JaggedOfValues, JaggedOfRows };

//! The checks made before a list literal's `count` elements are evaluated, in
//! order: the type is an array type (`node_text` writes the literal for the
//! message), its sizes evaluate, its shape is not empty, and a fixed first size
//! equals `count` (`loc` locates the mismatch). The form on success.
Result<ListForm, CompilerError> check_list_literal(const std::shared_ptr<const FreeVariableSource>& source,
                                                   const TType& type, uint64_t count, const ast::SourceSpan& loc,
                                                   const std::function<std::string()>& node_text);

//! The form of a list literal of `type`, which check_list_literal accepted.
ListForm list_form(const TType& type);

//! The failure of one evaluated element where rows are collected: a value that
//! is not an array of the form's kind, or the failure an Error value carries.
std::optional<CompilerError> check_list_row(ListForm form, const EvalValue& element);

//! The literal's value from its evaluated elements (rows already checked).
//! Jagged rows of different depths give an Error value.
EvalValue list_literal_value(ListForm form, std::vector<EvalValue> elements);

}  // namespace tovelin::compiler
