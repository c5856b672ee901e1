// python/errors/compiler_error_converters.h - raising the instance compiler's errors.
//
// A compiler error is raised with the traceback layout over its frames; its
// class, code and internal flag are the error's own (a wrapped error of another
// layer keeps its own code and class).
#pragma once

#include "compiler/values/compiler_error.h"

namespace tovelin::python {

void pyerr_from_compiler_error(const compiler::CompilerError& error);

}  // namespace tovelin::python
