// typing/type_error.cpp - messages, codes and catalogue entries of type errors.
#include "typing/type_error.h"

#include <fmt/format.h>

#include "ast/print.h"
#include "typing/display_lists.h"

namespace tovelin::typing {

#define TOVELIN_TE_REGISTER(name, code, tmpl, title, internal) \
    TOVELIN_REGISTER_ERROR_CODE("TE", "TypeErrorMessage", #name, tmpl, title, code, internal);
TOVELIN_TYPE_ERRORS(TOVELIN_TE_REGISTER)
#undef TOVELIN_TE_REGISTER

namespace {

struct CatalogueRow {
    std::string_view name;
    uint32_t code;
    bool internal;
};

constexpr CatalogueRow kRows[] = {
#define TOVELIN_TE_ROW(name, code, tmpl, title, internal) {#name, code, internal},
    TOVELIN_TYPE_ERRORS(TOVELIN_TE_ROW)
#undef TOVELIN_TE_ROW
};
constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

std::string bvar_text(const ast::BoundVar& v) { return fmt::format("bvar({})", v.binder_index); }

std::string any_expr_text(const AnyPhaseExpr& e) {
    return std::visit([](const auto& rc) { return ast::to_string(*rc); }, e);
}

struct MessageText {
    std::string operator()(const te::DanglingBoundVar& e) const {
        return fmt::format(
            "Internal error: dangling bound variable `{}` remains in the expression during type checking.",
            bvar_text(e.bvar));
    }
    std::string operator()(const te::LenAtExceedsDimension& e) const {
        return fmt::format("`len_at({})` is out of range: the array with shape {} has no axis {}", e.index,
                           shape_text(e.shape), e.index);
    }
    std::string operator()(const te::NonZeroLenAtJagged& e) const {
        return fmt::format(
            "`len_at({})` is not allowed on a jagged array; only `len_at(0)` is supported.\n\nPossible fix: to get "
            "inner lengths, subscript the array first.",
            e.index);
    }
    std::string operator()(const te::ShapeNotSupportedForJagged&) const {
        return "Cannot call `.shape()` on jagged arrays.\n\nPossible fix: use `.len_at(0)` to get the length of the "
               "first dimension.";
    }
    std::string operator()(const te::TypeMismatch& e) const {
        std::string suffix = e.term ? fmt::format(" on an expression `{}`", e.term->rendered) : std::string();
        return fmt::format("Could not match actual type `{}` with expected `{}`{}", e.actual, e.expected, suffix);
    }
    std::string operator()(const te::UnboundVariable& e) const {
        return fmt::format("Unbound variable `{}`.\n\nPossible fix: define it in the problem before using it.",
                           e.name.str());
    }
    std::string operator()(const te::CouldNotInferType& e) const {
        return fmt::format(
            "Could not infer the type of `{}`.\n\nPossible fix: use it in a context that determines its type (for "
            "example, apply the function to a concrete set or domain).",
            any_expr_text(e.expr));
    }
    std::string operator()(const te::CouldNotInferEmptyListType&) const {
        return "Could not infer the element type of an empty list.\n\nPossible fix: annotate the expected type or "
               "use a non-empty list.";
    }
    std::string operator()(const te::CouldNotInferEmptyDictType&) const {
        return "Could not infer the key/value types of an empty dict.\n\nPossible fix: annotate the expected type or "
               "use a non-empty dict.";
    }
    std::string operator()(const te::IncompatibleTypesForList& e) const {
        return fmt::format(
            "Elements of the list `{}` have incompatible types `{}`; all elements must share a common type",
            expr_list_text(e.expr), type_list_text(e.types));
    }
    std::string operator()(const te::IncompatibleTypesForDict& e) const {
        return fmt::format(
            "Entries of the dict `{}` have incompatible types `{}`.\n\nAll keys and all values must share common "
            "types.",
            dict_entries_text(e.expr), type_pairs_text(e.types));
    }
    std::string operator()(const te::IncompatibleTypes& e) const {
        return fmt::format("Incompatible types: `{}` and `{}`", ast::to_string(e.type1), ast::to_string(e.type2));
    }
    std::string operator()(const te::ExpectedFunction& e) const {
        std::string args;
        if (!e.arg_types.empty()) {
            args = fmt::format(" applied to argument(s) of type `{}`", reversed_type_list_text(e.arg_types));
        }
        return fmt::format(
            "Expected a function, but got {}{}.\n\nPossible fix: pass a function (e.g. a lambda), or remove the extra "
            "argument(s).",
            e.got, args);
    }
    std::string operator()(const te::ExpectedDict& e) const {
        return fmt::format("Expected a dict type for `{}`, but got `{}`", ast::to_string(e.expression),
                           ast::to_string(e.ty));
    }
    std::string operator()(const te::InstanceNotFound& e) const {
        return fmt::format("`{}` is not supported for type `{}`", e.kind, ast::to_string(e.type_));
    }
    std::string operator()(const te::BinaryInstanceNotFound& e) const {
        return fmt::format("`{}` is not supported between types `{}` and `{}`", e.kind, ast::to_string(e.type1),
                           ast::to_string(e.type2));
    }
    std::string operator()(const te::InvalidDimension& e) const {
        return fmt::format("Invalid dimension: expected {} not involving decision variables, but got `{}`", e.expected,
                           ast::to_string(e.dim));
    }
    std::string operator()(const te::NotSubscriptable& e) const {
        return fmt::format(
            "An expression of type `{}` cannot be subscripted.\n\nOnly tensors, jagged arrays, tuples, and dicts "
            "support subscripts.",
            ast::to_string(e.type_));
    }
    std::string operator()(const te::DimensionMismatch& e) const {
        return fmt::format(
            "Too many subscripts: the array has {} dimension(s) (shape `[{}]`), but {} subscript(s) were given "
            "(types: `{}`).\n\nPossible fix: give the array at most one subscript per dimension.",
            e.shape.size(), shape_text(e.shape), e.subscript.size(), type_list_text(e.subscript));
    }
    std::string operator()(const te::FirstDimensionMismatch& e) const {
        return fmt::format("The tensor literal must have {} element(s) along its first dimension, but has {}",
                           e.expected, e.actual);
    }
    std::string operator()(const te::InvalidAxis& e) const {
        return fmt::format("Invalid axis {}: the array has only {} dimension(s)", e.axis, e.ndim);
    }
    std::string operator()(const te::DuplicateAxis& e) const {
        return fmt::format("Axis {} is specified more than once", e.axis);
    }
    std::string operator()(const te::Impossible& e) const { return fmt::format("Internal error: {}.", e.message); }
    std::string operator()(const te::CouldNotInferFunction& e) const {
        return fmt::format(
            "Internal error: could not infer the function supertype of `{} -> {}` because no information about the "
            "argument type is available.",
            ast::to_string(*e.domain), ast::to_string(*e.codomain));
    }
    std::string operator()(const te::DanglingFVarInPattern& e) const {
        return fmt::format("Internal error: dangling free variable `{}` found in pattern `{}`.", e.name.str(),
                           ast::to_string(*e.pattern));
    }
    std::string operator()(const ast::ConversionError& e) const { return e.message(); }
};

}  // namespace

ErrorCode TypeErrorMessage::code() const {
    if (const auto* c = std::get_if<ast::ConversionError>(&error)) return c->code();
    return ErrorCode{"TE", kRows[error.index()].code};
}

std::string TypeErrorMessage::message() const { return std::visit(MessageText{}, error); }

bool TypeErrorMessage::is_internal() const {
    return error.index() < kRowCount && kRows[error.index()].internal;
}

std::string_view TypeErrorMessage::variant_name() const {
    if (error.index() < kRowCount) return kRows[error.index()].name;
    return "ConversionError";
}

MismatchedTerm mismatched_term(const TExprBox& e, ast::SrcSpan span) {
    return MismatchedTerm{ast::to_string(e), std::move(span)};
}
MismatchedTerm mismatched_term(const UExprBox& e, ast::SrcSpan span) {
    return MismatchedTerm{ast::to_string(e), std::move(span)};
}

}  // namespace tovelin::typing
