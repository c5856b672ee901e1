// python/py_ref.h - an owned reference to a Python object.
//
// PyRef::steal takes over a new reference (as the API returns them); PyRef::borrow
// takes a reference of its own to a borrowed object. A null PyRef means a call
// failed and left a Python exception pending.
#pragma once

#include <utility>

#include "python/interpreter_exit.h"
#include "python/python_api.h"

namespace tovelin::python {

class PyRef {
public:
    PyRef() = default;
    static PyRef steal(PyObject* obj) { return PyRef(obj); }
    static PyRef borrow(PyObject* obj) {
        Py_XINCREF(obj);
        return PyRef(obj);
    }

    PyRef(const PyRef& other) : m_obj(other.m_obj) { Py_XINCREF(m_obj); }
    PyRef(PyRef&& other) noexcept : m_obj(std::exchange(other.m_obj, nullptr)) {}
    PyRef& operator=(PyRef other) noexcept {
        std::swap(m_obj, other.m_obj);
        return *this;
    }
    //! Left to the process instead on a thread ended while the interpreter exits (interpreter_exit.h).
    ~PyRef() { drop_reference(m_obj); }

    PyObject* get() const { return m_obj; }
    explicit operator bool() const { return m_obj != nullptr; }
    //! Hands the reference over to the caller.
    PyObject* release() { return std::exchange(m_obj, nullptr); }

private:
    explicit PyRef(PyObject* obj) : m_obj(obj) {}
    PyObject* m_obj = nullptr;
};

}  // namespace tovelin::python
