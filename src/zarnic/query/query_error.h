// zarnic/query/query_error.h - the caller errors of query building.
//
// Building a rule reports wrong operand counts and constraint columns as values;
// everything else that can go wrong there is a broken invariant of the caller.
// The texts are the engine's own; identifiers print in their debug form.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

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

struct QueryError {
    std::variant<KeyArityMismatch, TableArityMismatch, CounterUsedInBaseColumn, MultiComparisonMismatch, BadArity,
                 InvalidSchema, InvalidConstraint>
        kind;

    //! The message, e.g. "table TableId(5) has 3 columns but got 2".
    std::string message() const;
    //! The variant name with its fields, e.g. "BadArity { table: TableId(1), expected: 2, got: 3 }".
    std::string debug() const;
};

}  // namespace tovelin::zarnic
