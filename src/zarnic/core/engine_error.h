// zarnic/core/engine_error.h - the one error type of the rule engine.
//
// Every fallible engine operation returns its result or an EngineError; the
// display text is what a user of the rule language sees. Front-end errors
// (parse, type, desugaring) are wrapped unchanged; lower layers report text.
// These errors have no code; their list (common/error_texts.h) generates the
// variant and the display texts.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "common/error_texts.h"
#include "common/rule_span.h"
#include "common/special_members.h"
#include "zarnic/core/api_error.h"
#include "zarnic/core/proofs/prove_exists_error.h"
#include "zarnic/core/type_error.h"
#include "zarnic/core/unsupported_proof_reason.h"
#include "zarnic/frontend/desugar_error.h"
#include "zarnic/frontend/parse_error.h"
#include "zarnic/frontend/tree.h"

namespace tovelin::zarnic::core {

namespace engine_errors {

// The errors of other layers, wrapped unchanged.
using ParseError = ::tovelin::zarnic::ParseError;
using TypeError = core::TypeError;
using DesugarError = ::tovelin::zarnic::DesugarError;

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
    size_t line = 0;  //!< the first line that does not read, counted from 1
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
//! prove or prove-exists gives no proof.
struct ProofError {
    ProveExistsError error;
    RuleSpan span;
};

}  // namespace engine_errors

// A message that names a place begins with the span's printed form and a line
// feed; a wrapped error shows its own text ("{0}").
// X(variant, (field names), message template)
#define TOVELIN_ZARNIC_ENGINE_ERRORS(X)                                                                                \
    X(ParseError, ("0"), "{0}")                                                                                        \
    X(NotFound, ("what"), "Not found: {what}")                                                                         \
    X(TypeError, ("0"), "{0}")                                                                                         \
    X(Api, ("0"), "{0}")                                                                                               \
    X(TypeErrors, ("errors"), "Errors:\n{errors}")                                                                     \
    X(CheckFailed, ("span", "facts"), "{span}\nCheck failed: \n{facts}")                                               \
    X(NoSuchRuleset, ("span", "name"), "{span}\nNo such ruleset: {name}")                                              \
    X(CombinedRuleset, ("span", "name"),                                                                               \
      "{span}\nAttempted to add a rule to combined ruleset {name}. Combined rulesets may only depend on other "        \
      "rulesets.")                                                                                                     \
    X(Backend, ("message"), "{message}")                                                                               \
    X(Pop, ("span"), "{span}\nTried to pop too much")                                                                  \
    X(ExpectFail, ("span"), "{span}\nCommand should have failed.")                                                     \
    X(Io, ("span", "path", "os_error"), "{span}\nIO error: {path}: {os_error}")                                        \
    X(SubsumeMerge, ("span", "name"), "{span}\nCannot subsume function with merge: {name}")                            \
    X(Extract, ("message"), "extraction failure: {message}")                                                           \
    X(Shadowing, ("first", "second", "name"), "{first}\n{second}\nShadowing is not allowed, but found {name}")         \
    X(CommandAlreadyExists, ("span", "name"), "{span}\nCommand already exists: {name}")                                \
    X(RuleAlreadyExists, ("span", "name"), "{span}\nRule already exists: {name}")                                      \
    X(UnsupportedInputType, ("span", "name"), "{span}\nUnsupported type {name} for input")                             \
    X(DesugarError, ("0"), "{0}")                                                                                      \
    X(InputFileFormat, ("file", "line"), "Incorrect format in file '{file}'. Line {line}.")                            \
    X(UnsupportedProofCommand, ("reason", "command"),                                                                  \
      "Command is not supported by the current proof term encoding implementation.\nReason: {reason}\nThis "           \
      "typically means the command uses constructs that cannot yet be represented as proof terms.\nConsider "          \
      "disabling proof term encoding for this run or rewriting the command to avoid unsupported features.\n"           \
      "Offending command: {command}")                                                                                  \
    X(ProofsIncompatibleApi, ("api", "reason"),                                                                        \
      "`{api}` is incompatible with proof mode: {reason} Disable proofs or make the operation a command in the "       \
      "syntax of the zarnic language and use `EGraph::parse_and_run`.")                                            \
    X(ProofError, ("error", "span"), "{span}\n{error}")

class EngineError {
public:
#define TOVELIN_ZARNIC_ENGINE_ERROR_ALTERNATIVE(name, ...) , engine_errors::name
    //! The variants in list order.
    using Variant = TOVELIN_ERROR_TEXT_VARIANT(TOVELIN_ZARNIC_ENGINE_ERRORS, TOVELIN_ZARNIC_ENGINE_ERROR_ALTERNATIVE);
#undef TOVELIN_ZARNIC_ENGINE_ERROR_ALTERNATIVE

    // One constructor per variant, defined in engine_error.cpp.
#define TOVELIN_ZARNIC_ENGINE_ERROR_CONSTRUCTOR(name, ...) EngineError(engine_errors::name error);
    TOVELIN_ZARNIC_ENGINE_ERRORS(TOVELIN_ZARNIC_ENGINE_ERROR_CONSTRUCTOR)
#undef TOVELIN_ZARNIC_ENGINE_ERROR_CONSTRUCTOR
    TOVELIN_DECLARE_SPECIAL_MEMBERS(EngineError);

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
