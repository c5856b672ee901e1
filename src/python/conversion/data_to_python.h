// python/conversion/data_to_python.h - Python objects from data: instance data, subscripts and VESK messages.
//
// The forms are those that the instance-data readings accept again: numbers as
// `int`/`float`, labels as `int`/`str`, tuple elements as lists, tensors as
// NumPy arrays of dtype object, jagged arrays as nested lists, dictionaries as
// `dict`s with `int`, `str` or `tuple` keys. Exchange-format results reach Python
// only through the `from_bytes` class methods of the package `vesk.v1`.
#pragma once

#include <string_view>
#include <vector>

#include "model/containers/parameter_value.h"
#include "model/parameters/instance_value.h"
#include "python/py_ref.h"
#include "python/python_api.h"
#include "vesk/instance_parts.h"
#include "vesk/v1/messages.h"

namespace tovelin::python {

//! One element of instance data: a number, a label, or a list of components.
PyObject* element_to_python(const model::PrimitiveValue& v);
//! A label or key component: `int` or `str`.
PyObject* primitive_key_to_python(const model::PrimitiveKey& k);
//! A dictionary key: a label, or a tuple of components.
PyObject* dict_key_to_python(const model::DictKey& k);
//! A whole instance-data value (an element, a tensor, a jagged array or a dictionary).
PyObject* instance_data_value_to_python(const model::PlaceholderValue& v);

//! A subscript value: numbers, texts and booleans as themselves, tuples as
//! `tuple`s, arrays as NumPy arrays of dtype object, jagged arrays as nested lists.
PyObject* subscript_value_to_py(const model::ParameterValue& v);
//! The nested lists of a jagged array; at depth 0 the element itself.
PyObject* jagged_array_to_py(const model::JaggedArray<model::ParameterValue>& j);
PyObject* jagged_array_to_py(const model::JaggedArray<model::PrimitiveValue>& j);

//! What `vesk.v1.<class_name>.from_bytes(bytes)` returns; the module is taken
//! from `sys.modules` (imported when it is not there yet) and every failure of
//! Python is passed on unchanged. A class with the private `_from_encoded`
//! makes the object with it instead, keeping the bytes to decode on first use.
PyObject* vesk_from_bytes(const vesk::v1::Bytes& encoded, const char* class_name);
//! The same from a `bytes` object that already holds the encoded message.
PyObject* vesk_from_py_bytes(PyRef bytes, const char* class_name);
//! Whether the module of those classes is in `sys.modules` already: false,
//! with Python's error set, when the look-up fails (an interrupt while the
//! import that another thread is running is waited for).
bool vesk_module_imported();
//! Imports that module unless it is there: false, with Python's error set,
//! when it cannot be (vesk_from_bytes would then fail alike).
bool import_vesk_module();
//! A `list` of `vesk.v1.Constraint` objects, one per constraint in order; the
//! first failure drops the rest. An empty list imports nothing.
PyObject* constraints_into_py(std::vector<vesk::Constraint> constraints);

}  // namespace tovelin::python
