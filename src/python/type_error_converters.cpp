// python/type_error_converters.cpp - raising type-checking and conversion errors.
#include "python/type_error_converters.h"

#include <vector>

#include "python/call_site.h"
#include "python/error_converters.h"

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

void raise_could_not_convert(std::string from, std::string to) {
    pyerr_from_conversion_error(
        ast::ConversionError{ast::ConversionError::CouldNotConvertValue{std::move(from), std::move(to)}});
}

}  // namespace tovelin::python
