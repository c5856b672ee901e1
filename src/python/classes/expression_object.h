// python/classes/expression_object.h - the class `Expression`: one untyped located expression.
//
// An Expression object holds one shared, immutable tree; using it as an operand
// shares the tree instead of copying it, so building a node from Python costs one
// node and one object, never a walk of what lies below. The class has no borrow
// word in use: nothing ever changes the payload after creation.
#pragma once

#include <optional>

#include "python/classes/class_glue.h"
#include "typing/typed.h"

namespace tovelin::python {


//! The class record of `Expression`; its method tables are registered by the files
//! that implement them (`g_expression_methods`).
extern ClassRecord g_expression_class;
extern MethodRegistry g_expression_methods;

//! A new `Expression` holding `expr`; null with the allocation error pending.
PyObject* expression_into_py(UExprBox expr);

//! A new instance of `type` (the class or a subclass) holding `expr`.
PyObject* create_expression_object(UExprBox expr, PyObject* type);

//! True when `obj` is an `Expression` or an instance of a subclass.
bool is_expression(PyObject* obj);

//! The payload of an object for which is_expression() holds.
const UExprBox& expression_payload(PyObject* obj);

//! How one expression-like class turns `self` into the expression it stands for:
//! a copy of the payload for `Expression`, the expression form of a declaration
//! for the declaration classes. Null with a Python error pending on failure.
struct ExprLikeClass {
    ClassRecord& cls;
    std::optional<UExprBox> (*self_expr)(PyObject* self);
    bool filter_takes_func = false;  //!< `filter` names its argument `func` rather than `predicate`
};

extern const ExprLikeClass kExpressionLike;

//! True when `obj` is an instance of the class (subclasses included).
bool is_instance_of(PyObject* obj, ClassRecord& cls);

}  // namespace tovelin::python
