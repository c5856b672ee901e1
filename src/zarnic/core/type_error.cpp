// zarnic/core/type_error.cpp - messages of type errors.
#include "zarnic/core/type_error.h"

#include <fmt/format.h>

#include "common/internal_error.h"
#include "zarnic/core/type_constraint.h"

namespace tovelin::zarnic::core {

namespace te = type_errors;

std::string_view context_name(PrimitiveContext ctx) {
    switch (ctx) {
        case PrimitiveContext::Pure: return "Pure";
        case PrimitiveContext::Write: return "Write";
        case PrimitiveContext::Read: return "Read";
        case PrimitiveContext::Full: return "Full";
    }
    throw InternalError("internal error: unknown primitive context");
}

namespace {

std::string sort_names(const std::vector<SortRef>& sorts) {
    std::string out;
    for (size_t i = 0; i < sorts.size(); ++i) {
        if (i > 0) out += ", ";
        out += sorts[i]->name();
    }
    return out;
}

std::string at(const RuleSpan& span, std::string_view text) { return span.to_string() + "\n" + std::string(text); }

struct MessageOf {
    std::string operator()(const te::Arity& e) const {
        return at(e.expr.span(), fmt::format("Arity mismatch, expected {} args: {}", e.expected, expr_text(e.expr)));
    }
    std::string operator()(const te::Mismatch& e) const {
        return at(e.expr.span(), fmt::format(" Expect expression {} to have type {}, but get type {}",
                                             expr_text(e.expr), e.expected->name(), e.actual->name()));
    }
    std::string operator()(const te::Unbound& e) const { return at(e.span, "Unbound symbol " + e.name); }
    std::string operator()(const te::Ungrounded& e) const {
        return at(e.span, "Variable " + e.name +
                              " is ungrounded. A variable is grounded when it appears as an argument to a "
                              "constructor or function in the query, not just under primitives or equalities.");
    }
    std::string operator()(const te::UndefinedSort& e) const { return at(e.span, "Undefined sort " + e.name); }
    std::string operator()(const te::UnboundFunction& e) const { return at(e.span, "Unbound function " + e.name); }
    std::string operator()(const te::ProveExistsRequiresConstructor& e) const {
        return at(e.span, "prove-exists requires constructor function, but " + e.name + " is not a constructor");
    }
    std::string operator()(const te::FunctionAlreadyBound& e) const {
        return at(e.span, "Function already bound " + e.name);
    }
    std::string operator()(const te::SortAlreadyBound& e) const {
        return at(e.span, "Sort " + e.name + " already declared.");
    }
    std::string operator()(const te::PrimitiveAlreadyBound& e) const {
        return at(e.span, "Primitive " + e.name + " already declared.");
    }
    std::string operator()(const te::FunctionTypeMismatch& e) const {
        return fmt::format("Function type mismatch: expected {} => {}, actual {} => {}",
                           sort_names(e.expected_inputs), e.expected_output->name(), sort_names(e.actual_inputs),
                           e.actual_output->name());
    }
    std::string operator()(const te::PresortNotFound& e) const {
        return at(e.span, "Presort " + e.name + " not found.");
    }
    std::string operator()(const te::BadPresortArguments& e) const {
        return at(e.span, "Invalid arguments to sort constructor `" + e.name + "`");
    }
    std::string operator()(const te::InferenceFailure& e) const {
        return at(e.expr.span(), "Failed to infer a type for: " + expr_text(e.expr));
    }
    std::string operator()(const te::AlreadyDefined& e) const {
        return at(e.span, "Variable " + e.name + " was already defined");
    }
    std::string operator()(const te::ConstructorOutputNotSort& e) const {
        return at(e.span, "The output type of constructor function " + e.name + " must be sort");
    }
    std::string operator()(const te::LookupInRuleDisallowed& e) const {
        return at(e.span, "Value lookup of non-constructor function " + e.name + " in rule is disallowed.");
    }
    std::string operator()(const te::SetConstructorDisallowed& e) const {
        return at(e.span, "Cannot set constructor " + e.name + ". Use `union` instead or declare " + e.name +
                              " as a function.");
    }
    std::string operator()(const te::AllAlternativeFailed& e) const {
        std::string out = "All alternative definitions considered failed\n";
        for (const TypeError& inner : e.errors) out += "  " + inner.message() + "\n";
        return out;
    }
    std::string operator()(const te::NonEqsortUnion& e) const {
        return at(e.span, "Cannot union values of sort " + std::string(e.sort->name()));
    }
    std::string operator()(const te::NonUnionableSort& e) const {
        return at(e.span, "Cannot union values of sort " + std::string(e.sort->name()) +
                              " because it is marked as non-unionable (e.g. from a relation)");
    }
    std::string operator()(const te::TermConstructorNoInputs& e) const {
        return at(e.span, "View table " + e.name +
                              " with :internal-term-constructor must have at least one input (the e-class).");
    }
    std::string operator()(const te::NonGlobalPrefixed& e) const {
        return at(e.span, "Non-global variable `" + e.name + "` must not start with `$`.");
    }
    std::string operator()(const te::GlobalMissingPrefix& e) const {
        return at(e.span, "Global `" + e.name + "` must start with `$`.");
    }
    std::string operator()(const te::AmbiguousPrimitive& e) const {
        return at(e.span, fmt::format("Ambiguous primitive resolution for `{}` in {} context: multiple registered "
                                      "primitives match the same signature.",
                                      e.name, context_name(e.ctx)));
    }
    std::string operator()(const te::UnresolvedPrimitive& e) const {
        return at(e.span, fmt::format("No resolution for `{}` in {} context.", e.name, context_name(e.ctx)));
    }
};

}  // namespace

std::string TypeError::message() const { return std::visit(MessageOf{}, *m_error); }

std::string describe_function_mismatch(const FunctionMismatch& m) {
    auto list = [](const std::vector<SortRef>& sorts) {
        std::string out = "[";
        for (size_t i = 0; i < sorts.size(); ++i) out += (i ? ", " : "") + std::string(sorts[i]->name());
        return out + "]";
    };
    const te::FunctionTypeMismatch& t = *m.types;
    return "FunctionMismatch { expected_input: " + list(t.expected_inputs) +
           ", expected_output: " + std::string(t.expected_output->name()) + ", actual_input: " +
           list(t.actual_inputs) + ", actual_output: " + std::string(t.actual_output->name()) + " }";
}

}  // namespace tovelin::zarnic::core
