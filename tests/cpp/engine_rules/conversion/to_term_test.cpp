// Typed model expressions and types as plain engine terms: one row per node
// kind, bound variables named through the environment (dangling ones
// included), types recorded and joined per term, type terms per variant, a
// chain of 10^5 sums converted without exhausting the stack, and random
// expressions taken to terms and back.
#include "engine_rules/conversion/to_term.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "ast/erase.h"
#include "ast/print.h"
#include "ast/rebuild.h"
#include "engine_rules/conversion/from_term.h"
#include "support/random_model_exprs.h"
#include "support/term_text.h"
#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed.h"
#include "typing/typed_node.h"

namespace tovelin::engine::to_term_test {
namespace {

using namespace trees;
using test::term_text;

NamingEnv seeded() { return NamingEnv::with_generator(Xoshiro256({0x1234567, 0x89abcdef, 0xdeadbeef, 0x42})); }

std::string convert(const TExprBox& e, TypeTable<PlainExt>* table = nullptr) {
    return term_text(*expression_to_tv_expr<ast::TypedPhase, PlainExt>(e->inner, seeded(), table));
}
std::string convert_type(const TType& t) { return term_text(type_to_tv_type<ast::TypedPhase, PlainExt>(t, seeded())); }

TExprBox node(TExpr e) { return ast::box(std::move(e)); }
TExprBox x() { return typed_var("x", t_nat()); }
TExprBox y() { return typed_var("y", t_nat()); }

TEST(ExpressionToTerm, NodeKinds) {
    using ast::BinaryNumericOp;
    const std::vector<std::pair<TExprBox, std::string>> cases = {
        {typed_int(3), "(Scalar (f64_with_fin_f64_ops 3.0))"},
        {typed_float(2.5), "(Scalar (f64_with_fin_f64_ops 2.5))"},
        {typed_str("s"), "(Str \"s\")"},
        {x(), "(FVar \"x\")"},
        {typed_binop(BinaryNumericOp::Min, x(), y()), "(Bin (FVar \"x\") (BMin) (FVar \"y\"))"},
        {typed_binop(BinaryNumericOp::Max, x(), y()), "(Bin (FVar \"x\") (BMax) (FVar \"y\"))"},
        {typed_compare(ast::ComparisonOp::Leq, x(), y()), "(Bin (FVar \"x\") (BLeq) (FVar \"y\"))"},
        {typed_unop(ast::UnaryNumericOp::Floor, x()), "(Call (PFloor) (ConsExprs (FVar \"x\") (NilExprs)))"},
        {typed_label_set("Color"), "(Call (PIterCategoryLabels) (ConsExprs (Str \"Color\") (NilExprs)))"},
        {node(TExpr::Tuple{{x(), y()}, with_type(t_tuple({t_nat(), t_nat()}))}), "(Tuple (ConsExprs (FVar \"x\") (ConsExprs (FVar \"y\") (NilExprs))))"},
        // A bound variable that no binder covers: named by its offset, suffix and nonce 0.
        {node(TExpr::BVar{ast::BoundVar{4, 3}, with_type(t_nat())}), "(Var (MkVar \"__dangling_bvar_3\" 0 0))"},
    };
    for (const auto& [e, expected] : cases) EXPECT_EQ(convert(e), expected);
}

TEST(ExpressionToTerm, LambdasNameTheirVariables) {
    // λx. λx. (inner x) + (outer x): suffixes 0 and 1, the outer one reached at binder index 1.
    TExprBox inner_body = typed_add(typed_bvar(0, t_nat()),
                                    node(TExpr::BVar{ast::BoundVar{1, 0}, with_type(t_nat())}), t_nat());
    TExprBox e = typed_lambda(1, t_nat(), typed_lambda(1, t_nat(), inner_body));
    EXPECT_EQ(convert(e), "(Lam (Var (MkVar \"x\" 0 #1)) (Lam (Var (MkVar \"x\" 1 #2)) (Bin (Var (MkVar \"x\" 1 #2)) (BAdd) (Var (MkVar \"x\" 0 #1))) (OptionalType_none)) (OptionalType_none))");
    // Two sibling lambdas: equal suffixes, distinct nonces.
    TExprBox siblings = node(TExpr::Tuple{{typed_lambda(1, t_nat(), typed_bvar(0, t_nat())),
                                           typed_lambda(1, t_nat(), typed_bvar(0, t_nat()))},
                                          with_type(t_nat())});
    EXPECT_EQ(convert(siblings), "(Tuple (ConsExprs (Lam (Var (MkVar \"x\" 0 #1)) (Var (MkVar \"x\" 0 #1)) (OptionalType_none)) (ConsExprs (Lam (Var (MkVar \"x\" 0 #2)) (Var (MkVar \"x\" 0 #2)) (OptionalType_none)) (NilExprs))))");
}

TEST(ExpressionToTerm, RecordsOneJoinedTypePerTerm) {
    TypeTable<PlainExt> table;
    TExprBox e = typed_add(typed_var("v", t_nat()), typed_var("v", t_int()), t_int());
    convert(e, &table);
    ASSERT_EQ(table.size(), 2u);
    auto it = table.entries().begin();
    EXPECT_EQ(term_text(*it->first.term), "(FVar \"v\")");
    EXPECT_EQ(ast::to_string(*it->second.type), "int");
    EXPECT_EQ(term_text(*it->second.type_term), "(ScalarTy (Integer) (Static))");
    std::vector<zarnic::Action> facts = collect_typing_facts(table);
    EXPECT_EQ(facts.size(), 2u);
}

// Terms recorded alike hold one box of their type and of its type term,
// whichever node met them first; an entry widened by a later join changes
// alone, the entries sharing its old boxes keep them.
TEST(ExpressionToTerm, EntriesRecordedAlikeShareTheirTypeBoxes) {
    TypeTable<PlainExt> table;
    convert(typed_add(typed_var("v", t_int()), typed_var("w", t_int()), t_int()), &table);
    convert(typed_add(typed_var("w", t_int()), typed_var("u", t_nat()), t_int()), &table);
    ASSERT_EQ(table.size(), 5u);
    const auto entry_of = [&](const char* name) {
        return table.find(term<PlainExt>(TVExpr<PlainExt>::FVar{Symbol(name)}));
    };
    const TypeTableEntry<PlainExt>* v = entry_of("v");
    ASSERT_NE(v, nullptr);
    const TType* int_type = v->type.get();
    const TVType<PlainExt>* int_term = v->type_term.get();
    size_t ints = 0;
    for (const auto& [t, entry] : table.entries()) {
        if (ast::to_string(*entry.type) != "int") continue;
        ++ints;
        EXPECT_EQ(entry.type.get(), int_type) << term_text(*t.term);
        EXPECT_EQ(entry.type_term.get(), int_term) << term_text(*t.term);
    }
    EXPECT_EQ(ints, 4u);  // v, w and the two sums; u is a natural
    // "u" met again as an integer: its entry joins to int, the others stay as they were.
    convert(typed_var("u", t_int()), &table);
    const TypeTableEntry<PlainExt>* u = entry_of("u");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(ast::to_string(*u->type), "int");
    EXPECT_EQ(term_text(*u->type_term), "(ScalarTy (Integer) (Static))");
    v = entry_of("v");
    EXPECT_EQ(v->type.get(), int_type);
    EXPECT_EQ(v->type_term.get(), int_term);
    EXPECT_EQ(ast::to_string(*v->type), "int");
}

// A deep type met again under its own annotation keeps its entry's type term
// box, found without walking the two terms side by side: that walk goes as
// deep as the type, and a stream type 74000 links deep exhausts a stack of 8
// MiB, while converting and releasing it does not. Run on a thread of that
// stack whatever the process's limit; the sanitizers' larger frames would
// move both bounds, so there it is skipped.
TEST(ExpressionToTerm, ADeepTypeMetAgainKeepsItsTypeTermBox) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "frame sizes differ under the sanitizers";
#endif
    struct Run {
        bool shared = false;
        std::string leaf;
    } run;
    auto body = [](void* arg) -> void* {
        auto* r = static_cast<Run*>(arg);
        TType deep = t_nat();
        for (int i = 0; i < 74000; ++i) deep = t_stream(std::move(deep));
        TypeTable<PlainExt> table;
        convert(typed_var("v", deep), &table);
        const TVType<PlainExt>* first = table.entries().begin()->second.type_term.get();
        // Another node of the same variable, annotated by an equal type of its own.
        convert(typed_var("v", deep), &table);
        const auto& entry = table.entries().begin()->second;
        r->shared = table.size() == 1 && entry.type_term.get() == first;
        const TVType<PlainExt>* at = entry.type_term.get();
        while (const auto* s = std::get_if<TVType<PlainExt>::Stream>(&at->node)) at = s->element.get();
        r->leaf = term_text(*at);
        return nullptr;
    };
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{8} << 20), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(run.shared);
    EXPECT_EQ(run.leaf, "(ScalarTy (Natural) (Static))");
}

// Number literals converted into one table share a box per value, told apart
// by their bits: an integer and the float equal to it share one, the zeros of
// either sign do not; without a table every literal has a box of its own.
TEST(ExpressionToTerm, NumberLiteralsShareTheTablesBoxPerValue) {
    TypeTable<PlainExt> table;
    auto box = [&](const TExprBox& e, TypeTable<PlainExt>* t) {
        return expression_to_tv_expr<ast::TypedPhase, PlainExt>(e->inner, seeded(), t);
    };
    const std::vector<std::pair<TExprBox, std::string>> literals = {
        {typed_int(3), "(Scalar (f64_with_fin_f64_ops 3.0))"},
        {typed_float(3.0), "(Scalar (f64_with_fin_f64_ops 3.0))"},
        {typed_float(0.0), "(Scalar (f64_with_fin_f64_ops 0.0))"},
        {typed_float(-0.0), "(Scalar (f64_with_fin_f64_ops -0.0))"},
        {typed_int(0), "(Scalar (f64_with_fin_f64_ops 0.0))"},
        {typed_float(2.5), "(Scalar (f64_with_fin_f64_ops 2.5))"},
    };
    std::vector<TVExprBox<PlainExt>> first;
    for (const auto& [e, text] : literals) {
        first.push_back(box(e, &table));
        EXPECT_EQ(term_text(*first.back()), text);
    }
    EXPECT_EQ(first[0].get(), first[1].get());  // 3 and 3.0: one number
    EXPECT_EQ(first[2].get(), first[4].get());  // 0.0 and the integer 0
    EXPECT_NE(first[2].get(), first[3].get());  // 0.0 and -0.0 stay apart
    for (size_t i = 0; i < literals.size(); ++i) {
        EXPECT_EQ(box(literals[i].first, &table).get(), first[i].get()) << literals[i].second;
        EXPECT_NE(box(literals[i].first, nullptr).get(), first[i].get()) << literals[i].second;
    }
    // Inside a larger term the literal is the same box as on its own.
    const auto sum = box(typed_add(x(), typed_int(3), t_nat()), &table);
    const auto* bin = sum->get_if<TVExpr<PlainExt>::Bin>();
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->rhs.get(), first[0].get());
}

// The table's hash reads the literals and names below a term's top node:
// comparisons alike up to an index several levels down hash apart, in their
// low bits too, and equal terms (zeros of either sign included) hash alike.
TEST(ExpressionToTerm, TableHashReadsLiteralsBelowTheTop) {
    auto term = [](TExprBox index, double rhs) {
        TExprBox sum = typed_add(typed_add(std::move(index), x(), t_nat()), y(), t_nat());
        return expression_to_tv_expr<ast::TypedPhase, PlainExt>(
            typed_compare(ast::ComparisonOp::Leq, std::move(sum), typed_float(rhs))->inner, seeded());
    };
    TypeTable<PlainExt> table;
    auto hash = [&](const auto& t) { return table.hash_of(t); };
    std::set<size_t> hashes;
    // A table of 1024 buckets picks them by the low ten bits: no bucket takes many of the terms.
    std::vector<int> buckets(1024, 0);
    for (int i = 0; i < 200; ++i) {
        const size_t h = hash(term(typed_int(i), 1.0));
        hashes.insert(h);
        EXPECT_LE(++buckets[h % 1024], 3) << "index " << i;
    }
    EXPECT_EQ(hashes.size(), 200u);
    EXPECT_EQ(hash(term(typed_int(7), 1.0)), hash(term(typed_int(7), 1.0)));
    EXPECT_EQ(hash(term(typed_int(7), 0.0)), hash(term(typed_int(7), -0.0)));
    EXPECT_NE(hash(term(typed_int(7), 1.0)), hash(term(typed_int(7), 2.0)));
}

// The table numbers boxes by address in the order it first hashes them (a
// term's children before it): a box hashed again keeps its number however
// many boxes came after it, and an equal term in a box of its own is another
// box with the same hash.
TEST(ExpressionToTerm, TableNumbersBoxesByAddressInTheOrderHashed) {
    auto term = [](int index) {
        TExprBox sum = typed_add(typed_add(typed_int(index), x(), t_nat()), y(), t_nat());
        return expression_to_tv_expr<ast::TypedPhase, PlainExt>(
            typed_compare(ast::ComparisonOp::Leq, std::move(sum), typed_float(1.0))->inner, seeded());
    };
    TypeTable<PlainExt> table;
    std::vector<TVExprBox<PlainExt>> terms;
    std::vector<size_t> hashes;
    for (int i = 0; i < 500; ++i) {
        terms.push_back(term(i));
        EXPECT_EQ(table.box_number(terms.back().get()), std::nullopt);
        hashes.push_back(table.hash_of(terms.back()));
        ASSERT_EQ(table.box_number(terms.back().get()), std::optional<uint32_t>(table.boxes() - 1)) << i;
    }
    const size_t boxes = table.boxes();
    EXPECT_GT(boxes, terms.size());
    std::optional<uint32_t> last;
    for (size_t i = 0; i < terms.size(); ++i) {
        EXPECT_EQ(table.hash_of(terms[i]), hashes[i]);
        const std::optional<uint32_t> number = table.box_number(terms[i].get());
        ASSERT_TRUE(number.has_value());
        if (last) {
            EXPECT_GT(*number, *last);
        }
        last = number;
    }
    EXPECT_EQ(table.boxes(), boxes);
    const auto again = term(7);
    EXPECT_EQ(table.box_number(again.get()), std::nullopt);
    EXPECT_EQ(table.hash_of(again), hashes[7]);
    EXPECT_GT(table.boxes(), boxes);
    EXPECT_EQ(table.box_number(again.get()), std::optional<uint32_t>(table.boxes() - 1));
}

TEST(TypeToTerm, Variants) {
    const std::vector<std::pair<TType, std::string>> cases = {
        {t_tuple({}), "(TupleTy (MkTypes (vec-empty)))"},
        {t_tensor_dims({}, t_nat()), "(ArrayLikeTy (ScalarTy (Natural) (Static)) (MkArrayDims (vec-empty)) false)"},
        {t_tensor_dims({open_dim(), given(t_range(typed_int(3)))}, t_nat()), "(ArrayLikeTy (ScalarTy (Natural) (Static)) (MkArrayDims (vec-of (InferredFromData) (Fixed (RangeNatTy (Scalar (f64_with_fin_f64_ops 3.0)))))) false)"},
        {t_jagged_dims({open_dim(), given(t_range(typed_int(3)))}, t_nat()), "(ArrayLikeTy (ScalarTy (Natural) (Static)) (MkArrayDims (vec-of (InferredFromData) (AtMost (RangeNatTy (Scalar (f64_with_fin_f64_ops 3.0)))))) true)"},
        {t_partial(t_string(), t_float()), "(PartialDictTy (ScalarTy (Float) (Static)) (StringTy))"},
        {t_total(t_string(), t_float()), "(TotalDictTy (ScalarTy (Float) (Static)) (StringTy))"},
        {t_literal({"b", "a"}), "(LiteralStringTy (MkStrs (vec-of \"b\" \"a\")))"},
        {t_literal({}), "(LiteralStringTy (MkStrs (vec-empty)))"},
        {t_dyn(), "(ScalarTy (Float) (Dynamic))"},
        {t_arrow(t_nat(), t_bool()), "(ArrowTy (ScalarTy (Natural) (Static)) (BoolTy))"},
    };
    for (const auto& [t, expected] : cases) EXPECT_EQ(convert_type(t), expected);
}

TEST(ExpressionToTerm, DeepChainsConvert) {
    TExprBox e = x();
    const int depth = 100000;
    for (int k = 0; k < depth; ++k) e = typed_add(std::move(e), y(), t_nat());
    TVExprBox<PlainExt> t = expression_to_tv_expr<ast::TypedPhase, PlainExt>(e->inner, seeded());
    int seen = 0;
    const TVExpr<PlainExt>* at = &*t;
    while (const auto* b = at->get_if<TVExpr<PlainExt>::Bin>()) {
        at = &*b->lhs;
        ++seen;
    }
    EXPECT_EQ(seen, depth);
}

// ---- the round trip: typed expression -> term -> untyped expression -----------------------

//! The checked expression, or a failure naming `e`.
TExprBox checked(const UExprBox& e) {
    typing::TypingEnv env;
    env.types.emplace(Symbol("p"), t_nat());
    env.types.emplace(Symbol("q"), t_nat());
    env.types.emplace(Symbol("A"), t_tensor({2, 3}, t_float()));
    env.types.emplace(Symbol("V"), t_tensor({4}, t_int()));
    env.types.emplace(Symbol("D"), t_total(t_literal({"u", "v"}), t_int()));
    env.category_labels.insert(Symbol("Color"));
    auto r = typing::infer(env, e);
    if (!r.ok()) {
        ADD_FAILURE() << ast::to_string(e) << " does not type-check: " << r.error().error().message();
        return TExprBox();
    }
    return std::move(*r);
}

//! The expression that the term of `e` converts back to.
UExprBox round_trip(const TExprBox& e) {
    TVExprBox<PlainExt> t = expression_to_tv_expr<ast::TypedPhase, PlainExt>(e->inner, seeded());
    auto r = tv_expr_to_expression(*t);
    if (!r.ok()) {
        ADD_FAILURE() << term_text(*t) << " does not convert back: " << r.error().debug();
        return UExprBox();
    }
    return std::move(*r);
}

//! `e` with the changes of the way back made: a float literal with an integral
//! value within +-2^63 becomes the integer literal. With `mask_streams`, every
//! stream node (map, filter, flat map, stream conversion) becomes the free
//! variable `<stream>`, since the way back rebuilds streams from comprehensions.
//! `streams`, when given, receives the masked nodes in walk order.
UExprBox normalised(const UExprBox& e, bool mask_streams, std::vector<UExprBox>* streams = nullptr) {
    constexpr double two_63 = 9223372036854775808.0;
    auto leaf = [&](const UExprBox& b, uint64_t) -> std::optional<UExprBox> {
        const UExpr& n = b->inner;
        if (mask_streams && (n.get_if<UExpr::Map>() || n.get_if<UExpr::Filter>() || n.get_if<UExpr::FlatMap>() ||
                             n.get_if<UExpr::ToStream>())) {
            if (streams) streams->push_back(b);
            return var("<stream>");
        }
        const auto* l = n.get_if<UExpr::Literal>();
        const auto* f = l ? l->literal.inner.get_if<ast::AstLiteral<ast::UntypedPhase>::Float>() : nullptr;
        if (!f) return std::nullopt;
        const double x = f->value.inner;
        if (!(std::fabs(x) <= two_63) || x != std::trunc(x)) return std::nullopt;
        return lit(x >= two_63 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(x));
    };
    auto build = [](const UExpr& n, const UExprBox* kids) {
        return ast::FieldOps<ast::UntypedPhase>::with_children(n, kids);
    };
    return ast::rebuild<ast::UntypedPhase, ast::UntypedPhase>(e, 0, leaf, build);
}

TEST(ExpressionTermRoundTrip, NormalisationMakesExactlyTheListedChanges) {
    using ast::OverloadedFoldOp;
    EXPECT_EQ(*normalised(flit(2.0), false), *lit(2));
    EXPECT_EQ(*normalised(flit(-0.0), false), *lit(0));
    EXPECT_EQ(*normalised(flit(9223372036854775808.0), false), *lit(std::numeric_limits<int64_t>::max()));
    for (double x : {2.5, 1e19, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(*normalised(flit(x), false), *flit(x)) << x;
    UExprBox s = fold(OverloadedFoldOp::Sum, map(lam("i", add(bvar(0), flit(1.0))), range_to(lit(3))));
    EXPECT_EQ(*normalised(s, false), *fold(OverloadedFoldOp::Sum, map(lam("i", add(bvar(0), lit(1))), range_to(lit(3)))));
    EXPECT_EQ(*normalised(s, true), *fold(OverloadedFoldOp::Sum, var("<stream>")));
}

// Every node kind that converts to a term of its own comes back as it was.
TEST(ExpressionTermRoundTrip, NodeKindsComeBackUnchanged) {
    using ast::BinaryLogicalOp;
    using ast::OverloadedFoldOp;
    UExprBox cases[] = {
        tuple({var("p"), flit(2.5)}),
        list({lit(1), lit(2)}),
        slit("s"),
        blit(true),
        dict({{slit("a"), lit(1)}, {slit("b"), lit(2)}}),
        sub(var("A"), {lit(1), lit(2)}),
        sub(var("V"), {slice(lit(1), std::nullopt)}),
        sub(var("V"), {slice(std::nullopt, var("q"))}),
        shape(var("A")),
        len_at(var("A"), 1),
        roll(var("V"), lit(1), std::nullopt),
        roll(var("A"), lit(1), 1),
        rows(var("A")),
        indices(var("V")),
        enumerate(var("V")),
        ndenumerate(var("A")),
        unique(var("V")),
        dict_op(ast::DictOpKind::Items, var("D")),
        labels("Color"),
        label_count("Color"),
        gen_array(lam("i", bvar(0)), {lit(3), var("p")}),
        gen_dict(labels("Color"), lam("k", lit(1))),
        range3(lit(1), var("p"), lit(2)),
        not_(blit(false)),
        logic(BinaryLogicalOp::Xor, blit(true), logic(BinaryLogicalOp::Diff, blit(false), blit(true))),
        cmp(ast::ComparisonOp::Neq, var("p"), var("q")),
        unary(ast::UnaryNumericOp::Sqrt, var("p")),
        binop(ast::BinaryNumericOp::Pow, var("p"), lit(2)),
        sig(var("p"), u_nat()),
        app(lam("x", add(bvar(0), lit(1)), u_nat()), var("q")),
        fold_axes(OverloadedFoldOp::Sum, var("A"), std::vector<uint64_t>{0, 1}),
    };
    for (const UExprBox& e : cases) {
        TExprBox typed = checked(e);
        if (!typed.get()) continue;
        UExprBox in = ast::erase_types(typed);
        UExprBox back = round_trip(typed);
        if (!back.get()) continue;
        EXPECT_EQ(*back, *in) << ast::to_string(in) << "\n came back as " << ast::to_string(back);
        TExprBox typed_back = checked(back);
        if (typed_back.get()) {
            EXPECT_EQ(typing::type_annotation(typed_back), typing::type_annotation(typed)) << ast::to_string(in);
        }
    }
}

// The changes that no random expression shows: integers beyond 2^53 come back
// as the float holds them, a tensor fold without axes as the numeric fold, and
// a dangling bound variable as the free variable of its mangled name.
TEST(ExpressionTermRoundTrip, FixedChanges) {
    using ast::OverloadedFoldOp;
    struct Case {
        TExprBox in;
        UExprBox want;
    };
    Case cases[] = {
        {checked(lit(9007199254740993)), lit(9007199254740992)},
        {checked(add(lit(-9007199254740993), flit(-4.0))), add(lit(-9007199254740992), lit(-4))},
        {checked(fold_axes(OverloadedFoldOp::Max, var("A"), std::nullopt)), fold(OverloadedFoldOp::Max, var("A"))},
        {checked(fold_axes(OverloadedFoldOp::Sum, var("A"), std::vector<uint64_t>{1})),
         fold_axes(OverloadedFoldOp::Sum, var("A"), std::vector<uint64_t>{1})},
        {node(TExpr::BVar{ast::BoundVar{4, 3}, with_type(t_nat())}), var("__dangling_bvar_3_0_0")},
    };
    for (const Case& c : cases) {
        if (!c.in.get()) continue;
        UExprBox back = round_trip(c.in);
        if (back.get()) {
            EXPECT_EQ(*back, *c.want) << ast::to_string(back);
        }
    }
}

// Forward then back gives the checked expression with its types dropped, except
// that integral float literals come back as integers and streams come back as
// maps of lambdas over sources rebuilt from conditions. Outside the streams the
// two are equal, every stream comes back as a map of a lambda or unchanged, and the
// expression that comes back checks to the type of the normalised input (to the
// input's own type where no float literal changed). The rebuilt streams are no
// fixed point: their definitions come back as flat maps over one-element lists,
// which a second trip turns into further conditions.
TEST(ExpressionTermRoundTrip, RandomExpressionsComeBackUpToTheListedChanges) {
    int streams = 0, floats = 0, binders = 0;
    for (uint64_t seed : {3u, 17u, 40u}) {
        test::RandomModelExprs gen(seed);
        for (int k = 0; k < 100; ++k) {
            UExprBox e = gen.expr(4);
            TExprBox typed = checked(e);
            if (!typed.get()) continue;
            UExprBox in = ast::erase_types(typed);
            UExprBox back = round_trip(typed);
            if (!back.get()) continue;
            const std::string what = ast::to_string(in) + "\n came back as " + ast::to_string(back);
            std::vector<UExprBox> streams_in, streams_back;
            EXPECT_EQ(*normalised(back, true, &streams_back), *normalised(in, true, &streams_in)) << what;
            // A stream comes back as a map of a lambda, or unchanged where the
            // forward conversion kept it as a call.
            for (size_t i = 0; i < streams_back.size() && i < streams_in.size(); ++i) {
                const auto* m = streams_back[i]->inner.get_if<UExpr::Map>();
                if (!(m && m->func->inner.get_if<UExpr::Lam>())) {
                    EXPECT_EQ(*streams_back[i], *normalised(streams_in[i], false)) << what;
                }
            }
            TExprBox typed_back = checked(back);
            TExprBox typed_want = checked(normalised(in, false));
            if (!typed_back.get() || !typed_want.get()) continue;
            EXPECT_EQ(typing::type_annotation(typed_back), typing::type_annotation(typed_want)) << what;
            if (*normalised(in, false) == *in)
                EXPECT_EQ(typing::type_annotation(typed_back), typing::type_annotation(typed)) << what;
            else
                ++floats;
            if (!streams_in.empty()) {
                ++streams;
                continue;
            }
            EXPECT_EQ(*back, *normalised(in, false)) << what;
            if (ast::to_string(in).find("lambda") != std::string::npos) ++binders;
        }
    }
    // Every kind of case is met often.
    EXPECT_GT(streams, 50);
    EXPECT_GT(floats, 20);
    EXPECT_GT(binders, 15);
}

}  // namespace
}  // namespace tovelin::engine::to_term_test
