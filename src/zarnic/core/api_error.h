// zarnic/core/api_error.h - misuse of the engine's table interface.
//
// Code outside the rule language reads and writes tables by function name
// (ExecContext). Naming a table that does not exist, a table of the other kind
// or giving the wrong number of inputs is reported with one of these values.
// They have no code; the list below (common/error_texts.h) generates the kinds
// and their texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovelin::zarnic::core {

// X(variant, (field names), message template)
#define TOVELIN_ZARNIC_API_ERRORS(X)                                                                          \
    X(SchemasUnavailable, ("name"),                                                                          \
      "declarations are not available in this execution, so the signature of `{name}` cannot be read")       \
    X(MissingTable, ("name"), "no table named `{name}` is registered")                                       \
    X(WrongSubtype, ("name", "expected", "actual"),                                                          \
      "table `{name}` is a {actual}; this method is only valid for {expected} tables")                       \
    X(WrongArity, ("table", "expected", "got"), "table `{table}`: expected {expected} input columns, got {got}")

struct ApiError {
    enum class Kind : unsigned char {
#define TOVELIN_X(name, ...) name,
        TOVELIN_ZARNIC_API_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    };
    Kind kind = Kind::MissingTable;
    std::string name;           //!< the table's name
    std::string_view expected;  //!< WrongSubtype: the kind the operation needs
    std::string_view actual;    //!< WrongSubtype: the table's kind
    size_t expected_inputs = 0; //!< WrongArity
    size_t got_inputs = 0;      //!< WrongArity

    static ApiError schemas_unavailable(std::string_view name);
    static ApiError missing_table(std::string_view name);
    static ApiError wrong_subtype(std::string_view name, std::string_view expected, std::string_view actual);
    static ApiError wrong_arity(std::string_view table, size_t expected, size_t got);

    //! The message, e.g. "no table named `f` is registered".
    std::string display() const;
    //! e.g. "WrongArity { table: \"f\", expected: 3, got: 2 }".
    std::string debug() const;
};

}  // namespace tovelin::zarnic::core
