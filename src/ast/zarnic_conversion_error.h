// ast/zarnic_conversion_error.h - the one error of everything that talks to the rule engine (IE 0-5).
//
// Declaring the engine vocabulary, building and running rule sets, converting
// model expressions into engine terms and back, and constraint detection all fail
// with a ZarnicConversionError. Every variant is internal: a user meets one only
// when the program is wrong, wrapped in the compiler's or the model's error, whose
// message is then this error's message.
//
// It sits below the engine so that the errors that wrap it (detection's, the
// compiler's) do not link the engine; the conversions from the engine's own
// errors are defined with the engine's vocabulary, in
// engine_rules/engine_error_conversion.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ast/debug_shape.h"
#include "ast/value_hash.h"
#include "common/error_family.h"
#include "common/special_members.h"

namespace tovelin::zarnic::core {
class EngineError;
class TypeError;
}  // namespace tovelin::zarnic::core

namespace tovelin::engine {

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_ZARNIC_CONVERSION_ERRORS(X)                                                                          \
    X(UnexpectedType, 0, ("type"), "Internal error: unexpected type `{type}` in the e-graph engine.",                \
      "Unexpected type in e-graph conversion", true, CompileError)                                                   \
    X(ArityMismatch, 1, ("node", "expected", "actual"),                                                              \
      "Internal error: arity mismatch in the e-graph engine: term `{node}` expects {expected} arguments, got "        \
      "{actual}.", "Arity mismatch in e-graph conversion", true, CompileError)                                       \
    X(UnexpectedTerm, 2, ("expected", "actual"),                                                                     \
      "Internal error: unexpected term in the e-graph engine: expected {expected}, got `{actual}`.",                 \
      "Unexpected term in e-graph conversion", true, CompileError)                                                   \
    X(NothingOnNonOptional, 3, (),                                                                                   \
      "Internal error: an empty optional term appeared where an expression was required during constraint "          \
      "detection.", "Internal: empty optional term in e-graph conversion", true, CompileError)                       \
    X(TypeMismatch, 4, ("expected", "actual"),                                                                       \
      "Internal error: type mismatch in the e-graph engine: expected {expected}, got {actual}.",                     \
      "Type mismatch in e-graph conversion", true, CompileError)                                                     \
    X(ZarnicError, 5, ("0"), "Internal error: the e-graph engine failed during constraint detection.\n\n{0}",        \
      "Internal e-graph error during constraint detection", true, CompileError)

struct ZarnicConversionError {
    //! A type without an engine sort; the text describes the failing place.
    struct UnexpectedType {
        std::string type;
        TOVELIN_RECORD_OPS(UnexpectedType, type);
    };
    //! A term read back with another number of arguments than its constructor takes.
    struct ArityMismatch {
        std::string node;  //!< the constructor's name
        uint64_t expected = 0;
        uint64_t actual = 0;
        TOVELIN_RECORD_OPS(ArityMismatch, node, expected, actual);
    };
    //! A term read back in another form than expected; `actual` is the term's text.
    struct UnexpectedTerm {
        std::string expected;
        std::string actual;
        TOVELIN_RECORD_OPS(UnexpectedTerm, expected, actual);
    };
    //! An empty optional term where an expression was required.
    struct NothingOnNonOptional {
        TOVELIN_NO_FIELDS
        friend bool operator==(const NothingOnNonOptional&, const NothingOnNonOptional&) = default;
    };
    //! A value of the wrong kind; `actual` is its diagnostic text.
    struct TypeMismatch {
        std::string expected;
        std::string actual;
        TOVELIN_RECORD_OPS(TypeMismatch, expected, actual);
    };
    //! The engine refused a command, declaration, evaluation or sort; its message.
    struct ZarnicError {
        std::string message;
        TOVELIN_RECORD_OPS(ZarnicError, message);
        TOVELIN_DEBUG_UNNAMED;
    };

    TOVELIN_ERROR_VARIANT(TOVELIN_ZARNIC_CONVERSION_ERRORS) error;

    // One constructor per alternative, defined in zarnic_conversion_error.cpp.
#define TOVELIN_ZARNIC_CONVERSION_ERROR_CONSTRUCTOR(name, ...) ZarnicConversionError(name e);
    TOVELIN_ZARNIC_CONVERSION_ERRORS(TOVELIN_ZARNIC_CONVERSION_ERROR_CONSTRUCTOR)
#undef TOVELIN_ZARNIC_CONVERSION_ERROR_CONSTRUCTOR
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ZarnicConversionError);

    //! A ZarnicError with the engine error's message; the engine error is dropped.
    static ZarnicConversionError from(zarnic::core::EngineError error);
    //! A ZarnicError with the message of a type error of the rule language.
    static ZarnicConversionError from(zarnic::core::TypeError error);

    TOVELIN_ERROR_ACCESSORS;
    //! Variant name and fields: `ArityMismatch { node: "f", expected: 2, actual: 3 }`,
    //! `ZarnicError("...")`.
    std::string debug() const;

    friend bool operator==(const ZarnicConversionError&, const ZarnicConversionError&) = default;
};

}  // namespace tovelin::engine
