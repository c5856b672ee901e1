// zarnic/core/api_error.cpp - field values of table-interface errors.
#include "zarnic/core/api_error.h"

#include "common/error_texts.h"
#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

// Builds table-interface error values and turns them into text. Each factory sets the kind and the
// fields that kind uses, leaving the rest at their defaults. display() and debug() then follow one
// path: the kind's number picks a row of this table, and field_texts supplies that row's values.
// Kinds and rows come from the same list, which keeps number and row in step.
constexpr auto kTexts = TOVELIN_ERROR_TEXTS(TOVELIN_ZARNIC_API_ERRORS);

//! The fields of the error's kind, in the order its row names them.
ErrorFieldTexts field_texts(const ApiError& e) {
    using Kind = ApiError::Kind;
    switch (e.kind) {
        case Kind::SchemasUnavailable:
        case Kind::MissingTable: return {quoted_text(e.name)};
        // The order is that of the row's field list (name, expected, actual), although the message
        // template mentions the actual kind before the expected one.
        case Kind::WrongSubtype:
            return {quoted_text(e.name), quoted_text(std::string(e.expected)), quoted_text(std::string(e.actual))};
        case Kind::WrongArity:
            return {quoted_text(e.name), same_text(std::to_string(e.expected_inputs)),
                    same_text(std::to_string(e.got_inputs))};
    }
    // Reached only when `kind` holds a value outside the enumeration, since each listed kind
    // returns above.
    throw InternalError("internal error: a table-interface error of no known kind");
}

const ErrorText& row_of(const ApiError& e) { return error_text_row(kTexts, static_cast<size_t>(e.kind)); }

}  // namespace

ApiError ApiError::schemas_unavailable(std::string_view name) {
    ApiError e;
    e.kind = Kind::SchemasUnavailable;
    e.name = std::string(name);
    return e;
}

ApiError ApiError::missing_table(std::string_view name) {
    ApiError e;
    e.kind = Kind::MissingTable;
    e.name = std::string(name);
    return e;
}

ApiError ApiError::wrong_subtype(std::string_view name, std::string_view expected, std::string_view actual) {
    ApiError e;
    e.kind = Kind::WrongSubtype;
    e.name = std::string(name);
    // Both views are stored without copying their characters, so the texts passed in must outlive
    // the error; only the table name is owned.
    e.expected = expected;
    e.actual = actual;
    return e;
}

ApiError ApiError::wrong_arity(std::string_view table, size_t expected, size_t got) {
    ApiError e;
    e.kind = Kind::WrongArity;
    e.name = std::string(table);
    e.expected_inputs = expected;
    e.got_inputs = got;
    return e;
}

std::string ApiError::display() const { return row_of(*this).render(field_texts(*this)); }

std::string ApiError::debug() const { return row_of(*this).record(field_texts(*this)); }

}  // namespace tovelin::zarnic::core
