// The back-off scheduler: limits and bans that double, the fast-forward of
// bans when a run reaches a fixpoint, and shifts that saturate.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/logging.h"
#include "zarnic/core/backoff_scheduler.h"

namespace tovelin::zarnic::core::backoff_scheduler_test {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

Matches batch(size_t n) {
    Matches m;
    m.matches.assign(n, Value(7));
    return m;
}

//! Collects the scheduler's log records while alive.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        set_log_sink(
            [](LogLevel level, std::string_view target, std::string_view message, void* user) {
                if (target != "zarnic_experimental::scheduling::schedulers") return;
                static_cast<LogCapture*>(user)->lines.push_back(std::string(level == LogLevel::Info ? "I " : "D ") +
                                                                std::string(message));
            },
            this, LogLevel::Debug);
    }
    ~LogCapture() { set_log_sink(nullptr, nullptr, LogLevel::Off); }
};

TEST(BackoffScheduler, ShiftsLoseHighBitsAndSaturateFrom64) {
    struct Case {
        uint64_t value, bits, expected;
    };
    const Case cases[] = {
        {1000, 0, 1000},
        {1000, 1, 2000},
        {5, 3, 40},
        {1, 63, uint64_t{1} << 63},
        {3, 63, uint64_t{1} << 63},  // the high bit is shifted out
        {1, 64, kMax},
        {1000, 65, kMax},
        {1, kMax, kMax},
        {0, 64, 0},
        {0, 1000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(backoff_shift(c.value, c.bits), c.expected) << c.value << " << " << c.bits;
}

TEST(BackoffScheduler, BansDoubleTheLimitAndTheBanLength) {
    // Limit 2, ban 3. Each row: matches offered, expected result, then the record.
    struct Step {
        size_t matches;
        bool chosen;
        uint64_t iteration, times_applied, banned_until, times_banned;
    };
    const Step steps[] = {
        {2, true, 1, 1, 0, 0},    // equal to the limit: passes
        {3, false, 2, 1, 5, 1},   // over: banned for 3
        {9, false, 3, 1, 5, 1},   // skipped
        {9, false, 4, 1, 5, 1},   // skipped
        {4, true, 5, 2, 5, 1},    // judged again against 4
        {5, false, 6, 2, 12, 2},  // over 4: banned for 6
        {0, false, 7, 2, 12, 2},
        {0, false, 11, 2, 12, 2},
        {8, true, 12, 3, 12, 2},  // limit now 8
        {9, false, 13, 3, 25, 3},
    };
    BackoffScheduler s(2, 3);
    uint64_t expected_iteration = 0;
    for (const Step& step : steps) {
        // Fill in skipped filterings (the table lists only those that matter).
        while (expected_iteration + 1 < step.iteration) {
            Matches idle = batch(0);
            s.filter_matches("r", "rs", idle);
            ++expected_iteration;
        }
        Matches m = batch(step.matches);
        EXPECT_EQ(s.filter_matches("r", "rs", m), step.chosen) << "iteration " << step.iteration;
        EXPECT_EQ(m.all_chosen, step.chosen);
        EXPECT_TRUE(m.chosen.empty());
        ++expected_iteration;
        const BackoffRuleState* st = s.state("r");
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->iteration, step.iteration);
        EXPECT_EQ(st->times_applied, step.times_applied) << "iteration " << step.iteration;
        EXPECT_EQ(st->banned_until, step.banned_until) << "iteration " << step.iteration;
        EXPECT_EQ(st->times_banned, step.times_banned) << "iteration " << step.iteration;
        EXPECT_EQ(st->match_limit, 2u);
        EXPECT_EQ(st->ban_length, 3u);
    }
}

TEST(BackoffScheduler, DefaultsAndZeroSettings) {
    BackoffScheduler defaults;
    EXPECT_EQ(defaults.match_limit(), 1000u);
    EXPECT_EQ(defaults.ban_length(), 5u);

    // Limit 0: a rule with a match is banned, one without is chosen.
    BackoffScheduler zero(0, 5);
    Matches none = batch(0);
    EXPECT_TRUE(zero.filter_matches("quiet", "", none));
    Matches one = batch(1);
    EXPECT_FALSE(zero.filter_matches("busy", "", one));
    EXPECT_EQ(zero.state("busy")->banned_until, 6u);

    // Ban length 1 and 0: judged again at the very next filtering.
    for (uint64_t ban : {uint64_t{0}, uint64_t{1}}) {
        BackoffScheduler s(1, ban);
        Matches two = batch(2);
        EXPECT_FALSE(s.filter_matches("r", "", two));
        Matches again = batch(2);
        EXPECT_TRUE(s.filter_matches("r", "", again)) << "ban length " << ban;
    }
}

TEST(BackoffScheduler, ManyBansWithoutGrowthStayDefined) {
    // Limit 0 and ban length 0: every filtering with a match bans again, past
    // 64 bans, where the shifted limit and ban saturate instead of wrapping.
    BackoffScheduler s(0, 0);
    for (int i = 0; i < 130; ++i) {
        Matches m = batch(3);
        EXPECT_FALSE(s.filter_matches("r", "", m));
    }
    const BackoffRuleState* st = s.state("r");
    EXPECT_EQ(st->times_banned, 130u);
    EXPECT_EQ(st->banned_until, 130u);
    const std::string_view rules[] = {"r"};
    EXPECT_TRUE(s.can_stop(rules, ""));

    // A long ban near the end of the counter range ends at its last value.
    BackoffScheduler big(0, kMax);
    Matches m = batch(1);
    EXPECT_FALSE(big.filter_matches("r", "", m));
    EXPECT_EQ(big.state("r")->banned_until, kMax);
}

TEST(BackoffScheduler, CanStopFastForwardsToTheNearestRelease) {
    LogCapture log;
    BackoffScheduler s(0, 3);
    Matches m = batch(1);
    s.filter_matches("a", "", m);  // banned until 4: 3 left
    Matches quiet = batch(0);
    s.filter_matches("idle", "", quiet);
    // "b": banned at its 1st filtering (until 4), again at its 4th (ban 6, until 10).
    for (int i = 0; i < 5; ++i) {
        Matches again = batch(1);
        s.filter_matches("b", "", again);
    }
    const uint64_t a_left = s.state("a")->banned_until - s.state("a")->iteration;
    const uint64_t b_left = s.state("b")->banned_until - s.state("b")->iteration;
    ASSERT_EQ(a_left, 3u);
    ASSERT_EQ(b_left, 5u);
    log.lines.clear();

    const std::string_view rules[] = {"a", "idle", "b", "never-filtered"};
    EXPECT_FALSE(s.can_stop(rules, ""));
    EXPECT_EQ(s.state("a")->banned_until, s.state("a")->iteration);
    EXPECT_EQ(s.state("b")->banned_until - s.state("b")->iteration, 2u);
    // Records are kept, also those of rules that were not banned.
    EXPECT_NE(s.state("idle"), nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "I Banned 2/3, fast-forwarded by 3 to unban a");

    EXPECT_FALSE(s.can_stop(rules, ""));
    EXPECT_EQ(log.lines.back(), "I Banned 1/3, fast-forwarded by 2 to unban b");
    EXPECT_TRUE(s.can_stop(rules, ""));

    // Equal remaining bans are released together.
    BackoffScheduler pair(0, 4);
    for (const char* r : {"x", "y"}) {
        Matches one = batch(1);
        pair.filter_matches(r, "", one);
    }
    const std::string_view both[] = {"x", "y"};
    EXPECT_FALSE(pair.can_stop(both, ""));
    EXPECT_EQ(log.lines.back(), "I Banned 2/2, fast-forwarded by 4 to unban x, y");
}

TEST(BackoffScheduler, EachRuleKeepsItsRecordWhateverOrderTheRulesComeIn) {
    // Rules filtered step after step, in the same order, in a changed one,
    // one left out, or one named twice, against a scheduler per rule that
    // sees only that rule's batches: every answer and record is the same.
    // The names share prefixes and differ in length by one.
    const std::vector<std::vector<std::string>> steps = {
        {"r", "rr", "r2", "rr2"}, {"r", "rr", "r2", "rr2"}, {"rr2", "r2", "rr", "r"},
        {"r", "r2"},              {"rr", "rr", "r"},         {"r", "rr", "r2", "rr2"},
        {"r2", "r", "rr2", "rr"}, {"r", "rr", "r2", "rr2"},
    };
    // The matches of a rule's n-th batch: over the limit now and then.
    auto matches = [](const std::string& rule, size_t n) { return (rule.size() * 3 + n * 5) % 7; };
    BackoffScheduler shared(3, 2);
    std::map<std::string, BackoffScheduler> alone;
    std::map<std::string, size_t> batches;
    for (const std::vector<std::string>& step : steps) {
        // Asked first, as a step asks before it filters.
        for (const std::string& rule : step) {
            BackoffScheduler& own = alone.try_emplace(rule, 3, 2).first->second;
            EXPECT_EQ(shared.most_chosen(rule, 1), own.most_chosen(rule, 1)) << rule;
        }
        for (const std::string& rule : step) {
            const size_t n = matches(rule, batches[rule]++);
            Matches a = batch(n);
            Matches b = batch(n);
            EXPECT_EQ(shared.filter_matches(rule, "", a), alone.at(rule).filter_matches(rule, "", b)) << rule;
        }
        for (const auto& [rule, own] : alone) {
            const BackoffRuleState* x = shared.state(rule);
            const BackoffRuleState* y = own.state(rule);
            ASSERT_NE(x, nullptr) << rule;
            EXPECT_EQ(x->iteration, y->iteration) << rule;
            EXPECT_EQ(x->times_applied, y->times_applied) << rule;
            EXPECT_EQ(x->times_banned, y->times_banned) << rule;
            EXPECT_EQ(x->banned_until, y->banned_until) << rule;
        }
        EXPECT_EQ(shared.record_count(), alone.size());
    }
    EXPECT_EQ(shared.state("r3"), nullptr);
    EXPECT_EQ(shared.state("rr22"), nullptr);

    // The fast-forward finds the same records with the rules listed in any order.
    std::unique_ptr<Scheduler> other = shared.clone_box();
    const std::string_view forward[] = {"r", "rr", "r2", "rr2"};
    const std::string_view backward[] = {"rr2", "r2", "rr", "r"};
    auto& copy = dynamic_cast<BackoffScheduler&>(*other);
    while (true) {
        const bool stops = shared.can_stop(forward, "");
        ASSERT_EQ(copy.can_stop(backward, ""), stops);
        for (std::string_view rule : forward) EXPECT_EQ(shared.state(rule)->banned_until, copy.state(rule)->banned_until);
        if (stops) break;
    }
}

TEST(BackoffScheduler, MostChosenIsTheLimitThatTheLaterBansCanReach) {
    // Limit 3, ban 1; "r" banned twice before the cases are asked.
    BackoffScheduler s(3, 1);
    for (int i = 0; i < 2; ++i) {
        Matches m = batch(100);
        EXPECT_FALSE(s.filter_matches("r", "", m));
    }
    ASSERT_EQ(s.state("r")->times_banned, 2u);
    struct Case {
        const char* rule;
        uint64_t later, expected;
    };
    const Case cases[] = {
        {"new", 0, 3},                  // no record yet: the scheduler's limit
        {"new", 2, 12},
        {"r", 0, 12},                   // two bans so far
        {"r", 3, 96},
        {"r", 60, uint64_t{3} << 62},   // the last doubling that keeps every bit
        {"r", 61, kMax},                // one that loses a bit
        {"r", kMax, kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(s.most_chosen(c.rule, c.later), c.expected) << c.rule << " " << c.later;
    EXPECT_EQ(BackoffScheduler(0, 1).most_chosen("r", 5), 0u);
    EXPECT_EQ(BackoffScheduler(uint64_t{1} << 62, 1).most_chosen("r", 1), uint64_t{1} << 63);
}

TEST(BackoffScheduler, NoFilteringChoosesFromABatchLargerThanMostChosen) {
    // The same batch, kept by a banned rule, is offered at the next filtering
    // and each later one, with every ban shortened to its end in between (as
    // a run that changes nothing does): one match more than most_chosen is
    // never chosen, most_chosen matches are by the last filtering.
    for (uint64_t later : {uint64_t{0}, uint64_t{1}, uint64_t{4}}) {
        for (uint64_t extra : {uint64_t{0}, uint64_t{1}}) {
            SCOPED_TRACE(::testing::Message() << "later " << later << ", one more " << extra);
            BackoffScheduler s(2, 3);
            Matches first = batch(5);
            EXPECT_FALSE(s.filter_matches("r", "", first));
            const uint64_t most = s.most_chosen("r", later);
            bool chosen = false;
            const std::string_view rules[] = {"r"};
            for (uint64_t i = 0; i <= later && !chosen; ++i) {
                (void)s.can_stop(rules, "");
                Matches kept = batch(static_cast<size_t>(most + extra));
                chosen = s.filter_matches("r", "", kept);
            }
            EXPECT_EQ(chosen, extra == 0);
        }
    }
}

TEST(BackoffScheduler, LogLinesOfOneBan) {
    LogCapture log;
    BackoffScheduler s(1, 2);
    Matches three = batch(3);
    s.filter_matches("r", "", three);
    Matches skip = batch(0);
    s.filter_matches("r", "", skip);
    Matches fine = batch(2);
    s.filter_matches("r", "", fine);
    const std::vector<std::string> expected = {
        "I Banning r (0-1) for 2 iters: 1 < 3",
        "D Skipping r (0-1), banned until 3...",
        "D Choosing all matches for r (1-1)",
    };
    EXPECT_EQ(log.lines, expected);
}

TEST(BackoffScheduler, ACopyEvolvesOnItsOwn) {
    BackoffScheduler s(0, 5);
    Matches m = batch(1);
    s.filter_matches("r", "", m);
    std::unique_ptr<Scheduler> copy = s.clone_box();
    Matches again = batch(0);
    copy->filter_matches("r", "", again);
    EXPECT_EQ(s.state("r")->iteration, 1u);
    EXPECT_EQ(static_cast<BackoffScheduler&>(*copy).state("r")->iteration, 2u);
}

}  // namespace
}  // namespace tovelin::zarnic::core::backoff_scheduler_test
