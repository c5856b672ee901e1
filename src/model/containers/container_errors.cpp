// model/containers/container_errors.cpp - texts and catalogue entries of the container errors.
#include <string>

#include "common/error_code.h"
#include "model/containers/delayed_array_error.h"
#include "model/containers/nested_vec.h"

namespace tovelin::model {
namespace {

std::string join_numbers(const std::vector<uint64_t>& xs) {
    std::string out;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(xs[i]);
    }
    return out;
}

TOVELIN_REGISTER_ERROR_CODE("CE", "DelayedArrayError", "ShapeMismatch",
                            "Array shape mismatch between `[{}]` and `[{}]`.\n\nBoth operands of an elementwise "
                            "operation or comparison must have the same shape.",
                            "Array shape mismatch", 100, false);
TOVELIN_REGISTER_ERROR_CODE("CE", "DelayedArrayError", "ShapeError",
                            "Internal error: invalid array shape while evaluating an array value: {0}.",
                            "Internal invalid array shape", 101, true);
TOVELIN_REGISTER_ERROR_CODE("CE", "JaggedArrayError", "NonUniformDimensions",
                            "Internal error: sub-arrays of a jagged array must all have the same number of "
                            "dimensions, but got: `[{}]`",
                            "Internal: non-uniform jagged array dimensions", 500, true);

}  // namespace

ErrorCode DelayedArrayError::code() const {
    return ErrorCode{"CE", error.index() == 0 ? 100u : 101u, Severity::Error};
}

std::string DelayedArrayError::message() const {
    if (const auto* m = std::get_if<ShapeMismatch>(&error)) {
        return "Array shape mismatch between `[" + join_numbers(m->lhs) + "]` and `[" + join_numbers(m->rhs) +
               "]`.\n\nBoth operands of an elementwise operation or comparison must have the same shape.";
    }
    return "Internal error: invalid array shape while evaluating an array value: " +
           std::get<ShapeError>(error).message + ".";
}

std::string JaggedArrayError::message() const {
    const auto& e = std::get<NonUniformDimensions>(error);
    return "Internal error: sub-arrays of a jagged array must all have the same number of dimensions, but got: `[" +
           join_numbers(e.dims) + "]`";
}

}  // namespace tovelin::model
