// zarnic/query/query_error.cpp - texts of query building errors.
#include "zarnic/query/query_error.h"

#include <fmt/format.h>

#include "common/visit.h"

namespace tovelin::zarnic {
// Gives a QueryError its two texts: `message` writes a sentence for the caller, and `debug` writes
// the variant name with its fields. Both visit `kind` with one lambda per alternative and no
// catch-all, so an alternative added to the variant does not compile until both have a text for
// it.
std::string QueryError::message() const {
    return std::visit(
        Overloaded{
            [](const KeyArityMismatch& e) {
                // With table 5, 2 expected and 3 given this reads "table TableId(5) has 2 keys but
                // got 3".
                return fmt::format("table {} has {} keys but got {}", e.table.debug(), e.expected, e.got);
            },
            [](const TableArityMismatch& e) {
                return fmt::format("table {} has {} columns but got {}", e.table.debug(), e.expected, e.got);
            },
            [](const CounterUsedInBaseColumn& e) {
                // The base value type in `e.base` is left out here; only `debug` prints it.
                return fmt::format("counter used in column {} of table {}, which is declared as a base value",
                                   e.column_id.debug(), e.table.debug());
            },
            [](const MultiComparisonMismatch& e) {
                return fmt::format("attempt to compare two groups of values, one of length {}, another of length {}",
                                   e.l, e.r);
            },
            [](const BadArity& e) {
                // Holds the same fields as TableArityMismatch; the word "expected" is what tells
                // the two messages apart.
                return fmt::format("table {} expected {} columns but got {}", e.table.debug(), e.expected, e.got);
            },
            [](const InvalidSchema& e) {
                // The error carries no table, so the text can name none.
                return fmt::format("expected {} columns in schema but got {}", e.expected, e.got);
            },
            [](const InvalidConstraint& e) {
                // `e.column` is a plain number and prints bare: column 4 with arity 3 gives
                // "references column 4, but the table has arity 3".
                return fmt::format("constraint {} on table {} references column {}, but the table has arity {}",
                                   e.constraint.debug(), e.table.debug(), e.column, e.arity);
            },
        },
        kind);
}

std::string QueryError::debug() const {
    return std::visit(
        Overloaded{
            [](const KeyArityMismatch& e) {
                // Doubled braces print as single ones, giving "KeyArityMismatch { table: ...,
                // expected: 2, got: 3 }".
                return fmt::format("KeyArityMismatch {{ table: {}, expected: {}, got: {} }}", e.table.debug(),
                                   e.expected, e.got);
            },
            [](const TableArityMismatch& e) {
                return fmt::format("TableArityMismatch {{ table: {}, expected: {}, got: {} }}", e.table.debug(),
                                   e.expected, e.got);
            },
            [](const CounterUsedInBaseColumn& e) {
                return fmt::format("CounterUsedInBaseColumn {{ table: {}, column_id: {}, base: {} }}", e.table.debug(),
                                   e.column_id.debug(), e.base.debug());
            },
            [](const MultiComparisonMismatch& e) {
                return fmt::format("MultiComparisonMismatch {{ l: {}, r: {} }}", e.l, e.r);
            },
            [](const BadArity& e) {
                return fmt::format("BadArity {{ table: {}, expected: {}, got: {} }}", e.table.debug(), e.expected,
                                   e.got);
            },
            [](const InvalidSchema& e) {
                return fmt::format("InvalidSchema {{ expected: {}, got: {} }}", e.expected, e.got);
            },
            [](const InvalidConstraint& e) {
                // The fields follow the order of the struct, column before table, while `message`
                // names the table first.
                return fmt::format("InvalidConstraint {{ constraint: {}, column: {}, table: {}, arity: {} }}",
                                   e.constraint.debug(), e.column, e.table.debug(), e.arity);
            },
        },
        kind);
}

}  // namespace tovelin::zarnic
