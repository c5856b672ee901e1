// zarnic/bridge/ids.h - identifiers, column types and errors of the backend e-graph.
//
// The backend numbers its functions, rules, timestamps and the variables and
// atoms of a rule under construction densely from 0, in its own namespace so
// that they never mix with the database's ids of the same kind. Operations that
// can fail return a BackendError: a typed cause (a panic recorded during a run,
// a schema mismatch of the rule builder, or a query-building error of the
// database) under zero or more context texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zarnic/planning/query_error.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic::bridge {

ZARNIC_DEFINE_ID(FunctionId);
ZARNIC_DEFINE_ID(RuleId);
ZARNIC_DEFINE_ID(Timestamp);
ZARNIC_DEFINE_ID(VariableId);
ZARNIC_DEFINE_ID(AtomId);

//! The database's own ids of the kinds the backend also numbers.
using DbVariable = ::tovelin::zarnic::Variable;
using DbAtomId = ::tovelin::zarnic::AtomId;
using DbRuleId = ::tovelin::zarnic::RuleId;

//! The type of one column: an e-class id (canonicalised by rebuilding) or a base
//! value of the given type (never rewritten).
struct ColumnTy {
    enum class Tag : uint8_t { Id = 0, Base = 1 };
    Tag tag = Tag::Id;
    BaseValueId base;

    static ColumnTy id() { return {Tag::Id, BaseValueId(0)}; }
    static ColumnTy base_of(BaseValueId b) { return {Tag::Base, b}; }
    bool is_id() const { return tag == Tag::Id; }

    //! "Id" or "Base(7)".
    std::string debug() const;
    friend bool operator==(const ColumnTy& a, const ColumnTy& b) {
        return a.tag == b.tag && (a.tag == Tag::Id || a.base == b.base);
    }
};

//! A run that stopped through a panic function; displays as "Panic: <message>".
struct PanicError {
    std::string message;
    std::string display() const { return "Panic: " + message; }
};

//! A schema check of the rule builder that failed.
struct MismatchError {
    enum class Kind : uint8_t { TypeMismatch, ArityMismatch };
    Kind kind = Kind::TypeMismatch;
    ColumnTy expected_ty, got_ty;          //!< TypeMismatch
    size_t expected_n = 0, got_n = 0;      //!< ArityMismatch

    static MismatchError type(ColumnTy expected, ColumnTy got) { return {Kind::TypeMismatch, expected, got, 0, 0}; }
    static MismatchError arity(size_t expected, size_t got) { return {Kind::ArityMismatch, {}, {}, expected, got}; }
    //! "type mismatch: expected Id, got Base(7)" or "arity mismatch: expected 2, got 3".
    std::string message() const;
};

class BackendError {
public:
    using Cause = std::variant<PanicError, MismatchError, QueryError>;

    BackendError(Cause cause) : m_cause(std::move(cause)) {}
    //! The same error under one more (outer) context text.
    BackendError with_context(std::string context) &&;

    const Cause& cause() const { return m_cause; }
    //! Context texts, innermost first.
    const std::vector<std::string>& contexts() const { return m_contexts; }
    //! The outermost context, or the cause's own text when there is none.
    std::string message() const;
    //! Every context from the outermost in, then the cause: "a: b: cause".
    std::string chain() const;
    //! The cause's own text.
    std::string cause_message() const;

    const PanicError* panic() const { return std::get_if<PanicError>(&m_cause); }
    const MismatchError* mismatch() const { return std::get_if<MismatchError>(&m_cause); }
    const QueryError* query_error() const { return std::get_if<QueryError>(&m_cause); }

private:
    Cause m_cause;
    std::vector<std::string> m_contexts;
};

}  // namespace tovelin::zarnic::bridge
