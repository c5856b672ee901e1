// Generated arrays and dictionaries, dictionary views and roll; comparisons, evaluated beside them.
#include "compiler/eval/shapes.h"

#include "compiler/values/value_payloads.h"
#include "eval_env.h"

namespace tovelin::compiler::shapes_test {
namespace {

using namespace testing;
using D = ast::DictOpKind;
using C = ast::ComparisonOp;

// Gives an error as a value, so it can sit in the table of variables or come back from a function.
// The message prints as "Internal error: <why>.", for example "Internal error: no three.".
EvalValue fails(const char* why) { return error_value(compiler_error(ce::Impossible{why})); }

//! The free variables of the cases; `calls` counts the calls of the functions.
std::shared_ptr<TableSource> source(const std::shared_ptr<int>& calls) {
    // The counter is captured as a shared pointer by value, so it stays alive as long as the
    // function does, and the test can still read it afterwards.
    auto twice = [calls](EvalValue v) {
        ++*calls;
        if (const auto* c = v.get_if<EvalValue::Constant>()) return EvalValue::integer(2 * c->value.as_integer());
        return v;  // a tuple (an index or a key of two labels) comes back as it is
    };
    // Fails for the argument 3 and gives 0 for others, which lets a case have one failing element
    // beside a good one. An argument that is not a constant also gives 0, since the null check
    // comes first.
    auto picky = [calls](EvalValue v) {
        ++*calls;
        const auto* c = v.get_if<EvalValue::Constant>();
        return c && c->value.as_integer() == 3 ? fails("no three") : EvalValue::integer(0);
    };
    // The elements are their own flat positions, so an expected result shows directly where each
    // element came from. In the 2 by 3 matrix the second row is 3 4 5.
    std::vector<EvalValue> five;
    for (int64_t i = 0; i < 5; ++i) five.push_back(EvalValue::integer(i));
    std::vector<EvalValue> six;
    for (int64_t i = 0; i < 6; ++i) six.push_back(EvalValue::integer(i));
    // Several values here disagree with the types given to the same names in types(): "three" is
    // an integer typed as a function, "dv" a tensor typed as a dictionary, "neg" and "half" are no
    // naturals. Such cases pass the typing step and reach the checks made during evaluation. When
    // changing an entry, look at both tables.
    return std::make_shared<TableSource>(std::map<std::string, EvalValue>{
        {"f", lambda_value(twice)},
        {"fp", lambda_value(twice)},
        {"picky", lambda_value(picky)},
        {"three", EvalValue::integer(3)},
        {"v", tensor_value({5}, five)},
        {"m", tensor_value({2, 3}, six)},
        {"z", tensor_value({}, {EvalValue::integer(9)})},
        {"d", dict_value({{{int64_t{1}}, str_value("s")}, {{int64_t{3}}, str_value("t")}})},
        {"d2", dict_value({{{int64_t{1}, std::string("a")}, EvalValue::integer(5)}})},
        {"dp", dict_value({{{int64_t{1}}, EvalValue::integer(1)}, {{int64_t{3}}, EvalValue::integer(3)}})},
        {"keys", tensor_value({4}, {EvalValue::integer(3), EvalValue::integer(1), EvalValue::integer(3), EvalValue::integer(2)})},
        {"pairs", tensor_value({2}, {EvalValue::Tuple{{EvalValue::integer(1), str_value("a")}},
                                     EvalValue::Tuple{{EvalValue::integer(1), str_value("b")}}})},
        {"halves", tensor_value({2}, {EvalValue::floating(2.0), EvalValue::floating(1.5)})},
        {"whole", tensor_value({1}, {EvalValue::floating(2.0)})},
        {"x", dec_var(1)},
        {"fs", lambda_value(twice)},
        {"neg", EvalValue::integer(-1)},
        {"half", EvalValue::floating(2.5)},
        {"two", EvalValue::floating(2.0)},
        {"dv", tensor_value({5}, five)},
        {"mm", tensor_value({2, 3}, six)},
        {"bad", fails("bad data")},
        {"worse", fails("worse data")},
    });
}

// The table is built on the first call and then shared by the tests, so returning a reference is
// valid for the rest of the run.
const TypeTable& types() {
    // "f", "fp" and "fs" name the same function in source() under three types, because the
    // argument is an integer, an index pair or a two-label key depending on the case. "mm" is
    // declared with a third axis of size 1 that its value lacks, which is how a roll can name axis
    // 2 of a two-dimensional array.
    static const TypeTable table = {
        {"f", t_arrow(t_int(), t_int())},
        {"fp", t_arrow(t_tuple({t_nat(), t_nat()}), t_tuple({t_nat(), t_nat()}))},
        {"picky", t_arrow(t_int(), t_int())},
        {"three", t_arrow(t_int(), t_int())},
        {"v", t_tensor({5}, t_int())},
        {"m", t_tensor({2, 3}, t_int())},
        {"z", t_tensor({}, t_int())},
        {"d", t_total(t_nat(), t_string())},
        {"d2", t_total(t_tuple({t_nat(), t_string()}), t_int())},
        {"dp", t_total(t_int(), t_int())},
        {"keys", t_tensor({4}, t_int())},
        {"pairs", t_tensor({2}, t_tuple({t_nat(), t_string()}))},
        {"halves", t_tensor({2}, t_nat())},
        {"whole", t_tensor({1}, t_nat())},
        {"bad", t_tensor({5}, t_int())},
        {"fs", t_arrow(t_tuple({t_nat(), t_string()}), t_tuple({t_nat(), t_string()}))},
        {"neg", t_nat()},
        {"half", t_nat()},
        {"two", t_nat()},
        {"dv", t_total(t_nat(), t_int())},
        {"mm", t_tensor({2, 3, 1}, t_int())},
        {"worse", t_nat()},
    };
    return table;
}

// One expected text for each element of the result. A failing evaluation is expected as a single
// text that starts with "error: ".
struct Case {
    const char* name;
    UExprBox expr;
    std::vector<std::string> elements;
};


// Expected texts for integer elements, which print bare, unlike tuples and strings, which keep
// their debug form.
std::vector<std::string> ints(std::vector<int> xs) {
    std::vector<std::string> out;
    for (int x : xs) out.push_back(std::to_string(x));
    return out;
}

// Covers the full result of each operation, as well as which error wins when two operands are bad:
// a bad key comes before a bad function, and the array's error before the offset's.
TEST(Shapes, Elements) {
    // The text of the pair (1, "a"). It is expected as a key, as a value handed back unchanged by
    // the function, and as part of a larger item.
    const std::string two_labels = "Tuple(Tuple([Constant(Integer(1)), String(\"a\")]))";
    // A roll by k puts element i - k, taken modulo the axis length, at position i. Rolling 0 1 2 3
    // 4 by 2 therefore starts with element 3, and an offset of 7 gives the same since 7 modulo 5
    // is 2. On the matrix, a roll by 1 turns the row 0 1 2 into 2 0 1 along the last axis, and
    // swaps the two rows along the first. The keys 3 1 3 2 keep 3 in its first place, giving 3 1
    // 2.
    const std::vector<Case> cases = {
        {"generated vector", gen_array(var("f"), {lit(3)}), ints({0, 2, 4})},
        {"generated matrix gets index tuples", gen_array(var("fp"), {lit(1), lit(2)}),
         {"Tuple(Tuple([Constant(Integer(0)), Constant(Integer(0))]))", "Tuple(Tuple([Constant(Integer(0)), Constant(Integer(1))]))"}},
        {"generated empty vector", gen_array(var("f"), {lit(0)}), {}},
        {"a size must be natural", gen_array(var("f"), {var("neg")}),
         {"error: Internal error: Must be natural, but got Constant(Integer(-1))."}},
        {"a fractional size", gen_array(var("f"), {var("half")}),
         {"error: Internal error: Must be natural, but got Constant(Float(2.5))."}},
        {"a generator that is no function", gen_array(var("three"), {lit(2)}),
         {"error: Could not convert value from integer to Lam"}},
        {"generated dictionary keeps first positions", dict_op(D::Items, gen_dict(var("keys"), var("f"))),
         {"Tuple(Tuple([Constant(Integer(3)), Constant(Integer(6))]))", "Tuple(Tuple([Constant(Integer(1)), Constant(Integer(2))]))",
          "Tuple(Tuple([Constant(Integer(2)), Constant(Integer(4))]))"}},
        {"keys of two labels come back as tuples", dict_op(D::Values, gen_dict(var("pairs"), var("fs"))),
         {two_labels, "Tuple(Tuple([Constant(Integer(1)), String(\"b\")]))"}},
        {"a fractional key", dict_op(D::Keys, gen_dict(var("halves"), var("f"))),
         {"error: Could not convert value from float to subscript item"}},
        {"an integral float key", dict_op(D::Keys, gen_dict(var("whole"), var("f"))), ints({2})},
        {"a bad key is reported before a bad function", dict_op(D::Keys, gen_dict(var("halves"), var("three"))),
         {"error: Could not convert value from float to subscript item"}},
        {"a good key set with a bad function", dict_op(D::Keys, gen_dict(var("whole"), var("three"))),
         {"error: Could not convert value from integer to Lam"}},
        {"keys", dict_op(D::Keys, var("d")), ints({1, 3})},
        {"values", dict_op(D::Values, var("d")), {"String(\"s\")", "String(\"t\")"}},
        {"items", dict_op(D::Items, var("d")),
         {"Tuple(Tuple([Constant(Integer(1)), String(\"s\")]))", "Tuple(Tuple([Constant(Integer(3)), String(\"t\")]))"}},
        {"keys of two labels", dict_op(D::Keys, var("d2")), {two_labels}},
        {"items of two labels", dict_op(D::Items, var("d2")), {"Tuple(Tuple([" + two_labels + ", Constant(Integer(5))]))"}},
        {"keys whatever the values", dict_op(D::Keys, gen_dict(var("dp"), var("picky"))), ints({1, 3})},
        {"values read as errors where they fail", dict_op(D::Values, gen_dict(to_stream(dict_op(D::Keys, var("dp"))), var("picky"))),
         {"0", "Error(Error {message: Internal error: no three., call_stack: []})"}},
        {"values of a tensor", dict_op(D::Values, var("dv")), {"error: Could not convert value from tensor to Dict"}},
        {"roll", roll(var("v"), lit(2), std::nullopt), ints({3, 4, 0, 1, 2})},
        {"roll past the length", roll(var("v"), lit(7), std::nullopt), ints({3, 4, 0, 1, 2})},
        {"roll by a float", roll(var("v"), var("two"), std::nullopt), ints({3, 4, 0, 1, 2})},
        {"roll of a 0-dimensional tensor", roll(var("z"), lit(4), std::nullopt), ints({9})},
        {"roll rolls the last axis", roll(var("m"), lit(1), std::nullopt), ints({2, 0, 1, 5, 3, 4})},
        {"roll along the first axis", roll(var("m"), lit(1), 0), ints({3, 4, 5, 0, 1, 2})},
        {"roll along an axis beyond the array", roll(var("mm"), lit(1), 2), ints({0, 1, 2, 3, 4, 5})},
        {"roll by a negative offset", roll(var("v"), lit(-1), std::nullopt),
         {"error: Could not convert value from negative integer -1 to usize"}},
        {"roll of an error by an error", roll(var("bad"), var("worse"), std::nullopt), {"error: Internal error: bad data."}},
    };
    // Two cases use a function that fails for the key 3. Viewing the keys still succeeds, and
    // viewing the values yields an error as the element for that key while the other value stays
    // readable.
    for (const auto& c : cases) {
        // source() needs a counter for its functions, but these cases do not look at the count.
        auto calls = std::make_shared<int>(0);
        EXPECT_EQ(elements_of(c.expr, source(calls), types()), c.elements) << c.name;
    }
}

// The generated array has a million elements, and evaluating the expression must not call the
// generator for any of them.
TEST(Shapes, GeneratedElementsAreComputedWhenRead) {
    auto calls = std::make_shared<int>(0);
    auto src = source(calls);
    EvalResult r = lower_and_eval_expr(src, *typed(gen_array(var("fp"), {lit(1000), lit(1000)}), types()));
    ASSERT_TRUE(r.ok());
    // The size is settled by now, yet no element has been asked for, so the count is still zero.
    EXPECT_EQ(*calls, 0);
    // The generator gets the index as the pair (1, 2) and returns tuples unchanged, so the text
    // shows the index it was called with.
    EXPECT_EQ(value_debug(r.value().get_if<EvalValue::Tensor>()->array.produce(model::IndexBuf{1, 2})),
              "Tuple(Tuple([Constant(Integer(1)), Constant(Integer(2))]))");
    // Reading one element costs one call, so its neighbours were not computed along with it.
    EXPECT_EQ(*calls, 1);
}

// Operands known from the data give a plain boolean. As soon as a decision variable takes part,
// the result is a comparison that keeps both sides, here DecVar(1) <= 3.
TEST(Shapes, Comparisons) {
    const std::vector<Case> cases = {
        {"decided by the data", cmp(C::Leq, lit(2), lit(3)), {"Bool(true)"}},
        {"with a decision variable", cmp(C::Leq, var("x"), lit(3)),
         {"Comparison(Function(DecVar(1)) <= Constant(Integer(3)))"}},
    };
    for (const auto& c : cases) {
        auto calls = std::make_shared<int>(0);
        auto src = source(calls);
        // A comparison has one result, so these cases fill exactly one text and the first is the
        // one to read.
        EXPECT_EQ(eval_text(c.expr, src, types()), c.elements[0]) << c.name;
    }
}

// Evaluates lambda bodies whose parameter is bound to a value that may be unknown. A neutral
// operand makes the result a neutral term that records the operation, but the known operands are
// still checked and converted, and an error among them wins.
TEST(Shapes, NeutralAndFailingOperands) {
    // The type of the parameter in the cases that use an unknown array, a vector of five integers.
    const UTypeBox vec = u_tensor({lit(5)}, u_int());
    // The bound value stands for the parameter while the body is evaluated, so one lambda form can
    // be tried with an unknown value or with an error.
    struct BodyCase {
        const char* name;
        UExprBox lambda;
        EvalValue bound;
        std::string outcome;
    };
    // Inside the lambdas bvar(0) is the parameter, and the quoted variable bound to it prints as
    // _0. With an unknown array, the float offset 2.0 is recorded as the integer 2 and the offset
    // -1 fails at once, so neither check waits until the array is known. When the offset is
    // unknown, the term keeps the whole tensor and axis=0 for later.
    const std::vector<BodyCase> cases = {
        {"values of a neutral dictionary", lam("w", dict_op(D::Values, bvar(0)), ut(UType::TotalDict{u_nat(), u_int()})), quoted_var(),
         "Neutral(_0.values())"},
        {"a neutral offset keeps the tensor and the axis", lam("k", roll(var("v"), bvar(0), 0), u_nat()), quoted_var(),
         "Neutral(Tensor(DelayedArray(shape=[5], [Constant(Integer(0)), Constant(Integer(1)), Constant(Integer(2)), Constant(Integer(3)), Constant(Integer(4))], shape=[5], strides=[1], layout=C, dynamic ndim=1)).roll(_0, axis=0))"},
        {"a float offset beside a neutral array is stored as an integer", lam("w", roll(bvar(0), var("two"), std::nullopt), vec), quoted_var(),
         "Neutral(_0.roll(Constant(Integer(2))))"},
        {"a negative offset beside a neutral array", lam("w", roll(bvar(0), lit(-1), std::nullopt), vec), quoted_var(),
         "error: Could not convert value from negative integer -1 to usize"},
        {"neutral left side, known tensor", lam("w", cmp(C::Eql, bvar(0), var("v")), vec), quoted_var(),
         "Neutral(_0 == Tensor(DelayedArray(shape=[5], [Constant(Integer(0)), Constant(Integer(1)), Constant(Integer(2)), Constant(Integer(3)), Constant(Integer(4))], shape=[5], strides=[1], layout=C, dynamic ndim=1)))"},
        {"neutral left side, error right side", lam("w", cmp(C::Eql, bvar(0), var("bad")), vec), quoted_var(),
         "error: Internal error: bad data."},
        {"an error side of a comparison with decision variables", lam("w", cmp(C::Leq, bvar(0), var("x")), u_float()),
         fails("gone"), "error: Internal error: gone."},
        {"neutral operand of a comparison decided by the data", lam("w", cmp(C::Leq, bvar(0), lit(1)), u_int()),
         quoted_var(), "Neutral(_0 <= Constant(Integer(1)))"},
    };
    for (const auto& c : cases) {
        auto calls = std::make_shared<int>(0);
        // Takes the body with c.bound as its parameter, so the outcome is that of the body and not
        // of the function value.
        EXPECT_EQ(body_text(c.lambda, c.bound, source(calls), types()), c.outcome) << c.name;
    }
}

}  // namespace
}  // namespace tovelin::compiler::shapes_test
