// Tests of proof-term parsing, proof output and local proof simplification.
#include "zarnic/core/proofs/proof_format.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/internal_error.h"

namespace tovelin::zarnic::core::proof_format_test {
namespace {

//! The proof vocabulary as an e-graph draws it: the reserved prefix and the word.
RawProofTable::Names encoding_names() {
    // Slot i gets the word at kEncodingNameBases[i] with "@" in front, so the array order has to
    // follow that table. The ProofTerms helper adds the same "@" to its heads, which is how its
    // terms match these names.
    RawProofTable::Names names;
    for (size_t i = 0; i < kEncodingNameCount; ++i) names[i] = "@" + std::string(kEncodingNameBases[i]);
    return names;
}

// Builds proof terms by hand in one TermDag. A RawProofTable made from this dag reads the same
// term ids, so ids returned here can be compared directly with the ids the table holds.
struct ProofTerms {
    TermDag dag;
    TermId wrap(TermId t) { return dag.app("@AstE", {t}); }
    TermId node(std::string_view word, std::initializer_list<TermId> children) {
        return dag.app("@" + std::string(word), children);
    }
    TermId fiat(TermId a, TermId b) { return node("Fiat", {wrap(a), wrap(b)}); }
    TermId list(std::initializer_list<TermId> proofs) {
        // The list is built from its tail, hence the reverse walk: {p, q} becomes (@PCons p
        // (@PCons q (@PNil))), which keeps the proofs in the order given. An empty list is just
        // (@PNil).
        TermId l = node("PNil", {});
        for (auto it = std::rbegin(proofs); it != std::rend(proofs); ++it) l = node("PCons", {*it, l});
        return l;
    }
    TermId str(std::string s) { return dag.lit(Literal::string(std::move(s))); }
    TermId num(int64_t v) { return dag.lit(Literal::integer(v)); }
};

TEST(ProofTermParsing, SharedSubProofsAreParsedOnce) {
    ProofTerms p;
    const TermId a = p.dag.app("a", {}), b = p.dag.app("b", {});
    const TermId f = p.fiat(a, b);
    const TermId sym = p.node("Sym", {f});
    // Both f and sym occur twice below this term, once directly and once through the inner Trans,
    // so a parser that made one entry per use would end up with more than four.
    const TermId trans = p.node("Trans", {sym, p.node("Trans", {f, sym})});
    RawProofTable table(p.dag, encoding_names());
    const RawProofId root = table.parse_proof_term(trans);
    // Fiat, Sym, the inner Trans and the outer Trans, in the order parsing finished them.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table.get(RawProofId(0)).step, ProofStep::Fiat);
    // The parsed side is the whole (@AstE (a)) term; parsing leaves the wrapper on.
    EXPECT_EQ(table.get(RawProofId(0)).lhs, p.wrap(a));
    EXPECT_EQ(table.get(RawProofId(1)).step, ProofStep::Sym);
    EXPECT_EQ(table.get(RawProofId(1)).first, RawProofId(0));
    EXPECT_EQ(root, RawProofId(3));
    EXPECT_EQ(table.get(root).first, RawProofId(1));
    EXPECT_EQ(table.get(root).second, RawProofId(2));
    // term_of leads back to the very term that was parsed. Parsing the root or a sub-proof again
    // returns the id it already has, and the table does not grow.
    EXPECT_EQ(table.term_of(root), trans);
    EXPECT_EQ(table.parse_proof_term(trans), root);
    EXPECT_EQ(table.parse_proof_term(f), RawProofId(0));
    EXPECT_EQ(table.size(), 4u);
}

TEST(ProofTermParsing, RulesCongruenceAndLists) {
    ProofTerms p;
    const TermId a = p.dag.app("a", {});
    const TermId f = p.fiat(a, a);
    RawProofTable table(p.dag, encoding_names());
    EXPECT_TRUE(table.parse_proof_list(p.list({})).empty());
    // This parse gives f the id 0. Later terms in the test refer to f again, so their expected ids
    // build on it: axiom becomes 1 as the first new premise of rule.
    EXPECT_EQ(table.parse_proof_list(p.list({f})), std::vector<RawProofId>{RawProofId(0)});

    const TermId axiom = p.node("Rule", {p.str("axiom"), p.list({}), p.wrap(a), p.wrap(a)});
    const TermId rule = p.node("Rule", {p.str("r"), p.list({f, axiom, f}), p.wrap(a), p.wrap(a)});
    const RawProof& r = table.get(table.parse_proof_term(rule));
    EXPECT_EQ(r.name, "r");
    // A premise used twice stays twice in the list, although the table holds it once: {f, axiom,
    // f} gives ids 0, 1, 0. The checks on r all come before the next parse, so they do not rely on
    // the reference outliving growth of the table.
    EXPECT_EQ(r.premises, (std::vector<RawProofId>{RawProofId(0), RawProofId(1), RawProofId(0)}));
    EXPECT_TRUE(table.get(RawProofId(1)).premises.empty());

    // In the term the index stands between the two proofs. Parsing takes it as it is: the axiom
    // proves a = a, where a has no children, and index 2 is still accepted.
    const RawProof& c = table.get(table.parse_proof_term(p.node("Congr", {axiom, p.num(2), f})));
    EXPECT_EQ(c.step, ProofStep::Congr);
    EXPECT_EQ(c.first, RawProofId(1));
    EXPECT_EQ(c.index, 2u);
    EXPECT_EQ(c.second, RawProofId(0));
    // Merge carries the function name first, then its two proofs, then the wrapped term. Both
    // proofs were parsed earlier, so they come back as ids 0 and 1.
    const RawProof& m = table.get(table.parse_proof_term(p.node("Merge", {p.str("f"), f, axiom, p.wrap(a)})));
    EXPECT_EQ(m.name, "f");
    EXPECT_EQ(m.first, RawProofId(0));
    EXPECT_EQ(m.second, RawProofId(1));
    EXPECT_EQ(table.get(table.parse_proof_term(p.node("Eval", {}))).step, ProofStep::Eval);
}

TEST(ProofTermParsing, DeepChainsUseNoRecursion) {
    ProofTerms p;
    const TermId a = p.dag.app("a", {});
    TermId proof = p.fiat(a, a);
    // Each pass adds one Sym around the last, so with the Fiat at the bottom there are 200001
    // distinct proofs. One call frame per level could exhaust the stack.
    for (int i = 0; i < 200000; ++i) proof = p.node("Sym", {proof});
    RawProofTable table(p.dag, encoding_names());
    table.parse_proof_term(proof);
    EXPECT_EQ(table.size(), 200001u);
}

TEST(ProofTermParsing, MalformedTermsAreBrokenInvariants) {
    struct Case {
        const char* what;
        TermId term;
        // Compared with the exception text as a whole, so a change of wording in the parser has to
        // be made here too.
        std::string message;
    };
    ProofTerms p;
    const TermId a = p.dag.app("a", {});
    const TermId f = p.fiat(a, a);
    const TermId x = p.dag.var("x");
    // The cases cover wrong heads, wrong argument counts and wrong literal kinds. The float 2.0 is
    // refused as an index although it is a whole number, and the last case shows that a bad term
    // below a well-formed root is reported by the child's own head.
    const std::vector<Case> cases = {
        {"literal root", p.num(3), "Expected proof term to be an app, got Lit(Int(3)). Proof parsing assumes valid proofs."},
        {"unprefixed head", p.dag.app("Fiat", {a, a}),
         "Unrecognized proof term head: Fiat. Proof parsing assumes valid proofs."},
        {"list as proof", p.list({}), "Unrecognized proof term head: @PNil. Proof parsing assumes valid proofs."},
        {"fiat arity", p.node("Fiat", {a}), "fiat constructor should have 2 args"},
        {"eval arity", p.node("Eval", {f}), "eval constructor should have no args"},
        {"sym arity", p.node("Sym", {f, f}), "sym constructor should have 1 arg"},
        {"negative index", p.node("Congr", {f, p.num(-1), f}),
         "expected non-negative integer literal for congruence index, got Lit(Int(-1))"},
        {"float index", p.node("Congr", {f, p.dag.lit(Literal::floating(2.0)), f}),
         "expected non-negative integer literal for congruence index, got Lit(Float(2.0))"},
        {"rule name variable", p.node("Rule", {x, p.list({}), a, a}),
         "expected string literal in proof term, got Var(\"x\"). Proof parsing expects valid proofs."},
        {"list of another head", p.node("Rule", {p.str("r"), f, a, a}),
         "expected proof list constructor, got @Fiat. Proof parsing assumes valid proofs."},
        {"list variable", p.node("Rule", {p.str("r"), x, a, a}),
         "expected proof list, got Var(\"x\"). Proof parsing assumes valid proofs."},
        {"pnil arity", p.node("Rule", {p.str("r"), p.node("PNil", {f}), a, a}), "pnil should not have arguments"},
        {"pcons arity", p.node("Rule", {p.str("r"), p.node("PCons", {f}), a, a}), "pcons should have 2 arguments"},
        {"bad child", p.node("Trans", {f, a}), "Unrecognized proof term head: a. Proof parsing assumes valid proofs."},
    };
    for (const Case& c : cases) {
        // A new table for each case keeps entries left by a parse that threw out of the next case.
        RawProofTable table(p.dag, encoding_names());
        try {
            table.parse_proof_term(c.term);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << c.what << ": parsed";
        } catch (const InternalError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(ProofTermParsing, AstWrappers) {
    TermDag dag;
    const TermId a = dag.app("a", {});
    EXPECT_EQ(unwrap_ast(dag, dag.app("@AstE", {a})), a);
    EXPECT_THROW(unwrap_ast(dag, dag.var("v")), InternalError);
    try {
        unwrap_ast(dag, dag.app("@AstE", {a, a}));
        ADD_FAILURE();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "ast wrapper should have exactly one child, got 2");
    }
}

//! A store over the terms a, b, c, (g (a)), (g (b)).
struct SmallStore {
    ProofStore store;
    TermId a, b, c, ga, gb;
    // Children are created before the terms that use them. The copy loop in text() relies on this,
    // as it rebuilds terms in id order and expects equal ids.
    SmallStore() {
        a = store.termdag.app("a", {});
        b = store.termdag.app("b", {});
        c = store.termdag.app("c", {});
        ga = store.termdag.app("g", {a});
        gb = store.termdag.app("g", {b});
    }
    // The helper does not check that the equation follows from the sub-proofs; the caller must
    // pass matching sides. Names, indices, premises and substitutions are not parameters and have
    // to be set separately.
    ProofId push(ProofStep step, TermId lhs, TermId rhs, ProofId first = {}, ProofId second = {}) {
        Proof p;
        p.kind.step = step;
        p.kind.first = first;
        p.kind.second = second;
        p.lhs = lhs;
        p.rhs = rhs;
        return store.push_proof(std::move(p));
    }
    std::string text(ProofId id) {
        TermDag out;
        // The output dag must hold the store's terms under the same ids.
        for (TermId t = 0; t < store.termdag.size(); ++t)
            EXPECT_EQ(out.expr_to_term(store.termdag.term_to_expr(t, RuleSpan{})), t);
        // The memo maps proofs to term ids of one output dag, so it starts empty along with the
        // new dag.
        FlatHashMap<ProofId, TermId> memo;
        return out.to_string(proof_to_term(store, out, id, memo));
    }
};

TEST(ProofOutput, FixedHeadsAndSharedSubProofs) {
    SmallStore s;
    const ProofId ab = s.push(ProofStep::Fiat, s.a, s.b);
    const ProofId cong = s.push(ProofStep::Congr, s.ga, s.gb, s.push(ProofStep::Fiat, s.ga, s.ga), ab);
    // push has no index parameter, so it is set in the stored proof. Position 0 is the argument of
    // g that changes from a to b. The printed form puts the index last, unlike the encoded term,
    // which has it in the middle.
    s.store.proofs.get_mut(cong)->kind.index = 0;
    EXPECT_EQ(s.text(cong), "(Congr (= (g (a)) (g (b))) (Fiat (= (g (a)) (g (a)))) (Fiat (= (a) (b))) 0)");
    EXPECT_EQ(s.text(s.push(ProofStep::Eval, s.a, s.a)), "(Eval)");
    const ProofId merge = s.push(ProofStep::Merge, s.ga, s.ga, ab, ab);
    s.store.proofs.get_mut(merge)->kind.name = "g";
    EXPECT_EQ(s.text(merge), "(Merge (= (g (a)) (g (a))) g (Fiat (= (a) (b))) (Fiat (= (a) (b))))");

    Proof rule;
    rule.kind.step = ProofStep::Rule;
    rule.kind.name = "r";
    rule.kind.premises = {ab, ab};
    // Given with y before x, while the expected text lists x first: the output order is by
    // variable name, not the order written here.
    rule.kind.substitution = {{"y", s.b}, {"x", s.a}};
    rule.lhs = s.ga;
    rule.rhs = s.gb;
    const ProofId r = s.store.push_proof(std::move(rule));
    EXPECT_EQ(s.text(s.push(ProofStep::Sym, s.gb, s.ga, r)),
              "(Sym (= (g (b)) (g (a))) (Rule (= (g (a)) (g (b))) (name \"r\") (premises (Fiat (= (a) (b))) (Fiat (= (a) (b)))) "
              "(substitution (x (a)) (y (b)))))");

    // Here the dag and the memo are kept between two calls, which text() never does. The second
    // call must return the same term id and add no terms.
    TermDag out;
    for (TermId t = 0; t < s.store.termdag.size(); ++t) out.expr_to_term(s.store.termdag.term_to_expr(t, RuleSpan{}));
    FlatHashMap<ProofId, TermId> memo;
    const TermId first = proof_to_term(s.store, out, r, memo);
    const size_t size = out.size();
    EXPECT_EQ(proof_to_term(s.store, out, r, memo), first);
    EXPECT_EQ(out.size(), size);
}

// simplify_step returns the id of the proof to use instead, or the id it was given if there is no
// shorter one. A reflexive side of a Trans drops out, Sym over a reflexive proof or over another
// Sym collapses, and a Congr whose child proof is reflexive reduces to its base.
TEST(ProofSimplification, LocalSteps) {
    SmallStore s;
    const ProofId aa = s.push(ProofStep::Fiat, s.a, s.a);
    const ProofId ab = s.push(ProofStep::Fiat, s.a, s.b);
    const ProofId bc = s.push(ProofStep::Fiat, s.b, s.c);
    const ProofId gg = s.push(ProofStep::Fiat, s.ga, s.gb);
    EXPECT_EQ(simplify_step(s.store, s.push(ProofStep::Trans, s.a, s.b, aa, ab)), ab);
    EXPECT_EQ(simplify_step(s.store, s.push(ProofStep::Trans, s.a, s.b, ab, s.push(ProofStep::Fiat, s.b, s.b))), ab);
    const ProofId plain = s.push(ProofStep::Trans, s.a, s.c, ab, bc);
    EXPECT_EQ(simplify_step(s.store, plain), plain);
    EXPECT_EQ(simplify_step(s.store, s.push(ProofStep::Sym, s.a, s.a, aa)), aa);
    const ProofId ba = s.push(ProofStep::Sym, s.b, s.a, ab);
    EXPECT_EQ(simplify_step(s.store, s.push(ProofStep::Sym, s.a, s.b, ba)), ab);
    EXPECT_EQ(simplify_step(s.store, s.push(ProofStep::Congr, s.ga, s.gb, gg, aa)), gg);
    EXPECT_EQ(simplify_step(s.store, s.push(ProofStep::ContainerNormalize, s.a, s.b, ab)), ab);
    // Kept because it proves a = c while its sub-proof proves a = b. The one before proves the
    // same equation as its sub-proof and is replaced by it.
    const ProofId cn = s.push(ProofStep::ContainerNormalize, s.a, s.c, ab);
    EXPECT_EQ(simplify_step(s.store, cn), cn);
}

TEST(ProofSimplification, SymmetryIsPushedIntoTransitivity) {
    SmallStore s;
    const ProofId ab = s.push(ProofStep::Fiat, s.a, s.b);
    const ProofId bc = s.push(ProofStep::Fiat, s.b, s.c);
    const ProofId sym = s.push(ProofStep::Sym, s.c, s.a, s.push(ProofStep::Trans, s.a, s.c, ab, bc));
    // Taken after sym and its Trans are stored, so the difference counts only what the rewrite
    // adds: one Sym for each half. The outer proof keeps its id and turns into a Trans.
    const size_t before = s.store.proofs.slot_count();
    EXPECT_EQ(simplify_step(s.store, sym), sym);
    EXPECT_EQ(s.store.proofs.slot_count(), before + 2);
    // The halves swap places when reversed: a = b ; b = c becomes c = b ; b = a, so the middle
    // term still meets.
    EXPECT_EQ(s.text(sym), "(Trans (= (c) (a)) (Sym (= (c) (b)) (Fiat (= (b) (c)))) (Sym (= (b) (a)) (Fiat (= (a) (b)))))");
}

TEST(ProofSimplification, WholeProofsBottomUp) {
    SmallStore s;
    const ProofId ab = s.push(ProofStep::Fiat, s.a, s.b);
    const ProofId bb = s.push(ProofStep::Fiat, s.b, s.b);
    const ProofId aa = s.push(ProofStep::Fiat, s.a, s.a);
    // (a = a ; a = b) ; b = b: the inner step only becomes removable below.
    const ProofId inner = s.push(ProofStep::Trans, s.a, s.b, aa, ab);
    const ProofId outer = s.push(ProofStep::Trans, s.a, s.b, inner, bb);
    EXPECT_EQ(simplify_proof(s.store, outer), ab);
    EXPECT_EQ(s.store.get(outer).kind.first, ab);  // rewritten in place, same equation
    EXPECT_EQ(s.store.get(outer).lhs, s.a);
    EXPECT_EQ(s.store.get(outer).rhs, s.b);
    const size_t slots = s.store.proofs.slot_count();
    // A second run gives the same answer and allocates no new slots.
    EXPECT_EQ(simplify_proof(s.store, outer), ab);
    EXPECT_EQ(s.store.proofs.slot_count(), slots);

    // A congruence whose child simplifies keeps proving (g (a)) = (g (b)).
    const ProofId base = s.push(ProofStep::Fiat, s.ga, s.ga);
    // The child reduces from (a = b ; b = b) to ab, which is not reflexive, so the congruence
    // itself has to stay and only its second sub-proof changes.
    const ProofId cong = s.push(ProofStep::Congr, s.ga, s.gb, base, s.push(ProofStep::Trans, s.a, s.b, ab, bb));
    EXPECT_EQ(simplify_proof(s.store, cong), cong);
    EXPECT_EQ(s.store.get(cong).kind.second, ab);
    EXPECT_EQ(s.store.get(cong).rhs, s.gb);
    EXPECT_EQ(simplify_proof(s.store, s.push(ProofStep::Sym, s.a, s.b, s.push(ProofStep::Sym, s.b, s.a, ab))), ab);
    EXPECT_EQ(simplify_proof(s.store, ab), ab);
}

TEST(ProofSimplification, SharedAndDeepProofs) {
    SmallStore s;
    const ProofId aa = s.push(ProofStep::Fiat, s.a, s.a);
    // 64 levels of (p ; p): visiting every use would take 2^64 steps.
    ProofId shared = aa;
    for (int i = 0; i < 64; ++i) shared = s.push(ProofStep::Trans, s.a, s.a, shared, shared);
    // From the bottom up, each level is a Trans with reflexive sides and reduces to the proof
    // below it, until only aa is left.
    EXPECT_EQ(simplify_proof(s.store, shared), aa);
    ProofId chain = s.push(ProofStep::Fiat, s.a, s.b);
    // The sides alternate so that each Sym reverses the equation below it: i = 0 proves b = a, i =
    // 1 proves a = b. The last i is 99999, which is odd, so the whole chain proves a = b and the
    // result must still have a on the left.
    for (int i = 0; i < 100000; ++i) chain = s.push(ProofStep::Sym, i % 2 ? s.a : s.b, i % 2 ? s.b : s.a, chain);
    EXPECT_EQ(s.store.get(simplify_proof(s.store, chain)).lhs, s.a);
}

}  // namespace
}  // namespace tovelin::zarnic::core::proof_format_test
