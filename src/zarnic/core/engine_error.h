// zarnic/core/engine_error.h - the one error type of the rule engine.
//
// Every fallible engine operation returns its result or an EngineError; the
// display text is what a user of the rule language sees. Front-end errors
// (parse, type, desugaring) are wrapped unchanged; lower layers report text.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "common/rule_span.h"
#include "zarnic/core/api_error.h"
#include "zarnic/core/type_error.h"
#include "zarnic/core/unsupported_proof_reason.h"
#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/parse_error.h"
#include "zarnic/frontend/tree.h"

namespace tovelin::zarnic::core {

namespace engine_errors {

struct NotFound {
    std::string what;
};
//! A failure of the engine's table interface; its message is shown as it is.
using Api = ApiError;
struct TypeErrors {
    std::vector<TypeError> errors;
};
struct CheckFailed {
    std::vector<Fact> facts;
    RuleSpan span;
};
struct NamedAt {
    std::string name;
    RuleSpan span;
};
struct NoSuchRuleset : NamedAt {};
struct CombinedRuleset : NamedAt {};
struct Backend {
    std::string message;
};
struct Pop {
    RuleSpan span;
};
struct ExpectFail {
    RuleSpan span;
};
struct Io {
    std::string path;
    std::string os_error;
    RuleSpan span;
};
struct SubsumeMerge : NamedAt {};
struct Extract {
    std::string message;
};
struct Shadowing {
    std::string name;
    RuleSpan first;
    RuleSpan second;
};
struct CommandAlreadyExists : NamedAt {};
struct RuleAlreadyExists : NamedAt {};
struct UnsupportedInputType : NamedAt {};
struct InputFileFormat {
    std::string file;
};
//! Proof mode meets a command it cannot encode; `command` is its text.
struct UnsupportedProofCommand {
    std::string command;
    UnsupportedProofReason reason;
};
struct ProofsIncompatibleApi {
    std::string_view api;
    std::string_view reason;
};

}  // namespace engine_errors

class EngineError {
public:
    using Variant = std::variant<ParseError, engine_errors::NotFound, TypeError, engine_errors::Api, engine_errors::TypeErrors,
                                 engine_errors::CheckFailed, engine_errors::NoSuchRuleset,
                                 engine_errors::CombinedRuleset, engine_errors::Backend, engine_errors::Pop,
                                 engine_errors::ExpectFail, engine_errors::Io, engine_errors::SubsumeMerge,
                                 engine_errors::Extract, engine_errors::Shadowing,
                                 engine_errors::CommandAlreadyExists, engine_errors::RuleAlreadyExists,
                                 engine_errors::UnsupportedInputType, DesugarError, engine_errors::InputFileFormat,
                                 engine_errors::UnsupportedProofCommand, engine_errors::ProofsIncompatibleApi>;

    template <typename U, typename = std::enable_if_t<!std::is_same_v<std::decay_t<U>, EngineError> &&
                                                      std::is_constructible_v<Variant, U&&>>>
    EngineError(U&& error) : m_error(std::forward<U>(error)) {}

    const Variant& variant() const { return m_error; }
    template <typename U>
    const U* get_if() const { return std::get_if<U>(&m_error); }
    template <typename U>
    U* get_if() { return std::get_if<U>(&m_error); }

    //! The text a user sees.
    std::string display() const;

private:
    Variant m_error;
};

}  // namespace tovelin::zarnic::core
