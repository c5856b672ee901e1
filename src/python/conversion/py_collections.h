// python/conversion/py_collections.h - walking Python dicts and recognising sequences.
#pragma once

#include "python/py_ref.h"
#include "python/python_api.h"

namespace tovelin::python {

//! `collections.abc.Sequence`, looked up once for the process (borrowed). Its absence
//! breaks an invariant of the interpreter (InternalError).
PyObject* sequence_abc();

//! A dict with the items of `value` where a dict is taken: a dict (or subclass)
//! itself, any other `collections.abc.Mapping` copied into a new dict in its
//! own order (so that its items stay alive while they are read). Null, with no
//! error pending, for anything else; null with the error pending when reading
//! the mapping raised.
PyRef dict_of_mapping(PyObject* value);

//! Walks the items of a dict while the code run for each item may touch the dict
//! (a value's conversion, the signal handlers a check runs): a change of its size
//! or of its keys during the walk stops it with the RuntimeError that Python's own
//! iteration raises, left pending as Interrupted is thrown.
//!
//!   DictWalk walk(dict);
//!   PyObject *key, *value;  // borrowed: take references before running Python code
//!   while (walk.next(key, value)) ...
class DictWalk {
public:
    explicit DictWalk(PyObject* dict);
    //! The next key and value, or false after the last item.
    bool next(PyObject*& key, PyObject*& value);

private:
    PyObject* m_dict;
    Py_ssize_t m_size;
    Py_ssize_t m_pos = 0;
    Py_ssize_t m_visited = 0;
};

}  // namespace tovelin::python
