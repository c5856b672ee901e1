// Tests of groundedness and the lowering of resolved rules to core rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"
#include "zarnic/core/lower_rule.h"
#include "zarnic/core/typecheck.h"
#include "zarnic/core/typecheck_command.h"
#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::zarnic::core::lower_rule_test {
namespace {

// An e-graph's type information with a parser: programs are type checked, and
// the last one's rule is lowered.
struct LoweringEngine {
    EGraph egraph = EGraph::create();
    Parser parser;
    SortRecords records;
    bool warned = false;

    std::string lower_last(std::string_view program) {
        CommandTypechecker tc{egraph.type_info(), parser.symbol_gen, records, warned, true, false,
                              [this](SortRef s, const RuleSpan& span) { return egraph.add_arcsort(std::move(s), span); },
                              {}};
        auto parsed = parser.parse_program(std::nullopt, program);
        if (!parsed.ok()) return parsed.error().to_string();
        std::optional<ResolvedRule> last;
        for (Command& c : parsed.value()) {
            auto desugared = desugar_command(std::move(c), parser.symbol_gen, false);
            if (!desugared.ok()) return desugared.error().to_string();
            for (const NCommand& n : desugared.value()) {
                auto r = typecheck_command(tc, n);
                if (!r.ok()) return r.error().message();
                if (auto* rule = std::get_if<ResolvedNormRule>(&r.value().node)) last = rule->rule;
            }
        }
        if (!last) return "no rule";
        auto core = lower_rule_to_core(*last, egraph.type_info(), parser.symbol_gen, false);
        if (!core.ok()) return core.error().message();
        return "ok, " + std::to_string(core.value().query.size()) + " atoms";
    }
};

TEST(Lowering, EveryQueryVariableMustBeReachableFromATableAtom) {
    struct Case {
        const char* rule;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // y and the lookup's result by the table atom, x through the equality
        {"(rule ((= x (Num y))) ())", "ok, 1 atoms"},
        // the primitive's atom comes first and is grounded on a later pass
        {"(rule ((= z (+ y 1)) (Num y)) ())", "ok, 2 atoms"},
        // a primitive grounds its result from its inputs, never its inputs from its result
        {"(rule ((Num a) (= a (+ b 0))) ())",
         "In 2:24-24: b\nVariable b is ungrounded. A variable is grounded when it appears as an argument to a "
         "constructor or function in the query, not just under primitives or equalities."},
        // a literal is a constant, and equalities pass groundedness both ways
        {"(rule ((= p q) (= p 1)) ())", "ok, 0 atoms"},
        // equalities and primitives met before what grounds them, in a chain
        {"(rule ((= c b) (= b (+ a 1)) (= a d) (Num d)) ())", "ok, 2 atoms"},
        // a literal input grounds nothing on its own: the other input must be grounded
        {"(rule ((= z (+ 1 w)) (Num z)) ())",
         "In 2:18-18: w\nVariable w is ungrounded. A variable is grounded when it appears as an argument to a "
         "constructor or function in the query, not just under primitives or equalities."},
    };
    for (const auto& c : cases) {
        LoweringEngine engine;
        EXPECT_EQ(engine.lower_last(std::string("(datatype E (Num i64))\n") + c.rule), c.expected) << c.rule;
    }
}

TEST(Lowering, RulesWithManyVariablesAreCheckedAlike) {
    // Past a handful of variables the check finds them in a table: what
    // was learnt of the first ones carries over, and an ungrounded one is
    // still named.
    std::string nums;
    for (int i = 0; i < 18; ++i) nums += "(Num v" + std::to_string(i) + ") ";
    const std::string ungrounded = "(rule (" + nums + "(= z (+ v17 w)) (Num z)) ())";
    const size_t w = ungrounded.find(" w)") + 2;
    const std::vector<std::pair<std::string, std::string>> cases = {
        // u and z are met first and grounded only by the last atom (or u never)
        {"(rule ((= z (+ u 1)) " + nums + "(Num u)) ())", "ok, 20 atoms"},
        {"(rule ((= z (+ u 1)) " + nums + "(Num z)) ())",
         "In 2:16-16: u\nVariable u is ungrounded. A variable is grounded when it appears as an argument to a "
         "constructor or function in the query, not just under primitives or equalities."},
        {ungrounded, "In 2:" + std::to_string(w) + "-" + std::to_string(w) +
                         ": w\nVariable w is ungrounded. A variable is grounded when it appears as an argument to a "
                         "constructor or function in the query, not just under primitives or equalities."},
    };
    for (const auto& [rule, expected] : cases) {
        LoweringEngine engine;
        EXPECT_EQ(engine.lower_last("(datatype E (Num i64))\n" + rule), expected) << rule;
    }
}

TEST(Lowering, ResolvedFactsFlattenIntoAtomsWithFreshTypedResults) {
    LoweringEngine engine;
    ASSERT_EQ(engine.lower_last("(datatype E (Num i64) (Add E E))\n(rule ((Add (Num 1) e)) ())"), "ok, 2 atoms");
    Parser p;
    // Outer calls take their names first; results carry the callee's output sort.
    auto facts = typecheck_facts(engine.egraph.type_info(), p.symbol_gen,
                                 {std::move(p.parse_fact_text(std::nullopt, "(Add (Num 1) e)")).value()});
    ASSERT_TRUE(facts.ok());
    std::vector<CoreAtom> atoms = flatten_resolved_facts(facts.value(), p.symbol_gen);
    ASSERT_EQ(atoms.size(), 2u);
    EXPECT_EQ(atoms[0].head->name(), "Num");
    EXPECT_EQ(atoms[0].args.back().var.name, "@Num1");
    EXPECT_EQ(atoms[1].args.back().var.name, "@Add1");
    EXPECT_EQ(atoms[1].args.back().var.sort->name(), "E");
}

}  // namespace
}  // namespace tovelin::zarnic::core::lower_rule_test
