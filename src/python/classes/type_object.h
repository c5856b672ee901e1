// python/classes/type_object.h - the class `Type`: one type of the modelling language.
//
// Returned by the type queries of problems and namespaces. It prints as the
// type's text and compares structurally with other `Type` objects (source spans
// play no part); it has no constructor and is not hashable.
#pragma once

#include "python/classes/class_glue.h"
#include "typing/typed.h"

namespace tovelin::python {

extern ClassRecord g_type_class;

//! A new `Type` holding `type`; null with the allocation error pending.
PyObject* type_into_py(TLocatedType type);

}  // namespace tovelin::python
