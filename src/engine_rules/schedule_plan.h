// engine_rules/schedule_plan.h - schedules that bind and use named back-off schedulers.
//
// A SchedulePlan describes a run the way the experimental command "run-schedule"
// takes it: parts run in order within one scheduler scope, so a scheduler bound by
// a LetScheduler part serves the RunWith parts after it. Constraint detection runs
// its rule sets through one such command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/box.h"
#include "common/symbol.h"
#include "engine_rules/rule_helpers.h"
#include "zarnic/frontend/tree.h"

namespace tovelin::engine {

//! The settings of a back-off scheduler; an absent value keeps the scheduler's default.
struct BackOffSettings {
    std::optional<uint64_t> match_limit;
    std::optional<uint64_t> ban_length;
};

struct SchedulePlan {
    //! Binds `name` to a new back-off scheduler.
    struct LetScheduler {
        std::string name;
        BackOffSettings settings;
    };
    //! One run of the rule set, optionally until the fact holds.
    struct Run {
        std::string ruleset;
        std::optional<zarnic::Fact> until;
    };
    //! One run of the rule set under the named scheduler.
    struct RunWith {
        Symbol scheduler;
        std::string ruleset;
        std::optional<zarnic::Fact> until;
    };
    //! The plan, repeated until nothing changes.
    struct Saturate {
        Box<SchedulePlan> plan;
    };
    //! The plans, one after the other.
    struct Seq {
        std::vector<SchedulePlan> plans;
    };
    //! The plan, `count` times.
    struct Repeat {
        Box<SchedulePlan> plan;
        uint64_t count = 0;
    };
    std::variant<LetScheduler, Run, RunWith, Saturate, Seq, Repeat> node;
};

//! (back-off [:match-limit N] [:ban-length N]).
zarnic::Expr backoff_scheduler_expr(const BackOffSettings& settings);
//! The schedule expression of a plan: (let-scheduler ...), (run ...), (run-with ...),
//! (saturate ...), (seq ...) or (repeat N ...).
zarnic::Expr schedule_expr(const SchedulePlan& plan);
//! The parts of `plan` with every Seq opened, depth first, left to right; a Seq
//! under a Saturate or Repeat stays in place.
std::vector<SchedulePlan> flatten_schedule_plan(const SchedulePlan& plan);
//! Runs the flattened plan as one "run-schedule" command of the experimental engine.
EngineRunResult run_schedule_command(zarnic::core::EGraph& egraph, const SchedulePlan& plan);

}  // namespace tovelin::engine
