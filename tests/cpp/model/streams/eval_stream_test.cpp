/*
 * Runs EvalStream over a small value model and checks what comes out, in which order, and where
 * errors surface. Traits tells the stream how to hash, compare, convert and recognise TV values;
 * values(), range() and sh() build sources, which the tests combine into larger streams. run()
 * turns a stream into an iterator and collects it, so it suits streams whose conversion succeeds.
 * An error can be one element of the output or can stop the conversion, and the tests keep the two
 * apart.
 */
#include "model/streams/eval_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tovelin::model::eval_stream_test {
namespace {

//! A small value model: integers, booleans, tuples and error values.
struct TV {
    // `i` holds the number of an Int and the 0 or 1 of a Bool; `kind` keeps I(1) and B(true)
    // unequal.
    enum class Kind { Int, Bool, Tuple, Error } kind = Kind::Int;
    int64_t i = 0;
    std::vector<TV> items;
    std::string error;
    friend bool operator==(const TV&, const TV&) = default;
};
TV I(int64_t v) { return TV{TV::Kind::Int, v, {}, {}}; }
TV B(bool v) { return TV{TV::Kind::Bool, v, {}, {}}; }
TV T(std::vector<TV> xs) { return TV{TV::Kind::Tuple, 0, std::move(xs), {}}; }
TV E(std::string e) { return TV{TV::Kind::Error, 0, {}, std::move(e)}; }

// Declared ahead because S names Traits while Traits itself uses S in the return type of
// to_stream.
struct Traits;
using S = EvalStream<Traits>;
struct Traits {
    using Value = TV;
    using Error = std::string;
    using Func = std::function<TV(TV)>;
    using ToStream = int;
    struct Hash {
        // Items are folded in order: T({I(0), I(1)}) starts at 2 * 1000003 = 2000006, goes to
        // 62000186 and ends at 1922005767, while the swapped pair ends at 1922005797. Error text
        // is left out, so errors without items share a hash and Eq has to separate them.
        size_t operator()(const TV& v) const {
            size_t h = static_cast<size_t>(v.kind) * 1000003u + static_cast<size_t>(v.i);
            for (const auto& x : v.items) h = h * 31 + (*this)(x);
            return h;
        }
    };
    struct Eq {
        bool operator()(const TV& a, const TV& b) const { return a == b; }
    };
    static bool is_error(const TV& v) { return v.kind == TV::Kind::Error; }
    static std::string take_error(TV&& v) { return std::move(v.error); }
    static TV from_error(std::string e) { return E(std::move(e)); }
    static TV integer(int64_t v) { return I(v); }
    static TV tuple(std::vector<TV> xs) { return T(std::move(xs)); }
    // Numbers have no truth value here: I(0) is an error, not false. An error value passes on its
    // own text.
    static Result<bool, std::string> to_bool(TV v) {
        if (v.kind == TV::Kind::Bool) return v.i != 0;
        if (v.kind == TV::Kind::Error) return Err(std::move(v.error));
        return Err(std::string("Could not convert value from integer to Bool"));
    }
    //! A tuple becomes the stream of its items; anything else fails.
    static Result<S, std::string> to_stream(const int&, TV v);
};

S values(std::vector<TV> xs) { return S(S::Tensor{DelayedArray<TV>::from_vec(std::move(xs))}); }
S::Ptr sh(S s) { return S::share(std::move(s)); }
S range(uint64_t a, uint64_t b) { return S(S::Range{a, b}); }

Result<S, std::string> Traits::to_stream(const int&, TV v) {
    if (v.kind != TV::Kind::Tuple) return Err(std::string("not a stream"));
    return values(std::move(v.items));
}

std::vector<TV> run(const S& s) {
    auto it = s.into_iter();
    EXPECT_TRUE(it.ok());
    return collect_all(**it);
}
std::vector<TV> ints(std::vector<int64_t> xs) {
    std::vector<TV> out;
    for (auto x : xs) out.push_back(I(x));
    return out;
}

TEST(EvalStream, SourcesAndProducts) {
    EXPECT_TRUE(run(range(3, 3)).empty());
    EXPECT_EQ(run(range(0, 3)), ints({0, 1, 2}));
    auto nd = std::make_shared<const NdArray<TV>>(NdArray<TV>::from_data({2, 3}, ints({0, 1, 2, 10, 11, 12})));
    EXPECT_EQ(run(S(S::Tensor{DelayedArray<TV>::from_shared_array(nd)})), ints({0, 1, 2, 10, 11, 12}));
    auto scalar = std::make_shared<const NdArray<TV>>(NdArray<TV>::from_data({}, {I(5)}));
    EXPECT_EQ(run(S(S::Tensor{DelayedArray<TV>::from_shared_array(scalar)})), ints({5}));

    // No factors give exactly one empty tuple, while one empty factor leaves no tuples at all.
    // With two factors the last varies fastest.
    EXPECT_EQ(run(S(S::Product{})), (std::vector<TV>{T({})}));
    EXPECT_TRUE(run(S(S::Product{{range(0, 2), range(0, 0)}})).empty());
    EXPECT_EQ(run(S(S::Product{{range(0, 2), range(0, 2)}})),
              (std::vector<TV>{T({I(0), I(0)}), T({I(0), I(1)}), T({I(1), I(0)}), T({I(1), I(1)})}));
    EXPECT_EQ(run(S(S::Enumerate{sh(values({I(7), I(8)}))})), (std::vector<TV>{T({I(0), I(7)}), T({I(1), I(8)})}));
    EXPECT_TRUE(run(S(S::Enumerate{sh(range(0, 0))})).empty());
}

TEST(EvalStream, SetOperations) {
    struct Case {
        const char* name;
        S stream;
        std::vector<int64_t> expected;
    };
    auto v = [](std::vector<int64_t> xs) { return sh(values(ints(xs))); };
    // Intersect filters the left side and keeps its repeats. Xor gives what is unmatched on the
    // left, then on the right, repeats included. Unique keeps first occurrences in order, and
    // Union joins its sides without merging, so 2 comes twice.
    const Case cases[] = {
        {"intersect", S(S::Intersect{v({1, 1, 2}), v({1})}), {1, 1}},
        {"diff", S(S::Diff{v({1, 2, 2, 3}), v({2})}), {1, 3}},
        {"diff empty", S(S::Diff{v({1, 2}), v({})}), {1, 2}},
        {"xor", S(S::Xor{v({1, 2, 2}), v({2, 3, 3})}), {1, 3, 3}},
        {"unique", S(S::Unique{v({2, 1, 2, 3, 1})}), {2, 1, 3}},
        {"union", S(S::Union{v({1, 2}), v({2})}), {1, 2, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.stream), ints(c.expected)) << c.name;
}

TEST(EvalStream, ErrorsAreElementsOrConversionFailures) {
    auto with_error = sh(values({I(1), E("bad"), I(2)}));
    // An error on the right of Diff fails the conversion; on the left it is an element.
    auto diff = S(S::Diff{sh(values(ints({1}))), with_error}).into_iter();
    ASSERT_FALSE(diff.ok());
    EXPECT_EQ(diff.error(), "bad");
    EXPECT_EQ(run(S(S::Diff{with_error, sh(values(ints({2})))})), (std::vector<TV>{I(1), E("bad")}));
    // The error passes through even with nothing on the right to match, while 1 and 2 drop out.
    EXPECT_EQ(run(S(S::Intersect{with_error, sh(values({}))})), (std::vector<TV>{E("bad")}));
    EXPECT_FALSE(S(S::Unique{with_error}).into_iter().ok());
    EXPECT_FALSE(S(S::Product{{range(0, 2), S(S::Xor{with_error, with_error})}}).into_iter().ok());

    // A predicate that answers a number yields one error element per source element.
    auto numeric = S(S::Filter{[](TV x) { return x; }, sh(range(0, 2))});
    EXPECT_EQ(run(numeric), (std::vector<TV>{E("Could not convert value from integer to Bool"),
                                             E("Could not convert value from integer to Bool")}));
    auto even = S(S::Filter{[](TV x) { return B(x.i % 2 == 0); }, sh(range(0, 5))});
    EXPECT_EQ(run(even), ints({0, 2, 4}));
}

TEST(EvalStream, FlatMapGoesOnAfterAFailure) {
    // 0 -> (), 1 -> error, 2 -> (2, 2), 3 -> not a stream
    auto f = [](TV x) -> TV {
        if (x.i == 1) return E("failed at 1");
        if (x.i == 3) return I(3);
        // Repeats x as many times as its value: 0 gives an empty tuple and adds nothing, 2 gives
        // two elements.
        return T(std::vector<TV>(static_cast<size_t>(x.i), x));
    };
    auto s = S(S::FlatMap{f, sh(range(0, 4)), 0});
    EXPECT_EQ(run(s), (std::vector<TV>{E("failed at 1"), I(2), I(2), E("not a stream")}));
}

TEST(EvalStream, SkippingAndCloning) {
    auto s = S(S::Enumerate{sh(values(ints({5, 6, 7})))});
    auto it = std::move(s.into_iter()).value();
    // nth(1) skips one element and returns the next, leaving the iterator just before 7.
    EXPECT_EQ(it->nth(1), T({I(1), I(6)}));
    auto copy = it->clone_box();
    EXPECT_EQ(it->next(), T({I(2), I(7)}));
    EXPECT_EQ(copy->next(), T({I(2), I(7)}));
    // The result is the number of steps that could not be taken: 5 at the end here, and 5 - 3 = 2
    // for the three-element range below.
    EXPECT_EQ(it->advance_by(5), 5u);

    auto r = std::move(range(0, 3).into_iter()).value();
    EXPECT_EQ(r->size_hint(), (SizeHint{3, 3}));
    EXPECT_EQ(r->advance_by(5), 2u);
    EXPECT_EQ(r->nth(0), std::nullopt);

    auto x = std::move(S(S::Xor{sh(values(ints({1, 2, 2}))), sh(values(ints({2, 3, 3})))}).into_iter()).value();
    EXPECT_EQ(x->size_hint(), (SizeHint{0, 3}));
    (void)x->next();
    // The upper bound falls by one with the element taken, from 3 to 2; the lower bound stays 0
    // although elements are still to come.
    EXPECT_EQ(x->size_hint(), (SizeHint{0, 2}));

    auto p = std::move(S(S::Product{{range(0, 2), range(0, 2)}}).into_iter()).value();
    (void)p->next();
    // Cloned after one step, so both should give the remaining three of four tuples; collecting
    // one must not move the other.
    auto pc = p->clone_box();
    EXPECT_EQ(collect_all(*p), collect_all(*pc));
}

}  // namespace
}  // namespace tovelin::model::eval_stream_test
