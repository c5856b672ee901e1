// Engine conversion errors: codes, titles, messages, debug forms and the
// conversions from the engine's own errors.
#include "ast/zarnic_conversion_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_rules/terms/diagnostic_text.h"
#include "zarnic/experimental/interface.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/type_error.h"

namespace tovelin::engine::zarnic_conversion_error_test {
namespace {

using ZCE = ZarnicConversionError;

// The debug form follows the shape of the variant: named fields in braces for most, the text in
// parentheses for ZarnicError, and the bare name for NothingOnNonOptional, which has no fields.
// The message fills the same values into a sentence.
TEST(ZarnicConversionError, EveryVariantsCodeTitleMessageAndDebugForm) {
    struct Case {
        ZCE error;
        const char* code;
        const char* variant;
        const char* title;
        std::string message;
        const char* debug;
    };
    // ArityMismatch is given two different numbers, 2 and 3, so that swapping the expected and the
    // actual count shows up in both the message and the debug form.
    const std::vector<Case> cases = {
        {ZCE::UnexpectedType{"add_variants(ZarnicConversionError.Var.0): Box<Self>"}, "E-IE0000", "UnexpectedType",
         "Unexpected type in e-graph conversion",
         "Internal error: unexpected type `add_variants(ZarnicConversionError.Var.0): Box<Self>` in the e-graph "
         "engine.",
         "UnexpectedType { type: \"add_variants(ZarnicConversionError.Var.0): Box<Self>\" }"},
        // The node between backquotes, then the expected count, then the actual one.
        {ZCE::ArityMismatch{"Nothing", 2, 3}, "E-IE0001", "ArityMismatch", "Arity mismatch in e-graph conversion",
         "Internal error: arity mismatch in the e-graph engine: term `Nothing` expects 2 arguments, got 3.",
         "ArityMismatch { node: \"Nothing\", expected: 2, actual: 3 }"},
        {ZCE::UnexpectedTerm{"int literal", "(Scalar 1.5)"}, "E-IE0002", "UnexpectedTerm",
         "Unexpected term in e-graph conversion",
         "Internal error: unexpected term in the e-graph engine: expected int literal, got `(Scalar 1.5)`.",
         "UnexpectedTerm { expected: \"int literal\", actual: \"(Scalar 1.5)\" }"},
        {ZCE::NothingOnNonOptional{}, "E-IE0003", "NothingOnNonOptional",
         "Internal: empty optional term in e-graph conversion",
         "Internal error: an empty optional term appeared where an expression was required during constraint "
         "detection.",
         "NothingOnNonOptional"},
        // The actual value bare, without backquotes.
        {ZCE::TypeMismatch{"a scalar", "Bool(true)"}, "E-IE0004", "TypeMismatch", "Type mismatch in e-graph conversion",
         "Internal error: type mismatch in the e-graph engine: expected a scalar, got Bool(true).",
         "TypeMismatch { expected: \"a scalar\", actual: \"Bool(true)\" }"},
        {ZCE::ZarnicError{"Not found: f"}, "E-IE0005", "ZarnicError",
         "Internal e-graph error during constraint detection",
         "Internal error: the e-graph engine failed during constraint detection.\n\nNot found: f",
         "ZarnicError(\"Not found: f\")"},
        // An empty engine message still follows the two line breaks.
        {ZCE::ZarnicError{""}, "E-IE0005", "ZarnicError", "Internal e-graph error during constraint detection",
         "Internal error: the e-graph engine failed during constraint detection.\n\n", "ZarnicError(\"\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.code().text(), c.code);
        EXPECT_EQ(c.error.variant_name(), c.variant);
        EXPECT_EQ(c.error.title(), c.title);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
        // These two hold for every variant in the table, so they are not columns. The error is
        // raised as a CompileError whatever its code.
        EXPECT_TRUE(c.error.is_internal()) << c.variant;
        EXPECT_EQ(c.error.exception_kind(), ExceptionKind::CompileError) << c.variant;
    }
}

TEST(ZarnicConversionError, AnUnexpectedTermShowsTheValuesDiagnosticText) {
    using E = TVExpr<PlainExt>;
    // debug_text gives the bare `Nothing`; the backquotes in the message come from the error.
    // Passing text that is already quoted would double them.
    const ZCE error = ZCE::UnexpectedTerm{"scalar", debug_text(E(E::Nothing{}))};
    EXPECT_EQ(error.message(), "Internal error: unexpected term in the e-graph engine: expected scalar, got `Nothing`.");
}

TEST(ZarnicConversionError, EngineErrorsBecomeZarnicErrorsWithTheirText) {
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_egraph();
    zarnic::core::EGraph& egraph = *egraph_owned;
    // Calling an undeclared function makes the engine itself fail, so the error converted below is
    // a real one and not built by the test.
    auto run = zarnic::core::parse_and_run_program(egraph, std::nullopt, "(no-such-function 1)");
    // Stops here on an unexpected success, because there would be no error to read below.
    ASSERT_FALSE(run);
    // Read before the error is moved into the conversion; afterwards the moved-from error may no
    // longer hold its text.
    const std::string engine_text = run.error().display();
    ASSERT_FALSE(engine_text.empty());
    const ZCE converted = ZCE::from(std::move(run).error());
    EXPECT_EQ(converted, ZCE(ZCE::ZarnicError{engine_text}));
    EXPECT_EQ(converted.code().text(), "E-IE0005");

    // A type error converts to the same variant. It is built directly, with its source span, so no
    // engine run is needed.
    zarnic::core::TypeError type_error(zarnic::core::type_errors::Unbound{{"x", RuleSpan::host("rules.zr", 3, 7)}});
    const std::string type_text = type_error.message();
    // Checks the text on its own first, since the equality below would also hold for two empty
    // texts.
    EXPECT_NE(type_text.find("Unbound symbol x"), std::string::npos);
    EXPECT_EQ(ZCE::from(std::move(type_error)), ZCE(ZCE::ZarnicError{type_text}));
}

}  // namespace
}  // namespace tovelin::engine::zarnic_conversion_error_test
