// ast/zarnic_conversion_error.cpp - catalogue rows of engine conversion errors.
#include "ast/zarnic_conversion_error.h"

#include <string>
#include <utility>

#include "ast/debug_writer.h"

namespace tovelin::engine {

// Supplies the out-of-line parts of the engine conversion error: special members, one constructor
// per variant, catalogue rows, accessors and debug text. Constructors and rows expand from the
// header's single variant list, while FieldValues is written by hand with one overload per
// variant.
TOVELIN_DEFINE_SPECIAL_MEMBERS(ZarnicConversionError)

#define TOVELIN_ZARNIC_CONVERSION_ERROR_CONSTRUCTOR(name, ...) \
    ZarnicConversionError::ZarnicConversionError(name e) : error(std::move(e)) {}
TOVELIN_ZARNIC_CONVERSION_ERRORS(TOVELIN_ZARNIC_CONVERSION_ERROR_CONSTRUCTOR)
#undef TOVELIN_ZARNIC_CONVERSION_ERROR_CONSTRUCTOR

namespace {

constexpr auto kRows = TOVELIN_ERROR_ROWS("IE", "ZarnicConversionError", TOVELIN_ZARNIC_CONVERSION_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kRows);

using Values = ErrorFieldValues;
using ZCE = ZarnicConversionError;

//! The values of a variant's fields, in the order its row names them.
struct FieldValues {
    Values operator()(const ZCE::UnexpectedType& v) const { return {v.type}; }
    // Values pair with the row's names by position: node "f", expected 2 and actual 3 give {"f",
    // "2", "3"}. Swapping the two counts would still compile but misreport them.
    Values operator()(const ZCE::ArityMismatch& v) const {
        return {v.node, std::to_string(v.expected), std::to_string(v.actual)};
    }
    Values operator()(const ZCE::UnexpectedTerm& v) const { return {v.expected, v.actual}; }
    // Empty because this row names no fields; ErrorCodeEntry::render asserts that both counts
    // agree.
    Values operator()(const ZCE::NothingOnNonOptional&) const { return {}; }
    Values operator()(const ZCE::TypeMismatch& v) const { return {v.expected, v.actual}; }
    Values operator()(const ZCE::ZarnicError& v) const { return {v.message}; }
};

}  // namespace

TOVELIN_DEFINE_ERROR_ACCESSORS(ZarnicConversionError, kRows, FieldValues)

std::string ZarnicConversionError::debug() const { return ast::plain_debug_text(error); }

}  // namespace tovelin::engine
