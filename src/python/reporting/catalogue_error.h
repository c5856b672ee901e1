// python/reporting/catalogue_error.h - error values whose text comes from a catalogue table.
//
// The error enumerations of the Python layer are flat: each variant has a fixed
// code, title, template, Python class and a few text fields. One X-macro table per
// enumeration lists the variants once; it yields the kind enumeration, the variant
// records read here and the registered catalogue entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/error_code.h"
#include "common/exception_kind.h"
#include "common/internal_error.h"
#include "common/message_template.h"

namespace tovelin::python {

inline constexpr size_t kMaxCatalogueFields = 3;

//! The fixed facts of one variant, as its enumeration's table lists them.
struct CatalogueVariant {
    const char* name;
    uint32_t number;
    ExceptionKind exception_kind;
    bool internal;
    std::array<const char*, kMaxCatalogueFields> fields;  //!< field names, unused slots null
    const char* title;
    const char* message_template;

    size_t field_count() const {
        size_t n = 0;
        while (n < fields.size() && fields[n] != nullptr) ++n;
        return n;
    }
};

//! A value of one catalogue enumeration: its variant and the text of each field.
//! `Table` provides `Kind`, `prefix`, `enum_name`, `variants` (indexed by Kind) and `count`.
template <typename Table>
class CatalogueError {
public:
    using Kind = typename Table::Kind;
    using Table_ = Table;

    //! `fields` are the field texts in the order the table names them.
    CatalogueError(Kind kind, std::initializer_list<std::string> fields)
        : CatalogueError(kind, std::vector<std::string>(fields)) {}
    CatalogueError(Kind kind, std::vector<std::string> fields) : m_kind(kind), m_fields(std::move(fields)) {
        TOVELIN_ASSERT(static_cast<size_t>(kind) < Table::count, "unknown error variant");
        TOVELIN_ASSERT(m_fields.size() == variant().field_count(), "wrong number of fields for an error variant");
    }

    Kind kind() const { return m_kind; }
    const CatalogueVariant& variant() const { return Table::variants[static_cast<size_t>(m_kind)]; }
    ErrorCode error_code() const { return ErrorCode{Table::prefix, variant().number, Severity::Error}; }
    bool is_internal() const { return variant().internal; }
    ExceptionKind exception_kind() const { return variant().exception_kind; }
    const std::vector<std::string>& fields() const { return m_fields; }

    //! The message: the variant's template with its fields filled in.
    std::string text() const {
        const CatalogueVariant& v = variant();
        return fill_template(v.message_template, std::span<const char* const>(v.fields.data(), v.field_count()),
                             m_fields);
    }

private:
    Kind m_kind;
    std::vector<std::string> m_fields;
};

}  // namespace tovelin::python

// Helpers for the X-macro tables.
#define TOVELIN_CATALOGUE_KIND(name, ...) name,
#define TOVELIN_CATALOGUE_ROW(name, number, kind, internal, fields, title, tmpl) \
    ::tovelin::python::CatalogueVariant{#name, number, ::tovelin::ExceptionKind::kind, internal, \
                                        TOVELIN_ERROR_FIELDS fields, title, tmpl},
