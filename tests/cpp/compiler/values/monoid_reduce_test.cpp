// sum, prod, min and max over collections and over tensors, whole or along axes.
#include <gtest/gtest.h>

#include "compiler/values/monoid_fold.h"
#include "compiler/values/monoid_reduce.h"
#include "compiler/values/value_payloads.h"
#include "value_builders.h"

namespace tovelin::compiler::monoid_reduce_test {
namespace {

using namespace testing;
using ast::OverloadedFoldOp;
using Op = OverloadedFoldOp;

ast::MonoidDict scalar() { return ast::MonoidDict{ast::MonoidDict::Scalar{}}; }
ast::MonoidDict nested_tensor() {
    return ast::MonoidDict{ast::MonoidDict::TensorLike{ast::TensorLikeSpec{ast::TensorSpec<ast::TypedPhase>{}}, {}}};
}
// The stream dictionary says how the operand is read as a collection; the monoid defaults to plain
// numbers, so only the nesting tests pass their own.
ast::NumericFoldDict reduce_over(ast::ToStreamDict how, ast::MonoidDict m = scalar()) {
    return ast::NumericFoldDict{std::move(how), std::move(m)};
}
// The jagged flag must match the operand handed to the fold: a jagged array read with the tensor
// spec is a conversion error, as one of the cases below checks.
ast::TensorFoldDict full(bool jagged, ast::MonoidDict m = scalar()) {
    ast::TensorLikeSpec spec = jagged ? ast::TensorLikeSpec{ast::JaggedSpec<ast::TypedPhase>{}}
                                      : ast::TensorLikeSpec{ast::TensorSpec<ast::TypedPhase>{}};
    return ast::TensorFoldDict{ast::FullTensorFoldDict{std::move(m), std::move(spec)}};
}
// Axes are passed on unsorted and with duplicates kept, so the fold itself has to cope with lists
// such as {1, 1} or {1, 0}.
ast::TensorFoldDict along(std::vector<uint64_t> axes) {
    return ast::TensorFoldDict{ast::PartialTensorFoldDict{scalar(), std::move(axes), {}}};
}

// Flattens success and failure into one string so that a table can expect either. The value is
// dereferenced only after ok(), and the prefix keeps an error from matching a printed term.
std::string outcome(const Result<EvalValue, CompilerError>& r) {
    return r.ok() ? brief(*r) : "error: " + message_of(r.error());
}

// The message names the operator, so only Min cases can expect this text. The collection and
// tensor tests share it, which pins both paths to the same wording.
const std::string kEmptyMin =
    "error: `min` requires a non-empty collection.\n\nPossible fix: ensure the iterated range, set, or array is "
    "non-empty.";

TEST(MonoidReduce, FoldsEveryElementOfACollection) {
    struct Case {
        const char* name;
        Op op;
        ast::ToStreamDict how;
        EvalValue operand;
        std::string result;
    };
    std::vector<Case> cases;
    cases.push_back({"sum of the empty range", Op::Sum, from_natural(), num(0), "Constant(Integer(0))"});
    cases.push_back({"prod of the empty range", Op::Prod, from_natural(), num(0), "Constant(Integer(1))"});
    // The upper bound is excluded: 0 + 1 + 2 + 3 = 6, whereas including 4 would give 10.
    cases.push_back({"sum of 0..4", Op::Sum, from_natural(), num(4), "Constant(Integer(6))"});
    // Constants fold as they arrive: 0 + 1 stays an integer, adding 0.5 gives 1.5, and the integer
    // 2 then gives the float 3.5.
    cases.push_back({"a float makes the sum a float", Op::Sum, from_tensor(), tensor({3}, {num(1), flt(0.5), num(2)}),
                     "Constant(Float(3.5))"});
    // 3 and 3.0 compare equal, so the integer in the result shows which operand was kept; taking
    // the later one would print a float.
    cases.push_back({"max keeps the first of a tie", Op::Max, from_tensor(), tensor({2}, {num(3), flt(3.0)}),
                     "Constant(Integer(3))"});
    cases.push_back({"min of nothing", Op::Min, from_natural(), num(0), kEmptyMin});
    // The collection has one element, so it is not empty; the failure must come from converting
    // that element, even though no number was seen before it.
    cases.push_back({"a string first fails the conversion, not EmptyFold", Op::Min, from_tensor(),
                     tensor({1}, {str("s")}), "error: Could not convert value from string to arithmetic function"});
    // With constants the starting 0 folds away, but a variable cannot be folded into it, so the 0
    // remains as the first entry of the flat list.
    cases.push_back({"the start value stays in the sum", Op::Sum, from_tensor(), tensor({2}, {var(1), var(2)}),
                     "AssocOp(Add, [Constant(Integer(0)), DecVar(1), DecVar(2)])"});
    cases.push_back({"an operand that is no collection", Op::Sum, from_stream(), num(1),
                     "error: Could not convert value from integer to Stream"});
    // The loop variable is a non-const reference so that each operand can be moved out; a case is
    // therefore usable only once.
    for (auto& c : cases) EXPECT_EQ(outcome(eval_monoid_reduce(reduce_over(c.how), c.op, std::move(c.operand))), c.result) << c.name;
}

TEST(MonoidReduce, StopsAtTheFirstFailingElement) {
    int reads = 0;
    // The failing element sits third of four, with the counter recording element reads, so that
    // stopping early can be told apart from reading everything.
    EvalValue operand = tensor({4}, {num(1), num(2), error_value(compiler_error(ce::Impossible{"boom"})), num(4)}, &reads);
    EXPECT_EQ(outcome(eval_monoid_reduce(reduce_over(from_tensor()), Op::Sum, std::move(operand))),
              "error: Internal error: boom.");
    // Two good elements plus the failing one make three reads; a fourth would mean the fold went
    // on after the error.
    EXPECT_EQ(reads, 3);
}

TEST(MonoidReduce, NeutralOperandsAndNestedMonoids) {
    // A quoted operand leaves the fold as an unevaluated term, so the nested monoid is accepted
    // here although evaluating it throws below.
    auto r = eval_monoid_reduce(reduce_over(from_tensor(), nested_tensor()), Op::Sum, quoted(0));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->kind_name(), "numeric fold");
    // The operand's conversion error wins over the unimplemented nesting.
    EXPECT_EQ(outcome(eval_monoid_reduce(reduce_over(from_tensor(), nested_tensor()), Op::Sum, str("s"))),
              "error: Could not convert value from string to Tensor");
    // The tensor is empty, so the throw depends on the monoid alone and not on reaching an
    // element.
    EXPECT_THROW((void)eval_monoid_reduce(reduce_over(from_tensor(), nested_tensor()), Op::Sum, tensor({0}, {})),
                 InternalError);
}

TEST(MonoidFold, WholeTensorsAndJaggedArrays) {
    struct Case {
        const char* name;
        ast::TensorFoldDict dict;
        Op op;
        EvalValue operand;
        std::string result;
    };
    std::vector<Case> cases;
    cases.push_back({"sum of an empty tensor", full(false), Op::Sum, tensor({0}, {}), "Constant(Integer(0))"});
    // A single zero extent empties the whole tensor: 2 * 0 = 0 elements, which leaves the starting
    // value 1.
    cases.push_back({"prod of an empty tensor", full(false), Op::Prod, tensor({2, 0}, {}), "Constant(Integer(1))"});
    cases.push_back({"sum of [1, 2, 3]", full(false), Op::Sum, tensor({3}, {num(1), num(2), num(3)}), "Constant(Integer(6))"});
    cases.push_back({"min of an empty tensor", full(false), Op::Min, tensor({0}, {}), kEmptyMin});
    // Rows of different lengths are folded as one sequence, 1, 7, 3, and not row by row.
    cases.push_back({"max of a jagged array", full(true), Op::Max, EvalValue::JaggedArray{jagged_of({{1, 7}, {3}})},
                     "Constant(Integer(7))"});
    cases.push_back({"min of an empty jagged array", full(true), Op::Min, EvalValue::JaggedArray{ValueJagged::empty()}, kEmptyMin});
    cases.push_back({"prod of variables", full(false), Op::Prod, tensor({2}, {var(1), var(2)}),
                     "AssocOp(Mul, [Constant(Integer(1)), DecVar(1), DecVar(2)])"});
    cases.push_back({"an error operand", full(false), Op::Sum, error_value(compiler_error(ce::Impossible{"x"})),
                     "error: Internal error: x."});
    cases.push_back({"a jagged operand read as a tensor", full(false), Op::Sum, EvalValue::JaggedArray{jagged_of({{1}})},
                     "error: Could not convert value from jagged array to Tensor"});
    cases.push_back({"a boolean element", full(false), Op::Sum, tensor({2}, {num(1), boolean(true)}),
                     "error: Could not convert value from boolean to arithmetic function"});
    for (auto& c : cases) EXPECT_EQ(outcome(eval_monoid_fold(c.dict, c.op, std::move(c.operand))), c.result) << c.name;
    // As with collections, a quoted operand is kept as a fold term before the nested monoid
    // matters; the next check uses a real operand and throws.
    EXPECT_EQ(eval_monoid_fold(full(false, nested_tensor()), Op::Sum, quoted(1))->kind_name(), "tensor fold");
    EXPECT_THROW((void)eval_monoid_fold(full(true, nested_tensor()), Op::Sum, EvalValue::JaggedArray{jagged_of({{1}})}),
                 InternalError);
}

//! The elements of a folded tensor, row-major.
std::vector<std::string> elements(const EvalValue& v) {
    const auto& t = std::get<EvalValue::Tensor>(v.node()).array;
    std::vector<std::string> out;
    // The loop below reads before it advances, so without this return an empty tensor would be
    // read at an index it does not have.
    if (model::element_count(t.shape()) == 0) return out;
    model::IndexBuf i(t.rank(), 0);
    do out.push_back(brief(t.produce(i)));
    while (model::next_row_major(i, t.shape()));
    return out;
}

TEST(MonoidFold, AlongAxesIsLazyAndPerLane) {
    std::vector<EvalValue> data = {num(1), num(2), num(3), num(4), num(5), num(6)};
    int reads = 0;
    // The result keeps using the read counter after this call, so the counter has to outlive it.
    // The data is passed as a copy because later cases reuse it.
    auto sum0 = eval_monoid_fold(along({0}), Op::Sum, tensor({2, 3}, data, &reads));
    ASSERT_TRUE(sum0.ok());
    // Building the result must not touch an element; the reads happen when the lanes are produced.
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(std::get<EvalValue::Tensor>(sum0->node()).array.shape(), model::Shape{3});
    // Folding axis 0 of the 2 by 3 tensor adds down the columns: 1 + 4, 2 + 5 and 3 + 6.
    EXPECT_EQ(elements(*sum0), (std::vector<std::string>{"Constant(Integer(5))", "Constant(Integer(7))", "Constant(Integer(9))"}));
    // Three lanes of two elements give six reads, so no element is read twice.
    EXPECT_EQ(reads, 6);

    struct Case {
        const char* name;
        std::vector<uint64_t> axes;
        Op op;
        std::vector<std::string> elements;
    };
    // Rows are 1, 2, 3 and 4, 5, 6. Counting axis 1 twice must still give 6 and 15, and folding
    // both axes leaves a single element, 720. Axis 5 does not exist in a rank 2 tensor, so nothing
    // is combined and all six elements remain.
    std::vector<Case> cases = {
        {"repeated axes count once", {1, 1}, Op::Sum, {"Constant(Integer(6))", "Constant(Integer(15))"}},
        {"axes in any order", {1, 0}, Op::Prod, {"Constant(Integer(720))"}},
        {"axes past the rank pass elements through as terms", {5}, Op::Max,
         {"Constant(Integer(1))", "Constant(Integer(2))", "Constant(Integer(3))", "Constant(Integer(4))",
          "Constant(Integer(5))", "Constant(Integer(6))"}},
        {"min along a lane", {1}, Op::Min, {"Constant(Integer(1))", "Constant(Integer(4))"}},
    };
    for (const auto& c : cases) {
        auto r = eval_monoid_fold(along(c.axes), c.op, tensor({2, 3}, data));
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(elements(*r), c.elements) << c.name;
    }

    // The single column is one lane, and its starting 0 stays in the sum just as in a full fold
    // over variables.
    auto vars = eval_monoid_fold(along({0}), Op::Sum, tensor({2, 1}, {var(1), var(2)}));
    EXPECT_EQ(elements(*vars), std::vector<std::string>{"AssocOp(Add, [Constant(Integer(0)), DecVar(1), DecVar(2)])"});
    // An empty axis anywhere leaves min and max without elements.
    EXPECT_EQ(outcome(eval_monoid_fold(along({1}), Op::Min, tensor({0, 3}, {}))), kEmptyMin);
    // An element that is no number shows up as an error where it is read.
    auto bad = eval_monoid_fold(along({1}), Op::Sum, tensor({2, 2}, {num(1), num(2), str("s"), num(4)}));
    // The fold itself succeeds and the error stays in its own lane: the first row still gives 1 +
    // 2 = 3, while the second holds the string.
    EXPECT_EQ(elements(*bad), (std::vector<std::string>{"Constant(Integer(3))",
                                                        "error: Could not convert value from string to arithmetic function"}));
}

}  // namespace
}  // namespace tovelin::compiler::monoid_reduce_test
