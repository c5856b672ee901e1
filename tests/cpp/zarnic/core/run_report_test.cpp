// Run reports: merging, the log summary, the text lines and the JSON document;
// the overall report an e-graph keeps over its runs and writes to a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zarnic/core/egraph.h"
#include "zarnic/core/run_report.h"

namespace tovelin::zarnic::core::run_report_test {
namespace {

using namespace std::chrono_literals;

// Builds small reports by hand with fixed figures, so that sums, text and JSON can be compared
// with exact literals, and later checks the same figures on reports from a running e-graph. The
// usual path is one IterationReport from this helper, turned by from_iteration into a report of
// one step under a rule set's name, then merged into a total or handed to a writer. A rule entry
// gets 1500ns while the whole step gets 2500ms, 2ms and 0ns, so a mix-up of per-rule and per-step
// times shows. The tests share no state, and the files they write carry the process id in their
// names.
IterationReport iteration(bool changed, std::vector<std::pair<std::string, size_t>> rules) {
    IterationReport it;
    it.rule_set_report.changed = changed;
    for (auto& [name, matches] : rules) {
        RuleReport r;
        r.search_and_apply_time = 1500ns;
        r.num_matches = matches;
        it.rule_set_report.rule_reports[name].push_back(std::move(r));
    }
    // 2500ms is more than a whole second on purpose: the JSON tests expect it split into 2 secs
    // and 500000000 nanos.
    it.rule_set_report.search_and_apply_time = 2500ms;
    it.rule_set_report.merge_time = 2ms;
    it.rebuild_time = 0ns;
    return it;
}

TEST(RunReport, MergeAddsPerNameAndCombinesFlags) {
    RunReport total;
    // An empty report has to start with these flags so that merging into it is neutral: a step
    // that changed something turns updated on and can_stop off, and a later unchanged step must
    // not turn them back.
    EXPECT_FALSE(total.updated);
    EXPECT_TRUE(total.can_stop);
    total.merge(RunReport::from_iteration("rs", iteration(true, {{"r", 2}})));
    // Here "r" grows from 2 to 5, and "q" is new with no matches; it must still get an entry, as
    // the lookup of "q" below would otherwise fail.
    total.merge(RunReport::from_iteration("rs", iteration(false, {{"r", 3}, {"q", 0}})));
    EXPECT_TRUE(total.updated);
    EXPECT_FALSE(total.can_stop);
    EXPECT_EQ(total.iterations.size(), 2u);
    EXPECT_EQ(total.num_matches_per_rule.at("r"), 5u);
    EXPECT_EQ(total.num_matches_per_rule.at("q"), 0u);
    EXPECT_EQ(total.search_and_apply_time_per_rule.at("r"), 3000ns);
    EXPECT_EQ(total.search_and_apply_time_per_ruleset.at("rs"), 5000ms);
    // The sum would lie one tick past the largest duration, so it must be reported as an error and
    // not overflow.
    EXPECT_THROW(add_durations(RunReport::Duration::max(), 1ns), InternalError);

    // Names keep the order in which they first came, whether the report they
    // join is empty or not.
    auto names = [](const RunReport& r) {
        std::vector<std::string> out;
        for (const auto& [name, n] : r.num_matches_per_rule) out.push_back(name);
        return out;
    };
    EXPECT_EQ(names(total), (std::vector<std::string>{"r", "q"}));
    RunReport extra;
    // "z" goes in before "a" so that a map sorted by name would give another order and fail the
    // check.
    extra.num_matches_per_rule.emplace("z", 1);
    extra.num_matches_per_rule.emplace("a", 2);
    RunReport joined;
    joined.merge(extra);
    joined.merge(total);
    // The third merge meets only known names: "z" goes from 1 to 2 and keeps its place in front.
    // `extra` has no iterations, so the total stays at the two that came with `total`.
    joined.merge(extra);
    EXPECT_EQ(names(joined), (std::vector<std::string>{"z", "a", "r", "q"}));
    EXPECT_EQ(joined.num_matches_per_rule.at("z"), 2u);
    EXPECT_EQ(joined.num_matches_per_rule.at("r"), 5u);
    EXPECT_EQ(joined.iterations.size(), 2u);
}

TEST(RunReport, StepsReferToTheNamesOfTheirRulesAndAddUpByText) {
    // A step's entries share the strings of the backend's report; a later
    // step's equal name (another string) adds to the entry the first made.
    IterationReport first = iteration(true, {{"rule one", 2}, {"rule two", 1}});
    // Returns the shared pointer itself, so the comparisons below are of identity and not of text.
    // The name must be present, since the result of find is dereferenced unchecked.
    const auto name_of = [](const IterationReport& it, const char* name) {
        return it.rule_set_report.rule_reports.find(name)->first.shared();
    };
    // Taken before the report is moved away. Holding the pointer also keeps the string alive, so
    // no later string can get the same address and pass for it.
    const std::shared_ptr<const std::string> one = name_of(first, "rule one");
    RunReport total = RunReport::from_iteration("rs", std::move(first));
    EXPECT_EQ(total.num_matches_per_rule.find("rule one")->first.shared(), one);
    EXPECT_EQ(total.search_and_apply_time_per_rule.find("rule one")->first.shared(), one);
    IterationReport second = iteration(false, {{"rule one", 3}});
    // Without two distinct strings of equal text, the check that the total keeps the first one
    // would prove nothing.
    EXPECT_NE(name_of(second, "rule one"), one);
    total.merge(RunReport::from_iteration("rs", std::move(second)));
    EXPECT_EQ(total.num_matches_per_rule.size(), 2u);
    EXPECT_EQ(total.num_matches_per_rule.at("rule one"), 5u);
    EXPECT_EQ(total.num_matches_per_rule.find("rule one")->first.shared(), one);
    EXPECT_EQ(run_report_summary(total), "updated=true, can_stop=false, iterations=2, top_matches=[rule one=5, rule two=1]");
}

TEST(RunReport, MergeMatchesNameByNameAdditionWhateverTheOrder) {
    // Each case merges a series of reports, given as lists of names, into one;
    // the result must hold every name once, in the order it first came, with
    // its counts summed, however the later lists reorder, skip or add names.
    using Names = std::vector<std::string>;
    // In the fourth case, for example, "a" and "b" come first and the second list weaves new names
    // around them, so the order must end as a, b, x, y, z. The names of 300 letters differ only in
    // their last character, so comparing just a prefix would mix them up.
    const std::vector<std::vector<Names>> cases = {
        {{"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
        {{"a", "b", "c"}, {"c", "b", "a"}},
        {{"a", "b", "c"}, {"b", "c"}, {"a", "c"}},
        {{"a", "b"}, {"x", "a", "y", "b", "z"}, {"a", "b", "x", "y", "z"}},
        {{"a", "b", "c", "d"}, {"c", "d", "a", "b"}, {"d"}, {"e", "a"}},
        {{std::string(300, 'r') + "1", std::string(300, 'r') + "2"},
         {std::string(300, 'r') + "2", std::string(300, 'r') + "1", std::string(300, 'r') + "3"}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        RunReport total;
        Names order;
        std::map<std::string, uint64_t> sums;
        for (size_t step = 0; step < cases[c].size(); ++step) {
            RunReport part;
            for (size_t i = 0; i < cases[c][step].size(); ++i) {
                const std::string& name = cases[c][step][i];
                // The count depends on step and position, so a count added to the wrong name shows
                // up. In the fourth case "a" gets 1, 12 and 21, which makes 34.
                const uint64_t n = 10 * step + i + 1;
                part.num_matches_per_rule.emplace(name, n);
                // The lookup must come before the addition below, because operator[] creates the
                // entry and the name would then never count as new.
                if (sums.find(name) == sums.end()) order.push_back(name);
                sums[name] += n;
            }
            // The part is moved in, and the first one meets an empty total, so each case covers
            // both joining an empty report and joining a filled one.
            total.merge(std::move(part));
        }
        Names got;
        for (const auto& [name, n] : total.num_matches_per_rule) {
            got.push_back(name);
            EXPECT_EQ(n, sums[name]) << name;
        }
        // Comparing the whole list also catches a name that was entered twice, which the sums
        // alone might not.
        EXPECT_EQ(got, order);
        // Lookups still find every name after the merges.
        for (const auto& [name, n] : sums) EXPECT_EQ(total.num_matches_per_rule.at(name), n);
    }
}

TEST(RunReport, SummaryListsTheFiveRulesWithMostMatches) {
    RunReport report;
    std::string long_name(100, 'x');
    // Seven rules compete for five places, so "a" with 1 match and "zero" with 0 drop out. The
    // newline in "b\nc" becomes a space, which keeps the summary on one line, and the name of 100
    // letters is cut to 80 before the dots.
    report.merge(RunReport::from_iteration(
        "rs", iteration(true, {{"a", 1}, {"b\nc", 7}, {"zero", 0}, {long_name, 3}, {"d", 2}, {"e", 9}, {"f", 4}})));
    EXPECT_EQ(run_report_summary(report),
              "updated=true, can_stop=false, iterations=1, top_matches=[e=9, b c=7, f=4, " + std::string(80, 'x') +
                  "...=3, d=2]");
    EXPECT_EQ(run_report_summary(RunReport{}), "updated=false, can_stop=true, iterations=0, top_matches=[]");
}

TEST(RunReport, TruncationKeepsWholeCharacters) {
    // A text exactly as long as the limit is left whole and gets no dots.
    EXPECT_EQ(truncate_for_log("abc", 3), "abc");
    // The limit covers the kept part only: three bytes stay, and the dots come on top of them.
    EXPECT_EQ(truncate_for_log("a\nbcd", 3), "a b...");
    // "é" is two bytes; a cut inside it backs up to the character's start.
    EXPECT_EQ(truncate_for_log("a\xc3\xa9z", 2), "a...");
}

TEST(RunReport, TextHasOneLinePerRuleThenPerRuleset) {
    RunReport report;
    // "slow" is added first but expected second, so the lines don't follow the order of insertion.
    report.search_and_apply_time_per_rule.emplace("slow", 1500ms);
    report.search_and_apply_time_per_rule.emplace("fast", 2ms);
    // "fast" gets no match count, and its line must then show 0 instead of being left out.
    report.num_matches_per_rule.emplace("slow", 4);
    // This rule set appears in one of the three time maps only; it still gets a line, with zeros
    // for the times it lacks.
    report.rebuild_time_per_ruleset.emplace("only rebuilt", 1s);
    EXPECT_EQ(run_report_text(report),
              "Rule fast: search and apply 0.002s, num matches 0\n"
              "Rule slow: search and apply 1.500s, num matches 4\n"
              "Ruleset only rebuilt: search 0.000s, merge 0.000s, rebuild 1.000s\n");
    EXPECT_EQ(run_report_text(RunReport{}), "");
}

TEST(RunReport, JsonDocument) {
    EXPECT_EQ(run_report_json(RunReport{}),
              "{\"iterations\":[],\"updated\":false,\"can_stop\":true,\"search_and_apply_time_per_rule\":{},"
              "\"num_matches_per_rule\":{},\"search_and_apply_time_per_ruleset\":{},\"merge_time_per_ruleset\":{},"
              "\"rebuild_time_per_ruleset\":{}}");
    RunReport report = RunReport::from_iteration("rs", iteration(true, {{"say \"hi\"\n\x01", 2}}));
    EXPECT_EQ(run_report_json(report),
              "{\"iterations\":[{\"rule_set_report\":{\"changed\":true,\"rule_reports\":{\"say \\\"hi\\\"\\n\\u0001\":"
              "[{\"plan\":null,\"search_and_apply_time\":{\"secs\":0,\"nanos\":1500},\"num_matches\":2}]},"
              "\"search_and_apply_time\":{\"secs\":2,\"nanos\":500000000},\"merge_time\":{\"secs\":0,\"nanos\":2000000}},"
              "\"rebuild_time\":{\"secs\":0,\"nanos\":0}}],\"updated\":true,\"can_stop\":false,"
              "\"search_and_apply_time_per_rule\":{\"say \\\"hi\\\"\\n\\u0001\":{\"secs\":0,\"nanos\":1500}},"
              "\"num_matches_per_rule\":{\"say \\\"hi\\\"\\n\\u0001\":2},"
              "\"search_and_apply_time_per_ruleset\":{\"rs\":{\"secs\":2,\"nanos\":500000000}},"
              "\"merge_time_per_ruleset\":{\"rs\":{\"secs\":0,\"nanos\":2000000}},"
              "\"rebuild_time_per_ruleset\":{\"rs\":{\"secs\":0,\"nanos\":0}}}");
}

TEST(RunReport, PrettyJson) {
    std::string out;
    auto append = [&out](std::string_view text) {
        out += text;
        return true;
    };
    // Empty lists and objects stay closed on one line even when indenting is on.
    EXPECT_TRUE(serialize_run_report(RunReport{}, "  ", append));
    EXPECT_EQ(out,
              "{\n  \"iterations\": [],\n  \"updated\": false,\n  \"can_stop\": true,\n"
              "  \"search_and_apply_time_per_rule\": {},\n  \"num_matches_per_rule\": {},\n"
              "  \"search_and_apply_time_per_ruleset\": {},\n  \"merge_time_per_ruleset\": {},\n"
              "  \"rebuild_time_per_ruleset\": {}\n}");

    // The accented letter must come out as it is, unlike the control byte in the compact test,
    // which is escaped.
    IterationReport it = iteration(true, {{"r\u00e9", 2}});
    PlanReport plan;
    StageDescription stage;
    stage.scans.push_back({"t", "x", ColumnId::from_index(1)});
    // The plan has a stage but no counts, so null is expected between the stage and its empty
    // list.
    plan.stages.push_back(stage);
    it.rule_set_report.rule_reports.begin().value()[0].plan = plan;
    RunReport report = RunReport::from_iteration("rs", it);
    // Clearing these maps shortens the expected text; the step inside `iterations` keeps its own
    // figures. The rebuild map stays filled to show how a map with an entry is indented.
    report.search_and_apply_time_per_rule.clear();
    report.num_matches_per_rule.clear();
    report.search_and_apply_time_per_ruleset.clear();
    report.merge_time_per_ruleset.clear();
    // The callback only appends, so the text of the first document has to go first.
    out.clear();
    EXPECT_TRUE(serialize_run_report(report, "\t", append));
    EXPECT_EQ(out,
              "{\n\t\"iterations\": [\n\t\t{\n\t\t\t\"rule_set_report\": {\n\t\t\t\t\"changed\": true,\n"
              "\t\t\t\t\"rule_reports\": {\n\t\t\t\t\t\"r\u00e9\": [\n\t\t\t\t\t\t{\n"
              "\t\t\t\t\t\t\t\"plan\": {\n\t\t\t\t\t\t\t\t\"stages\": [\n\t\t\t\t\t\t\t\t\t[\n"
              "\t\t\t\t\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\t\t\t\t\"Intersect\": {\n"
              "\t\t\t\t\t\t\t\t\t\t\t\t\"scans\": [\n\t\t\t\t\t\t\t\t\t\t\t\t\t[\n"
              "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\"t\",\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t[\n"
              "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\"x\",\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t1\n"
              "\t\t\t\t\t\t\t\t\t\t\t\t\t\t]\n\t\t\t\t\t\t\t\t\t\t\t\t\t]\n"
              "\t\t\t\t\t\t\t\t\t\t\t\t]\n\t\t\t\t\t\t\t\t\t\t\t}\n\t\t\t\t\t\t\t\t\t\t},\n"
              "\t\t\t\t\t\t\t\t\t\tnull,\n\t\t\t\t\t\t\t\t\t\t[]\n\t\t\t\t\t\t\t\t\t]\n"
              "\t\t\t\t\t\t\t\t]\n\t\t\t\t\t\t\t},\n"
              "\t\t\t\t\t\t\t\"search_and_apply_time\": {\n\t\t\t\t\t\t\t\t\"secs\": 0,\n"
              "\t\t\t\t\t\t\t\t\"nanos\": 1500\n\t\t\t\t\t\t\t},\n"
              "\t\t\t\t\t\t\t\"num_matches\": 2\n\t\t\t\t\t\t}\n\t\t\t\t\t]\n\t\t\t\t},\n"
              "\t\t\t\t\"search_and_apply_time\": {\n\t\t\t\t\t\"secs\": 2,\n"
              "\t\t\t\t\t\"nanos\": 500000000\n\t\t\t\t},\n"
              "\t\t\t\t\"merge_time\": {\n\t\t\t\t\t\"secs\": 0,\n\t\t\t\t\t\"nanos\": 2000000\n"
              "\t\t\t\t}\n\t\t\t},\n\t\t\t\"rebuild_time\": {\n\t\t\t\t\"secs\": 0,\n"
              "\t\t\t\t\"nanos\": 0\n\t\t\t}\n\t\t}\n\t],\n\t\"updated\": true,\n"
              "\t\"can_stop\": false,\n\t\"search_and_apply_time_per_rule\": {},\n\t\"num_matches_per_rule\": {},\n"
              "\t\"search_and_apply_time_per_ruleset\": {},\n\t\"merge_time_per_ruleset\": {},\n"
              "\t\"rebuild_time_per_ruleset\": {\n\t\t\"rs\": {\n\t\t\t\"secs\": 0,\n\t\t\t\"nanos\": 0\n"
              "\t\t}\n\t}\n}");
}

TEST(RunReport, StageCountsAreWrittenWithTheirStage) {
    IterationReport it = iteration(false, {{"r", 1}});
    PlanReport plan;
    StageDescription intersect;
    intersect.scans.push_back({"t", "x", ColumnId::from_index(0)});
    StageDescription fused;
    fused.kind = StageDescription::Kind::FusedIntersect;
    fused.cover = {"u", {{"y", ColumnId::from_index(1)}}};
    plan.stages = {intersect, fused};
    // Counts belong to stages by position: 7 and 3 go with the intersection, 12 and 0 with the
    // fused one.
    plan.stats = {{7, 3}, {12, 0}};
    it.rule_set_report.rule_reports.begin().value()[0].plan = plan;
    std::string out;
    auto append = [&out](std::string_view text) {
        out += text;
        return true;
    };
    // With one space per level, the parts of a stage stand ten spaces deep, which is the padding
    // searched for below.
    ASSERT_TRUE(serialize_run_report(RunReport::from_iteration("rs", it), " ", append));
    // Each stage: its kind, then its counts in an object, then the empty list.
    const std::string pad(10, ' ');
    EXPECT_NE(out.find("},\n" + pad + "{\n" + pad + " \"num_candidates\": 7,\n" + pad + " \"num_succeeded\": 3\n" + pad +
                       "},\n" + pad + "[]"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"num_candidates\": 12,\n" + pad + " \"num_succeeded\": 0\n" + pad + "},"), std::string::npos);
    // Both stages have counts, so the null that stands for missing ones must not appear.
    EXPECT_EQ(out.find("null,\n" + pad + "[]"), std::string::npos);
}

TEST(RunReport, PrettyJsonStopsAtTheFirstFailedWrite) {
    std::string out;
    int writes = 0;
    auto sink = [&](std::string_view text) {
        // The counter rises before the test, so the refused call is counted too. A serializer that
        // went on after the refusal would push it past 4.
        if (++writes == 4) return false;
        out += text;
        return true;
    };
    EXPECT_FALSE(serialize_run_report(RunReport{}, "  ", sink));
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(out, "{\n  \"iterations\"");  // the failed piece is ": "
}

TEST(RunReport, PrettyJsonFile) {
    RunReport report = RunReport::from_iteration("rs", iteration(false, {{"r", 1}}));
    auto path = std::filesystem::temp_directory_path() / ("zarnic_report_" + std::to_string(::getpid()) + ".json");
    ASSERT_TRUE(write_run_report_file(report, path.string()));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Removed before the comparisons, so a failing one leaves no file behind.
    std::filesystem::remove(path);
    std::string expected;
    auto append = [&expected](std::string_view t) {
        expected += t;
        return true;
    };
    ASSERT_TRUE(serialize_run_report(report, "  ", append));
    // The file must hold the document indented by two spaces and nothing more, not even a final
    // newline.
    EXPECT_EQ(text.str(), expected);
    auto failed = write_run_report_file(report, "/nonexistent/dir/report.json");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "/nonexistent/dir/report.json: No such file or directory");
}

TEST(RunReport, OverallReportIsTheUnionOfEveryRun) {
    EGraph eg = EGraph::create();
    auto out = eg.parse_and_run_program(std::nullopt,
                                        "(relation e (i64 i64))\n(rule ((e a b)) ((e b a)) :name \"flip\")\n"
                                        "(e 1 2)\n(run 1)\n(run 1)\n(run-schedule (saturate (run)))");
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out.value().size(), 3u);
    for (const CommandOutput& o : out.value()) {
        EXPECT_EQ(o.kind, CommandOutput::Kind::ScheduleReport);
        EXPECT_EQ(o.text(), "");
    }
    EXPECT_TRUE(out.value()[0].report.updated);
    // The first run turns (1 2) into (2 1), and the second matches (2 1) but adds nothing new.
    // Saturating then needs just one step to find that out.
    EXPECT_EQ(out.value()[2].report.iterations.size(), 1u);  // nothing left to do
    const RunReport& overall = eg.overall_run_report();
    EXPECT_EQ(overall.iterations.size(), 3u);
    EXPECT_TRUE(overall.updated);
    EXPECT_FALSE(overall.can_stop);
    // One match from each of the first two runs; the saturating run adds none.
    EXPECT_EQ(overall.num_matches_per_rule.at("flip"), 2u);

    auto path = std::filesystem::temp_directory_path() / ("zarnic_stats_" + std::to_string(::getpid()) + ".json");
    auto written = eg.parse_and_run_program(std::nullopt, "(print-stats :file \"" + path.string() + "\")");
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_TRUE(written.value().empty());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    // The command writes the compact form, unlike write_run_report_file. Running it must also
    // leave the overall report as it was, since the text is compared with the report afterwards.
    EXPECT_EQ(text.str(), run_report_json(overall));

    auto missing = eg.parse_and_run_program(std::nullopt, "(print-stats :file \"/nonexistent/dir/stats.json\")");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("/nonexistent/dir/stats.json"), std::string::npos);
}

TEST(RunReport, RulesAreListedInTheOrderTheyWereDeclared) {
    // The statistics a program writes read the same in every process: the
    // rules of a step, and so the overall figures, come in declaration order
    // (here not that of their names), whatever their names hash to.
    std::string program = "(relation e (i64 i64))\n(e 1 2)\n";
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
        // As 5 and 16 share no factor, this visits each number below 16 once, starting 0, 5, 10,
        // 15, 4. The names are thus distinct and out of order both as numbers and as text.
        names.push_back("r" + std::to_string(i * 5 % 16));
        program += "(relation " + names.back() + " (i64 i64))\n(rule ((e a b)) ((" + names.back() + " a b)) :name \"" +
                   names.back() + "\")\n";
    }
    EGraph eg = EGraph::create();
    auto out = eg.parse_and_run_program(std::nullopt, program + "(run 2)");
    ASSERT_TRUE(out) << out.error().display();
    const RunReport& overall = eg.overall_run_report();
    ASSERT_EQ(overall.iterations.size(), 2u);
    std::vector<std::string> step, matches, times;
    // The first step is the one to look at for the order within a step, as every rule matches the
    // single row of `e` there.
    for (const auto& [name, reports] : overall.iterations[0]->rule_set_report.rule_reports) step.push_back(name.str());
    for (const auto& [name, n] : overall.num_matches_per_rule) matches.push_back(name.str());
    for (const auto& [name, t] : overall.search_and_apply_time_per_rule) times.push_back(name.str());
    EXPECT_EQ(step, names);
    EXPECT_EQ(matches, names);
    EXPECT_EQ(times, names);
}

}  // namespace
}  // namespace tovelin::zarnic::core::run_report_test
