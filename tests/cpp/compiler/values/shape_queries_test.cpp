/*
 * Checks how the shape and single axis lengths of tensors and jagged arrays are answered as
 * evaluator values. Small builders make the operands and the two kinds of query, and results are
 * mostly compared through their debug text. A query that cannot be answered comes back as an error
 * value inside EvalValue, so the tests look for that alternative instead of a failed result.
 * Symbolic operands must pass through as neutral terms.
 */
#include "compiler/values/shape_queries.h"

#include <gtest/gtest.h>

#include "compiler/values/value_debug.h"

namespace tovelin::compiler::shape_queries_test {
namespace {

ValueTensor zeros(model::Shape shape) {
    // The element value is irrelevant; the queries below depend on the shape alone.
    return ValueTensor(std::move(shape), model::make_producer<EvalValue>([](model::Index) { return EvalValue::integer(0); }));
}

ast::ShapeOp shape_op() { return ast::ShapeOp{ast::ShapeOp::Shape{}}; }
ast::ShapeOp len_at(uint64_t axis) { return ast::ShapeOp{ast::ShapeOp::LenAt{ast::located(axis)}}; }

//! Rows of lengths 2, 2 and 1.
ValueJagged three_rows() {
    using model::NestedVec;
    std::vector<NestedVec<EvalValue>> rows;
    for (int n : {2, 2, 1}) {
        std::vector<NestedVec<EvalValue>> row;
        for (int i = 0; i < n; ++i) row.push_back(NestedVec<EvalValue>::leaf(EvalValue::integer(i)));
        rows.push_back(NestedVec<EvalValue>::list(std::move(row)));
    }
    // The 2 is the number of list levels and has to agree with the nesting built above: rows, then
    // leaves.
    return ValueJagged::from_jagged(std::make_shared<const model::JaggedArray<EvalValue>>(
        model::JaggedArray<EvalValue>{NestedVec<EvalValue>::list(std::move(rows)), 2}));
}

TEST(ShapeQueries, Tensors) {
    EXPECT_EQ(value_debug(tensor_shape_query(EvalValue::Tensor{zeros({2, 3})}, shape_op())),
              "Tuple(Tuple([Constant(Integer(2)), Constant(Integer(3))]))");
    // A tensor with no dimensions has a shape, the empty tuple; it is not an error.
    EXPECT_EQ(value_debug(tensor_shape_query(EvalValue::Tensor{zeros({})}, shape_op())), "Tuple(Tuple([]))");
    EXPECT_EQ(value_debug(tensor_shape_query(EvalValue::Tensor{zeros({2, 3})}, len_at(1))), "Constant(Integer(3))");
    EvalValue wrong = tensor_shape_query(EvalValue::Bool{true}, shape_op());
    ASSERT_NE(wrong.get_if<EvalValue::Error>(), nullptr);
}

TEST(ShapeQueries, JaggedArrays) {
    EvalValue rows = EvalValue::JaggedArray{three_rows()};
    EXPECT_EQ(value_debug(jagged_shape_query(rows, len_at(0))), "Constant(Integer(3))");
    // Axis 1 exists, but its rows have lengths 2, 2 and 1, so there is no single answer; axis 2
    // lies beyond the two levels. The two refusals carry different codes.
    const struct {
        uint64_t axis;
        const char* code;
    } refused[] = {{1, "E-CE0015"}, {2, "E-CE0014"}};
    for (const auto& r : refused) {
        EvalValue v = jagged_shape_query(rows, len_at(r.axis));
        ASSERT_NE(v.get_if<EvalValue::Error>(), nullptr) << r.axis;
        EXPECT_EQ(v.get_if<EvalValue::Error>()->error->error().code().text(), r.code);
    }
    // The full shape query succeeds where asking for axis 1 alone fails: the irregular level is
    // reported as a None entry.
    EvalValue shape = jagged_shape_query(rows, shape_op());
    const auto* t = shape.get_if<EvalValue::Tuple>();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->items.size(), 2u);
    EXPECT_EQ(value_debug(t->items[0]), "Constant(Integer(3))");
    // Rows of different lengths share no length at the second level.
    EXPECT_EQ(value_debug(t->items[1]), "Option(None)");
}

TEST(ShapeQueries, SymbolicOperandsStaySymbolic) {
    EvalValue x = EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{0}}};
    // With no concrete operand there is nothing to measure, so the query itself stays as a term.
    EXPECT_NE(tensor_shape_query(x, shape_op()).get_if<EvalValue::Neutral>(), nullptr);
    EXPECT_NE(jagged_shape_query(x, len_at(0)).get_if<EvalValue::Neutral>(), nullptr);
}

}  // namespace
}  // namespace tovelin::compiler::shape_queries_test
