// typing/type_error.cpp - catalogue rows of type errors, and their codes and messages.
#include "typing/type_error.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "ast/print.h"
#include "typing/display_lists.h"

namespace tovelin::typing {

namespace {

#define TOVELIN_TE_ROW(name, number, fields, tmpl, title, internal) \
    TOVELIN_ERROR_ROW("TE", "TypeErrorMessage", name, number, fields, tmpl, title, internal),
constexpr ErrorCodeEntry kRows[] = {TOVELIN_TYPE_ERRORS(TOVELIN_TE_ROW)};
#undef TOVELIN_TE_ROW
TOVELIN_REGISTER_ERROR_ROWS(kRows);

// The row of each variant of the catalogue.
enum class Row : size_t {
#define TOVELIN_TE_ROW_NAME(name, ...) name,
    TOVELIN_TYPE_ERRORS(TOVELIN_TE_ROW_NAME)
#undef TOVELIN_TE_ROW_NAME
};
template <typename V>
constexpr size_t kRowOf = SIZE_MAX;
#define TOVELIN_TE_ROW_OF(name, ...) \
    template <>                      \
    constexpr size_t kRowOf<te::name> = static_cast<size_t>(Row::name);
TOVELIN_TYPE_ERRORS(TOVELIN_TE_ROW_OF)
#undef TOVELIN_TE_ROW_OF

//! The row of the variant held, or null for a wrapped conversion error.
const ErrorCodeEntry* row_of(const TypeErrorMessage& m) {
    return std::visit(
        [](const auto& v) -> const ErrorCodeEntry* {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ast::ConversionError>) {
                return nullptr;
            } else {
                return &kRows[kRowOf<V>];
            }
        },
        m.error);
}

using Values = std::vector<std::string>;

std::string bvar_text(const ast::BoundVar& v) { return fmt::format("bvar({})", v.binder_index); }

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
    Values operator()(const te::TypeMismatch& e) const {
        std::string on_term = e.term ? fmt::format(" on an expression `{}`", e.term->rendered) : std::string();
        return {e.actual, e.expected, std::move(on_term)};
    }
    Values operator()(const te::UnboundVariable& e) const { return {std::string(e.name.str())}; }
    Values operator()(const te::CouldNotInferType& e) const { return {any_expr_text(e.expr)}; }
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
    Values operator()(const te::InstanceNotFound& e) const { return {e.kind, ast::to_string(e.type_)}; }
    Values operator()(const te::BinaryInstanceNotFound& e) const {
        return {e.kind, ast::to_string(e.type1), ast::to_string(e.type2)};
    }
    Values operator()(const te::InvalidDimension& e) const { return {e.expected, ast::to_string(e.dim)}; }
    Values operator()(const te::NotSubscriptable& e) const { return {ast::to_string(e.type_)}; }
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
    Values operator()(const te::CouldNotInferFunction& e) const {
        return {ast::to_string(*e.domain), ast::to_string(*e.codomain)};
    }
    Values operator()(const te::DanglingFVarInPattern& e) const {
        return {std::string(e.name.str()), ast::to_string(*e.pattern)};
    }
    Values operator()(const ast::ConversionError&) const { return {}; }
};

}  // namespace

TOVELIN_DEFINE_SPECIAL_MEMBERS(TypeErrorMessage)

ErrorCode TypeErrorMessage::code() const {
    if (const ErrorCodeEntry* row = row_of(*this)) return row->code();
    return std::get<ast::ConversionError>(error).code();
}

std::string TypeErrorMessage::message() const {
    if (const ErrorCodeEntry* row = row_of(*this)) return row->render(std::visit(FieldValues{}, error));
    return std::get<ast::ConversionError>(error).message();
}

bool TypeErrorMessage::is_internal() const {
    const ErrorCodeEntry* row = row_of(*this);
    return row && row->internal;
}

std::string_view TypeErrorMessage::variant_name() const {
    const ErrorCodeEntry* row = row_of(*this);
    return row ? std::string_view(row->variant_name) : std::string_view("ConversionError");
}

MismatchedTerm mismatched_term(const TExprBox& e, ast::SourceSpan span) {
    return MismatchedTerm{ast::to_string(e), std::move(span)};
}
MismatchedTerm mismatched_term(const UExprBox& e, ast::SourceSpan span) {
    return MismatchedTerm{ast::to_string(e), std::move(span)};
}

}  // namespace tovelin::typing
