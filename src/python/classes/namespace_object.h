// python/classes/namespace_object.h - the class `Namespace`: declarations held outside a problem.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/problem/problem.h"
#include "python/classes/class_glue.h"

namespace tovelin::python {

//! The declarations of a namespace, a copy of the constraints it was made with
//! (none for an empty one) and where it was made.
struct NamespaceValue {
    model::Namespace ns;
    std::map<std::string, std::vector<ast::Located<model::Constraint>>> constraints;
    ast::SourceSpan site;
};

extern ClassRecord g_namespace_class;

//! A new Namespace object holding a copy of the problem's declarations and constraints.
PyObject* namespace_snapshot_into_py(const model::Problem& problem);

}  // namespace tovelin::python
