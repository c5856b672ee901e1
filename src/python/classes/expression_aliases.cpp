// python/classes/expression_aliases.cpp - the type-hint aliases ExpressionLike and ExpressionFunction.
#include "python/classes/expression_aliases.h"

#include <vector>

#include "python/classes/category_label_object.h"
#include "python/classes/declaration_objects.h"
#include "python/py_ref.h"

namespace tovelin::python {

namespace {

// Builds the objects behind two type hints by folding class objects together with Python's own
// `|`. Both aliases collect borrowed pointers into an array and pass it to `union_type`, so the
// owning references have to stay alive until that call returns. A null result at any step means a
// Python error is already pending and is passed straight up.
PyRef callable_class() {
    PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
    return abc ? PyRef::steal(PyObject_GetAttrString(abc.get(), "Callable")) : PyRef();
}

}  // namespace

PyObject* union_type(std::span<PyObject* const> types) {
    if (types.empty()) {
        PyErr_SetString(PyExc_ValueError, "union_type requires at least one type");
        return nullptr;
    }
    PyRef op = PyRef::steal(PyImport_ImportModule("operator"));
    PyRef or_ = op ? PyRef::steal(PyObject_GetAttrString(op.get(), "or_")) : PyRef();
    if (!or_) return nullptr;
    PyRef acc = PyRef::borrow(types[0]);
    // Three types A, B, C give `(A | B) | C`. A failed step leaves `acc` null, which ends the loop
    // with the error still pending.
    for (size_t i = 1; i < types.size() && acc; ++i) {
        acc = PyRef::steal(PyObject_CallFunctionObjArgs(or_.get(), acc.get(), types[i], nullptr));
    }
    return acc.release();
}

PyObject* expression_like_alias() {
    PyRef callable = callable_class();
    if (!callable) return nullptr;
    PyObject* members[] = {
        get_class_object(g_expression_class),
        reinterpret_cast<PyObject*>(&PyLong_Type),
        reinterpret_cast<PyObject*>(&PyFloat_Type),
        get_class_object(g_decision_var_class),
        get_class_object(g_named_expr_class),
        get_class_object(g_category_label_class),
        get_class_object(g_placeholder_class),
        reinterpret_cast<PyObject*>(&PyList_Type),
        reinterpret_cast<PyObject*>(&PyTuple_Type),
        callable.get(),
        reinterpret_cast<PyObject*>(&PyDict_Type),
    };
    // Class lookups can fail, so the pointers are checked here before `union_type` uses them as
    // operands.
    for (PyObject* m : members) {
        if (m == nullptr) return nullptr;
    }
    return union_type(members);
}

PyObject* expression_function_alias() {
    // `entries` owns the references that `members` merely borrows, so it must outlive the union
    // call.
    std::vector<PyRef> entries;
    std::vector<PyObject*> members;
    for (int i = 0; i < 10; ++i) {
        entries.push_back(callable_class());
        if (!entries.back()) return nullptr;
        members.push_back(entries.back().get());
    }
    return union_type(members);
}

}  // namespace tovelin::python
