// Scheduled iterations: the matches a scheduler leaves stay buffered, a rule
// whose search is switched off records nothing new, nor one whose search was
// stopped part-way, and only applied matches change the database and count in
// the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/stopped_runs.h"
#include "zarnic/core/backoff_scheduler.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/scheduler.h"

namespace tovelin::zarnic::core::scheduler_test {
namespace {

void run(EGraph& eg, const std::string& text) {
    auto r = eg.parse_and_run_program(std::nullopt, text);
    ASSERT_TRUE(r) << r.error().display();
}

size_t rows(const EGraph& eg, const std::string& function) {
    for (const auto& [name, size] : eg.function_sizes()) {
        if (name == function) return size;
    }
    return 0;
}

//! What a test scheduler saw in one call of filter_matches.
struct Seen {
    std::string rule;
    size_t matches;
};

//! Chooses by a policy given per test; logs every call into a shared list.
class ScriptedScheduler final : public Scheduler {
public:
    //! (rule, matches) -> whether to search next time; may choose.
    using Policy = std::function<bool(std::string_view, Matches&)>;
    ScriptedScheduler(Policy policy, std::shared_ptr<std::vector<Seen>> seen, std::shared_ptr<int> stop_questions)
        : m_policy(std::move(policy)), m_seen(std::move(seen)), m_stop_questions(std::move(stop_questions)) {}

    std::unique_ptr<Scheduler> clone_box() const override { return std::make_unique<ScriptedScheduler>(*this); }
    bool can_stop(std::span<const std::string_view>, std::string_view) override {
        ++*m_stop_questions;
        return true;
    }
    bool filter_matches(std::string_view rule, std::string_view, Matches& m) override {
        m_seen->push_back(Seen{std::string(rule), m.match_count()});
        return m_policy(rule, m);
    }

private:
    Policy m_policy;
    std::shared_ptr<std::vector<Seen>> m_seen;
    std::shared_ptr<int> m_stop_questions;
};

struct Fixture {
    EGraph eg = EGraph::create();
    std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();
    std::shared_ptr<int> stop_questions = std::make_shared<int>(0);

    SchedulerId add(ScriptedScheduler::Policy policy) {
        return eg.add_scheduler(std::make_unique<ScriptedScheduler>(std::move(policy), seen, stop_questions));
    }
    RunReport step(SchedulerId id, const std::string& ruleset) {
        auto r = eg.run_ruleset_with_scheduler(id, ruleset);
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        return r ? std::move(r).value() : RunReport{};
    }
};

// A chain 1 -> 2 -> ... -> 6; `path` grows by one hop per applied step.
constexpr const char* kChain =
    "(relation edge (i64 i64))\n(relation path (i64 i64))\n(ruleset tc)\n"
    "(rule ((edge a b)) ((path a b)) :ruleset tc :name \"base\")\n"
    "(rule ((path a b) (edge b c)) ((path a c)) :ruleset tc :name \"step\")\n"
    "(edge 1 2)\n(edge 2 3)\n(edge 3 4)\n(edge 4 5)\n(edge 5 6)\n";

TEST(Scheduler, ChoosingEveryMatchReachesTheClosureAndAsksToStopOnlyAtTheFixpoint) {
    Fixture f;
    run(f.eg, kChain);
    SchedulerId id = f.add([](std::string_view, Matches& m) {
        m.choose_all();
        return true;
    });
    size_t steps = 0;
    RunReport last;
    do {
        last = f.step(id, "tc");
        ++steps;
        ASSERT_LT(steps, 20u);
    } while (!last.can_stop);
    EXPECT_EQ(rows(f.eg, "path"), 15u);
    EXPECT_FALSE(last.updated);
    // Only the last iteration changed nothing, so can_stop was asked once.
    EXPECT_EQ(*f.stop_questions, 1);
    // Each scheduled iteration is a search step and an apply step.
    EXPECT_EQ(last.iterations.size(), 2u);
}

TEST(Scheduler, ReportCountsOnlyAppliedMatches) {
    Fixture f;
    run(f.eg, kChain);
    // The first call keeps everything; later calls choose one match.
    SchedulerId id = f.add([calls = 0](std::string_view rule, Matches& m) mutable {
        if (rule == "base" && calls++ > 0 && m.match_count() > 0) m.choose(0);
        return true;
    });
    RunReport first = f.step(id, "tc");
    EXPECT_FALSE(first.updated);
    EXPECT_EQ(rows(f.eg, "path"), 0u);
    RunReport second = f.step(id, "tc");
    EXPECT_TRUE(second.updated);
    EXPECT_FALSE(second.can_stop);
    EXPECT_EQ(rows(f.eg, "path"), 1u);
    EXPECT_EQ(second.num_matches_per_rule.at("base"), 1u);
    // The five edges were recorded once; four are still buffered.
    ASSERT_EQ(f.seen->size(), 4u);
    EXPECT_EQ((*f.seen)[0].matches, 5u);
    EXPECT_EQ((*f.seen)[2].rule, "base");
    EXPECT_EQ((*f.seen)[2].matches, 5u);
    f.step(id, "tc");
    EXPECT_EQ((*f.seen)[4].matches, 4u);
}

TEST(Scheduler, KeptMatchesAccumulateAndAStoppedSearchRecordsNothingNew) {
    Fixture f;
    run(f.eg, "(relation r (i64))\n(relation s (i64))\n(ruleset go)\n(rule ((r x)) ((s x)) :ruleset go)\n(r 1)\n(r 2)");
    // Keep everything; search again only while told to.
    bool search = true;
    SchedulerId id = f.add([&search](std::string_view, Matches&) { return search; });
    f.step(id, "go");
    run(f.eg, "(r 3)");
    search = false;
    f.step(id, "go");  // records (r 3), then stops searching
    run(f.eg, "(r 4)");
    f.step(id, "go");  // no search: only the kept matches
    ASSERT_EQ(f.seen->size(), 3u);
    EXPECT_EQ((*f.seen)[0].matches, 2u);
    EXPECT_EQ((*f.seen)[1].matches, 3u);
    EXPECT_EQ((*f.seen)[2].matches, 3u);
    EXPECT_EQ(rows(f.eg, "s"), 0u);
}

TEST(Scheduler, ASearchStoppedPartWayKeepsNoneOfItsMatches) {
    // The search of the second step stops at its second match (a
    // cancellation, or an exception out of it); the third finds its four
    // new matches again, and the scheduler sees them once beside the four
    // the first step kept.
    namespace d = zarnic::testing::stopped_runs_detail;
    for (zarnic::testing::StopBy by : {zarnic::testing::StopBy::Cancellation, zarnic::testing::StopBy::Exception}) {
        SCOPED_TRACE(by == zarnic::testing::StopBy::Exception ? "exception" : "cancellation");
        Fixture f;
        zarnic::testing::add_trip_primitive(f.eg);
        run(f.eg, "(relation r (i64))\n(relation s (i64))\n(ruleset go)\n"
                  "(rule ((r x) (= k (trip x))) ((s k)) :ruleset go)\n(r 1)\n(r 2)\n(r 3)\n(r 4)");
        SchedulerId id = f.add([](std::string_view, Matches&) { return true; });
        d::trip_at = 0;
        f.step(id, "go");
        run(f.eg, "(r 5)\n(r 6)\n(r 7)\n(r 8)");
        bool stopped = false;
        try {
            const zarnic::testing::StopAtCall stop(2, by);
            (void)f.eg.run_ruleset_with_scheduler(id, "go");
        } catch (const Interrupted&) {
            stopped = true;
        } catch (const std::bad_alloc&) {
            stopped = true;
        }
        EXPECT_TRUE(stopped);
        f.step(id, "go");
        ASSERT_EQ(f.seen->size(), 2u);
        EXPECT_EQ((*f.seen)[0].matches, 4u);
        EXPECT_EQ((*f.seen)[1].matches, 8u);
        EXPECT_EQ(rows(f.eg, "s"), 0u);
    }
}

TEST(Scheduler, ChosenIndicesApplyOnceAndTheRestStays) {
    Fixture f;
    run(f.eg, "(relation r (i64))\n(relation s (i64))\n(ruleset go)\n(rule ((r x)) ((s x)) :ruleset go)\n"
              "(r 1)\n(r 2)\n(r 3)\n(r 4)");
    std::vector<std::vector<int64_t>> batches;
    SchedulerId id = f.add([&batches](std::string_view, Matches& m) {
        batches.emplace_back();
        for (size_t i = 0; i < m.match_count(); ++i) batches.back().push_back(static_cast<int64_t>(m.match(i)[0].rep));
        if (batches.size() == 1) {
            m.choose(1);
            m.choose(1);  // listed twice: one decision row
            m.choose(3);
        } else {
            m.choose_all();
        }
        return true;
    });
    f.step(id, "go");
    EXPECT_EQ(rows(f.eg, "s"), 2u);
    f.step(id, "go");
    EXPECT_EQ(rows(f.eg, "s"), 4u);
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[0].size(), 4u);
    // The second batch holds exactly the matches the first call left.
    std::vector<int64_t> left = {batches[0][0], batches[0][2]};
    std::sort(left.begin(), left.end());
    std::sort(batches[1].begin(), batches[1].end());
    EXPECT_EQ(batches[1], left);
}

// Matches kept across a union reach the scheduler, and the tables, with the
// ids of the classes as they are now: (N 1) and (N 2) are one class by then.
// The second step chooses one match, the third the rest.
TEST(Scheduler, KeptMatchesTakeTheCanonicalIdsOfTheUnionsMadeSince) {
    Fixture f;
    run(f.eg, "(datatype E (N i64))\n(relation tag (E))\n(relation seen (E))\n(ruleset go)\n"
              "(rule ((tag e)) ((seen e)) :ruleset go)\n(tag (N 1))\n(tag (N 2))\n(tag (N 3))");
    std::vector<std::vector<uint32_t>> batches;
    SchedulerId id = f.add([&batches](std::string_view, Matches& m) {
        batches.emplace_back();
        for (size_t i = 0; i < m.match_count(); ++i) batches.back().push_back(m.match(i)[0].rep);
        if (batches.size() == 2) m.choose(0);
        if (batches.size() == 3) m.choose_all();
        return true;
    });
    f.step(id, "go");
    run(f.eg, "(union (N 1) (N 2))");
    f.step(id, "go");
    f.step(id, "go");
    ASSERT_EQ(batches.size(), 3u);
    auto classes = [](std::vector<uint32_t> ids) {
        std::sort(ids.begin(), ids.end());
        return static_cast<size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
    };
    EXPECT_EQ(batches[0].size(), 3u);
    EXPECT_EQ(classes(batches[0]), 3u);
    EXPECT_EQ(classes(batches[1]), 2u);
    EXPECT_EQ(classes(batches[2]), 2u);
    EXPECT_EQ(rows(f.eg, "seen"), 2u);
    run(f.eg, "(check (seen (N 1)))\n(check (seen (N 2)))\n(check (seen (N 3)))");
}

TEST(Scheduler, ARuleWithoutActionVariablesRecordsOneUnitValuePerMatch) {
    Fixture f;
    run(f.eg, "(relation r (i64))\n(relation hit ())\n(ruleset go)\n(rule ((r x)) ((hit)) :ruleset go)\n(r 1)\n(r 2)");
    size_t width = 0;
    SchedulerId id = f.add([&width](std::string_view, Matches& m) {
        width = m.tuple_width;
        EXPECT_TRUE(m.variables.empty());
        m.choose_all();
        return true;
    });
    f.step(id, "go");
    EXPECT_EQ(width, 1u);
    EXPECT_GE(f.seen->at(0).matches, 1u);
    EXPECT_EQ(rows(f.eg, "hit"), 1u);
}

TEST(Scheduler, ACollectorTakesABatchAsRowByRowCallsWould) {
    // Each case: the batch's rows, the dead ones, the argument columns (an
    // empty column is the constant 9) and what the buffer held before; each
    // into a buffer that keeps every match, one that only counts them (past
    // its keep limit) and one that has no room for them (a spent budget).
    struct Case {
        const char* what;
        size_t rows;
        std::vector<size_t> dead;
        std::vector<std::vector<Value>> columns;
        std::vector<Value> held;
    };
    auto counting = [](size_t n, uint32_t from) {
        std::vector<Value> c;
        for (size_t i = 0; i < n; ++i) c.push_back(Value(from + static_cast<uint32_t>(i)));
        return c;
    };
    std::vector<size_t> every_third;
    for (size_t i = 0; i < 130; i += 3) every_third.push_back(i);
    const std::vector<Case> cases = {
        {"a column and a constant", 3, {1}, {{Value(1), Value(2), Value(3)}, {}}, {}},
        {"rows over three mask words, appended", 130, every_third, {counting(130, 100), {}, counting(130, 500)},
         {Value(7)}},
        {"no live row", 2, {0, 1}, {{Value(1), Value(2)}}, {Value(7)}},
        {"constants only", 2, {}, {{}, {}}, {}},
        {"a column shorter than the batch", 3, {2}, {{Value(1), Value(2)}}, {}},
    };
    enum class Room { Keeps, Counts, None };
    for (const Case& c : cases) {
        for (Room room : {Room::Keeps, Room::Counts, Room::None}) {
            SCOPED_TRACE(std::string(c.what) + (room == Room::Keeps ? ", kept" : room == Room::Counts ? ", counted" : ", no room"));
            Database db;
            ExecutionState state = db.new_state();
            std::vector<ArgSource> args;
            for (const std::vector<Value>& col : c.columns)
                args.push_back(col.empty() ? ArgSource::of_const(Value(9)) : ArgSource::of_column(col));
            auto by_rows = std::make_shared<MatchBuffer>();
            auto batched = std::make_shared<MatchBuffer>();
            for (MatchBuffer* b : {by_rows.get(), batched.get()}) {
                b->values = c.held;
                if (room == Room::Counts) b->keep = c.held.size();
                if (room == Room::None) b->limit = c.held.size();
            }
            Mask mask = Mask::new_all_live(c.rows);
            for (size_t i : c.dead) mask.clear_row(i);
            Mask same = mask;
            std::vector<Value> expected, out;
            MatchCollector(by_rows).ExternalFunction::invoke_batch(state, mask, args, expected);
            MatchCollector(batched).invoke_batch(state, same, args, out);
            EXPECT_EQ(out, expected);
            EXPECT_EQ(batched->values, by_rows->values);
            EXPECT_EQ(batched->unkept, by_rows->unkept);
            EXPECT_EQ(batched->overflowed, by_rows->overflowed);
            EXPECT_EQ(same.count_live(), mask.count_live());
            const size_t live = mask.count_live();
            EXPECT_EQ(batched->values.size(), c.held.size() + (room == Room::Keeps ? live * args.size() : 0));
            EXPECT_EQ(batched->unkept, room == Room::Counts && args.size() > 0 ? live : 0);
        }
    }
}

TEST(Scheduler, ACollectorRecordsTheLiveRowsInOrder) {
    Database db;
    ExecutionState state = db.new_state();
    const Value column[] = {Value(1), Value(2), Value(3)};
    const ArgSource args[] = {ArgSource::of_column(column), ArgSource::of_const(Value(9))};
    auto buffer = std::make_shared<MatchBuffer>();
    Mask mask = Mask::new_all_live(3);
    mask.clear_row(1);
    std::vector<Value> out;
    MatchCollector(buffer).invoke_batch(state, mask, args, out);
    EXPECT_EQ(out, (std::vector<Value>{Value(0), PLACEHOLDER_VALUE, Value(0)}));
    EXPECT_EQ(buffer->values, (std::vector<Value>{Value(1), Value(9), Value(3), Value(9)}));
    EXPECT_EQ(mask.count_live(), 2u);
}

TEST(Scheduler, ACollectorCountsTheMatchesPastItsKeepLimit) {
    // Batches of 4 rows of two values and single rows, against the buffer's
    // keep limit and the run budget's limit (both in values): past `keep`
    // matches are only counted, and none is kept after one was; the counted
    // ones take room under `limit` as kept ones would.
    struct Case {
        const char* what;
        size_t keep, limit;
        size_t kept, unkept;
        bool overflowed;
    };
    const Case cases[] = {
        {"no limits", SIZE_MAX, SIZE_MAX, 12, 0, false},
        {"room for all", 24, SIZE_MAX, 12, 0, false},
        {"room for the first batch", 8, SIZE_MAX, 4, 8, false},
        {"room for none", 0, SIZE_MAX, 0, 12, false},
        {"the counted ones fill the budget", 0, 24, 0, 12, false},
        {"the counted ones pass the budget", 0, 22, 0, 11, true},
    };
    const Value left[] = {Value(1), Value(2), Value(3), Value(4)};
    const Value right[] = {Value(5), Value(6), Value(7), Value(8)};
    const ArgSource batch[] = {ArgSource::of_column(left), ArgSource::of_column(right)};
    const Value row[] = {Value(9), Value(10)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Database db;
        ExecutionState state = db.new_state();
        auto buffer = std::make_shared<MatchBuffer>();
        buffer->keep = c.keep;
        buffer->limit = c.limit;
        const MatchCollector collector(buffer);
        std::vector<Value> out;
        for (int i = 0; i < 2; ++i) {
            Mask mask = Mask::new_all_live(4);
            collector.invoke_batch(state, mask, batch, out);
        }
        for (int i = 0; i < 4; ++i) (void)collector.invoke(state, row);
        EXPECT_EQ(buffer->values.size() / 2, c.kept);
        EXPECT_EQ(buffer->unkept, c.unkept);
        EXPECT_EQ(buffer->overflowed, c.overflowed);
        // Every row gets its unit value, kept, counted or dropped.
        EXPECT_EQ(out, std::vector<Value>(8, Value(0)));
        if (c.kept > 0) {
            EXPECT_EQ(std::vector<Value>(buffer->values.begin(), buffer->values.begin() + 4),
                      (std::vector<Value>{Value(1), Value(5), Value(2), Value(6)}));
        }
    }
}

TEST(Scheduler, ActionVariablesAreWhatTheQueryMustSupply) {
    struct Case {
        const char* rule;
        std::vector<std::string> expected;  // sorted
    };
    const std::vector<Case> cases = {
        // A let-bound variable is not recorded; the variable it reads is.
        {"(rule ((f a b)) ((let c (+ a 1)) (set (f c b) 1)))", {"a", "b"}},
        // Read by several actions: once.
        {"(rule ((f a b)) ((set (f a a) 1) (set (f b a) 2)))", {"a", "b"}},
        // Only variables bound by lets and constants.
        {"(rule ((f a b)) ((let c (+ 1 2)) (set (f c c) 3)))", {}},
        {"(rule ((f a b) (g a)) ((delete (f a b))))", {"a", "b"}},
        {"(rule ((f a b)) ((panic \"no\")))", {}},
    };
    for (const Case& c : cases) {
        EGraph eg = EGraph::create();
        run(eg, std::string("(function f (i64 i64) i64 :no-merge)\n(function g (i64) i64 :no-merge)\n") + c.rule);
        const Ruleset& set = eg.rulesets().at("");
        ASSERT_EQ(set.rules.size(), 1u) << c.rule;
        std::vector<std::string> names;
        for (const ResolvedVar& v : action_variables(set.rules.begin()->second.rule->actions)) names.push_back(v.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.rule;
    }
}

TEST(Scheduler, UnknownRulesetFailsBeforeAnyInstrumentation) {
    Fixture f;
    SchedulerId id = f.add([](std::string_view, Matches&) { return true; });
    const size_t functions = f.eg.backend().function_count();
    auto r = f.eg.run_ruleset_with_scheduler(id, "nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "no such ruleset: nope");
    EXPECT_EQ(f.eg.backend().function_count(), functions);
}

TEST(Scheduler, TwoSchedulersKeepSeparateBuffers) {
    Fixture f;
    run(f.eg, "(relation r (i64))\n(relation s (i64))\n(ruleset go)\n(rule ((r x)) ((s x)) :ruleset go)\n(r 1)\n(r 2)");
    SchedulerId keep = f.add([](std::string_view, Matches&) { return true; });
    SchedulerId also_keep = f.add([](std::string_view, Matches&) { return true; });
    f.step(keep, "go");
    f.step(keep, "go");
    f.step(also_keep, "go");
    ASSERT_EQ(f.seen->size(), 3u);
    EXPECT_EQ((*f.seen)[1].matches, 2u);
    EXPECT_EQ((*f.seen)[2].matches, 2u);
}

TEST(Scheduler, CombinedRulesetFiltersARuleOncePerListing) {
    Fixture f;
    run(f.eg, "(relation r (i64))\n(relation s (i64))\n(ruleset go)\n(rule ((r x)) ((s x)) :ruleset go)\n"
              "(unstable-combined-ruleset twice go go)\n(r 1)\n(r 2)");
    SchedulerId id = f.add([](std::string_view, Matches& m) {
        m.choose_all();
        return true;
    });
    RunReport report = f.step(id, "twice");
    ASSERT_EQ(f.seen->size(), 2u);
    EXPECT_EQ((*f.seen)[0].matches, 2u);
    EXPECT_EQ((*f.seen)[1].matches, 0u);
    EXPECT_EQ(rows(f.eg, "s"), 2u);
    EXPECT_TRUE(report.search_and_apply_time_per_ruleset.contains("twice"));
}

// A run takes each listed rule's instrumentation from where the last run of
// the set found it; rules added between runs shift the listing of a combined
// set, and each rule must still be filtered with its own matches and apply
// its own actions.
TEST(Scheduler, RulesAddedBetweenRunsShiftTheListingAndEachRuleKeepsItsOwnMatches) {
    Fixture f;
    run(f.eg, "(relation r (i64))\n(relation s (i64))\n(relation t (i64))\n(relation u (i64))\n"
              "(ruleset a)\n(ruleset b)\n(rule ((r x)) ((s x)) :ruleset a :name \"rs\")\n"
              "(rule ((s x)) ((t x)) :ruleset b :name \"st\")\n(unstable-combined-ruleset both a b)\n(r 1)\n(r 2)");
    SchedulerId id = f.add([](std::string_view, Matches& m) {
        m.choose_all();
        return true;
    });
    f.step(id, "both");
    ASSERT_EQ(rows(f.eg, "s"), 2u);
    ASSERT_EQ(rows(f.eg, "t"), 0u);
    // A rule added to the first member: "st" moves one place down the listing.
    run(f.eg, "(rule ((r x)) ((u x)) :ruleset a :name \"ru\")\n(r 3)");
    f.step(id, "both");
    f.step(id, "b");
    f.step(id, "both");
    const std::vector<std::pair<std::string, size_t>> expected = {
        {"rs", 2}, {"st", 0},             // first run: s is filled by this run's apply step
        {"rs", 1}, {"ru", 3}, {"st", 2},  // (r 3) is new; "ru" sees every r
        {"st", 1},                        // the s row of (r 3), through the member alone
        {"rs", 0}, {"ru", 0}, {"st", 0},
    };
    ASSERT_EQ(f.seen->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*f.seen)[i].rule, expected[i].first) << "call " << i;
        EXPECT_EQ((*f.seen)[i].matches, expected[i].second) << "call " << i;
    }
    EXPECT_EQ(rows(f.eg, "s"), 3u);
    EXPECT_EQ(rows(f.eg, "t"), 3u);
    EXPECT_EQ(rows(f.eg, "u"), 3u);
}

TEST(Scheduler, ASnapshotKeepsItsOwnBuffersAndSchedulerState) {
    Fixture f;
    run(f.eg, "(relation r (i64))\n(relation s (i64))\n(ruleset go)\n(rule ((r x)) ((s x)) :ruleset go)\n(r 1)\n(r 2)");
    bool choose = false;
    SchedulerId id = f.add([&choose](std::string_view, Matches& m) {
        if (choose) m.choose_all();
        return true;
    });
    f.step(id, "go");  // two matches kept
    f.eg.push();
    choose = true;
    f.step(id, "go");
    EXPECT_EQ(rows(f.eg, "s"), 2u);
    ASSERT_TRUE(f.eg.pop());
    EXPECT_EQ(rows(f.eg, "s"), 0u);
    choose = false;
    f.step(id, "go");
    // The popped e-graph still holds the two kept matches.
    EXPECT_EQ(f.seen->back().matches, 2u);
}

//! Every row of a visible function, in storage order.
std::vector<std::vector<uint64_t>> table(const EGraph& eg, const std::string& function) {
    std::vector<std::vector<uint64_t>> out;
    eg.backend().for_each_row(eg.functions().at(function).backend_id, [&](const bridge::FunctionRow& row) {
        out.emplace_back();
        for (Value v : row.values) out.back().push_back(v.rep);
    });
    return out;
}

//! What a scheduled run to the fixpoint saw and left.
struct Trace {
    std::vector<std::string> rules;
    std::vector<size_t> matches;
    std::vector<uint64_t> applied;
    std::vector<std::vector<uint64_t>> rows;
};

//! Runs `tc` under a scheduler that keeps every match the first time it sees
//! a rule and then applies the first two, until the scheduler may stop.
Trace run_to_fixpoint(EGraph& eg) {
    auto seen = std::make_shared<std::vector<Seen>>();
    auto stops = std::make_shared<int>(0);
    auto calls = std::make_shared<std::map<std::string, int>>();
    SchedulerId id = eg.add_scheduler(std::make_unique<ScriptedScheduler>(
        [calls](std::string_view rule, Matches& m) {
            if ((*calls)[std::string(rule)]++ > 0) {
                for (size_t i = 0; i < std::min<size_t>(2, m.match_count()); ++i) m.choose(i);
            }
            return true;
        },
        seen, stops));
    Trace trace;
    for (int step = 0; step < 30; ++step) {
        auto r = eg.run_ruleset_with_scheduler(id, "tc");
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        if (!r) break;
        for (const char* rule : {"base", "step"}) {
            auto n = r->num_matches_per_rule.find(rule);
            trace.applied.push_back(n == r->num_matches_per_rule.end() ? 0 : n->second);
        }
        if (r->can_stop && step > 0) break;  // the first step only keeps
    }
    for (const Seen& s : *seen) {
        trace.rules.push_back(s.rule);
        trace.matches.push_back(s.matches);
    }
    trace.rows = table(eg, "path");
    return trace;
}

//! Rules prepared ahead run as rules instrumented at their first scheduled
//! run would: every copy of the prepared e-graph takes them with buffers of
//! its own (what one copy keeps buffered, another never sees) and ends as an
//! e-graph that instruments from scratch, match for match and row for row.
TEST(Scheduler, PreparedRulesRunAsRulesInstrumentedAtTheFirstRun) {
    EGraph scratch = EGraph::create();
    run(scratch, kChain);
    const Trace expected = run_to_fixpoint(scratch);
    EXPECT_EQ(expected.rows.size(), 15u);

    EGraph kept = EGraph::create();
    run(kept, kChain);
    const std::string_view sets[] = {"tc"};
    ASSERT_TRUE(kept.prepare_scheduled_rules(sets));
    ASSERT_TRUE(kept.prepare_scheduled_rules(sets));  // prepared once
    std::unique_ptr<EGraph> busy = kept.copy_without_snapshots();
    {
        // This copy keeps the edges' matches buffered in its own collectors.
        Fixture f;
        SchedulerId keep = busy->add_scheduler(
            std::make_unique<ScriptedScheduler>([](std::string_view, Matches&) { return true; }, f.seen, f.stop_questions));
        ASSERT_TRUE(busy->run_ruleset_with_scheduler(keep, "tc"));
        ASSERT_EQ(f.seen->size(), 2u);
        EXPECT_EQ((*f.seen)[0].matches, 5u);
    }
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<EGraph> copy = kept.copy_without_snapshots();
        const Trace got = run_to_fixpoint(*copy);
        EXPECT_EQ(got.rules, expected.rules);
        EXPECT_EQ(got.matches, expected.matches);
        EXPECT_EQ(got.applied, expected.applied);
        EXPECT_EQ(got.rows, expected.rows);
    }
    // A second scheduler on the busy copy makes instrumentations of its own.
    const Trace second = run_to_fixpoint(*busy);
    EXPECT_EQ(second.matches, expected.matches);
    EXPECT_EQ(second.rows, expected.rows);
    EXPECT_EQ(run_to_fixpoint(kept).rows, expected.rows);
}

TEST(Scheduler, PreparingAnUnknownRulesetFails) {
    EGraph eg = EGraph::create();
    run(eg, kChain);
    const std::string_view sets[] = {"tc", "nope"};
    auto r = eg.prepare_scheduled_rules(sets);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("no such ruleset: nope"), std::string::npos);
}

//! Every row of every function of `eg`, by name, in storage order.
std::map<std::string, std::vector<std::vector<uint64_t>>> all_tables(const EGraph& eg) {
    std::map<std::string, std::vector<std::vector<uint64_t>>> out;
    for (const auto& [name, size] : eg.function_sizes()) out[name] = table(eg, name);
    return out;
}

//! Twelve steps of the rule set "go" of `program` under `scheduler`, with
//! shared searches on or off.
struct SharedRun {
    //! By rule, the matches applied at each step that applied any.
    std::map<std::string, std::vector<size_t>> applied;
    std::map<std::string, std::vector<std::vector<uint64_t>>> tables;
    uint64_t shared = 0;
};

SharedRun run_sharing(const std::string& program, std::unique_ptr<Scheduler> scheduler, bool share) {
    EGraph eg = EGraph::create();
    run(eg, program);
    const bool before = eg.set_sharing_searches(share);
    EXPECT_TRUE(before);  // on by default
    SchedulerId id = eg.add_scheduler(std::move(scheduler));
    SharedRun out;
    for (int step = 0; step < 12; ++step) {
        auto r = eg.run_ruleset_with_scheduler(id, "go");
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        if (!r) break;
        for (const auto& [rule, n] : r->num_matches_per_rule) out.applied[rule].push_back(n);
    }
    out.tables = all_tables(eg);
    out.shared = eg.shared_search_count();
    return out;
}

// Rules that differ only in the names of their variables find the same
// matches: the later one takes the earlier one's instead of searching again,
// and is still filtered and applied on its own. The run ends with the tables
// of a run in which every rule searches, row for row and id for id, whatever
// the scheduler chooses (all or none under the back-off scheduler's bans, the
// first matches of each batch under a scripted one).
TEST(Scheduler, ARuleWhoseSearchAnEarlierRuleMadeTakesItsMatches) {
    // Terms whose sums grow by commuting and associating; "swap" and "swap2"
    // are one rewrite under two names of its variables, as are the two
    // directions of "assoc" and the rule "regroup".
    const std::string terms =
        "(datatype E (Num i64) (Add E E))\n(ruleset go)\n"
        "(rewrite (Add a b) (Add b a) :ruleset go)\n"
        "(rewrite (Add p q) (Add q p) :ruleset go)\n"
        "(birewrite (Add (Add a b) c) (Add a (Add b c)) :ruleset go)\n"
        "(rule ((= e (Add x (Add y z)))) ((union e (Add (Add x y) z))) :ruleset go :name \"regroup\")\n"
        "(Add (Add (Num 1) (Num 2)) (Add (Num 3) (Num 4)))\n";
    const std::string chain = std::string(kChain) + "(ruleset go)\n"
        "(rule ((path a b) (edge b c)) ((path a c)) :ruleset go :name \"one\")\n"
        "(rule ((path x y) (edge y z)) ((path x z)) :ruleset go :name \"two\")\n"
        "(rule ((edge a b)) ((path a b)) :ruleset go :name \"start\")\n";
    auto first_two = [] {
        auto calls = std::make_shared<std::map<std::string, int>>();
        return std::make_unique<ScriptedScheduler>(
            [calls](std::string_view rule, Matches& m) {
                if ((*calls)[std::string(rule)]++ % 2 == 1) {
                    for (size_t i = 0; i < std::min<size_t>(2, m.match_count()); ++i) m.choose(i);
                }
                return true;
            },
            std::make_shared<std::vector<Seen>>(), std::make_shared<int>(0));
    };
    struct Case {
        const char* name;
        const std::string* program;
        std::function<std::unique_ptr<Scheduler>()> scheduler;
    };
    const Case cases[] = {
        {"terms, back-off", &terms, [] { return std::make_unique<BackoffScheduler>(4, 1); }},
        {"terms, first two", &terms, first_two},
        {"chain, back-off", &chain, [] { return std::make_unique<BackoffScheduler>(3, 1); }},
        {"chain, first two", &chain, first_two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedRun alone = run_sharing(*c.program, c.scheduler(), false);
        const SharedRun shared = run_sharing(*c.program, c.scheduler(), true);
        EXPECT_EQ(alone.shared, 0u);
        EXPECT_GT(shared.shared, 0u);
        EXPECT_EQ(shared.applied, alone.applied);
        EXPECT_EQ(shared.tables, alone.tables);
    }
}

// Step reports that keep no figures: a run takes the same steps, a step's
// report says alike whether it changed the database and whether the run may
// stop there, and the tables end row for row alike; such a report holds no
// iteration, time or count, and a copy of the engine keeps the setting.
TEST(Scheduler, StepsWithoutFiguresReportTheirOutcomeAlike) {
    const std::string program =
        "(datatype E (Num i64) (Add E E))\n(ruleset go)\n(ruleset fold)\n"
        "(rewrite (Add a b) (Add b a) :ruleset go)\n"
        "(birewrite (Add (Add a b) c) (Add a (Add b c)) :ruleset go)\n"
        "(rewrite (Add (Num a) (Num b)) (Num (+ a b)) :ruleset fold)\n"
        "(Add (Add (Num 1) (Num 2)) (Add (Num 3) (Num 4)))\n";
    struct Steps {
        std::vector<std::pair<bool, bool>> outcomes;  // (updated, can_stop) per step
        std::vector<bool> figures;                    // per step: any iteration or figure kept
        std::map<std::string, std::vector<std::vector<uint64_t>>> tables;
    };
    auto steps_of = [](EGraph& eg) {
        SchedulerId id = eg.add_scheduler(std::make_unique<BackoffScheduler>(4, 1));
        Steps out;
        for (int step = 0; step < 10; ++step) {
            auto r = step % 2 == 0 ? eg.run_ruleset_with_scheduler(id, "go") : eg.step_rules("fold");
            EXPECT_TRUE(r) << (r ? "" : r.error().display());
            if (!r) break;
            out.outcomes.emplace_back(r->updated, r->can_stop);
            out.figures.push_back(!r->iterations.empty() || !r->search_and_apply_time_per_rule.empty() ||
                                  !r->num_matches_per_rule.empty() || !r->search_and_apply_time_per_ruleset.empty() ||
                                  !r->merge_time_per_ruleset.empty() || !r->rebuild_time_per_ruleset.empty());
        }
        out.tables = all_tables(eg);
        return out;
    };
    EGraph kept = EGraph::create();
    run(kept, program);
    EGraph lean = EGraph::create();
    run(lean, program);
    EXPECT_TRUE(lean.set_keeping_run_figures(false));  // on by default
    std::unique_ptr<EGraph> copy = lean.copy_without_snapshots();
    const Steps with = steps_of(kept);
    const Steps without = steps_of(*copy);
    ASSERT_EQ(with.outcomes.size(), 10u);
    EXPECT_EQ(without.outcomes, with.outcomes);
    EXPECT_EQ(without.tables, with.tables);
    EXPECT_EQ(with.figures, std::vector<bool>(10, true));
    EXPECT_EQ(without.figures, std::vector<bool>(10, false));
    // The steps both changed the database and reached a step that may stop.
    EXPECT_NE(std::count(with.outcomes.begin(), with.outcomes.end(), std::pair(true, false)), 0);
    EXPECT_NE(std::count_if(with.outcomes.begin(), with.outcomes.end(), [](auto o) { return o.second; }), 0);
}

// On one thread the chosen matches reach the apply rules without decision
// rows; on a pool they go through the decision tables. Both must leave the
// same rows, fresh ids and reports: chosen matches whose keys repeat (the
// actions read fewer variables than the query binds, or one index chosen
// twice), matches kept across unions, and a rule whose actions call a
// primitive (which keeps the table's way on one thread too).
TEST(Scheduler, ChosenMatchesAppliedWithoutDecisionRowsDoWhatTheRowsDo) {
    const std::string program =
        "(datatype Math (Num i64) (Add Math Math))\n(relation seen (Math))\n(function weight (Math) i64 :merge (min old new))\n"
        "(ruleset go)\n"
        "(rule ((Add a b)) ((Add b a)) :ruleset go :name \"comm\")\n"
        "(rule ((Add a b) (Num n)) ((seen a) (Add a (Num 0))) :ruleset go :name \"proj\")\n"
        "(rule ((Add x (Num 0))) ((union (Add x (Num 0)) x)) :ruleset go :name \"zero\")\n"
        "(rule ((seen a) (Num n)) ((set (weight a) (+ n 1))) :ruleset go :name \"weigh\")\n"
        "(Add (Num 1) (Num 2))\n(Add (Num 2) (Add (Num 3) (Num 4)))\n";
    const std::string prints = "(print-function Add 100)\n(print-function seen 100)\n(print-function weight 100)\n"
                               "(print-size)\n";
    // Every other index, the first one twice; or every match; or the back-off
    // scheduler's choice under a limit that bans the larger rules.
    enum class Choice { Some, All, Backoff };
    for (Choice choice : {Choice::Some, Choice::All, Choice::Backoff}) {
        SCOPED_TRACE(static_cast<int>(choice));
        auto outcome = [&](size_t threads) {
            EGraph eg = EGraph::create(threads);
            run(eg, program);
            SchedulerId id;
            if (choice == Choice::Backoff) {
                id = eg.add_scheduler(std::make_unique<BackoffScheduler>(6, 1));
            } else {
                id = eg.add_scheduler(std::make_unique<ScriptedScheduler>(
                    [choice](std::string_view, Matches& m) {
                        if (choice == Choice::All) {
                            m.choose_all();
                        } else if (m.unkept == 0) {
                            for (size_t i = 0; i < m.match_count(); i += 2) m.choose(i);
                            if (m.match_count() > 0) m.choose(0);
                        }
                        return true;
                    },
                    std::make_shared<std::vector<Seen>>(), std::make_shared<int>(0)));
            }
            std::vector<std::string> out;
            for (int step = 0; step < 6; ++step) {
                auto r = eg.run_ruleset_with_scheduler(id, "go");
                EXPECT_TRUE(r) << (r ? "" : r.error().display());
                if (!r) break;
                out.push_back("updated " + std::to_string(r->updated) + " can_stop " + std::to_string(r->can_stop));
                for (const auto& [rule, n] : r->num_matches_per_rule)
                    out.push_back(std::string(name_text(rule)) + " " + std::to_string(n));
            }
            auto printed = eg.parse_and_run_program(std::nullopt, prints);
            EXPECT_TRUE(printed) << (printed ? "" : printed.error().display());
            if (printed)
                for (const CommandOutput& o : *printed) out.push_back(o.text());
            return out;
        };
        const std::vector<std::string> direct = outcome(1);
        EXPECT_EQ(direct, outcome(2));
        EXPECT_GT(direct.size(), 10u);
    }
}

// The apply step is stopped by a cancellation (the trip in the second rule's
// actions) after the scheduler chose every match of both rules. The engine,
// run on uncancelled, applies those matches at its next step: it reaches the
// tables of a run never stopped, on one thread as on a pool.
TEST(Scheduler, MatchesChosenForAnApplyStepThatWasCancelledAreAppliedByTheNextStep) {
    namespace d = zarnic::testing::stopped_runs_detail;
    const std::string program =
        "(relation r (i64))\n(relation s (i64))\n(relation t (i64))\n(ruleset go)\n"
        "(rule ((r x)) ((s x)) :ruleset go :name \"plain\")\n"
        "(rule ((r x)) ((t (trip x))) :ruleset go :name \"tripping\")\n(r 1)\n(r 2)\n(r 3)\n";
    for (size_t threads : {1, 2}) {
        SCOPED_TRACE(threads);
        auto outcome = [&](bool stop_first_apply) {
            EGraph eg = EGraph::create(threads);
            zarnic::testing::add_trip_primitive(eg);
            run(eg, program);
            const SchedulerId id = eg.add_scheduler(std::make_unique<ScriptedScheduler>(
                [](std::string_view, Matches& m) {
                    m.choose_all();
                    return true;
                },
                std::make_shared<std::vector<Seen>>(), std::make_shared<int>(0)));
            d::trip_at = 0;
            if (stop_first_apply) {
                {
                    const zarnic::testing::StopAtCall stop(1);
                    auto r = eg.run_ruleset_with_scheduler(id, "go");
                    EXPECT_TRUE(r) << (r ? "" : r.error().display());
                }
                // Nothing of the stopped step is merged.
                EXPECT_EQ(rows(eg, "s"), 0u);
                EXPECT_EQ(rows(eg, "t"), 0u);
            }
            for (int step = 0; step < 3; ++step) {
                auto r = eg.run_ruleset_with_scheduler(id, "go");
                EXPECT_TRUE(r) << (r ? "" : r.error().display());
            }
            return zarnic::testing::table_rows(eg);
        };
        const std::string whole = outcome(false);
        EXPECT_NE(whole.find("s 3\n"), std::string::npos) << whole;
        EXPECT_EQ(outcome(true), whole);
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::scheduler_test
