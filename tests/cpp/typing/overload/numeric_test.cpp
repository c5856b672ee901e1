// The numeric operator overloads: operand types in, result type and instance
// or error out.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "support/tree_builders.h"
#include "typing/typed.h"
#include "typing/overload/resolvers.h"

namespace tovelin::typing::overload::numeric_test {
namespace {

using namespace ::tovelin::trees;
using Op = ast::BinaryNumericOp;
using BNI = BinaryNumericDict;

// The bound is a variable, so a range over it has no literal size to inspect. Rows that use
// typed_int(2) instead cover a range whose size is known.
TExprBox n_bound() { return typed_var("n", t_nat()); }

// Each row gives two scalar-like operands and an operator. The result type differs from row to
// row, while the instance stays the plain scalar one, ranges included.
TEST(BinaryNumeric, ScalarRule) {
    struct Case {
        TType l, r;
        Op op;
        TType want;
    };
    // Pairs with a range in the table below. The expected sum is this same type, so the Dynamic
    // stage and the Integer kind of one operand both carry over to the result.
    const TType dyn_int = t_scalar(Stage::Dynamic, ScalarKind::Integer);
    // Two binaries widen only where the value can leave 0 and 1: 1 + 1 = 2 needs a natural and 0 -
    // 1 = -1 needs an integer, while a product, minimum or maximum stays binary. Dividing a binary
    // by a natural gives a float, as 1 / 2 = 0.5 shows. Two ranges subtract to an integer, but a
    // range minus a natural follows the natural rule. A range below the literal 2 gives the same
    // results here as a binary operand.
    const Case cases[] = {
        {t_binary(), t_binary(), Op::Add, t_nat()},
        {t_binary(), t_binary(), Op::Sub, t_int()},
        {t_binary(), t_binary(), Op::Mul, t_binary()},
        {t_binary(), t_binary(), Op::Div, t_binary()},
        {t_binary(), t_binary(), Op::Rem, t_binary()},
        {t_binary(), t_binary(), Op::Pow, t_binary()},
        {t_binary(), t_binary(), Op::Min, t_binary()},
        {t_binary(), t_binary(), Op::Max, t_binary()},
        {t_nat(), t_nat(), Op::Div, t_float()},
        {t_binary(), t_nat(), Op::Div, t_float()},
        // Deliberate: natural minus natural stays natural.
        {t_nat(), t_nat(), Op::Sub, t_nat()},
        {t_nat(), t_binary(), Op::Sub, t_nat()},
        {t_range(n_bound()), t_nat(), Op::Sub, t_nat()},
        {t_range(n_bound()), t_range(typed_var("m", t_nat())), Op::Sub, t_int()},
        {t_range(n_bound()), t_range(typed_var("m", t_nat())), Op::Add, t_nat()},
        {t_range(typed_int(2)), t_range(typed_int(2)), Op::Add, t_nat()},
        {t_range(typed_int(2)), t_range(typed_int(2)), Op::Sub, t_int()},
        {t_int(), t_dyn(), Op::Mul, t_dyn()},
        {t_range(n_bound()), dyn_int, Op::Add, dyn_int},
        {t_nat(), t_int(), Op::Pow, t_int()},
        {t_binary(), t_float(), Op::Min, t_float()},
    };
    for (const Case& c : cases) {
        // The trace prints the row as an infix expression, because the rows carry no name that
        // could identify a failing one.
        SCOPED_TRACE(ast::to_string(c.l) + " " + std::string(ast::op_text(c.op)) + " " + ast::to_string(c.r));
        auto r = resolve_binary_numeric(c.l, c.r, c.op, {});
        // This must be an ASSERT, since the next lines read through the result. A failing row
        // therefore ends the test, and later rows do not run.
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, c.want);
        // The expected instance carries no operand kinds. What distinguishes one scalar pair from
        // another shows up in the result type alone.
        EXPECT_EQ(r->second, BNI{BNI::Scalar{}});
    }
}

// Each block pairs container shapes and checks two things: the element types combine by the scalar
// rule, and the instance records which side was the container. Dimensions and key types have to
// survive the lifting.
TEST(BinaryNumeric, ContainersCombineElementByElement) {
    TExprBox n = n_bound();
    TExprBox m = typed_var("m", t_nat());
    // The inner instance expected wherever a container's elements are plain scalars. The blocks
    // share it, so they differ only in the wrapper around it.
    const BNI::Box scalar_instance(BNI{BNI::Scalar{}});
    {
        // The instance's spec is the result's, with the new element type.
        auto r = resolve_binary_numeric(t_dyn(), t_tensor_dims({given(t_range(n))}, t_float()), Op::Add, {});
        ASSERT_TRUE(r.ok());
        // Dynamic plus float gives a dynamic element, while the dimension over `n` is carried
        // through untouched.
        const TType want = t_tensor_dims({given(t_range(n))}, t_dyn());
        EXPECT_EQ(r->first, want);
        // The scalar stands on the left, so the alternative is ScalarVsTensorLike. The spec is
        // taken from `want`; the operand's own spec still has float elements and would not compare
        // equal.
        EXPECT_EQ(r->second, (BNI{BNI::ScalarVsTensorLike{scalar_instance,
                                                           ast::TensorLikeSpec{want.get_if<TType::Tensor>()->spec}}}));
    }
    {
        auto r = resolve_binary_numeric(t_tensor_dims({given(t_range(n)), open_dim()}, t_nat()),
                                        t_tensor_dims({open_dim(), given(t_range(m))}, t_int()), Op::Mul, {});
        ASSERT_TRUE(r.ok());
        // Open dimensions are filled from the other operand, axis by axis: `[n, :]` with `[:, m]`
        // gives `[n, m]`. The element type is natural times integer, hence integer.
        const TType want = t_tensor_dims({given(t_range(n)), given(t_range(m))}, t_int());
        EXPECT_EQ(r->first, want);
        // Two arrays use TensorOnlySpec, whereas an array with a scalar uses TensorLikeSpec, which
        // also serves jagged arrays. This matches the failure table, where a pair with a jagged
        // array has no instance.
        EXPECT_EQ(r->second, (BNI{BNI::TensorLikeVsTensorLike{TensorOnlySpec{want.get_if<TType::Tensor>()->spec},
                                                               scalar_instance}}));
    }
    {
        auto r = resolve_binary_numeric(t_jagged_dims({open_dim()}, t_nat()), t_int(), Op::Sub, {});
        ASSERT_TRUE(r.ok());
        // The result stays jagged with its open dimension, and only the element changes, from
        // natural to integer.
        EXPECT_EQ(r->first, t_jagged_dims({open_dim()}, t_int()));
        // Jagged arrays share the tensor-like alternative, so a separate jagged one is not
        // expected here. This check covers the alternative and leaves its contents aside.
        EXPECT_TRUE(std::holds_alternative<BNI::TensorLikeVsScalar>(r->second.dict));
    }
    {
        auto r = resolve_binary_numeric(t_partial(t_string(), t_int()), t_nat(), Op::Mul, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, t_partial(t_string(), t_int()));
        // The braces hold the key type, the value type and the instance for one value, in that
        // order. The key takes no part in the multiplication.
        EXPECT_EQ(r->second, (BNI{BNI::PartialDictVsScalar{{boxed(t_string()), boxed(t_int()), scalar_instance}}}));
    }
    {
        // Containers nest: a dictionary of tensors plus a scalar.
        auto r = resolve_binary_numeric(t_total(t_string(), t_tensor_dims({open_dim()}, t_nat())), t_float(), Op::Add, {});
        ASSERT_TRUE(r.ok());
        // The float reaches the innermost element through two levels: the dictionary lifts over
        // its values, and each tensor value lifts over its naturals.
        EXPECT_EQ(r->first, t_total(t_string(), t_tensor_dims({open_dim()}, t_float())));
        const auto* outer = std::get_if<BNI::TotalDictVsScalar>(&r->second.dict);
        // A different alternative makes get_if return null, so the test has to stop here before
        // the next line dereferences `outer`.
        ASSERT_NE(outer, nullptr);
        // The inner instance describes one dictionary value combined with the scalar, so it is
        // itself a container instance instead of a scalar one.
        EXPECT_TRUE(std::holds_alternative<BNI::TensorLikeVsScalar>(outer->inner->dict));
    }
    {
        auto r = resolve_binary_numeric(t_total(t_string(), t_nat()), t_total(t_string(), t_int()), Op::Add, {});
        ASSERT_TRUE(r.ok());
        // Both dictionaries have string keys, so their values combine as natural plus integer. The
        // failure table shows the same operator refused for differing keys and for partial
        // dictionaries.
        EXPECT_EQ(r->first, t_total(t_string(), t_int()));
        EXPECT_TRUE(std::holds_alternative<BNI::TotalDictVsTotalDict>(r->second.dict));
    }
    {
        // An element of a set of floats stands for a float.
        auto r = resolve_binary_numeric(t_element_of(typed_var("s", t_stream(t_float()))), t_nat(), Op::Add, {});
        ASSERT_TRUE(r.ok());
        // The operand is typed by membership in `s`, and resolution goes on with the type of the
        // stream's elements: float plus natural gives float.
        EXPECT_EQ(r->first, t_float());
    }
}

// A failure has to report two places: the pair of types that has no instance, and the operands
// where checking began. For nested operands these differ, so the table states both.
TEST(BinaryNumeric, FailuresNameTheOperandsAndEveryLevel) {
    struct Case {
        const char* what;
        TType l, r;
        // The operator text, which may be followed by a reason, as in the row for differing key
        // types.
        std::string kind;
        // The pair at which resolution stopped. For a dictionary of tuples plus a natural this is
        // the tuple and the natural, not the dictionary.
        TType type1, type2;
        // One frame for each level entered. Direct failures have 1; going from a dictionary to its
        // values, or from a set element to its type, makes it 2.
        size_t frames;
    };
    // Ranks must agree even when the dimensions are open: one open axis does not match two.
    // Operands of equal type can still fail, as the jagged pair and the partial dictionaries show.
    const Case cases[] = {
        {"tensors of different ranks", t_tensor_dims({open_dim()}, t_nat()), t_tensor_dims({open_dim(), open_dim()}, t_nat()),
         "numeric operator +", t_tensor_dims({open_dim()}, t_nat()), t_tensor_dims({open_dim(), open_dim()}, t_nat()), 1},
        {"two jagged arrays", t_jagged_dims({open_dim()}, t_nat()), t_jagged_dims({open_dim()}, t_nat()), "numeric operator +",
         t_jagged_dims({open_dim()}, t_nat()), t_jagged_dims({open_dim()}, t_nat()), 1},
        {"tensor and jagged", t_tensor_dims({open_dim()}, t_nat()), t_jagged_dims({open_dim()}, t_nat()), "numeric operator +",
         t_tensor_dims({open_dim()}, t_nat()), t_jagged_dims({open_dim()}, t_nat()), 1},
        {"total dicts with different keys", t_total(t_string(), t_nat()), t_total(t_nat(), t_nat()),
         "numeric operator + (incompatible key types)", t_total(t_string(), t_nat()), t_total(t_nat(), t_nat()), 1},
        {"partial dicts", t_partial(t_string(), t_nat()), t_partial(t_string(), t_nat()), "numeric operator +",
         t_partial(t_string(), t_nat()), t_partial(t_string(), t_nat()), 1},
        {"total with partial", t_total(t_string(), t_nat()), t_partial(t_string(), t_nat()), "numeric operator +",
         t_total(t_string(), t_nat()), t_partial(t_string(), t_nat()), 1},
        {"dict of tuples plus a scalar", t_total(t_string(), t_tuple({t_nat()})), t_nat(), "numeric operator +",
         t_tuple({t_nat()}), t_nat(), 2},
        {"element of a set of tuples", t_element_of(typed_var("s", t_stream(t_tuple({t_nat()})))), t_nat(), "numeric operator +",
         t_tuple({t_nat()}), t_nat(), 2},
        {"string", t_string(), t_nat(), "numeric operator +", t_string(), t_nat(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = resolve_binary_numeric(c.l, c.r, Op::Add, {});
        ASSERT_FALSE(r.ok());
        // The first error() gives the failure with its call stack, the second the type error
        // inside it.
        const auto* e = r.error().error().get_if<te::BinaryInstanceNotFound>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->type1, c.type1);
        EXPECT_EQ(e->type2, c.type2);
        const auto& frames = r.error().call_stack();
        // The count is asserted because back() on an empty stack would be undefined.
        ASSERT_EQ(frames.size(), c.frames);
        // The outermost frame holds the operands as they were given.
        const auto* outer = frames.back().get_if<frame::CheckBinaryNumericOp>();
        ASSERT_NE(outer, nullptr);
        // Compared with the row's operands and not with type1 and type2, which may belong to a
        // deeper level.
        EXPECT_EQ(outer->lhs_type, c.l);
        EXPECT_EQ(outer->rhs_type, c.r);
        EXPECT_EQ(outer->op, Op::Add);
    }
}

// Checks the result type together with the scalar kind stored in the instance. The two often
// differ, because the stored kind describes the operand.
TEST(UnaryNumeric, ScalarsAndRanges) {
    using UOp = ast::UnaryNumericOp;
    // Serves both as operand and as expected result, since Abs and Floor must hand back the range
    // with its bound intact.
    const TType r = t_range(n_bound());
    struct Case {
        TType operand;
        UOp op;
        TType want;
        // The kind the operand is treated as. Negating a natural yields an integer but records
        // Natural; a range with a symbolic bound also records Natural.
        ScalarKind payload;
    };
    // Operators that cannot move a value out of the range keep the range type; Neg and Exp treat
    // it as a natural and give an integer and a float. The Dynamic stage survives a change of
    // kind: the absolute value of a dynamic integer is a dynamic natural.
    const Case cases[] = {
        {t_nat(), UOp::Neg, t_int(), ScalarKind::Natural},
        {t_float(), UOp::Neg, t_float(), ScalarKind::Float},
        {t_scalar(Stage::Dynamic, ScalarKind::Integer), UOp::Abs, t_scalar(Stage::Dynamic, ScalarKind::Natural),
         ScalarKind::Integer},
        {t_binary(), UOp::Abs, t_binary(), ScalarKind::Binary},
        {t_float(), UOp::Floor, t_int(), ScalarKind::Float},
        {t_binary(), UOp::Ceil, t_nat(), ScalarKind::Binary},
        {t_scalar(Stage::Dynamic, ScalarKind::Natural), UOp::Sqrt, t_dyn(), ScalarKind::Natural},
        {t_binary(), UOp::Log2, t_float(), ScalarKind::Binary},
        {r, UOp::Abs, r, ScalarKind::Natural},
        {r, UOp::Floor, r, ScalarKind::Natural},
        {r, UOp::Neg, t_int(), ScalarKind::Natural},
        {r, UOp::Exp, t_float(), ScalarKind::Natural},
        // A range below 2 is a binary scalar first.
        {t_range(typed_int(2)), UOp::Abs, t_binary(), ScalarKind::Binary},
        {t_element_of(typed_var("s", t_stream(t_int()))), UOp::Neg, t_int(), ScalarKind::Integer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.operand) + " " + std::string(ast::op_text(c.op)));
        auto res = resolve_unary_numeric(c.operand, c.op, {});
        ASSERT_TRUE(res.ok());
        EXPECT_EQ(res->first, c.want);
        EXPECT_EQ(res->second, ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{c.payload}});
    }
    // The scalar helper reports a missing operator as an empty optional, with no error or frame.
    // The full resolver turns a string into InstanceNotFound, as the next test shows.
    EXPECT_EQ(resolve_scalar_unary_numeric(t_string(), UOp::Neg), std::nullopt);
}

// The first half lifts an operator over a tensor, the second follows a failure down through nested
// tensors and checks what each end of the call stack holds.
TEST(UnaryNumeric, LiftsOverArraysAndReportsEveryLevel) {
    using UOp = ast::UnaryNumericOp;
    using D = ast::UnaryNumericDict;
    TExprBox n = n_bound();
    const TType operand = t_tensor_dims({given(t_range(n)), open_dim()}, t_dyn());
    auto r = resolve_unary_numeric(operand, UOp::Exp, {});
    ASSERT_TRUE(r.ok());
    // Exp leaves a dynamic element as it is, so the result equals the operand, with both the range
    // dimension and the open one kept.
    EXPECT_EQ(r->first, operand);
    EXPECT_EQ(r->second, (D{D::Tensor{operand.get_if<TType::Tensor>()->spec,
                                      ast::Rc<D>(D{D::Scalar{ScalarKind::Float}})}}));

    // The tensors are nested as element types instead of being one tensor of rank 2, so the
    // operator has to descend twice before it meets the string.
    const TType strings = t_tensor_dims({open_dim()}, t_tensor_dims({open_dim()}, t_string()));
    auto bad = resolve_unary_numeric(strings, UOp::Neg, {});
    ASSERT_FALSE(bad.ok());
    const auto* e = bad.error().error().get_if<te::InstanceNotFound>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, "numeric operator -");
    EXPECT_EQ(e->type_, t_string());
    const auto& frames = bad.error().call_stack();
    // Three levels were entered: the outer tensor, the inner tensor and the string. The innermost
    // frame comes first, so index 0 holds the string and index 2 the original operand.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].get_if<frame::CheckUnaryNumericOp>()->type_, t_string());
    EXPECT_EQ(frames[2].get_if<frame::CheckUnaryNumericOp>()->type_, strings);

    // An element of a label set is the label, which has no numeric operator.
    auto label_error = resolve_unary_numeric(t_element_of(typed_label_set("L")), UOp::Neg, {});
    ASSERT_FALSE(label_error.ok());
    // The error names the label type itself, not the element-of type that was passed in.
    EXPECT_EQ(label_error.error().error().get_if<te::InstanceNotFound>()->type_, t_label("L"));
}

// Booleans and streams each have one instance whatever the operator. The operator matters for the
// element type of a stream result.
TEST(BinaryLogical, BooleansAndSets) {
    using LOp = ast::BinaryLogicalOp;
    using D = ast::BinaryLogicalDict;
    struct Case {
        TType l, r;
        LOp op;
        TType want;
        D dict;
    };
    // A difference holds elements of the left stream alone, so natural against integer stays
    // natural. Xor and Or may hold elements of either side, so they take the wider type: integer
    // in one row, string in the other.
    const Case cases[] = {
        {t_bool(), t_bool(), LOp::Xor, t_bool(), D{D::Bool{}}},
        {t_bool(), t_bool(), LOp::Diff, t_bool(), D{D::Bool{}}},
        {t_stream(t_nat()), t_stream(t_int()), LOp::Diff, t_stream(t_nat()), D{D::Stream{}}},
        {t_stream(t_nat()), t_stream(t_int()), LOp::Xor, t_stream(t_int()), D{D::Stream{}}},
        {t_stream(t_literal({"a"})), t_stream(t_string()), LOp::Or, t_stream(t_string()), D{D::Stream{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.l) + " " + std::string(ast::op_text(c.op)) + " " + ast::to_string(c.r));
        auto r = resolve_binary_logical(c.l, c.r, c.op, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, c.want);
        EXPECT_EQ(r->second, c.dict);
        // The element type of a stream result is computed, so it must not point at a real place in
        // the source. For boolean rows get_if gives null and the condition stops there.
        EXPECT_FALSE(r->first.get_if<TType::Stream>() && r->first.get_if<TType::Stream>()->element->source_span.is_real());
    }
    // An intersection needs a type common to both element types, and a natural and a tensor have
    // none. The error reports the elements, not the streams around them.
    auto no_meet = resolve_binary_logical(t_stream(t_nat()), t_stream(t_tensor_dims({open_dim()}, t_nat())), LOp::And, {});
    ASSERT_FALSE(no_meet.ok());
    const auto* inc = no_meet.error().error().get_if<te::IncompatibleTypes>();
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->type1, t_nat());
    EXPECT_EQ(inc->type2, t_tensor_dims({open_dim()}, t_nat()));

    auto mixed = resolve_binary_logical(t_bool(), t_stream(t_nat()), LOp::And, {});
    ASSERT_FALSE(mixed.ok());
    const auto* nf = mixed.error().error().get_if<te::BinaryInstanceNotFound>();
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(nf->kind, "logical operator &&");
    EXPECT_EQ(nf->type1, t_bool());
    // Unlike the numeric resolver, this one adds no frame of its own for a failure at the top
    // level.
    EXPECT_TRUE(mixed.error().call_stack().empty());
}

}  // namespace
}  // namespace tovelin::typing::overload::numeric_test
