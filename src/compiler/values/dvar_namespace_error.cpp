// compiler/values/dvar_namespace_error.cpp - codes, texts and classes of decision-variable namespace errors.
#include "compiler/values/dvar_namespace_error.h"

#include <string>
#include <type_traits>
#include <utility>

namespace tovelin::compiler {

TOVELIN_DEFINE_SPECIAL_MEMBERS(DVarNamespaceError)

namespace {

#define TOVELIN_DVAR_ERRORS(X)                                                                                       \
    X(UnknownId, 200, ("0"), "Internal error: unknown decision variable ID {0}.",                                     \
      "Internal: unknown decision variable ID", true)                                                                \
    X(UnknownName, 201, ("0"),                                                                                       \
      "Unknown decision variable name `{0}`.\n\nNo decision variable with this name is registered in the compiler.", \
      "Unknown decision variable name", false)                                                                       \
    X(AlreadyRegisteredName, 202, ("0"), "Internal error: decision variable `{0}` is registered twice.",              \
      "Internal: decision variable registered twice", true)                                                          \
    X(SubscriptOutOfRange, 203, ("subscript", "name", "what", "shape"),                                               \
      "Subscript `{subscript}` for decision variable `{name}` is not covered by the {what} (`{shape}`)",              \
      "Decision variable subscript out of range", false)                                                             \
    X(BoundError, 204, ("0"), "Invalid bound for a decision variable: {0}", "Invalid decision variable bound",       \
      false)                                                                                                         \
    X(InvalidDecisionVar, 205, ("", "error"),                                                                        \
      "Invalid decision variable `{}`: {error}.\n\nPossible fix: check the declared bounds and any value given in "   \
      "`fixed_variables`.",                                                                                          \
      "Decision variable rejected by VESK", false)

#define TOVELIN_DVAR_ROW(name, number, fields, tmpl, title, internal) \
    TOVELIN_ERROR_ROW("CE", "DVarNamespaceError", name, number, fields, tmpl, title, internal),
constexpr ErrorCodeEntry kRows[] = {TOVELIN_DVAR_ERRORS(TOVELIN_DVAR_ROW)};
#undef TOVELIN_DVAR_ROW
TOVELIN_REGISTER_ERROR_ROWS(kRows);

std::string component_text(const SubscriptKey& k) {
    if (const auto* i = std::get_if<int64_t>(&k)) return std::to_string(*i);
    std::string out = "\"";
    for (char c : std::get<std::string>(k)) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

std::string joined(const std::vector<SubscriptKey>& keys, const char* sep) {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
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

}  // namespace

ErrorCode DVarNamespaceError::code() const {
    if (const auto* c = std::get_if<ast::ConversionError>(&error)) return c->code();
    return kRows[error.index()].code();
}

std::string DVarNamespaceError::message() const {
    const ErrorCodeEntry& row = kRows[std::min<size_t>(error.index(), 5)];
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, UnknownId>) {
                return row.render(std::vector<std::string>{std::to_string(v.id)});
            } else if constexpr (std::is_same_v<V, UnknownName>) {
                return row.render(std::vector<std::string>{v.name});
            } else if constexpr (std::is_same_v<V, AlreadyRegisteredName>) {
                return row.render(std::vector<std::string>{std::string(v.name.str())});
            } else if constexpr (std::is_same_v<V, SubscriptOutOfRange>) {
                std::string subscript = std::string("(").append(joined(v.subscript, ",")).append(")");
                return row.render(std::vector<std::string>{std::move(subscript), v.name, v.what, v.shape});
            } else if constexpr (std::is_same_v<V, BoundError>) {
                return row.render(std::vector<std::string>{v.text});
            } else if constexpr (std::is_same_v<V, InvalidDecisionVar>) {
                return row.render(std::vector<std::string>{element_name(v.name, v.subscript), v.error});
            } else {
                return v.message();
            }
        },
        error);
}

bool DVarNamespaceError::is_internal() const {
    if (std::holds_alternative<ast::ConversionError>(error)) return false;
    return kRows[error.index()].internal;
}

// An invalid variable is a value the user gave (a bound or a fixed value); every
// other variant, a wrapped conversion error included, is a modelling mistake.
ExceptionKind DVarNamespaceError::exception_kind() const {
    if (std::holds_alternative<InvalidDecisionVar>(error)) return ExceptionKind::BuiltinValueError;
    return ExceptionKind::ModelingError;
}

std::string DVarNamespaceError::debug() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, UnknownId>) {
                return "UnknownId(" + std::to_string(v.id) + ")";
            } else if constexpr (std::is_same_v<V, UnknownName>) {
                return "UnknownName(\"" + v.name + "\")";
            } else if constexpr (std::is_same_v<V, AlreadyRegisteredName>) {
                return "AlreadyRegisteredName(" + std::string(v.name.str()) + ")";
            } else if constexpr (std::is_same_v<V, SubscriptOutOfRange>) {
                return "SubscriptOutOfRange { name: \"" + v.name + "\", subscript: [" + joined(v.subscript, ", ") +
                       "], what: \"" + v.what + "\", shape: " + v.shape + " }";
            } else if constexpr (std::is_same_v<V, BoundError>) {
                return "BoundError(\"" + v.text + "\")";
            } else if constexpr (std::is_same_v<V, InvalidDecisionVar>) {
                return "InvalidDecisionVar { name: " + std::string(v.name.str()) + ", subscript: [" +
                       joined(v.subscript, ", ") + "], error: \"" + v.error + "\" }";
            } else {
                return "ConversionError(" + v.message() + ")";
            }
        },
        error);
}

}  // namespace tovelin::compiler
