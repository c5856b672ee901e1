// python/errors/type_mismatch.h - the TypeErrors of values whose Python type does not fit.
//
// A value that cannot be read as what a parameter or a protocol takes is refused
// with one of these texts, written once here:
//
//   'float' object cannot be converted to 'Sequence'
//   'int' object is not an instance of 'Problem'
#pragma once

#include "python/python_api.h"

namespace tovelin::python {

//! Raises "'<type>' object cannot be converted to '<target>'" ("Sequence", "PyDict", ...).
void raise_cannot_convert(PyObject* value, const char* target);

//! True when `value` is a sequence other than a `str`. Otherwise raises the TypeError
//! of a list-valued parameter: a `str` is refused as a whole, any other value cannot
//! be converted to a sequence.
bool require_sequence(PyObject* value);

//! As require_sequence for a `shape`, whose refusal of a `str` also says what a
//! shape is (the refusal's own text names only the conversion).
bool require_shape_sequence(PyObject* value);

//! Raises "'<type>' object is not an instance of '<target>'" ("'None' is not ..." for None).
void raise_not_an_instance(PyObject* value, const char* target);

}  // namespace tovelin::python
