// Property test of proof extraction: random small programs of unions, rewrites
// and congruence run in proof mode; every equality that holds in a standard
// e-graph is proved, the proof checks, and the same proof with its root's
// claim changed fails with the error its kind gives. An equality that does
// not hold gives no proof.
#include "zarnic/core/proofs/proof_extraction.h"

#include <array>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"
#include "zarnic/core/proofs/term_encoding.h"

namespace tovelin::zarnic::core::prove_property_test {
namespace {

//! A random program: terms bound to t0, t1, ... over a few leaves, unions of
//! leaves and the optional rewrites.
struct RandomProgram {
    std::string text;
    size_t terms = 0;
};

std::string random_term(std::mt19937& rng, int depth) {
    static const char* const leaves[] = {"(Var \"a\")", "(Var \"b\")", "(Var \"c\")", "(Var \"d\")", "(Num 1)"};
    if (depth == 0 || rng() % 3 == 0) return leaves[rng() % 5];
    const char* head = rng() % 2 == 0 ? "Add" : "Mul";
    return std::string("(") + head + " " + random_term(rng, depth - 1) + " " + random_term(rng, depth - 1) + ")";
}

RandomProgram random_program(std::mt19937& rng) {
    RandomProgram p;
    p.text = "(datatype Math (Num i64) (Var String) (Add Math Math) (Mul Math Math))\n";
    if (rng() % 2 == 0) p.text += "(rewrite (Add x y) (Add y x))\n";
    if (rng() % 2 == 0) p.text += "(rewrite (Mul x (Num 1)) x)\n";
    p.terms = 4 + rng() % 4;
    // Each term is (op left right); some repeat an earlier one commuted, or
    // multiplied by one, so that the rewrites have something to relate.
    std::vector<std::array<std::string, 3>> made;
    for (size_t i = 0; i < p.terms; ++i) {
        std::array<std::string, 3> t;
        const uint32_t shape = rng() % 4;
        if (!made.empty() && shape == 0) {
            const auto& e = made[rng() % made.size()];
            t = {e[0], e[2], e[1]};
        } else if (!made.empty() && shape == 1) {
            const auto& e = made[rng() % made.size()];
            t = {"Mul", "(" + e[0] + " " + e[1] + " " + e[2] + ")", "(Num 1)"};
        } else {
            t = {rng() % 2 == 0 ? "Add" : "Mul", random_term(rng, 1), random_term(rng, 1)};
        }
        p.text += "(let t" + std::to_string(i) + " (" + t[0] + " " + t[1] + " " + t[2] + "))\n";
        made.push_back(std::move(t));
    }
    const size_t unions = 1 + rng() % 3;
    for (size_t i = 0; i < unions; ++i) p.text += "(union " + random_term(rng, 0) + " " + random_term(rng, 1) + ")\n";
    p.text += "(run 3)\n";
    return p;
}

//! The equality a prove command asks for.
std::string equality(size_t i, size_t j) { return "(= t" + std::to_string(i) + " t" + std::to_string(j) + ")"; }

//! What the checker must say about proof `id` whose claimed rhs became `changed`.
std::string expected_error(ProofStore& store, ProofId id, const Proof& original, TermId changed) {
    using Kind = ProofCheckErrorKind;
    auto num = [](auto v) { return std::to_string(v); };
    const TermId l = original.lhs, r = original.rhs;
    switch (original.kind.step) {
        case ProofStep::Fiat: return ProofCheckError(Kind::InvalidFiat, {num(id.index()), num(l), num(changed)}).to_string();
        case ProofStep::Trans:
        case ProofStep::Sym:
            return ProofCheckError(Kind::TermMismatch, {num(id.index()), num(l), num(changed), num(l), num(r)}).to_string();
        case ProofStep::Congr:
            return ProofCheckError(Kind::CongruenceResultMismatch, {num(id.index()), num(changed), num(r)}).to_string();
        case ProofStep::Rule:
            return ProofCheckError(Kind::RuleHeadMismatch,
                                   {original.kind.name, term_to_let_string(store, l), term_to_let_string(store, changed),
                                    substitution_to_string(store, original.kind.substitution)})
                .to_string();
        case ProofStep::Merge:
        case ProofStep::ContainerNormalize:
        case ProofStep::Eval: break;
    }
    return "unexpected root step";
}

TEST(ProveProperty, ProofsOfRandomEqualitiesCheckAndMutationsFail) {
    std::mt19937 rng(20261218);
    size_t proved = 0, refused = 0;
    std::array<size_t, 8> steps{};  // steps of the checked proofs, by kind
    for (int program_no = 0; program_no < 25; ++program_no) {
        const RandomProgram p = random_program(rng);
        EGraph plain = EGraph::create();
        ASSERT_TRUE(plain.parse_and_run_program(std::nullopt, p.text).ok()) << p.text;
        EGraph proofs = EGraph::create();
        proofs.enable_term_encoding(true);
        ASSERT_TRUE(proofs.parse_and_run_program(std::nullopt, p.text).ok()) << p.text;

        for (int pick = 0; pick < 8; ++pick) {
            const size_t i = rng() % p.terms, j = rng() % p.terms;
            const std::string eq = equality(i, j);
            const bool holds = plain.parse_and_run_program(std::nullopt, "(check " + eq + ")").ok();
            auto out = proofs.parse_and_run_program(std::nullopt, "(prove " + eq + ")");
            if (!holds) {
                ASSERT_FALSE(out.ok()) << p.text << eq;
                EXPECT_NE(out.error().get_if<engine_errors::ProofError>(), nullptr) << out.error().display();
                ++refused;
                continue;
            }
            ASSERT_TRUE(out.ok()) << p.text << eq << "\n" << out.error().display();
            // The runs the command makes report too; one output is the proof.
            std::shared_ptr<const ExistenceProof> returned;
            for (const CommandOutput& o : out.value())
                if (o.kind == CommandOutput::Kind::Proof) returned = o.proof;
            ASSERT_NE(returned, nullptr);
            // The output is this test's own: the proof is changed in place.
            auto proof = std::const_pointer_cast<ExistenceProof>(returned);
            const ProofProgram program(proofs.term_encoding()->program);
            ASSERT_TRUE(check_existence_proof(proof->store, proof->root, program).ok()) << p.text << eq;
            ++proved;
            std::vector<ProofId> todo{proof->root}, children;
            FlatHashSet<ProofId> seen;
            while (!todo.empty()) {
                const ProofId id = todo.back();
                todo.pop_back();
                if (!seen.insert(id).second) continue;
                const Proof& step = proof->store.get(id);
                ++steps[static_cast<size_t>(step.kind.step)];
                children.clear();
                sub_proofs(step, children);
                todo.insert(todo.end(), children.begin(), children.end());
            }

            Proof* root = proof->store.proofs.get_mut(proof->root);
            ASSERT_NE(root, nullptr);
            const Proof original = *root;
            const TermId changed = proof->store.termdag.app("Num", {proof->store.termdag.lit(Literal::integer(-7))});
            root->rhs = changed;
            auto rejected = check_existence_proof(proof->store, proof->root, program);
            ASSERT_FALSE(rejected.ok()) << p.text << eq;
            EXPECT_EQ(rejected.error().to_string(), expected_error(proof->store, proof->root, original, changed))
                << p.text << eq;
        }
    }
    // The seed gives both outcomes often enough to mean something.
    EXPECT_GE(proved, 40u) << refused;
    EXPECT_GE(refused, 20u);
    // Unions, rule steps and congruence all occur in the checked proofs.
    for (ProofStep step : {ProofStep::Fiat, ProofStep::Rule, ProofStep::Trans, ProofStep::Sym, ProofStep::Congr})
        EXPECT_GT(steps[static_cast<size_t>(step)], 0u) << static_cast<int>(step);
}

}  // namespace
}  // namespace tovelin::zarnic::core::prove_property_test
