// python/errors/type_error_converters.h - raising type-checking and conversion errors.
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

//! The conversion errors (TE500) of two values refused wherever they appear: the
//! float NaN, which no number of a model holds, and a `str` holding a lone
//! surrogate, which has no UTF-8 form.
ast::ConversionError nan_conversion_error();
ast::ConversionError lone_surrogate_conversion_error();

}  // namespace tovelin::python
