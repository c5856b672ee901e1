// Conversion errors, reified declarations, array conversion, decoder
// constructors and dictionary key texts.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ast/array_map.h"
#include "ast/conversion_error.h"
#include "ast/decoded_nodes.h"
#include "ast/dict_keys.h"
#include "ast/print.h"
#include "ast/reified.h"
#include "support/tree_builders.h"

namespace tovelin::ast::testing::conversion_error_test {

using namespace ::tovelin::trees;
namespace {

using CE = ConversionError;

// Each row fixes three things for one error: its printed code, its full message and the exception
// class it is raised as. The expected texts are written out in full, so any change of wording or
// blank lines fails here.
TEST(ConversionErrors, MessagesCodesAndClasses) {
    struct Case {
        CE error;
        const char* code;
        const char* message;
        ExceptionKind kind;
    };
    // The rows run from E-TE0500 to E-TE0509. In the E-TE0507 row the message names only the left
    // operand's type; the operator and the right type are stored in the error but show up only in
    // its debug text.
    const Case cases[] = {
        {{CE::CouldNotConvertValue{"tuple", "Tensor"}}, "E-TE0500", "Could not convert value from tuple to Tensor",
         ExceptionKind::TypeError},
        {{CE::ValueOutOfRange{"7", "0..5"}}, "E-TE0501", "Value `7` is out of the valid range: 0..5",
         ExceptionKind::BuiltinValueError},
        {{CE::JaggedArrayDepthUndetermined{}}, "E-TE0502",
         "Could not determine the depth of the jagged array.\n\nPossible fix: ensure all sub-arrays have a consistent "
         "nesting depth.",
         ExceptionKind::BuiltinValueError},
        {{CE::ShapeError{"rows differ"}}, "E-TE0503",
         "Invalid array shape while constructing an array: rows differ.\n\nPossible fix: ensure the data matches the "
         "declared shape.",
         ExceptionKind::TypeError},
        {{CE::InvalidConstraintSense{ComparisonOp::Neq}}, "E-TE0504",
         "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `!=`",
         ExceptionKind::ModelingError},
        {{CE::UnsupportedComparisonOperatorOnCategoryLabel{ComparisonOp::Lt}}, "E-TE0505",
         "The comparison operator `<` is not supported for category-label values.\n\nOnly `==` and `!=` are allowed.",
         ExceptionKind::TypeError},
        {{CE::CategoryLabelCannotBeConstrained{"I"}}, "E-TE0506", "The category label `I` cannot be used in a constraint",
         ExceptionKind::TypeError},
        {{CE::InvalidLogicalOperationInvolvingDecisionVariable{"&&", "Array[N; float]", "bool"}}, "E-TE0507",
         "Invalid comparison involving an operand of type `Array[N; float]`.\n\nComparison operands in this position "
         "must be scalar values.",
         ExceptionKind::TypeError},
        {{CE::DivideByZero{"x"}}, "E-TE0508", "Division by zero: `x / 0`", ExceptionKind::BuiltinValueError},
        {from_coefficient_problem(CoefficientProblem::Zero), "E-TE0509",
         "Invalid coefficient for the VESK instance: the coefficient is zero.\n\nThe instance format stores each "
         "coefficient as a finite, non-zero number.\n\nPossible fix: look for NaN or infinite values in the instance "
         "data, and for constant parts of the model's expressions that evaluate to NaN, infinity, or exactly zero.",
         ExceptionKind::BuiltinValueError},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(tc.error.code().text(), tc.code);
        EXPECT_EQ(tc.error.message(), tc.message) << tc.code;
        EXPECT_EQ(tc.error.exception_kind(), tc.kind) << tc.code;
    }
    // Each coefficient problem becomes a phrase that the message places after its fixed opening
    // words, so the phrase has no capital and no full stop.
    EXPECT_EQ(from_coefficient_problem(CoefficientProblem::NaN),
              (CE{CE::VeskCoefficientError{"the coefficient is NaN"}}));
    EXPECT_EQ(from_coefficient_problem(CoefficientProblem::Infinite),
              (CE{CE::VeskCoefficientError{"the coefficient is infinite"}}));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. An error with named fields prints them by name in braces, while ShapeError prints
    // its one value in round brackets.
    EXPECT_EQ((CE{CE::InvalidLogicalOperationInvolvingDecisionVariable{"&&", "a", "b"}}).debug(),
              "InvalidLogicalOperationInvolvingDecisionVariable { operator: \"&&\", lhs: \"a\", rhs: \"b\" }");
    EXPECT_EQ((CE{CE::ShapeError{"s"}}).debug(), "ShapeError(\"s\")");
}

TEST(ConversionErrors, RegisteredInTheCatalogue) {
    std::vector<const ErrorCodeEntry*> entries;
    for (const auto& e : ErrorCodeRegistry::all())
        if (std::string_view(e.enum_name) == "ConversionError") entries.push_back(&e);
    // The count covers every variant registered under ConversionError, so adding one means raising
    // this number. It is higher than the number of rows in the message test;
    // PowerExpansionTooLarge with number 510, for one, is checked only here.
    ASSERT_EQ(entries.size(), 12u);
    for (const auto* e : entries) {
        EXPECT_STREQ(e->prefix, "TE");
        EXPECT_FALSE(e->internal);
        EXPECT_EQ(e->severity, Severity::Error);
    }
    auto find = [&](const char* name) {
        for (const auto* e : entries)
            if (std::string_view(e->variant_name) == name) return e;
        // The cast gives both return statements the same type. A plain nullptr would make the
        // lambda's deduced return types disagree, and it would not compile.
        return static_cast<const ErrorCodeEntry*>(nullptr);
    };
    // find returns null for an unknown name, so this assertion has to come before the result is
    // dereferenced.
    ASSERT_TRUE(find("ValueOutOfRange"));
    EXPECT_EQ(find("ValueOutOfRange")->number, 501u);
    EXPECT_STREQ(find("VeskCoefficientError")->title, "Invalid VESK coefficient");
    EXPECT_EQ(find("DivideByZero")->number, 508u);
    // The template keeps the placeholder {lhs}. Filled with x it gives the text `x / 0` that the
    // message test expects.
    EXPECT_STREQ(find("DivideByZero")->message_template, "Division by zero: `{lhs} / 0`");
    ASSERT_TRUE(find("PowerExpansionTooLarge"));
    EXPECT_EQ(find("PowerExpansionTooLarge")->number, 510u);
    EXPECT_STREQ(find("PowerExpansionTooLarge")->title, "Symbolic power too large");
}

TEST(ConversionErrors, ComparisonToConstraintSense) {
    // The star reads the value out of the result, which is valid only when the conversion
    // succeeded.
    EXPECT_EQ(*to_constraint_sense(ComparisonOp::Eql), ConstraintSense::Equal);
    EXPECT_EQ(*to_constraint_sense(ComparisonOp::Leq), ConstraintSense::LessThanEq);
    EXPECT_EQ(*to_constraint_sense(ComparisonOp::Geq), ConstraintSense::GreaterThanEq);
    // Strict comparisons and != have no constraint sense. The error carries the operator that was
    // refused, so each pass compares it with its own op.
    for (ComparisonOp op : {ComparisonOp::Neq, ComparisonOp::Lt, ComparisonOp::Gt}) {
        auto r = to_constraint_sense(op);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), (CE{CE::InvalidConstraintSense{op}}));
    }
}

TEST(Reified, DeclarationsOfEngineFacingTypes) {
    ReifiedItem kind = reify_scalar_kind();
    ASSERT_EQ(kind.members.size(), 4u);
    const char* names[] = {"Binary", "Natural", "Integer", "Float"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(kind.members[i].name, names[i]);
        // Float, at index 3, is the one member with a marker. Its "default" matches
        // kDefaultScalarKind.
        EXPECT_EQ(kind.members[i].markers.empty(), i != 3);
    }
    EXPECT_EQ(kind.members[3].markers, std::vector<std::string>{"default"});
    ReifiedItem stage = reify_stage();
    // The leading space is part of the stored doc text and must be kept.
    EXPECT_EQ(stage.docs, std::vector<std::string>{" Expression mode"});
    EXPECT_EQ(stage.members[0].docs[0], " The expression does not contain any decision variable");
    EXPECT_EQ(stage.members[1].docs[0], " The expression may include decision variable(s)");
    ReifiedItem no_ext = reify_no_ext();
    EXPECT_EQ(no_ext.kind, ReifiedItem::Kind::Struct);
    EXPECT_TRUE(no_ext.members.empty());
    EXPECT_EQ(reify_overloaded_fold_op().members[1].name, "Prod");
    // Two calls build equal declarations, so the result does not depend on an earlier call.
    EXPECT_EQ(reify_stage(), reify_stage());
}

TEST(ArrayMap, ConvertsInRowMajorOrderAndStopsAtTheFirstFailure) {
    // Data is laid out row by row. With shape 2 by 3, position {1, 0} is element 1 * 3 + 0 = 3,
    // which holds 4 and becomes 8.0.
    auto arr = NdArray<int>::from_data({2, 3}, {1, 2, 3, 4, 5, 6});
    std::vector<int> seen;
    auto doubled = try_map_array(arr, [&](int v) -> Result<double, std::string> {
        // Recording each value shows the order of the calls, which the result array alone could
        // not prove.
        seen.push_back(v);
        return v * 2.0;
    });
    ASSERT_TRUE(doubled.ok());
    EXPECT_EQ(doubled->shape(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(doubled->at({1, 0}), 8.0);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));

    // The next callback appends to the same vector, so the values of the first run have to go.
    seen.clear();
    auto failed = try_map_array(NdArray<int>::from_data({2, 2}, {1, 2, 3, 4}), [&](int v) -> Result<int, std::string> {
        seen.push_back(v);
        if (v == 3) return Err(std::string("bad 3"));
        return v;
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "bad 3");
    // The failing element 3 is recorded and 4 is not: conversion ends at the first error, and no
    // array is returned.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    int calls = 0;
    // A dimension of zero means no elements, so the callback is not called, yet the result still
    // has the shape {0, 4}.
    auto empty = try_map_array(NdArray<int>({0, 4}, 0), [&](int v) -> Result<int, std::string> {
        ++calls;
        return v;
    });
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->shape(), (std::vector<size_t>{0, 4}));
    EXPECT_EQ(calls, 0);

    // An empty shape describes a single element and not an empty array, since the product of no
    // dimensions is 1. The callback runs once and turns 7 into 8.
    auto scalar = try_map_array(NdArray<int>::from_data({}, {7}), [](int v) -> Result<int, std::string> { return v + 1; });
    ASSERT_TRUE(scalar.ok());
    EXPECT_EQ(scalar->ndim(), 0u);
    EXPECT_EQ(scalar->data()[0], 8);
}

TEST(ArrayMap, MovesTheElementsOfAnArrayGivenAwayAndBorrowsThoseOfOneKept) {
    std::vector<std::unique_ptr<int>> cells;
    // The pointers are pushed one by one because a braced list would have to copy them, and
    // unique_ptr cannot be copied.
    for (int v : {1, 2, 3, 4}) cells.push_back(std::make_unique<int>(v));
    // The array is a temporary, so its elements reach the callback as rvalues. With an element
    // type that only moves, this call would not compile if try_map_array copied any of them.
    auto moved = try_map_array(NdArray<std::unique_ptr<int>>::from_data({2, 2}, std::move(cells)),
                               [](std::unique_ptr<int>&& p) -> Result<std::unique_ptr<int>, std::string> {
                                   *p *= 10;
                                   // The callback takes ownership out of the source cell and
                                   // passes it on to the result, so the same allocation ends up in
                                   // the new array.
                                   return std::move(p);
                               });
    ASSERT_TRUE(moved.ok());
    // Position {1, 0} of a 2 by 2 array is element 2, which held 3 before it was multiplied by
    // ten.
    EXPECT_EQ(*moved->at({1, 0}), 30);

    // A const array can only lend its elements, so the callback takes them by const reference.
    const auto kept = NdArray<std::string>::from_data({3}, {"a", "b", "c"});
    auto lengths = try_map_array(kept, [](const std::string& s) -> Result<size_t, std::string> {
        // The refusal comes at the last element, after two conversions have succeeded. The
        // comparison at the end then shows that a late failure leaves the source as it was.
        if (s == "c") return Err(s + " refused");
        return s.size();
    });
    ASSERT_FALSE(lengths.ok());
    EXPECT_EQ(lengths.error(), "c refused");
    EXPECT_EQ(kept, (NdArray<std::string>::from_data({3}, {"a", "b", "c"})));
}

TEST(DecodedNodes, BuildDefaultMetadataNodesAroundTheirChildren) {
    LaTeXMetadata m;
    m.custom_latex = LatexBox(LatexNode{LatexNode::Text{"c"}});
    // The child gets metadata and a span of its own, so that the checks below can tell whether the
    // new parent copied them or left them where they were.
    UExprBox child = box<UntypedPhase>(UExpr::FVar{Symbol("a"), m}, line_span(4));
    UExpr shape = new_shape(child);
    const auto& s = std::get<UExpr::OverloadedShapeOp>(shape.node());
    EXPECT_EQ(s.op.inner, ShapeOp::shape());
    // A node built this way has no source text for its operator, so the operator's span is not a
    // real one.
    EXPECT_FALSE(s.op.source_span.is_real());
    // The parent starts with default metadata and does not inherit the child's, which the child
    // still has two lines further down.
    EXPECT_EQ(s.ext, LaTeXMetadata{});
    EXPECT_EQ(s.arg->source_span, line_span(4));
    EXPECT_EQ(std::get<UExpr::FVar>(s.arg->inner.node()).ext, m);
    Comparison<UntypedPhase> neq = new_comparison(ComparisonOp::Neq, var("a"), var("b"));
    EXPECT_EQ(neq.op.inner, ComparisonOp::Neq);
    // The constructors take the function first and the collection second, while the text puts the
    // collection in front: new_map(f, xs) prints as xs.map(f). Swapped arguments would show up
    // here.
    const std::pair<UExpr, const char*> cases[] = {
        {UExpr(UExpr::OverloadedComparison{neq}), "a != b"},
        {new_map(var("f"), var("xs")), "xs.map(f)"},
        {new_flat_map(var("f"), var("xs")), "xs.flat_map(f)"},
        {new_filter(var("p"), var("xs")), "xs.filter(p)"},
        {shape, "a.shape()"},
        {new_rows(var("a")), "a.rows()"},
        {new_indices(var("a")), "a.indices()"},
        {new_to_stream(var("a")), "stream(a)"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(to_string(e), text);
}

TEST(DecodedNodes, WithMetadataGivesABuiltNodeItsStoredMetadata) {
    LaTeXMetadata m;
    m.custom_latex = LatexBox(LatexNode{LatexNode::Raw{"\\star"}});
    m.subscript_styles = {SubscriptStyle(1)};
    UExprBox a = var("a"), b = var("b");
    Comparison<UntypedPhase> less = new_comparison(ComparisonOp::Lt, a, b);
    // Each pair holds a node from a constructor and the same node written out by hand with m in
    // its metadata field. Adding metadata to the first must give the second.
    const std::pair<UExpr, UExpr> cases[] = {
        {UExpr(UExpr::OverloadedComparison{less}),
         UExpr(UExpr::OverloadedComparison{Comparison<UntypedPhase>{located(ComparisonOp::Lt), a, b, m}})},
        {new_map(a, b), UExpr(UExpr::Map{a, b, m})},
        {new_filter(a, b), UExpr(UExpr::Filter{a, b, m})},
        {new_shape(a), UExpr(UExpr::OverloadedShapeOp{located(ShapeOp::shape()), a, m})},
        {new_to_stream(a), UExpr(UExpr::ToStream{a, m})},
    };
    for (const auto& [built, expected] : cases) {
        UExpr given = with_metadata(built, m);
        EXPECT_EQ(given, expected) << to_string(expected);
        // Equal nodes must also hash alike, so a hash left over from before the metadata was set
        // would fail here.
        EXPECT_EQ(given.hash(), expected.hash()) << to_string(expected);
        // The children are the same boxes, not copies.
        std::vector<std::shared_ptr<const LocatedExpr<UntypedPhase>>> before, after;
        // take_children is called on temporary copies, so built and given stay whole for the check
        // that follows.
        UExpr(built).take_children(before);
        UExpr(given).take_children(after);
        // Shared pointers compare by address, so this holds only if both nodes point to the very
        // same children.
        EXPECT_EQ(before, after) << to_string(expected);
        // Default metadata leaves a node as built.
        EXPECT_EQ(with_metadata(built, {}), built) << to_string(expected);
    }
}

TEST(DictKeys, Texts) {
    // Variables of the typed phase carry a type along with their metadata, so both have to be
    // supplied. The default scalar is enough here, because the key texts show just the name.
    auto tvar = [](const char* n) {
        auto t = Rc<AstType<TypedPhase>>(AstType<TypedPhase>(AstType<TypedPhase>::Scalar{}));
        return box<TypedPhase>(AstExpr<TypedPhase>::FVar{Symbol(n), WithType{t, Rc<LaTeXMetadata>(LaTeXMetadata{})}});
    };
    DictKeyKind range{DictKeyKind::RangeNat{tvar("N")}};
    // The second variant is the letter b, a backslash and a quote. Printing escapes both special
    // characters, which gives b\\\" between the quotes.
    DictKeyKind literal{DictKeyKind::Literal{Variants({Symbol("a"), Symbol("b\\\"")})}};
    DictKeyKind label{DictKeyKind::CategoryLabel{Symbol("I")}};
    EXPECT_EQ(to_string(range), "N");
    EXPECT_EQ(to_string(literal), "Literal[\"a\", \"b\\\\\\\"\"]");
    EXPECT_EQ(to_string(DictKeyKind{DictKeyKind::Literal{}}), "Literal[]");
    // Here the label stands without quotes, unlike the type text CategoryLabel("I").
    EXPECT_EQ(to_string(label), "CategoryLabel(I)");
    using KS = DictKeySpec<DictKeyKind>;
    EXPECT_EQ(to_string(KS{KS::Tuple{{range, label}}}), "(N, CategoryLabel(I))");
    // As with placeholder dtypes, a tuple of one has no trailing comma and an empty one prints as
    // ().
    EXPECT_EQ(to_string(KS{KS::Tuple{{label}}}), "(CategoryLabel(I))");
    EXPECT_EQ(to_string(KS{KS::Tuple{}}), "()");
    // Keys given by a type print as the bare key spec, with nothing to mark the wrapper.
    EXPECT_EQ(to_string(DecisionVarKeys{DecisionVarKeys::Type{KS{KS::Prim{label}}}}), "CategoryLabel(I)");
    using TS = DictKeySpec<DictKeyType>;
    // Keys given by an expression hold the stream and the type of its elements, and print as the
    // two joined by a colon.
    DecisionVarKeys by_expr{DecisionVarKeys::Expr{Rc<DictKeyExpression>(
        DictKeyExpression{StreamExpression{tvar("E")}, TS{TS::Prim{DictKeyType{DictKeyType::String{}}}}})}};
    EXPECT_EQ(to_string(by_expr), "E: String");
    EXPECT_EQ(to_string(DictKeyType{DictKeyType::Scalar{ScalarKind::Integer}}), "integer");
    // Key types are a separate type from key kinds, but ranges and labels must read the same in
    // both.
    EXPECT_EQ(to_string(TS{TS::Tuple{{DictKeyType{DictKeyType::RangeNat{tvar("N")}},
                                      DictKeyType{DictKeyType::CategoryLabel{Symbol("L")}}}}}),
              "(N, CategoryLabel(L))");
}

}  // namespace
}  // namespace tovelin::ast::testing::conversion_error_test
