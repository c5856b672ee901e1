// Patterns (binder counts, hints, closing) and the printer context.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "support/tree_builders.h"

namespace tovelin::ast::testing::pattern_test {

using namespace ::tovelin::trees;
namespace {

Located<UPattern> pfree(const char* n) { return located(UPattern(UPattern::FVar{Symbol(n), {}})); }

// Lists one entry per slot, with a dash where a slot has no hint, so gaps in the offsets show up
// in the comparison.
std::vector<std::string> hints(const UPattern& p) {
    std::vector<std::string> out;
    for (const auto& h : p.collect_vars()) out.emplace_back(h ? h->inner.name.str() : "-");
    return out;
}

TEST(Patterns, BinderCountsAndSlots) {
    EXPECT_EQ(pvar(0).inner.binder_count(), 1u);
    // Offsets 0 and 2 are used and 1 is skipped. The count is the highest offset plus one, here 3,
    // and not the number of variables.
    UPattern gap = ptuple({pvar(0, "a"), pvar(2, "c")}).inner;
    EXPECT_EQ(gap.binder_count(), 3u);
    EXPECT_EQ(hints(gap), (std::vector<std::string>{"a", "-", "c"}));
    EXPECT_EQ(pfree("z").inner.binder_count(), 0u);
    EXPECT_TRUE(ptuple({}).inner.collect_vars().empty());
    UPattern nested = ptuple({ptuple({pvar(1, "b"), pvar(0, "a")}), pvar(2, "c"), pvar(0, "d")}).inner;
    std::vector<uint64_t> order;
    // bound_vars reports variables as they are met from left to right, repeats included, whereas
    // collect_vars gives one entry per slot in offset order.
    for (const auto& [offset, hint] : nested.bound_vars()) order.push_back(offset);
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 0, 2, 0}));
    EXPECT_EQ(hints(nested), (std::vector<std::string>{"d", "b", "c"}));  // the later hint wins
}

TEST(Patterns, HintsTakeNoPartInEquality) {
    EXPECT_EQ(pvar(0, "i").inner, pvar(0).inner);
    // Equal patterns must have equal hashes, so hints have to stay out of the hash as well.
    EXPECT_EQ(hash_of(pvar(0, "i").inner), hash_of(pvar(0, "j").inner));
    EXPECT_NE(pvar(0).inner, pvar(1).inner);
    EXPECT_EQ(*lam(pvar(0, "i"), bvar(0, 0)), *lam(pvar(0, "k"), bvar(0, 0)));
}

TEST(Patterns, AbstractNamesNumbersAfterOwnOffsets) {
    UPattern p = ptuple({pvar(1), pfree("y"), ptuple({pfree("x"), pfree("z")})}).inner;
    // The highest offset in use is 1, so numbering starts at 2: x gets 2, its repeat is skipped
    // and y gets 3. The variable z is not listed and stays free.
    UPattern closed = p.abstract_names({Symbol("x"), Symbol("x"), Symbol("y")});
    EXPECT_EQ(closed, ptuple({pvar(1), pvar(3), ptuple({pvar(2), pfree("z")})}).inner);
    auto slots = closed.collect_vars();
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[2]->inner.name, Symbol("x"));
    EXPECT_FALSE(slots[2]->source_span.is_real());
    EXPECT_EQ(to_string(closed), "(x1, y, (x2, z))");  // offset 0 (unused) takes x
    // Slots without a hint take the default name x, and the second one gets a number to keep it
    // apart.
    EXPECT_EQ(to_string(ptuple({pvar(0), pvar(1)}).inner), "(x, x1)");
}

TEST(PrintContext, LooksUpFramesFromTheInside) {
    PrintContext fresh;
    EXPECT_EQ(fresh.precedence(), 0u);
    EXPECT_FALSE(fresh.binder_name({0, 0}));
    EXPECT_FALSE(fresh.innermost_binder_names());
    // The frame added last is the innermost and has index 0, so {1, 0} reaches past j and k to i.
    PrintContext ctx = fresh.with_frame({Symbol("i")}).with_frame({Symbol("j"), Symbol("k")});
    EXPECT_EQ(*ctx.binder_name({0, 1}), Symbol("k"));
    EXPECT_EQ(*ctx.binder_name({1, 0}), Symbol("i"));
    // An index beyond the frames, or a slot beyond the frame's names, gives an empty result, which
    // leaves the caller to choose a fallback.
    EXPECT_FALSE(ctx.binder_name({2, 0}));
    EXPECT_FALSE(ctx.binder_name({0, 2}));
    // A clone keeps the frames and changes only the precedence, and the context it came from is
    // left as it was.
    PrintContext copy = ctx.clone(11);
    EXPECT_EQ(copy.precedence(), 11u);
    EXPECT_EQ(ctx.precedence(), 0u);
    EXPECT_EQ(*copy.binder_name({1, 0}), Symbol("i"));
    // The new i would hide the i two frames out, so it is shown as i1. The extended context is a
    // separate value, and copy still sees j as its innermost name.
    PrintContext extended = copy.with_frame({Symbol("i")});
    EXPECT_EQ(*extended.binder_name({0, 0}), Symbol("i1"));
    EXPECT_EQ(*copy.binder_name({0, 0}), Symbol("j"));
    // A frame with no names still counts as a frame, unlike the fresh context above, which has no
    // innermost frame to report.
    EXPECT_TRUE(PrintContext().with_frame({}).innermost_binder_names()->empty());
    EXPECT_EQ(binder_display_name(Symbol("i"), 2), Symbol("i2"));
    EXPECT_EQ(binder_display_name(Symbol("i"), 0), Symbol("i"));
    EXPECT_EQ(dangling_binder_name(0), Symbol("__dangling_0"));
}

TEST(Display, StartsFromAFreshContextEachTime) {
    // The index {1, 0} skips the inner lambda and refers to the outer one.
    UExprBox l = lam(pvar(0), lam(pvar(0), bvar(1, 0)));
    EXPECT_EQ(to_string(l), "lambda x: lambda x1: x");
    EXPECT_EQ(to_string(l), "lambda x: lambda x1: x");
    const auto& body = std::get<UExpr::Lam>(l->inner.node()).body;
    // Printed alone, the body has lost the outer binder. Its name x is free again for the inner
    // lambda, and the index left pointing outside shows as a dangling name with its depth.
    EXPECT_EQ(to_string(body), "lambda x: __dangling_1");
    AnyPhaseExpr any{l};
    EXPECT_EQ(to_string(any), "lambda x: lambda x1: x");
}

TEST(Display, DeeplyNestedLambdas) {
    UExprBox e = bvar(0, 0);
    // Every new lambda wraps the previous one, so the variable keeps referring to the innermost
    // binder, the first one made.
    for (int i = 0; i < 100000; ++i) e = lam(pvar(0, "v"), e);
    std::string s = to_string(e);
    EXPECT_EQ(s.substr(0, 24), "lambda v: lambda v1: lam");
    // Each of the 100000 binders wants the name v, and numbering starts with the second, so the
    // innermost is v99999, and that is the name the variable at the end has to print.
    EXPECT_EQ(s.substr(s.size() - 6), "v99999");
}

}  // namespace
}  // namespace tovelin::ast::testing::pattern_test
