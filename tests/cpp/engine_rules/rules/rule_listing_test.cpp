// The listing of every rule set of the analyses (and of the declarations they
// read), one command per line as the engine prints it, pinned in tests/data/rule_sets.txt so that a change to any
// rule shows in review. TOVELIN_WRITE_GOLDEN=1 rewrites the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine_rules/detection/detection_rules.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rules/algebraic_rules.h"
#include "engine_rules/rules/bound_rules.h"
#include "engine_rules/rules/comprehension.h"
#include "engine_rules/rules/constant_folding.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/shape_rules.h"
#include "engine_rules/rules/sign_relations.h"
#include "engine_rules/rules/typing_rules.h"
#include "zarnic/core/egraph.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine::rule_listing_test {
namespace {

using zarnic::Command;
using zarnic::core::EGraph;

//! What installs a rule set, or declares what later ones read, on the engine
//! that the entries before it prepared. The order is the one constraint
//! detection declares them in; a new rule set is listed by adding its line.
struct Installer {
    std::string_view name;
    Result<void, ZarnicConversionError> (*install)(EGraph&);
};

const Installer kInstallers[] = {
    {kTypingRuleset, declare_typing_rules},
    {kApproxTypingRuleset, declare_approx_typing_rules},
    {"fact relations", declare_fact_relations},
    {kPropagationRuleset, declare_fact_rules},
    {"sign relations", declare_sign_relations},
    {kBoundAnalysisRuleset, bound_analysis_rules},
    {kConstantFoldingRuleset, exact_constant_folding_rules},
    {kBasicAlgebraicRuleset, basic_algebraic_rules},
    {kShapeComputationRuleset, shape_computation_rules},
    {"detection relations", declare_detection_relations},
    {kDetectionPredicatesRuleset, add_constraint_propagation_rules},
    {"one-hot rule", [](EGraph& egraph) { return add_hint_rules(egraph, HintKind::OneHot); }},
    {"SOS1 relations", [](EGraph& egraph) { return declare_hint_relations(egraph, HintKind::Sos1); }},
    {"SOS1 rules", [](EGraph& egraph) { return add_hint_rules(egraph, HintKind::Sos1); }},
    {"comprehension simplification", install_comprehension_rules},
};

//! Writes the printed form of every command the engine is given, unchanged.
class CommandRecorder final : public zarnic::core::CommandTransformer {
public:
    explicit CommandRecorder(std::shared_ptr<std::vector<std::string>> out) : m_out(std::move(out)) {}
    Result<std::vector<Command>, zarnic::core::EngineError> transform(Command command, zarnic::Parser&,
                                                                      const zarnic::core::TypeInfo&) const override {
        m_out->push_back(zarnic::command_text(command));
        std::vector<Command> same;
        same.push_back(std::move(command));
        return same;
    }

private:
    std::shared_ptr<std::vector<std::string>> m_out;
};

bool is_rule(std::string_view text) {
    return text.starts_with("(rewrite ") || text.starts_with("(birewrite ") || text.starts_with("(rule ");
}

//! Per installer: a heading, then the commands it ran, each rule numbered from 1.
std::string listing() {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    if (!made.ok()) return made.error().debug();
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    EGraph& egraph = *egraph_owned;
    auto commands = std::make_shared<std::vector<std::string>>();
    egraph.add_command_transformer(std::make_shared<CommandRecorder>(commands));
    std::string out;
    for (const Installer& set : kInstallers) {
        commands->clear();
        auto installed = set.install(egraph);
        EXPECT_TRUE(installed.ok()) << set.name << ": " << (installed.ok() ? "" : installed.error().debug());
        size_t rules = 0;
        for (const std::string& c : *commands) rules += is_rule(c) ? 1 : 0;
        out += ";; " + std::string(set.name) + ": " + std::to_string(rules) + " rules\n";
        size_t number = 0;
        for (const std::string& c : *commands) {
            if (is_rule(c)) out += std::to_string(++number) + ". ";
            out += c + "\n";
        }
        out += "\n";
    }
    return out;
}

TEST(RuleListing, EveryRuleSetAsTheEnginePrintsIt) {
    const std::string text = listing();
    const char* root = std::getenv("TOVELIN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string path = std::string(root) + "/tests/data/rule_sets.txt";
    if (const char* w = std::getenv("TOVELIN_WRITE_GOLDEN"); w && std::string(w) == "1") std::ofstream(path) << text;
    std::ifstream in(path);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str());
}

}  // namespace
}  // namespace tovelin::engine::rule_listing_test
