// model/containers/delayed_array_error.h - errors of element-wise array operations (CE 100-101).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_family.h"

namespace tovelin::model {

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_DELAYED_ARRAY_ERRORS(X)                                                                                \
    X(ShapeMismatch, 100, ("", ""),                                                                                    \
      "Array shape mismatch between `[{}]` and `[{}]`.\n\nBoth operands of an elementwise operation or comparison "    \
      "must have the same shape.", "Array shape mismatch", false, BuiltinValueError)                                   \
    X(ShapeError, 101, ("0"),                                                                                          \
      "Internal error: invalid array shape while evaluating an array value: {0}.", "Internal invalid array shape",     \
      true, BuiltinValueError)

struct DelayedArrayError {
    //! Two operands of an element-wise operation with different shapes.
    struct ShapeMismatch {
        std::vector<uint64_t> lhs;
        std::vector<uint64_t> rhs;
        friend bool operator==(const ShapeMismatch&, const ShapeMismatch&) = default;
    };
    //! An array value whose shape is broken (internal).
    struct ShapeError {
        std::string message;
        friend bool operator==(const ShapeError&, const ShapeError&) = default;
    };

    TOVELIN_ERROR_VARIANT(TOVELIN_DELAYED_ARRAY_ERRORS) error;

    TOVELIN_ERROR_ACCESSORS;
    friend bool operator==(const DelayedArrayError&, const DelayedArrayError&) = default;
};

}  // namespace tovelin::model
