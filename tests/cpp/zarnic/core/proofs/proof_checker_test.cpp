// Tests of proof validation, evaluation on terms and the proof checker.
#include "zarnic/core/proofs/proof_checker.h"

#include <algorithm>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/internal_error.h"
#include "zarnic/core/proofs/proof_extraction.h"
#include "zarnic/core/term_debug.h"
#include "zarnic/core/term_validators.h"

#include "../typing_fixture.h"

namespace tovelin::zarnic::core::proof_checker_test {
namespace {

using testing::TypingEngine;

// Prefixes the base names with @, the same prefix Terms::node puts before its word. The raw table
// recognises proof constructors by these names, so the two helpers have to agree.
RawProofTable::Names encoding_names() {
    RawProofTable::Names names;
    for (size_t i = 0; i < kEncodingNameCount; ++i) names[i] = "@" + std::string(kEncodingNameBases[i]);
    return names;
}

constexpr const char* kProgram =
    "(datatype E (Num i64) (Add E E))\n"
    "(function best (E) i64 :merge (min old new))\n"
    "(rule ((= x (Add a b))) ((union x (Add b a))) :name \"comm\")\n"
    "(rule ((= x (Add a b)) (= y (Add b a))) ((union x (Num 0))) :name \"twice\")\n"
    "(let g (Add (Num 1) (Num 2)))\n";

constexpr PrimitiveContext kAllContexts[] = {PrimitiveContext::Pure, PrimitiveContext::Write, PrimitiveContext::Read,
                                            PrimitiveContext::Full};

//! The resolved program above, with "min" on i64 computed on terms.
struct Program {
    TypingEngine engine;
    std::vector<ResolvedNCommand> commands;
    // min has to be registered before the text is run, because the merge expression of best calls
    // it. The id callback captures this and draws from the engine's counter, so it must not
    // outlive this object.
    Program(const char* text = kProgram) {
        const SortRef i64 = *engine.info.sort("i64");
        engine.info.add_primitive(
            std::make_shared<testing::FixedPrimitive>("min", std::vector{i64, i64, i64}),
            make_validator([](TermDag& dag, std::span<const TermId> args) -> std::optional<TermId> {
                // Anything but two literals gives no value: a call such as (best (Num 1)) has no
                // number to compare. For 3 and 5 the comparison is negative and the first
                // argument, 3, is returned.
                if (dag.kind(args[0]) != TermDag::Kind::Lit || dag.kind(args[1]) != TermDag::Kind::Lit) return {};
                return dag.compare_terms(args[0], args[1]) < 0 ? args[0] : args[1];
            }),
            kAllContexts, [this](const PrimitiveRef&, PrimitiveContext) { return ExternalFunctionId(engine.next_id++); });
        auto r = engine.run(text);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        if (r.ok()) commands = std::move(r).value();
    }
};

//! Proof terms built in the store's TermDag, as proof extraction leaves them.
struct Terms {
    // dag below refers to this store's own TermDag, so term ids made by one Terms belong to it and
    // mean nothing in another. A copy of Terms would still point at the first store; the tests
    // build a new one when they need a fresh start.
    ProofStore store;
    TermDag& dag = store.termdag;
    TermId num(int64_t v) { return dag.app("Num", {dag.lit(Literal::integer(v))}); }
    TermId add(TermId a, TermId b) { return dag.app("Add", {a, b}); }
    TermId wrap(TermId t) { return dag.app("@AstE", {t}); }
    TermId node(std::string_view word, std::initializer_list<TermId> c) { return dag.app("@" + std::string(word), c); }
    TermId fiat(TermId a, TermId b) { return node("Fiat", {wrap(a), wrap(b)}); }
    TermId rule(std::string name, std::initializer_list<TermId> premises, TermId lhs, TermId rhs) {
        // Built from the last premise back to the first, so that the first lands at the head:
        // premises p and q become (@PCons p (@PCons q (@PNil))), and no premises leave a bare
        // @PNil. The order matters because premises are matched to the rule's facts by position.
        TermId list = node("PNil", {});
        for (auto it = std::rbegin(premises); it != std::rend(premises); ++it) list = node("PCons", {*it, list});
        return node("Rule", {dag.lit(Literal::string(std::move(name))), list, wrap(lhs), wrap(rhs)});
    }
};

//! Parses, validates and checks `term`; the checker's error text or "ok".
std::string check_term(Terms& t, const Program& program, TermId term) {
    // The steps follow one another: the raw table turns the term into raw proofs, validation
    // stores them and recovers substitutions, globals are then removed from the stored proofs, and
    // the result is checked. Validation reports an inconsistent rule step by throwing
    // InternalError, so tests of that path catch it instead of reading the returned text.
    RawProofTable table(t.dag, encoding_names());
    const RawProofId raw = table.parse_proof_term(term);
    auto globals = gather_globals(program.commands, t.store);
    EXPECT_TRUE(globals.ok());
    const ProofId id = validate_proof_term(t.store, program.commands, globals.value(), table, raw);
    EXPECT_TRUE(remove_globals_from_proof(t.store, program.commands).ok());
    auto ctx = make_check_context(t.store, program.commands);
    if (!ctx.ok()) return ctx.error().to_string();
    auto r = check_proof(t.store, program.commands, ctx.value(), id);
    return r.ok() ? "ok" : r.error().to_string();
}

TEST(ProofChecking, RuleStepsAreValidatedAndChecked) {
    Program program;
    Terms t;
    const TermId n1 = t.num(1), n2 = t.num(2), g = t.add(n1, n2), swapped = t.add(n2, n1);
    const TermId comm = t.rule("comm", {t.fiat(g, g)}, g, swapped);
    EXPECT_EQ(check_term(t, program, comm), "ok");
    // The recovered substitution, the rule's variables bound by matching.
    const Proof& last = t.store.get(ProofId::from_index(t.store.proofs.slot_count() - 1));
    ASSERT_EQ(last.kind.step, ProofStep::Rule);
    EXPECT_EQ(last.kind.substitution.at("a"), n1);
    EXPECT_EQ(last.kind.substitution.at("b"), n2);
    EXPECT_EQ(last.kind.substitution.at("x"), g);

    // Applying the rule again to its own result, then chaining both.
    const TermId back = t.rule("comm", {t.node("Trans", {t.fiat(g, g), comm})}, swapped, g);
    Terms t2;
    const TermId m1 = t2.num(1), m2 = t2.num(2), g2 = t2.add(m1, m2), s2 = t2.add(m2, m1);
    const TermId c2 = t2.rule("comm", {t2.fiat(g2, g2)}, g2, s2);
    const TermId sym = t2.node("Sym", {c2});
    // c2 proves g2 = s2 and its Sym proves s2 = g2, so the middle terms agree and the chain proves
    // g2 = g2. The same step is used on both sides.
    EXPECT_EQ(check_term(t2, program, t2.node("Trans", {c2, sym})), "ok");
    (void)back;
}

// A rule's variable keeps its binding when a global of the same name is
// declared after the rule; a global declared before it is the global.
TEST(ProofChecking, GlobalsDeclaredAfterARuleDoNotShadowItsVariables) {
    // The names a and b are bound by lets placed after the rule, which is what the two checks turn
    // on: read as the globals, they would be (Num 7) and (Num 8).
    Program program("(datatype E (Num i64) (Add E E))\n"
                    "(rule ((= x (Add a b))) ((union x (Add b a))) :name \"comm\")\n"
                    "(let g (Add (Num 1) (Num 2)))\n"
                    "(let a (Num 7))\n"
                    "(let b (Num 8))\n");
    Terms t;
    const TermId n1 = t.num(1), n2 = t.num(2), g = t.add(n1, n2);
    EXPECT_EQ(check_term(t, program, t.rule("comm", {t.fiat(g, g)}, g, t.add(n2, n1))), "ok");
    const Proof& step = t.store.get(ProofId::from_index(t.store.proofs.slot_count() - 1));
    EXPECT_EQ(step.kind.substitution.at("a"), n1);
    EXPECT_EQ(step.kind.substitution.at("b"), n2);

    Terms u;
    const TermId h = u.add(u.num(1), u.num(2));
    // Claims what the head would give with the globals put in: (Add b a) as (Add (Num 8) (Num 7)).
    // The step is refused, and the listed substitution shows the values matched from the premise.
    EXPECT_EQ(check_term(u, program, u.rule("comm", {u.fiat(h, h)}, h, u.add(u.num(8), u.num(7)))),
              "Rule 'comm': rule head doesn't produce claimed equality.\nLHS: \n(Add (Num 1) (Num 2))\nRHS: \n"
              "(Add (Num 8) (Num 7))\nSubstitution: a -> \n(Num 1), b -> \n(Num 2), x -> \n(Add (Num 1) (Num 2))");
}

TEST(ProofChecking, WrongRuleClaimsAreRejected) {
    Program program;
    Terms t;
    const TermId n1 = t.num(1), n2 = t.num(2), g = t.add(n1, n2);
    EXPECT_EQ(check_term(t, program, t.rule("comm", {t.fiat(g, g)}, g, n1)),
              "Rule 'comm': rule head doesn't produce claimed equality.\nLHS: \n(Add (Num 1) (Num 2))\nRHS: \n(Num 1)\n"
              "Substitution: a -> \n(Num 1), b -> \n(Num 2), x -> \n(Add (Num 1) (Num 2))");
    Terms u;
    const TermId other = u.add(u.num(3), u.num(3));
    // With a and b both (Num 3), swapping gives the same term back, so the conclusion would hold.
    // What fails is the premise: no global establishes this term. The message prints term ids, so
    // the expected text is formatted from them.
    EXPECT_EQ(check_term(u, program, u.rule("comm", {u.fiat(other, other)}, other, other)),
              fmt::format("Proof 0: Fiat proof claims {} = {}, which is not established by globals", other, other));
}

TEST(ProofChecking, StepErrorsHaveTheirTexts) {
    Program program;
    Terms t;
    const TermId a = t.num(1), b = t.num(2), g = t.add(a, b), s = t.add(b, a);
    // Pushes a step straight into the store, skipping parsing and validation, so that a badly
    // formed step reaches the checker exactly as written here.
    auto store = [&](ProofStep step, TermId lhs, TermId rhs, ProofId first = {}, ProofId second = {}, uint64_t index = 0) {
        Proof p;
        p.kind.step = step;
        p.kind.first = first;
        p.kind.second = second;
        p.kind.index = index;
        p.lhs = lhs;
        p.rhs = rhs;
        return t.store.push_proof(std::move(p));
    };
    const TermId one = t.dag.lit(Literal::integer(1));
    const ProofId gg = store(ProofStep::Fiat, g, g);   // established by the global g
    const ProofId lit = store(ProofStep::Fiat, one, one);
    const ProofId ab = store(ProofStep::Fiat, a, b);   // not established
    const TermId values = t.dag.app("vec-of", {one, t.dag.lit(Literal::integer(2))});
    const TermId terms = t.dag.app("vec-of", {one, a});
    // The numbers in the expected texts are slots in the store. gg, lit and ab take 0, 1 and 2,
    // and the entries here continue from 3, because a braced list is evaluated from left to right.
    // Adding or moving a row shifts the numbers after it.
    const std::vector<std::pair<ProofId, std::string>> cases = {
        {lit, "ok"},
        {gg, "ok"},
        {ab, fmt::format("Proof 2: Fiat proof claims {} = {}, which is not established by globals", a, b)},
        {store(ProofStep::Trans, g, g, gg, lit),
         fmt::format("Proof 3: transitivity requires matching middle terms, but left.rhs = {} and right.lhs = {}", g, one)},
        {store(ProofStep::Sym, g, s, gg), fmt::format("Proof 4 claims to prove {} = {}, but actually proves {} = {}", g, s, g, g)},
        {store(ProofStep::Congr, g, g, gg, gg, 2),
         "Proof 5: congruence error - child index 2 out of bounds for term with 2 children"},
        {store(ProofStep::Congr, g, g, lit, lit, 0), "Proof 6: congruence error - base proof rhs is not a function application"},
        {store(ProofStep::Congr, g, g, gg, gg, 0),
         fmt::format("Proof 7: congruence error - child proof lhs {} doesn't match base term child {} at index 0", g, a)},
        {store(ProofStep::Eval, g, g), "Proof 8: Eval marker used outside a container side condition"},
        // A vector of numbers is a value, itself by fiat; a vector of terms
        // names them and is not.
        {store(ProofStep::Fiat, values, values), "ok"},
        {store(ProofStep::Fiat, terms, terms),
         fmt::format("Proof 10: Fiat proof claims {} = {}, which is not established by globals", terms, terms)},
    };
    auto ctx = make_check_context(t.store, program.commands);
    ASSERT_TRUE(ctx.ok());
    for (const auto& [id, expected] : cases) {
        CheckContext fresh = ctx.value();
        auto r = check_proof(t.store, program.commands, fresh, id);
        EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), expected) << id.index();
    }
}

// A rule step checks its body facts in order, each fact's normal form before
// its premise proof, so the first fault in body order is the one reported.
TEST(ProofChecking, RuleFactsAreCheckedInOrderEachBeforeItsPremise) {
    // (best x) is a function call used as an argument of min, which the checker refuses as not in
    // normal form. The premises sit in the order of the facts, so there can be a fault on either
    // side of that refusal.
    Program program("(datatype E (Num i64) (Add E E))\n"
                    "(function best (E) i64 :merge (min old new))\n"
                    "(let g (Add (Num 1) (Num 2)))\n"
                    "(rule ((= x (Add a b)) (= m (min (best x) 1))) ((union x (Num 0))) :name \"odd\")\n");
    // The second fact is out of normal form and its premise is not established;
    // the first premise is established (g) or not (h).
    for (const bool established : {true, false}) {
        Terms t;
        // Neither h nor (Num 6) occurs in a global. With g the first premise passes and the form
        // of the second fact is reported before the bad claim about (Num 6); with h the walk stops
        // at proof 0, ahead of that fact.
        const TermId g = t.add(t.num(1), t.num(2)), h = t.add(t.num(3), t.num(4)), six = t.num(6);
        const TermId x = established ? g : h;
        const std::string expected =
            established ? "Rule 'odd': primitive argument (best x) is not a variable, literal, or primitive (not in "
                          "proof normal form)"
                        : fmt::format("Proof 0: Fiat proof claims {} = {}, which is not established by globals", h, h);
        EXPECT_EQ(check_term(t, program, t.rule("odd", {t.fiat(x, x), t.fiat(six, six)}, x, t.num(0))), expected)
            << established;
    }
}

// A delete or subsume in a rule's head builds its arguments, and a subsume of
// a constructor (a relation's row too) its term, and nothing else: a deleted
// term or row and the terms of another substitution stay unproved; at top
// level the same terms are established, or not, for Fiat steps.
TEST(ProofChecking, DeleteAndSubsumeBuildTheirArgumentsAndASubsumedTerm) {
    // The top-level (Q (Num 4)) establishes the row used as premise for the rule cases, so they
    // bind x to (Num 4). The other three top-level commands provide the terms with 7, 8 and 9 for
    // the Fiat cases.
    Program program("(datatype N (Num i64) (Neg N))\n"
                    "(datatype T (F N))\n"
                    "(relation Q (N))\n"
                    "(relation S (N))\n"
                    "(Q (Num 4))\n"
                    "(delete (F (Neg (Num 7))))\n"
                    "(subsume (F (Num 8)))\n"
                    "(subsume (S (Neg (Num 9))))\n"
                    "(rule ((Q x)) ((delete (F (Neg x)))) :name \"del\")\n"
                    "(rule ((Q x)) ((subsume (F (Neg x)))) :name \"sub\")\n"
                    "(rule ((Q x)) ((subsume (S (Neg x)))) :name \"rel\")\n"
                    "(rule ((Q x)) ((delete (S x))) :name \"reldel\")\n");
    struct Case {
        const char* rule;  // nullptr: a Fiat step of the claimed term
        // Built anew in the Terms of its own case, since term ids belong to one dag. It is a plain
        // function pointer, so the lambdas cannot capture; neg4 is static for them to reach it.
        TermId (*claim)(Terms&);
        bool ok;
    };
    static const auto neg4 = [](Terms& t) { return t.dag.app("Neg", {t.num(4)}); };
    // For x = (Num 4), del builds (Neg (Num 4)) but not the deleted F term, whereas sub builds
    // both. Terms over (Num 5), or F directly over (Num 4), come from no instance used here and
    // must be refused.
    const std::vector<Case> cases = {
        {"del", [](Terms& t) { return neg4(t); }, true},
        {"del", [](Terms& t) { return t.dag.app("F", {neg4(t)}); }, false},
        {"del", [](Terms& t) { return t.dag.app("Neg", {t.num(5)}); }, false},
        {"sub", [](Terms& t) { return t.dag.app("F", {neg4(t)}); }, true},
        {"sub", [](Terms& t) { return neg4(t); }, true},
        {"sub", [](Terms& t) { return t.dag.app("F", {t.num(4)}); }, false},
        {"rel", [](Terms& t) { return neg4(t); }, true},
        {"rel", [](Terms& t) { return t.dag.app("S", {neg4(t)}); }, true},
        {"rel", [](Terms& t) { return t.dag.app("S", {t.num(4)}); }, false},
        {"reldel", [](Terms& t) { return t.dag.app("S", {t.num(4)}); }, false},
        {"reldel", [](Terms& t) { return t.num(4); }, true},
        {nullptr, [](Terms& t) { return t.dag.app("Neg", {t.num(7)}); }, true},
        {nullptr, [](Terms& t) { return t.dag.app("F", {t.dag.app("Neg", {t.num(7)})}); }, false},
        {nullptr, [](Terms& t) { return t.dag.app("F", {t.num(8)}); }, true},
        {nullptr, [](Terms& t) { return t.dag.app("Neg", {t.num(9)}); }, true},
        {nullptr, [](Terms& t) { return t.dag.app("S", {t.dag.app("Neg", {t.num(9)})}); }, true},
        {nullptr, [](Terms& t) { return t.dag.app("F", {t.num(9)}); }, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Terms t;
        const TermId claim = c.claim(t);
        TermId proof;
        if (c.rule == nullptr) {
            proof = t.fiat(claim, claim);
        } else {
            const TermId row = t.dag.app("Q", {t.num(4)});
            proof = t.rule(c.rule, {t.fiat(row, row)}, claim, claim);
        }
        const std::string r = check_term(t, program, proof);
        if (c.ok) {
            EXPECT_EQ(r, "ok") << i;
        } else if (c.rule == nullptr) {
            // The failure must come from the right stage: a Fiat step is refused against the
            // globals, a rule step against its head. Checking for not ok alone would let a broken
            // premise pass as the expected refusal.
            EXPECT_NE(r.find("not established by globals"), std::string::npos) << i << ": " << r;
        } else {
            EXPECT_NE(r.find("rule head doesn't produce claimed equality"), std::string::npos) << i << ": " << r;
        }
    }
}

TEST(ProofChecking, MergeSteps) {
    Program program;
    Terms t;
    const TermId a = t.num(1);
    const TermId best3 = t.dag.app("best", {a, t.dag.lit(Literal::integer(3))});
    const TermId best5 = t.dag.app("best", {a, t.dag.lit(Literal::integer(5))});
    // Rows of "best" taken as given, merged into the smaller output.
    CheckContext ctx;
    // The ids 100 and 101 name no stored proofs; the memo answers for them, so the merge can be
    // checked without proving the rows. The proofs pushed below get 0 and 1 and do not collide.
    ctx.memo.emplace(ProofId(100), std::pair(best3, best3));
    ctx.memo.emplace(ProofId(101), std::pair(best5, best5));
    auto merge = [&](TermId claimed) {
        Proof p;
        p.kind.step = ProofStep::Merge;
        p.kind.name = "best";
        p.kind.first = ProofId(100);
        p.kind.second = ProofId(101);
        p.lhs = p.rhs = claimed;
        const ProofId id = t.store.push_proof(std::move(p));
        CheckContext c = ctx;
        auto r = check_proof(t.store, program.commands, c, id);
        return r.ok() ? std::string("ok") : r.error().to_string();
    };
    EXPECT_EQ(merge(best3), "ok");
    // min of 3 and 5 is 3, so the row with 5 is refused even though it is one of the two merged
    // rows.
    EXPECT_EQ(merge(best5), "Proof 1: MergeFn error - proof claims \n(best (Num 1) 5) = \n(best (Num 1) 5), which is not "
                            "established by merge function");
}

TEST(ProofChecking, ProgramsWithRepeatedRuleNamesAreRefused) {
    Program program("(datatype E (Num i64))\n"
                    "(rule ((= x (Num 1))) ((Num 2)) :name \"r\")\n"
                    "(rule ((= x (Num 2))) ((Num 3)) :name \"r\")\n");
    ProofStore store;
    // Steps refer to their rule by name, so a repeated name would leave it unclear which body to
    // check; the context is refused before any proof is looked at.
    auto ctx = make_check_context(store, program.commands);
    ASSERT_FALSE(ctx.ok());
    EXPECT_EQ(ctx.error().to_string(), "Duplicate rule name 'r' found in the program");
    EXPECT_EQ(ctx.error().debug(), "ProofCheckError(DuplicateRuleName { rule_name: \"r\" })");
}

TEST(ProofChecking, EvaluationOnTerms) {
    Program program;
    ProofStore store;
    // (+ 1 2): "+" has no validator in this program.
    auto r = gather_globals(program.commands, store);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(store.termdag.to_string(r.value().at("g")), "(Add (Num 1) (Num 2))");

    Program unbound("(datatype E (Num i64))\n(rule ((= x (Num 1))) ((union x (Num 2))) :name \"r\")\n");
    const auto* rule = std::get_if<ResolvedNormRule>(&unbound.commands.back().node);
    ASSERT_NE(rule, nullptr);
    EstablishedSet established;
    // Only y is bound, so evaluating the head stops at x. The message lists the bound names, not
    // the terms behind them.
    Substitution subst{{"y", 0}};
    auto e = eval_actions(store, "r", subst, rule->rule.head, established);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().to_string(), "Rule 'r': variable 'x' not found in substitution. Available: y");

    const TermId n1 = store.termdag.app("Num", {store.termdag.lit(Literal::integer(1))});
    subst = {{"x", n1}};
    established.clear();
    ASSERT_TRUE(eval_actions(store, "r", subst, rule->rule.head, established).ok());
    // Evaluating the head must have added (Num 2) to the dag; the lookups are dereferenced, so
    // they rely on the assertion just before.
    const TermId n2 = *store.termdag.find_app("Num", std::vector{*store.termdag.find_lit(Literal::integer(2))});
    // A union is established in both directions, and its terms are established as equal to
    // themselves, down to the literal 1 inside (Num 1).
    EXPECT_TRUE(established.contains(std::pair(n1, n2)));
    EXPECT_TRUE(established.contains(std::pair(n2, n1)));
    EXPECT_TRUE(established.contains(std::pair(n1, n1)));
    EXPECT_TRUE(established.contains(std::pair(store.termdag.children(n1)[0], store.termdag.children(n1)[0])));
}

TEST(ProofChecking, MergeOfUnknownFunction) {
    Program program;
    ProofStore store;
    EstablishedSet established;
    // Add is declared, but as a constructor with no merge function, so the lookup by name fails.
    // The zero term ids do not come into the result.
    auto r = eval_merge(store, program.commands, "Add", 0, 0, established);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Could not find function 'Add'");
}

TEST(ProofChecking, LongChainsAreCheckedWithoutRecursion) {
    Program program;
    Terms t;
    const TermId g = t.add(t.num(1), t.num(2));
    TermId proof = t.fiat(g, g);
    // Nests in the second premise 100000 deep. Each link proves g = g, so the middle terms fit and
    // parsing, validation and checking all have to work through the whole chain.
    for (int i = 0; i < 100000; ++i) proof = t.node("Trans", {t.fiat(g, g), proof});
    EXPECT_EQ(check_term(t, program, proof), "ok");
}

// The globals a rule reads are left out of its step's substitution by name;
// a global bound after the rule does not hide the rule's variable of its name.
TEST(ProofValidation, GlobalsTheRuleReadsAreLeftOutOfItsSubstitution) {
    Program program("(datatype E (Num i64) (Add E E))\n"
                    "(let t (Add (Num 1) (Num 2)))\n"
                    "(let g (Num 1))\n"
                    "(rule ((= x (Add g b))) ((union x (Add b g))) :name \"left\")\n"
                    "(let b (Num 9))\n");
    Terms t;
    const TermId n2 = t.num(2), sum = t.add(t.num(1), n2);
    // g reads as (Num 1) and b is matched to (Num 2), not to the later (Num 9), so the head gives
    // (Add (Num 2) (Num 1)).
    EXPECT_EQ(check_term(t, program, t.rule("left", {t.fiat(sum, sum)}, sum, t.add(n2, t.num(1)))), "ok");
    const Proof& step = t.store.get(ProofId::from_index(t.store.proofs.slot_count() - 1));
    ASSERT_EQ(step.kind.step, ProofStep::Rule);
    std::vector<std::string> names;
    for (const auto& [name, term] : step.kind.substitution) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "x"}));
    EXPECT_EQ(step.kind.substitution.at("b"), n2);
}

// A program whose globals cannot be evaluated on terms stops the reading of a
// proof term as a broken invariant.
TEST(ProofValidation, GlobalsThatFailToEvaluateAreBrokenInvariants) {
    // k needs the value of (best (Num 1)), which lives in a function's table and not in the terms,
    // so evaluating it on terms gives nothing.
    Program program("(datatype E (Num i64))\n"
                    "(function best (E) i64 :merge (min old new))\n"
                    "(let k (Num (min (best (Num 1)) 2)))\n");
    Terms t;
    const TermId one = t.dag.lit(Literal::integer(1));
    try {
        // The claim 1 = 1 is one the checker accepts for a literal, so the exception comes from
        // the globals and not from the proof term. ADD_FAILURE covers the case where nothing is
        // thrown.
        proof_store_from_term(t.store, encoding_names(), t.node("Fiat", {t.wrap(one), t.wrap(one)}), program.commands);
        ADD_FAILURE();
    } catch (const InternalError& e) {
        EXPECT_EQ(std::string(e.what()), "failed to gather globals from program");
    }
}

TEST(ProofValidation, InconsistentRuleStepsAreBrokenInvariants) {
    Program program;
    Terms t;
    const TermId a = t.num(1), b = t.num(2), g = t.add(a, b), s = t.add(b, a);
    // Two premises binding a and b the other way round.
    const TermId twice = t.rule("twice", {t.fiat(g, g), t.fiat(g, g)}, g, t.num(0));
    try {
        check_term(t, program, twice);
        ADD_FAILURE();
    } catch (const InternalError& e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("conflicting substitutions for variable b: {} vs {}", debug_text(t.dag, b),
                              debug_text(t.dag, a)));
    }
    Terms u;
    const TermId ug = u.add(u.num(1), u.num(2));
    // An unknown rule name stops validation, and so does a known rule with the wrong number of
    // premises: comm has one fact and is given none below.
    EXPECT_THROW(check_term(u, program, u.rule("nope", {}, ug, ug)), InternalError);
    Terms v;
    const TermId vg = v.add(v.num(1), v.num(2));
    EXPECT_THROW(check_term(v, program, v.rule("comm", {}, vg, vg)), InternalError);
    (void)s;
}

}  // namespace
}  // namespace tovelin::zarnic::core::proof_checker_test
