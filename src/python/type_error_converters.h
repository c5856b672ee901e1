// python/type_error_converters.h - raising type-checking and conversion errors.
//
// Type errors (TE0 to TE24, and the conversion errors that they wrap) are raised
// as the module's TypeError with the traceback layout over their typing frames.
// A conversion error raised on its own (TE500 to TE509) carries only its own
// text, with the class that its variant names.
#pragma once

#include "ast/conversion_error.h"
#include "typing/type_error.h"

namespace tovelin::python {

void pyerr_from_type_error(const typing::TypeError& error);
void pyerr_from_conversion_error(const ast::ConversionError& error);

//! The conversion error of a value that cannot be converted (TE500), raised.
void raise_could_not_convert(std::string from, std::string to);

}  // namespace tovelin::python
