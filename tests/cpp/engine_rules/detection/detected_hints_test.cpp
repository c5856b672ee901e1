// Reading detected hints back: every row of hint_detected in the engine's row
// order, at most `max_hints` of them, decoded as they are pulled.
#include "engine_rules/detection/detected_hints.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../rules/rule_set_engines.h"
#include "engine_rules/detection/detection_rules.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::engine::detected_hints_test {
namespace {

using zarnic::core::EGraph;

//! A detection engine holding one-hot hints over the streams of the given variables.
zarnic::core::OwnedEGraph engine_with_hints(const std::vector<std::string>& variables) {
    zarnic::core::OwnedEGraph egraph_owned = rule_set_engines::rule_set_engine();
    EGraph& egraph = *egraph_owned;
    if (auto r = declare_detection_relations(egraph); !r.ok()) throw std::runtime_error(r.error().debug());
    std::string program;
    for (const std::string& x : variables) {
        program += "(hint_detected (OneHot (set-of (MkConstraintSource \"c_" + x + "\" (Single))) (VarsStream \"" + x +
                   "\")))";
    }
    if (!rule_set_engines::holds(egraph, program)) throw std::runtime_error("hints refused");
    return egraph_owned;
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
    zarnic::core::OwnedEGraph egraph_owned = engine_with_hints({"a", "b", "c"});
    EGraph& egraph = *egraph_owned;
    const std::vector<std::string> all = read(egraph, std::nullopt);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(read(egraph, 0), std::vector<std::string>{});
    EXPECT_EQ(read(egraph, 1), std::vector<std::string>{all.front()});
    EXPECT_EQ(read(egraph, 10), all);
    // The same engine gives the same order every time.
    EXPECT_EQ(read(egraph, std::nullopt), all);
}

TEST(DetectedHints, NothingDetectedYieldsNothing) {
    zarnic::core::OwnedEGraph egraph_owned = engine_with_hints({});
    EGraph& egraph = *egraph_owned;
    EXPECT_TRUE(read(egraph, std::nullopt).empty());
}

//! Outputs that are not the listing of hint_detected contribute nothing; the
//! upper bound is known only once the last output is open.
TEST(DetectedHints, OtherOutputsAreIgnored) {
    zarnic::core::OwnedEGraph egraph_owned = engine_with_hints({"a", "b"});
    EGraph& egraph = *egraph_owned;
    auto other = zarnic::core::parse_and_run_program(egraph, std::nullopt, "(print-function all_binary_vars)");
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

//! A listing of hint_detected whose rows are the given terms, built over a
//! term store of its own; rows written "hint" are one-hot hints over the
//! stream of the next variable a, b, c, ...; others are written as they read.
std::vector<zarnic::core::CommandOutput> listing(const std::vector<std::string>& rows) {
    zarnic::core::OwnedEGraph egraph_owned = engine_with_hints({});
    EGraph& egraph = *egraph_owned;
    auto printed = print_detected_hints(egraph, std::nullopt);
    if (!printed.ok() || printed.value().size() != 1) throw std::runtime_error("print refused");
    zarnic::core::CommandOutput out = std::move(printed).value()[0];
    auto dag = std::make_shared<zarnic::TermDag>();
    auto str = [&](const std::string& s) { return dag->lit(zarnic::Literal::string(s)); };
    auto leaf = [&](const char* head) { return dag->app(head, std::span<const zarnic::TermId>{}); };
    char next_var = 'a';
    out.rows.clear();
    for (const std::string& row : rows) {
        zarnic::TermId term = 0;
        if (row == "hint") {
            const std::string x(1, next_var++);
            const zarnic::TermId source = dag->app("MkConstraintSource", {str("c_" + x), leaf("Single")});
            const zarnic::TermId hint = dag->app("OneHot", {dag->app("set-of", {source}), dag->app("VarsStream", {str(x)})});
            term = dag->app(kHintDetected, {hint});
        } else if (row == "undecodable") {
            term = dag->app(kHintDetected, {leaf("NoSuchHint")});
        } else if (row == "two arguments") {
            term = dag->app(kHintDetected, {leaf("Single"), leaf("Single")});
        } else {
            term = dag->app(row, {leaf("Single")});
        }
        out.rows.emplace_back(term, term);
    }
    out.termdag = std::move(dag);
    std::vector<zarnic::core::CommandOutput> outputs;
    outputs.push_back(std::move(out));
    return outputs;
}

std::string stream_of(const std::optional<ConstraintHint>& hint) {
    if (!hint) return "none";
    return std::string(std::get<Variables::Stream>(std::get<ConstraintHint::OneHot>(hint->node).binary_sum.node).body.str());
}

//! next, advance_by and nth over one listing: decodable rows count, the
//! rest are passed over silently.
TEST(DetectedHints, StepsSkipRowsThatAreNoHints) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        uint64_t advance;         //!< advance_by first (0: not called)
        uint64_t shortfall;       //!< what advance_by returns
        std::vector<std::string> rest;  //!< the streams next() then gives
    };
    const Case cases[] = {
        {"empty", {}, 0, 0, {}},
        {"middle row does not decode", {"hint", "undecodable", "hint"}, 0, 0, {"a", "b"}},
        {"two arguments and a look-alike name", {"two arguments", "hint_detecte", "hint_detected_x", "hint"}, 0, 0, {"a"}},
        {"advance past everything", {"hint", "undecodable", "hint"}, 5, 3, {}},
        {"advance over one", {"hint", "undecodable", "hint"}, 1, 0, {"b"}},
        {"advance exactly to the end", {"hint", "hint"}, 2, 0, {}},
        {"advance on nothing", {"undecodable"}, 1, 1, {}},
    };
    for (const Case& c : cases) {
        DetectedHints hints(listing(c.rows));
        if (c.advance != 0) {
            EXPECT_EQ(hints.advance_by(c.advance), c.shortfall) << c.what;
        }
        std::vector<std::string> rest;
        while (auto h = hints.next()) rest.push_back(stream_of(h));
        EXPECT_EQ(rest, c.rest) << c.what;
        EXPECT_EQ(hints.advance_by(1), 1u) << c.what;
    }
}

//! The streams a hint's variables name, left to right.
void streams_of(const Variables& vars, std::string& out) {
    if (const auto* u = std::get_if<Variables::Union>(&vars.node)) {
        streams_of(*u->left, out);
        streams_of(*u->right, out);
    } else {
        out += std::get<Variables::Stream>(vars.node).body.str();
    }
}

//! Listings of one-hot hints written "source:vars", the variables a union of
//! streams grouped as written ("(ab)c", "a(bc)", ...), each listing over a
//! store of its own: a hint whose source and set of streams came earlier in
//! its listing is passed over, whatever the order and grouping of its union.
TEST(DetectedHints, AHintFoundAgainInAnotherShapeOfItsSumComesOutOnce) {
    auto output_of = [](const std::vector<std::string>& rows) {
        std::vector<zarnic::core::CommandOutput> outputs = listing({});
        zarnic::core::CommandOutput& out = outputs[0];
        auto dag = std::make_shared<zarnic::TermDag>();
        auto str = [&](const std::string& s) { return dag->lit(zarnic::Literal::string(s)); };
        const zarnic::TermId single = dag->app("Single", std::span<const zarnic::TermId>{});
        for (const std::string& row : rows) {
            const size_t colon = row.find(':');
            // The union as written: a stream per letter, a parenthesis groups.
            std::vector<std::vector<zarnic::TermId>> open(1);
            auto push = [&](zarnic::TermId t) {
                std::vector<zarnic::TermId>& top = open.back();
                top.push_back(t);
                if (top.size() == 2) top = {dag->app("VarsUnion", {top[0], top[1]})};
            };
            for (const char c : row.substr(colon + 1)) {
                if (c == '(') {
                    open.emplace_back();
                } else if (c == ')') {
                    const zarnic::TermId group = open.back()[0];
                    open.pop_back();
                    push(group);
                } else {
                    push(dag->app("VarsStream", {str(std::string(1, c))}));
                }
            }
            const zarnic::TermId source = dag->app("MkConstraintSource", {str(row.substr(0, colon)), single});
            const zarnic::TermId hint = dag->app("OneHot", {dag->app("set-of", {source}), open[0][0]});
            const zarnic::TermId term = dag->app(kHintDetected, {hint});
            out.rows.emplace_back(term, term);
        }
        out.termdag = std::move(dag);
        return std::move(outputs[0]);
    };
    auto read_all = [](std::vector<zarnic::core::CommandOutput> outputs) {
        DetectedHints hints(std::move(outputs));
        std::vector<std::string> out;
        while (auto h = hints.next()) {
            const auto& one_hot = std::get<ConstraintHint::OneHot>(h->node);
            std::string s = one_hot.sources.items()[0].name + ":";
            streams_of(one_hot.binary_sum, s);
            out.push_back(s);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> listings;
        std::vector<std::string> hints;  //!< what comes out, the streams left to right
    };
    // Many hints of their own, each found again further on in another shape.
    std::vector<std::string> many;
    std::vector<std::string> many_out;
    for (int i = 0; i < 300; ++i) many.push_back("c" + std::to_string(i) + ":(ab)c");
    for (int i = 299; i >= 0; --i) many.push_back("c" + std::to_string(i) + ":c(ba)");
    for (int i = 0; i < 300; ++i) many_out.push_back("c" + std::to_string(i) + ":abc");
    const Case cases[] = {
        {"regrouped and reordered unions",
         {{"c1:(ab)c", "c1:a(bc)", "c1:(ca)b", "c1:ab", "c2:a(bc)", "c1:(ab)c", "c1:ba"}},
         {"c1:abc", "c1:ab", "c2:abc"}},
        {"a stream twice is not the stream once", {{"c1:aa", "c1:a", "c1:aa"}}, {"c1:aa", "c1:a"}},
        {"each listing on its own", {{"c1:(ab)c", "c1:a(bc)"}, {"c1:c(ab)"}}, {"c1:abc", "c1:cab"}},
        {"many", {many}, many_out},
    };
    for (const Case& c : cases) {
        std::vector<zarnic::core::CommandOutput> outputs;
        for (const auto& rows : c.listings) outputs.push_back(output_of(rows));
        EXPECT_EQ(read_all(std::move(outputs)), c.hints) << c.what;
    }
}

TEST(DetectedHints, NthDropsThatManyHintsFirst) {
    struct Case {
        uint64_t n;
        std::string hint;  //!< the stream of the hint nth gives
        std::string after; //!< the stream next() gives after it
    };
    const Case cases[] = {{0, "a", "b"}, {1, "b", "none"}, {2, "none", "none"}, {7, "none", "none"}};
    for (const Case& c : cases) {
        DetectedHints hints(listing({"hint", "undecodable", "hint"}));
        EXPECT_EQ(stream_of(hints.nth(c.n)), c.hint) << c.n;
        EXPECT_EQ(stream_of(hints.next()), c.after) << c.n;
    }
}

}  // namespace
}  // namespace tovelin::engine::detected_hints_test
