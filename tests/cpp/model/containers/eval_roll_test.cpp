/*
 * Tests eval_roll through a small value type and the Traits that connect the two. Operand and
 * shift are each either concrete or neutral; two concrete arguments produce a rolled array, while
 * a neutral one produces a neutral term recording the call. The roll() helper turns results and
 * errors alike into text, so one table can cover every outcome.
 */
#include "model/containers/eval_roll.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace tovelin::model::eval_roll_test {
namespace {

//! A small value model: integers, floats, strings, arrays and neutral terms
//! (shown by their text).
struct RV {
    // The kind decides which field is meaningful: i, f, text for both strings and neutral terms,
    // or array.
    enum class Kind { Int, Float, Str, Array, Neutral } kind = Kind::Int;
    int64_t i = 0;
    double f = 0;
    std::string text;
    // Held through a pointer because the element type is the struct being defined; copies of a
    // value share one array.
    std::shared_ptr<const DelayedArray<RV>> array;
};
RV I(int64_t v) { return RV{RV::Kind::Int, v, 0, {}, {}}; }
RV F(double v) { return RV{RV::Kind::Float, 0, v, {}, {}}; }
RV S(std::string s) { return RV{RV::Kind::Str, 0, 0, std::move(s), {}}; }
RV N(std::string s) { return RV{RV::Kind::Neutral, 0, 0, std::move(s), {}}; }
RV A(DelayedArray<RV> a) { return RV{RV::Kind::Array, 0, 0, {}, std::make_shared<const DelayedArray<RV>>(std::move(a))}; }
RV vec(std::vector<int64_t> xs) {
    std::vector<RV> items;
    for (int64_t x : xs) items.push_back(I(x));
    return A(DelayedArray<RV>::from_vec(std::move(items)));
}
RV matrix(std::vector<std::vector<int64_t>> rows) {
    std::vector<RV> items;
    for (auto& r : rows)
        for (int64_t x : r) items.push_back(I(x));
    // The width is read from the first row, so at least one row is needed and all rows must have
    // that length.
    auto nd = std::make_shared<const NdArray<RV>>(NdArray<RV>::from_data({rows.size(), rows[0].size()}, std::move(items)));
    return A(DelayedArray<RV>::from_shared_array(nd));
}

std::string show(const RV& v) {
    switch (v.kind) {
        case RV::Kind::Int: return std::to_string(v.i);
        case RV::Kind::Float: return std::to_string(v.f);
        case RV::Kind::Str: return '"' + v.text + '"';
        case RV::Kind::Neutral: return v.text;
        case RV::Kind::Array: {
            std::string out = "[";
            const auto& a = *v.array;
            // A rank 0 array has no axes to step through, so its one element is read with an empty
            // index. The trailing 0 keeps it distinct from a vector of one element.
            if (a.rank() == 0) return out.append(show(a.producer()->produce(Index()))).append("]0");
            IndexBuf index(a.rank(), 0);
            // This check must come before the loop, which reads an element before it first
            // advances the index.
            if (element_count(a.shape()) == 0) return "[]";
            bool first = true;
            do {
                if (!first) out += ", ";
                first = false;
                out += show(*a.get(Index(index.data(), index.size())));
            } while (next_row_major(index, a.shape()));
            return out + "]";
        }
    }
    return "?";
}

struct Traits {
    using Value = RV;
    using Error = std::string;
    static bool is_neutral(const RV& v) { return v.kind == RV::Kind::Neutral; }
    static Result<DelayedArray<RV>, std::string> to_array(RV v) {
        if (v.kind != RV::Kind::Array) return Err("Could not convert " + show(v) + " to an array");
        return *v.array;
    }
    static Result<int64_t, std::string> to_i64(RV v) {
        if (v.kind == RV::Kind::Int) return v.i;
        // Only whole floats convert: 4.0 becomes 4 and 0.5 is refused. The bound lies just under
        // 2^63, so the cast stays in range; infinity fails it, and NaN fails the equality.
        if (v.kind == RV::Kind::Float && std::trunc(v.f) == v.f && std::abs(v.f) < 9.2e18) {
            return static_cast<int64_t>(v.f);
        }
        return Err("Could not convert " + show(v) + " to an integer");
    }
    static RV integer(int64_t v) { return I(v); }
    static RV tensor(DelayedArray<RV> a) { return A(std::move(a)); }
    // The arguments arrive here already converted, which is why a shift of -3.0 prints as -3. A
    // missing axis prints as None and is not replaced by the last axis.
    static RV neutral_roll(RV operand, RV shift, std::optional<uint64_t> axis) {
        return N("roll(" + show(operand) + ", " + show(shift) + ", " +
                 (axis ? std::to_string(*axis) : std::string("None")) + ")");
    }
};

std::string roll(RV operand, RV shift, std::optional<uint64_t> axis) {
    auto r = eval_roll<Traits>(std::move(operand), std::move(shift), axis);
    return r.ok() ? show(r.value()) : "error: " + r.error();
}

TEST(EvalRoll, ConcreteAndNeutralArguments) {
    struct Case {
        const char* what;
        RV operand;
        RV shift;
        std::optional<uint64_t> axis;
        std::string expected;
    };
    // With no axis the last one is rolled, so each matrix row turns on its own; axis 0 moves whole
    // rows, and an axis beyond the rank changes nothing. One neutral argument does not excuse the
    // other: a concrete value of the wrong kind is still reported as an error.
    const Case cases[] = {
        {"vector by 1", vec({10, 20, 30}), I(1), std::nullopt, "[30, 10, 20]"},
        {"by -1", vec({10, 20, 30}), I(-1), 0, "[20, 30, 10]"},
        {"integral float shift", vec({10, 20, 30}), F(4.0), std::nullopt, "[30, 10, 20]"},
        {"no axis rolls the last", matrix({{1, 2, 3}, {4, 5, 6}}), I(1), std::nullopt, "[3, 1, 2, 6, 4, 5]"},
        {"axis 0", matrix({{1, 2, 3}, {4, 5, 6}}), I(1), 0, "[4, 5, 6, 1, 2, 3]"},
        {"axis beyond the rank", matrix({{1, 2, 3}, {4, 5, 6}}), I(1), 7, "[1, 2, 3, 4, 5, 6]"},
        {"empty vector", vec({}), I(3), std::nullopt, "[]"},
        {"neutral operand", N("x"), I(2), std::nullopt, "roll(x, 2, None)"},
        {"neutral operand, float shift", N("x"), F(-3.0), 1, "roll(x, -3, 1)"},
        {"neutral shift", vec({1, 2}), N("k"), std::nullopt, "roll([1, 2], k, None)"},
        {"both neutral", N("x"), N("k"), 0, "roll(x, k, 0)"},
        {"operand not an array", I(5), I(1), std::nullopt, "error: Could not convert 5 to an array"},
        {"shift not an integer", vec({1, 2}), F(0.5), std::nullopt,
         "error: Could not convert 0.500000 to an integer"},
        {"neutral operand, bad shift", N("x"), S("a"), std::nullopt, "error: Could not convert \"a\" to an integer"},
        {"bad operand, neutral shift", S("a"), N("k"), std::nullopt, "error: Could not convert \"a\" to an array"},
    };
    for (const Case& c : cases) EXPECT_EQ(roll(c.operand, c.shift, c.axis), c.expected) << c.what;
}

TEST(EvalRoll, RankZeroArrayIsUnchanged) {
    Shape rank0;
    auto scalar = DelayedArray<RV>(rank0, make_producer<RV>([](Index) { return I(42); }));
    // There is no last axis to choose at rank 0, so the value 42 comes back as it was.
    EXPECT_EQ(roll(A(scalar), I(3), std::nullopt), "[42]0");
    // The shift is still converted first.
    EXPECT_EQ(roll(A(scalar), S("a"), std::nullopt), "error: Could not convert \"a\" to an integer");
}

}  // namespace
}  // namespace tovelin::model::eval_roll_test
