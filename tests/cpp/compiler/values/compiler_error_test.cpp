// The compiler's error catalogue: codes, Python classes, message texts and the error display.
#include "compiler/values/compiler_error.h"

#include <gtest/gtest.h>

#include <set>

namespace tovelin::compiler::compiler_error_test {
namespace {

using K = ExceptionKind;

// One row of expectations, shared by two tests. The error member takes a ce:: struct or a wrapped
// error directly, by implicit conversion.
struct Case {
    CompilerErrorMessage error;
    const char* code;
    K kind;
    // Independent of the exception class: internal errors appear below as runtime, value and
    // compile errors alike.
    bool internal;
    // CodesClassesAndTexts always compares this text; WrappedErrorsKeepTheirCodes skips the
    // comparison when it is empty.
    std::string text;
};

// The table has at least one row for each code from E-CE0000 to E-CE0022. A code gets a second row
// where its text depends on the data, as with an empty list of expected names or a declaration
// that is absent instead of different.
TEST(CompilerError, CodesClassesAndTexts) {
    // Lists of names are sorted before printing, so {b, a} reads `a`, `b` and {y, x} reads `x`,
    // `y`; the text then does not depend on the order in which names were collected. A cycle is
    // printed as a path, `a` -> `b`. Fixed values drop a zero fraction: 1.0 prints as `1`, while
    // 1.5 stays `1.5`. String subscripts print bare here, as in `x[a, 1]`. Every row marked
    // internal starts its text with "Internal error:", and no other row does.
    const std::vector<Case> cases = {
        {ce::DanglingBoundVariable{3, {}}, "E-CE0000", K::BuiltinRuntimeError, true,
         "Internal error: dangling bound variable `bvar(3)` found while evaluating an expression."},
        // Missing data for a placeholder or a category label raises CompileError.
        {ce::MissingPlaceholderValue{Symbol("N"), "Placeholder(name=\"N\")"}, "E-CE0001", K::CompileError, false,
         "Missing value for placeholder `N` (declared as Placeholder(name=\"N\")).\n\nPossible fix: provide a value "
         "for it in the instance data."},
        {ce::UndefinedInstanceValue{Symbol("x"), {Symbol("b"), Symbol("a")}}, "E-CE0002", K::ModelingError, false,
         "Unknown instance data entry `x`; expected one of: `a`, `b`"},
        {ce::UndefinedInstanceValue{Symbol("x"), {}}, "E-CE0002", K::ModelingError, false,
         "Unknown instance data entry `x`; the model declares no placeholders or category labels, so it accepts no "
         "instance data"},
        {ce::MissingCategoryLabel{Symbol("Color")}, "E-CE0003", K::CompileError, false,
         "Missing value for category label `Color`.\n\nPossible fix: provide its labels in the instance data or "
         "generation config."},
        {ce::ConflictingNameWithNonPlaceholder{Symbol("x"), model::DeclarationKind::DecisionVariable}, "E-CE0004",
         K::ModelingError, false,
         "Instance data entry `x` conflicts with an existing decision variable of the same name.\n\nOnly "
         "placeholders and category labels can receive instance data."},
        {ce::CyclicParameterDependency{{{model::ParameterId::Kind::Placeholder, Symbol("a")},
                                        {model::ParameterId::Kind::NamedExpr, Symbol("b")}}},
         "E-CE0005", K::ModelingError, false,
         "Cyclic dependency between model parameters: `a` -> `b`.\n\nPossible fix: break the cycle by removing one "
         "of the references forming the cycle."},
        {ce::InvalidApplication{"3", {}}, "E-CE0006", K::CompileError, true,
         "Internal error: cannot call `3` as a function because the expression did not evaluate to a function value."},
        {ce::Impossible{"no value"}, "E-CE0007", K::BuiltinRuntimeError, true, "Internal error: no value."},
        {ce::IndexOutOfBound{5, 1, 3}, "E-CE0008", K::ModelingError, false,
         "Index 5 is out of bounds for axis 1, which has size 3"},
        {ce::JaggedSubscriptOutOfBound{{"1", "4"}}, "E-CE0009", K::ModelingError, false,
         "Subscript [1, 4] is out of bounds for the jagged array"},
        {ce::StepCannotBeZero{"range"}, "E-CE0010", K::BuiltinValueError, false,
         "The step of a range cannot be zero.\n\nPossible fix: use a non-zero step."},
        {ce::EmptyFold{ast::OverloadedFoldOp::Min}, "E-CE0011", K::BuiltinValueError, false,
         "`min` requires a non-empty collection.\n\nPossible fix: ensure the iterated range, set, or array is "
         "non-empty."},
        {ce::JsonSerializeError{"bad"}, "E-CE0012", K::BuiltinRuntimeError, true,
         "Internal error: failed to serialize to JSON: bad."},
        {ce::VeskError{"duplicate id"}, "E-CE0013", K::CompileError, false,
         "Failed to build the VESK instance: duplicate id"},
        {ce::LenAtExceedsDimension{2, 1}, "E-CE0014", K::BuiltinValueError, true,
         "Internal error: `len_at(2)` exceeds the 1 dimension(s) of the array.\n\nThis should have been caught by "
         "the type checker."},
        {ce::PositiveLenAtOnJaggedArray{1}, "E-CE0015", K::BuiltinValueError, true,
         "Internal error: `len_at(1)` on a jagged array (only `len_at(0)` is allowed).\n\nThis should have been "
         "caught by the type checker."},
        {ce::InvalidDictKey{"\"c\""}, "E-CE0016", K::BuiltinValueError, false,
         "Dict key `\"c\"` was not found in the dict.\n\nPossible fix: make sure an entry with this key exists in the "
         "data."},
        {ce::UndefinedFixedVariable{{Symbol("y"), Symbol("x")}}, "E-CE0017", K::ModelingError, false,
         "Unknown decision variable(s) in `fixed_variables`: `x`, `y`.\n\nOnly variables defined in the problem can "
         "be fixed."},
        {ce::FixedValueOutOfDomain{Symbol("x"), 1.5, {int64_t{3}, int64_t{0}}, {FixedValueDomain::Shape{{2, 2}}}},
         "E-CE0018", K::BuiltinValueError, false,
         "The fixed value `1.5` is assigned to `x[3, 0]`, which is outside the shape `(2,2)` of decision variable "
         "`x`.\n\nPossible fix: use a subscript within the variable's shape or declared keys."},
        {ce::VeskConstraintHintError{"unknown constraint"}, "E-CE0019", K::CompileError, true,
         "Internal error: failed to register constraint hints on the VESK instance: unknown constraint."},
        {ce::ScalarFixedValueForIndexedVariable{Symbol("x"), 1.0, {FixedValueDomain::Keys{"{a, b}"}}}, "E-CE0020",
         K::BuiltinValueError, false,
         "The scalar fixed value `1` is assigned to the non-scalar decision variable `x`, which has keys `{a, b}`."
         "\n\nPossible fix: fix each element individually."},
        {ce::SubscriptedFixedValueForScalarVariable{Symbol("x"), 2.0, {std::string("a"), int64_t{1}}}, "E-CE0021",
         K::BuiltinValueError, false,
         "The fixed value `2` is assigned to `x[a, 1]`, but `x` is a scalar decision variable.\n\nPossible fix: "
         "assign it to `x` directly."},
        {ce::ForeignDeclaration{model::DeclarationKind::Placeholder, Symbol("a"), true}, "E-CE0022",
         K::ModelingError, false,
         "The placeholder `a` of this problem is declared otherwise than in the problem this compiler was built "
         "from.\n\nPossible fix: compile this problem with a compiler built from it (`Compiler.from_problem`)."},
        {ce::ForeignDeclaration{model::DeclarationKind::NamedExpr, Symbol("f"), false}, "E-CE0022", K::ModelingError,
         false,
         "The named expression `f` of this problem is not declared in the problem this compiler was built from.\n\n"
         "Possible fix: compile this problem with a compiler built from it (`Compiler.from_problem`)."},
    };
    for (const auto& c : cases) {
        // Failures inside the loop would otherwise show the same source position for every row;
        // the trace adds the variant.
        SCOPED_TRACE(std::string(c.error.variant_name()));
        EXPECT_EQ(c.error.code().text(), c.code);
        EXPECT_EQ(c.error.exception_kind(), c.kind);
        EXPECT_EQ(c.error.is_internal(), c.internal);
        // The whole text is compared, including blank lines and hints, so a change of wording has
        // to be made here too.
        EXPECT_EQ(c.error.message(), c.text);
    }
}

// An error from another layer is stored inside CompilerErrorMessage and keeps the code it had
// there, so the prefix may be TE instead of CE.
TEST(CompilerError, WrappedErrorsKeepTheirCodes) {
    // The exception class follows the inner variant, not the wrapper: three conversion errors give
    // a value error, a type error and a modeling error. The same holds for the internal flag,
    // which differs between the two array errors: a shape mismatch can come from the user's model,
    // while an invalid shape is marked as internal.
    const std::vector<Case> cases = {
        {model::DelayedArrayError{model::DelayedArrayError::ShapeMismatch{{2}, {3}}}, "E-CE0100", K::BuiltinValueError,
         false,
         "Array shape mismatch between `[2]` and `[3]`.\n\nBoth operands of an elementwise operation or comparison "
         "must have the same shape."},
        {model::DelayedArrayError{model::DelayedArrayError::ShapeError{"rank"}}, "E-CE0101", K::BuiltinValueError, true,
         "Internal error: invalid array shape while evaluating an array value: rank."},
        {model::JaggedArrayError{model::JaggedArrayError::NonUniformDimensions{{1, 2}}}, "E-CE0500",
         K::BuiltinValueError, true,
         "Internal error: sub-arrays of a jagged array must all have the same number of dimensions, but got: `[1, 2]`"},
        {ast::ConversionError{ast::ConversionError::DivideByZero{"x"}}, "E-TE0508", K::BuiltinValueError, false, ""},
        {ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"tuple", "scalar"}}, "E-TE0500", K::TypeError,
         false, ""},
        {ast::ConversionError{ast::ConversionError::InvalidConstraintSense{ast::ComparisonOp::Lt}}, "E-TE0504",
         K::ModelingError, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.error.variant_name()));
        EXPECT_EQ(c.error.code().text(), c.code);
        EXPECT_EQ(c.error.exception_kind(), c.kind);
        EXPECT_EQ(c.error.is_internal(), c.internal);
        // An empty text means that the wording is not checked in this row, not that the message is
        // expected to be empty.
        if (!c.text.empty()) {
            EXPECT_EQ(c.error.message(), c.text);
        }
    }
    // Checked outside the table, since it also pins the variant name. The empty braces leave the
    // second member of the label error without content, and no text is compared here.
    CompilerErrorMessage names = model::NamespaceError{model::NamespaceError::UndefinedCategoryLabel{
        Symbol("L"), {}}};
    EXPECT_EQ(names.code().text(), "E-MD0102");
    EXPECT_EQ(names.exception_kind(), K::ModelingError);
    // For a wrapped error the name is that of the wrapper; the inner variant,
    // UndefinedCategoryLabel, shows only through the code and the title.
    EXPECT_EQ(names.variant_name(), "NamespaceError");
}

// The name identifies the kind of error and the title describes it in fixed words, without the
// values that the message carries: a division by zero has the title "Division by zero", while its
// message goes on to name the expression.
TEST(CompilerError, NamesAndTitlesOfOwnAndWrappedErrors) {
    struct Named {
        CompilerErrorMessage error;
        const char* name;
        const char* title;
    };
    // Names of wrapped errors are not always the C++ type names: DelayedArrayError reports
    // "TensorError", TypeErrorMessage reports "TypeError" and ZarnicConversionError reports
    // "ConstraintDetectionError". Renaming a type must therefore not change these strings. The
    // title comes from the inner variant, so it is more specific than the name.
    const std::vector<Named> cases = {
        {ce::EmptyFold{ast::OverloadedFoldOp::Min}, "EmptyFold", "min/max over an empty collection"},
        {model::DelayedArrayError{model::DelayedArrayError::ShapeError{"rank"}}, "TensorError",
         "Internal invalid array shape"},
        {model::JaggedArrayError{model::JaggedArrayError::NonUniformDimensions{{1, 2}}}, "JaggedArrayError",
         "Internal: non-uniform jagged array dimensions"},
        {model::NamespaceError{model::NamespaceError::UndefinedCategoryLabel{Symbol("L"), {}}},
         "NamespaceError", "Undefined category label"},
        {typing::TypeErrorMessage{typing::te::Impossible{"x"}}, "TypeError",
         "Impossible state reached (internal error)"},
        {ast::ConversionError{ast::ConversionError::DivideByZero{"x"}}, "ConversionError", "Division by zero"},
        {DVarNamespaceError{DVarNamespaceError::UnknownName{"y"}}, "DVarNamespaceError",
         "Unknown decision variable name"},
        {ConstraintNamespaceError{ConstraintNamespaceError::UnknownId{4}}, "ConstraintNamespaceError",
         "Internal: unknown constraint ID"},
        {engine::ZarnicConversionError{engine::ZarnicConversionError::NothingOnNonOptional{}},
         "ConstraintDetectionError", "Internal: empty optional term in e-graph conversion"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.variant_name(), c.name);
        // The name is added to the failure output because a title alone does not tell which
        // wrapper it came from.
        EXPECT_EQ(c.error.title(), c.title) << c.name;
    }
}

// The namespaces' own errors: a wrapped conversion error keeps its code and
// text but is raised as a ModelingError, like the namespace's own mistakes.
TEST(CompilerError, NamespaceErrors) {
    // Holds the observed and the expected results side by side. The two namespace error types are
    // thereby reduced to one row type, and a single loop can check both.
    struct NamespaceCase {
        // These are owned strings, so a row stays valid after the error it was read from has gone.
        std::string code, message, debug;
        K kind;
        bool internal;
        // The expected half has a different order from the observed half: message and debug come
        // last here but directly after the code above. The rows are filled by position, so both
        // lambdas must follow this order.
        const char* want_code;
        K want_kind;
        bool want_internal;
        const char* want_message;
        const char* want_debug;
    };
    // Reads everything from the error at once and stores it next to the expectations. Taking the
    // namespace error by value lets a row pass a plain variant or a ConversionError, which
    // converts on the call.
    auto dvar = [](DVarNamespaceError e, const char* code, K kind, bool internal, const char* message,
                   const char* debug) {
        return NamespaceCase{e.code().text(), e.message(), e.debug(), e.exception_kind(), e.is_internal(),
                             code, kind, internal, message, debug};
    };
    // Constraint errors are not checked for their debug form: both debug strings are empty, so
    // that comparison in the loop holds trivially.
    auto constraints = [](ConstraintNamespaceError e, const char* code, K kind, bool internal, const char* message) {
        return NamespaceCase{e.code().text(), e.message(), "", e.exception_kind(), e.is_internal(),
                             code, kind, internal, message, ""};
    };
    using D = DVarNamespaceError;
    using C = ConstraintNamespaceError;
    // The division by zero is a ModelingError here, although the same E-TE0508 wrapped directly in
    // CompilerErrorMessage is a value error in the test above. An unknown ID is internal in both
    // namespaces but raises different classes. The subscript {3, a"b} shows the quoting: the
    // message prints it as a tuple without spaces and the debug form as a list, and both escape
    // the inner quote. The debug form quotes the name "x" when it is a string but prints a Symbol
    // bare.
    const NamespaceCase cases[] = {
        dvar(D::UnknownId{7}, "E-CE0200", K::ModelingError, true, "Internal error: unknown decision variable ID 7.",
             "UnknownId(7)"),
        dvar(D::SubscriptOutOfRange{"x", {int64_t{3}, std::string("a\"b")}, "variable's domain", "(2,)"}, "E-CE0203",
             K::ModelingError, false,
             "Subscript `(3,\"a\\\"b\")` for decision variable `x` is not covered by the variable's domain (`(2,)`)",
             "SubscriptOutOfRange { name: \"x\", subscript: [3, \"a\\\"b\"], what: \"variable's domain\", "
             "shape: (2,) }"),
        dvar(D::InvalidDecisionVar{Symbol("x"), {int64_t{1}}, "bad bound"}, "E-CE0205", K::BuiltinValueError, false,
             "Invalid decision variable `x[1]`: bad bound.\n\nPossible fix: check the declared bounds and any value "
             "given in `fixed_variables`.",
             "InvalidDecisionVar { name: x, subscript: [1], error: \"bad bound\" }"),
        dvar(ast::ConversionError{ast::ConversionError::DivideByZero{"x"}}, "E-TE0508", K::ModelingError, false,
             "Division by zero: `x / 0`", "ConversionError(Division by zero: `x / 0`)"),
        constraints(C::UnknownId{3}, "E-CE0300", K::CompileError, true, "Internal error: unknown constraint ID 3."),
        constraints(C::UnknownName{"c"}, "E-CE0301", K::ModelingError, false,
                    "Unknown constraint name `c`: no matching constraint was found in the compiled model"),
        constraints(C::SubscriptSizeError{"c", 2, 1, "(1)"}, "E-CE0303", K::CompileError, false,
                    "Constraint `c` received an inconsistent number of subscripts: expected 2, got 1 ((1))"),
    };
    for (const auto& c : cases) {
        // The expected code labels the failures; it is unique within this table.
        SCOPED_TRACE(c.want_code);
        EXPECT_EQ(c.code, c.want_code);
        EXPECT_EQ(c.kind, c.want_kind);
        EXPECT_EQ(c.internal, c.want_internal);
        EXPECT_EQ(c.message, c.want_message);
        EXPECT_EQ(c.debug, c.want_debug);
    }
}

// Ties the registry to the numbering of the compiler's own errors. A new code has to raise both
// the count and the largest number below.
TEST(CompilerError, CatalogueRowsAreTheCodesInOrder) {
    // A set drops duplicates and keeps its elements sorted, which serves both the uniqueness check
    // and the search for the largest number.
    std::set<uint32_t> numbers;
    for (const auto& row : ErrorCodeRegistry::all()) {
        // The registry also lists codes of other enums, so those rows are skipped. Comparing
        // through string_view compares the characters and not the addresses of two C strings.
        if (std::string_view(row.enum_name) != "CompilerErrorMessage") continue;
        EXPECT_STREQ(row.prefix, "CE");
        // The second member of the insert result is false when the number was already present, so
        // two variants sharing a number are reported by name.
        EXPECT_TRUE(numbers.insert(row.number).second) << row.variant_name;
    }
    EXPECT_EQ(numbers.size(), 23u);
    // The numbers are unsigned and distinct, so 23 of them with a maximum of 22 must be exactly 0
    // to 22. Either check alone would let a gap or a missing last code pass.
    EXPECT_EQ(*numbers.rbegin(), 22u);
}

// The display joins the message and the call stack in one string, first without frames and then
// with two.
TEST(CompilerError, DisplayWithFrames) {
    // The table above uses Min; with Max the text starts with `max`, so the function name is taken
    // from the operator.
    CompilerError e = compiler_error(ce::EmptyFold{ast::OverloadedFoldOp::Max});
    // The message is inserted as it is, with real line breaks and no quotes, and an empty stack
    // still prints its brackets.
    EXPECT_EQ(error_display(e),
              "Error {message: `max` requires a non-empty collection.\n\nPossible fix: ensure the iterated range, set, "
              "or array is non-empty., call_stack: []}");
    // Frames are pushed as the error travels outwards, so the innermost step comes first and is
    // also printed first.
    e.push_frame(model::CompilerFrame{model::CompilerFrame::EvalExpr{"max(s)", {}}});
    e.push_frame(model::CompilerFrame{model::CompilerFrame::CreateCompiler{{}}});
    std::string text = error_display(e);
    // Only the part from the call stack onwards is compared, as the message was checked before. If
    // the marker were absent, find would return npos and substr would throw, which also fails the
    // test.
    EXPECT_EQ(text.substr(text.find("call_stack")), "call_stack: [evaluating expression `max(s)`, creating compiler]}");
}

}  // namespace
}  // namespace tovelin::compiler::compiler_error_test
