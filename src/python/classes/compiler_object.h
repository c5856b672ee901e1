// python/classes/compiler_object.h - the class `Compiler` and one-shot evaluation of problems.
//
// A Compiler object owns one instance compiler: the declarations it was made
// from, the checked instance data, the fixed decision variables and the id
// registries, which live as long as the object so that evaluating the same
// problem twice gives the same ids.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compile/compiler.h"
#include "model/problem/detection_options.h"
#include "python/classes/class_glue.h"

namespace tovelin::python {

struct ProblemValue;

extern ClassRecord g_compiler_class;

//! `Problem.eval`: a compiler made for this call only, then the problem's
//! instance as a `vesk.v1.Instance`.
PyObject* compile_problem_once(const ProblemValue& problem,
                               const std::vector<std::pair<std::string, PyObject*>>& instance_data,
                               compiler::FixedVariables fixed, bool prune_unused_dec_vars,
                               const model::DetectionSettings& settings);

//! Whether the `instance_data` argument is a mapping whose keys are `str` (values
//! are read later); false with the TypeError raised otherwise.
bool check_instance_data_arg(PyObject* value);

//! The `fixed_variables` argument (omitted or None: none), as `Problem.eval` reads it.
std::optional<compiler::FixedVariables> read_fixed_variables_arg(PyObject* value);

}  // namespace tovelin::python
