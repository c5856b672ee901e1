// model/containers/container_errors.cpp - catalogue rows of the container errors, their field values and accessors.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/containers/delayed_array_error.h"
#include "model/containers/jagged_array_error.h"

namespace tovelin::model {
namespace {

constexpr auto kDelayedArrayRows = TOVELIN_ERROR_ROWS("CE", "DelayedArrayError", TOVELIN_DELAYED_ARRAY_ERRORS);
constexpr auto kJaggedArrayRows = TOVELIN_ERROR_ROWS("CE", "JaggedArrayError", TOVELIN_JAGGED_ARRAY_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kDelayedArrayRows);
TOVELIN_REGISTER_ERROR_ROWS(kJaggedArrayRows);

using Values = ErrorFieldValues;

std::string join_numbers(const std::vector<uint64_t>& xs) { return fmt::format("{}", fmt::join(xs, ", ")); }

//! The values of a variant's fields, in the order its row names them.
struct ContainerFields {
    Values operator()(const DelayedArrayError::ShapeMismatch& e) const {
        return {join_numbers(e.lhs), join_numbers(e.rhs)};
    }
    Values operator()(const DelayedArrayError::ShapeError& e) const { return {e.message}; }
    Values operator()(const JaggedArrayError::NonUniformDimensions& e) const { return {join_numbers(e.dims)}; }
};

}  // namespace

TOVELIN_DEFINE_ERROR_ACCESSORS(DelayedArrayError, kDelayedArrayRows, ContainerFields)
TOVELIN_DEFINE_ERROR_ACCESSORS(JaggedArrayError, kJaggedArrayRows, ContainerFields)

}  // namespace tovelin::model
