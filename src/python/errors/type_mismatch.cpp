// python/errors/type_mismatch.cpp - the TypeErrors of values whose Python type does not fit.
#include "python/errors/type_mismatch.h"

#include "python/conversion/object_names.h"
#include "python/errors/error_converters.h"

namespace tovelin::python {

void raise_cannot_convert(PyObject* value, const char* target) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", type_name_of(value).c_str(), target);
}

bool require_sequence(PyObject* value) {
    // A `str` passes PySequence_Check, so it has to be refused first; otherwise "abc" would be
    // accepted as a sequence of three elements. A dict or a set fails the check below and gets the
    // conversion text.
    if (PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    if (!PySequence_Check(value)) {
        raise_cannot_convert(value, "Sequence");
        return false;
    }
    return true;
}

bool require_shape_sequence(PyObject* value) {
    if (require_sequence(value)) return true;
    // The note is for the TypeError that require_sequence has just left pending, so it can be
    // added only after that call has failed.
    if (PyUnicode_Check(value)) add_note("a `str` is not a shape: give the length of each axis, e.g. `shape=(3, 4)`");
    return false;
}

void raise_not_an_instance(PyObject* value, const char* target) {
    // None gets a text of its own, which names the value and not its type.
    if (value == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", target);
    } else {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", type_name_of(value).c_str(), target);
    }
}

}  // namespace tovelin::python
