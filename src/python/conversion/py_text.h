// python/conversion/py_text.h - Python strings as UTF-8 text, and texts of values for messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "python/python_api.h"

namespace tovelin::python {

//! The UTF-8 text of a `str` (or subclass), valid while the object lives. A string
//! without a UTF-8 form (one holding a lone surrogate) raises the conversion error
//! TE500 instead; every reading of a Python string goes through here.
std::optional<std::string_view> utf8_text(PyObject* str);

//! As utf8_text, as an owned string.
std::optional<std::string> utf8_string(PyObject* str);

//! The `__name__` of the object's type; null with the lookup's error pending. A
//! type named like a built-in type that it is not (NumPy's `bool`, `int64` is
//! not) is named with its module, `numpy.bool`, so that the message does not
//! read as the built-in type.
std::optional<std::string> type_name_for_message(PyObject* obj);

//! The text that an argument error shows for a refused value: its repr(), or
//! "<unrepresentable>" when repr() raises; a text of more than 80 characters is cut
//! to its first 77 followed by "...". Never fails.
std::string value_text_for_message(PyObject* obj);

}  // namespace tovelin::python
