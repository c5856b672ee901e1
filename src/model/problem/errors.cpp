// model/problem/errors.cpp - catalogue rows of modelling errors, their field values and accessors, and model frames.
#include "model/problem/errors.h"

#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ast/print.h"
#include "common/visit.h"
#include "model/text/texts.h"

namespace tovelin::model {

// Implements modelling errors and the frames of their call stacks. The X-macro list of variants
// drives both the registered MD rows and the generated constructors, while FieldValues supplies
// the texts that fill a row's message. Namespace, typing and conversion errors are held whole
// beside those variants and are known by a wrapped name instead of a row. A typing error enters
// through lift_type_error, which moves its frames into model frames so that the path to the
// failure is kept.
TOVELIN_DEFINE_SPECIAL_MEMBERS(ModelErrorMessage)
TOVELIN_DEFINE_SPECIAL_MEMBERS(ModelFrame)

namespace {

constexpr auto kRows = TOVELIN_ERROR_ROWS("MD", "ModelErrorMessage", TOVELIN_MODEL_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kRows);

using Values = ErrorFieldValues;

std::string shape_text(const std::vector<UExprBox>& shape) {
    // Entries are printed and joined with commas: a shape of N and 3 gives "N, 3", and an empty
    // shape gives an empty text.
    return fmt::format("{}", fmt::join(shape | std::views::transform([](const UExprBox& e) { return ast::to_string(e); }), ", "));
}

//! The values of a variant's fields, in the order its row names them.
struct FieldValues {
    using M = ModelErrorMessage;
    // Values are matched to field names by position, so reordering a row's fields means reordering
    // the list here as well.
    Values operator()(const M::InconsistentDimensionAndShape& e) const {
        return {std::string(e.name.str()), std::to_string(e.dim), shape_text(e.shape)};
    }
    Values operator()(const M::ConflictingPlaceholderParameters& e) const {
        return {std::string(e.name.str()), fmt::format("{}", fmt::join(e.dict_params, ", ")), fmt::format("{}", fmt::join(e.array_params, ", "))};
    }
    Values operator()(const M::ConflictingDecisionVariableParameters& e) const { return {std::string(e.name.str())}; }
    Values operator()(const M::NestedConstraintNotSupported&) const { return {}; }
    Values operator()(const M::JaggedArrayConstraintNotSupported&) const { return {}; }
    Values operator()(const M::ConflictingConstraintDefinition& e) const {
        // Both constraints are dereferenced without a check, so whoever raises this error must set
        // existing and new_. Each constraint's text is followed by its own location.
        return {e.name, constraint_text(*e.existing), span_text(e.existing_loc), constraint_text(*e.new_),
                span_text(e.new_loc)};
    }
    Values operator()(const M::InconsistentConstraintDimension& e) const {
        return {e.name, std::to_string(e.expected_dim), std::to_string(e.actual_dim)};
    }
    Values operator()(const M::ConstraintMustBeComparison& e) const { return {e.expression}; }
    Values operator()(const M::NamedExprNotVeskStorable& e) const { return {e.name, e.type_name}; }
    Values operator()(const M::InvalidNonFiniteBound& e) const { return {e.bound, std::string(e.name.str()), e.value}; }
};

std::string_view wrapped_name(const NamespaceError&) { return "NamespaceError"; }
std::string_view wrapped_name(const typing::TypeErrorMessage&) { return "TypeError"; }
std::string_view wrapped_name(const ast::ConversionError&) { return "ConversionError"; }

}  // namespace

// Expands to one constructor per listed variant. A new row therefore gets its constructor here
// without further work, but still needs a FieldValues overload written by hand.
#define TOVELIN_MODEL_CONSTRUCTOR(name, ...) \
    ModelErrorMessage::ModelErrorMessage(name e) : error(std::move(e)) {}
TOVELIN_MODEL_ERRORS(TOVELIN_MODEL_CONSTRUCTOR)
#undef TOVELIN_MODEL_CONSTRUCTOR
ModelErrorMessage::ModelErrorMessage(NamespaceError e) : error(std::move(e)) {}
// This takes the message alone; a full TypeError should go through lift_type_error, or its frames
// are lost.
ModelErrorMessage::ModelErrorMessage(typing::TypeErrorMessage e) : error(std::move(e)) {}
ModelErrorMessage::ModelErrorMessage(ast::ConversionError e) : error(std::move(e)) {}

TOVELIN_DEFINE_ERROR_ACCESSORS(ModelErrorMessage, kRows, FieldValues)

ModelFrame::ModelFrame(Typing f) : item(std::move(f)) {}
ModelFrame::ModelFrame(AddConstraint f) : item(std::move(f)) {}

std::string ModelFrame::text() const {
    // Typing frames supply their own text. For a constraint named cap, the other case gives
    // "adding constraint `cap`".
    return std::visit(Overloaded{[](const Typing& t) { return t.frame.text(); },
                                 [](const AddConstraint& a) { return "adding constraint `" + a.name + "`"; }},
                      item);
}

ast::SourceSpan ModelFrame::span() const {
    return std::visit(Overloaded{[](const Typing& t) { return t.frame.loc(); },
                                 [](const AddConstraint& a) { return a.loc; }},
                      item);
}

ModelError lift_type_error(const typing::TypeError& e) {
    ModelError out(ModelErrorMessage(e.error()));
    // Each typing frame is wrapped as a Typing item and pushed in its original order, so the call
    // stack reads the same after lifting.
    for (const auto& frame : e.call_stack()) out.push_frame(ModelFrame{ModelFrame::Typing{frame}});
    return out;
}

}  // namespace tovelin::model
