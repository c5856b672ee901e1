// The catalogue of type errors: codes, titles, templates, internal flags and message texts.
#include <gtest/gtest.h>

#include <map>

#include "common/error_code.h"
#include "typing/type_error.h"
#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::typing::type_error_test {
namespace {

using namespace ::tovelin::trees;

// Groups the registry records belonging to TypeErrorMessage by number, then compares a sample of
// them with fixed rows. The map is keyed by number, so two records sharing a number would collapse
// into one entry and the size check would come up short.
TEST(TypeErrorCatalogue, OneRecordPerVariantWithCodeTitleAndFlags) {
    std::map<uint32_t, const ErrorCodeEntry*> entries;
    for (const auto& e : ErrorCodeRegistry::all()) {
        // The map holds pointers to the registry's own records, so the records that all() hands
        // out have to outlive this loop.
        if (std::string_view(e.enum_name) == "TypeErrorMessage") entries[e.number] = &e;
    }
    // A new variant changes this count as well as the rows. The assertion stops the test here,
    // before a row is looked up in an incomplete map.
    ASSERT_EQ(entries.size(), 25u);
    struct Row {
        uint32_t code;
        const char* variant;
        const char* title;
        bool internal;
    };
    const std::vector<Row> rows = {
        {0, "DanglingBoundVar", "Dangling bound variable (internal error)", true},
        {4, "TypeMismatch", "Type mismatch", false},
        {12, "ExpectedFunction", "Expression is not a function", false},
        {19, "FirstDimensionMismatch", "Tensor literal length differs from declared first dimension", false},
        {22, "Impossible", "Impossible state reached (internal error)", true},
        {23, "CouldNotInferFunction", "Could not infer function supertype (internal error)", true},
        {24, "DanglingFVarInPattern", "Dangling free variable in pattern (internal error)", true},
    };
    for (const auto& r : rows) {
        // at() throws for a code that is not registered, so a missing record fails the test
        // instead of yielding a null pointer as operator[] would.
        const ErrorCodeEntry* e = entries.at(r.code);
        EXPECT_STREQ(e->prefix, "TE");
        EXPECT_STREQ(e->variant_name, r.variant);
        EXPECT_STREQ(e->title, r.title);
        // The row's name is added to the output because a failed flag comparison would otherwise
        // show just true and false.
        EXPECT_EQ(e->internal, r.internal) << r.variant;
        EXPECT_EQ(e->severity, Severity::Error);
    }
    // Templates mix named placeholders with bare `{}` ones. The second template below is the one
    // whose filled form the next test expects for E-TE0018, with 2 dimensions, shape `[3, :]` and
    // 3 subscripts.
    EXPECT_STREQ(entries.at(4)->message_template, "Could not match actual type `{actual}` with expected `{expected}`{}");
    EXPECT_STREQ(entries.at(18)->message_template,
                 "Too many subscripts: the array has {} dimension(s) (shape `[{shape}]`), but {} subscript(s) were "
                 "given (types: `{subscript}`).\n\nPossible fix: give the array at most one subscript per dimension.");
}

// Builds each error value by hand and compares its code and complete text, so no expression has to
// fail inference first. Changing the wording of a template means changing the expected text here
// too.
TEST(TypeErrorCatalogue, MessagesOfVariantsRaisedElsewhere) {
    TypingEnv env;
    // A dimension inferred from data prints as `:`, whereas the specified one below prints as its
    // bound, 3. The two cases that use them swap their order, giving `:, 3` and `[3, :]`.
    Dim open = ast::InferredFromData{};
    // The size is held as a type, the naturals ranging up to a typed literal 3. The literal goes
    // through infer, whose result is dereferenced and so has to be a success.
    Dim three = ast::Specified<ast::TypedPhase>{unlocated(TType(TType::RangeNat{*infer(env, lit(3))}))};
    struct Case {
        TypeErrorMessage error;
        std::string code;
        std::string message;
    };
    // The order of printed types differs by variant. ExpectedFunction prints its arguments last to
    // first, so {int, float} reads `float, int`, while DimensionMismatch and
    // IncompatibleTypesForDict keep the order given. The last row is a plain ConversionError that
    // converts to a TypeErrorMessage when the case is built.
    const std::vector<Case> cases = {
        {te::LenAtExceedsDimension{2, {open, three}, {}}, "E-TE0001",
         "`len_at(2)` is out of range: the array with shape :, 3 has no axis 2"},
        {te::DimensionMismatch{{three, open}, {t_nat(), t_nat(), t_int()}, {}}, "E-TE0018",
         "Too many subscripts: the array has 2 dimension(s) (shape `[3, :]`), but 3 subscript(s) were given (types: "
         "`natural, natural, int`).\n\nPossible fix: give the array at most one subscript per dimension."},
        {te::ExpectedFunction{"a list expression", {t_int(), t_float()}, {}}, "E-TE0012",
         "Expected a function, but got a list expression applied to argument(s) of type `float, int`.\n\nPossible "
         "fix: pass a function (e.g. a lambda), or remove the extra argument(s)."},
        {te::IncompatibleTypesForDict{{}, {{t_int(), t_float()}, {TType(TType::Bool{}), t_nat()}}, {}}, "E-TE0010",
         "Entries of the dict `{}` have incompatible types `(int, float), (bool, natural)`.\n\nAll keys and all values "
         "must share common types."},
        {te::InvalidDimension{"a natural", t_dyn(), {}}, "E-TE0016",
         "Invalid dimension: expected a natural not involving decision variables, but got `float!`"},
        {te::NotSubscriptable{t_float(), {}}, "E-TE0017",
         "An expression of type `float` cannot be subscripted.\n\nOnly tensors, jagged arrays, tuples, and dicts "
         "support subscripts."},
        {te::DuplicateAxis{1, {}}, "E-TE0021", "Axis 1 is specified more than once"},
        {te::InvalidAxis{3, 2, {}}, "E-TE0020", "Invalid axis 3: the array has only 2 dimension(s)"},
        {te::Impossible{"no typing rule"}, "E-TE0022", "Internal error: no typing rule."},
        {ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"inferred dimension", "usize"}}, "E-TE0500",
         "Could not convert value from inferred dimension to usize"},
    };
    for (const auto& c : cases) {
        // The code text pads the number to four digits: 1 becomes E-TE0001 and 22 becomes
        // E-TE0022.
        EXPECT_EQ(c.error.code().text(), c.code);
        EXPECT_EQ(c.error.message(), c.message);
    }
    // Impossible is code 22, whose registry record is marked internal in the test above, so the
    // flag seen through an error value has to agree with it.
    EXPECT_TRUE(TypeErrorMessage(te::Impossible{"x"}).is_internal());
    EXPECT_FALSE(TypeErrorMessage(te::DuplicateAxis{1, {}}).is_internal());
}

// A wrapped conversion error draws on two sources: code, title and message come from the inner
// error, while the exception kind and the variant name come from the wrapper.
TEST(TypeErrorCatalogue, AWrappedConversionErrorKeepsItsTextButIsRaisedAsATypeError) {
    const TypeErrorMessage own(te::DuplicateAxis{1, {}});
    const ast::ConversionError division{ast::ConversionError::DivideByZero{"x"}};
    const TypeErrorMessage wrapped(division);
    EXPECT_EQ(own.exception_kind(), ExceptionKind::TypeError);
    EXPECT_EQ(own.variant_name(), "DuplicateAxis");
    EXPECT_EQ(own.title(), "Duplicate axis");
    // On its own the conversion error is a built-in ValueError.
    EXPECT_EQ(division.exception_kind(), ExceptionKind::BuiltinValueError);
    // Wrapping changes what is raised: the same division error is a BuiltinValueError by itself
    // and a TypeError once it is inside a TypeErrorMessage.
    EXPECT_EQ(wrapped.exception_kind(), ExceptionKind::TypeError);
    // The name is that of the wrapping alternative, not DivideByZero, so the inner case has to be
    // told apart by its code.
    EXPECT_EQ(wrapped.variant_name(), "ConversionError");
    EXPECT_EQ(wrapped.code().text(), "E-TE0508");
    EXPECT_EQ(wrapped.title(), "Division by zero");
    // The payload "x" is the dividend, which the message completes to `x / 0`.
    EXPECT_EQ(wrapped.message(), "Division by zero: `x / 0`");
}

// Checks the sentence each frame contributes to an error's context, and then where a frame takes
// its location from.
TEST(TypeErrorCatalogue, FrameTextsAndLocations) {
    TypingEnv env;
    // The same span is put into frames, into an expression and into an annotation, so the closing
    // checks can expect one value whichever of them supplies the location.
    ast::SourceSpan at = span(7);
    std::vector<ast::Located<uint64_t>> axes = {ast::located(uint64_t{0}), ast::located(uint64_t{2})};
    struct Case {
        TypeFrame frame;
        std::string text;
    };
    // Infer lists argument types in the given order, but InferSupertype reverses them: {int,
    // natural} reads `natural, int`. A fold without axes drops the whole "along axis" part.
    // CheckSubscript prints the subscript expressions first and their types after the colon, as in
    // `(2, 0.5): (natural, float)`.
    const std::vector<Case> cases = {
        {frame::Infer{var("f"), {t_int(), t_float()}},
         "inferring the type of expression `f` under application with argument types `int, float`"},
        {frame::InferSupertype{t_float(), {t_int(), t_nat()}, at},
         "inferring the result type of `float` applied to argument types `natural, int`"},
        {frame::CheckTensorFold{ast::OverloadedFoldOp::Sum, t_float(), std::nullopt, at},
         "checking if type `float` can be folded with `sum`"},
        {frame::CheckTensorFold{ast::OverloadedFoldOp::Max, t_float(), axes, at},
         "checking if type `float` can be folded with `max` along axis `0, 2`"},
        {frame::CheckTerm{"not a type", "whatever", at}, "checking if expression `not a type` has type `whatever`"},
        {frame::CheckNDEnumerate{Rc<TType>(t_float()), *infer(env, lit(1)), at},
         "checking if type `float` supports `ndenumerate` operation"},
        {frame::CheckComparison{t_int(), t_float(), ast::ComparisonOp::Leq, at},
         "checking if types `int` and `float` can be compared with `<=`"},
        {frame::CheckSubscript{t_float(), {*infer(env, lit(2)), *infer(env, flit(0.5))}, at},
         "checking if type `float` can be subscripted with (2, 0.5): (natural, float)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.frame.text(), c.text);
    // This Infer frame is given no span of its own, so loc() has to come from the expression.
    // ConvertType likewise relies on its annotation, while CheckFoldable carries the span itself.
    EXPECT_EQ(TypeFrame(frame::Infer{var("f", at), {}}).loc(), at);
    EXPECT_EQ(TypeFrame(frame::ConvertType{u_tuple({}, at)}).loc(), at);
    EXPECT_EQ(TypeFrame(frame::CheckFoldable{t_float(), at}).loc(), at);
}

}  // namespace
}  // namespace tovelin::typing::type_error_test
