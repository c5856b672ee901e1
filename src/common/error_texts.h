// common/error_texts.h - the texts of an error family that has no codes.
//
// The rule engine's errors and the exchange format's errors carry no code (no
// family prefix, no number) and never reach the catalogue. Their texts are still
// written once, in the family's list, one row per variant in variant order:
//
//   // X(variant, (field names), message template)
//   #define TOVELIN_QUERY_ERRORS(X)
//       X(BadArity, ("table", "expected", "got"), "table {table} expected {expected} columns but got {got}")
//       ...
//
// The list generates the variant (TOVELIN_ERROR_VARIANT of common/error_family.h
// when the variant names are types in scope, else TOVELIN_ERROR_TEXT_VARIANT) and
// the table of texts:
//
//   constexpr auto kTexts = TOVELIN_ERROR_TEXTS(TOVELIN_QUERY_ERRORS);
//
// A family's field values are an overload set (or, for a family written as an
// enumeration, a switch) giving each field's text as the message shows it and as
// the debug form shows it; the debug form of a variant is its record,
// `BadArity { table: TableId(1), expected: 2, got: 3 }`, built from the row's
// field names; fields named by their position ("0", ...) show without names,
// `InvalidBound(...)`. A row may name fields its template does not show: the
// debug form still shows them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/error_code.h"
#include "common/error_family.h"

namespace tovelin {

//! One field of an uncoded error: its text in the message and in the debug form.
struct ErrorFieldText {
    std::string text;
    std::string debug;
};
using ErrorFieldTexts = std::vector<ErrorFieldText>;

//! One row of an uncoded family's list.
struct ErrorText {
    const char* variant_name;
    //! The variant's fields in record order, "" for each bare "{}" of the template
    //! in order of appearance; unused slots null.
    std::array<const char*, kMaxErrorFields> fields;
    const char* message_template;  //!< fields as {name}; "{{" and "}}" are literal braces

    size_t field_count() const;
    //! The template with the fields' message texts filled in.
    std::string render(std::span<const ErrorFieldText> values) const;
    //! The template with `values` (one per field) filled in.
    std::string render(std::span<const std::string> values) const;
    //! "Name { field: debug, ... }"; "Name(debug, ...)" when the fields are named by
    //! their position ("0", ...); "Name" for a variant without fields.
    std::string record(std::span<const ErrorFieldText> values) const;
};

//! A field whose message text and debug form are the same.
inline ErrorFieldText same_text(std::string text) {
    std::string debug = text;
    return ErrorFieldText{std::move(text), std::move(debug)};
}
//! A string field: itself in the message, quoted in the debug form.
ErrorFieldText quoted_text(std::string text);

#define TOVELIN_ERROR_TEXT(variant, fields, tmpl, ...) \
    ::tovelin::ErrorText{#variant, TOVELIN_ERROR_FIELDS fields, tmpl},
//! The texts of the family listed by LIST, in list order, as a constant std::array.
#define TOVELIN_ERROR_TEXTS(LIST) std::to_array<::tovelin::ErrorText>({LIST(TOVELIN_ERROR_TEXT)})

//! The variant of the family listed by LIST, in list order, where each row names
//! its alternative through ALTERNATIVE(row...), which expands to `, type`: for
//! alternatives that live in a namespace of their own or go by another name.
#define TOVELIN_ERROR_TEXT_VARIANT(LIST, ALTERNATIVE) \
    typename ::tovelin::detail::ErrorVariantOf<void LIST(ALTERNATIVE)>::type

//! The row of the alternative at `index`, clamped so that a variant left empty by
//! an exception still names a row.
template <size_t N>
const ErrorText& error_text_row(const std::array<ErrorText, N>& rows, size_t index) {
    return rows[index < N ? index : N - 1];
}

}  // namespace tovelin
