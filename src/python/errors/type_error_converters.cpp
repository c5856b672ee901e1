// python/errors/type_error_converters.cpp - raising type-checking and conversion errors.
#include "python/errors/type_error_converters.h"

#include <vector>

#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"

namespace tovelin::python {

void pyerr_from_type_error(const typing::TypeError& error) {
    std::vector<TracebackFrame> frames;
    frames.reserve(error.call_stack().size());
    // Both lists hold the most recent frame first; every typing frame has a place,
    // shown as unavailable when it is not known.
    for (const typing::TypeFrame& frame : error.call_stack()) {
        frames.push_back(TracebackFrame{frame.text(), true, to_source_range(frame.loc())});
    }
    const typing::TypeErrorMessage& message = error.error();
    raise_error_with_call_stack(message.exception_kind(), message.code(), message.message(), frames,
                                message.is_internal());
}

void pyerr_from_conversion_error(const ast::ConversionError& error) {
    raise_bare_error(error.exception_kind(), error.code(), error.message());
}

ast::ConversionError nan_conversion_error() {
    return {ast::ConversionError::CouldNotConvertValue{"the float `nan`", "a number a model can hold"}};
}

ast::ConversionError lone_surrogate_conversion_error() {
    return {ast::ConversionError::CouldNotConvertValue{"a `str` holding a lone surrogate", "UTF-8 text"}};
}

}  // namespace tovelin::python
