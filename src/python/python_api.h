// python/python_api.h - the interpreter's C API, limited to the stable ABI of 3.11.
//
// Every file of the extension module includes Python.h through this header.
#pragma once

#include <Python.h>

#if !defined(Py_LIMITED_API) || Py_LIMITED_API != 0x030B0000
#error "the extension targets the stable ABI of CPython 3.11 (Py_LIMITED_API 0x030B0000)"
#endif

//! A METH_FASTCALL (or METH_FASTCALL | METH_KEYWORDS) function as the PyCFunction
//! that a method table's entry holds; the interpreter calls it by its flags.
#define TOVELIN_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))
