// model/problem/errors.cpp - texts, codes and catalogue entries of the model's errors.
#include "model/problem/errors.h"

#include <algorithm>

#include "ast/print.h"
#include "model/text/texts.h"

namespace tovelin::model {

// X(variant, number, template, title)
#define TOVELIN_MODEL_ERRORS(X)                                                                                        \
    X(InconsistentDimensionAndShape, 0,                                                                                \
      "Dimension mismatch: placeholder `{name}` is declared to be of dimension {dim}, but given inconsistent shape "   \
      "[{}]",                                                                                                          \
      "Dimension and shape mismatch")                                                                                  \
    X(ConflictingPlaceholderParameters, 1,                                                                             \
      "Conflicting placeholder parameters for `{name}`.\n\nCannot specify both dict-related parameters ({}) and "      \
      "array-related parameters ({}).",                                                                                \
      "Conflicting placeholder parameters")                                                                            \
    X(ConflictingDecisionVariableParameters, 2,                                                                        \
      "Conflicting decision variable parameters for `{name}`.\n\nCannot specify both `dict_keys` and `shape`.",        \
      "Conflicting decision variable parameters")                                                                      \
    X(NestedConstraintNotSupported, 3,                                                                                 \
      "Nested comparisons are not supported in constraints yet.\n\nA constraint must be a single `<=`, `>=`, or `==` " \
      "comparison.",                                                                                                   \
      "Nested comparison in a constraint")                                                                             \
    X(JaggedArrayConstraintNotSupported, 4,                                                                            \
      "Constraints comparing jagged arrays are not supported.\n\nPossible fix: compare regular arrays or scalar "       \
      "elements instead.",                                                                                             \
      "Jagged array constraint not supported")                                                                         \
    X(ConflictingConstraintDefinition, 5,                                                                              \
      "Constraint `{name}` has a conflicting definition.\n\n  existing: {existing}\n      defined at: "                \
      "{existing_loc}\n  new: {new}\n      defined at: {new_loc}\n\nPossible fix: use a unique name or make the "      \
      "definitions identical.",                                                                                        \
      "Conflicting constraint definition")                                                                             \
    X(InconsistentConstraintDimension, 6,                                                                              \
      "Constraint `{name}` is defined again with a different number of subscripts.\n\nThe existing definition uses "   \
      "{expected_dim} subscript(s), but the new one uses {actual_dim}.\n\nPossible fix: give every definition of "      \
      "`{name}` the same number of subscripts, or use a different constraint name.",                                   \
      "Inconsistent constraint dimensions")                                                                            \
    X(ConstraintMustBeComparison, 7,                                                                                   \
      "A constraint must be defined by a comparison expression such as `x + y <= b`, but got `{expression}`.\n\n"      \
      "Possible fix: write the constraint as a `<=`, `>=`, or `==` comparison.",                                       \
      "Constraint expression is not a comparison")                                                                     \
    X(NamedExprNotVeskStorable, 8,                                                                                     \
      "The named expression `{name}` has type `{type_name}`, which cannot be stored as an VESK NamedFunction.\n\n"     \
      "Only the following types can be stored:\n  - numeric scalars\n  - tensors of numeric scalars\n  - dicts of "     \
      "numeric scalars with a fully known key set\n\nPossible fix: pass `save_in_vesk=False` or change the "           \
      "definition to a supported type.",                                                                               \
      "Named expression cannot be saved in the VESK output")                                                           \
    X(InvalidNonFiniteBound, 9,                                                                                        \
      "The {bound} bound of decision variable `{name}` is `{value}`, which is not a valid {bound} bound.\n\n`NaN` is " \
      "never a valid bound. `+inf` is only valid as an upper bound and `-inf` is only valid as a lower bound.\n\n"     \
      "Possible fix: use a finite {bound} bound.",                                                                     \
      "Invalid non-finite decision variable bound")

#define TOVELIN_NAMESPACE_ERRORS(X)                                                                                    \
    X(UndefinedParameter, 100,                                                                                         \
      "No placeholder, named expression, decision variable, or category label named `{name}` is defined.\n\n"          \
      "Currently defined names:\n  - decision variables: [{}]\n  - placeholders: [{}]\n  - named expressions: [{}]\n"  \
      "  - category labels: [{}]",                                                                                     \
      "Undefined name in expression")                                                                                  \
    X(ConflictingName, 101, "The name `{name}` is already used by a {kind}{}.\n\nPossible fix: choose a different name.", \
      "Name already in use")                                                                                           \
    X(UndefinedCategoryLabel, 102, "Undefined category label `{name}`; available category labels: [{}]",               \
      "Undefined category label")

namespace {
#define TOVELIN_REG_MODEL(name, number, tmpl, title) \
    TOVELIN_REGISTER_ERROR_CODE("MD", "ModelErrorMessage", #name, tmpl, title, number, false);
#define TOVELIN_REG_NAMESPACE(name, number, tmpl, title) \
    TOVELIN_REGISTER_ERROR_CODE("MD", "NamespaceErrorMessage", #name, tmpl, title, number, false);
TOVELIN_MODEL_ERRORS(TOVELIN_REG_MODEL)
TOVELIN_NAMESPACE_ERRORS(TOVELIN_REG_NAMESPACE)
#undef TOVELIN_REG_MODEL
#undef TOVELIN_REG_NAMESPACE

//! Names sorted by their bytes, joined by ", ".
std::string sorted_names(const std::vector<Symbol>& names) {
    std::vector<std::string_view> texts;
    texts.reserve(names.size());
    for (Symbol s : names) texts.push_back(s.str());
    std::sort(texts.begin(), texts.end());
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out.append(", ");
        out.append(texts[i]);
    }
    return out;
}

std::string joined(const std::vector<std::string>& xs) {
    std::string out;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (i) out.append(", ");
        out.append(xs[i]);
    }
    return out;
}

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

TypeErrorRecord type_mismatch(std::string expected, std::string actual, const std::string* term) {
    std::string message = "Could not match actual type `";
    message.append(actual).append("` with expected `").append(expected).append("`");
    if (term) message.append(" on an expression `").append(*term).append("`");
    return TypeErrorRecord{ErrorCode{"TE", 4, Severity::Error}, std::move(message), {}};
}

std::string NamespaceErrorMessage::message() const {
    std::string out;
    if (const auto* u = std::get_if<UndefinedParameter>(&error)) {
        out.append("No placeholder, named expression, decision variable, or category label named `")
            .append(u->name.str())
            .append("` is defined.\n\nCurrently defined names:\n  - decision variables: [")
            .append(sorted_names(u->decision_vars))
            .append("]\n  - placeholders: [")
            .append(sorted_names(u->placeholders))
            .append("]\n  - named expressions: [")
            .append(sorted_names(u->named_exprs))
            .append("]\n  - category labels: [")
            .append(sorted_names(u->category_labels))
            .append("]");
    } else if (const auto* c = std::get_if<ConflictingName>(&error)) {
        out.append("The name `").append(c->name.str()).append("` is already used by a ").append(kind_text(c->kind));
        if (c->type_) out.append(" of type `").append(ast::to_string(c->type_->inner)).append("`");
        out.append(".\n\nPossible fix: choose a different name.");
    } else {
        const auto& l = std::get<UndefinedCategoryLabel>(error);
        out.append("Undefined category label `")
            .append(l.name.str())
            .append("`; available category labels: [")
            .append(sorted_names(l.labels))
            .append("]");
    }
    return out;
}

ErrorCode ModelingError::code() const {
    size_t i = error.index();
    if (i < 10) return ErrorCode{"MD", static_cast<uint32_t>(i), Severity::Error};
    if (const auto* z = std::get_if<ZarnicFailure>(&error)) return ErrorCode{"IE", z->variant_index, Severity::Error};
    if (const auto* n = std::get_if<NamespaceErrorMessage>(&error)) return n->code();
    if (const auto* t = std::get_if<TypeErrorRecord>(&error)) return t->code;
    return std::get<ast::ConversionError>(error).code();
}

std::string ModelingError::message() const {
    struct Text {
        std::string operator()(const InconsistentDimensionAndShape& e) const {
            std::string shape;
            for (size_t i = 0; i < e.shape.size(); ++i) {
                if (i) shape.append(", ");
                shape.append(ast::to_string(e.shape[i]));
            }
            std::string out = "Dimension mismatch: placeholder `";
            out.append(e.name.str())
                .append("` is declared to be of dimension ")
                .append(std::to_string(e.dim))
                .append(", but given inconsistent shape [")
                .append(shape)
                .append("]");
            return out;
        }
        std::string operator()(const ConflictingPlaceholderParameters& e) const {
            std::string out = "Conflicting placeholder parameters for `";
            out.append(e.name.str())
                .append("`.\n\nCannot specify both dict-related parameters (")
                .append(joined(e.dict_params))
                .append(") and array-related parameters (")
                .append(joined(e.array_params))
                .append(").");
            return out;
        }
        std::string operator()(const ConflictingDecisionVariableParameters& e) const {
            std::string out = "Conflicting decision variable parameters for `";
            out.append(e.name.str()).append("`.\n\nCannot specify both `dict_keys` and `shape`.");
            return out;
        }
        std::string operator()(const NestedConstraintNotSupported&) const {
            return "Nested comparisons are not supported in constraints yet.\n\nA constraint must be a single `<=`, "
                   "`>=`, or `==` comparison.";
        }
        std::string operator()(const JaggedArrayConstraintNotSupported&) const {
            return "Constraints comparing jagged arrays are not supported.\n\nPossible fix: compare regular arrays or "
                   "scalar elements instead.";
        }
        std::string operator()(const ConflictingConstraintDefinition& e) const {
            std::string out = "Constraint `";
            out.append(e.name)
                .append("` has a conflicting definition.\n\n  existing: ")
                .append(constraint_text(*e.existing))
                .append("\n      defined at: ")
                .append(span_text(e.existing_loc))
                .append("\n  new: ")
                .append(constraint_text(*e.new_))
                .append("\n      defined at: ")
                .append(span_text(e.new_loc))
                .append("\n\nPossible fix: use a unique name or make the definitions identical.");
            return out;
        }
        std::string operator()(const InconsistentConstraintDimension& e) const {
            std::string out = "Constraint `";
            out.append(e.name)
                .append("` is defined again with a different number of subscripts.\n\nThe existing definition uses ")
                .append(std::to_string(e.expected_dim))
                .append(" subscript(s), but the new one uses ")
                .append(std::to_string(e.actual_dim))
                .append(".\n\nPossible fix: give every definition of `")
                .append(e.name)
                .append("` the same number of subscripts, or use a different constraint name.");
            return out;
        }
        std::string operator()(const ConstraintMustBeComparison& e) const {
            std::string out = "A constraint must be defined by a comparison expression such as `x + y <= b`, but got `";
            out.append(e.expression)
                .append("`.\n\nPossible fix: write the constraint as a `<=`, `>=`, or `==` comparison.");
            return out;
        }
        std::string operator()(const NamedExprNotVeskStorable& e) const {
            std::string out = "The named expression `";
            out.append(e.name)
                .append("` has type `")
                .append(e.type_name)
                .append("`, which cannot be stored as an VESK NamedFunction.\n\nOnly the following types can be "
                        "stored:\n  - numeric scalars\n  - tensors of numeric scalars\n  - dicts of numeric scalars "
                        "with a fully known key set\n\nPossible fix: pass `save_in_vesk=False` or change the "
                        "definition to a supported type.");
            return out;
        }
        std::string operator()(const InvalidNonFiniteBound& e) const {
            std::string out = "The ";
            out.append(e.bound)
                .append(" bound of decision variable `")
                .append(e.name.str())
                .append("` is `")
                .append(e.value)
                .append("`, which is not a valid ")
                .append(e.bound)
                .append(" bound.\n\n`NaN` is never a valid bound. `+inf` is only valid as an upper bound and `-inf` "
                        "is only valid as a lower bound.\n\nPossible fix: use a finite ")
                .append(e.bound)
                .append(" bound.");
            return out;
        }
        std::string operator()(const ZarnicFailure& e) const { return e.message; }
        std::string operator()(const NamespaceErrorMessage& e) const { return e.message(); }
        std::string operator()(const TypeErrorRecord& e) const { return e.message; }
        std::string operator()(const ast::ConversionError& e) const { return e.message(); }
    };
    return std::visit(Text{}, error);
}

std::string ModelCallstackItem::text() const {
    if (const auto* t = std::get_if<Typing>(&item)) return t->frame.text;
    std::string out = "adding constraint `";
    out.append(std::get<AddConstraint>(item).name).append("`");
    return out;
}

const ast::SrcSpan& ModelCallstackItem::span() const {
    if (const auto* t = std::get_if<Typing>(&item)) return t->frame.span;
    return std::get<AddConstraint>(item).loc;
}

ModelError lift_type_error(TypeFailure failure) {
    ModelError out{ModelingError(std::move(failure.error)), {}};
    out.call_stack.reserve(failure.call_stack.size());
    for (auto& f : failure.call_stack) out.call_stack.push_back(ModelCallstackItem{ModelCallstackItem::Typing{std::move(f)}});
    return out;
}

}  // namespace tovelin::model
