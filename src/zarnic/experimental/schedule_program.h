// zarnic/experimental/schedule_program.h - schedule programs and named schedulers.
//
// A schedule program is an expression such as
//   (saturate (run-with bo analysis :until (= x y)))
// that combines rule-set iterations, plain or under a custom scheduler, with
// sequencing, repetition, saturation, local scheduler bindings and ordinary
// commands. The "run-schedule" command evaluates its arguments in one
// SchedulerScope; "let-scheduler" binds a name for the e-graph's whole life.
// Scheduler kinds ("back-off" is the only one) are made by factories from a
// process-wide registry, reading their options as key/value tags.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/flat_hash.h"

#include "common/ordered.h"
#include "common/result.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::experimental {

using core::CommandOutput;
using core::EGraph;
using core::EngineError;
using core::RunReport;
using core::Scheduler;
using core::SchedulerId;

//! A name bound by a let-scheduler form while a run-schedule command runs.
struct SchedulerBinding {
    std::string name;
    SchedulerId id;
};
//! The bindings visible to the forms of one run-schedule command, oldest first.
using SchedulerScope = std::vector<SchedulerBinding>;

//! The scheduler names bound by the let-scheduler command, kept as the
//! e-graph's extension state; never removed.
struct SchedulerNames {
    FlatHashMap<std::string, SchedulerId> ids;

    //! Stores or replaces the entry; the id the name had before.
    std::optional<SchedulerId> insert(const std::string& name, SchedulerId id);
    std::optional<SchedulerId> find(std::string_view name) const;
};

//! The id bound to `name` by the let-scheduler command, if any; the lookup
//! creates no state.
std::optional<SchedulerId> lookup_scheduler_name(const EGraph& egraph, std::string_view name);

//! What a schedule produced: the outputs of commands it ran, and the union of
//! the reports of its iterations.
struct ScheduleResult {
    std::vector<CommandOutput> outputs;
    RunReport report;
};

//! Evaluates one schedule expression; bindings it makes at its top level stay
//! in `scope`.
Result<ScheduleResult, EngineError> run_schedule_expr(SchedulerScope& scope, EGraph& egraph, const Expr& expr);
//! Evaluates the expressions in order in one scope, stopping at the first error.
Result<ScheduleResult, EngineError> run_schedule_sequence(std::span<const Expr> schedules, EGraph& egraph,
                                                          SchedulerScope& scope);
//! The "run-schedule" command: every argument in one fresh scope, then one
//! ScheduleReport output with the union of their reports. A scheduler bound
//! in that scope runs only as often as the arguments say, so its searches
//! count, without keeping them, the matches it could choose from in none of
//! the runs left (Scheduler::most_chosen).
Result<std::vector<CommandOutput>, EngineError> run_schedules_command(EGraph& egraph, std::span<const Expr> args);
//! The "let-scheduler" command: (let-scheduler NAME (KIND OPTION...)).
Result<std::vector<CommandOutput>, EngineError> let_scheduler_command(EGraph& egraph, std::span<const Expr> args);

//! The commands "run-schedule" and "let-scheduler".
std::shared_ptr<core::CommandHandler> make_run_schedule_command();
std::shared_ptr<core::CommandHandler> make_let_scheduler_command();

//! Scheduler options by tag name (as written, colon included), in order.
using SchedulerTags = OrderedMap<std::string, Literal>;
//! Reads OPTION... as key/value pairs: identifier keys, literal values.
Result<SchedulerTags, EngineError> parse_scheduler_tags(const RuleSpan& span, std::span<const Expr> options);
//! A scheduler of the registered kind `kind`, made from its options.
Result<std::unique_ptr<Scheduler>, EngineError> create_scheduler(EGraph& egraph, const RuleSpan& span,
                                                                 std::string_view kind, std::span<const Expr> options);

}  // namespace tovelin::zarnic::experimental
