// The comparison overloads, their checking wrapper and their compact instances.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "../type_fixtures.h"
#include "typing/overload/resolvers.h"

namespace tovelin::typing::overload {
namespace {

using namespace fixtures;
using Op = ast::ComparisonOp;
using DC = DynamicComparisonInstance;
using SC = StaticComparisonInstance;

DC::Box scalar_leaf(TType t) { return DC::Box(DC{DC::Scalar{std::move(t)}}); }

TEST(Comparison, ChoosesTheInstanceByOperandShapes) {
    TExprBox n = var("n", nat());
    const TType vec = tensor({given(range(n))}, flt());
    const ast::TensorLikeSpec vec_spec{vec.get_if<TType::Tensor>()->spec};
    const TType jag = jagged({open_dim()}, nat());
    struct Case {
        const char* what;
        TType l, r;
        Op op;
        DC want;
    };
    const Case cases[] = {
        {"scalars compare in their join", nat(), dyn_float(), Op::Leq, DC{DC::Scalar{dyn_float()}}},
        {"a range is a scalar", range(n), integer(), Op::Eql, DC{DC::Scalar{integer()}}},
        {"a range below 2 is binary", range(int_lit(2)), binary(), Op::Eql, DC{DC::Scalar{binary()}}},
        {"labels of one category", label("L"), label("L"), Op::Neq, DC{DC::CategoryLabel{Op::Neq, Symbol("L")}}},
        {"array against scalar", vec, nat(), Op::Geq, DC{DC::TensorLikeVsScalar{{vec_spec, scalar_leaf(flt())}}}},
        {"scalar against array", nat(), vec, Op::Geq, DC{DC::ScalarVsTensorLike{{vec_spec, scalar_leaf(flt())}}}},
        {"jagged against scalar", jag, nat(), Op::Lt,
         DC{DC::TensorLikeVsScalar{{ast::TensorLikeSpec{jag.get_if<TType::Jagged>()->spec}, scalar_leaf(nat())}}}},
        {"stream against scalar", stream(nat()), flt(), Op::Lt, DC{DC::StreamVsScalar{scalar_leaf(flt())}}},
        {"scalar against stream", flt(), stream(nat()), Op::Gt, DC{DC::ScalarVsStream{scalar_leaf(flt())}}},
        {"total dict against scalar", total(string(), integer()), nat(), Op::Eql,
         DC{DC::TotalDictVsScalar{{boxed(string()), boxed(integer()), scalar_leaf(integer())}}}},
        {"scalar against partial dict", nat(), partial(string(), flt()), Op::Eql,
         DC{DC::ScalarVsPartialDict{{boxed(string()), boxed(flt()), scalar_leaf(flt())}}}},
        {"two total dicts", total(string(), integer()), total(string(), integer()), Op::Leq,
         DC{DC::TotalDictVsTotalDict{{boxed(string()), boxed(integer()), scalar_leaf(integer())}}}},
        {"element of a set of naturals", element_of(var("s", stream(nat()))), integer(), Op::Leq,
         DC{DC::Scalar{integer()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = check_comparison(c.l, c.r, c.op, {});
        ASSERT_TRUE(r.ok()) << r.error().error().message();
        EXPECT_EQ(r->second, c.want);
        EXPECT_TRUE(r->first.get_if<TType::Comparison>());
    }
}

TEST(Comparison, ArraysCompareElementByElement) {
    TExprBox n = var("n", nat());
    const TType a = tensor({given(range(n))}, nat());
    const TType b = tensor({open_dim()}, dyn_float());
    auto r = check_comparison(a, b, Op::Leq, {});
    ASSERT_TRUE(r.ok());
    const auto* inst = std::get_if<DC::TensorLikeVsTensorLike>(&r->second.instance);
    ASSERT_NE(inst, nullptr);
    // The instance's array is the join of both sides.
    const ast::TensorLikeSpec want_array{TensorSpec{Shape{given(range(n))}, boxed(dyn_float())}};
    EXPECT_EQ(inst->array, want_array);
    EXPECT_EQ(*inst->inner, DC{DC::Scalar{dyn_float()}});
    // The result type keeps each side's own shape and element.
    EXPECT_EQ(r->first, comparison(a, b));
}

TEST(Comparison, Failures) {
    struct Case {
        const char* what;
        TType l, r;
        Op op;
        std::string kind;  // of BinaryInstanceNotFound; empty for the other errors
        size_t frames;
    };
    const Case cases[] = {
        {"two streams", stream(nat()), stream(nat()), Op::Eql, "comparison operator ==", 1},
        {"labels of different categories", label("L"), label("M"), Op::Eql, "comparison operator ==", 1},
        {"tensor against jagged", tensor({open_dim()}, nat()), jagged({open_dim()}, nat()), Op::Leq,
         "comparison operator <=", 1},
        {"total dicts with different keys", total(string(), nat()), total(nat(), nat()), Op::Eql,
         "comparison operator == (incompatible key types)", 1},
        {"total against partial", total(string(), nat()), partial(string(), nat()), Op::Eql,
         "comparison operator ==", 1},
        {"dict of strings against a number", total(string(), string()), nat(), Op::Eql, "comparison operator ==", 2},
        {"tensors of different ranks", tensor({open_dim()}, nat()), tensor({open_dim(), open_dim()}, nat()), Op::Eql,
         "comparison operator ==", 1},
        {"ordering of labels", label("L"), label("L"), Op::Lt, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = check_comparison(c.l, c.r, c.op, {});
        ASSERT_FALSE(r.ok());
        const TypeErrorMessage& e = r.error().error();
        if (c.kind.empty()) {
            const auto* conv = e.get_if<ast::ConversionError>();
            ASSERT_NE(conv, nullptr);
            EXPECT_TRUE(std::holds_alternative<ast::ConversionError::UnsupportedComparisonOperatorOnCategoryLabel>(
                conv->error));
        } else {
            ASSERT_NE(e.get_if<te::BinaryInstanceNotFound>(), nullptr) << e.message();
            EXPECT_EQ(e.get_if<te::BinaryInstanceNotFound>()->kind, c.kind);
        }
        const auto& frames = r.error().call_stack();
        ASSERT_EQ(frames.size(), c.frames);
        EXPECT_EQ(frames.back().get_if<frame::CheckComparison>()->lhs_type, c.l);
    }
    auto no_join = check_comparison(integer(), range(var("k", integer())), Op::Eql, {});
    ASSERT_FALSE(no_join.ok());
    const auto* inc = no_join.error().error().get_if<te::IncompatibleTypes>();
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->type1, integer());
    // The resolver alone adds no frame.
    EXPECT_TRUE(resolve_comparison(stream(nat()), stream(nat()), Op::Eql, {}).error().call_stack().empty());
}

TEST(Comparison, CompactInstances) {
    struct Case {
        const char* what;
        DC dynamic;
        std::optional<SC> want;  // none: the leaf holds a decision variable
    };
    const SC::Box nat_leaf(SC{SC::Scalar{ScalarKind::Natural}});
    const ast::TensorLikeSpec spec{TensorSpec{Shape{open_dim()}, boxed(nat())}};
    const Case cases[] = {
        {"binary leaf", DC{DC::Scalar{binary()}}, SC{SC::Scalar{ScalarKind::Binary}}},
        {"float leaf", DC{DC::Scalar{flt()}}, SC{SC::Scalar{ScalarKind::Float}}},
        {"range leaf", DC{DC::Scalar{range(var("n", integer()))}}, SC{SC::Scalar{ScalarKind::Natural}}},
        {"labels", DC{DC::CategoryLabel{Op::Eql, Symbol("L")}}, SC{SC::CategoryLabel{Op::Eql, Symbol("L")}}},
        {"array against scalar", DC{DC::TensorLikeVsScalar{{spec, scalar_leaf(nat())}}},
         SC{SC::TensorLikeScalar{spec, nat_leaf}}},
        {"scalar against array", DC{DC::ScalarVsTensorLike{{spec, scalar_leaf(nat())}}},
         SC{SC::ScalarTensorLike{nat_leaf, spec}}},
        {"two arrays", DC{DC::TensorLikeVsTensorLike{{spec, scalar_leaf(nat())}}},
         SC{SC::SameShapeTensorLike{spec, nat_leaf}}},
        {"dict over stream", DC{DC::TotalDictVsScalar{{boxed(string()), boxed(nat()),
                                                       DC::Box(DC{DC::StreamVsScalar{scalar_leaf(nat())}})}}},
         SC{SC::TotalDictVsScalar{boxed(string()), boxed(nat()), SC::Box(SC{SC::StreamVsScalar{nat_leaf}})}}},
        {"dynamic leaf", DC{DC::Scalar{dyn_float()}}, std::nullopt},
        {"dynamic leaf deep inside", DC{DC::TotalDictVsScalar{{boxed(string()), boxed(nat()),
                                                               DC::Box(DC{DC::StreamVsScalar{scalar_leaf(dyn_float())}})}}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = into_static(c.dynamic);
        if (c.want) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, *c.want);
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().error().message(),
                  "Invalid comparison involving an operand of type `float!`.\n\nComparison operands in this position "
                  "must be scalar values.");
        EXPECT_EQ(r.error().error().code().text(), "E-TE0507");
        EXPECT_TRUE(r.error().call_stack().empty());
    }
}

}  // namespace
}  // namespace tovelin::typing::overload
