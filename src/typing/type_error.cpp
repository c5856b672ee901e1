// typing/type_error.cpp - catalogue rows of type errors, their field values and accessors.
#include "typing/type_error.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ast/print.h"
#include "typing/display_lists.h"

namespace tovelin::typing {

namespace {

// Built from the same list that declares the variants, so the numbers, templates and titles have
// one source. The field names in a row fix how many values FieldValues must return for it, and in
// which order.
constexpr auto kRows = TOVELIN_ERROR_ROWS("TE", "TypeErrorMessage", TOVELIN_TYPE_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kRows);

using Values = ErrorFieldValues;

// Gives bvar(0) for binder index 0, as the bound variable has no name to print.
std::string bvar_text(const ast::BoundVar& v) { return fmt::format("bvar({})", v.binder_index); }

// Both alternatives are dereferenced to print the expression itself, so one generic lambda serves
// the typed and the untyped phase.
std::string any_expr_text(const AnyPhaseExpr& e) {
    return std::visit([](const auto& rc) { return ast::to_string(*rc); }, e);
}

//! The values of a variant's fields, in the order its row names them.
struct FieldValues {
    Values operator()(const te::DanglingBoundVar& e) const { return {bvar_text(e.bvar)}; }
    Values operator()(const te::LenAtExceedsDimension& e) const {
        return {std::to_string(e.index), shape_text(e.shape)};
    }
    Values operator()(const te::NonZeroLenAtJagged& e) const { return {std::to_string(e.index)}; }
    Values operator()(const te::ShapeNotSupportedForJagged&) const { return {}; }
    // The row wants the actual type first, while the struct declares expected first. The third
    // value fills the unnamed placeholder that directly follows the closing backtick, hence its
    // leading space; without a term it is empty and the message simply ends there.
    Values operator()(const te::TypeMismatch& e) const {
        std::string on_term = e.term ? fmt::format(" on an expression `{}`", e.term->rendered) : std::string();
        return {e.actual, e.expected, std::move(on_term)};
    }
    Values operator()(const te::UnboundVariable& e) const { return {std::string(e.name.str())}; }
    Values operator()(const te::CouldNotInferType& e) const { return {any_expr_text(e.expr)}; }
    // The template has no placeholders, so the stored expression is left out of the message.
    Values operator()(const te::CouldNotInferEmptyListType&) const { return {}; }
    Values operator()(const te::CouldNotInferEmptyDictType&) const { return {}; }
    Values operator()(const te::IncompatibleTypesForList& e) const {
        return {expr_list_text(e.expr), type_list_text(e.types)};
    }
    Values operator()(const te::IncompatibleTypesForDict& e) const {
        return {dict_entries_text(e.expr), type_pairs_text(e.types)};
    }
    Values operator()(const te::IncompatibleTypes& e) const {
        return {ast::to_string(e.type1), ast::to_string(e.type2)};
    }
    // The argument clause is left out entirely when nothing was applied. arg_types starts with the
    // last applied argument, so the list is reversed to read in the order of application.
    Values operator()(const te::ExpectedFunction& e) const {
        std::string applied;
        if (!e.arg_types.empty()) {
            applied = fmt::format(" applied to argument(s) of type `{}`", reversed_type_list_text(e.arg_types));
        }
        return {e.got, std::move(applied)};
    }
    Values operator()(const te::ExpectedDict& e) const {
        return {ast::to_string(e.expression), ast::to_string(e.ty)};
    }
    // kind is already text and is used unchanged: to_stream's failure reads "`iteration as a set`
    // is not supported for type ...".
    Values operator()(const te::InstanceNotFound& e) const { return {e.kind, ast::to_string(e.type_)}; }
    Values operator()(const te::BinaryInstanceNotFound& e) const {
        return {e.kind, ast::to_string(e.type1), ast::to_string(e.type2)};
    }
    Values operator()(const te::InvalidDimension& e) const { return {e.expected, ast::to_string(e.dim)}; }
    Values operator()(const te::NotSubscriptable& e) const { return {ast::to_string(e.type_)}; }
    // Two of the four values are counts taken from the vectors, matching the row's unnamed fields.
    // Two shape entries and three subscripts give "the array has 2 dimension(s)" and "3
    // subscript(s) were given".
    Values operator()(const te::DimensionMismatch& e) const {
        return {std::to_string(e.shape.size()), shape_text(e.shape), std::to_string(e.subscript.size()),
                type_list_text(e.subscript)};
    }
    Values operator()(const te::FirstDimensionMismatch& e) const {
        return {std::to_string(e.expected), std::to_string(e.actual)};
    }
    Values operator()(const te::InvalidAxis& e) const { return {std::to_string(e.axis), std::to_string(e.ndim)}; }
    Values operator()(const te::DuplicateAxis& e) const { return {std::to_string(e.axis)}; }
    Values operator()(const te::Impossible& e) const { return {e.message}; }
    // Domain and codomain are boxes and are dereferenced here, so both must be set when the error
    // is raised.
    Values operator()(const te::CouldNotInferFunction& e) const {
        return {ast::to_string(*e.domain), ast::to_string(*e.codomain)};
    }
    Values operator()(const te::DanglingFVarInPattern& e) const {
        return {std::string(e.name.str()), ast::to_string(*e.pattern)};
    }
};

// A wrapped conversion error has no row in TOVELIN_TYPE_ERRORS, so its name has to be given
// separately.
std::string_view wrapped_name(const ast::ConversionError&) { return "ConversionError"; }

}  // namespace

// The constructors that follow are generated from the error list, matching the declarations in the
// class. A new row therefore also needs a struct in te and an overload in FieldValues.
TOVELIN_DEFINE_SPECIAL_MEMBERS(TypeErrorMessage)

#define TOVELIN_TE_CONSTRUCTOR(name, ...) \
    TypeErrorMessage::TypeErrorMessage(te::name e) : error(std::move(e)) {}
TOVELIN_TYPE_ERRORS(TOVELIN_TE_CONSTRUCTOR)
#undef TOVELIN_TE_CONSTRUCTOR
TypeErrorMessage::TypeErrorMessage(ast::ConversionError e) : error(std::move(e)) {}

// The accessor for the exception kind is left out of this expansion because it is written by hand
// below.
TOVELIN_DEFINE_ERROR_ACCESSORS_BUT_KIND(TypeErrorMessage, kRows, FieldValues)

ExceptionKind TypeErrorMessage::exception_kind() const {
    // A listed variant answers with the kind in its row. A wrapped conversion error has no row
    // here and takes the second lambda, which reports TypeError whatever kind that error has of
    // its own.
    return visit_error_row(
        kRows, error, [](const ErrorCodeEntry& row, const auto&) { return row.exception_kind; },
        [](const ast::ConversionError&) { return ExceptionKind::TypeError; });
}

// The expression is printed at once and only the text is kept, so the error does not hold on to
// the expression.
MismatchedTerm mismatched_term(const TExprBox& e, ast::SourceSpan span) {
    return MismatchedTerm{ast::to_string(e), std::move(span)};
}
MismatchedTerm mismatched_term(const UExprBox& e, ast::SourceSpan span) {
    return MismatchedTerm{ast::to_string(e), std::move(span)};
}

}  // namespace tovelin::typing
