// model/problem/errors.cpp - texts, codes and catalogue entries of the model's errors.
#include "model/problem/errors.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "ast/print.h"
#include "model/text/texts.h"
#include "typing/type_error.h"

namespace tovelin::model {

TOVELIN_DEFINE_SPECIAL_MEMBERS(NamespaceError)
TOVELIN_DEFINE_SPECIAL_MEMBERS(ModelErrorMessage)
TOVELIN_DEFINE_SPECIAL_MEMBERS(ModelFrame)

// X(variant, number, (field names), message template, title)
#define TOVELIN_MODEL_ERRORS(X)                                                                                        \
    X(InconsistentDimensionAndShape, 0, ("name", "dim", ""),                                                           \
      "Dimension mismatch: placeholder `{name}` is declared to be of dimension {dim}, but given inconsistent shape "   \
      "[{}]", "Dimension and shape mismatch")                                                                          \
    X(ConflictingPlaceholderParameters, 1, ("name", "", ""),                                                           \
      "Conflicting placeholder parameters for `{name}`.\n\nCannot specify both dict-related parameters ({}) and "      \
      "array-related parameters ({}).", "Conflicting placeholder parameters")                                          \
    X(ConflictingDecisionVariableParameters, 2, ("name"),                                                              \
      "Conflicting decision variable parameters for `{name}`.\n\nCannot specify both `dict_keys` and `shape`.",        \
      "Conflicting decision variable parameters")                                                                      \
    X(NestedConstraintNotSupported, 3, (),                                                                             \
      "Nested comparisons are not supported in constraints yet.\n\nA constraint must be a single `<=`, `>=`, or "      \
      "`==` comparison.", "Nested comparison in a constraint")                                                         \
    X(JaggedArrayConstraintNotSupported, 4, (),                                                                        \
      "Constraints comparing jagged arrays are not supported.\n\nPossible fix: compare regular arrays or scalar "      \
      "elements instead.", "Jagged array constraint not supported")                                                    \
    X(ConflictingConstraintDefinition, 5, ("name", "existing", "existing_loc", "new", "new_loc"),                      \
      "Constraint `{name}` has a conflicting definition.\n\n  existing: {existing}\n      defined at: "                \
      "{existing_loc}\n  new: {new}\n      defined at: {new_loc}\n\nPossible fix: use a unique name or make the "      \
      "definitions identical.", "Conflicting constraint definition")                                                   \
    X(InconsistentConstraintDimension, 6, ("name", "expected_dim", "actual_dim"),                                      \
      "Constraint `{name}` is defined again with a different number of subscripts.\n\nThe existing definition uses "   \
      "{expected_dim} subscript(s), but the new one uses {actual_dim}.\n\nPossible fix: give every definition of "     \
      "`{name}` the same number of subscripts, or use a different constraint name.",                                   \
      "Inconsistent constraint dimensions")                                                                            \
    X(ConstraintMustBeComparison, 7, ("expression"),                                                                   \
      "A constraint must be defined by a comparison expression such as `x + y <= b`, but got "                         \
      "`{expression}`.\n\nPossible fix: write the constraint as a `<=`, `>=`, or `==` comparison.",                    \
      "Constraint expression is not a comparison")                                                                     \
    X(NamedExprNotVeskStorable, 8, ("name", "type_name"),                                                              \
      "The named expression `{name}` has type `{type_name}`, which cannot be stored as an VESK "                       \
      "NamedFunction.\n\nOnly the following types can be stored:\n  - numeric scalars\n  - tensors of numeric "        \
      "scalars\n  - dicts of numeric scalars with a fully known key set\n\nPossible fix: pass `save_in_vesk=False` "   \
      "or change the definition to a supported type.", "Named expression cannot be saved in the VESK output")          \
    X(InvalidNonFiniteBound, 9, ("bound", "name", "value"),                                                            \
      "The {bound} bound of decision variable `{name}` is `{value}`, which is not a valid {bound} bound.\n\n`NaN` "    \
      "is never a valid bound. `+inf` is only valid as an upper bound and `-inf` is only valid as a lower "            \
      "bound.\n\nPossible fix: use a finite {bound} bound.", "Invalid non-finite decision variable bound")

#define TOVELIN_NAMESPACE_ERRORS(X)                                                                                    \
    X(UndefinedParameter, 100, ("name", "", "", "", ""),                                                               \
      "No placeholder, named expression, decision variable, or category label named `{name}` is "                      \
      "defined.\n\nCurrently defined names:\n  - decision variables: [{}]\n  - placeholders: [{}]\n  - named "         \
      "expressions: [{}]\n  - category labels: [{}]", "Undefined name in expression")                                  \
    X(ConflictingName, 101, ("name", "kind", ""),                                                                      \
      "The name `{name}` is already used by a {kind}{}.\n\nPossible fix: choose a different name.",                    \
      "Name already in use")                                                                                           \
    X(UndefinedCategoryLabel, 102, ("name", ""), "Undefined category label `{name}`; available category labels: [{}]", \
      "Undefined category label")

namespace {

#define TOVELIN_MODEL_ROW(name, number, fields, tmpl, title) \
    TOVELIN_ERROR_ROW("MD", "ModelErrorMessage", name, number, fields, tmpl, title, false),
#define TOVELIN_NAMESPACE_ROW(name, number, fields, tmpl, title) \
    TOVELIN_ERROR_ROW("MD", "NamespaceErrorMessage", name, number, fields, tmpl, title, false),
constexpr ErrorCodeEntry kModelRows[] = {TOVELIN_MODEL_ERRORS(TOVELIN_MODEL_ROW)};
constexpr ErrorCodeEntry kNamespaceRows[] = {TOVELIN_NAMESPACE_ERRORS(TOVELIN_NAMESPACE_ROW)};
#undef TOVELIN_MODEL_ROW
#undef TOVELIN_NAMESPACE_ROW
TOVELIN_REGISTER_ERROR_ROWS(kModelRows);
TOVELIN_REGISTER_ERROR_ROWS(kNamespaceRows);

// The row of each variant with a message of its own; wrapped errors have none.
enum class ModelRow : size_t {
#define TOVELIN_ROW_NAME(name, ...) name,
    TOVELIN_MODEL_ERRORS(TOVELIN_ROW_NAME)
};
enum class NamespaceRow : size_t { TOVELIN_NAMESPACE_ERRORS(TOVELIN_ROW_NAME) };
#undef TOVELIN_ROW_NAME
template <typename V>
constexpr const ErrorCodeEntry* kRowOf = nullptr;
#define TOVELIN_MODEL_ROW_OF(name, ...) \
    template <>                         \
    constexpr const ErrorCodeEntry* kRowOf<ModelErrorMessage::name> = &kModelRows[static_cast<size_t>(ModelRow::name)];
#define TOVELIN_NAMESPACE_ROW_OF(name, ...)                               \
    template <>                                                           \
    constexpr const ErrorCodeEntry* kRowOf<NamespaceError::name> = \
        &kNamespaceRows[static_cast<size_t>(NamespaceRow::name)];
TOVELIN_MODEL_ERRORS(TOVELIN_MODEL_ROW_OF)
TOVELIN_NAMESPACE_ERRORS(TOVELIN_NAMESPACE_ROW_OF)
#undef TOVELIN_MODEL_ROW_OF
#undef TOVELIN_NAMESPACE_ROW_OF

using Values = std::vector<std::string>;

//! Names sorted by their bytes, joined by ", ".
std::string sorted_names(const std::vector<Symbol>& names) {
    std::vector<std::string_view> texts;
    texts.reserve(names.size());
    for (Symbol s : names) texts.push_back(s.str());
    std::sort(texts.begin(), texts.end());
    return fmt::format("{}", fmt::join(texts, ", "));
}

std::string joined(const std::vector<std::string>& xs) { return fmt::format("{}", fmt::join(xs, ", ")); }

std::string shape_text(const std::vector<UExprBox>& shape) {
    std::string out;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) out.append(", ");
        out.append(ast::to_string(shape[i]));
    }
    return out;
}

//! The values of a variant's fields, in the order its row names them.
struct FieldValues {
    Values operator()(const NamespaceError::UndefinedParameter& u) const {
        return {std::string(u.name.str()), sorted_names(u.decision_vars), sorted_names(u.placeholders),
                sorted_names(u.named_exprs), sorted_names(u.category_labels)};
    }
    Values operator()(const NamespaceError::ConflictingName& c) const {
        std::string of_type;
        if (c.type_) of_type.append(" of type `").append(ast::to_string(c.type_->inner)).append("`");
        return {std::string(c.name.str()), kind_text(c.kind), std::move(of_type)};
    }
    Values operator()(const NamespaceError::UndefinedCategoryLabel& l) const {
        return {std::string(l.name.str()), sorted_names(l.labels)};
    }
    Values operator()(const ModelErrorMessage::InconsistentDimensionAndShape& e) const {
        return {std::string(e.name.str()), std::to_string(e.dim), shape_text(e.shape)};
    }
    Values operator()(const ModelErrorMessage::ConflictingPlaceholderParameters& e) const {
        return {std::string(e.name.str()), joined(e.dict_params), joined(e.array_params)};
    }
    Values operator()(const ModelErrorMessage::ConflictingDecisionVariableParameters& e) const {
        return {std::string(e.name.str())};
    }
    Values operator()(const ModelErrorMessage::NestedConstraintNotSupported&) const { return {}; }
    Values operator()(const ModelErrorMessage::JaggedArrayConstraintNotSupported&) const { return {}; }
    Values operator()(const ModelErrorMessage::ConflictingConstraintDefinition& e) const {
        return {e.name, constraint_text(*e.existing), span_text(e.existing_loc), constraint_text(*e.new_),
                span_text(e.new_loc)};
    }
    Values operator()(const ModelErrorMessage::InconsistentConstraintDimension& e) const {
        return {e.name, std::to_string(e.expected_dim), std::to_string(e.actual_dim)};
    }
    Values operator()(const ModelErrorMessage::ConstraintMustBeComparison& e) const { return {e.expression}; }
    Values operator()(const ModelErrorMessage::NamedExprNotVeskStorable& e) const { return {e.name, e.type_name}; }
    Values operator()(const ModelErrorMessage::InvalidNonFiniteBound& e) const {
        return {e.bound, std::string(e.name.str()), e.value};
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
    return "placeholder";
}

ErrorCode NamespaceError::code() const {
    return std::visit([](const auto& v) { return kRowOf<std::decay_t<decltype(v)>>->code(); }, error);
}

std::string NamespaceError::message() const {
    return std::visit(
        [](const auto& v) { return kRowOf<std::decay_t<decltype(v)>>->render(FieldValues{}(v)); }, error);
}

ErrorCode ModelErrorMessage::code() const {
    return std::visit(
        [](const auto& v) -> ErrorCode {
            using V = std::decay_t<decltype(v)>;
            if constexpr (kRowOf<V> != nullptr) {
                return kRowOf<V>->code();
            } else if constexpr (std::is_same_v<V, ZarnicFailure>) {
                return ErrorCode{"IE", v.variant_index, Severity::Error};
            } else {
                return v.code();
            }
        },
        error);
}

ExceptionKind ModelErrorMessage::exception_kind() const {
    using K = ExceptionKind;
    return std::visit(
        [](const auto& v) -> ExceptionKind {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ConflictingPlaceholderParameters> ||
                          std::is_same_v<V, ConflictingDecisionVariableParameters> ||
                          std::is_same_v<V, ConstraintMustBeComparison> || std::is_same_v<V, InvalidNonFiniteBound>) {
                return K::BuiltinValueError;
            } else if constexpr (std::is_same_v<V, NamedExprNotVeskStorable>) {
                return K::BuiltinTypeError;
            } else if constexpr (std::is_same_v<V, ZarnicFailure>) {
                return K::CompileError;
            } else if constexpr (std::is_same_v<V, typing::TypeErrorMessage>) {
                return K::TypeError;
            } else if constexpr (std::is_same_v<V, ast::ConversionError>) {
                return v.exception_kind();
            } else {
                return K::ModelingError;
            }
        },
        error);
}

std::string ModelErrorMessage::message() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (kRowOf<V> != nullptr) {
                return kRowOf<V>->render(FieldValues{}(v));
            } else if constexpr (std::is_same_v<V, ZarnicFailure>) {
                return v.message;
            } else {
                return v.message();
            }
        },
        error);
}

std::string ModelFrame::text() const {
    if (const auto* t = std::get_if<Typing>(&item)) return t->frame.text();
    std::string out = "adding constraint `";
    out.append(std::get<AddConstraint>(item).name).append("`");
    return out;
}

ast::SrcSpan ModelFrame::span() const {
    if (const auto* t = std::get_if<Typing>(&item)) return t->frame.loc();
    return std::get<AddConstraint>(item).loc;
}

ModelError lift_type_error(const typing::TypeError& e) {
    ModelError out(ModelErrorMessage(e.error()));
    for (const auto& frame : e.call_stack()) out.push_frame(ModelFrame{ModelFrame::Typing{frame}});
    return out;
}

}  // namespace tovelin::model
