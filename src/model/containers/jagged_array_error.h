// model/containers/jagged_array_error.h - errors of building jagged arrays (CE 500).
//
// Rows that were expected to have one number of list levels and do not:
// "Internal error: sub-arrays of a jagged array must all have the same number
// of dimensions, but got: `[1, 2, 1]`".
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_family.h"

namespace tovelin::model {

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_JAGGED_ARRAY_ERRORS(X)                                                                                 \
    X(NonUniformDimensions, 500, (""),                                                                                 \
      "Internal error: sub-arrays of a jagged array must all have the same number of dimensions, but got: `[{}]`",     \
      "Internal: non-uniform jagged array dimensions", true, BuiltinValueError)

struct JaggedArrayError {
    struct NonUniformDimensions {
        std::vector<uint64_t> dims;
        friend bool operator==(const NonUniformDimensions&, const NonUniformDimensions&) = default;
    };

    TOVELIN_ERROR_VARIANT(TOVELIN_JAGGED_ARRAY_ERRORS) error;

    TOVELIN_ERROR_ACCESSORS;
    friend bool operator==(const JaggedArrayError&, const JaggedArrayError&) = default;
};

}  // namespace tovelin::model
