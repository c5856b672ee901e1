// compiler/values/dvar_namespace_error.cpp - catalogue rows of decision-variable namespace errors, their field values
// and debug forms.
#include "compiler/values/dvar_namespace_error.h"

#include <string>
#include <utility>

namespace tovelin::compiler {

// Turns each failure of the decision-variable namespace into a code, title, message, exception
// kind and debug text. The header's X-macro list drives both the constructors and the row table,
// while field values and debug forms are written by hand for each variant. The accessors look up
// the held variant's row; a wrapped conversion error has no row and is answered by the last
// handler passed. Message and debug text share the subscript helpers, so labels are quoted alike
// in both.
#define TOVELIN_DVAR_CONSTRUCTOR(name, ...) \
    DVarNamespaceError::DVarNamespaceError(name message) : error(std::in_place_type<name>, std::move(message)) {}
// One constructor per row. std::in_place_type names the alternative outright, so overload
// resolution inside std::variant cannot pick another.
TOVELIN_DVAR_NAMESPACE_ERRORS(TOVELIN_DVAR_CONSTRUCTOR)
#undef TOVELIN_DVAR_CONSTRUCTOR
DVarNamespaceError::DVarNamespaceError(ast::ConversionError wrapped)
    : error(std::in_place_type<ast::ConversionError>, std::move(wrapped)) {}
TOVELIN_DEFINE_SPECIAL_MEMBERS(DVarNamespaceError)

namespace {

constexpr auto kDVarNamespaceRows = TOVELIN_ERROR_ROWS("CE", "DVarNamespaceError", TOVELIN_DVAR_NAMESPACE_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kDVarNamespaceRows);

// Integers print bare and labels in double quotes, which keeps the integer 1 and the label "1"
// apart.
std::string component_text(const SubscriptKey& k) {
    return std::visit(Overloaded{[](int64_t i) { return std::to_string(i); },
                                 [](const std::string& label) {
                                     std::string out = "\"";
                                     for (char c : label) {
                                         // The backslash goes in front of the character, which is
                                         // still appended below: the label a"b prints as "a\"b".
                                         if (c == '"' || c == '\\') out.push_back('\\');
                                         if (c == '\n') {
                                             out += "\\n";
                                             // Without this the raw line break would be appended
                                             // after its escaped form.
                                             continue;
                                         }
                                         out.push_back(c);
                                     }
                                     return out + "\"";
                                 }},
                      k);
}

std::string joined(const std::vector<SubscriptKey>& keys, const char* sep) {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        // The separator precedes every part but the first, so an empty list gives an empty string.
        if (i) out += sep;
        out += component_text(keys[i]);
    }
    return out;
}

//! "x" for an empty subscript, else "x[1, 2]".
std::string element_name(Symbol name, const std::vector<SubscriptKey>& subscript) {
    std::string out(name.str());
    if (subscript.empty()) return out;
    return out + "[" + joined(subscript, ", ") + "]";
}

using E = DVarNamespaceError;

//! The values of a variant's fields, in the order its row names them.
struct DVarNamespaceFields {
    ErrorFieldValues operator()(const E::UnknownId& v) const { return {std::to_string(v.id)}; }
    ErrorFieldValues operator()(const E::UnknownName& v) const { return {v.name}; }
    ErrorFieldValues operator()(const E::AlreadyRegisteredName& v) const { return {std::string(v.name.str())}; }
    ErrorFieldValues operator()(const E::SubscriptOutOfRange& v) const {
        // The values follow the row's order (subscript, name, what, shape), not the struct's,
        // where the name comes first. Parts 1 and "a" read as (1,"a").
        return {std::string("(").append(joined(v.subscript, ",")).append(")"), v.name, v.what, v.shape};
    }
    ErrorFieldValues operator()(const E::BoundError& v) const { return {v.text}; }
    ErrorFieldValues operator()(const E::InvalidDecisionVar& v) const {
        // The row's first field has an empty name, matching the bare {} of the template; it shows
        // the whole element, such as x[1, 2].
        return {element_name(v.name, v.subscript), v.error};
    }
};

}  // namespace

ErrorCode DVarNamespaceError::code() const {
    return visit_error_row(
        kDVarNamespaceRows, error, [](const ErrorCodeEntry& r, const auto&) { return r.code(); },
        [](const auto& w) { return w.code(); });
}

std::string DVarNamespaceError::message() const { return error_message<DVarNamespaceFields>(kDVarNamespaceRows, error); }

std::string_view DVarNamespaceError::variant_name() const {
    // The wrapped error's name is a literal because the table holds no entry for it; debug()
    // starts with the same name.
    return visit_error_row(
        kDVarNamespaceRows, error, [](const ErrorCodeEntry& r, const auto&) { return std::string_view(r.variant_name); },
        [](const ast::ConversionError&) { return std::string_view("ConversionError"); });
}

std::string_view DVarNamespaceError::title() const {
    return visit_error_row(
        kDVarNamespaceRows, error, [](const ErrorCodeEntry& r, const auto&) { return std::string_view(r.title); },
        [](const auto& w) { return w.title(); });
}

bool DVarNamespaceError::is_internal() const {
    // Among the rows only UnknownId and AlreadyRegisteredName are internal; a wrapped error
    // decides for itself.
    return visit_error_row(
        kDVarNamespaceRows, error, [](const ErrorCodeEntry& r, const auto&) { return r.internal; },
        [](const auto& w) { return w.is_internal(); });
}

ExceptionKind DVarNamespaceError::exception_kind() const {
    // InvalidDecisionVar is the one row raised as BuiltinValueError; the others give
    // ModelingError.
    return visit_error_row(
        kDVarNamespaceRows, error, [](const ErrorCodeEntry& r, const auto&) { return r.exception_kind; },
        [](const ast::ConversionError&) { return ExceptionKind::ModelingError; });
}

std::string DVarNamespaceError::debug() const {
    // This is the variant's name; v.name in the handlers below is the variable's.
    const std::string name(variant_name());
    return std::visit(
        Overloaded{
            [&](const UnknownId& v) { return name + "(" + std::to_string(v.id) + ")"; },
            [&](const UnknownName& v) { return name + "(\"" + v.name + "\")"; },
            [&](const AlreadyRegisteredName& v) { return name + "(" + std::string(v.name.str()) + ")"; },
            [&](const SubscriptOutOfRange& v) {
                // The shape is already the text of a domain and goes in unquoted, unlike the name
                // and what.
                return name + " { name: \"" + v.name + "\", subscript: [" + joined(v.subscript, ", ") + "], what: \"" +
                       v.what + "\", shape: " + v.shape + " }";
            },
            [&](const BoundError& v) { return name + "(\"" + v.text + "\")"; },
            [&](const InvalidDecisionVar& v) {
                return name + " { name: " + std::string(v.name.str()) + ", subscript: [" + joined(v.subscript, ", ") +
                       "], error: \"" + v.error + "\" }";
            },
            [&](const ast::ConversionError& v) { return name + "(" + v.message() + ")"; },
        },
        error);
}

}  // namespace tovelin::compiler
