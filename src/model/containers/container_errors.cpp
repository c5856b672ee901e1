// model/containers/container_errors.cpp - catalogue rows of the container errors, and their messages.
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "common/error_code.h"
#include "model/containers/delayed_array_error.h"
#include "model/containers/nested_vec.h"

namespace tovelin::model {
namespace {

// X(enumeration, variant, number, (field names), message template, title, internal)
#define TOVELIN_CONTAINER_ERRORS(X)                                                                                    \
    X(DelayedArrayError, ShapeMismatch, 100, ("", ""),                                                                 \
      "Array shape mismatch between `[{}]` and `[{}]`.\n\nBoth operands of an elementwise operation or comparison "    \
      "must have the same shape.", "Array shape mismatch", false)                                                      \
    X(DelayedArrayError, ShapeError, 101, ("0"),                                                                       \
      "Internal error: invalid array shape while evaluating an array value: {0}.", "Internal invalid array shape",     \
      true)                                                                                                            \
    X(JaggedArrayError, NonUniformDimensions, 500, (""),                                                               \
      "Internal error: sub-arrays of a jagged array must all have the same number of dimensions, but got: `[{}]`",     \
      "Internal: non-uniform jagged array dimensions", true)

#define TOVELIN_CONTAINER_ROW(type, name, number, fields, tmpl, title, internal) \
    TOVELIN_ERROR_ROW("CE", #type, name, number, fields, tmpl, title, internal),
constexpr ErrorCodeEntry kRows[] = {TOVELIN_CONTAINER_ERRORS(TOVELIN_CONTAINER_ROW)};
#undef TOVELIN_CONTAINER_ROW
TOVELIN_REGISTER_ERROR_ROWS(kRows);

// The row of each variant.
enum class Row : size_t {
#define TOVELIN_CONTAINER_ROW_NAME(type, name, ...) type##_##name,
    TOVELIN_CONTAINER_ERRORS(TOVELIN_CONTAINER_ROW_NAME)
#undef TOVELIN_CONTAINER_ROW_NAME
};
template <typename V>
constexpr size_t kRowOf = SIZE_MAX;
#define TOVELIN_CONTAINER_ROW_OF(type, name, ...) \
    template <>                                   \
    constexpr size_t kRowOf<type::name> = static_cast<size_t>(Row::type##_##name);
TOVELIN_CONTAINER_ERRORS(TOVELIN_CONTAINER_ROW_OF)
#undef TOVELIN_CONTAINER_ROW_OF

using Values = std::vector<std::string>;

std::string join_numbers(const std::vector<uint64_t>& xs) { return fmt::format("{}", fmt::join(xs, ", ")); }

//! The values of a variant's fields, in the order its row names them.
struct FieldValues {
    Values operator()(const DelayedArrayError::ShapeMismatch& e) const {
        return {join_numbers(e.lhs), join_numbers(e.rhs)};
    }
    Values operator()(const DelayedArrayError::ShapeError& e) const { return {e.message}; }
    Values operator()(const JaggedArrayError::NonUniformDimensions& e) const { return {join_numbers(e.dims)}; }
};

template <typename Error>
const ErrorCodeEntry& row_of(const Error& e) {
    return std::visit([](const auto& v) -> const ErrorCodeEntry& { return kRows[kRowOf<std::decay_t<decltype(v)>>]; },
                      e.error);
}

template <typename Error>
std::string render(const Error& e) {
    return row_of(e).render(std::visit(FieldValues{}, e.error));
}

}  // namespace

ErrorCode DelayedArrayError::code() const { return row_of(*this).code(); }
bool DelayedArrayError::is_internal() const { return row_of(*this).internal; }
std::string DelayedArrayError::message() const { return render(*this); }
ErrorCode JaggedArrayError::code() const { return row_of(*this).code(); }
bool JaggedArrayError::is_internal() const { return row_of(*this).internal; }
std::string JaggedArrayError::message() const { return render(*this); }

}  // namespace tovelin::model
