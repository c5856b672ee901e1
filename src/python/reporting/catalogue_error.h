// python/reporting/catalogue_error.h - the flat error families of the Python layer.
//
// The families of the Python layer are flat: each variant has a fixed code, title,
// template and Python class, and its values are a few texts. A family's list (in
// frontend_error_tables.h, in the column order of common/error_family.h) generates
// its kind enumeration and its catalogue rows; an error is a kind with the texts of
// its fields, and answers from its row:
//
//   ArgumentErrorMessage e(ArgumentErrorMessage::Kind::NotACallable, {"int"});
//   e.code().text();  // "E-TE0609"
//   e.message();      // "Expected a callable object, but got `int`.\n\n..."
//
// The members are defined, and instantiated for the layer's families, in
// frontend_errors.cpp.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_code.h"
#include "common/error_family.h"

namespace tovelin::python {

//! A value of one flat family. `Table` provides the enumeration `Kind` (in list
//! order) and `rows()`, the family's catalogue rows in the same order.
template <typename Table>
class CatalogueError {
public:
    using Kind = typename Table::Kind;

    //! `fields` are the field texts in the order the variant's row names them.
    CatalogueError(Kind kind, std::initializer_list<std::string> fields);
    CatalogueError(Kind kind, std::vector<std::string> fields);
    //! The error of the variant called `variant`; nothing when the family has none.
    static std::optional<CatalogueError> named(std::string_view variant, std::vector<std::string> fields);

    Kind kind() const { return m_kind; }
    const std::vector<std::string>& fields() const { return m_fields; }
    //! The catalogue row of the variant.
    const ErrorCodeEntry& row() const;

    TOVELIN_ERROR_ACCESSORS;

private:
    Kind m_kind;
    std::vector<std::string> m_fields;
};

}  // namespace tovelin::python

//! The kind enumerator of a list row.
#define TOVELIN_CATALOGUE_KIND(variant, ...) variant,
