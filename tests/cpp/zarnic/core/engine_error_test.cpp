// Display texts of engine errors.
#include "zarnic/core/engine_error.h"

#include <gtest/gtest.h>

namespace tovelin::zarnic::core::engine_error_test {
namespace {

namespace ee = engine_errors;

TEST(EngineError, DisplayTexts) {
    // The first line has 13 characters and the newline sits at offset 13, so the second command
    // covers 14 to 21. Display counts lines and columns from 1 and includes the last column, which
    // turns those offsets into `2:1-7`.
    auto file = std::make_shared<const SourceFile>(SourceFile{std::nullopt, "(check (f 1))\n(pop 2)"});
    const RuleSpan check = RuleSpan::source(file, 0, 13);
    const RuleSpan pop = RuleSpan::source(file, 14, 21);
    // The facts are built by hand and need not agree with the source text: the location line
    // quotes the source, while the failed facts are printed from their own expressions. The first
    // is an equation, the second a bare call, so both forms are covered.
    std::vector<Fact> facts = {Fact::eq(check, Expr::var(check, "x"), Expr::lit(check, Literal::integer(1))),
                               Fact::holds(Expr::call(check, "f", {Expr::lit(check, Literal::integer(1))}))};
    // Each record converts to an EngineError in its pair. Errors that hold a span begin with the
    // location and the quoted source, and Shadowing, which holds two, prints both. Extract shows
    // its message in escaped form, so a quote and a newline inside it stay on one line. Of the
    // proof errors listed, only the one for an unmatched query mentions the constructor.
    const std::vector<std::pair<EngineError, std::string>> cases = {
        {ParseError{pop, "bad"}, "In 2:1-7: (pop 2)\nparse error: bad"},
        {ee::NotFound{"thing"}, "Not found: thing"},
        {ee::CheckFailed{{facts[0]}, check}, "In 1:1-13: (check (f 1))\nCheck failed: \n(= x 1)"},
        {ee::CheckFailed{facts, check}, "In 1:1-13: (check (f 1))\nCheck failed: \n(= x 1)\n(f 1)"},
        {ee::NoSuchRuleset{{"r", check}}, "In 1:1-13: (check (f 1))\nNo such ruleset: r"},
        {ee::Backend{"Panic: boom"}, "Panic: boom"},
        {ee::Pop{pop}, "In 2:1-7: (pop 2)\nTried to pop too much"},
        {ee::ExpectFail{pop}, "In 2:1-7: (pop 2)\nCommand should have failed."},
        {ee::Io{"a.txt", "No such file or directory", pop}, "In 2:1-7: (pop 2)\nIO error: a.txt: No such file or directory"},
        {ee::Extract{"say \"hi\"\n"}, "extraction failure: \"say \\\"hi\\\"\\n\""},
        {ee::Shadowing{"x", check, pop}, "In 1:1-13: (check (f 1))\nIn 2:1-7: (pop 2)\nShadowing is not allowed, but found x"},
        {ee::CommandAlreadyExists{{"c", pop}}, "In 2:1-7: (pop 2)\nCommand already exists: c"},
        {ee::UnsupportedInputType{{"E", pop}}, "In 2:1-7: (pop 2)\nUnsupported type E for input"},
        {DesugarError{pop, "no"}, "In 2:1-7: (pop 2)\nno"},
        {ee::InputFileFormat{"f.tsv", 3}, "Incorrect format in file 'f.tsv'. Line 3."},
        {ee::TypeErrors{{TypeError(type_errors::Unbound{{"y", pop}})}}, "Errors:\nIn 2:1-7: (pop 2)\nUnbound symbol y"},
        {ee::UnsupportedProofCommand{"(input edge \"e.tsv\")", UnsupportedProofReason::InputCommand},
         "Command is not supported by the current proof term encoding implementation.\n"
         "Reason: input commands are not supported.\n"
         "This typically means the command uses constructs that cannot yet be represented as proof terms.\n"
         "Consider disabling proof term encoding for this run or rewriting the command to avoid unsupported "
         "features.\n"
         "Offending command: (input edge \"e.tsv\")"},
        {ee::ProofError{{ProveExistsErrorKind::RequiresConstructor, ""}, pop},
         "In 2:1-7: (pop 2)\nprove-exists requires a constructor"},
        {ee::ProofError{{ProveExistsErrorKind::PrimitivesUnsupported, ""}, pop},
         "In 2:1-7: (pop 2)\nprove-exists does not support primitives"},
        {ee::ProofError{{ProveExistsErrorKind::QueryDidNotMatch, "C"}, pop},
         "In 2:1-7: (pop 2)\nCould not find a proof due to query not matching (constructor C)."},
        {ee::ProofError{{ProveExistsErrorKind::ProofsNotEnabled, ""}, pop},
         "In 2:1-7: (pop 2)\nprove/prove-exists requires proofs to be enabled (run with --proofs)."},
    };
    // The whole text is compared, so line breaks and final punctuation count too.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace tovelin::zarnic::core::engine_error_test
