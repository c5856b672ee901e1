// The engine of a detection run end to end on hand-loaded facts: a stand-in
// hint rule over the propagated facts shows what the schedule and the
// read-back deliver for each setting.
#include "engine_rules/detection/detection_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../rules/rule_set_engines.h"
#include "engine_rules/detection/detection_rules.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine::detection_engine_test {
namespace {

using zarnic::core::EGraph;

//! x + y == 1 over binary x and y, stated by constraint c, and a rule that
//! reports a one-hot hint for every equality over a sum of binary variables.
EGraph loaded_engine() {
    auto made = new_detection_egraph();
    if (!made.ok()) throw std::runtime_error(made.error().debug());
    EGraph egraph = std::move(made).value();
    const std::string binary = "(ScalarTy (Binary) (Dynamic))";
    const std::string program =
        "(set (type_of (FVar \"x\")) " + binary + ") (set (type_of (FVar \"y\")) " + binary +
        ") (set (constraint_sources (Bin (Bin (FVar \"x\") (BAdd) (FVar \"y\")) (BEql) " + rule_set_engines::num("1.0") +
        ")) (set-of (MkConstraintSource \"c\" (Single))))"
        "(rule ((= sources (constraint_sources (Bin e (BEql) " + rule_set_engines::num("1.0") +
        "))) (= vs (sum_of_vars e)) (all_binary_vars vs))"
        " ((hint_detected (OneHot sources vs))) :ruleset DETECTION_PREDICATES)";
    if (!rule_set_engines::holds(egraph, program)) throw std::runtime_error("facts refused");
    return egraph;
}

ConstraintDetectionOptions options(std::optional<uint64_t> max_iter, std::optional<uint64_t> max_hints) {
    ConstraintDetectionOptions o;
    o.max_iter = max_iter;
    o.max_hints = max_hints;
    o.hints.insert(HintKind::Sos1);
    o.hints.insert(HintKind::OneHot);
    return o;
}

//! The sources and variables of every hint, as engine text.
std::vector<std::string> hints_of(const ConstraintDetectionOptions& o) {
    EGraph egraph = loaded_engine();
    auto run = run_detection(egraph, o);
    if (!run.ok()) throw std::runtime_error(run.error().debug());
    std::vector<std::string> out;
    while (auto hint = run->next()) {
        const auto& one_hot = std::get<ConstraintHint::OneHot>(hint->node);
        const auto& vars = std::get<Variables::Union>(one_hot.binary_sum.node);
        // The algebraic rules may have turned the sum around.
        std::string left(std::get<Variables::Var>(vars.left->node).var.str());
        std::string right(std::get<Variables::Var>(vars.right->node).var.str());
        if (right < left) std::swap(left, right);
        out.push_back(one_hot.sources.items()[0].name + ":" + left + "+" + right);
    }
    return out;
}

TEST(DetectionEngine, SettingsDecideWhatComesBack) {
    const std::vector<std::string> found{"c:x+y"};
    // The sum of two variables needs three passes before its hint rule can fire.
    EXPECT_EQ(hints_of(options(5, std::nullopt)), found);
    EXPECT_EQ(hints_of(options(3, std::nullopt)), std::vector<std::string>{});
    EXPECT_EQ(hints_of(options(0, std::nullopt)), std::vector<std::string>{});
    EXPECT_EQ(hints_of(options(5, 0)), std::vector<std::string>{});
    EXPECT_EQ(hints_of(options(5, 1)), found);
    // Without a bound the loop runs until nothing changes, within its cap.
    EXPECT_EQ(hints_of(options(std::nullopt, std::nullopt)), found);
    // No kinds asked for: the same schedule runs.
    ConstraintDetectionOptions none = options(5, std::nullopt);
    none.hints = HintKindSet();
    EXPECT_EQ(hints_of(none), found);
}

//! An engine refusal ends the run with the engine's message.
TEST(DetectionEngine, EngineRefusalIsReturned) {
    EGraph egraph = loaded_engine();
    ASSERT_TRUE(run_detection(egraph, options(1, std::nullopt)).ok());
    auto again = run_detection(egraph, options(1, std::nullopt));
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().debug().starts_with("ZarnicError(")) << again.error().debug();
}

}  // namespace
}  // namespace tovelin::engine::detection_engine_test
