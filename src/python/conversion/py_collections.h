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
//! (a value's conversion, the signal handlers a check runs). The entries ahead are
//! read as the dict then holds them; a change the walk would misread stops it with
//! the RuntimeError that Python's own iteration raises, left pending as Interrupted
//! is thrown: another size, an entry too many or too few by the end, or (seen by
//! `recheck`) the last entry read no longer where it was (a key read was dropped,
//! and the dict rebuilt its table as it grew: the entries ahead moved back).
//!
//!   DictWalk walk(dict);
//!   PyObject *key, *value;  // borrowed: take references before running Python code
//!   while (walk.next(key, value)) ...
class DictWalk {
public:
    explicit DictWalk(PyObject* dict);
    //! The next key and value, or false after the last item.
    bool next(PyObject*& key, PyObject*& value) {
        if (PyDict_Size(m_dict) != m_size) changed_size();
        m_from = m_pos;
        if (!PyDict_Next(m_dict, &m_pos, &key, &value)) {
            if (m_read != m_size) keys_changed();
            return false;
        }
        ++m_read;
        return true;
    }
    //! After Python code ran that may have changed the dict: `last` is the key
    //! the walk gave last, held since (null before the first). With nothing
    //! read yet, the walk reads the dict as it now stands.
    void recheck(PyObject* last);
    //! As recheck, for a loop of its own over PyDict_Next that read at least
    //! one entry of the `size` the dict held: `last` was found looking from
    //! `from`, which left the position at `pos`.
    static void recheck(PyObject* dict, Py_ssize_t size, Py_ssize_t from, Py_ssize_t pos, PyObject* last);
    //! Stops a walk that read more or fewer entries than the dict holds.
    [[noreturn]] static void keys_changed();

private:
    [[noreturn]] static void changed_size();

    PyObject* m_dict;
    Py_ssize_t m_size;
    Py_ssize_t m_pos = 0;
    //! The position the last entry given was looked for from.
    Py_ssize_t m_from = 0;
    Py_ssize_t m_read = 0;
};

}  // namespace tovelin::python
