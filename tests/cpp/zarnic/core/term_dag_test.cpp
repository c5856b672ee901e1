// The term store: interning, order, printing and conversion to and from expressions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/internal_error.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::zarnic::term_dag_test {
namespace {

Literal I(int64_t v) { return Literal::integer(v); }
Literal F(double v) { return Literal::floating(v); }
Literal S(std::string v) { return Literal::string(std::move(v)); }

TEST(TermDag, EqualNodesAreStoredOnce) {
    TermDag d;
    TermId a = d.var("a");
    TermId five = d.lit(I(5));
    TermId fa = d.app("f", {a, five});
    EXPECT_EQ(d.size(), 3u);
    EXPECT_EQ(d.var("a"), a);
    EXPECT_EQ(d.lit(I(5)), five);
    EXPECT_EQ(d.app("f", {a, five}), fa);
    EXPECT_EQ(d.size(), 3u);
    // A Var and an App without children of the same name are different nodes,
    // and so are the children in another order.
    EXPECT_NE(d.app("a", {}), a);
    EXPECT_NE(d.app("f", {five, a}), fa);
    EXPECT_EQ(d.size(), 5u);
    // Ids are issued in order, children before parents.
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(fa, 2u);
    EXPECT_EQ(d.find_app("f", std::vector<TermId>{a, five}), fa);
    EXPECT_EQ(d.find_var("zz"), std::nullopt);
    EXPECT_EQ(d.find_lit(I(6)), std::nullopt);
    EXPECT_EQ(d.size(), 5u);
}

TEST(TermDag, HeadsGivenByTextAgainAndAgainAreTheirOwn) {
    TermDag d;
    const TermId a = d.var("a");
    // One buffer rewritten between calls: each head is the text it holds then.
    std::string head = "set-of";
    const TermId first = d.app(head, {a});
    EXPECT_EQ(d.app(head, {a}), first);
    head[5] = 'x';
    const TermId other = d.app(head, {a});
    EXPECT_NE(other, first);
    EXPECT_EQ(d.name(other), "set-ox");
    head = "set-o";
    EXPECT_EQ(d.name(d.app(head, {a})), "set-o");
    EXPECT_EQ(d.app("set-of", {a}), first);
    EXPECT_EQ(d.var("set-of"), d.var(std::string("set-") + "of"));
    EXPECT_EQ(d.name(d.var("set-of")), "set-of");
    EXPECT_EQ(d.find_app("set-ox", std::vector<TermId>{a}), other);
    EXPECT_EQ(d.size(), 5u);
}

TEST(TermDag, FloatsInternAsNumbersWithOneNaN) {
    TermDag d;
    TermId zero = d.lit(F(0.0));
    EXPECT_EQ(d.lit(F(-0.0)), zero);
    EXPECT_EQ(d.to_string(zero), "0.0");  // the first one stored is kept
    TermId nan = d.lit(F(std::nan("")));
    EXPECT_EQ(d.lit(F(-std::numeric_limits<double>::quiet_NaN())), nan);
    EXPECT_NE(d.lit(I(0)), zero);
    EXPECT_EQ(d.size(), 3u);
}

TEST(TermDag, ChildrenTakenFromTheStoreItself) {
    TermDag d;
    TermId a = d.var("a"), b = d.var("b");
    TermId f = d.app("f", {a, b});
    // Children read from the store's own arena while it grows.
    for (int i = 0; i < 100; ++i) d.app(std::string("g").append(std::to_string(i)), d.children(f));
    EXPECT_EQ(d.to_string(d.app("g99", d.children(f))), "(g99 a b)");
    EXPECT_EQ(d.size(), 103u);
}

// Every kind of node interned while the index grows many times over (each new
// node probed once and stored where the probe ended), half of the calls'
// children read from the store's own arena: asked again, every node gives the
// id it was given first, and nothing is stored twice.
TEST(TermDag, NodesMadeWhileTheIndexGrowsAreFoundAgain) {
    TermDag d;
    std::vector<TermId> made;
    auto make = [&](int i) {
        switch (i % 4) {
            case 0: return d.lit(I(i));
            case 1: return d.var("v" + std::to_string(i));
            case 2: return d.app("f", {made[static_cast<size_t>(i - 1)], made[static_cast<size_t>(i - 2)]});
            default: return d.app("g", d.children(made[static_cast<size_t>(i - 1)]));
        }
    };
    constexpr int kNodes = 20000;
    for (int i = 0; i < kNodes; ++i) made.push_back(make(i));
    ASSERT_EQ(d.size(), static_cast<size_t>(kNodes));
    for (int i = 0; i < kNodes; ++i) EXPECT_EQ(made[static_cast<size_t>(i)], static_cast<TermId>(i));
    for (int i = 0; i < kNodes; ++i) ASSERT_EQ(make(i), made[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(d.size(), static_cast<size_t>(kNodes));
    EXPECT_EQ(d.find_app("g", d.children(made[kNodes - 2])), made[kNodes - 1]);
    EXPECT_EQ(d.to_string(made[7]), "(g v5 4)");
}

// A store given room ahead fills it and grows past it; every node is found
// by its parts in each state, and nodes never stored are found by none.
TEST(TermDag, ReservedRoomFilledAndOutgrownKeepsEveryNodeAndNoOther) {
    struct Case {
        size_t reserved;
        int nodes;
    };
    for (const Case c : {Case{0, 1}, Case{0, 5000}, Case{12, 12}, Case{12, 13}, Case{4096, 3000},
                         Case{4096, 4096}, Case{4096, 9000}}) {
        TermDag d;
        d.reserve(c.reserved);
        EXPECT_FALSE(d.find_lit(I(0)).has_value());
        std::vector<TermId> made;
        for (int i = 0; i < c.nodes; ++i) {
            const TermId leaf = d.lit(F(0.5 * i));
            made.push_back(leaf);
            made.push_back(d.app("h", {leaf, made[made.size() / 2]}));
        }
        ASSERT_EQ(d.size(), made.size()) << c.reserved << " " << c.nodes;
        for (size_t k = 0; k < made.size(); ++k) ASSERT_EQ(made[k], static_cast<TermId>(k)) << k;
        for (int i = 0; i < c.nodes; ++i) {
            const size_t k = 2 * static_cast<size_t>(i);
            ASSERT_EQ(d.find_lit(F(0.5 * i)), made[k]) << i;
            ASSERT_EQ(d.find_app("h", d.children(made[k + 1])), made[k + 1]) << i;
            EXPECT_FALSE(d.find_lit(F(0.5 * i + 0.25)).has_value()) << i;
            const std::vector<TermId> swapped{made[k + 1], made[k]};
            EXPECT_FALSE(d.find_app("h", swapped).has_value()) << i;
        }
        EXPECT_FALSE(d.find_lit(I(0)).has_value());
        EXPECT_EQ(d.size(), made.size());
    }
}

// Parents of the node stored last are stored without a look at the index,
// which takes them some nodes later: each is found again at once (by intern
// and by find), after the next ones have pushed it into the index, and
// across the index's growth, whatever room was made ahead; ids stay in
// order and nothing is stored twice.
TEST(TermDag, ParentsOfTheNewestNodeAreFoundAtEveryStep) {
    for (const size_t reserved : {size_t{0}, size_t{16}, size_t{40}, size_t{3000}}) {
        TermDag d;
        d.reserve(reserved);
        std::vector<TermId> made;
        for (int i = 0; i < 2000; ++i) {
            const TermId leaf = d.lit(I(i));
            const TermId p = d.app("p", {leaf});
            const TermId q = d.app("q", {p, leaf});
            // q's parent in turn; then the same nodes asked for again, while
            // their words may still wait to enter the index.
            const TermId r = d.app("r", {q, q});
            ASSERT_EQ(d.app("p", {leaf}), p) << reserved << " " << i;
            ASSERT_EQ(d.app("q", {p, leaf}), q) << reserved << " " << i;
            ASSERT_EQ(d.find_app("r", std::vector<TermId>{q, q}), r) << reserved << " " << i;
            ASSERT_FALSE(d.find_app("q", std::vector<TermId>{leaf, p}).has_value());
            made.insert(made.end(), {leaf, p, q, r});
            ASSERT_EQ(d.size(), made.size()) << reserved << " " << i;
            // A node of ten steps before, long out of the pending ones.
            if (i >= 10) {
                const size_t k = made.size() - 44;
                ASSERT_EQ(d.app("r", {made[k + 2], made[k + 2]}), made[k + 3]) << reserved << " " << i;
            }
        }
        for (size_t k = 0; k < made.size(); ++k) ASSERT_EQ(made[k], static_cast<TermId>(k));
        for (size_t k = 0; k < made.size(); k += 4) {
            ASSERT_EQ(d.find_lit(d.literal(made[k])), made[k]);
            ASSERT_EQ(d.find_app("p", std::vector<TermId>{made[k]}), made[k + 1]);
            ASSERT_EQ(d.find_app("q", std::vector<TermId>{made[k + 1], made[k]}), made[k + 2]);
            ASSERT_EQ(d.find_app("r", std::vector<TermId>{made[k + 2], made[k + 2]}), made[k + 3]);
        }
        EXPECT_EQ(d.size(), made.size());
    }
}

// Chains of parents of the newest node, each as deep as the pending ones or
// deeper, over leaves of every kind: after each link every link so far is
// found again by intern and by find, room is made ahead (with and without
// growth) and the store is moved while parents are pending, and a second
// chain over the same leaves meets each node again instead of storing it.
TEST(TermDag, ChainsOfNewestParentsAreFoundAcrossRoomAndMoves) {
    struct Case {
        int depth;
        size_t reserve_at;  // link after which room is made for `room` more nodes
        size_t room;
        size_t move_at;  // link after which the store is moved
    };
    for (const Case c : {Case{15, 3, 2, 7}, Case{16, 15, 400, 15}, Case{17, 16, 0, 16}, Case{40, 5, 100000, 33},
                         Case{300, 200, 7, 17}}) {
        TermDag d;
        const std::vector<TermId> leaves{d.lit(I(-3)), d.lit(S("s")), d.var("x"), d.lit(F(-0.0)), d.lit(F(std::nan("")))};
        std::vector<TermId> chain{leaves[0]};
        auto link = [&](TermDag& dag, size_t k, TermId below) {
            const TermId leaf = leaves[k % leaves.size()];
            return k % 3 == 0 ? dag.app("f", {below}) : k % 3 == 1 ? dag.app("g", {leaf, below, leaf}) : dag.app("h", {below, below});
        };
        auto children_of = [&](size_t k, TermId below) -> std::vector<TermId> {
            const TermId leaf = leaves[k % leaves.size()];
            if (k % 3 == 0) return {below};
            if (k % 3 == 1) return {leaf, below, leaf};
            return {below, below};
        };
        const std::string_view heads[] = {"f", "g", "h"};
        for (size_t k = 1; k <= static_cast<size_t>(c.depth); ++k) {
            const size_t before = d.size();
            chain.push_back(link(d, k, chain.back()));
            ASSERT_EQ(chain.back(), static_cast<TermId>(before)) << c.depth << " " << k;
            if (k == c.reserve_at) d.reserve(d.size() + c.room);
            if (k == c.move_at) {
                TermDag moved(std::move(d));
                d = std::move(moved);
            }
            for (size_t j = 1; j <= k; ++j) {
                ASSERT_EQ(d.find_app(heads[j % 3], children_of(j, chain[j - 1])), chain[j]) << c.depth << " " << k << " " << j;
                ASSERT_EQ(link(d, j, chain[j - 1]), chain[j]) << c.depth << " " << k << " " << j;
            }
            ASSERT_EQ(d.size(), leaves.size() + k) << c.depth << " " << k;
            ASSERT_EQ(d.find_lit(F(0.0)), leaves[3]);
            ASSERT_EQ(d.find_var("x"), leaves[2]);
        }
        // The same chain again, from its leaf up: nothing new.
        TermId below = leaves[0];
        for (size_t k = 1; k <= static_cast<size_t>(c.depth); ++k) {
            below = link(d, k, below);
            ASSERT_EQ(below, chain[k]) << c.depth << " " << k;
        }
        // A chain over another leaf is new at every link, and found as made.
        below = leaves[1];
        for (size_t k = 1; k <= static_cast<size_t>(c.depth); ++k) {
            const size_t before = d.size();
            below = link(d, k, below);
            ASSERT_EQ(below, static_cast<TermId>(before)) << c.depth << " " << k;
            ASSERT_EQ(d.find_app(heads[k % 3], d.children(below)), below);
        }
        EXPECT_EQ(d.size(), leaves.size() + 2 * static_cast<size_t>(c.depth));
        EXPECT_FALSE(d.find_app("f", std::vector<TermId>{below + 1}).has_value());
    }
}

// Random nodes, many of them met again, against a map from each node's parts
// to the id it was first given: enough distinct nodes that some share the 32
// bits of hash the index keeps beside their ids, so those must be told apart
// by their parts. Ids are issued in order of first meeting, room made
// ahead along the way included.
TEST(TermDag, RandomNodesAgreeWithAMapOfTheirParts) {
    std::mt19937_64 rng(107);
    TermDag d;
    std::map<std::string, TermId> reference;
    std::vector<TermId> made;
    auto key_of_children = [](std::string key, const std::vector<TermId>& children) {
        for (TermId c : children) key += "," + std::to_string(c);
        return key;
    };
    for (int step = 0; step < 400000; ++step) {
        // Room made now and then, some of it past what the index already has.
        if (step % 40000 == 39999) d.reserve(d.size() + rng() % 60000);
        std::string key;
        TermId got = 0;
        const uint64_t r = rng();
        switch (r % 5) {
            case 0: {
                const int64_t v = static_cast<int64_t>(rng() % 100000) - 50000;
                key = "i" + std::to_string(v);
                got = d.lit(I(v));
                break;
            }
            case 1: {
                // -0.0 is 0.0; every NaN is one.
                const uint64_t k = rng() % 50000;
                const double v = k == 0 ? -0.0 : k == 1 ? std::nan("7") : k == 2 ? std::nan("") : 0.25 * static_cast<double>(k);
                key = k == 0 ? "f0" : k <= 2 ? "fnan" : "f" + std::to_string(k);
                got = d.lit(F(v));
                if (k == 0) {
                    EXPECT_EQ(d.find_lit(F(0.0)), got);
                }
                break;
            }
            case 2: {
                const std::string name = "n" + std::to_string(rng() % 50000);
                key = "s" + name;
                got = d.lit(S(name));
                break;
            }
            case 3: {
                const std::string name = "n" + std::to_string(rng() % 50000);
                key = "v" + name;
                got = d.var(name);
                break;
            }
            default: {
                if (made.empty()) continue;
                const std::string head = "h" + std::to_string(rng() % 4);
                std::vector<TermId> children(rng() % 4);
                // Children mostly among the latest nodes, so that parents recur.
                for (TermId& c : children) c = made[made.size() - 1 - rng() % std::min<size_t>(made.size(), 64)];
                key = key_of_children("a" + head + "/" + std::to_string(children.size()), children);
                got = d.app(head, children);
                break;
            }
        }
        auto [it, fresh] = reference.try_emplace(key, static_cast<TermId>(reference.size()));
        ASSERT_EQ(got, it->second) << key << (fresh ? " (new)" : " (met again)");
        if (fresh) made.push_back(got);
    }
    ASSERT_EQ(d.size(), reference.size());
    ASSERT_GT(d.size(), size_t{200000});
    // Every node is found again by its parts, and nodes never made are not.
    for (TermId id = 0; id < d.size(); ++id) {
        switch (d.kind(id)) {
            case TermDag::Kind::Lit: ASSERT_EQ(d.find_lit(d.literal(id)), id); break;
            case TermDag::Kind::Var: ASSERT_EQ(d.find_var(d.name(id)), id); break;
            case TermDag::Kind::App: {
                const std::vector<TermId> children(d.children(id).begin(), d.children(id).end());
                ASSERT_EQ(d.find_app(d.name(id), children), id);
                std::vector<TermId> other = children;
                other.push_back(id);
                const std::string other_key =
                    key_of_children("a" + std::string(d.name(id)) + "/" + std::to_string(other.size()), other);
                if (!reference.contains(other_key)) {
                    ASSERT_FALSE(d.find_app(d.name(id), other).has_value());
                }
                break;
            }
        }
    }
    EXPECT_FALSE(d.find_lit(I(50000)).has_value());
    EXPECT_FALSE(d.find_lit(S("n50000")).has_value());
    EXPECT_FALSE(d.find_var("n50000").has_value());
    EXPECT_EQ(d.size(), reference.size());
}

TEST(TermDag, Printing) {
    TermDag d;
    TermId a = d.var("a");
    struct Case {
        TermId id;
        std::string text;
    };
    Case cases[] = {
        {d.app("f", {}), "(f)"},
        {d.app("f", {a, a}), "(f a a)"},
        {d.lit(S("a\"b\\c")), "\"a\\\"b\\\\c\""},
        {d.lit(S("x\ny")), "\"x\ny\""},
        {d.lit(F(1e20)), "100000000000000000000"},
        {d.lit(F(1e18)), "1000000000000000000.0"},
        {d.lit(F(-0.0)), "-0.0"},
        {d.lit(F(2.5)), "2.5"},
        {d.lit(F(-std::numeric_limits<double>::infinity())), "-inf"},
        {d.lit(Literal::boolean(true)), "true"},
        {d.lit(Literal::unit()), "()"},
        {d.lit(I(-7)), "-7"},
        {d.app("g", {d.app("h", {a, d.lit(I(1))}), d.app("h", {a, d.lit(I(1))}), d.var("b")}), "(g (h a 1) (h a 1) b)"},
    };
    for (const Case& c : cases) EXPECT_EQ(d.to_string(c.id), c.text);
}

TEST(TermDag, DeepTermsNeedNoCallStack) {
    TermDag d;
    TermId list = d.app("Nil", {});
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) list = d.app("Cons", {d.lit(I(i % 3)), list});
    std::string text = d.to_string(list);
    EXPECT_EQ(text.size(), static_cast<size_t>(depth) * 9 + 5);
    EXPECT_EQ(text.substr(0, 18), "(Cons 0 (Cons 2 (C");
    EXPECT_EQ(d.compare_terms(list, list), std::strong_ordering::equal);
    TermId other = d.app("Cons", {d.lit(I(0)), d.app("Nil", {})});
    for (int i = 1; i < depth; ++i) other = d.app("Cons", {d.lit(I(i % 3)), other});
    EXPECT_EQ(d.compare_terms(other, list), std::strong_ordering::equal);
    EXPECT_EQ(other, list);
    Expr e = d.term_to_expr(list, RuleSpan());
    EXPECT_EQ(d.expr_to_term(e), list);
}

TEST(TermDag, TotalOrder) {
    TermDag d;
    TermId nine = d.lit(I(9)), one = d.lit(I(1));
    struct Case {
        TermId a, b;
        std::strong_ordering want;
    };
    Case cases[] = {
        {nine, nine, std::strong_ordering::equal},
        {d.lit(I(5)), d.lit(F(0.0)), std::strong_ordering::less},
        {d.lit(F(0.0)), d.lit(S("")), std::strong_ordering::less},
        {d.lit(S("zz")), d.lit(Literal::boolean(false)), std::strong_ordering::less},
        {d.lit(Literal::boolean(false)), d.lit(Literal::boolean(true)), std::strong_ordering::less},
        {d.lit(Literal::boolean(true)), d.lit(Literal::unit()), std::strong_ordering::less},
        {d.lit(I(-3)), one, std::strong_ordering::less},
        {d.lit(F(std::nan(""))), d.lit(F(std::numeric_limits<double>::infinity())), std::strong_ordering::greater},
        {d.lit(F(-1.5)), d.lit(F(-0.5)), std::strong_ordering::less},
        {d.lit(S("ab")), d.lit(S("abc")), std::strong_ordering::less},
        {d.lit(S("b")), d.lit(S("abc")), std::strong_ordering::greater},
        {d.lit(Literal::unit()), d.var("a"), std::strong_ordering::less},
        {d.var("z"), d.app("a", {}), std::strong_ordering::less},
        {d.var("a"), d.var("ab"), std::strong_ordering::less},
        {d.app("f", {nine}), d.app("f", {one, one}), std::strong_ordering::less},
        {d.app("g", {}), d.app("f", {one, one}), std::strong_ordering::greater},
        {d.app("f", {one, nine}), d.app("f", {nine, one}), std::strong_ordering::less},
        {d.app("f", {d.app("g", {one}), nine}), d.app("f", {d.app("g", {one}), one}), std::strong_ordering::greater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(d.to_string(c.a) + " vs " + d.to_string(c.b));
        EXPECT_EQ(d.compare_terms(c.a, c.b), c.want);
        EXPECT_EQ(d.compare_terms(c.b, c.a), 0 <=> (c.want <=> 0));
    }
}

TEST(TermDag, ForeignIdsAreBrokenInvariants) {
    TermDag d;
    TermId a = d.var("a");
    EXPECT_THROW(d.kind(a + 1), InternalError);
    EXPECT_THROW(d.to_string(7), InternalError);
    EXPECT_THROW(d.compare_terms(a, 7), InternalError);
    EXPECT_THROW(d.literal(a), InternalError);
    EXPECT_EQ(d.size(), 1u);
}

TEST(TermDag, ConversionToAndFromExpressions) {
    TermDag d;
    TermId x = d.app("g", {d.var("a"), d.lit(S("s"))});
    TermId root = d.app("f", {x, x, d.lit(F(1.0))});
    RuleSpan span = RuleSpan::host("model.py", 3, 4);
    Expr e = d.term_to_expr(root, span);
    EXPECT_EQ(expr_text(e), "(f (g a \"s\") (g a \"s\") 1.0)");
    ASSERT_TRUE(e.is_call());
    EXPECT_EQ(e.args()[0], e.args()[1]);
    EXPECT_EQ(e.args()[0].args()[0].span().kind(), RuleSpan::Kind::Host);
    EXPECT_EQ(e.args()[2].literal().kind(), Literal::Kind::Float);
    size_t before = d.size();
    EXPECT_EQ(d.expr_to_term(e), root);
    EXPECT_EQ(d.size(), before);
    Expr fresh = Expr::call(RuleSpan(), "h", {Expr::var(RuleSpan(), "q"), Expr::call(RuleSpan(), "k", {})});
    EXPECT_EQ(d.to_string(d.expr_to_term(fresh)), "(h q (k))");
}

TEST(TermDag, SharedSubtermsPrintedWithLets) {
    TermDag d;
    TermId big = d.app("g", {d.app("h", {d.var("a")}), d.var("b")});  // tree size 4
    TermId small = d.app("g", {d.app("h", {d.var("a")})});            // tree size 3
    SymbolGen names("");
    EXPECT_EQ(term_text_with_lets(d, names, d.app("f", {big, big})), "(let t (g (h a) b))\n\n(f t t)");
    EXPECT_EQ(term_text_with_lets(d, names, d.app("f", {small, small})), "\n(f (g (h a)) (g (h a)))");
}

TEST(TermDag, ProofBindingNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"=", "prop"},     {"Sym", "prf"},   {"Fiat", "prf"}, {"Rule", "prf"},  {"Eval", "prf"},
        {"Merge", "prf"},  {"Trans", "prf"}, {"Congr", "prf"}, {"ContainerNormalize", "prf"},
        {"sym", "t"},      {"Add", "t"},     {"==", "t"},
    };
    for (const auto& [head, prefix] : cases) EXPECT_EQ(proof_name_prefix(head), prefix) << head;
    // Shared proof steps are bound under their own bases.
    TermDag d;
    TermId step = d.app("Trans", {d.app("Sym", {d.var("p")}), d.var("q")});
    TermId eq = d.app("=", {d.app("f", {d.var("a"), d.var("b")}), d.var("c")});
    SymbolGen names("");
    EXPECT_EQ(term_text_with_lets_named(d, names, d.app("Congr", {step, step, eq, eq}), proof_name_prefix),
              "(let prf (Trans (Sym p) q))\n(let prop (= (f a b) c))\n\n(Congr prf prf prop prop)");
}

TEST(TermDag, TermListsText) {
    TermDag d;
    std::vector<std::vector<TermId>> lists = {{d.app("f", {d.lit(I(1))}), d.var("x")}, {}};
    EXPECT_EQ(term_lists_text(d, lists), "(\n   (\n      (f 1)\n      x\n   )\n   (\n   )\n)\n");
    EXPECT_EQ(term_lists_text(d, {}), "(\n)\n");
}

TEST(TermDag, DiagnosticForm) {
    TermDag d;
    EXPECT_EQ(debug_text(d), "TermDag { nodes: [] }");
    d.app("f", {d.lit(I(-1)), d.lit(S("a\"b")), d.var("x"), d.lit(F(2.5)), d.lit(Literal::boolean(true)),
                d.lit(Literal::unit())});
    EXPECT_EQ(debug_text(d),
              "TermDag { nodes: [Lit(Int(-1)), Lit(String(\"a\\\"b\")), Var(\"x\"), Lit(Float(2.5)), "
              "Lit(Bool(true)), Lit(Unit), App(\"f\", [0, 1, 2, 3, 4, 5])] }");
}

}  // namespace
}  // namespace tovelin::zarnic::term_dag_test
