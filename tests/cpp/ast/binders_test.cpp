// Opening and closing binders, and the order of free-variable occurrences.
#include <gtest/gtest.h>

#include "ast/binders.h"
#include "ast/print.h"
#include "tree_builders.h"

namespace tovelin::ast::testing {
namespace {

std::vector<std::string> names_of(const EB& e) {
    std::vector<std::string> out;
    for (const auto& v : collect_free_vars(e->inner)) out.emplace_back(v.name.str());
    return out;
}

EB inst(const EB& e, uint64_t level, std::vector<EB> args) {
    return instantiate<U>(e, level, std::span<const EB>(args));
}
EB abst(const EB& e, uint64_t level, std::vector<Symbol> names) {
    return abstract_vars<U>(e, level, std::span<const Symbol>(names));
}

TEST(Instantiate, ReplacesTheOpenedLevelOnly) {
    // lambda j: x0 + j, opened at level 0: the inner bv(1,0) is replaced, bv(0,0) stays.
    EB body = add(bv(0, 0), lam(pvar(0, "j"), add(bv(1, 0), bv(0, 0))));
    EB opened = inst(body, 0, {fv("a", span(9))});
    EXPECT_EQ(to_string(opened), "a + (lambda j: a + j)");
    EXPECT_EQ(*opened, *add(fv("a"), lam(pvar(0, "j"), add(fv("a"), bv(0, 0)))));
    // The root variable becomes the argument, with the argument's span.
    EB root = inst(bv(0, 1), 0, {fv("p"), fv("q", span(5))});
    EXPECT_EQ(root->src_span, span(5));
    EXPECT_EQ(to_string(root), "q");
    // Higher levels are neither lowered nor replaced.
    EXPECT_EQ(*inst(bv(3, 0), 1, {fv("a")}), *bv(3, 0));
    // Without variables of the level the very same tree comes back.
    EB closed = add(fv("x", span(1)), int_lit(2));
    EXPECT_EQ(inst(closed, 0, {}).get(), closed.get());
}

TEST(Instantiate, ArgumentsAreInsertedUnchangedUnderBinders) {
    EB arg = lam(pvar(0, "k"), bv(0, 0));
    EB body = lam(pvar(0), lam(pvar(0), bv(2, 0)));
    EXPECT_EQ(*inst(body, 0, {arg}), *lam(pvar(0), lam(pvar(0), arg)));
}

TEST(Instantiate, OffsetBeyondArgumentsIsAnInternalError) {
    try {
        (void)inst(add(fv("x"), bv(0, 2)), 0, {fv("a")});
        FAIL() << "expected an internal error";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "internal error: bound variable offset 2 is out of range for 1 instantiation arguments");
    }
}

TEST(Instantiate, KeysThatBecomeEqualMerge) {
    EB d = dict({{bv(0, 0), int_lit(1)}, {fv("b"), int_lit(2)}, {fv("a"), int_lit(3)}});
    EB opened = inst(d, 0, {fv("a")});
    EXPECT_EQ(to_string(opened), "{a: 3, b: 2}");
}

TEST(Instantiate, SliceAndRangePayloadsKeepTheirShape) {
    std::vector<EB> args{fv("a")};
    SliceSpec<U> s = instantiate<U>(SliceSpec<U>{std::nullopt, bv(0, 0), std::nullopt}, 0, std::span<const EB>(args));
    EXPECT_FALSE(s.start);
    EXPECT_FALSE(s.step);
    EXPECT_EQ(**s.stop, *fv("a"));
    RangeSpec<U> r = instantiate<U>(RangeSpec<U>{typename RangeSpec<U>::FromTo{int_lit(1), bv(0, 0)}}, 0,
                                    std::span<const EB>(args));
    ASSERT_EQ(r.spec.index(), 1u);
    EXPECT_EQ(*std::get<1>(r.spec).stop, *fv("a"));
    std::vector<Symbol> names{Symbol("a")};
    SliceSpec<U> back = abstract_vars<U>(s, 0, std::span<const Symbol>(names));
    EXPECT_EQ(**back.stop, *bv(0, 0));
}

TEST(Instantiate, TypesAreNotEntered) {
    EB sig = box<U>(E::Sig{bv(0, 0), range_t(bv(0, 0)), {}});
    EXPECT_EQ(to_string(inst(sig, 0, {fv("a")})), "a as __dangling_0");
}

TEST(Abstract, BindsNamesByFirstPosition) {
    auto offset_of = [](const EB& e) { return std::get<E::BVar>(e->inner.node()).index; };
    EXPECT_EQ(offset_of(abst(fv("x"), 0, {Symbol("y"), Symbol("x")})), (BoundVar{0, 1}));
    EXPECT_EQ(offset_of(abst(fv("x"), 0, {Symbol("x"), Symbol("y"), Symbol("x")})), (BoundVar{0, 0}));
    EB nested = lam(pvar(0), lam(pvar(0), fv("a")));
    auto inner_var = [&](const EB& e) {
        const auto& outer = std::get<E::Lam>(e->inner.node());
        const auto& inner = std::get<E::Lam>(outer.body->inner.node());
        return std::get<E::BVar>(inner.body->inner.node()).index;
    };
    EXPECT_EQ(inner_var(abst(nested, 0, {Symbol("a")})), (BoundVar{2, 0}));
    EXPECT_EQ(inner_var(abst(nested, 3, {Symbol("a")})), (BoundVar{5, 0}));
}

TEST(Abstract, LeavesOtherNamesTypesAndLabelsAlone) {
    EB labels = box<U>(E::IterCategoryLabels{Symbol("a"), {}});
    EB sig = box<U>(E::Sig{fv("a"), range_t(fv("a")), {}});
    EB e = tuple({fv("a", span(3)), fv("z"), labels, bv(7, 0), sig, lam(pvar(0), fv("a"), range_t(fv("a")))});
    EB closed = abst(e, 0, {Symbol("a")});
    PrintContext outer = PrintContext().with_frame({Symbol("A")});
    StringSink sink;
    ASSERT_TRUE(print_expr(closed->inner, outer, sink).ok());
    EXPECT_EQ(sink.str(), "(A, z, a, __dangling_7, A as a, lambda (x: a): A)");
    // The new bound variable keeps the span of the free variable it replaced.
    EXPECT_EQ(std::get<E::Tuple>(closed->inner.node()).components[0]->src_span, span(3));
    EXPECT_EQ(abst(e, 0, {}).get(), e.get());
}

TEST(Binders, AbstractThenInstantiateIsTheIdentity) {
    EB slice = box<U>(E::Slice{located(SliceSpec<U>{std::nullopt, fv("b"), fv("a")}), {}});
    EB range = box<U>(E::Range{RangeSpec<U>{typename RangeSpec<U>::FromToStep{fv("a"), fv("b"), int_lit(2)}}, {}});
    const EB exprs[] = {
        add(fv("a"), bin(BinaryNumericOp::Mul, fv("b"), fv("c"))),
        lam(pvar(0, "i"), subscript(fv("a"), {bv(0, 0), fv("b"), slice})),
        dict({{fv("a"), fv("b")}, {int_lit(1), lam(pvar(0), add(bv(0, 0), fv("a")))}}),
        box<U>(E::GenArray{lam(ptuple({pvar(0), pvar(1)}), add(bv(0, 1), fv("b"))), {fv("a"), range}, {}}),
        cmp(ComparisonOp::Leq, fv("a"), box<U>(E::Roll{fv("b"), fv("a"), 1, {}})),
    };
    std::vector<Symbol> names{Symbol("a"), Symbol("b")};
    for (const EB& e : exprs) {
        EB closed = abst(e, 0, names);
        for (const auto& n : names_of(closed)) EXPECT_TRUE(n != "a" && n != "b") << to_string(e);
        EXPECT_EQ(*inst(closed, 0, {fv("a"), fv("b")}), *e) << to_string(e);
    }
}

TEST(Binders, DeepChainsOpenAndCloseWithoutRecursion) {
    EB e = fv("x");
    for (int i = 0; i < 100000; ++i) e = add(e, int_lit(i));
    EB closed = abst(e, 0, {Symbol("x")});
    EXPECT_NE(*closed, *e);
    EXPECT_EQ(*inst(closed, 0, {fv("x")}), *e);
    EXPECT_EQ(names_of(e).size(), 1u);
}

TEST(FreeVars, OrderFollowsTheFields) {
    struct Case {
        const char* name;
        EB expr;
        std::vector<std::string> vars;
    };
    const Case cases[] = {
        {"none", tuple({int_lit(1), bv(0, 0), box<U>(E::CategoryLabelCount{Symbol("I"), {}})}), {}},
        {"repeated", add(fv("x"), fv("x")), {"x", "x"}},
        {"binary", add(fv("x"), fv("y")), {"x", "y"}},
        {"subscript", subscript(fv("a"), {fv("i"), fv("j")}), {"a", "i", "j"}},
        {"map", box<U>(E::Map{fv("f"), fv("xs"), {}}), {"f", "xs"}},
        {"flat_map", box<U>(E::FlatMap{fv("f"), fv("xs"), {}}), {"f", "xs"}},
        {"genarray", box<U>(E::GenArray{fv("f"), {fv("n"), fv("m")}, {}}), {"f", "n", "m"}},
        {"gendict", box<U>(E::GenDict{fv("K"), fv("f"), {}}), {"K", "f"}},
        {"filter", box<U>(E::Filter{fv("p"), fv("xs"), {}}), {"p", "xs"}},
        {"dict", dict({{fv("k1"), fv("v1")}, {fv("k2"), fv("v2")}}), {"k1", "v1", "k2", "v2"}},
        {"slice stop", box<U>(E::Slice{located(SliceSpec<U>{std::nullopt, fv("s"), std::nullopt}), {}}), {"s"}},
        {"range", box<U>(E::Range{RangeSpec<U>{typename RangeSpec<U>::FromToStep{fv("a"), fv("b"), fv("c")}}, {}}),
         {"a", "b", "c"}},
        {"lambda", lam(located(Pat(Pat::FVar{Symbol("p"), {}})), add(bv(0, 0), fv("y")), range_t(fv("t"))), {"y"}},
        {"sig", box<U>(E::Sig{fv("b"), range_t(fv("t")), {}}), {"b"}},
        {"comparison", cmp(ComparisonOp::Eql, fv("l"), fv("r")), {"l", "r"}},
    };
    for (const auto& tc : cases) EXPECT_EQ(names_of(tc.expr), tc.vars) << tc.name;
}

TEST(FreeVars, IsLazyAndCopiesAnnotations) {
    LaTeXMetadata m;
    m.subscript_styles = {SubscriptStyle::Bracket};
    EB e = add(box<U>(E::FVar{Symbol("x"), m}), fv("y"));
    FreeVars<U> walk = free_vars(e->inner);
    auto first = walk.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ext, m);
    first->ext.subscript_styles.clear();
    EXPECT_EQ(std::get<E::FVar>(std::get<E::OverloadedBinaryNumeric>(e->inner.node()).lhs->inner.node()).ext, m);
    EXPECT_EQ(walk.next()->name, Symbol("y"));
    EXPECT_FALSE(walk.next());
}

}  // namespace
}  // namespace tovelin::ast::testing
