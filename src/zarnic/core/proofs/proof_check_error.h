// zarnic/core/proofs/proof_check_error.h - why a proof was rejected.
//
// The proof checker reports a wrong proof as a ProofCheckError: one of a fixed
// list of kinds, each with named fields and a display text. Fields are kept
// already rendered (ids print as decimal numbers, booleans as true/false), in
// the order the display text uses them; the kinds, their field names and their
// texts come from one table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin::zarnic::core {

// X(Kind, "field, names", "display text with {} per field"); a field marked # is
// a number or boolean, every other field a string (quoted in the diagnostic form).
#define ZARNIC_PROOF_CHECK_ERRORS(X)                                                                                \
    X(TermMismatch, "proof_id#, expected_lhs#, expected_rhs#, actual_lhs#, actual_rhs#",                                 \
      "Proof {} claims to prove {} = {}, but actually proves {} = {}")                                              \
    X(TransitivityMismatch, "proof_id#, left_rhs#, right_lhs#",                                                        \
      "Proof {}: transitivity requires matching middle terms, but left.rhs = {} and right.lhs = {}")                \
    X(CongruenceBaseNotApp, "proof_id#", "Proof {}: congruence error - base proof rhs is not a function application") \
    X(CongruenceChildIndexOutOfBounds, "proof_id#, child_index#, num_children#",                                       \
      "Proof {}: congruence error - child index {} out of bounds for term with {} children")                        \
    X(CongruenceChildMismatch, "proof_id#, child_lhs#, base_child#, child_index#",                                      \
      "Proof {}: congruence error - child proof lhs {} doesn't match base term child {} at index {}")               \
    X(CongruenceResultMismatch, "proof_id#, proof_rhs#, expected_rhs#",                                                \
      "Proof {}: congruence error - proof rhs {} doesn't match expected {}")                                        \
    X(CongruenceLhsMismatch, "proof_id#", "Proof {}: congruence error - proof lhs doesn't match base proof lhs")     \
    X(RulePremiseCountMismatch, "proof_id#, rule_name, expected#, actual#",                                            \
      "Proof {}: rule '{}' expects {} premises, but proof has {}")                                                  \
    X(UnboundVariable, "rule_name, variable, available",                                                            \
      "Rule '{}': variable '{}' not found in substitution. Available: {}")                                          \
    X(FunctionFactMismatch, "rule_name, expected, actual_lhs, actual_rhs",                                          \
      "Rule '{}': function fact mismatch - expected reflexive equality for {}, got {} = {}")                        \
    X(EqualityFactMismatch, "rule_name, fact, substituted_lhs, substituted_rhs, proven_lhs, proven_rhs",            \
      "Rule '{}': equality fact mismatch under substitution.\nFact: {}\nSubstituted: (= {} {})\n"                   \
      "Premise proves: (= {} {})")                                                                                  \
    X(FactMismatch, "rule_name, fact, substitution, actual, expected",                                              \
      "Rule '{}': fact mismatch - {} under substitution {} gives {}, expected {}")                                  \
    X(RuleHeadMismatch, "rule_name, claimed_lhs, claimed_rhs, substitution",                                        \
      "Rule '{}': rule head doesn't produce claimed equality.\nLHS: {}\nRHS: {}\nSubstitution: {}")                 \
    X(PrimitiveValidatorFailed, "function_name", "Primitive '{}' validation failed")                                \
    X(PrimitiveNoValidator, "function_name", "Primitive '{}' has no validator - cannot verify in proof")            \
    X(RuleNotFound, "rule_name", "Could not find rule '{}'")                                                        \
    X(FunctionNotFound, "function_name", "Could not find function '{}'")                                            \
    X(InvalidFiat, "proof_id#, lhs#, rhs#", "Proof {}: Fiat proof claims {} = {}, which is not established by globals") \
    X(MergeFnFunctionMismatch, "proof_id#, old_func, new_func",                                                      \
      "Proof {}: MergeFn error - old and new proofs should be for the same function, but got {} and {}")            \
    X(MergeFnEmptyArgs, "proof_id#, which", "Proof {}: MergeFn error - {} view term has no arguments")               \
    X(MergeFnInputMismatch, "proof_id#",                                                                             \
      "Proof {}: MergeFn error - old and new view terms have different input arguments")                            \
    X(MergeFnNotApp, "proof_id#, old_term#, new_term#",                                                                \
      "Proof {}: MergeFn error - expected function application terms, got {} and {}")                              \
    X(MergeFnResultMismatch, "proof_id#, claimed_lhs, claimed_rhs",                                                  \
      "Proof {}: MergeFn error - proof claims {} = {}, which is not established by merge function")                 \
    X(MergeFnNotReflexive, "proof_id#, which, lhs#, rhs#",                                                             \
      "Proof {}: MergeFn error - {} proof is not reflexive, lhs {} != rhs {}")                                      \
    X(DuplicateRuleName, "rule_name", "Duplicate rule name '{}' found in the program")                              \
    X(ContainerNormalizeMismatch, "proof_id#, raw#, normalized#, proof_rhs#, lhs_ok#",                                   \
      "Proof {}: container normalization error - normalizing {} gives {}, but proof claims rhs {} (lhs ok: {})")     \
    X(EvalOutsideSideCondition, "proof_id#", "Proof {}: Eval marker used outside a container side condition")        \
    X(SideConditionMismatch, "rule_name, fact, lhs#, rhs#", "Rule '{}': side condition {} does not hold ({} != {})")  \
    X(SideConditionUnbound, "rule_name, fact", "Rule '{}': side condition {} has no bound side to evaluate")        \
    X(PrimitiveNonNormalArg, "rule_name, arg",                                                                      \
      "Rule '{}': primitive argument {} is not a variable, literal, or primitive (not in proof normal form)")        \
    X(ContainerPrimitiveNotSideCondition, "rule_name, prim",                                                        \
      "Rule '{}': container primitive {} appears nested rather than as a side condition (not in proof normal form)")

enum class ProofCheckErrorKind : uint8_t {
#define ZARNIC_PROOF_CHECK_ERROR_ENUM(name, fields, text) name,
    ZARNIC_PROOF_CHECK_ERRORS(ZARNIC_PROOF_CHECK_ERROR_ENUM)
#undef ZARNIC_PROOF_CHECK_ERROR_ENUM
};

//! A rejected proof: the kind and its fields, rendered, in display order.
class ProofCheckError {
public:
    ProofCheckError(ProofCheckErrorKind kind, std::vector<std::string> fields);

    ProofCheckErrorKind kind() const { return m_kind; }
    const std::vector<std::string>& fields() const { return m_fields; }

    //! The kind's display text with the fields in place.
    std::string to_string() const;
    //! ProofCheckError(Kind { field: value, ... }), string fields quoted.
    std::string debug() const;

private:
    ProofCheckErrorKind m_kind;
    std::vector<std::string> m_fields;
};

//! The kind's name, e.g. "TermMismatch".
std::string_view kind_name(ProofCheckErrorKind kind);

}  // namespace tovelin::zarnic::core
