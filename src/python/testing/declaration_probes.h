// python/testing/declaration_probes.h - declaration objects for tests, before the problem's declarators exist.
#pragma once

#include <optional>

#include "model/parameters/instance_value.h"
#include "python/python_api.h"

namespace tovelin::python {

//! Adds to `_testing`, each building its declaration against an empty namespace
//! and locating it at the call:
//!   category_label(name, description=None, latex=None)
//!   decision_var(name, kind, shape=None, lower=0, upper=1, description=None, latex=None)
//!   placeholder(name, ndim, dtype, shape=None, jagged=False, description=None, latex=None)
//!     dtype: an int (a DataType member's index), ("less_than", bound), ("label", name) or a tuple of these
//!   named_expr(name, definition, description=None, latex=None, save_in_vesk=False)
int add_declaration_probes(PyObject* testing);

}  // namespace tovelin::python

namespace tovelin::python {

//! Adds check_instance(kind, dtype, lengths, value) to `_testing`: checks `value`
//! with the Python reader against an element ("element"), tensor ("tensor"),
//! jagged ("jagged") or dictionary ("dict", integer or string keys) spec of a
//! scalar element type (a DataType index), with `lengths` (None for an unknown
//! length); returns the checked value as text, or raises its conversion error.
//! reads_number_array(kind, dtype, lengths, value): the same check; whether
//! the value was read straight into an array of numbers.
//! set_number_arrays(on): whether numeric NumPy arrays are read that way (the
//! general reading alone when off); returns the previous setting.
int add_instance_probes(PyObject* testing);
//! The value description the instance probes check a value against: `kind` "element",
//! "tensor", "jagged", "int_dict" (integer keys), "tuple_dict" ((int, str) keys)
//! or any other name for a dictionary of integer or string keys, over `element`,
//! with `lengths` a sequence of lengths (None for an unknown one). Nothing, with
//! the error raised, when `lengths` is not a sequence.
std::optional<model::PlaceholderValueSpec> probe_value_spec(const char* kind, model::ResolvedDType element,
                                                            PyObject* lengths);
int add_decorated_probes(PyObject* testing);

}  // namespace tovelin::python
