// The comparison overloads, their checking wrapper and their compact instances.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "support/tree_builders.h"
#include "typing/typed.h"
#include "typing/overload/resolvers.h"

namespace tovelin::typing::overload::comparison_test {
namespace {

using namespace ::tovelin::trees;
using Op = ast::ComparisonOp;
using DC = DynamicComparisonInstance;
using SC = StaticComparisonInstance;

// Checks how a pair of operand types and an operator resolve to a comparison instance, and how
// that instance is then turned into its compact form. An instance is a tree: the outer node
// records the shapes of the two operands and holds the instance for their elements, down to a leaf
// of scalars or labels. check_comparison returns the result type together with this tree, or an
// error with a frame for each comparison being checked. into_static walks the same tree and fails
// when a leaf holds a decision variable. The expected trees below end in leaves made here.
DC::Box scalar_leaf(TType t) { return DC::Box(DC{DC::Scalar{std::move(t)}}); }

TEST(Comparison, ChoosesTheInstanceByOperandShapes) {
    TExprBox n = typed_var("n", t_nat());
    const TType vec = t_tensor_dims({given(t_range(n))}, t_float());
    // The expected instance holds the array's spec as the operand has it; the join with the scalar
    // shows up in the leaf alone.
    const ast::TensorLikeSpec vec_spec{vec.get_if<TType::Tensor>()->spec};
    const TType jag = t_jagged_dims({open_dim()}, t_nat());
    struct Case {
        const char* what;
        TType l, r;
        Op op;
        DC want;
    };
    // A leaf has the join of the two scalar types: a float array against a natural gives a float
    // leaf, and a stream of naturals against a float does too. range(2) holds just 0 and 1, so it
    // joins with binary as binary. For containers, the side the scalar stands on selects the
    // instance, so both directions are listed.
    const Case cases[] = {
        {"scalars compare in their join", t_nat(), t_dyn(), Op::Leq, DC{DC::Scalar{t_dyn()}}},
        {"a range is a scalar", t_range(n), t_int(), Op::Eql, DC{DC::Scalar{t_int()}}},
        {"a range below 2 is binary", t_range(typed_int(2)), t_binary(), Op::Eql, DC{DC::Scalar{t_binary()}}},
        {"labels of one category", t_label("L"), t_label("L"), Op::Neq, DC{DC::CategoryLabel{Op::Neq, Symbol("L")}}},
        {"array against scalar", vec, t_nat(), Op::Geq, DC{DC::TensorLikeVsScalar{{vec_spec, scalar_leaf(t_float())}}}},
        {"scalar against array", t_nat(), vec, Op::Geq, DC{DC::ScalarVsTensorLike{{vec_spec, scalar_leaf(t_float())}}}},
        {"jagged against scalar", jag, t_nat(), Op::Lt,
         DC{DC::TensorLikeVsScalar{{ast::TensorLikeSpec{jag.get_if<TType::Jagged>()->spec}, scalar_leaf(t_nat())}}}},
        {"stream against scalar", t_stream(t_nat()), t_float(), Op::Lt, DC{DC::StreamVsScalar{scalar_leaf(t_float())}}},
        {"scalar against stream", t_float(), t_stream(t_nat()), Op::Gt, DC{DC::ScalarVsStream{scalar_leaf(t_float())}}},
        {"total dict against scalar", t_total(t_string(), t_int()), t_nat(), Op::Eql,
         DC{DC::TotalDictVsScalar{{boxed(t_string()), boxed(t_int()), scalar_leaf(t_int())}}}},
        {"scalar against partial dict", t_nat(), t_partial(t_string(), t_float()), Op::Eql,
         DC{DC::ScalarVsPartialDict{{boxed(t_string()), boxed(t_float()), scalar_leaf(t_float())}}}},
        {"two total dicts", t_total(t_string(), t_int()), t_total(t_string(), t_int()), Op::Leq,
         DC{DC::TotalDictVsTotalDict{{boxed(t_string()), boxed(t_int()), scalar_leaf(t_int())}}}},
        {"element of a set of naturals", t_element_of(typed_var("s", t_stream(t_nat()))), t_int(), Op::Leq,
         DC{DC::Scalar{t_int()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = check_comparison(c.l, c.r, c.op, {});
        ASSERT_TRUE(r.ok()) << r.error().error().message();
        EXPECT_EQ(r->second, c.want);
        // The first half of the result is a comparison type whatever instance was chosen.
        EXPECT_TRUE(r->first.get_if<TType::Comparison>());
    }
}

TEST(Comparison, ArraysCompareElementByElement) {
    TExprBox n = typed_var("n", t_nat());
    // The two sides differ in both respects: this one has a given dimension and natural elements,
    // the other an open dimension and decision variables. The join must therefore take the
    // dimension from here and the element type from there.
    const TType a = t_tensor_dims({given(t_range(n))}, t_nat());
    const TType b = t_tensor_dims({open_dim()}, t_dyn());
    auto r = check_comparison(a, b, Op::Leq, {});
    ASSERT_TRUE(r.ok());
    const auto* inst = std::get_if<DC::TensorLikeVsTensorLike>(&r->second.instance);
    ASSERT_NE(inst, nullptr);
    // The instance's array is the join of both sides.
    const ast::TensorLikeSpec want_array{TensorSpec{Shape{given(t_range(n))}, boxed(t_dyn())}};
    EXPECT_EQ(inst->array, want_array);
    // The elements are compared in the joined type, so the leaf holds a decision variable although
    // the left array is static.
    EXPECT_EQ(*inst->inner, DC{DC::Scalar{t_dyn()}});
    // The result type keeps each side's own shape and element.
    EXPECT_EQ(r->first, t_comparison(a, b));
}

TEST(Comparison, Failures) {
    struct Case {
        const char* what;
        TType l, r;
        Op op;
        std::string kind;  // of BinaryInstanceNotFound; empty for the other errors
        // How many nested comparison checks the error passed through on its way out.
        size_t frames;
    };
    // Most cases fail at the outermost pair and leave one frame. The dictionary of strings fails
    // one level down, when its string values are compared with the natural, so the inner and the
    // outer check each add a frame. Different key types get a kind of their own, unlike a total
    // against a partial dictionary.
    const Case cases[] = {
        {"two streams", t_stream(t_nat()), t_stream(t_nat()), Op::Eql, "comparison operator ==", 1},
        {"labels of different categories", t_label("L"), t_label("M"), Op::Eql, "comparison operator ==", 1},
        {"tensor against jagged", t_tensor_dims({open_dim()}, t_nat()), t_jagged_dims({open_dim()}, t_nat()), Op::Leq,
         "comparison operator <=", 1},
        {"total dicts with different keys", t_total(t_string(), t_nat()), t_total(t_nat(), t_nat()), Op::Eql,
         "comparison operator == (incompatible key types)", 1},
        {"total against partial", t_total(t_string(), t_nat()), t_partial(t_string(), t_nat()), Op::Eql,
         "comparison operator ==", 1},
        {"dict of strings against a number", t_total(t_string(), t_string()), t_nat(), Op::Eql, "comparison operator ==", 2},
        {"tensors of different ranks", t_tensor_dims({open_dim()}, t_nat()), t_tensor_dims({open_dim(), open_dim()}, t_nat()), Op::Eql,
         "comparison operator ==", 1},
        {"ordering of labels", t_label("L"), t_label("L"), Op::Lt, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = check_comparison(c.l, c.r, c.op, {});
        ASSERT_FALSE(r.ok());
        const TypeErrorMessage& e = r.error().error();
        // Labels of one category have an instance, but just for equality and inequality. Ordering
        // them therefore fails with a conversion error about the operator, not with a missing
        // instance.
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
        // Frames run from the innermost check to the outermost, so the last one must show the
        // operands passed in here, even when an inner comparison failed.
        EXPECT_EQ(frames.back().get_if<frame::CheckComparison>()->lhs_type, c.l);
    }
    // A range whose bound is a natural joined with an integer above. Here the bound is itself an
    // integer and the join fails, which is reported as incompatible types, not as a missing
    // instance.
    auto no_join = check_comparison(t_int(), t_range(typed_var("k", t_int())), Op::Eql, {});
    ASSERT_FALSE(no_join.ok());
    const auto* inc = no_join.error().error().get_if<te::IncompatibleTypes>();
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->type1, t_int());
    // The resolver alone adds no frame.
    EXPECT_TRUE(resolve_comparison(t_stream(t_nat()), t_stream(t_nat()), Op::Eql, {}).error().call_stack().empty());
}

TEST(Comparison, CompactInstances) {
    struct Case {
        const char* what;
        DC dynamic;
        std::optional<SC> want;  // none: the leaf holds a decision variable
    };
    // Compact leaves store a scalar kind in place of a full type.
    const SC::Box nat_leaf(SC{SC::Scalar{ScalarKind::Natural}});
    const ast::TensorLikeSpec spec{TensorSpec{Shape{open_dim()}, boxed(t_nat())}};
    // The range leaf becomes Natural, so its bound is dropped. A nested instance is converted at
    // each level, which is why the dictionary over a stream comes back with a compact stream
    // instance inside. The last case hides a decision variable two levels down to show that one
    // such leaf refuses the whole tree.
    const Case cases[] = {
        {"binary leaf", DC{DC::Scalar{t_binary()}}, SC{SC::Scalar{ScalarKind::Binary}}},
        {"float leaf", DC{DC::Scalar{t_float()}}, SC{SC::Scalar{ScalarKind::Float}}},
        {"range leaf", DC{DC::Scalar{t_range(typed_var("n", t_int()))}}, SC{SC::Scalar{ScalarKind::Natural}}},
        {"labels", DC{DC::CategoryLabel{Op::Eql, Symbol("L")}}, SC{SC::CategoryLabel{Op::Eql, Symbol("L")}}},
        {"array against scalar", DC{DC::TensorLikeVsScalar{{spec, scalar_leaf(t_nat())}}},
         SC{SC::TensorLikeScalar{spec, nat_leaf}}},
        {"scalar against array", DC{DC::ScalarVsTensorLike{{spec, scalar_leaf(t_nat())}}},
         SC{SC::ScalarTensorLike{nat_leaf, spec}}},
        {"two arrays", DC{DC::TensorLikeVsTensorLike{{spec, scalar_leaf(t_nat())}}},
         SC{SC::SameShapeTensorLike{spec, nat_leaf}}},
        {"dict over stream", DC{DC::TotalDictVsScalar{{boxed(t_string()), boxed(t_nat()),
                                                       DC::Box(DC{DC::StreamVsScalar{scalar_leaf(t_nat())}})}}},
         SC{SC::TotalDictVsScalar{boxed(t_string()), boxed(t_nat()), SC::Box(SC{SC::StreamVsScalar{nat_leaf}})}}},
        {"dynamic leaf", DC{DC::Scalar{t_dyn()}}, std::nullopt},
        {"dynamic leaf deep inside", DC{DC::TotalDictVsScalar{{boxed(t_string()), boxed(t_nat()),
                                                               DC::Box(DC{DC::StreamVsScalar{scalar_leaf(t_dyn())}})}}},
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
        // The message names the leaf's type, not the container around it, so it reads the same for
        // the bare leaf and the nested one.
        EXPECT_EQ(r.error().error().message(),
                  "Invalid comparison involving an operand of type `float!`.\n\nComparison operands in this position "
                  "must be scalar values.");
        EXPECT_EQ(r.error().error().code().text(), "E-TE0507");
        // The conversion runs outside check_comparison, so no comparison frame is attached.
        EXPECT_TRUE(r.error().call_stack().empty());
    }
}

}  // namespace
}  // namespace tovelin::typing::overload::comparison_test
