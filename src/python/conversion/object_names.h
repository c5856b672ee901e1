// python/conversion/object_names.h - names of Python objects' types for error messages.
#pragma once

#include <string>

#include "python/py_ref.h"

namespace tovelin::python {

//! The `__qualname__` of the object's type, or "<failed to extract type name>".
inline std::string type_name_of(PyObject* obj) {
    PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(obj)));
    const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    return text;
}

}  // namespace tovelin::python
