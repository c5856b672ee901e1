// compiler/values/compiler_error.cpp - catalogue rows of the compiler's errors, their field values and classes.
#include "compiler/values/compiler_error.h"

#include <fmt/format.h>

#include "common/float_text.h"
#include "common/internal_error.h"
#include "common/name_list_text.h"

namespace tovelin::compiler {

// Generates one constructor per catalogue entry. Naming the alternative through in_place_type
// selects it exactly, with no reliance on conversions between message types.
#define TOVELIN_CE_CONSTRUCTOR(name, ...)                       \
    CompilerErrorMessage::CompilerErrorMessage(ce::name message) \
        : error(std::in_place_type<ce::name>, std::move(message)) {}
// The same list also feeds kRows below, so the constructors and the catalogue rows cannot drift
// apart.
TOVELIN_COMPILER_ERRORS(TOVELIN_CE_CONSTRUCTOR)
#undef TOVELIN_CE_CONSTRUCTOR
#define TOVELIN_CE_WRAPPING_CONSTRUCTOR(type) \
    CompilerErrorMessage::CompilerErrorMessage(type wrapped) : error(std::in_place_type<type>, std::move(wrapped)) {}
TOVELIN_CE_WRAPPING_CONSTRUCTOR(model::DelayedArrayError)
TOVELIN_CE_WRAPPING_CONSTRUCTOR(model::JaggedArrayError)
TOVELIN_CE_WRAPPING_CONSTRUCTOR(model::NamespaceError)
TOVELIN_CE_WRAPPING_CONSTRUCTOR(typing::TypeErrorMessage)
TOVELIN_CE_WRAPPING_CONSTRUCTOR(ast::ConversionError)
TOVELIN_CE_WRAPPING_CONSTRUCTOR(DVarNamespaceError)
TOVELIN_CE_WRAPPING_CONSTRUCTOR(ConstraintNamespaceError)
TOVELIN_CE_WRAPPING_CONSTRUCTOR(detection::ConstraintDetectionErrorMessage)
#undef TOVELIN_CE_WRAPPING_CONSTRUCTOR
CompilerErrorMessage::CompilerErrorMessage(engine::ZarnicConversionError wrapped)
    : error(std::in_place_type<detection::ConstraintDetectionErrorMessage>, std::move(wrapped)) {}
TOVELIN_DEFINE_SPECIAL_MEMBERS(CompilerErrorMessage)

namespace {

// Holds rows only for the compiler's own messages. Errors wrapped from other layers have no row
// here, which is why each accessor below passes a second function for them.
constexpr auto kRows = TOVELIN_ERROR_ROWS("CE", "CompilerErrorMessage", TOVELIN_COMPILER_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kRows);

using Values = ErrorFieldValues;

std::string backticked(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    return out.append("`").append(text).append("`");
}

// Integers are printed in decimal and labels as they stand: the keys 2 and north give "2, north",
// and an empty subscript gives an empty string.
std::string subscript_text(const std::vector<SubscriptKey>& keys) {
    std::vector<std::string> parts;
    parts.reserve(keys.size());
    for (const auto& k : keys) {
        parts.push_back(std::visit(Overloaded{[](int64_t i) { return std::to_string(i); },
                                              [](const std::string& label) { return label; }},
                                   k));
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

// Copies the symbol's text into a string of its own, as the field values are built from strings.
std::string str(Symbol s) { return std::string(s.str()); }

//! The values of a message's fields, in the order its row names them.
struct FieldValues {
    Values operator()(const ce::DanglingBoundVariable& e) const {
        // Index 0 is shown as bvar(0).
        return {std::string("bvar(").append(std::to_string(e.index)).append(")")};
    }
    Values operator()(const ce::MissingPlaceholderValue& e) const { return {str(e.name), e.spec}; }
    Values operator()(const ce::UndefinedInstanceValue& e) const {
        // Without candidates the list after "expected one of:" would be blank, so this case gets a
        // sentence that explains why no name is accepted.
        if (e.candidates.empty()) {
            return {str(e.name), "the model declares no placeholders or category labels, so it accepts no instance data"};
        }
        return {str(e.name), std::string("expected one of: ").append(engine::format_name_list(e.candidates))};
    }
    Values operator()(const ce::MissingCategoryLabel& e) const { return {str(e.name)}; }
    Values operator()(const ce::ConflictingNameWithNonPlaceholder& e) const {
        return {str(e.name), model::kind_text(e.kind)};
    }
    Values operator()(const ce::CyclicParameterDependency& e) const {
        // Names appear exactly as the cycle lists them and nothing is added to close the loop: a
        // cycle stored as a, b, a prints three backquoted names joined by arrows.
        std::vector<std::string> names;
        names.reserve(e.cycle.size());
        for (const auto& p : e.cycle) names.push_back(backticked(p.name.str()));
        return {fmt::format("{}", fmt::join(names, " -> "))};
    }
    Values operator()(const ce::InvalidApplication& e) const { return {e.head}; }
    Values operator()(const ce::Impossible& e) const { return {e.message}; }
    Values operator()(const ce::IndexOutOfBound& e) const {
        // All three values are numbers turned into strings, so swapping them would still compile
        // and would only show up as a misleading message.
        return {std::to_string(e.index), std::to_string(e.dim), std::to_string(e.size)};
    }
    Values operator()(const ce::JaggedSubscriptOutOfBound& e) const { return {fmt::format("{}", fmt::join(e.subscripts, ", "))}; }
    Values operator()(const ce::StepCannotBeZero& e) const { return {e.construct}; }
    // Uses the operator's text form, so the message shows the operator and not an enumerator
    // value.
    Values operator()(const ce::EmptyFold& e) const { return {std::string(ast::op_text(e.op))}; }
    Values operator()(const ce::JsonSerializeError& e) const { return {e.message}; }
    Values operator()(const ce::VeskError& e) const { return {e.message}; }
    Values operator()(const ce::LenAtExceedsDimension& e) const {
        return {std::to_string(e.index), std::to_string(e.shape_len)};
    }
    Values operator()(const ce::PositiveLenAtOnJaggedArray& e) const { return {std::to_string(e.index)}; }
    Values operator()(const ce::InvalidDictKey& e) const { return {e.value}; }
    Values operator()(const ce::UndefinedFixedVariable& e) const { return {engine::format_name_list(e.names)}; }
    Values operator()(const ce::FixedValueOutOfDomain& e) const {
        // The subscript is rendered separately from the name, and the domain supplies its own
        // wording, either keys or a shape.
        return {float_to_positional(e.value), str(e.name), subscript_text(e.subscript), e.domain.text()};
    }
    Values operator()(const ce::VeskConstraintHintError& e) const { return {e.message}; }
    // Covers a single value given for an indexed variable, so it shows the domain that was
    // expected. The message after it is the reverse case and shows the subscript that was given.
    Values operator()(const ce::ScalarFixedValueForIndexedVariable& e) const {
        return {float_to_positional(e.value), str(e.name), e.domain.text()};
    }
    Values operator()(const ce::SubscriptedFixedValueForScalarVariable& e) const {
        return {float_to_positional(e.value), str(e.name), subscript_text(e.subscript)};
    }
    Values operator()(const ce::ForeignDeclaration& e) const {
        // The last value is a phrase meant to be followed by more text from the row: known selects
        // the wording for a declaration that exists but differs, otherwise the one for a
        // declaration that is absent.
        return {model::kind_text(e.kind), str(e.name), e.known ? "declared otherwise than in" : "not declared in"};
    }
};

// The names under which the compiler shows the errors of other layers it wraps.
std::string_view wrapped_name(const model::DelayedArrayError&) { return "TensorError"; }
// These overloads are chosen by the wrapped type, and the shown name may differ from the C++ one:
// TypeErrorMessage, for example, appears as TypeError.
std::string_view wrapped_name(const model::JaggedArrayError&) { return "JaggedArrayError"; }
std::string_view wrapped_name(const model::NamespaceError&) { return "NamespaceError"; }
std::string_view wrapped_name(const typing::TypeErrorMessage&) { return "TypeError"; }
std::string_view wrapped_name(const ast::ConversionError&) { return "ConversionError"; }
std::string_view wrapped_name(const DVarNamespaceError&) { return "DVarNamespaceError"; }
std::string_view wrapped_name(const ConstraintNamespaceError&) { return "ConstraintNamespaceError"; }
// Engine conversion errors also appear under this name, because their constructor stores them as a
// detection message.
std::string_view wrapped_name(const detection::ConstraintDetectionErrorMessage&) { return "ConstraintDetectionError"; }

}  // namespace

// The compiler's own messages take their code from the row, while a wrapped error keeps the code
// of its own layer, so wrapping does not change what the user sees.
ErrorCode CompilerErrorMessage::code() const {
    return visit_error_row(
        kRows, error, [](const ErrorCodeEntry& r, const auto&) { return r.code(); },
        [](const auto& w) { return w.code(); });
}

// FieldValues supplies the texts that fill the row's message, which is why the order of each
// returned list matters.
std::string CompilerErrorMessage::message() const { return error_message<FieldValues>(kRows, error); }

// Unlike the accessors around it, this one does not ask the wrapped error but takes the name from
// wrapped_name.
std::string_view CompilerErrorMessage::variant_name() const {
    return visit_error_row(
        kRows, error, [](const ErrorCodeEntry& r, const auto&) { return std::string_view(r.variant_name); },
        [](const auto& w) { return wrapped_name(w); });
}

std::string_view CompilerErrorMessage::title() const {
    return visit_error_row(
        kRows, error, [](const ErrorCodeEntry& r, const auto&) { return std::string_view(r.title); },
        [](const auto& w) { return w.title(); });
}

// Whether an error counts as internal survives wrapping, since the wrapped error answers for
// itself.
bool CompilerErrorMessage::is_internal() const {
    return visit_error_row(
        kRows, error, [](const ErrorCodeEntry& r, const auto&) { return r.internal; },
        [](const auto& w) { return w.is_internal(); });
}

// Wrapped errors likewise choose their own exception kind, so one CompilerErrorMessage type can
// lead to different kinds.
ExceptionKind CompilerErrorMessage::exception_kind() const {
    return visit_error_row(
        kRows, error, [](const ErrorCodeEntry& r, const auto&) { return r.exception_kind; },
        [](const auto& w) { return w.exception_kind(); });
}

std::string FixedValueDomain::text() const {
    return std::visit(
        Overloaded{
            [](const Keys& keys) { return std::string("keys ").append(backticked(keys.text)); },
            [](const Shape& shape) {
                // Sizes are joined with a comma and no space: 2 and 3 give (2,3) in backquotes,
                // and a single size 3 gives (3) with no trailing comma.
                return std::string("shape ").append(backticked(fmt::format("({})", fmt::join(shape.sizes, ","))));
            },
        },
        domain);
}

CompilerError compiler_error(CompilerErrorMessage message) { return CompilerError(std::move(message)); }

// Changes the error type without losing context: the message becomes the wrapped alternative, and
// the detection frames are pushed in the order the source error lists them, each as a compiler
// frame.
CompilerError from_detection_error(detection::ConstraintDetectionError error) {
    CompilerError out = compiler_error(CompilerErrorMessage(error.error()));
    for (const model::ConstraintDetectionFrame& frame : error.call_stack()) out.push_frame(model::CompilerFrame{frame});
    return out;
}

// Builds a one-line form. Message m with frames f and g gives Error {message: m, call_stack: [f,
// g]}, and an error without frames ends in empty brackets.
std::string error_display(const CompilerError& e) {
    std::string out = std::string("Error {message: ").append(e.error().message()).append(", call_stack: [");
    const auto& frames = e.call_stack();
    for (size_t i = 0; i < frames.size(); ++i) {
        // The separator goes before each frame except the first, so none trails at the end.
        if (i) out += ", ";
        out += frames[i].text();
    }
    return out + "]}";
}

}  // namespace tovelin::compiler
