// python/classes/problem_object.h - the class `Problem` and the enumeration `ProblemSense`.
//
// A Problem object owns one model problem and the place where it was created.
// Its members come from several files, each registering its method table with
// g_problem_methods: the constructor, properties, text and objective updates
// here, the declarators, constraints, namespace access, type queries and
// serialisation next to their own code.
#pragma once

#include <cstdint>
#include <memory>

#include "model/problem/problem.h"
#include "python/classes/class_glue.h"
#include "python/classes/enum_class.h"

namespace tovelin::compiler {
class DetectionMemo;
}  // namespace tovelin::compiler

namespace tovelin::python {

struct ProblemValue {
    model::Problem problem;
    ast::SourceSpan site;
    //! The state of `problem`: it changes with every write, each of which
    //! takes the problem through problem_for_write.
    uint64_t revision = 0;
    //! What constraint detection found in `problem` at some revision, for the
    //! compiles of that state that follow; never null.
    std::shared_ptr<compiler::DetectionMemo> detection_memo;
};

extern ClassRecord g_problem_class;
extern MethodRegistry g_problem_methods;
//! MINIMIZE, MAXIMIZE (0 and 1).
extern ClassRecord g_problem_sense_class;
extern EnumRecord g_problem_sense_enum;

//! Begins declaring, on a thread of its own, the engine that detecting
//! compiles copy (detection is on by default), unless it is declared or under
//! way; the interpreter stops that thread (at the declaration's next step)
//! and waits for it before its end. The module
//! calls it when it is loaded, so that the declaration runs while the
//! process goes on to read its data and write its model.
void declare_detection_engine_ahead();

//! A new Problem object owning `problem`; null with the error pending.
PyObject* problem_into_py(model::Problem problem, ast::SourceSpan site);

//! The value of a Problem object (the caller holds its borrow).
inline ProblemValue& problem_value(PyObject* self) { return instance_value<ProblemValue>(self); }

//! The problem of a Problem object, to be changed (the caller holds its
//! exclusive borrow): the object's state is a new one from here on.
inline model::Problem& problem_for_write(PyObject* self) {
    ProblemValue& value = problem_value(self);
    ++value.revision;
    return value.problem;
}

//! Reads `value` as a ProblemSense member; the binding's TypeError otherwise.
bool read_problem_sense(PyObject* value, model::ProblemSense& out);

}  // namespace tovelin::python
