// python/conversion/dtype_arguments.h - reading the element types and key sets that declarators take.
//
// `dtype` and `dict_keys` describe types, not data. They are read here from their
// Python values (DataType members, Python and NumPy scalar types, tuples and
// subscripted tuple annotations, category labels, numbers, expressions) into
// the model's argument values; whatever needs the problem's declarations is done
// by the model when the placeholder is built.
#pragma once

#include <optional>
#include <vector>

#include "model/parameters/placeholder_builder.h"
#include "python/classes/expression_object.h"

namespace tovelin::python {

//! The element type that `value` describes; a value that no rule reads raises
//! InvalidPlaceholderDtype (TE608).
std::optional<model::DTypeArg> parse_type_annotation(PyObject* value);

//! The scalar kind of a DataType member, a NumPy data type or a Python or NumPy
//! scalar class; nothing for anything else. Never fails.
std::optional<ast::ScalarKind> classify_dtype_object(PyObject* value);

//! `dict_keys`: a tuple of key types, one key type, or an expression; the
//! expression conversion's error is the one raised.
std::optional<model::DictKeysArg> extract_dict_keys_arg(PyObject* value);

//! One key type (the naturals below n, a list of strings, a category label, a
//! binary, natural or integer scalar class, `str`); nothing, no error pending, otherwise.
std::optional<model::KeyEntry> parse_key_type_arg(PyObject* value);

//! The entries of a shape given as a sequence (not a str): None for an open axis.
std::optional<std::vector<std::optional<UExprBox>>> extract_shape_sequence(PyObject* shape);

//! The `shape` of a placeholder: a number, an Expression, Placeholder or NamedExpr
//! (one axis each), or a sequence whose None items leave axes open.
std::optional<std::vector<std::optional<UExprBox>>> extract_placeholder_shape_arg(PyObject* shape);

//! A Python bool or a NumPy bool; otherwise the binding's TypeError.
std::optional<bool> read_bool(PyObject* value);

}  // namespace tovelin::python
