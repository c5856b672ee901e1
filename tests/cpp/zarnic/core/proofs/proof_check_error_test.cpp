// Texts and diagnostic forms of rejected proofs.
#include "zarnic/core/proofs/proof_check_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovelin::zarnic::core::proof_check_error_test {
namespace {

using Kind = ProofCheckErrorKind;

TEST(ProofCheckError, TextsAndDiagnosticForms) {
    struct Case {
        Kind kind;
        std::vector<std::string> fields;
        const char* text;
        const char* debug;
    };
    const std::vector<Case> cases = {
        // Numbers show bare in the diagnostic form.
        {Kind::TermMismatch, {"3", "1", "2", "4", "5"}, "Proof 3 claims to prove 1 = 2, but actually proves 4 = 5",
         "ProofCheckError(TermMismatch { proof_id: 3, expected_lhs: 1, expected_rhs: 2, actual_lhs: 4, "
         "actual_rhs: 5 })"},
        // Strings are quoted and escaped there, and stand as they are in the text.
        {Kind::RulePremiseCountMismatch, {"7", "r\"1", "2", "0"},
         "Proof 7: rule 'r\"1' expects 2 premises, but proof has 0",
         "ProofCheckError(RulePremiseCountMismatch { proof_id: 7, rule_name: \"r\\\"1\", expected: 2, actual: 0 })"},
        {Kind::EqualityFactMismatch, {"r", "(f x)", "a", "b", "c", "d"},
         "Rule 'r': equality fact mismatch under substitution.\nFact: (f x)\nSubstituted: (= a b)\n"
         "Premise proves: (= c d)",
         "ProofCheckError(EqualityFactMismatch { rule_name: \"r\", fact: \"(f x)\", substituted_lhs: \"a\", "
         "substituted_rhs: \"b\", proven_lhs: \"c\", proven_rhs: \"d\" })"},
        // A field's braces are not read as a placeholder.
        {Kind::FunctionNotFound, {"{function_name}"}, "Could not find function '{function_name}'",
         "ProofCheckError(FunctionNotFound { function_name: \"{function_name}\" })"},
    };
    for (const Case& c : cases) {
        const ProofCheckError error(c.kind, c.fields);
        EXPECT_EQ(error.to_string(), c.text);
        EXPECT_EQ(error.debug(), c.debug);
    }
    EXPECT_EQ(kind_name(Kind::ContainerPrimitiveNotSideCondition), "ContainerPrimitiveNotSideCondition");
}

}  // namespace
}  // namespace tovelin::zarnic::core::proof_check_error_test
