// Binary and unary numeric operators on evaluated values: scalars, lifted containers, neutral operands, errors.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "common/internal_error.h"
#include "compiler/values/binary_numeric_ops.h"
#include "compiler/values/unary_numeric_ops.h"

namespace tovelin::compiler::binary_numeric_ops_test {
namespace {

using BDict = ast::BinaryNumericDict;
using UDict = ast::UnaryNumericDict;
using Op = ast::BinaryNumericOp;
using UOp = ast::UnaryNumericOp;
using model::Number;

// The innermost instance: the lifted ones below box a copy of it to say how their elements are
// combined.
const BDict kScalar{BDict::Scalar{}};
// The specs are left at their defaults; the tests use them just to select the tensor or the jagged
// alternative.
ast::TensorLikeSpec tensor_spec() { return ast::TensorLikeSpec{ast::TensorSpec<ast::TypedPhase>{}}; }
ast::TensorLikeSpec jagged_spec() { return ast::TensorLikeSpec{ast::JaggedSpec<ast::TypedPhase>{}}; }
// The instance fixes which side holds the array. Passing a plain number on the left of this one is
// an error, as checked further down.
BDict tensor_vs_scalar() { return BDict{BDict::TensorLikeVsScalar{tensor_spec(), BDict::Box(kScalar)}}; }
BDict scalar_vs_tensor() { return BDict{BDict::ScalarVsTensorLike{BDict::Box(kScalar), tensor_spec()}}; }
BDict same_tensor() { return BDict{BDict::TensorLikeVsTensorLike{{}, BDict::Box(kScalar)}}; }
// Builds an instance for any of the dictionary alternatives that have an `inner` member, leaving
// their other members at their defaults.
template <typename V>
BDict keyed() {
    V v;
    v.inner = BDict::Box(kScalar);
    return BDict{v};
}

EvalValue num(int64_t v) { return EvalValue::integer(v); }
EvalValue flt(double v) { return EvalValue::floating(v); }
// An unknown but ordinary scalar: operators build a function term around it, printed as
// DecVar(id).
EvalValue var(uint64_t id) { return EvalValue::Function{FunctionTerm::variable(id)}; }
// A neutral value, unlike `var`: operators keep it as a neutral term instead of building a
// function term, and it prints as q followed by its level.
EvalValue quoted(uint64_t level) { return EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{level}}}; }
// An error carried as a value, not as a failed result. Its message comes back wrapped as "Internal
// error: left.".
EvalValue error_value(const char* message) {
    return EvalValue::Error{std::make_shared<const CompilerError>(compiler_error(ce::Impossible{message}))};
}
// A tensor with an empty shape. The element is captured by value because the producer runs long
// after this call has returned.
EvalValue tensor0(EvalValue element) {
    return EvalValue::Tensor{
        ValueTensor(model::Shape{}, model::make_producer<EvalValue>([element](model::Index) { return element; }))};
}
//! A 2 x 3 tensor whose element (i, j) is 10 i + j; counts its reads.
EvalValue grid(std::shared_ptr<std::atomic<int>> reads) {
    // The counter is shared with the caller through the captured pointer, so reads made after the
    // grid has been lifted into another tensor are still counted.
    return EvalValue::Tensor{ValueTensor(model::Shape{2, 3}, model::make_producer<EvalValue>([reads](model::Index i) {
                                             ++*reads;
                                             return EvalValue::integer(static_cast<int64_t>(10 * i[0] + i[1]));
                                         }))};
}
// Takes the entries by value so that each one can be moved into the map.
EvalValue dict(std::vector<std::pair<int64_t, EvalValue>> entries) {
    ValueDict::Map map;
    // A key with a single integer component, which `show` relies on when it prints the first
    // component.
    for (auto& [k, v] : entries) map.insert({DictKey{k}, std::move(v)});
    return EvalValue::Dict{ValueDict::from_map(std::move(map))};
}

// Declared early because neutral terms contain values and values contain neutral terms, so the two
// printers call each other.
std::string show(const EvalValue& v);

// Prints the operator with a suffix naming the neutral side: Left, Right or Both. The other
// operand is an ordinary value and goes through `show`.
std::string show_neutral(const NeutralTerm& t) {
    if (const auto* q = std::get_if<NeutralTerm::QuotedVar>(&t.term)) {
        std::string out = "q";
        out += std::to_string(q->level);
        return out;
    }
    if (const auto* u = std::get_if<NeutralTerm::UnaryNumeric>(&t.term)) {
        return std::string(ast::variant_name(u->op)) + "(" + show_neutral(*u->operand) + ")";
    }
    // Neither of the kinds above matched, so this must be a binary term; `std::get` throws if it
    // is anything else.
    const auto& b = std::get<NeutralTerm::BinaryNumeric>(t.term);
    std::string op(ast::variant_name(b.op));
    return std::visit(
        [&](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            // The branch is chosen at compile time because the members differ in type: `lhs` is a
            // neutral term in one alternative and an ordinary value in another, so a plain `if`
            // would not compile.
            if constexpr (std::is_same_v<P, NeutralPair::NeutralLeft>) {
                return op + "Left(" + show_neutral(*p.lhs) + ", " + show(*p.rhs) + ")";
            } else if constexpr (std::is_same_v<P, NeutralPair::NeutralRight>) {
                return op + "Right(" + show(*p.lhs) + ", " + show_neutral(*p.rhs) + ")";
            } else {
                return op + "Both(" + show_neutral(*p.lhs) + ", " + show_neutral(*p.rhs) + ")";
            }
        },
        b.operands.pair);
}

//! Functions by their debug text, arrays and dictionaries materialised.
std::string show(const EvalValue& v) {
    if (const auto* f = v.get_if<EvalValue::Function>()) return f->term.debug();
    if (const auto* c = v.get_if<EvalValue::Constant>()) return model::number_text(c->value);
    if (const auto* e = v.get_if<EvalValue::Error>()) return "Error(" + e->error->error().message() + ")";
    if (const auto* n = v.get_if<EvalValue::Neutral>()) return show_neutral(n->term);
    if (const auto* t = v.get_if<EvalValue::Tensor>()) {
        std::string out = "[";
        const auto& shape = t->array.shape();
        // Must come before the loop, which reads an element before it tests for the end.
        if (model::element_count(shape) == 0) return out + "]";
        model::IndexBuf index(shape.size(), 0);
        bool first = true;
        // Starts at the all-zero index and moves the last axis fastest, so a 2 x 3 array prints
        // (0, 0), (0, 1), (0, 2), (1, 0) and so on. Reading here is what forces a lazy array to
        // compute its elements.
        do {
            out += (first ? "" : ", ") + show(t->array.produce(index));
            first = false;
        } while (model::next_row_major(index, shape));
        return out + "]";
    }
    if (const auto* d = v.get_if<EvalValue::Dict>()) {
        std::string out = "{";
        for (uint64_t i = 0; i < d->dict.size(); ++i) {
            DictKey k = d->dict.keys().produce(std::vector<uint64_t>{i});
            // Membership is asked for each key before its value is read. In the sum of {1, 2} and
            // {1}, key 2 is passed over and leaves no entry.
            if (!d->dict.contains(k)) continue;
            // The separator depends on the text written so far and not on `i`, because the first
            // keys may have been skipped.
            out += (out.size() > 1 ? ", " : "") + std::to_string(std::get<int64_t>(k[0])) + ": " + show(d->dict.get(k));
        }
        return out + "}";
    }
    // The remaining kinds print just their kind name, so a test that needs their contents has to
    // look inside them itself.
    return v.kind_name();
}

// Tells two failures apart: "error: " means the operator call itself failed, while "Error(...)"
// inside an array means that one element did.
std::string outcome(Result<EvalValue, CompilerError> r) {
    if (!r) return "error: " + r.error().error().message();
    return show(*r);
}

TEST(BinaryNumericOps, Scalars) {
    struct Case {
        Op op;
        EvalValue lhs, rhs;
        std::string expected;
    };
    // The rows fall into groups: constants are folded, with 0 / 0 left as a symbolic term; unknown
    // variables give function terms; neutral operands give neutral terms. A neutral side does not
    // hide a bad partner: q0 plus a string still fails. An error value wins over a neutral one on
    // either side, and of two errors the left one is reported.
    const std::vector<Case> cases = {
        {Op::Add, num(2), num(3), "Constant(Integer(5))"},
        {Op::Add, num(2), flt(0.5), "Constant(Float(2.5))"},
        {Op::Div, num(7), num(2), "Constant(Float(3.5))"},
        {Op::Div, num(0), num(0), "NonAssocBinary(Div, Constant(Integer(0)), Constant(Integer(0)))"},
        {Op::Min, num(3), flt(3.0), "Constant(Integer(3))"},
        {Op::Add, var(1), num(1), "AssocOp(Add, [DecVar(1), Constant(Integer(1))])"},
        {Op::Max, var(1), num(1), "AssocOp(Max, [DecVar(1), Constant(Integer(1))])"},
        {Op::Sub, num(1), tensor0(num(4)), "Constant(Integer(-3))"},
        {Op::Sub, num(1), EvalValue::Tensor{ValueTensor::from_vec({num(1), num(2), num(3)})},
         "error: Could not convert value from non-scalar tensor to vesk function"},
        {Op::Add, EvalValue::String{"a"}, num(1), "error: Could not convert value from string to Function"},
        {Op::Mul, quoted(0), num(2), "MulLeft(q0, Constant(Integer(2)))"},
        {Op::Mul, num(2), quoted(0), "MulRight(Constant(Integer(2)), q0)"},
        {Op::Mul, quoted(0), quoted(1), "MulBoth(q0, q1)"},
        {Op::Add, quoted(0), EvalValue::String{"a"}, "error: Could not convert value from string to Function"},
        {Op::Add, error_value("left"), quoted(0), "error: Internal error: left."},
        {Op::Add, quoted(0), error_value("right"), "error: Internal error: right."},
        {Op::Add, error_value("left"), error_value("right"), "error: Internal error: left."},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(eval_binary_op(kScalar, c.op, c.lhs, c.rhs)), c.expected);
    // (x + 1) + 2 is one flat list.
    auto once = eval_binary_op(kScalar, Op::Add, var(1), num(1));
    // The left operand is already a sum, so the new constant is appended to its list. The
    // constants 1 and 2 stay separate entries and are not folded to 3.
    EXPECT_EQ(outcome(eval_binary_op(kScalar, Op::Add, std::move(once).value(), num(2))),
              "AssocOp(Add, [DecVar(1), Constant(Integer(1)), Constant(Integer(2))])");
}

// Lifting must only wrap the operands. The counter shows when elements are really read, so an
// implementation that filled the result eagerly would fail although its values were right.
TEST(BinaryNumericOps, ArraysAreLiftedLazily) {
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto r = eval_binary_op(tensor_vs_scalar(), Op::Add, grid(reads), num(1));
    // Fatal, because the result is dereferenced from here on.
    ASSERT_TRUE(r);
    EXPECT_EQ(reads->load(), 0);
    const auto& shape = r->get_if<EvalValue::Tensor>()->array.shape();
    EXPECT_EQ(std::vector<uint64_t>(shape.begin(), shape.end()), (std::vector<uint64_t>{2, 3}));
    // Element (1, 2) of the grid is 12, and adding 1 gives 13. The counter then stands at 1:
    // asking for one element reads that element alone.
    EXPECT_EQ(show(r->get_if<EvalValue::Tensor>()->array.produce(std::vector<uint64_t>{1, 2})), "Constant(Integer(13))");
    EXPECT_EQ(reads->load(), 1);

    // The scalar must stay on the left: 100 - 1 is 99, where swapped operands would give -99.
    EXPECT_EQ(outcome(eval_binary_op(scalar_vs_tensor(), Op::Sub, num(100), grid(reads))),
              "[Constant(Integer(100)), Constant(Integer(99)), Constant(Integer(98)), Constant(Integer(90)), "
              "Constant(Integer(89)), Constant(Integer(88))]");
    // Both sides are the same grid, so the results are the squares of 0, 1, 2, 10, 11 and 12.
    EXPECT_EQ(outcome(eval_binary_op(same_tensor(), Op::Mul, grid(reads), grid(reads))),
              "[Constant(Integer(0)), Constant(Integer(1)), Constant(Integer(4)), Constant(Integer(100)), "
              "Constant(Integer(121)), Constant(Integer(144))]");
    // An element that cannot take part is an Error element; building does not fail.
    EvalValue strings = EvalValue::Tensor{ValueTensor::from_vec({EvalValue::String{"a"}, num(2)})};
    // The call succeeds, the string shows up as an error when its element is read, and its
    // neighbour still computes 2 + 1.
    EXPECT_EQ(outcome(eval_binary_op(tensor_vs_scalar(), Op::Add, strings, num(1))),
              "[Error(Could not convert value from string to Function), Constant(Integer(3))]");
    // A plain number where the instance demands an array fails the whole call, unlike a bad
    // element.
    EXPECT_EQ(outcome(eval_binary_op(tensor_vs_scalar(), Op::Add, num(1), num(1))),
              "error: Could not convert value from integer to Tensor");
}

// Shapes are compared when the operator is applied, before any element is asked for, so the
// failure comes from the call and not from a later read.
TEST(BinaryNumericOps, DifferentShapesAreATensorError) {
    // The data, not the types, decide the lengths: a coded error, not a stop.
    EvalValue a = EvalValue::Tensor{ValueTensor::from_vec({num(1), num(2)})};
    EvalValue b = EvalValue::Tensor{ValueTensor::from_vec({num(1), num(2), num(3)})};
    auto r = eval_binary_op(same_tensor(), Op::Add, a, b);
    // Fatal, since the lines below read the error of `r`.
    ASSERT_FALSE(r.ok());
    // The kind is checked as well as the text, so the same message under another kind of error
    // would not pass.
    EXPECT_EQ(r.error().error().variant_name(), "TensorError");
    EXPECT_EQ(r.error().error().message(),
              "Array shape mismatch between `[2]` and `[3]`.\n\nBoth operands of an elementwise operation or comparison "
              "must have the same shape.");
}

TEST(BinaryNumericOps, JaggedArraysAndDictionaries) {
    // Built from two plain numbers, so the jagged array has one dimension, and lifting has to keep
    // that as well as the container kind.
    EvalValue jagged = EvalValue::JaggedArray{ValueJagged::from_values({num(1), num(2)})};
    BDict jagged_dict{BDict::TensorLikeVsScalar{jagged_spec(), BDict::Box(kScalar)}};
    auto r = eval_binary_op(jagged_dict, Op::Mul, jagged, num(10));
    ASSERT_TRUE(r);
    const auto& j = r->get_if<EvalValue::JaggedArray>()->array;
    EXPECT_EQ(j.dim(), 1u);
    // Index 1 holds 2, and 2 * 10 is 20.
    EXPECT_EQ(show(*j.elements()->produce(std::vector<uint64_t>{1})), "Constant(Integer(20))");

    EvalValue d = dict({{1, num(5)}, {2, num(6)}});
    // The number is combined with each value while the keys stay as they are: 5 + 1 and 6 + 1.
    EXPECT_EQ(outcome(eval_binary_op(keyed<BDict::TotalDictVsScalar>(), Op::Add, d, num(1))),
              "{1: Constant(Integer(6)), 2: Constant(Integer(7))}");
    // Operand order counts here too: 1 - 5 is -4 and 1 - 6 is -5.
    EXPECT_EQ(outcome(eval_binary_op(keyed<BDict::ScalarVsPartialDict>(), Op::Sub, num(1), d)),
              "{1: Constant(Integer(-4)), 2: Constant(Integer(-5))}");
    // Same keys: a key of the left that the right lacks is not a member.
    EvalValue right = dict({{1, num(100)}});
    // Key 1 is in both, giving 5 + 100; key 2 is in the left one alone and drops out without an
    // error.
    EXPECT_EQ(outcome(eval_binary_op(keyed<BDict::TotalDictVsTotalDict>(), Op::Add, d, right)),
              "{1: Constant(Integer(105))}");
}

TEST(UnaryNumericOps, ScalarsNeutralsAndArrays) {
    const UDict scalar{UDict::Scalar{}};
    // Applies the scalar instance to each element of a tensor.
    const UDict over_tensor{UDict::Tensor{{}, ast::Rc<UDict>(scalar)}};
    struct Case {
        // Points at one of the two instances above, which outlive the loop over the cases.
        const UDict* dict;
        UOp op;
        EvalValue operand;
        std::string expected;
    };
    // A square root of -1 has no real value and stays symbolic, like 0 / 0 above. The neutral
    // operand gives the same term under both instances, so it is accepted even where a tensor is
    // required. Rounding yields an integer, so results must fit below 2^63, about 9.2e18: 1e19 and
    // 1e20 do not. Under the tensor instance such a failure stays inside its own element, and 2.5
    // beside it still gives 2.
    const std::vector<Case> cases = {
        {&scalar, UOp::Abs, flt(-2.5), "Constant(Float(2.5))"},
        {&scalar, UOp::Ceil, flt(2.1), "Constant(Integer(3))"},
        {&scalar, UOp::Sqrt, num(9), "Constant(Float(3.0))"},
        {&scalar, UOp::Neg, num(3), "Constant(Integer(-3))"},
        {&scalar, UOp::Sqrt, num(-1), "Unary(Sqrt, Constant(Integer(-1)))"},
        {&scalar, UOp::Neg, var(1), "Unary(Neg, DecVar(1))"},
        {&scalar, UOp::Abs, EvalValue::String{"a"}, "error: Could not convert value from string to Function"},
        {&scalar, UOp::Abs, error_value("boom"), "error: Internal error: boom."},
        {&scalar, UOp::Neg, quoted(2), "Neg(q2)"},
        {&over_tensor, UOp::Neg, quoted(2), "Neg(q2)"},
        {&over_tensor, UOp::Neg, num(1), "error: Could not convert value from integer to Tensor"},
        {&over_tensor, UOp::Exp, EvalValue::Tensor{ValueTensor::from_vec({num(0), EvalValue::String{"a"}})},
         "[Constant(Float(1.0)), Error(Could not convert value from string to Function)]"},
        // Rounding to an integer outside the 64-bit range is refused, not clamped.
        {&scalar, UOp::Ceil, flt(1e20),
         "error: Value `100000000000000000000` is out of the valid range: 64-bit signed integers"},
        {&scalar, UOp::Floor, flt(-std::numeric_limits<double>::infinity()),
         "error: Value `-inf` is out of the valid range: 64-bit signed integers"},
        {&over_tensor, UOp::Floor, EvalValue::Tensor{ValueTensor::from_vec({flt(2.5), flt(1e19)})},
         "[Constant(Integer(2)), Error(Value `10000000000000000000` is out of the valid range: 64-bit signed integers)]"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(eval_unary_op(*c.dict, c.op, c.operand)), c.expected);

    auto reads = std::make_shared<std::atomic<int>>(0);
    auto lifted = eval_unary_op(over_tensor, UOp::Neg, grid(reads));
    ASSERT_TRUE(lifted);
    // Unary operators are as lazy as the binary ones: nothing has been read yet.
    EXPECT_EQ(reads->load(), 0);
    // Element (1, 1) is 11, negated when it is read.
    EXPECT_EQ(show(lifted->get_if<EvalValue::Tensor>()->array.produce(std::vector<uint64_t>{1, 1})),
              "Constant(Integer(-11))");
}

}  // namespace
}  // namespace tovelin::compiler::binary_numeric_ops_test
