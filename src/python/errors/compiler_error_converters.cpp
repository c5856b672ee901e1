// python/errors/compiler_error_converters.cpp - raising the instance compiler's errors.
#include "python/errors/compiler_error_converters.h"

#include <vector>

#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"

namespace tovelin::python {

void pyerr_from_compiler_error(const compiler::CompilerError& error) {
    std::vector<TracebackFrame> frames;
    frames.reserve(error.call_stack().size());
    for (const model::CompilerFrame& item : error.call_stack()) {
        // Generated data has no place in the user's source; every other frame has one.
        const bool has_span = !std::holds_alternative<model::InstanceGenerationFrame>(item.item);
        frames.push_back(TracebackFrame{item.text(), has_span, to_source_range(item.loc())});
    }
    const compiler::CompilerErrorMessage& message = error.error();
    raise_error_with_call_stack(message.exception_kind(), message.code(), message.message(), frames,
                                message.is_internal());
}

}  // namespace tovelin::python
