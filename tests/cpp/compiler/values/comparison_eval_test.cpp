// Comparisons with an instance: numbers, quantifiers over tensors, streams and dictionaries, labels.
#include "compiler/values/comparison_eval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "common/internal_error.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::compiler::comparison_eval_test {
namespace {

using SI = ast::StaticComparisonInstance;
using Op = ast::ComparisonOp;

// Also the instance that scalar_box wraps, so each quantified case below compares its elements
// under this same float rule.
const SI kScalar{SI::Scalar{ast::ScalarKind::Float}};
SI::Box scalar_box() { return SI::Box(kScalar); }
ast::TensorLikeSpec tensor_spec() { return ast::TensorLikeSpec{ast::TensorSpec<ast::TypedPhase>{}}; }
SI scalar_vs_tensor() { return SI{SI::ScalarTensorLike{scalar_box(), tensor_spec()}}; }
// Mirror of scalar_vs_tensor with the tensor as the left operand, which matters for operators such
// as Lt and for which operand is checked first.
SI tensor_vs_scalar() {
    SI::TensorLikeScalar v;
    v.array = tensor_spec();
    v.inner = scalar_box();
    return SI{v};
}
SI same_shape() {
    SI::SameShapeTensorLike v;
    v.array = tensor_spec();
    v.inner = scalar_box();
    return SI{v};
}
// V has to offer an `inner` member that accepts a box; the dictionary instances fit because they
// need no tensor spec.
template <typename V>
SI keyed() {
    V v;
    v.inner = scalar_box();
    return SI{v};
}

EvalValue num(int64_t v) { return EvalValue::integer(v); }
EvalValue flt(double v) { return EvalValue::floating(v); }
// An empty list is valid input and gives a tensor with no elements, the case where a quantifier
// has nothing to check.
EvalValue vec(std::vector<EvalValue> items) { return EvalValue::Tensor{ValueTensor::from_vec(std::move(items))}; }
// A shape without axes still has exactly one element, so the producer ignores its index and
// returns the captured value.
EvalValue tensor0(EvalValue element) {
    return EvalValue::Tensor{ValueTensor(model::Shape(), model::make_producer<EvalValue>(
                                                             [element](model::Index) { return element; }))};
}
// Builds a value that carries a failure, so an error can sit at a chosen position inside a tensor
// and surface when that element is compared.
EvalValue error_value(const char* message) {
    return EvalValue::Error{std::make_shared<const CompilerError>(compiler_error(ce::Impossible{message}))};
}
EvalValue dict(std::vector<std::pair<int64_t, EvalValue>> entries) {
    ValueDict::Map map;
    for (auto& [k, v] : entries) map.insert({DictKey{k}, std::move(v)});
    return EvalValue::Dict{ValueDict::from_map(std::move(map))};
}
// The argument must hold a tensor, because the result of get_if is dereferenced without a check;
// vec supplies one.
EvalValue stream_of(EvalValue tensor) {
    return StreamPlan(StreamPlan::Base::Tensor{tensor.get_if<EvalValue::Tensor>()->array}).into_value();
}

// Folds the three possible results into one string, so that a single expected column covers true,
// false and failure. Only the message is kept, not the call frames.
std::string outcome(Result<bool, CompilerError> r) {
    if (!r) return "error: " + r.error().error().message();
    return *r ? "true" : "false";
}

TEST(ComparisonEval, Numbers) {
    struct Case {
        Op op;
        EvalValue lhs, rhs;
        const char* expected;
    };
    // The row with the largest int64 needs integers to be compared as integers: as doubles, max
    // and max - 1 both round to 2^63 and Gt would be false. In the zero rows, an ordering that put
    // -0.0 below 0 would turn Gt(0, -0.0) and Lt(-0.0, 0) into true. A string fails in conversion
    // even under Eql, rather than counting as unequal.
    const std::vector<Case> cases = {
        {Op::Eql, num(3), flt(3.0), "true"},
        {Op::Leq, num(3), flt(3.0), "true"},
        {Op::Lt, num(2), flt(2.5), "true"},
        // Integers and floats compare numerically and consistently: 0 and -0.0 are equal for every operator.
        {Op::Eql, num(0), flt(-0.0), "true"},
        {Op::Leq, num(0), flt(-0.0), "true"},
        {Op::Geq, num(0), flt(-0.0), "true"},
        {Op::Gt, num(0), flt(-0.0), "false"},
        {Op::Lt, flt(-0.0), num(0), "false"},
        {Op::Lt, flt(0.0), flt(-0.0), "false"},
        {Op::Neq, num(1), num(2), "true"},
        {Op::Gt, num(std::numeric_limits<int64_t>::max()), num(std::numeric_limits<int64_t>::max() - 1), "true"},
        {Op::Eql, EvalValue::String{"a"}, num(1), "error: Could not convert value from string to Constant"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(eval_comparison(kScalar, c.op, c.lhs, c.rhs)), c.expected);
}

// A quantified comparison holds when it holds for every element, so empty tensors, streams and
// dictionaries give true.
TEST(ComparisonEval, Quantifiers) {
    struct Case {
        const char* name;
        SI instance;
        Op op;
        EvalValue lhs, rhs;
        const char* expected;
    };
    const EvalValue scalar3 = tensor0(num(3));
    // Operands are checked from left to right: a string on the left is reported before the Bool on
    // the right, and a jagged array on the left before the string on the right. Dictionaries are
    // matched by the left side's keys: {1: 1, 2: 2} against {1: 1, 2: 5, 3: -9} tests 1 <= 1 and 2
    // <= 5 and ignores key 3, while a key absent on the right is an error, not false. For labels
    // the operator stored in the instance decides: Eql with the argument Neq gives true for red
    // and red.
    const std::vector<Case> cases = {
        {"number against all elements", scalar_vs_tensor(), Op::Lt, num(0), vec({num(1), num(2)}), "true"},
        {"one element fails", scalar_vs_tensor(), Op::Lt, num(1), vec({num(2), num(1)}), "false"},
        {"empty tensor", scalar_vs_tensor(), Op::Eql, num(1), vec({}), "true"},
        {"unconvertible number before the type error", scalar_vs_tensor(), Op::Eql, EvalValue::String{"a"},
         EvalValue::Bool{true}, "error: Could not convert value from string to Constant"},
        {"stream where a tensor is wanted", scalar_vs_tensor(), Op::Eql, num(1), stream_of(vec({})),
         "error: Internal error: Inconsistent types! Operator accepts a tensor, but got stream."},
        {"rank 0 tensor", tensor_vs_scalar(), Op::Lt, scalar3, num(4), "true"},
        {"jagged array where a tensor is wanted", tensor_vs_scalar(), Op::Eql,
         EvalValue::JaggedArray{ValueJagged::from_values({})}, EvalValue::String{"a"},
         "error: Internal error: Inconsistent types! Operator accepts a tensor, but got jagged array."},
        {"empty tensor still converts the number", tensor_vs_scalar(), Op::Eql, vec({}), EvalValue::String{"a"},
         "error: Could not convert value from string to Constant"},
        {"element error", tensor_vs_scalar(), Op::Geq, vec({num(1), error_value("boom")}), num(0),
         "error: Internal error: boom."},
        {"pairs", same_shape(), Op::Leq, vec({num(1), num(2)}), vec({num(1), flt(2.5)}), "true"},
        {"pairs fail", same_shape(), Op::Eql, vec({num(1), num(2)}), vec({num(1), num(3)}), "false"},
        {"dictionary against number", keyed<SI::TotalDictVsScalar>(), Op::Eql, dict({{1, num(2)}, {5, flt(2.0)}}), num(2),
         "true"},
        {"number against dictionary", keyed<SI::ScalarVsPartialDict>(), Op::Gt, num(2), dict({{1, num(1)}, {2, num(2)}}),
         "false"},
        {"empty dictionaries", keyed<SI::TotalDictVsTotalDict>(), Op::Eql, dict({}), dict({}), "true"},
        {"dictionaries key by key", keyed<SI::TotalDictVsTotalDict>(), Op::Leq, dict({{1, num(1)}, {2, num(2)}}),
         dict({{2, num(5)}, {1, num(1)}, {3, num(-9)}}), "true"},
        {"missing key on the right", keyed<SI::TotalDictVsTotalDict>(), Op::Eql, dict({{1, num(1)}, {2, num(2)}}),
         dict({{1, num(1)}}), "error: Internal error: Key mismatch in dictionary comparison."},
        {"stream elements", SI{SI::StreamVsScalar{scalar_box()}}, Op::Geq, stream_of(vec({num(1), num(2)})), num(1),
         "true"},
        {"empty stream", SI{SI::ScalarVsStream{scalar_box()}}, Op::Eql, num(1), stream_of(vec({})), "true"},
        {"stream element fails", SI{SI::ScalarVsStream{scalar_box()}}, Op::Lt, num(1), stream_of(vec({num(2), num(0)})),
         "false"},
        {"labels equal", SI{SI::CategoryLabel{Op::Eql, Symbol("color")}}, Op::Neq, EvalValue::String{"red"},
         EvalValue::String{"red"}, "true"},
        {"labels differ", SI{SI::CategoryLabel{Op::Neq, Symbol("color")}}, Op::Eql, EvalValue::String{"red"},
         EvalValue::String{"red"}, "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(eval_comparison(c.instance, c.op, c.lhs, c.rhs)), c.expected) << c.name;
}

// Evaluation has to be lazy as well as correct here: elements after the first failing one must not
// be computed, since computing them may cost time or produce an error.
TEST(ComparisonEval, StopsAtTheFirstFalseElement) {
    // Shared ownership lets the producer, which captures the pointer by value, and the test see
    // the same counter.
    auto reads = std::make_shared<std::atomic<int>>(0);
    EvalValue t = EvalValue::Tensor{ValueTensor(model::Shape{4}, model::make_producer<EvalValue>([reads](model::Index i) {
                                                    ++*reads;
                                                    // This error lies behind the first false element, so
                                                    // an evaluator that read all elements before
                                                    // deciding could return it instead of false.
                                                    if (i[0] == 2) return error_value("late");
                                                    return EvalValue::integer(static_cast<int64_t>(i[0]));
                                                }))};
    // Element 0 has the value 0, and 0 >= 1 is already false, so one read settles the result.
    EXPECT_EQ(outcome(eval_comparison(tensor_vs_scalar(), Op::Geq, t, num(1))), "false");
    EXPECT_EQ(reads->load(), 1);
}

// Lengths 1 and 2 cannot be paired. That is reported by an exception and not through the Result,
// so callers have to make sure that the shapes agree before they compare.
TEST(ComparisonEval, DifferentShapesAreABrokenInvariant) {
    EXPECT_THROW((void)eval_comparison(same_shape(), Op::Eql, vec({num(1)}), vec({num(1), num(2)})), InternalError);
}

}  // namespace
}  // namespace tovelin::compiler::comparison_eval_test
