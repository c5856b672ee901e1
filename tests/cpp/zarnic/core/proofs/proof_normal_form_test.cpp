// Tests of the rewrite of queries into proof normal form.
#include "zarnic/core/proofs/proof_normal_form.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarnic/frontend/print_tree.h"

#include "../typing_fixture.h"

namespace tovelin::zarnic::core::proof_normal_form_test {
namespace {

using testing::TypingEngine;

constexpr const char* kDeclarations =
    "(datatype E (Num i64) (Node E) (Pair E E))\n"
    "(function f (E) E :merge old)\n"
    "(function g (E) E :merge old)\n"
    "(function h (i64) i64 :merge old)\n";

//! The facts of the last command of `program` (a check) in proof normal form,
//! separated by single spaces, or the error's text.
std::string normalized(std::string_view program) {
    TypingEngine engine;
    if (!engine.run(kDeclarations).ok()) return "declarations failed";
    // A primitive over the datatype, (same E E) -> Unit.
    const SortRef e = *engine.info.sort("E");
    engine.add(std::make_shared<testing::FixedPrimitive>("same", std::vector{e, e, *engine.info.sort("Unit")}));
    auto r = engine.run(program);
    if (!r.ok()) return r.error();
    const auto* check = std::get_if<ResolvedCheck>(&r.value().back().node);
    if (check == nullptr) return "not a check";
    std::string out;
    print_facts(out, proof_form_facts(check->facts, engine.parser.symbol_gen), " ");
    return out;
}

TEST(ProofNormalForm, CallsOutOfPlaceAreBoundToFreshVariablesBeforeTheirFact) {
    struct Case {
        const char* check;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // Already in normal form: unchanged, no facts added.
        {"(check (Node (Num 1)) (= x (Num (+ 1 2))))", "(Node (Num 1)) (= x (Num (+ 1 2)))"},
        {"(check (= (f x) y))", "(= (f x) y)"},
        // A lookup on the right, nested lookups, a lookup inside a constructor.
        {"(check (= y (f x)))", "(= (f x) @n) (= y @n)"},
        {"(check (f (g x)))", "(= (g x) @n) (= (f @n) @n1) @n1"},
        {"(check (Node (f x)))", "(= (f x) @n) (Node @n)"},
        // Function calls under a primitive are lifted with "v", without their own lifting.
        {"(check (same (Node x) y))", "(= (Node x) @v) (same @v y)"},
        {"(check (= (+ (h 1) 2) 3))", "(= (h 1) @v) (= (+ @v 2) 3)"},
        {"(check (= (+ (+ 1 2) 1) 3))", "(= (+ (+ 1 2) 1) 3)"},
        // The arguments of a lookup kept at top level are rewritten in order.
        {"(check (= (f (g (Node x))) y))", "(= (g (Node x)) @n) (= (f @n) y)"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalized(c.check), c.expected) << c.check;
}

TEST(ProofNormalForm, NamesCountOnFromEarlierRewritesOfTheSameEngine) {
    TypingEngine engine;
    auto r = engine.run(std::string(kDeclarations) + "(check (= y (f x)))\n(check (= z (g y)))");
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<ResolvedNCommand> commands = std::move(r).value();
    normalize_query_facts(commands, engine.parser.symbol_gen);
    std::string out;
    for (size_t i = commands.size() - 2; i < commands.size(); ++i) {
        print_facts(out, std::get<ResolvedCheck>(commands[i].node).facts, " ");
        out += '\n';
    }
    EXPECT_EQ(out, "(= (f x) @n) (= y @n)\n(= (g y) @n1) (= z @n1)\n");
}

TEST(ProofNormalForm, DeepTermsAreRewrittenWithoutDeepRecursion) {
    TypingEngine engine;
    ASSERT_TRUE(engine.run(kDeclarations).ok());
    const SortRef e = *engine.info.sort("E");
    const FuncTypeRef node = *engine.info.func_type("Node");
    const FuncTypeRef f = *engine.info.func_type("f");
    // (f (Node (Node ... (Node x)))) 200000 deep: one lookup lifted above the chain.
    auto wrap = [](const FuncTypeRef& head, ResolvedExpr inner) {
        std::vector<ResolvedExpr> args;
        args.push_back(std::move(inner));
        return ResolvedExpr::call(RuleSpan(), ResolvedCall::func(head), std::move(args));
    };
    ResolvedExpr chain = ResolvedExpr::var(RuleSpan(), ResolvedVar{"x", e, false});
    for (int i = 0; i < 200000; ++i) chain = wrap(node, std::move(chain));
    ResolvedExpr root = wrap(f, std::move(chain));
    std::vector<ResolvedFact> facts;
    ResolvedExpr out = proof_form_expr(root, facts, engine.parser.symbol_gen);
    EXPECT_TRUE(out.is_var());
    EXPECT_EQ(facts.size(), 1u);
}

}  // namespace
}  // namespace tovelin::zarnic::core::proof_normal_form_test
