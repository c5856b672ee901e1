/*
 * Checks how terms (TVExpr) and types (TVType) compare and release, and which doubles finite_float
 * accepts. Small builders make boxed nodes, and the tests nest them into the shapes they need.
 * Shallow values pin what equality looks at, while values 200,000 levels deep show that comparing
 * and freeing do not use stack in proportion to the depth. For types the deep work runs on a
 * thread of fixed stack size, which fills a result struct that the test reads once the thread has
 * been joined.
 */
#include "engine_rules/terms/tv_expr.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tovelin::engine::tv_expr_test {
namespace {

using E = TVExpr<PlainExt>;
using Box = TVExprBox<PlainExt>;

Box fvar(const char* name) { return term<PlainExt>(E::FVar{Symbol(name)}); }
// The value passes through finite_float, which throws on NaN, so a NaN cannot become a leaf
// through this helper.
Box num(double v) { return term<PlainExt>(E::Scalar{finite_float(v)}); }
Box sum(Box a, Box b) { return term<PlainExt>(E::Bin{std::move(a), MathBinOp::Add, std::move(b)}); }

//! x0 + x1 + ... + x(n-1), nested to the left, ending in `last`.
Box chain(size_t n, Box last) {
    // With n = 3 the result is ((x + 1) + 2) + last. The depth lies along the left operands, and
    // `last` is the right operand of the outermost sum; n = 0 gives the same term as n = 1, namely
    // x + last.
    Box acc = fvar("x");
    for (size_t i = 1; i < n; ++i) acc = sum(std::move(acc), num(static_cast<double>(i)));
    return sum(std::move(acc), std::move(last));
}

TEST(TVExpr, EqualityIsStructural) {
    EXPECT_EQ(*sum(fvar("x"), num(1)), *sum(fvar("x"), num(1)));
    // Operand order counts: equality does not treat addition as commutative.
    EXPECT_FALSE(*sum(fvar("x"), num(1)) == *sum(num(1), fvar("x")));
    EXPECT_FALSE(*sum(fvar("x"), num(1)) == *fvar("x"));
    // -0.0 and 0.0 are one number for the engine.
    EXPECT_EQ(*num(-0.0), *num(0.0));
    // Name and suffix agree and the nonces differ, so the nonce is part of a variable's identity.
    Var a{Symbol("i"), 1, Nonce{3}};
    Var b{Symbol("i"), 1, Nonce{4}};
    EXPECT_FALSE(*term<PlainExt>(E::Var{a}) == *term<PlainExt>(E::Var{b}));
}

TEST(TVExpr, DeepTermsCompareAndReleaseWithoutExhaustingTheStack) {
    constexpr size_t kDepth = 200'000;
    // The chains are built separately, so the equality of a and b cannot be settled by both sides
    // being the same box.
    Box a = chain(kDepth, fvar("end"));
    Box b = chain(kDepth, fvar("end"));
    Box c = chain(kDepth, fvar("other"));
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(*a == *c);
    // A shared subterm survives the release of one of its parents.
    Box shared = a;
    a = Box();
    EXPECT_EQ(*shared, *b);
}

TEST(TVExpr, ChainsThroughConditionsAndEntriesReleaseWithoutExhaustingTheStack) {
    constexpr size_t kDepth = 200'000;
    Box through_conditions = fvar("x"), through_entries = fvar("x");
    // Each pass wraps the previous term one level deeper, once as the value of a Let condition and
    // once as the first half of a dictionary entry. The path to the next term thus runs through a
    // condition or an entry, not through an operand as in chain().
    for (size_t i = 0; i < kDepth; ++i) {
        through_conditions = term<PlainExt>(E::SetComprehension{
            num(1), {Condition<PlainExt>{Condition<PlainExt>::Let{fvar("i"), through_conditions}}}});
        through_entries = term<PlainExt>(E::Dict{{TVExprPair<PlainExt>{through_entries, num(2)}}});
    }
    EXPECT_FALSE(*through_conditions == *through_entries);
    // This drops the last handle to the outermost comprehension, so the release of all its levels
    // starts here.
    through_conditions = Box();
    through_entries = Box();
}

using T = TVType<PlainExt>;
using TBox = TVTypeBox<PlainExt>;

TBox nat() { return TBox(T{T::Scalar{ast::ScalarKind::Natural, ast::Stage::Static}}); }
TBox flt() { return TBox(T{T::Scalar{ast::ScalarKind::Float, ast::Stage::Static}}); }
TBox stream(TBox e) { return TBox(T{T::Stream{std::move(e)}}); }
// The trailing false is the jagged flag; the table row that needs true builds its ArrayLike
// directly.
TBox array(TBox e, std::vector<ArrayDim<PlainExt>> shape) { return TBox(T{T::ArrayLike{std::move(e), std::move(shape), false}}); }
ArrayDim<PlainExt> fixed(TBox t) { return ArrayDim<PlainExt>{ArrayDim<PlainExt>::Fixed{std::move(t)}}; }
ArrayDim<PlainExt> at_most(TBox t) { return ArrayDim<PlainExt>{ArrayDim<PlainExt>::AtMost{std::move(t)}}; }
ArrayDim<PlainExt> inferred() { return ArrayDim<PlainExt>{ArrayDim<PlainExt>::InferredFromData{}}; }

TEST(TVType, EqualityIsStructural) {
    struct Case {
        const char* what;
        TBox a, b;
        bool equal;
    };
    // One box used on both sides of the first row covers comparison of a value with itself; the
    // other rows build each side afresh, so their result has to come from the contents.
    const TBox n = nat();
    const std::vector<Case> cases = {
        {"one box", n, n, true},
        {"equal scalars", nat(), nat(), true},
        {"other scalar kind", nat(), flt(), false},
        {"other variant", stream(nat()), TBox(T{T::Tuple{{nat()}}}), false},
        {"equal streams", stream(stream(nat())), stream(stream(nat())), true},
        {"streams apart at the leaf", stream(stream(nat())), stream(stream(flt())), false},
        {"tuples of other lengths", TBox(T{T::Tuple{{nat(), nat()}}}), TBox(T{T::Tuple{{nat()}}}), false},
        {"tuples apart in a component", TBox(T{T::Tuple{{nat(), nat()}}}), TBox(T{T::Tuple{{nat(), flt()}}}), false},
        {"equal dimensions", array(nat(), {fixed(nat()), inferred()}), array(nat(), {fixed(nat()), inferred()}), true},
        {"other dimension kind", array(nat(), {fixed(nat())}), array(nat(), {at_most(nat())}), false},
        {"dimension types apart", array(nat(), {at_most(nat())}), array(nat(), {at_most(flt())}), false},
        {"other number of dimensions", array(nat(), {inferred()}), array(nat(), {inferred(), inferred()}), false},
        {"jagged or not", array(nat(), {inferred()}), TBox(T{T::ArrayLike{nat(), {inferred()}, true}}), false},
        {"arrows apart in the codomain", TBox(T{T::Arrow{nat(), nat()}}), TBox(T{T::Arrow{nat(), flt()}}), false},
        {"dictionaries apart in the keys", TBox(T{T::TotalDict{nat(), nat()}}), TBox(T{T::TotalDict{nat(), flt()}}), false},
        {"expression fields", TBox(T{T::RangeNat{fvar("n")}}), TBox(T{T::RangeNat{fvar("n")}}), true},
        {"expression fields apart", TBox(T{T::RangeNat{fvar("n")}}), TBox(T{T::RangeNat{fvar("m")}}), false},
        {"literal strings", TBox(T{T::LiteralString{{"a", "b"}}}), TBox(T{T::LiteralString{{"a"}}}), false},
    };
    for (const Case& c : cases) {
        // Each pair is compared in both directions and then through the boxes, so the operator on
        // boxes must agree with the one on the types they hold.
        EXPECT_EQ(*c.a == *c.b, c.equal) << c.what;
        EXPECT_EQ(*c.b == *c.a, c.equal) << c.what;
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    }
    // Empty boxes hold no type to dereference, so they are compared as boxes: two empty ones are
    // equal, and an empty one differs from a filled one.
    EXPECT_TRUE(TBox() == TBox());
    EXPECT_FALSE(TBox() == nat());
}

//! Runs `body` on a thread with a stack of 8 MiB, whatever the process's limit.
void on_eight_mib_stack(const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{8} << 20), 0);
    pthread_t thread;
    // The lambda captures nothing, which lets it convert to the plain function pointer
    // pthread_create takes; the body travels through the void* argument instead.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    // The thread uses `body` and whatever it captured by reference, so the join must come before
    // returning. It also makes the thread's writes visible to the caller.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A type as deep as the user writes it (a stream of a stream of ...), linked
// through each kind of field that holds a type, is compared and released on
// an 8 MiB stack; a descent per level would need far more. The sanitizers'
// larger frames would move the bound, so there it is skipped.
TEST(TVType, DeepTypesCompareAndReleaseOnAnEightMiBStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "frame sizes differ under the sanitizers";
#endif
    // 8 MiB is 8,388,608 bytes, which leaves about 41 bytes per level at this depth, too little
    // for a call frame at each one.
    constexpr size_t kDepth = 200'000;
    using Link = std::function<TBox(TBox)>;
    const std::vector<std::pair<const char*, Link>> links = {
        {"stream", [](TBox t) { return stream(std::move(t)); }},
        {"tuple component", [](TBox t) { return TBox(T{T::Tuple{{nat(), std::move(t)}}}); }},
        {"array element", [](TBox t) { return array(std::move(t), {inferred()}); }},
        {"dimension type", [](TBox t) { return array(nat(), {inferred(), at_most(std::move(t))}); }},
        {"arrow domain", [](TBox t) { return TBox(T{T::Arrow{std::move(t), nat()}}); }},
        {"dictionary keys", [](TBox t) { return TBox(T{T::PartialDict{nat(), std::move(t)}}); }},
    };
    for (const auto& [what, link] : links) {
        struct Outcome {
            // The defaults are the failing answers, so a body that did not run cannot pass the
            // expectations below.
            bool equal = false, apart = true, shared_kept = false;
        } out;
        // `link` is a structured binding, which lambdas could not capture directly before C++20;
        // the init-capture gives it a name of its own.
        on_eight_mib_stack([&, &link = link] {
            auto deep = [&](TBox leaf) {
                for (size_t i = 0; i < kDepth; ++i) leaf = link(std::move(leaf));
                return leaf;
            };
            // c differs from a in the innermost leaf alone, beneath 200,000 links, so the
            // difference lies at the far end of the descent.
            TBox a = deep(nat()), b = deep(nat()), c = deep(flt());
            out.equal = *a == *b;
            out.apart = *a == *c;
            // A sub-type still held elsewhere survives the release of its parents.
            TBox inner = stream(a);
            TBox outer = stream(inner);
            a = TBox();
            outer = TBox();
            // With a and outer reset, inner is what keeps the deep type alive, and it must still
            // equal the separately built b.
            out.shared_kept = *std::get<T::Stream>(inner->node).element == *b;
            // Resetting the remaining handles inside the body makes the deep releases run on the
            // small stack too.
            inner = TBox();
            b = TBox();
            c = TBox();
        });
        EXPECT_TRUE(out.equal) << what;
        EXPECT_FALSE(out.apart) << what;
        EXPECT_TRUE(out.shared_kept) << what;
    }
}

TEST(TVExpr, FiniteFloatsKeepInfinitiesAndRefuseNaN) {
    EXPECT_EQ(finite_float(std::numeric_limits<double>::infinity()).value, std::numeric_limits<double>::infinity());
    try {
        (void)finite_float(std::nan(""));
        // Reached only when finite_float returns for a NaN instead of throwing.
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "float literal in a rule must not be NaN");
    }
}

}  // namespace
}  // namespace tovelin::engine::tv_expr_test
