// Schedule programs on the experimental engine: the forms of run-schedule,
// scheduler bindings and their scopes, scheduler options, and the errors of
// each, as zarnic_run --experimental prints them.
#include "zarnic/experimental/schedule_program.h"

#include <gtest/gtest.h>

#include "run_program.h"
#include "zarnic/core/backoff_scheduler.h"
#include "zarnic/core/egraph_digest.h"
#include "zarnic/core/run_budget.h"
#include "zarnic/core/scheduler.h"

namespace tovelin::zarnic::experimental::schedule_program_test {
namespace {

using testing::run_program;

// r counts up from 0 to 3, one step per iteration of `go`.
constexpr const char* kCounter =
    "(relation r (i64))\n(ruleset go)\n(rule ((r x) (< x 3)) ((r (+ x 1))) :ruleset go)\n(r 0)\n";

struct Case {
    const char* program;  // after kCounter, on line 5
    const char* expected;
};

void check_cases(std::span<const Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(run_program(std::string(kCounter) + c.program), c.expected) << c.program;
    }
}

TEST(SchedulePrograms, FormsAndTheirResults) {
    const Case cases[] = {
        // Saturation stops after the first pass that could stop.
        {"(run-schedule (saturate))(run-schedule (saturate (run go)))(print-size r)", "4\n"},
        // :until facts: one that holds runs nothing, one that does not lets
        // the iteration run, one that cannot be checked is an error.
        {"(run-schedule (run go :until (= 1 1)))(print-size r)", "1\n"},
        {"(run-schedule (run go :until (r 1)))(print-size r)", "2\n"},
        {"(run-schedule (run go :until (r \"no\")))(print-size r)",
         "In 5:33-36: \"no\"\n Expect expression \"no\" to have type i64, but get type String"},
        {"(run-schedule (saturate (run go :until (r 2))))(print-size r)", "3\n"},
        // Commands inside schedules print in order; a nested run-schedule
        // contributes its report, not an output.
        {"(run-schedule (repeat 2 (run go) (print-size r)) (run-schedule (run go)) (print-size r))",
         "2\n3\n4\n"},
        {"(run-schedule (push) (run go) (print-size r) (pop) (print-size r))", "2\n1\n"},
        {"(run-schedule (eval (+ 1 2) (r 7)) (print-size r))", "2\n"},
        // The back-off scheduler with limit 0 never applies a match.
        {"(run-schedule (let-scheduler b (back-off :match-limit 0 :ban-length 0)) (repeat 3 (run-with b go)))"
         "(print-size r)",
         "1\n"},
        // A name bound by the command is seen inside nested run-schedules and
        // may be bound again locally.
        {"(let-scheduler t (back-off))(run-schedule (run-schedule (run-with t go)) (let-scheduler t (back-off))"
         " (run-with t go))(print-size r)",
         "3\n"},
        // The same local name in sibling seq forms.
        {"(run-schedule (seq (let-scheduler s (back-off))) (seq (let-scheduler s (back-off)) (run-with s go)))"
         "(print-size r)",
         "2\n"},
        // A repeat ends at the first pass that changes nothing and bans no
        // rule: the passes after it would change nothing either.
        {"(run-schedule (repeat 9223372036854775807 (run go)))(print-size r)", "4\n"},
        // Options other than the two known ones are accepted.
        {"(run-schedule (let-scheduler s (back-off :other \"x\" :more 1.5)) (run-with s go))(print-size r)", "2\n"},
    };
    check_cases(cases);
}

TEST(SchedulePrograms, Errors) {
    const Case cases[] = {
        {"(run-schedule 3)", "In 5:15-15: 3\nparse error: Invalid schedule"},
        {"(run-schedule (run 3))", "In 5:20-20: 3\nparse error: Expected ruleset name or :until clause in run schedule"},
        {"(run-schedule (run go go))", "In 5:15-25: (run go go)\nparse error: Invalid schedule"},
        {"(run-schedule (run :until))", "In 5:15-26: (run :until)\nparse error: Invalid schedule"},
        {"(run-schedule (run-with))", "In 5:15-24: (run-with)\nparse error: Invalid schedule"},
        // The scheduler is looked up before the rest is read.
        {"(run-schedule (run-with s go :until))", "In 5:25-25: s\nparse error: Unknown scheduler: s"},
        {"(run-schedule (repeat x (run go)))", "In 5:15-33: (repeat x (run go))\nparse error: Invalid schedule"},
        {"(run-schedule (frobnicate go))", "In 5:15-29: (frobnicate go)\nparse error: Invalid schedule"},
        {"(run-schedule (r 9))", "In 5:15-19: (r 9)\nparse error: Invalid schedule"},
        {"(run-schedule (run nope))", "In 5:15-24: (run nope)\nNo such ruleset: nope"},
        {"(run-schedule nope)", "In 5:15-18: nope\nNo such ruleset: nope"},
        {"(let-scheduler s (back-off))(run-schedule (run-with s nope))", "no such ruleset: nope"},
        {"(run-schedule (let-scheduler s (back-off)) (let-scheduler s (back-off)))",
         "In 5:44-71: (let-scheduler s (back-off))\nparse error: Scheduler s already exists"},
        {"(run-schedule (seq (let-scheduler s (back-off))) (run-with s go))",
         "In 5:60-60: s\nparse error: Unknown scheduler: s"},
        // A nested run-schedule has its own scope.
        {"(run-schedule (let-scheduler s (back-off)) (run-schedule (run-with s go)))",
         "In 1:25-25: s\nparse error: Unknown scheduler: s"},
        {"(run-schedule (let-scheduler s (slow)))", "In 5:32-37: (slow)\nparse error: Unknown scheduler: slow"},
        {"(run-schedule (let-scheduler s (back-off :match-limit)))",
         "In 5:32-54: (back-off :match-limit)\nparse error: Scheduler tags must be key/value pairs"},
        {"(run-schedule (let-scheduler s (back-off 1 2)))", "In 5:42-42: 1\nparse error: Invalid scheduler tag name"},
        {"(run-schedule (let-scheduler s (back-off :a 1 :a 2)))",
         "In 5:47-48: :a\nparse error: Scheduler tag :a already exists"},
        {"(run-schedule (let-scheduler s (back-off :a x)))",
         "In 5:45-45: x\nparse error: Invalid value for scheduler tag :a"},
        {"(run-schedule (let-scheduler s (back-off :match-limit -1)))",
         "In 5:32-57: (back-off :match-limit -1)\nparse error: Scheduler :match-limit must be non-negative"},
        {"(run-schedule (let-scheduler s (back-off :match-limit 1.5)))",
         "In 5:32-58: (back-off :match-limit 1.5)\nparse error: Scheduler :match-limit must be an integer"},
        {"(run-schedule (let-scheduler s (back-off :ban-length \"x\")))",
         "In 5:32-57: (back-off :ban-length \"x\")\nparse error: Scheduler :ban-length must be an integer"},
        {"(run-schedule (let-scheduler s (back-off :ban-length -3)))",
         "In 5:32-56: (back-off :ban-length -3)\nparse error: Scheduler :ban-length must be non-negative"},
        {"(let-scheduler s (back-off))(let-scheduler s (back-off))",
         "In 5:44-44: s\nparse error: Scheduler s already exists"},
        {"(let-scheduler s)", "In 5:16-16: s\nparse error: Invalid let-scheduler command"},
    };
    check_cases(cases);
    // Without arguments the error is located in the command's implementation.
    const std::string bare = run_program(std::string(kCounter) + "(let-scheduler)");
    EXPECT_NE(bare.find("zarnic/experimental/schedule_program.cpp"), std::string::npos) << bare;
    EXPECT_NE(bare.find("parse error: Invalid let-scheduler command"), std::string::npos) << bare;
}

TEST(SchedulePrograms, BackoffOptionsReachTheScheduler) {
    struct OptionCase {
        const char* options;
        uint64_t match_limit, ban_length;
    };
    const OptionCase cases[] = {{"", 1000, 5}, {":match-limit 500 :ban-length 2", 500, 2}, {":ban-length 0", 1000, 0}};
    for (const OptionCase& c : cases) {
        core::EGraph egraph = new_experimental_egraph();
        auto out = egraph.parse_and_run_program(std::nullopt, std::string("(let-scheduler s (back-off ") + c.options + "))");
        ASSERT_TRUE(out) << out.error().display();
        std::optional<core::SchedulerId> id = lookup_scheduler_name(egraph, "s");
        ASSERT_TRUE(id.has_value());
        const auto* backoff = dynamic_cast<const core::BackoffScheduler*>(egraph.scheduler(*id));
        ASSERT_NE(backoff, nullptr);
        EXPECT_EQ(backoff->match_limit(), c.match_limit) << c.options;
        EXPECT_EQ(backoff->ban_length(), c.ban_length) << c.options;
    }
}

TEST(SchedulePrograms, NamesAreLookedUpWithoutCreatingState) {
    core::EGraph egraph = new_experimental_egraph();
    EXPECT_FALSE(lookup_scheduler_name(egraph, "s").has_value());
    EXPECT_EQ(egraph.extension_state<SchedulerNames>(), nullptr);
}

TEST(SchedulePrograms, RunScheduleEndsWithTheUnionOfItsReports) {
    core::EGraph egraph = new_experimental_egraph();
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, kCounter));
    auto out = egraph.parse_and_run_program(std::nullopt, "(run-schedule (run go) (print-size r) (run go))");
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out.value().size(), 2u);
    EXPECT_EQ(out.value()[0].kind, core::CommandOutput::Kind::FunctionSize);
    const core::CommandOutput& last = out.value()[1];
    ASSERT_EQ(last.kind, core::CommandOutput::Kind::ScheduleReport);
    EXPECT_EQ(last.report.iterations.size(), 2u);
    EXPECT_TRUE(last.report.updated);
    EXPECT_FALSE(last.report.can_stop);

    auto empty = egraph.parse_and_run_program(std::nullopt, "(run-schedule)");
    ASSERT_TRUE(empty) << empty.error().display();
    ASSERT_EQ(empty.value().size(), 1u);
    EXPECT_TRUE(empty.value()[0].report.iterations.empty());
    EXPECT_TRUE(empty.value()[0].report.can_stop);
}

// A budget stops a rule set that never saturates (r counts up without end)
// at the first step past it: a step under a scheduler at the budget's rows
// (its search finds more matches than rows are left), any step past twice
// as many or past the deadline; the steps the schedule would have run after
// are skipped.
TEST(SchedulePrograms, ARunBudgetEndsEverySchedule) {
    const char* unbounded = "(relation r (i64))\n(ruleset up)\n(rule ((r x)) ((r (+ x 1))) :ruleset up)\n(r 0)\n";
    struct BudgetCase {
        const char* schedule;
        uint64_t factor;  //!< of the budget's rows, where the steps stop
    };
    const BudgetCase cases[] = {
        {"(run-schedule (let-scheduler b (back-off)) (saturate (run-with b up)))", 1},
        {"(run-schedule (let-scheduler b (back-off)) (repeat 1000000 (run-with b up)))", 1},
        {"(run-schedule (saturate (run up)))", 2},
        {"(run-schedule (repeat 1000000 (run up)))", 2},
        {"(run-schedule (saturate (run up)))(run-schedule (saturate (run up)))", 2},
    };
    for (const BudgetCase& c : cases) {
        core::EGraph egraph = new_experimental_egraph();
        ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, unbounded));
        const uint64_t budget = egraph.backend().db().total_size() + 50;
        core::set_run_budget(egraph, budget, std::nullopt);
        auto out = egraph.parse_and_run_program(std::nullopt, c.schedule);
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_TRUE(core::run_budget_spent(egraph)) << c.schedule;
        const uint64_t after = egraph.backend().db().total_size();
        EXPECT_GE(after, c.factor * budget) << c.schedule;
        EXPECT_LE(after, c.factor * budget + 10) << c.schedule;
    }
    // A deadline that has passed runs no step at all.
    core::EGraph egraph = new_experimental_egraph();
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, unbounded));
    const uint64_t before = egraph.backend().db().total_size();
    core::set_run_budget(egraph, UINT64_MAX, std::chrono::steady_clock::now() - std::chrono::seconds(1));
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, "(run-schedule (saturate (run up)))"));
    EXPECT_TRUE(core::run_budget_spent(egraph));
    EXPECT_EQ(egraph.backend().db().total_size(), before);
    EXPECT_EQ(run_program(std::string(unbounded) + "(run-schedule (repeat 3 (run up)))(print-size r)"), "4\n");
}

//! The matches that the engine's scheduled searches counted without keeping
//! them (the engine's primitives and collectors have ids below 4096).
uint64_t unkept_matches(const core::EGraph& egraph) {
    const ExternalFunctions& functions = egraph.backend().db().external_functions();
    uint64_t unkept = 0;
    for (uint32_t i = 0; i < 4096; ++i) {
        const ExternalFunctionId id = ExternalFunctionId::from_index(i);
        if (!functions.contains(id)) continue;
        if (const auto* c = dynamic_cast<const core::MatchCollector*>(&functions.get(id))) unkept += c->buffer().unkept;
    }
    return unkept;
}

// A scheduler bound inside a run-schedule runs only as often as the command's
// forms say: its searches keep no more matches than it could choose from in
// its remaining runs and only count the others. The same schedule under a
// scheduler bound for the e-graph's life, which may run again later and so
// keeps every match, ends with the same tables. The rules "far" and "cross"
// find numbers of matches that grow with every step: banned at first, and
// applied once the limit has doubled enough, where the passes allow it.
TEST(SchedulePrograms, ASchedulerOfTheCommandKeepsOnlyTheMatchesItCanChoose) {
    const std::string rules =
        "(relation edge (i64 i64))\n(relation path (i64 i64))\n(relation far (i64 i64))\n(relation cross (i64 i64))\n"
        "(ruleset tc)\n(ruleset other)\n"
        "(rule ((edge a b)) ((path a b)) :ruleset tc)\n"
        "(rule ((path a b) (edge b c)) ((path a c)) :ruleset tc)\n"
        "(rule ((path a b) (path b c)) ((far a c)) :ruleset tc :name \"far\")\n"
        "(rule ((path a b) (path c d) (edge e f)) ((cross a f)) :ruleset tc :name \"cross\")\n"
        "(rule ((far a b) (edge b c)) ((path a c)) :ruleset other)\n"
        "(edge 1 2)\n(edge 2 3)\n(edge 3 4)\n(edge 4 5)\n(edge 5 6)\n(edge 6 7)\n(edge 7 8)\n(edge 8 9)\n";
    const std::string scheduler = "(let-scheduler bo (back-off :match-limit 8 :ban-length 1))";
    struct BodyCase {
        const char* body;
        bool counts;  //!< whether some search of the bounded run counts matches
    };
    const BodyCase cases[] = {
        {"(repeat 6 (run-with bo tc))", true},
        {"(repeat 2 (seq (run-with bo tc) (run-with bo tc)))", true},
        {"(seq (repeat 2 (run-with bo tc)) (run tc) (run-with bo tc) (repeat 2 (run-with bo tc)))", true},
        {"(repeat 3 (run-with bo tc) (repeat 0 (run-with bo tc)))", true},
        // Without a bound on the passes, or with runs of another rule set
        // under the same scheduler, every match is kept.
        {"(saturate (run-with bo tc))", false},
        {"(repeat 3 (run-with bo tc) (run-with bo other))", false},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.body);
        core::EGraph bounded = new_experimental_egraph();
        ASSERT_TRUE(bounded.parse_and_run_program(std::nullopt, rules));
        auto ran = bounded.parse_and_run_program(std::nullopt, "(run-schedule " + scheduler + " " + c.body + ")");
        ASSERT_TRUE(ran) << ran.error().display();
        core::EGraph named = new_experimental_egraph();
        ASSERT_TRUE(named.parse_and_run_program(std::nullopt, rules + scheduler));
        ran = named.parse_and_run_program(std::nullopt, std::string("(run-schedule ") + c.body + ")");
        ASSERT_TRUE(ran) << ran.error().display();

        testing::expect_same_tables(core::canonical_table_digests(bounded), core::canonical_table_digests(named));
        EXPECT_EQ(unkept_matches(named), 0u);
        EXPECT_EQ(unkept_matches(bounded) > 0, c.counts);
    }
}

// A search whose matches its scheduler cannot choose from only counts them,
// and once its first batch was counted the join counts the rows of its last
// stages' products instead of handing on each match (the hubs after the
// first one below), and a search without such products has its later batches
// counted without the call running over them: the count is the full one all
// the same. The rule is banned over its limit, and the budget is spent
// exactly when the matches outnumber the rows left, as counting them one by
// one decides.
TEST(SchedulePrograms, ACountedSearchSpendsTheBudgetAsItsFullCountWould) {
    // Facts `(NAME i)` for i in [first, first + n).
    auto facts = [](const char* name, int first, int n) {
        std::string out;
        for (int i = first; i < first + n; ++i) out += "(" + std::string(name) + " " + std::to_string(i) + ")\n";
        return out;
    };
    // Through each of `hubs` hubs h: edges into h from `in` numbers and out
    // of h to `out` numbers, all apart.
    auto stars = [](int hubs, int in, int out) {
        std::string text;
        for (int h = 0; h < hubs; ++h) {
            const std::string hub = std::to_string(h);
            for (int i = 0; i < in; ++i) text += "(edge " + std::to_string(1000 * (h + 1) + i) + " " + hub + ")\n";
            for (int j = 0; j < out; ++j)
                text += "(edge " + hub + " " + std::to_string(1000 * (h + 1) + 500 + j) + ")\n";
        }
        return text;
    };
    // Two classes of 20 and of 25 products of one factor by another number,
    // under one sum: the factoring rule matches each pair of them.
    auto classes = [](int left, int right) {
        std::string text = "(datatype Op (BAdd) (BMul))\n(datatype E (N i64) (Bin E Op E))\n(ruleset r)\n"
                           "(rule ((= s (Bin (Bin a (BMul) b) (BAdd) (Bin a (BMul) c))))"
                           " ((union s (Bin a (BMul) (Bin b (BAdd) c)))) :ruleset r)\n"
                           "(let x (Bin (N 0) (BMul) (N 1)))\n(let y (Bin (N 0) (BMul) (N 1000)))\n(Bin x (BAdd) y)\n";
        for (int i = 2; i <= left; ++i) text += "(union x (Bin (N 0) (BMul) (N " + std::to_string(i) + ")))\n";
        for (int j = 1; j < right; ++j) text += "(union y (Bin (N 0) (BMul) (N " + std::to_string(1000 + j) + ")))\n";
        return text;
    };
    struct CountCase {
        const char* what;
        std::string program;
        uint64_t matches;
    };
    const std::string pairs = "(relation a (i64))\n(relation b (i64))\n(relation got (i64 i64))\n(ruleset r)\n";
    const CountCase cases[] = {
        {"a product of two sets", pairs + "(rule ((a x) (b y)) ((got x y)) :ruleset r)\n" + facts("a", 0, 40) +
                                      facts("b", 0, 45),
         40 * 45},
        {"pairs of edges through five hubs",
         "(relation edge (i64 i64))\n(relation got (i64 i64))\n(ruleset r)\n"
         "(rule ((edge x y) (edge y z)) ((got x z)) :ruleset r)\n" + stars(5, 30, 50),
         5 * 30 * 50},
        {"products sharing a factor under one sum", classes(20, 25), 20 * 25},
        // One match per key: the batches handed on after the first counted
        // one are counted whole, the last one short.
        {"one match per key of a join", pairs + "(rule ((a x) (b x)) ((got x x)) :ruleset r)\n" + facts("a", 0, 1000) +
                                            facts("b", 500, 1000),
         500},
    };
    const std::string schedule =
        "(run-schedule (let-scheduler bo (back-off :match-limit 10)) (repeat 1 (run-with bo r)))";
    for (const CountCase& c : cases) {
        for (const uint64_t short_by : {uint64_t(0), uint64_t(1)}) {
            SCOPED_TRACE(std::string(c.what) + (short_by == 0 ? ", room for every match" : ", one row short"));
            core::EGraph egraph = new_experimental_egraph();
            ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, c.program));
            const uint64_t before = egraph.backend().db().total_size();
            core::set_run_budget(egraph, before + c.matches - short_by, std::nullopt);
            auto out = egraph.parse_and_run_program(std::nullopt, schedule);
            ASSERT_TRUE(out) << out.error().display();
            EXPECT_EQ(core::run_budget_spent(egraph), short_by != 0);
            // Banned or refused, the rule applied nothing.
            EXPECT_EQ(egraph.backend().db().total_size(), before);
            // What a refused step counted is dropped with it.
            EXPECT_EQ(unkept_matches(egraph), short_by == 0 ? c.matches : 0);
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::schedule_program_test
