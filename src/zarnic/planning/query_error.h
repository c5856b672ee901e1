// zarnic/planning/query_error.h - the caller errors of query building.
//
// Building a rule reports wrong operand counts and constraint columns as values;
// everything else that can go wrong there is a broken invariant of the caller.
// The texts are the engine's own; identifiers print in their debug form. These
// errors have no code; their list (common/error_texts.h) generates the variant
// and the texts.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "common/error_family.h"
#include "zarnic/relations/table_spec.h"

namespace tovelin::zarnic {

struct KeyArityMismatch {
    TableId table;
    size_t expected = 0, got = 0;
};
struct TableArityMismatch {
    TableId table;
    size_t expected = 0, got = 0;
};
struct CounterUsedInBaseColumn {
    TableId table;
    ColumnId column_id;
    BaseValueId base;
};
struct MultiComparisonMismatch {
    size_t l = 0, r = 0;
};
struct BadArity {
    TableId table;
    size_t expected = 0, got = 0;
};
struct InvalidSchema {
    size_t expected = 0, got = 0;
};
struct InvalidConstraint {
    ColumnConstraint constraint;
    size_t column = 0;
    TableId table;
    size_t arity = 0;
};

// X(variant, (field names), message template)
#define TOVELIN_ZARNIC_QUERY_ERRORS(X)                                                                              \
    X(KeyArityMismatch, ("table", "expected", "got"), "table {table} has {expected} keys but got {got}")           \
    X(TableArityMismatch, ("table", "expected", "got"), "table {table} has {expected} columns but got {got}")       \
    X(CounterUsedInBaseColumn, ("table", "column_id", "base"),                                                     \
      "counter used in column {column_id} of table {table}, which is declared as a base value")                    \
    X(MultiComparisonMismatch, ("l", "r"),                                                                         \
      "attempt to compare two groups of values, one of length {l}, another of length {r}")                         \
    X(BadArity, ("table", "expected", "got"), "table {table} expected {expected} columns but got {got}")           \
    X(InvalidSchema, ("expected", "got"), "expected {expected} columns in schema but got {got}")                   \
    X(InvalidConstraint, ("constraint", "column", "table", "arity"),                                               \
      "constraint {constraint} on table {table} references column {column}, but the table has arity {arity}")

struct QueryError {
    TOVELIN_ERROR_VARIANT(TOVELIN_ZARNIC_QUERY_ERRORS) kind;

    //! The message, e.g. "table TableId(5) has 3 columns but got 2".
    std::string message() const;
    //! The variant name with its fields, e.g. "BadArity { table: TableId(1), expected: 2, got: 3 }".
    std::string debug() const;
};

}  // namespace tovelin::zarnic
