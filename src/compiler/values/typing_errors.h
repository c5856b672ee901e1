// compiler/values/typing_errors.h - type errors met while the compiler evaluates.
//
// The compiler types expressions of its own making (evaluation at an expected
// type, stream expressions, hint terms); a failure keeps the type error's
// message and each of its typing frames, innermost first, as a compiler frame.
#pragma once

#include "compiler/values/compiler_error.h"
#include "typing/type_error.h"

namespace tovelin::compiler {

//! The compiler error holding the type error's message, with one Typing frame
//! per typing frame in the same order.
CompilerError from_type_error(typing::TypeError error);

}  // namespace tovelin::compiler
