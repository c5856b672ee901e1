// zarnic/core/api_error.cpp - texts of table-interface errors.
#include "zarnic/core/api_error.h"

#include "common/debug_text.h"

namespace tovelin::zarnic::core {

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

std::string ApiError::display() const {
    switch (kind) {
        case Kind::SchemasUnavailable:
            return "declarations are not available in this execution, so the signature of `" + name +
                   "` cannot be read";
        case Kind::MissingTable: return "no table named `" + name + "` is registered";
        case Kind::WrongSubtype:
            return "table `" + name + "` is a " + std::string(actual) + "; this method is only valid for " +
                   std::string(expected) + " tables";
        case Kind::WrongArity:
            return "table `" + name + "`: expected " + std::to_string(expected_inputs) + " input columns, got " +
                   std::to_string(got_inputs);
    }
    return {};
}

std::string ApiError::debug() const {
    switch (kind) {
        case Kind::SchemasUnavailable: return "SchemasUnavailable { name: " + debug_quote(name) + " }";
        case Kind::MissingTable: return "MissingTable { name: " + debug_quote(name) + " }";
        case Kind::WrongSubtype:
            return "WrongSubtype { name: " + debug_quote(name) + ", expected: " + debug_quote(std::string(expected)) +
                   ", actual: " + debug_quote(std::string(actual)) + " }";
        case Kind::WrongArity:
            return "WrongArity { table: " + debug_quote(name) + ", expected: " + std::to_string(expected_inputs) +
                   ", got: " + std::to_string(got_inputs) + " }";
    }
    return {};
}

}  // namespace tovelin::zarnic::core
