// model/problem/namespace_error.cpp - catalogue rows of name errors, their field values and accessors.
#include "model/problem/namespace_error.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ast/print.h"
#include "common/name_list_text.h"

namespace tovelin::model {

namespace {

// Turns each name error into the values its message template needs. The X-macro list in the header
// supplies the rows here, the constructors and the accessors, so a new variant also needs an
// overload in NamespaceFields. That overload must return one value per field of its row, in row
// order, as most placeholders in the templates are unnamed.
constexpr auto kNamespaceRows = TOVELIN_ERROR_ROWS("MD", "NamespaceErrorMessage", TOVELIN_NAMESPACE_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kNamespaceRows);

using Values = ErrorFieldValues;

//! Names sorted by their bytes, joined by ", " (the label list of an undefined label).
std::string sorted_names(const std::vector<Symbol>& names) {
    // Sorting works on a separate list of texts, so the error keeps its symbols in their own
    // order.
    std::vector<std::string_view> texts;
    texts.reserve(names.size());
    for (Symbol s : names) texts.push_back(s.str());
    std::sort(texts.begin(), texts.end());
    return fmt::format("{}", fmt::join(texts, ", "));
}

//! The values of a variant's fields, in the order its row names them.
struct NamespaceFields {
    Values operator()(const NamespaceError::UndefinedParameter& u) const {
        return {std::string(u.name.str()), engine::format_name_list(u.decision_vars),
                engine::format_name_list(u.placeholders), engine::format_name_list(u.named_exprs),
                engine::format_name_list(u.category_labels)};
    }
    Values operator()(const NamespaceError::ConflictingName& c) const {
        std::string of_type;
        // The value brings its own leading space because the template joins kind and type
        // directly. Without a type it stays empty, and the message reads "already used by a
        // category label."
        if (c.type_) of_type.append(" of type `").append(ast::to_string(c.type_->inner)).append("`");
        return {std::string(c.name.str()), kind_text(c.kind), std::move(of_type)};
    }
    Values operator()(const NamespaceError::UndefinedCategoryLabel& l) const {
        return {std::string(l.name.str()), sorted_names(l.labels)};
    }
};

}  // namespace

const char* kind_text(DeclarationKind k) {
    switch (k) {
        case DeclarationKind::DecisionVariable: return "decision variable";
        case DeclarationKind::Placeholder: return "placeholder";
        case DeclarationKind::NamedExpr: return "named expression";
        case DeclarationKind::CategoryLabel: return "category label";
    }
    // Reached only with a value outside the four enumerators.
    return "placeholder";
}

TOVELIN_DEFINE_SPECIAL_MEMBERS(NamespaceError)

#define TOVELIN_NAMESPACE_CONSTRUCTOR(name, ...) \
    NamespaceError::NamespaceError(name e) : error(std::move(e)) {}
TOVELIN_NAMESPACE_ERRORS(TOVELIN_NAMESPACE_CONSTRUCTOR)
#undef TOVELIN_NAMESPACE_CONSTRUCTOR

TOVELIN_DEFINE_ERROR_ACCESSORS(NamespaceError, kNamespaceRows, NamespaceFields)

}  // namespace tovelin::model
