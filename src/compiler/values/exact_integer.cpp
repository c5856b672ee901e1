// compiler/values/exact_integer.cpp - floats that hold a signed 64-bit integer exactly.
#include "compiler/values/exact_integer.h"

#include "model/containers/number.h"

namespace tovelin::compiler {

Result<int64_t, ast::ConversionError> f64_to_i64_exact(double x) {
    // [-2^63, 2^63): every float in range converts without undefined behaviour.
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) {
        auto n = static_cast<int64_t>(x);
        if (static_cast<double>(n) == x) return n;
    }
    return Err(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{
        "floating point number " + model::number_text(model::Number::floating(x)), "i64"}});
}

}  // namespace tovelin::compiler
