// Reading detected hints back: every row of hint_detected in the engine's row
// order, at most `max_hints` of them, decoded as they are pulled.
#include "engine_rules/detection/detected_hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../rules/rule_set_engines.h"
#include "engine_rules/detection/detection_rules.h"

namespace tovelin::engine::detected_hints_test {
namespace {

using zarnic::core::EGraph;

//! A detection engine holding one-hot hints over the streams of the given variables.
EGraph engine_with_hints(const std::vector<std::string>& variables) {
    EGraph egraph = rule_set_engines::rule_set_engine();
    if (auto r = declare_detection_relations(egraph); !r.ok()) throw std::runtime_error(r.error().debug());
    std::string program;
    for (const std::string& x : variables) {
        program += "(hint_detected (OneHot (set-of (MkConstraintSource \"c_" + x + "\" (Single))) (VarsStream \"" + x +
                   "\")))";
    }
    if (!rule_set_engines::holds(egraph, program)) throw std::runtime_error("hints refused");
    return egraph;
}

//! The stream variable of every hint read back, in order.
std::vector<std::string> read(EGraph& egraph, std::optional<uint64_t> max_hints) {
    auto printed = print_detected_hints(egraph, max_hints);
    if (!printed.ok()) throw std::runtime_error("print refused");
    DetectedHints hints(std::move(printed).value());
    std::vector<std::string> names;
    while (auto hint = hints.next()) {
        const auto& one_hot = std::get<ConstraintHint::OneHot>(hint->node);
        EXPECT_EQ(one_hot.sources.items()[0].name, "c_" + std::string(std::get<Variables::Stream>(one_hot.binary_sum.node).body.str()));
        names.emplace_back(std::get<Variables::Stream>(one_hot.binary_sum.node).body.str());
    }
    // Once run out, it stays so.
    EXPECT_FALSE(hints.next().has_value());
    EXPECT_EQ(hints.upper_bound(), std::optional<size_t>(0));
    return names;
}

TEST(DetectedHints, RowsInOrderUpToTheLimit) {
    EGraph egraph = engine_with_hints({"a", "b", "c"});
    const std::vector<std::string> all = read(egraph, std::nullopt);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(read(egraph, 0), std::vector<std::string>{});
    EXPECT_EQ(read(egraph, 1), std::vector<std::string>{all.front()});
    EXPECT_EQ(read(egraph, 10), all);
    // The same engine gives the same order every time.
    EXPECT_EQ(read(egraph, std::nullopt), all);
}

TEST(DetectedHints, NothingDetectedYieldsNothing) {
    EGraph egraph = engine_with_hints({});
    EXPECT_TRUE(read(egraph, std::nullopt).empty());
}

//! Outputs that are not the listing of hint_detected contribute nothing; the
//! upper bound is known only once the last output is open.
TEST(DetectedHints, OtherOutputsAreIgnored) {
    EGraph egraph = engine_with_hints({"a", "b"});
    auto other = egraph.parse_and_run_program(std::nullopt, "(print-function all_binary_vars)");
    ASSERT_TRUE(other.ok());
    auto printed = print_detected_hints(egraph, std::nullopt);
    ASSERT_TRUE(printed.ok());
    std::vector<zarnic::core::CommandOutput> outputs = std::move(other).value();
    for (auto& o : printed.value()) outputs.push_back(std::move(o));
    DetectedHints hints(std::move(outputs));
    EXPECT_EQ(hints.upper_bound(), std::nullopt);
    ASSERT_TRUE(hints.next().has_value());
    EXPECT_EQ(hints.upper_bound(), std::optional<size_t>(1));
    ASSERT_TRUE(hints.next().has_value());
    EXPECT_FALSE(hints.next().has_value());
}

}  // namespace
}  // namespace tovelin::engine::detected_hints_test
