// zarnic/core/proofs/proof_check_error.h - why a proof was rejected.
//
// The proof checker reports a wrong proof as a ProofCheckError: one of a fixed
// list of kinds, each with named fields and a display text. Fields are kept
// already rendered (ids print as decimal numbers, booleans as true/false), in
// the order the list below names them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin::zarnic::core {

// X(Kind, (field names), message template, field kinds): the fields in the order
// the checker renders them, one letter of the kinds per field: n for a number or a
// boolean, s for a string (quoted in the diagnostic form). They have no code; the
// list (common/error_texts.h) generates the kinds and their texts.
#define TOVELIN_ZARNIC_PROOF_CHECK_ERRORS(X)                                                                           \
    X(TermMismatch, ("proof_id", "expected_lhs", "expected_rhs", "actual_lhs", "actual_rhs"),                         \
      "Proof {proof_id} claims to prove {expected_lhs} = {expected_rhs}, but actually proves "                        \
      "{actual_lhs} = {actual_rhs}", "nnnnn")                                                                         \
    X(TransitivityMismatch, ("proof_id", "left_rhs", "right_lhs"),                                                    \
      "Proof {proof_id}: transitivity requires matching middle terms, but left.rhs = {left_rhs} and "                 \
      "right.lhs = {right_lhs}", "nnn")                                                                               \
    X(CongruenceBaseNotApp, ("proof_id"),                                                                             \
      "Proof {proof_id}: congruence error - base proof rhs is not a function application", "n")                       \
    X(CongruenceChildIndexOutOfBounds, ("proof_id", "child_index", "num_children"),                                   \
      "Proof {proof_id}: congruence error - child index {child_index} out of bounds for term with "                   \
      "{num_children} children", "nnn")                                                                               \
    X(CongruenceChildMismatch, ("proof_id", "child_lhs", "base_child", "child_index"),                                \
      "Proof {proof_id}: congruence error - child proof lhs {child_lhs} doesn't match base term "                     \
      "child {base_child} at index {child_index}", "nnnn")                                                            \
    X(CongruenceResultMismatch, ("proof_id", "proof_rhs", "expected_rhs"),                                            \
      "Proof {proof_id}: congruence error - proof rhs {proof_rhs} doesn't match expected {expected_rhs}", "nnn")      \
    X(CongruenceLhsMismatch, ("proof_id"),                                                                            \
      "Proof {proof_id}: congruence error - proof lhs doesn't match base proof lhs", "n")                             \
    X(RulePremiseCountMismatch, ("proof_id", "rule_name", "expected", "actual"),                                      \
      "Proof {proof_id}: rule '{rule_name}' expects {expected} premises, but proof has {actual}", "nsnn")             \
    X(UnboundVariable, ("rule_name", "variable", "available"),                                                        \
      "Rule '{rule_name}': variable '{variable}' not found in substitution. Available: {available}", "sss")           \
    X(FunctionFactMismatch, ("rule_name", "expected", "actual_lhs", "actual_rhs"),                                    \
      "Rule '{rule_name}': function fact mismatch - expected reflexive equality for {expected}, got "                 \
      "{actual_lhs} = {actual_rhs}", "ssss")                                                                          \
    X(EqualityFactMismatch, ("rule_name", "fact", "substituted_lhs", "substituted_rhs", "proven_lhs", "proven_rhs"),  \
      "Rule '{rule_name}': equality fact mismatch under substitution.\nFact: {fact}\nSubstituted: (= "                \
      "{substituted_lhs} {substituted_rhs})\n"                                                                        \
      "Premise proves: (= {proven_lhs} {proven_rhs})", "ssssss")                                                      \
    X(FactMismatch, ("rule_name", "fact", "substitution", "actual", "expected"),                                      \
      "Rule '{rule_name}': fact mismatch - {fact} under substitution {substitution} gives {actual}, "                 \
      "expected {expected}", "sssss")                                                                                 \
    X(RuleHeadMismatch, ("rule_name", "claimed_lhs", "claimed_rhs", "substitution"),                                  \
      "Rule '{rule_name}': rule head doesn't produce claimed equality.\nLHS: {claimed_lhs}\nRHS: "                    \
      "{claimed_rhs}\nSubstitution: {substitution}", "ssss")                                                          \
    X(PrimitiveValidatorFailed, ("function_name"),                                                                    \
      "Primitive '{function_name}' validation failed", "s")                                                           \
    X(PrimitiveNoValidator, ("function_name"),                                                                        \
      "Primitive '{function_name}' has no validator - cannot verify in proof", "s")                                   \
    X(RuleNotFound, ("rule_name"),                                                                                    \
      "Could not find rule '{rule_name}'", "s")                                                                       \
    X(FunctionNotFound, ("function_name"),                                                                            \
      "Could not find function '{function_name}'", "s")                                                               \
    X(InvalidFiat, ("proof_id", "lhs", "rhs"),                                                                        \
      "Proof {proof_id}: Fiat proof claims {lhs} = {rhs}, which is not established by globals", "nnn")                \
    X(MergeFnFunctionMismatch, ("proof_id", "old_func", "new_func"),                                                  \
      "Proof {proof_id}: MergeFn error - old and new proofs should be for the same function, but got "                \
      "{old_func} and {new_func}", "nss")                                                                             \
    X(MergeFnEmptyArgs, ("proof_id", "which"),                                                                        \
      "Proof {proof_id}: MergeFn error - {which} view term has no arguments", "ns")                                   \
    X(MergeFnInputMismatch, ("proof_id"),                                                                             \
      "Proof {proof_id}: MergeFn error - old and new view terms have different input arguments", "n")                 \
    X(MergeFnNotApp, ("proof_id", "old_term", "new_term"),                                                            \
      "Proof {proof_id}: MergeFn error - expected function application terms, got {old_term} and "                    \
      "{new_term}", "nnn")                                                                                            \
    X(MergeFnResultMismatch, ("proof_id", "claimed_lhs", "claimed_rhs"),                                              \
      "Proof {proof_id}: MergeFn error - proof claims {claimed_lhs} = {claimed_rhs}, which is not "                   \
      "established by merge function", "nss")                                                                         \
    X(MergeFnNotReflexive, ("proof_id", "which", "lhs", "rhs"),                                                       \
      "Proof {proof_id}: MergeFn error - {which} proof is not reflexive, lhs {lhs} != rhs {rhs}", "nsnn")             \
    X(DuplicateRuleName, ("rule_name"),                                                                               \
      "Duplicate rule name '{rule_name}' found in the program", "s")                                                  \
    X(ContainerNormalizeMismatch, ("proof_id", "raw", "normalized", "proof_rhs", "lhs_ok"),                           \
      "Proof {proof_id}: container normalization error - normalizing {raw} gives {normalized}, but "                  \
      "proof claims rhs {proof_rhs} (lhs ok: {lhs_ok})", "nnnnn")                                                     \
    X(EvalOutsideSideCondition, ("proof_id"),                                                                         \
      "Proof {proof_id}: Eval marker used outside a container side condition", "n")                                   \
    X(SideConditionMismatch, ("rule_name", "fact", "lhs", "rhs"),                                                     \
      "Rule '{rule_name}': side condition {fact} does not hold ({lhs} != {rhs})", "ssnn")                             \
    X(SideConditionUnbound, ("rule_name", "fact"),                                                                    \
      "Rule '{rule_name}': side condition {fact} has no bound side to evaluate", "ss")                                \
    X(PrimitiveNonNormalArg, ("rule_name", "arg"),                                                                    \
      "Rule '{rule_name}': primitive argument {arg} is not a variable, literal, or primitive (not in "                \
      "proof normal form)", "ss")                                                                                     \
    X(ContainerPrimitiveNotSideCondition, ("rule_name", "prim"),                                                      \
      "Rule '{rule_name}': container primitive {prim} appears nested rather than as a side condition "                \
      "(not in proof normal form)", "ss")

// The enumerators take consecutive values from 0 in list order: TermMismatch is 0,
// TransitivityMismatch 1, CongruenceBaseNotApp 2. Inserting or moving an entry renumbers those
// behind it, so a raw value means something only together with the list it was compiled from. The
// kinds cover proofs and programs the checker turns down with an ordinary error result. Broken
// preconditions, such as a malformed substitution, go through InternalError instead and have no
// kind here.
enum class ProofCheckErrorKind : uint8_t {
// The variadic part swallows the field names, the message and the field letters, so an entry
// leaves just its name and a comma. The parenthesised field list counts as a single macro
// argument, commas included, which is why an entry may name six fields as easily as one. The comma
// left after the last enumerator is legal in an enum.
#define TOVELIN_X(name, ...) name,
    // An enumerator cannot exist without its message, because both come from the same entry: a new
    // kind is added in the list and not here. The helper macro is undefined straight after the
    // expansion, so its short name is free for another pass over the list with a different
    // meaning.
    TOVELIN_ZARNIC_PROOF_CHECK_ERRORS(TOVELIN_X)
#undef TOVELIN_X
};

//! A rejected proof: the kind and its fields, rendered, in display order.
class ProofCheckError {
public:
    // The caller passes the values in the order of the entry's field names, as many as the entry
    // names. Two swapped numbers would still give a fluent but misleading message. For
    // CongruenceChildIndexOutOfBounds the fields are proof_id, child_index and num_children, so
    // {"12", "3", "2"} reads "Proof 12: congruence error - child index 3 out of bounds for term
    // with 2 children".
    ProofCheckError(ProofCheckErrorKind kind, std::vector<std::string> fields);

    // Lets a caller branch on the reason without parsing the message. It is also needed to make
    // sense of fields(), since the same position means different things: position 1 is child_index
    // for CongruenceChildIndexOutOfBounds but left_rhs for TransitivityMismatch.
    ProofCheckErrorKind kind() const { return m_kind; }
    // The reference is tied to this error object, so copy the strings if they must outlive it.
    // Numbers come back as text: a child index of 3 is the string "3", and lhs_ok is "true" or
    // "false".
    const std::vector<std::string>& fields() const { return m_fields; }

    //! The kind's display text with the fields in place.
    std::string to_string() const;
    //! ProofCheckError(Kind { field: value, ... }), string fields quoted.
    std::string debug() const;

private:
    // Selects the list entry against which m_fields is read, so the two must be set together.
    // Pairing a kind with the fields of another would change both the number and the meaning of
    // the values.
    ProofCheckErrorKind m_kind;
    // Owned strings rather than views, so the text stays valid after the program, the substitution
    // or the proof store is gone. A term rendered as a number, as in InvalidFiat, still needs its
    // term dag to be looked up. A term rendered as text, as in RuleHeadMismatch, can be read on
    // its own.
    std::vector<std::string> m_fields;
};

//! The kind's name, e.g. "TermMismatch".
std::string_view kind_name(ProofCheckErrorKind kind);

}  // namespace tovelin::zarnic::core
