// The numeric operator overloads: operand types in, result type and instance
// or error out.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "../type_fixtures.h"
#include "typing/overload/resolvers.h"

namespace tovelin::typing::overload {
namespace {

using namespace fixtures;
using Op = ast::BinaryNumericOp;
using BNI = BinaryNumericDict;

TExprBox n_bound() { return var("n", nat()); }

TEST(BinaryNumeric, ScalarRule) {
    struct Case {
        TType l, r;
        Op op;
        TType want;
    };
    const TType dyn_int = sc(Stage::Dynamic, ScalarKind::Integer);
    const Case cases[] = {
        {binary(), binary(), Op::Add, nat()},
        {binary(), binary(), Op::Sub, integer()},
        {binary(), binary(), Op::Mul, binary()},
        {binary(), binary(), Op::Div, binary()},
        {binary(), binary(), Op::Rem, binary()},
        {binary(), binary(), Op::Pow, binary()},
        {binary(), binary(), Op::Min, binary()},
        {binary(), binary(), Op::Max, binary()},
        {nat(), nat(), Op::Div, flt()},
        {binary(), nat(), Op::Div, flt()},
        // Deliberate: natural minus natural stays natural.
        {nat(), nat(), Op::Sub, nat()},
        {nat(), binary(), Op::Sub, nat()},
        {range(n_bound()), nat(), Op::Sub, nat()},
        {range(n_bound()), range(var("m", nat())), Op::Sub, integer()},
        {range(n_bound()), range(var("m", nat())), Op::Add, nat()},
        {range(int_lit(2)), range(int_lit(2)), Op::Add, nat()},
        {range(int_lit(2)), range(int_lit(2)), Op::Sub, integer()},
        {integer(), dyn_float(), Op::Mul, dyn_float()},
        {range(n_bound()), dyn_int, Op::Add, dyn_int},
        {nat(), integer(), Op::Pow, integer()},
        {binary(), flt(), Op::Min, flt()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.l) + " " + std::string(ast::op_text(c.op)) + " " + ast::to_string(c.r));
        auto r = resolve_binary_numeric(c.l, c.r, c.op, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, c.want);
        EXPECT_EQ(r->second, BNI{BNI::Scalar{}});
    }
}

TEST(BinaryNumeric, ContainersCombineElementByElement) {
    TExprBox n = n_bound();
    TExprBox m = var("m", nat());
    const BNI::Box scalar_instance(BNI{BNI::Scalar{}});
    {
        // The instance's spec is the result's, with the new element type.
        auto r = resolve_binary_numeric(dyn_float(), tensor({given(range(n))}, flt()), Op::Add, {});
        ASSERT_TRUE(r.ok());
        const TType want = tensor({given(range(n))}, dyn_float());
        EXPECT_EQ(r->first, want);
        EXPECT_EQ(r->second, (BNI{BNI::ScalarVsTensorLike{scalar_instance,
                                                           ast::TensorLikeSpec{want.get_if<TType::Tensor>()->spec}}}));
    }
    {
        auto r = resolve_binary_numeric(tensor({given(range(n)), open_dim()}, nat()),
                                        tensor({open_dim(), given(range(m))}, integer()), Op::Mul, {});
        ASSERT_TRUE(r.ok());
        const TType want = tensor({given(range(n)), given(range(m))}, integer());
        EXPECT_EQ(r->first, want);
        EXPECT_EQ(r->second, (BNI{BNI::TensorLikeVsTensorLike{TensorOnlySpec{want.get_if<TType::Tensor>()->spec},
                                                               scalar_instance}}));
    }
    {
        auto r = resolve_binary_numeric(jagged({open_dim()}, nat()), integer(), Op::Sub, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, jagged({open_dim()}, integer()));
        EXPECT_TRUE(std::holds_alternative<BNI::TensorLikeVsScalar>(r->second.dict));
    }
    {
        auto r = resolve_binary_numeric(partial(string(), integer()), nat(), Op::Mul, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, partial(string(), integer()));
        EXPECT_EQ(r->second, (BNI{BNI::PartialDictVsScalar{{boxed(string()), boxed(integer()), scalar_instance}}}));
    }
    {
        // Containers nest: a dictionary of tensors plus a scalar.
        auto r = resolve_binary_numeric(total(string(), tensor({open_dim()}, nat())), flt(), Op::Add, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, total(string(), tensor({open_dim()}, flt())));
        const auto* outer = std::get_if<BNI::TotalDictVsScalar>(&r->second.dict);
        ASSERT_NE(outer, nullptr);
        EXPECT_TRUE(std::holds_alternative<BNI::TensorLikeVsScalar>(outer->inner->dict));
    }
    {
        auto r = resolve_binary_numeric(total(string(), nat()), total(string(), integer()), Op::Add, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, total(string(), integer()));
        EXPECT_TRUE(std::holds_alternative<BNI::TotalDictVsTotalDict>(r->second.dict));
    }
    {
        // An element of a set of floats stands for a float.
        auto r = resolve_binary_numeric(element_of(var("s", stream(flt()))), nat(), Op::Add, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, flt());
    }
}

TEST(BinaryNumeric, FailuresNameTheOperandsAndEveryLevel) {
    struct Case {
        const char* what;
        TType l, r;
        std::string kind;
        TType type1, type2;
        size_t frames;
    };
    const Case cases[] = {
        {"tensors of different ranks", tensor({open_dim()}, nat()), tensor({open_dim(), open_dim()}, nat()),
         "numeric operator +", tensor({open_dim()}, nat()), tensor({open_dim(), open_dim()}, nat()), 1},
        {"two jagged arrays", jagged({open_dim()}, nat()), jagged({open_dim()}, nat()), "numeric operator +",
         jagged({open_dim()}, nat()), jagged({open_dim()}, nat()), 1},
        {"tensor and jagged", tensor({open_dim()}, nat()), jagged({open_dim()}, nat()), "numeric operator +",
         tensor({open_dim()}, nat()), jagged({open_dim()}, nat()), 1},
        {"total dicts with different keys", total(string(), nat()), total(nat(), nat()),
         "numeric operator + (incompatible key types)", total(string(), nat()), total(nat(), nat()), 1},
        {"partial dicts", partial(string(), nat()), partial(string(), nat()), "numeric operator +",
         partial(string(), nat()), partial(string(), nat()), 1},
        {"total with partial", total(string(), nat()), partial(string(), nat()), "numeric operator +",
         total(string(), nat()), partial(string(), nat()), 1},
        {"dict of tuples plus a scalar", total(string(), tuple({nat()})), nat(), "numeric operator +",
         tuple({nat()}), nat(), 2},
        {"element of a set of tuples", element_of(var("s", stream(tuple({nat()})))), nat(), "numeric operator +",
         tuple({nat()}), nat(), 2},
        {"string", string(), nat(), "numeric operator +", string(), nat(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = resolve_binary_numeric(c.l, c.r, Op::Add, {});
        ASSERT_FALSE(r.ok());
        const auto* e = r.error().error().get_if<te::BinaryInstanceNotFound>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->type1, c.type1);
        EXPECT_EQ(e->type2, c.type2);
        const auto& frames = r.error().call_stack();
        ASSERT_EQ(frames.size(), c.frames);
        // The outermost frame holds the operands as they were given.
        const auto* outer = frames.back().get_if<frame::CheckBinaryNumericOp>();
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(outer->lhs_type, c.l);
        EXPECT_EQ(outer->rhs_type, c.r);
        EXPECT_EQ(outer->op, Op::Add);
    }
}

TEST(UnaryNumeric, ScalarsAndRanges) {
    using UOp = ast::UnaryNumericOp;
    const TType r = range(n_bound());
    struct Case {
        TType operand;
        UOp op;
        TType want;
        ScalarKind payload;
    };
    const Case cases[] = {
        {nat(), UOp::Neg, integer(), ScalarKind::Natural},
        {flt(), UOp::Neg, flt(), ScalarKind::Float},
        {sc(Stage::Dynamic, ScalarKind::Integer), UOp::Abs, sc(Stage::Dynamic, ScalarKind::Natural),
         ScalarKind::Integer},
        {binary(), UOp::Abs, binary(), ScalarKind::Binary},
        {flt(), UOp::Floor, integer(), ScalarKind::Float},
        {binary(), UOp::Ceil, nat(), ScalarKind::Binary},
        {sc(Stage::Dynamic, ScalarKind::Natural), UOp::Sqrt, dyn_float(), ScalarKind::Natural},
        {binary(), UOp::Log2, flt(), ScalarKind::Binary},
        {r, UOp::Abs, r, ScalarKind::Natural},
        {r, UOp::Floor, r, ScalarKind::Natural},
        {r, UOp::Neg, integer(), ScalarKind::Natural},
        {r, UOp::Exp, flt(), ScalarKind::Natural},
        // A range below 2 is a binary scalar first.
        {range(int_lit(2)), UOp::Abs, binary(), ScalarKind::Binary},
        {element_of(var("s", stream(integer()))), UOp::Neg, integer(), ScalarKind::Integer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.operand) + " " + std::string(ast::op_text(c.op)));
        auto res = resolve_unary_numeric(c.operand, c.op, {});
        ASSERT_TRUE(res.ok());
        EXPECT_EQ(res->first, c.want);
        EXPECT_EQ(res->second, ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{c.payload}});
    }
    EXPECT_EQ(resolve_scalar_unary_numeric(string(), UOp::Neg), std::nullopt);
}

TEST(UnaryNumeric, LiftsOverArraysAndReportsEveryLevel) {
    using UOp = ast::UnaryNumericOp;
    using D = ast::UnaryNumericDict;
    TExprBox n = n_bound();
    const TType operand = tensor({given(range(n)), open_dim()}, dyn_float());
    auto r = resolve_unary_numeric(operand, UOp::Exp, {});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->first, operand);
    EXPECT_EQ(r->second, (D{D::Tensor{operand.get_if<TType::Tensor>()->spec,
                                      ast::Rc<D>(D{D::Scalar{ScalarKind::Float}})}}));

    const TType strings = tensor({open_dim()}, tensor({open_dim()}, string()));
    auto bad = resolve_unary_numeric(strings, UOp::Neg, {});
    ASSERT_FALSE(bad.ok());
    const auto* e = bad.error().error().get_if<te::InstanceNotFound>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, "numeric operator -");
    EXPECT_EQ(e->type_, string());
    const auto& frames = bad.error().call_stack();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].get_if<frame::CheckUnaryNumericOp>()->type_, string());
    EXPECT_EQ(frames[2].get_if<frame::CheckUnaryNumericOp>()->type_, strings);

    // An element of a label set is the label, which has no numeric operator.
    auto label_error = resolve_unary_numeric(element_of(label_set("L")), UOp::Neg, {});
    ASSERT_FALSE(label_error.ok());
    EXPECT_EQ(label_error.error().error().get_if<te::InstanceNotFound>()->type_, label("L"));
}

TEST(BinaryLogical, BooleansAndSets) {
    using LOp = ast::BinaryLogicalOp;
    using D = ast::BinaryLogicalDict;
    struct Case {
        TType l, r;
        LOp op;
        TType want;
        D dict;
    };
    const Case cases[] = {
        {boolean(), boolean(), LOp::Xor, boolean(), D{D::Bool{}}},
        {boolean(), boolean(), LOp::Diff, boolean(), D{D::Bool{}}},
        {stream(nat()), stream(integer()), LOp::Diff, stream(nat()), D{D::Stream{}}},
        {stream(nat()), stream(integer()), LOp::Xor, stream(integer()), D{D::Stream{}}},
        {stream(literal({"a"})), stream(string()), LOp::Or, stream(string()), D{D::Stream{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.l) + " " + std::string(ast::op_text(c.op)) + " " + ast::to_string(c.r));
        auto r = resolve_binary_logical(c.l, c.r, c.op, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->first, c.want);
        EXPECT_EQ(r->second, c.dict);
        EXPECT_FALSE(r->first.get_if<TType::Stream>() && r->first.get_if<TType::Stream>()->element->src_span.is_real());
    }
    auto no_meet = resolve_binary_logical(stream(nat()), stream(tensor({open_dim()}, nat())), LOp::And, {});
    ASSERT_FALSE(no_meet.ok());
    const auto* inc = no_meet.error().error().get_if<te::IncompatibleTypes>();
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->type1, nat());
    EXPECT_EQ(inc->type2, tensor({open_dim()}, nat()));

    auto mixed = resolve_binary_logical(boolean(), stream(nat()), LOp::And, {});
    ASSERT_FALSE(mixed.ok());
    const auto* nf = mixed.error().error().get_if<te::BinaryInstanceNotFound>();
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(nf->kind, "logical operator &&");
    EXPECT_EQ(nf->type1, boolean());
    EXPECT_TRUE(mixed.error().call_stack().empty());
}

}  // namespace
}  // namespace tovelin::typing::overload
