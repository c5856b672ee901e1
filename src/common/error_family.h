// common/error_family.h - the one shape of every coded error family.
//
// A family (conversion, type, modelling, compiler, ...) is written in three pieces:
//
// 1. Its list, in its header: one row per variant, in code order,
//
//      // X(variant, number, (field names), message template, title, internal, exception kind)
//      #define TOVELIN_CONVERSION_ERRORS(X)
//          X(CouldNotConvertValue, 500, ("from", "to"), "Could not convert value from {from} to {to}",
//            "Could not convert value", false, TypeError)
//          ...                          (each line continued with a backslash)
//
//    and one struct per variant holding the values its message needs. The list
//    generates the family's variant, own alternatives first in list order, then the
//    errors of other families it wraps whole:
//
//      struct ConversionError {
//          struct CouldNotConvertValue { std::string from, to; };
//          ...
//          TOVELIN_ERROR_VARIANT(TOVELIN_CONVERSION_ERRORS) error;
//          TOVELIN_ERROR_ACCESSORS;
//      };
//
// 2. Its rows, in its source file, built from the same list and registered in the
//    process-wide catalogue:
//
//      constexpr auto kRows = TOVELIN_ERROR_ROWS("TE", "ConversionError", TOVELIN_CONVERSION_ERRORS);
//      TOVELIN_REGISTER_ERROR_ROWS(kRows);
//
// 3. The values of each variant's fields, in the order its row names them: an
//    overload set with one case per own variant (a variant without a case does not
//    compile), and the accessors, defined once from the rows:
//
//      struct FieldValues { ErrorFieldValues operator()(const ConversionError::CouldNotConvertValue& v) const; ... };
//      TOVELIN_DEFINE_ERROR_ACCESSORS(ConversionError, kRows, FieldValues)
//
// The row of an own alternative is the variant's index (the list generates both
// in the same order); a wrapped error answers for itself. Naming: a family's
// variant-holding type is `XError`, or `XErrorMessage` when `XError` is that
// message with its call-stack frames, `XFrame` (common/with_call_stack.h).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error_code.h"
#include "common/exception_kind.h"
#include "common/visit.h"

namespace tovelin {

//! The texts of a variant's fields, in the order its row names them.
using ErrorFieldValues = std::vector<std::string>;

//! One row of a family's list before the family's prefix and name are added.
struct ErrorRowSpec {
    const char* variant_name;
    uint32_t number;
    std::array<const char*, kMaxErrorFields> fields;
    const char* message_template;
    const char* title;
    bool internal;
    ExceptionKind exception_kind;
};

//! The catalogue rows of a family, in list order.
template <size_t N>
constexpr std::array<ErrorCodeEntry, N> make_error_rows(const char* prefix, const char* family,
                                                        const ErrorRowSpec (&specs)[N]) {
    std::array<ErrorCodeEntry, N> rows{};
    for (size_t i = 0; i < N; ++i) {
        const ErrorRowSpec& s = specs[i];
        rows[i] = ErrorCodeEntry{prefix,   family,          s.variant_name, s.message_template, s.title, "",
                                 s.number, Severity::Error, s.internal,     s.fields,           s.exception_kind};
    }
    return rows;
}

#define TOVELIN_ERROR_ROW_SPEC(variant, number, fields, tmpl, title, internal, kind) \
    ::tovelin::ErrorRowSpec{#variant, number, TOVELIN_ERROR_FIELDS fields, tmpl, title, internal, ::tovelin::ExceptionKind::kind},
//! The rows of the family listed by LIST, as a constant std::array.
#define TOVELIN_ERROR_ROWS(prefix, family, LIST) ::tovelin::make_error_rows(prefix, family, {LIST(TOVELIN_ERROR_ROW_SPEC)})

namespace detail {
template <typename... Ts>
struct ErrorVariantOf;
template <typename... Ts>
struct ErrorVariantOf<void, Ts...> {
    using type = std::variant<Ts...>;
};
}  // namespace detail

#define TOVELIN_ERROR_ALTERNATIVE(variant, ...) , variant
//! The variant of a family: the alternatives of LIST (structs of those names in
//! scope) in list order, then the wrapped errors of other families given after it.
#define TOVELIN_ERROR_VARIANT(LIST, ...) \
    typename ::tovelin::detail::ErrorVariantOf<void LIST(TOVELIN_ERROR_ALTERNATIVE) __VA_OPT__(, ) __VA_ARGS__>::type

//! An error of another family, wrapped whole: it answers for its own code and text.
template <typename E>
concept WrappedError = requires(const E& e) {
    { e.code() } -> std::same_as<ErrorCode>;
    { e.message() } -> std::same_as<std::string>;
};

//! The row of the alternative at `index`: rows run in variant order, and the index
//! is clamped so that a variant left empty by an exception still names a row.
inline const ErrorCodeEntry& error_row(std::span<const ErrorCodeEntry> rows, size_t index) {
    return rows[index < rows.size() ? index : rows.size() - 1];
}

//! The accessors every family has (declared in the family's type).
#define TOVELIN_ERROR_ACCESSORS                                                \
    /** The code of the variant's row, or the wrapped error's own code. */    \
    ::tovelin::ErrorCode code() const;                                          \
    /** The variant's template with its fields filled in. */                  \
    std::string message() const;                                                \
    std::string_view variant_name() const;                                      \
    std::string_view title() const;                                             \
    bool is_internal() const;                                                   \
    ::tovelin::ExceptionKind exception_kind() const

//! Calls `own(row, alternative)` with the row of an own alternative, or
//! `wrapped(error)` for a wrapped error of another family.
template <typename Variant, typename Own, typename Wrapped>
decltype(auto) visit_error_row(std::span<const ErrorCodeEntry> rows, const Variant& v, Own&& own, Wrapped&& wrapped) {
    return std::visit(Overloaded{[&]<typename W>(const W& w) -> decltype(auto)
                                     requires WrappedError<W>
                                 { return wrapped(w); },
                                 [&]<typename A>(const A& a) -> decltype(auto)
                                     requires(!WrappedError<A>)
                                 { return own(error_row(rows, v.index()), a); }},
                      v);
}

//! The message of an error: its row's template filled with `Values{}(alternative)`,
//! or the wrapped error's own message.
template <typename Values, typename Variant>
std::string error_message(std::span<const ErrorCodeEntry> rows, const Variant& v) {
    return visit_error_row(
        rows, v, [](const ErrorCodeEntry& row, const auto& a) { return row.render(Values{}(a)); },
        [](const auto& w) { return w.message(); });
}

//! Defines the accessors of `Type` (whose variant member is `error`) from the
//! family's rows and its field-values visitor. A wrapped error answers for its own
//! code, message, title, internal flag and exception kind; its variant name is
//! `wrapped_name(error)`, a function the family defines when it wraps errors. A
//! family that answers one accessor otherwise writes that one by hand instead.
#define TOVELIN_DEFINE_ERROR_ACCESSORS(Type, rows, FieldValuesVisitor)     \
    TOVELIN_DEFINE_ERROR_ACCESSORS_BUT_KIND(Type, rows, FieldValuesVisitor) \
    TOVELIN_DEFINE_ERROR_EXCEPTION_KIND(Type, rows)

//! The accessors but exception_kind(), for a family that raises all its errors,
//! wrapped ones included, as one class and writes that accessor by hand.
#define TOVELIN_DEFINE_ERROR_ACCESSORS_BUT_KIND(Type, rows, FieldValuesVisitor)                                \
    ::tovelin::ErrorCode Type::code() const {                                                                 \
        return ::tovelin::visit_error_row(                                                                    \
            rows, error, [](const ::tovelin::ErrorCodeEntry& r, const auto&) { return r.code(); },            \
            [](const auto& w) { return w.code(); });                                                          \
    }                                                                                                         \
    std::string Type::message() const { return ::tovelin::error_message<FieldValuesVisitor>(rows, error); }   \
    std::string_view Type::variant_name() const {                                                             \
        return ::tovelin::visit_error_row(                                                                    \
            rows, error,                                                                                      \
            [](const ::tovelin::ErrorCodeEntry& r, const auto&) { return std::string_view(r.variant_name); }, \
            [](const auto& w) { return std::string_view(wrapped_name(w)); });                                 \
    }                                                                                                         \
    std::string_view Type::title() const {                                                                    \
        return ::tovelin::visit_error_row(                                                                    \
            rows, error, [](const ::tovelin::ErrorCodeEntry& r, const auto&) { return std::string_view(r.title); }, \
            [](const auto& w) { return std::string_view(w.title()); });                                      \
    }                                                                                                         \
    bool Type::is_internal() const {                                                                          \
        return ::tovelin::visit_error_row(                                                                    \
            rows, error, [](const ::tovelin::ErrorCodeEntry& r, const auto&) { return r.internal; },          \
            [](const auto& w) { return w.is_internal(); });                                                   \
    }

//! exception_kind(): the row's kind, or the wrapped error's own.
#define TOVELIN_DEFINE_ERROR_EXCEPTION_KIND(Type, rows)                                                        \
    ::tovelin::ExceptionKind Type::exception_kind() const {                                                   \
        return ::tovelin::visit_error_row(                                                                    \
            rows, error, [](const ::tovelin::ErrorCodeEntry& r, const auto&) { return r.exception_kind; },    \
            [](const auto& w) { return w.exception_kind(); });                                                \
    }

}  // namespace tovelin
