// python/conversion/py_collections.cpp - walking Python dicts and recognising sequences.
#include "python/conversion/py_collections.h"

#include "common/internal_error.h"
#include "common/interrupt.h"
#include "python/py_ref.h"

namespace tovelin::python {

// Finds the abstract sequence and mapping classes, turns mappings into dicts and stops a dict walk
// that a change has upset. The two class lookups run once and keep their reference for the
// process. DictWalk counts entries in its inline next, while recheck here replays the last step
// after foreign code ran. Both end in raise_changed, which leaves a RuntimeError pending and
// throws.
PyObject* sequence_abc() {
    static PyObject* sequence = nullptr;  // kept for the process
    if (sequence == nullptr) {
        PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
        sequence = abc ? PyObject_GetAttrString(abc.get(), "Sequence") : nullptr;
        if (sequence == nullptr) throw InternalError("internal error: collections.abc.Sequence is not available");
    }
    return sequence;
}

PyRef dict_of_mapping(PyObject* value) {
    if (PyDict_Check(value)) return PyRef::borrow(value);
    static PyObject* mapping = nullptr;  // kept for the process
    if (mapping == nullptr) {
        PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
        mapping = abc ? PyObject_GetAttrString(abc.get(), "Mapping") : nullptr;
        if (mapping == nullptr) throw InternalError("internal error: collections.abc.Mapping is not available");
    }
    const int is_mapping = PyObject_IsInstance(value, mapping);
    // Here 0 means no mapping and -1 means the check itself raised, so only the pending error
    // tells the two null results apart.
    if (is_mapping <= 0) return PyRef();
    PyRef copy = PyRef::steal(PyDict_New());
    if (!copy || PyDict_Merge(copy.get(), value, 1) != 0) return PyRef();
    return copy;
}

namespace {

// The Python error is set before the throw, since Interrupted carries no message of its own here.
[[noreturn]] void raise_changed(const char* what) {
    PyErr_SetString(PyExc_RuntimeError, what);
    throw Interrupted();
}

}  // namespace

DictWalk::DictWalk(PyObject* dict) : m_dict(dict), m_size(PyDict_Size(dict)) {}

void DictWalk::recheck(PyObject* last) {
    if (m_read == 0) {
        m_size = PyDict_Size(m_dict);
        return;
    }
    recheck(m_dict, m_size, m_from, m_pos, last);
}

void DictWalk::recheck(PyObject* dict, Py_ssize_t size, Py_ssize_t from, Py_ssize_t pos, PyObject* last) {
    if (PyDict_Size(dict) != size) changed_size();
    // Entries keep their places while the dict grows in place; when it
    // rebuilds its table, those after a dropped one move back.
    Py_ssize_t at = from;
    // Repeats the last PyDict_Next from the same start. If that step went from 1 to 2 and the
    // rebuilt table moved its key to 0, looking from 1 now finds another key. Keys are compared by
    // address, so `last` must still be held.
    PyObject *key = nullptr, *value = nullptr;
    if (!PyDict_Next(dict, &at, &key, &value) || key != last || at != pos) keys_changed();
}

void DictWalk::changed_size() { raise_changed("dictionary changed size during iteration"); }

void DictWalk::keys_changed() { raise_changed("dictionary keys changed during iteration"); }

}  // namespace tovelin::python
