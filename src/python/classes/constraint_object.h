// python/classes/constraint_object.h - the class `Constraint` and the enumeration `ConstraintSense`.
//
// A Constraint object owns one constraint and the place of the `Problem.Constraint`
// call that made it; it never changes. Adding it to a problem with `+=` copies it.
#pragma once

#include <optional>

#include "model/problem/constraint.h"
#include "python/classes/class_glue.h"
#include "python/classes/enum_class.h"

namespace tovelin::python {

extern ClassRecord g_constraint_class;
//! EQUAL, LESS_THAN_EQUAL, GREATER_THAN_EQUAL (0 to 2).
extern ClassRecord g_constraint_sense_class;
extern EnumRecord g_constraint_sense_enum;

//! A new Constraint object; null with the error pending.
PyObject* constraint_into_py(ast::Located<model::Constraint> constraint);

//! A copy of the constraint of a Constraint object; nothing (no error pending) for any other object.
std::optional<ast::Located<model::Constraint>> constraint_of(PyObject* obj);

}  // namespace tovelin::python
