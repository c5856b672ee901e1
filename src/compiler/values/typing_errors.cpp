// compiler/values/typing_errors.cpp - type errors met while the compiler evaluates.
#include "compiler/values/typing_errors.h"

#include <utility>

namespace tovelin::compiler {

CompilerError from_type_error(typing::TypeError error) {
    CompilerError out = compiler_error(CompilerErrorMessage(error.error()));
    for (const typing::TypeFrame& frame : error.call_stack()) {
        out.push_frame(model::CompilerFrame{model::CompilerFrame::Typing{frame}});
    }
    return out;
}

}  // namespace tovelin::compiler
