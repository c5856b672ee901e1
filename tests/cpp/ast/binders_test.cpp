// Opening and closing binders, and the order of free-variable occurrences.
#include <gtest/gtest.h>

#include "ast/binders.h"
#include "ast/print.h"
#include "support/tree_builders.h"

namespace tovelin::ast::testing::binders_test {

using namespace ::tovelin::trees;
namespace {

// Occurrences are listed in walk order with repeats kept, so x + x gives two entries. Tests can
// therefore check order and count with a plain list of strings.
std::vector<std::string> names_of(const UExprBox& e) {
    std::vector<std::string> out;
    for (const auto& v : collect_free_vars(e->inner)) out.emplace_back(v.name.str());
    return out;
}

// The span views the by-value vector, which lives until this call returns. An argument's position
// is the offset it replaces: bvar(level, 1) becomes args[1].
UExprBox inst(const UExprBox& e, uint64_t level, std::vector<UExprBox> args) {
    return instantiate<UntypedPhase>(e, level, std::span<const UExprBox>(args));
}
// This is the reverse of inst: a free variable found at position i of names becomes a bound
// variable with offset i, at the given level plus the number of binders passed on the way down.
UExprBox abst(const UExprBox& e, uint64_t level, std::vector<Symbol> names) {
    return abstract_vars<UntypedPhase>(e, level, std::span<const Symbol>(names));
}

TEST(Instantiate, ReplacesTheOpenedLevelOnly) {
    // lambda j: x0 + j, opened at level 0: the inner bv(1,0) is replaced, bv(0,0) stays.
    UExprBox body = add(bvar(0, 0), lam(pvar(0, "j"), add(bvar(1, 0), bvar(0, 0))));
    // The level looked for rises by one inside the lambda. Outside it, bvar(0, 0) is replaced;
    // inside, bvar(1, 0) names the same variable, while bvar(0, 0) now belongs to j and stays.
    UExprBox opened = inst(body, 0, {var("a", line_span(9))});
    EXPECT_EQ(to_string(opened), "a + (lambda j: a + j)");
    EXPECT_EQ(*opened, *add(var("a"), lam(pvar(0, "j"), add(var("a"), bvar(0, 0)))));
    // The root variable becomes the argument, with the argument's span.
    UExprBox root = inst(bvar(0, 1), 0, {var("p"), var("q", line_span(5))});
    EXPECT_EQ(root->source_span, line_span(5));
    EXPECT_EQ(to_string(root), "q");
    // Higher levels are neither lowered nor replaced.
    EXPECT_EQ(*inst(bvar(3, 0), 1, {var("a")}), *bvar(3, 0));
    // Without variables of the level the very same tree comes back.
    UExprBox closed = add(var("x", line_span(1)), lit(2));
    // Comparing addresses proves that nothing was rebuilt. The empty argument list is accepted
    // because the tree holds no bound variable that would need an argument.
    EXPECT_EQ(inst(closed, 0, {}).get(), closed.get());
}

TEST(Instantiate, ArgumentsAreInsertedUnchangedUnderBinders) {
    // The bvar(0, 0) in this argument is bound by the argument's own lambda. It therefore needs no
    // shift when it is placed two binders deep, where bvar(2, 0) reaches past both lambdas to the
    // opened level.
    UExprBox arg = lam(pvar(0, "k"), bvar(0, 0));
    UExprBox body = lam(pvar(0), lam(pvar(0), bvar(2, 0)));
    EXPECT_EQ(*inst(body, 0, {arg}), *lam(pvar(0), lam(pvar(0), arg)));
}

TEST(Instantiate, OffsetBeyondArgumentsIsAnInternalError) {
    try {
        (void)inst(add(var("x"), bvar(0, 2)), 0, {var("a")});
        // Reached when no exception came; without it a missing throw would let the test pass. The
        // try block is used so that the exact message can be compared, and with one argument only
        // offset 0 is valid.
        FAIL() << "expected an internal error";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "internal error: bound variable offset 2 is out of range for 1 instantiation arguments");
    }
}

TEST(Instantiate, KeysThatBecomeEqualMerge) {
    // Opening with a turns the first key into a, which the third entry already uses. The merged
    // entry keeps the first place and takes the last value, so the result is a: 3 followed by b:
    // 2.
    UExprBox d = dict({{bvar(0, 0), lit(1)}, {var("b"), lit(2)}, {var("a"), lit(3)}});
    UExprBox opened = inst(d, 0, {var("a")});
    EXPECT_EQ(to_string(opened), "{a: 3, b: 2}");
}

TEST(Instantiate, SliceAndRangePayloadsKeepTheirShape) {
    std::vector<UExprBox> args{var("a")};
    // A slice has three optional parts in the order start, stop, step. Opening must rewrite the
    // stop and must not turn an absent part into a present one.
    SliceSpec<UntypedPhase> s = instantiate<UntypedPhase>(SliceSpec<UntypedPhase>{std::nullopt, bvar(0, 0), std::nullopt}, 0, std::span<const UExprBox>(args));
    EXPECT_FALSE(s.start);
    EXPECT_FALSE(s.step);
    // The first star opens the optional and the second one the box inside it.
    EXPECT_EQ(**s.stop, *var("a"));
    RangeSpec<UntypedPhase> r = instantiate<UntypedPhase>(RangeSpec<UntypedPhase>{typename RangeSpec<UntypedPhase>::FromTo{lit(1), bvar(0, 0)}}, 0,
                                    std::span<const UExprBox>(args));
    // Index 1 is the FromTo alternative. The assertion stops the test here if opening changed the
    // form of the range, before std::get<1> could throw.
    ASSERT_EQ(r.spec.index(), 1u);
    EXPECT_EQ(*std::get<1>(r.spec).stop, *var("a"));
    // Closing the slice again rewrites the stop it has and leaves start and step absent.
    std::vector<Symbol> names{Symbol("a")};
    // Closing with the name a at level 0 brings back bvar(0, 0), and the span wrapped around the
    // slice is carried over.
    Located<SliceSpec<UntypedPhase>> back =
        rewrite_located_slice<UntypedPhase>(Located<SliceSpec<UntypedPhase>>{s, line_span(4)}, 0, names);
    EXPECT_FALSE(back.inner.start);
    EXPECT_FALSE(back.inner.step);
    EXPECT_EQ(**back.inner.stop, *bvar(0, 0));
    EXPECT_EQ(back.source_span, line_span(4));
}

TEST(Abstraction, ElementStepsKeepOrderAndSpans) {
    std::vector<Symbol> names{Symbol("a"), Symbol("b")};
    // An empty list is valid input and gives an empty list.
    EXPECT_TRUE(rewrite_located_exprs<UntypedPhase>({}, 0, names).empty());
    std::vector<UExprBox> exprs{var("b", line_span(1)), lit(3), add(var("a"), var("c")), var("a", line_span(2))};
    // At level 1 the names a and b become bvar(1, 0) and bvar(1, 1). The name c is not listed and
    // stays free, and the literal is left as it is. Results keep the positions of the inputs.
    std::vector<UExprBox> closed = rewrite_located_exprs<UntypedPhase>(std::move(exprs), 1, names);
    ASSERT_EQ(closed.size(), 4u);
    EXPECT_EQ(*closed[0], *bvar(1, 1));
    EXPECT_EQ(closed[0]->source_span, line_span(1));
    EXPECT_EQ(*closed[1], *lit(3));
    EXPECT_EQ(*closed[2], *add(bvar(1, 0), var("c")));
    // Both a and b were given spans of their own, so a result placed at the wrong index would show
    // up here as the wrong line.
    EXPECT_EQ(closed[3]->source_span, line_span(2));
    UExprBox one = rewrite_located_expr<UntypedPhase>(add(var("b"), var("a", line_span(7))), 0, names);
    EXPECT_EQ(*one, *add(bvar(0, 1), bvar(0, 0)));
}

TEST(Instantiate, TypesAreNotEntered) {
    // The same bound variable stands in the value and in the type. Only the value is opened; the
    // one in the type stays and prints as __dangling_0, because the printer has no frame that
    // names level 0.
    UExprBox sig = box<UntypedPhase>(UExpr::Sig{bvar(0, 0), u_range(bvar(0, 0)), {}});
    EXPECT_EQ(to_string(inst(sig, 0, {var("a")})), "a as __dangling_0");
}

TEST(Abstract, BindsNamesByFirstPosition) {
    auto offset_of = [](const UExprBox& e) { return std::get<UExpr::BVar>(e->inner.node()).index; };
    EXPECT_EQ(offset_of(abst(var("x"), 0, {Symbol("y"), Symbol("x")})), (BoundVar{0, 1}));
    // When a name is listed twice, the first position wins: x in x, y, x gets offset 0 and not 2.
    EXPECT_EQ(offset_of(abst(var("x"), 0, {Symbol("x"), Symbol("y"), Symbol("x")})), (BoundVar{0, 0}));
    UExprBox nested = lam(pvar(0), lam(pvar(0), var("a")));
    auto inner_var = [&](const UExprBox& e) {
        const auto& outer = std::get<UExpr::Lam>(e->inner.node());
        const auto& inner = std::get<UExpr::Lam>(outer.body->inner.node());
        return std::get<UExpr::BVar>(inner.body->inner.node()).index;
    };
    // Two lambdas lie above the variable, so its level is the starting level plus two: 0 gives 2,
    // and 3 gives 5 on the next line.
    EXPECT_EQ(inner_var(abst(nested, 0, {Symbol("a")})), (BoundVar{2, 0}));
    EXPECT_EQ(inner_var(abst(nested, 3, {Symbol("a")})), (BoundVar{5, 0}));
}

TEST(Abstract, KeysThatBecomeEqualKeepTheEarlierPlaceAndTheLaterValue) {
    // The clash runs the other way from opening. Here the free a becomes bvar(0, 0), which is
    // already the first key, and the entry ends up first with value 3.
    UExprBox d = dict({{bvar(0, 0), lit(1)}, {var("b"), lit(2)}, {var("a"), lit(3)}});
    UExprBox closed = abst(d, 0, {Symbol("a")});
    EXPECT_EQ(*closed, *dict({{bvar(0, 0), lit(3)}, {var("b"), lit(2)}}));
    // The place of the merged entry is read directly from the first entry.
    EXPECT_EQ(*std::get<UExpr::Dict>(closed->inner.node()).entries.begin()->first, *bvar(0, 0));
}

TEST(Abstract, LeavesOtherNamesTypesAndLabelsAlone) {
    // The symbol in this node is a category label that happens to be spelled like the variable, so
    // closing must not touch it.
    UExprBox labels = box<UntypedPhase>(UExpr::IterCategoryLabels{Symbol("a"), {}});
    UExprBox sig = box<UntypedPhase>(UExpr::Sig{var("a"), u_range(var("a")), {}});
    UExprBox e = tuple({var("a", line_span(3)), var("z"), labels, bvar(7, 0), sig, lam(pvar(0), var("a"), u_range(var("a")))});
    UExprBox closed = abst(e, 0, {Symbol("a")});
    // The frame gives offset 0 of the outermost level the name A. In the printed text a closed
    // variable then shows as A and an untouched one as a, which makes the difference visible in a
    // single string.
    PrintContext outer = PrintContext().with_frame({Symbol("A")});
    StringSink sink;
    ASSERT_TRUE(print_expr(closed->inner, outer, sink).ok());
    // The label, the type after "as" and the lambda's domain still read a. The lambda's body reads
    // A although its variable has level 1, since the printer counts the lambda's own binder too.
    // No frame exists for level 7, hence the dangling name.
    EXPECT_EQ(sink.str(), "(A, z, a, __dangling_7, A as a, lambda (x: a): A)");
    // The new bound variable keeps the span of the free variable it replaced.
    EXPECT_EQ(std::get<UExpr::Tuple>(closed->inner.node()).components[0]->source_span, line_span(3));
    // With no names to bind, the input tree itself comes back.
    EXPECT_EQ(abst(e, 0, {}).get(), e.get());
}

TEST(Binders, AbstractThenInstantiateIsTheIdentity) {
    UExprBox slice = box<UntypedPhase>(UExpr::Slice{located(SliceSpec<UntypedPhase>{std::nullopt, var("b"), var("a")}), {}});
    UExprBox range = box<UntypedPhase>(UExpr::Range{RangeSpec<UntypedPhase>{typename RangeSpec<UntypedPhase>::FromToStep{var("a"), var("b"), lit(2)}}, {}});
    // These samples put the variables under binders and inside a subscript, slice, range,
    // dictionary, generated array, comparison and roll. In the generated array a pattern of two
    // variables opens one level with offsets 0 and 1, so bvar(0, 1) is its second variable.
    const UExprBox exprs[] = {
        add(var("a"), binop(BinaryNumericOp::Mul, var("b"), var("c"))),
        lam(pvar(0, "i"), sub(var("a"), {bvar(0, 0), var("b"), slice})),
        dict({{var("a"), var("b")}, {lit(1), lam(pvar(0), add(bvar(0, 0), var("a")))}}),
        box<UntypedPhase>(UExpr::GenArray{lam(ptuple({pvar(0), pvar(1)}), add(bvar(0, 1), var("b"))), {var("a"), range}, {}}),
        cmp(ComparisonOp::Leq, var("a"), box<UntypedPhase>(UExpr::Roll{var("b"), var("a"), 1, {}})),
    };
    std::vector<Symbol> names{Symbol("a"), Symbol("b")};
    for (const UExprBox& e : exprs) {
        UExprBox closed = abst(e, 0, names);
        // First make sure that closing left neither name free. Otherwise an abst that did nothing
        // would pass the round trip below.
        for (const auto& n : names_of(closed)) EXPECT_TRUE(n != "a" && n != "b") << to_string(e);
        // The arguments must stand in the same order as the names, since offsets are all that
        // connects the two.
        EXPECT_EQ(*inst(closed, 0, {var("a"), var("b")}), *e) << to_string(e);
    }
}

TEST(Binders, DeepChainsOpenAndCloseWithoutRecursion) {
    UExprBox e = var("x");
    // The tree leans left and is 100000 additions deep. A walk that used one stack frame per node
    // could overflow the stack, and that applies to closing, opening, comparing and collecting
    // alike.
    for (int i = 0; i < 100000; ++i) e = add(e, lit(i));
    UExprBox closed = abst(e, 0, {Symbol("x")});
    EXPECT_NE(*closed, *e);
    EXPECT_EQ(*inst(closed, 0, {var("x")}), *e);
    // The single variable sits at the very bottom of the chain, so the collector has to go all the
    // way down to find it.
    EXPECT_EQ(names_of(e).size(), 1u);
}

TEST(Binders, SharedPartsAreRebuiltOnceAndStayShared) {
    // (b + b) doubled 64 times, under a lambda and beside it: 2^64 leaves as
    // written, 65 nodes as stored.
    auto doubled = [](UExprBox e) {
        // Both operands are the same box, so each round adds one node while the written size
        // doubles.
        for (int i = 0; i < 64; ++i) e = add(e, e);
        return e;
    };
    auto halves_shared = [](const UExprBox& e) {
        const auto& sum = std::get<UExpr::OverloadedBinaryNumeric>(e->inner.node());
        // Addresses are compared because two equal but separate halves would mean that the sharing
        // was lost.
        return sum.lhs.get() == sum.rhs.get();
    };
    UExprBox opened = inst(doubled(bvar(0, 0)), 0, {var("a")});
    EXPECT_TRUE(halves_shared(opened));
    // The two sides were built separately, so comparing them has to make use of sharing as well;
    // visiting 2^64 leaves would not finish.
    EXPECT_EQ(*opened, *doubled(var("a")));
    UExprBox closed = abst(doubled(add(var("a"), var("c"))), 0, {Symbol("a")});
    EXPECT_TRUE(halves_shared(closed));
    EXPECT_EQ(*closed, *doubled(add(bvar(0, 0), var("c"))));
    // A shared part met at two binder levels is rebuilt once for each.
    UExprBox part = doubled(var("a"));
    // The same box appears outside and inside a lambda and needs two results, with bvar(0, 0) and
    // bvar(1, 0). Remembering rebuilt nodes by address alone would put the first result in the
    // second place, so the depth has to be part of the key.
    UExprBox both = abst(tuple({part, lam(pvar(0), part)}), 0, {Symbol("a")});
    EXPECT_EQ(*both, *tuple({doubled(bvar(0, 0)), lam(pvar(0), doubled(bvar(1, 0)))}));
}

TEST(FreeVars, OrderFollowsTheFields) {
    struct Case {
        const char* name;
        UExprBox expr;
        std::vector<std::string> vars;
    };
    // Order follows the node's fields and not the printed text: map lists f before xs, gendict its
    // domain before its function, and a dictionary each key followed by its value. Types, pattern
    // names, labels and bound variables add nothing, as the none, lambda and sig rows show.
    const Case cases[] = {
        {"none", tuple({lit(1), bvar(0, 0), box<UntypedPhase>(UExpr::CategoryLabelCount{Symbol("I"), {}})}), {}},
        {"repeated", add(var("x"), var("x")), {"x", "x"}},
        {"binary", add(var("x"), var("y")), {"x", "y"}},
        {"subscript", sub(var("a"), {var("i"), var("j")}), {"a", "i", "j"}},
        {"map", box<UntypedPhase>(UExpr::Map{var("f"), var("xs"), {}}), {"f", "xs"}},
        {"flat_map", box<UntypedPhase>(UExpr::FlatMap{var("f"), var("xs"), {}}), {"f", "xs"}},
        {"genarray", box<UntypedPhase>(UExpr::GenArray{var("f"), {var("n"), var("m")}, {}}), {"f", "n", "m"}},
        {"gendict", box<UntypedPhase>(UExpr::GenDict{var("K"), var("f"), {}}), {"K", "f"}},
        {"filter", box<UntypedPhase>(UExpr::Filter{var("p"), var("xs"), {}}), {"p", "xs"}},
        {"dict", dict({{var("k1"), var("v1")}, {var("k2"), var("v2")}}), {"k1", "v1", "k2", "v2"}},
        {"slice stop", box<UntypedPhase>(UExpr::Slice{located(SliceSpec<UntypedPhase>{std::nullopt, var("s"), std::nullopt}), {}}), {"s"}},
        {"range", box<UntypedPhase>(UExpr::Range{RangeSpec<UntypedPhase>{typename RangeSpec<UntypedPhase>::FromToStep{var("a"), var("b"), var("c")}}, {}}),
         {"a", "b", "c"}},
        {"lambda", lam(located(UPattern(UPattern::FVar{Symbol("p"), {}})), add(bvar(0, 0), var("y")), u_range(var("t"))), {"y"}},
        {"sig", box<UntypedPhase>(UExpr::Sig{var("b"), u_range(var("t")), {}}), {"b"}},
        {"comparison", cmp(ComparisonOp::Eql, var("l"), var("r")), {"l", "r"}},
    };
    for (const auto& tc : cases) EXPECT_EQ(names_of(tc.expr), tc.vars) << tc.name;
}

TEST(FreeVars, IsLazyAndCopiesAnnotations) {
    LaTeXMetadata m;
    m.subscript_styles = {SubscriptStyle::Bracket};
    UExprBox e = add(box<UntypedPhase>(UExpr::FVar{Symbol("x"), m}), var("y"));
    // The walk hands out one variable for each call to next, in the order that collect_free_vars
    // gives.
    FreeVars<UntypedPhase> walk = free_vars(e->inner);
    auto first = walk.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ext, m);
    // Clearing the annotation of the yielded variable must not reach the tree, which the next
    // check confirms by reading the node again.
    first->ext.subscript_styles.clear();
    EXPECT_EQ(std::get<UExpr::FVar>(std::get<UExpr::OverloadedBinaryNumeric>(e->inner.node()).lhs->inner.node()).ext, m);
    EXPECT_EQ(walk.next()->name, Symbol("y"));
    // A finished walk answers with an empty result.
    EXPECT_FALSE(walk.next());
}

}  // namespace
}  // namespace tovelin::ast::testing::binders_test
