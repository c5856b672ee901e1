// python/conversion/argument_extractors.h - arguments of the Python API that are not plain expressions.
//
// Each extractor turns one Python object into what a builder needs, or leaves a
// Python error pending; the caller attributes the error to the argument's name
// (add_argument_note) where the API documents that attribution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/classes/expression_builders.h"

namespace tovelin::python {

//! The `axis` of sum, prod, min and max (not None): a non-negative integer or a
//! sequence of them, each located at the call site; otherwise InvalidAxes (TE603).
std::optional<Axes> expr_fold_arg(PyObject* axis);

//! True when `func` is callable; otherwise raises NotACallable (TE609).
bool expr_lambda_arg(PyObject* func);

//! The `shape` of a decision variable or of genarray: a non-negative integer (an
//! unlocated literal), an Expression (its tree), or a sequence of expression-like
//! values (each converted at the call site). A `str` is refused.
std::optional<std::vector<UExprBox>> extract_decision_var_shape_arg(PyObject* shape);

//! An unsigned 64-bit integer through __index__: OverflowError for a negative
//! number, TypeError for a value without __index__.
std::optional<uint64_t> read_u64(PyObject* value);

//! The `ndim` of a placeholder declarator: read_u64, and an OverflowError for more
//! than model::kMaxPlaceholderDimensions dimensions.
std::optional<uint64_t> read_ndim(PyObject* value);

//! A `str` or None (absent); anything else raises a TypeError.
bool read_optional_text(PyObject* value, std::optional<std::string>& out);

//! The `dict_keys` of a decision-variable declarator: one expression-like value,
//! the key set; a failure is the binding's field-extraction error of the key
//! specification, caused by the conversion's error, attributed to `dict_keys`.
std::optional<UExprBox> extract_decision_var_keys_arg(PyObject* keys);

}  // namespace tovelin::python
