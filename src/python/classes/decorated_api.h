// python/classes/decorated_api.h - models written as decorated Python functions.
//
// `Problem.update` and `Problem.define` hand a plain function to the package's
// driver (tovelin._desugar), which rewrites its source and runs it once against
// the problem. `DesugaredProblemBuilder` is what `update` leaves in place of the
// function; `DecoratedProblem` is the annotation-only class of the problem
// parameter: it has no constructor and every member stops with an internal error.
#pragma once

#include <string>

#include "python/classes/class_glue.h"

namespace tovelin::python {

struct DesugaredProblemBuilderValue {
    std::string function_name;
};

extern ClassRecord g_desugared_problem_builder_class;
extern ClassRecord g_decorated_problem_class;
extern MethodRegistry g_decorated_problem_methods;

}  // namespace tovelin::python
