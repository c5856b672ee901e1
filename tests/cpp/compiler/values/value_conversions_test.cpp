// Conversions of evaluated values: payloads by kind, numbers, machine integers, carried errors.
#include "compiler/values/value_conversions.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovelin::compiler::value_conversions_test {
namespace {

using model::Number;

// The producer ignores its index and returns a copy of the captured element on each read. The
// empty shape is what makes this a scalar tensor, and the element may itself be a tensor or an
// error.
EvalValue tensor0(EvalValue element) {
    return EvalValue::Tensor{ValueTensor(model::Shape{}, model::make_producer<EvalValue>(
                                                             [element](model::Index) { return element; }))};
}
// Always rank 1, even for one item, so the tests below expect it to be refused as a scalar.
EvalValue tensor1(std::vector<EvalValue> items) { return EvalValue::Tensor{ValueTensor::from_vec(std::move(items))}; }
// The text is wrapped by the error kind: "boom" is reported as "Internal error: boom."
EvalValue error_value(const char* message) {
    return EvalValue::Error{std::make_shared<const CompilerError>(compiler_error(ce::Impossible{message}))};
}
EvalValue function(FunctionTerm t) { return EvalValue::Function{std::move(t)}; }

// Folds success and failure into one string so that a table can hold either. Callers passing a
// plain lambda must name T, because it can't be deduced through std::function.
template <typename T>
std::string outcome(Result<T, CompilerError> r, std::function<std::string(const T&)> show) {
    if (!r) return "error: " + r.error().error().message();
    return show(*r);
}
// The prefix is needed because the number text alone can hide the kind: the float -2.0 is written
// "-2", just like the integer.
std::string number_words(const Number& n) { return (n.is_integer() ? "int " : "float ") + model::number_text(n); }

TEST(ValueConversions, KindMismatchesNameBothKinds) {
    // The converters return different result types, so this wraps each one as a function from
    // value to message. It reads the error without testing for success, which means every row must
    // be a failing conversion.
    auto message = [](auto f) {
        return [f](EvalValue v) -> std::string { return f(std::move(v)).error().error().message(); };
    };
    struct Row {
        std::function<std::string(EvalValue)> convert;
        EvalValue value;
        std::string expected;
    };
    // The source word depends on the value's content as well as its kind. A neutral filter is
    // called a stream, and into_operand tells a lone decision variable from a sum. The target word
    // belongs to the converter: the same boolean is refused as Tensor, Comparison or Function.
    const std::vector<Row> rows = {
        {message(into_tensor), EvalValue::Bool{true}, "Could not convert value from boolean to Tensor"},
        {message(into_tensor), EvalValue::floating(2.5), "Could not convert value from float to Tensor"},
        {message(into_jagged_array), EvalValue::integer(1), "Could not convert value from integer to JaggedArray"},
        {message(into_stream), EvalValue::String{"a"}, "Could not convert value from string to Stream"},
        {message(into_dict), EvalValue::Neutral{NeutralTerm{NeutralTerm::Filter{}}},
         "Could not convert value from stream to Dict"},
        {message(into_tuple), EvalValue::integer(1), "Could not convert value from integer to Tuple"},
        {message(into_comparison), EvalValue::Bool{false}, "Could not convert value from boolean to Comparison"},
        {message(into_function_term), EvalValue::String{"a"},
         "Could not convert value from string to arithmetic function"},
        {message(into_operand), tensor1({EvalValue::integer(1)}),
         "Could not convert value from non-scalar tensor to scalar"},
        {message(into_operand), function(FunctionTerm::variable(3)),
         "Could not convert value from DecisionVar to Scalar"},
        {message(into_operand), function(FunctionTerm::add(FunctionTerm::variable(1), FunctionTerm::variable(2))),
         "Could not convert value from associative operation to Scalar"},
        {message(into_operand), EvalValue::String{"a"}, "Could not convert value from string to Constant"},
        {message(into_arithmetic_term), tensor1({}), "Could not convert value from non-scalar tensor to vesk function"},
        {message(into_arithmetic_term), EvalValue::Bool{true}, "Could not convert value from boolean to Function"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.convert(r.value), r.expected);
}

// An error value must pass through with its own message. Were it treated as another wrong kind,
// the original cause would be lost behind a "Could not convert" text.
TEST(ValueConversions, ErrorValuesComeBackUnchanged) {
    // Each entry hides its converter's result type behind a bool, so converters with unrelated
    // results can share one loop.
    const std::vector<std::function<bool(EvalValue)>> conversions = {
        [](EvalValue v) { return into_tensor(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_jagged_array(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_stream(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_dict(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_tuple(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_comparison(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_function_term(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_operand(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_usize(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_i64(std::move(v)).error().error().message() == "Internal error: boom."; },
        [](EvalValue v) { return into_arithmetic_term(std::move(v)).error().error().message() == "Internal error: boom."; },
    };
    // Each conversion gets a newly built error, since the value is moved into it. The index is
    // streamed out because the lambdas have no names to show on failure.
    for (size_t i = 0; i < conversions.size(); ++i) EXPECT_TRUE(conversions[i](error_value("boom"))) << i;
    // Also from inside a 0-dimensional tensor.
    EXPECT_EQ(into_operand(tensor0(error_value("boom"))).error().error().message(), "Internal error: boom.");
}

TEST(ValueConversions, Operands) {
    // One std::function serves the three number checks below, which compare the kind as well as
    // the digits.
    std::function<std::string(const Number&)> show = number_words;
    EXPECT_EQ(outcome<Number>(into_operand(tensor0(EvalValue::integer(4))), show), "int 4");
    // Unwrapping repeats: the outer tensor yields another scalar tensor, which in turn yields the
    // integer 5.
    EXPECT_EQ(outcome<Number>(into_operand(tensor0(tensor0(EvalValue::integer(5)))), show), "int 5");
    // A constant function counts as a number, and its float kind survives the conversion. A
    // decision variable is refused in the mismatch table above.
    EXPECT_EQ(outcome<Number>(into_operand(function(FunctionTerm::constant(Number::floating(2.5)))), show), "float 2.5");
    // Plain integers are lifted to constant terms, while the next line shows a term inside a
    // scalar tensor being reached and returned as it is.
    EXPECT_EQ(into_function_term(EvalValue::integer(3))->debug(), "Constant(Integer(3))");
    EXPECT_EQ(into_arithmetic_term(tensor0(function(FunctionTerm::variable(2))))->debug(), "DecVar(2)");
}

TEST(ValueConversions, MachineIntegers) {
    struct Case {
        EvalValue value;
        // Expected outcome for each target type: the decimal value, or "error: " followed by the
        // message.
        std::string usize, u64, i64;
    };
    // Floats convert when they are whole and in range, so 3.0 and -0.0 pass while 3.5 fails
    // everywhere and 1e300, though whole, is too large. The value 2^63 = 9223372036854775808 fits
    // 64 unsigned bits but is one above the largest int64_t; its error text shows the shortest
    // digits padded with zeros. For the integer -1, usize and u64 fail with different messages.
    const std::vector<Case> cases = {
        {EvalValue::integer(3), "3", "3", "3"},
        {EvalValue::integer(-1), "error: Could not convert value from negative integer -1 to usize",
         "error: Value `-1` is out of the valid range: non-negative integers", "-1"},
        {EvalValue::floating(3.0), "3", "3", "3"},
        {EvalValue::floating(3.5), "error: Could not convert value from floating point number 3.5 to usize",
         "error: Could not convert value from floating point number 3.5 to u64",
         "error: Could not convert value from floating point number 3.5 to i64"},
        {EvalValue::floating(-0.0), "0", "0", "0"},
        {EvalValue::floating(-2.0), "error: Could not convert value from floating point number -2 to usize",
         "error: Could not convert value from floating point number -2 to u64", "-2"},
        {EvalValue::floating(1e300),
         "error: Could not convert value from floating point number " + model::number_text(Number::floating(1e300)) +
             " to usize",
         "error: Could not convert value from floating point number " + model::number_text(Number::floating(1e300)) +
             " to u64",
         "error: Could not convert value from floating point number " + model::number_text(Number::floating(1e300)) +
             " to i64"},
        {EvalValue::floating(9223372036854775808.0), "9223372036854775808", "9223372036854775808",
         "error: Could not convert value from floating point number 9223372036854776000 to i64"},
    };
    auto u = [](const uint64_t& n) { return std::to_string(n); };
    auto s = [](const int64_t& n) { return std::to_string(n); };
    // The case is const, so all three conversions start from the same unchanged value.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome<uint64_t>(into_usize(c.value), u), c.usize);
        EXPECT_EQ(outcome<uint64_t>(into_u64(c.value), u), c.u64);
        EXPECT_EQ(outcome<int64_t>(into_i64(c.value), s), c.i64);
    }
}

TEST(ValueConversions, TuplesAndScalarsOfArrays) {
    // The outer braces build the tuple payload and the inner ones its item list.
    auto items = into_tuple(EvalValue::Tuple{{EvalValue::integer(1), EvalValue::String{"a"}}});
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ(items->at(1).kind_name(), "string");
    // Rank decides, not element count: one element in a rank-1 tensor is still no scalar, while
    // the same kind of element under an empty shape is accepted below.
    EXPECT_FALSE(into_scalar(ValueTensor::from_vec({EvalValue::integer(1)})));
    auto one = into_scalar(ValueTensor(model::Shape{}, model::make_producer<EvalValue>([](model::Index) {
                                           return EvalValue::integer(9);
                                       })));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->kind_name(), "integer");
}

}  // namespace
}  // namespace tovelin::compiler::value_conversions_test
