// python/conversion/py_collections.cpp - walking Python dicts and recognising sequences.
#include "python/conversion/py_collections.h"

#include "common/internal_error.h"
#include "python/py_ref.h"

namespace tovelin::python {

PyObject* sequence_abc() {
    static PyObject* sequence = nullptr;  // kept for the process
    if (sequence == nullptr) {
        PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
        sequence = abc ? PyObject_GetAttrString(abc.get(), "Sequence") : nullptr;
        if (sequence == nullptr) throw InternalError("internal error: collections.abc.Sequence is not available");
    }
    return sequence;
}

DictWalk::DictWalk(PyObject* dict) : m_dict(dict), m_size(PyDict_Size(dict)) {}

bool DictWalk::next(PyObject*& key, PyObject*& value) {
    if (PyDict_Size(m_dict) != m_size) throw InternalError("dictionary changed size during iteration");
    if (!PyDict_Next(m_dict, &m_pos, &key, &value)) return false;
    if (++m_visited > m_size) throw InternalError("dictionary keys changed during iteration");
    return true;
}

}  // namespace tovelin::python
