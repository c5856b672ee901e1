// python/conversion/py_numbers.h - Python integers and number-like objects as the model's numbers.
//
// A model number is a signed 64-bit integer or a 64-bit float. A Python integer
// beyond the signed range is kept as a float only when the float equals it; any
// other would be rounded silently, so it is refused with a range error naming it.
// Complex numbers have a float conversion (NumPy's drops the imaginary part) but
// are never numbers of a model.
#pragma once

#include <optional>

#include "ast/conversion_error.h"
#include "common/result.h"
#include "model/containers/number.h"
#include "python/python_api.h"

namespace tovelin::python {

//! An attribute of NumPy when NumPy has been imported (a new reference); null,
//! with no error pending, otherwise: data cannot be NumPy's unless it is loaded.
PyObject* loaded_numpy_attribute(const char* name);

//! `bytes`, `bytearray` and `memoryview` (and NumPy's bytes scalars): sequences of
//! byte values, never sequences of numbers. Never fails.
bool is_byte_string(PyObject* obj);

//! Whether the interpreter's float conversion of `obj` gives its value: it has the
//! number protocol and is neither complex (NumPy's conversion drops the imaginary
//! part) nor text (NumPy's string and bytes scalars parse their characters). Never fails.
bool has_real_float_value(PyObject* obj);

//! NumPy's boolean scalars (`numpy.bool`, named `numpy.bool_` before NumPy 2). Never fails.
bool is_numpy_bool(PyObject* obj);

//! The truth of a boolean: a `bool` or a NumPy boolean scalar. Nothing for any
//! other value, with no error pending (or with the scalar's own error pending
//! when reading its truth raised).
std::optional<bool> boolean_value(PyObject* obj);

using IntegerReading = Result<model::Number, ast::ConversionError>;

//! An object with an integer value (`int`, `bool`, anything with `__index__`): an
//! Integer within the signed 64-bit range, beyond it the Float that equals it, else
//! ValueOutOfRange with the integer in decimal. Nothing, with the interpreter's
//! error pending, for an object without an integer value.
std::optional<IntegerReading> integer_number(PyObject* obj);

//! As integer_number where only integers are taken: an integer beyond the
//! signed 64-bit range is ValueOutOfRange with the integer in decimal, even when
//! a float equals it (that float would only be refused as a float later).
std::optional<IntegerReading> signed_integer_number(PyObject* obj);

}  // namespace tovelin::python
