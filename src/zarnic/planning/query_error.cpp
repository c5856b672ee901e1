// zarnic/planning/query_error.cpp - field values of query building errors.
#include "zarnic/planning/query_error.h"

#include "common/error_texts.h"

namespace tovelin::zarnic {

namespace {

// Rows stand in the order of the error list, as the alternatives of `kind` do, so kind.index()
// picks the row of the error held.
constexpr auto kTexts = TOVELIN_ERROR_TEXTS(TOVELIN_ZARNIC_QUERY_ERRORS);

ErrorFieldText number(size_t n) { return same_text(std::to_string(n)); }

//! The fields of a variant, in the order its row names them.
struct FieldTexts {
    // std::visit needs an overload for each alternative, so an error added to the list without one
    // here does not compile. Values meet field names by position only: swapping expected and got
    // would still compile and print the wrong numbers.
    ErrorFieldTexts operator()(const KeyArityMismatch& e) const {
        return {same_text(e.table.debug()), number(e.expected), number(e.got)};
    }
    ErrorFieldTexts operator()(const TableArityMismatch& e) const {
        return {same_text(e.table.debug()), number(e.expected), number(e.got)};
    }
    ErrorFieldTexts operator()(const CounterUsedInBaseColumn& e) const {
        return {same_text(e.table.debug()), same_text(e.column_id.debug()), same_text(e.base.debug())};
    }
    ErrorFieldTexts operator()(const MultiComparisonMismatch& e) const { return {number(e.l), number(e.r)}; }
    ErrorFieldTexts operator()(const BadArity& e) const {
        return {same_text(e.table.debug()), number(e.expected), number(e.got)};
    }
    ErrorFieldTexts operator()(const InvalidSchema& e) const { return {number(e.expected), number(e.got)}; }
    // Column comes before table here, as in the row's field names, although the message mentions
    // the table first.
    ErrorFieldTexts operator()(const InvalidConstraint& e) const {
        return {same_text(e.constraint.debug()), number(e.column), same_text(e.table.debug()), number(e.arity)};
    }
};

}  // namespace

// A BadArity of table 1, expected 2, got 3 has index 4 and reads "table TableId(1) expected 2
// columns but got 3".
std::string QueryError::message() const {
    return error_text_row(kTexts, kind.index()).render(std::visit(FieldTexts{}, kind));
}

std::string QueryError::debug() const {
    return error_text_row(kTexts, kind.index()).record(std::visit(FieldTexts{}, kind));
}

}  // namespace tovelin::zarnic
