// model/containers/delayed_array_error.h - errors of element-wise array operations.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/error_code.h"

namespace tovelin::model {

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
    std::variant<ShapeMismatch, ShapeError> error;

    ErrorCode code() const;
    bool is_internal() const;
    std::string message() const;
    friend bool operator==(const DelayedArrayError&, const DelayedArrayError&) = default;
};

}  // namespace tovelin::model
