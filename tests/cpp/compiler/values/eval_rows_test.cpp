// rows() and indices() of tensors and jagged arrays.
#include <gtest/gtest.h>

#include "ast/overload_dict.h"
#include "compiler/values/eval_rows.h"
#include "compiler/values/index_values.h"
#include "value_builders.h"

namespace tovelin::compiler::eval_rows_test {
namespace {

using namespace testing;

// The dimensions are default-built, so a spec made here carries just the kind of the operand and
// its number of dimensions.
ast::TensorLikeSpec spec(bool jagged, size_t dims) {
    std::deque<ast::DimensionSpec<ast::TypedPhase>> shape(dims);
    if (jagged) return ast::TensorLikeSpec{ast::JaggedSpec<ast::TypedPhase>{shape, {}}};
    return ast::TensorLikeSpec{ast::TensorSpec<ast::TypedPhase>{shape, {}}};
}

// Declared ahead because the two printers call each other: a row of a matrix is itself a tensor.
std::string text(const EvalValue& v);
// Walks the first axis with a one-part index, so the tensor must have exactly one axis. Zero
// entries give "[]".
std::string tensor_text(const ValueTensor& t) {
    std::string out = "[";
    for (uint64_t k = 0; k < t.shape()[0]; ++k) out += (k ? ", " : "") + text(t.produce(std::vector<uint64_t>{k}));
    return out + "]";
}
// The leading letter keeps a tensor row apart from a jagged one. Of a jagged array it prints the
// number of outer entries, so {3, 4, 5, 6} becomes J4.
std::string text(const EvalValue& v) {
    std::string out;
    if (const auto* t = v.get_if<EvalValue::Tensor>()) return out.append("T").append(tensor_text(t->array));
    if (const auto* j = v.get_if<EvalValue::JaggedArray>()) {
        return out.append("J").append(std::to_string(j->array.length_at({}).count));
    }
    return brief(v);
}

TEST(EvalRows, ByTheOperandsDimensions) {
    using S = ast::RowsShape;
    struct Case {
        const char* name;
        S shape;
        bool jagged;
        EvalValue operand;
        std::string rows;
    };
    std::vector<Case> cases;
    // A tensor without axes has one row, its single element.
    cases.push_back({"0-dimensional tensor", S::ZeroDim, false, tensor({}, {num(7)}), "[7]"});
    cases.push_back({"vector", S::OneDim, false, tensor({3}, {num(1), num(2), num(3)}), "[1, 2, 3]"});
    cases.push_back({"1-dimensional jagged", S::OneDim, true, EvalValue::JaggedArray{ValueJagged::from_values({num(4), num(5)})},
                     "[4, 5]"});
    cases.push_back({"matrix", S::AtLeastTwoDim, false, tensor({2, 3}, {num(0), num(1), num(2), num(3), num(4), num(5)}),
                     "[T[0, 1, 2], T[3, 4, 5]]"});
    // The first axis decides the number of rows: {0, 3} has none, whatever the length of the
    // second axis.
    cases.push_back({"no rows", S::AtLeastTwoDim, false, tensor({0, 3}, {}), "[]"});
    cases.push_back({"jagged rows", S::AtLeastTwoDim, true, EvalValue::JaggedArray{jagged_of({{1, 2}, {3, 4, 5, 6}})},
                     "[J2, J4]"});
    // The loop variable is not const because the operand is moved into the call; the name and the
    // expected text are still read afterwards.
    for (auto& c : cases) {
        // The spec says one dimension in every case, the matrix included. The cases differ in the
        // RowsShape and in whether the spec is jagged.
        auto r = eval_rows(ast::RowsDict{c.shape, spec(c.jagged, 1)}, std::move(c.operand));
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(tensor_text(*r), c.rows) << c.name;
    }
    // An operand of the wrong kind fails in the call itself, before a row is asked for.
    auto wrong = eval_rows(ast::RowsDict{S::OneDim, spec(false, 1)}, str("s"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(message_of(wrong.error()), "Could not convert value from string to Tensor");
}

TEST(EvalRows, ReadsNothingUntilARowElementIsRead) {
    int reads = 0;
    auto r = eval_rows(ast::RowsDict{ast::RowsShape::AtLeastTwoDim, spec(false, 2)},
                       tensor({2, 2}, {num(1), num(2), num(3), num(4)}, &reads));
    ASSERT_TRUE(r.ok());
    EvalValue row = r->produce(std::vector<uint64_t>{1});
    // Taking row 1 gives a tensor that has read nothing yet. Reading its element 0, which is place
    // (1, 0) of the matrix and holds 3, costs the first source read.
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(brief(std::get<EvalValue::Tensor>(row.node()).array.produce(std::vector<uint64_t>{0})), "3");
    EXPECT_EQ(reads, 1);
}

TEST(EvalIndices, PositionsAsValues) {
    struct Case {
        const char* name;
        bool jagged;
        size_t dims;
        EvalValue operand;
        std::string positions;
    };
    std::vector<Case> cases;
    cases.push_back({"vector", false, 1, tensor({3}, {num(0), num(0), num(0)}), "[0, 1, 2]"});
    cases.push_back({"matrix", false, 2, tensor({2, 2}, std::vector<EvalValue>(4, num(0))), "[(0, 0), (0, 1), (1, 0), (1, 1)]"});
    // Two rows of length zero contain no position, so the stream is empty although the first axis
    // is not.
    cases.push_back({"empty axis", false, 2, tensor({2, 0}, {}), "[]"});
    cases.push_back({"0-dimensional", false, 0, tensor({}, {num(1)}), "[()]"});
    cases.push_back({"jagged vector", true, 1, EvalValue::JaggedArray{ValueJagged::from_values({num(1), num(2)})}, "[0, 1]"});
    // Each row contributes as many positions as it has entries: (0, 1) is left out because the
    // first row holds just the 7.
    cases.push_back({"jagged rows", true, 2, EvalValue::JaggedArray{jagged_of({{7}, {8, 9}})}, "[(0, 0), (1, 0), (1, 1)]"});
    for (auto& c : cases) {
        auto r = eval_indices(ast::IndicesDict{spec(c.jagged, c.dims)}, std::move(c.operand));
        ASSERT_TRUE(r.ok()) << c.name;
        // The result carries a plan and not a running stream, so a stream has to be built from it
        // before positions can be read.
        auto it = build_value_stream(*std::get<EvalValue::Stream>(r->node()).plan);
        ASSERT_TRUE(it.ok()) << c.name;
        std::string positions = "[";
        // The text already holds "[", so a length above 1 means that a position was written and a
        // comma is due.
        for (const auto& p : drain(**it)) positions += (positions.size() > 1 ? ", " : "") + p;
        EXPECT_EQ(positions + "]", c.positions) << c.name;
    }
    EXPECT_EQ(eval_indices(ast::IndicesDict{spec(false, 1)}, quoted(0))->kind_name(), "stream");
    // The positions of a tensor are counted exactly as they are read.
    auto six = eval_indices(ast::IndicesDict{spec(false, 2)}, tensor({2, 3}, std::vector<EvalValue>(6, num(0))));
    ASSERT_TRUE(six.ok());
    auto it = build_value_stream(*std::get<EvalValue::Stream>(six->node()).plan);
    ASSERT_TRUE(it.ok());
    (*it)->next();
    // One of the six positions has been taken, so the lower and the upper bound both say 5.
    EXPECT_EQ((*it)->size_hint(), (model::SizeHint{5, 5}));
}

}  // namespace
}  // namespace tovelin::compiler::eval_rows_test
