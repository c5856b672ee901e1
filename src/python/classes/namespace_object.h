// python/classes/namespace_object.h - the class `Namespace`: declarations held outside a problem.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/problem/problem.h"
#include "python/classes/class_glue.h"

namespace tovelin::compiler {
class DetectionMemo;
}  // namespace tovelin::compiler

namespace tovelin::python {

struct ProblemValue;

//! The problem whose declarations a namespace or a compiler holds, and their
//! state then; empty for declarations that are no copy of a problem's.
struct DeclarationsOrigin {
    std::weak_ptr<const compiler::DetectionMemo> problem;  //!< the problem's memo: its identity
    uint64_t revision = 0;
};

//! The declarations of a namespace, a copy of the constraints it was made with
//! (none for an empty one) and where it was made.
struct NamespaceValue {
    model::Namespace ns;
    std::map<std::string, std::vector<ast::Located<model::Constraint>>> constraints;
    ast::SourceSpan site;
    //! The problem state whose declarations `ns` copies, until `ns` is changed.
    DeclarationsOrigin origin;
};

extern ClassRecord g_namespace_class;

//! A new Namespace object holding a copy of the problem's declarations and
//! constraints, with the problem's state as its origin.
PyObject* namespace_snapshot_into_py(const ProblemValue& problem);

}  // namespace tovelin::python
