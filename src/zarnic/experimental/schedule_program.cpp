// zarnic/experimental/schedule_program.cpp - evaluating schedule programs.
#include "zarnic/experimental/schedule_program.h"

#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "common/free_memory.h"
#include "common/interrupt.h"
#include "zarnic/core/backoff_scheduler.h"
#include "zarnic/core/run_budget.h"

namespace tovelin::zarnic::experimental {

using core::BackoffScheduler;

namespace {

using SchedulerFactory =
    std::function<Result<std::unique_ptr<Scheduler>, EngineError>(EGraph&, const RuleSpan&, std::span<const Expr>)>;

EngineError parse_error(const RuleSpan& span, std::string message) {
    return EngineError(ParseError{span, std::move(message)});
}

Result<ScheduleResult, EngineError> invalid(const RuleSpan& span) { return Err(parse_error(span, "Invalid schedule")); }

void append(ScheduleResult& into, ScheduleResult part) {
    for (CommandOutput& out : part.outputs) into.outputs.push_back(std::move(out));
    into.report.merge(std::move(part.report));
}

//! Reads one non-negative integer option of the back-off scheduler.
Result<uint64_t, EngineError> backoff_option(const SchedulerTags& tags, const std::string& key, uint64_t absent,
                                             const RuleSpan& span) {
    auto it = tags.find(key);
    if (it == tags.end()) return absent;
    const Literal& value = it->second;
    if (value.kind() != Literal::Kind::Int) return Err(parse_error(span, "Scheduler " + key + " must be an integer"));
    if (value.as_int() < 0) return Err(parse_error(span, "Scheduler " + key + " must be non-negative"));
    return static_cast<uint64_t>(value.as_int());
}

Result<std::unique_ptr<Scheduler>, EngineError> make_backoff_scheduler(EGraph&, const RuleSpan& span,
                                                                       std::span<const Expr> options) {
    auto tags = parse_scheduler_tags(span, options);
    if (!tags) return Err(std::move(tags).error());
    auto limit = backoff_option(tags.value(), ":match-limit", BackoffScheduler::kDefaultMatchLimit, span);
    if (!limit) return Err(std::move(limit).error());
    auto ban = backoff_option(tags.value(), ":ban-length", BackoffScheduler::kDefaultBanLength, span);
    if (!ban) return Err(std::move(ban).error());
    return std::unique_ptr<Scheduler>(std::make_unique<BackoffScheduler>(limit.value(), ban.value()));
}

//! The process-wide scheduler kinds; creations of all e-graphs are serialised.
struct SchedulerRegistry {
    std::mutex lock;
    FlatHashMap<std::string, SchedulerFactory> kinds;

    SchedulerRegistry() { kinds.emplace("back-off", make_backoff_scheduler); }
};

SchedulerRegistry& scheduler_registry() {
    static SchedulerRegistry registry;
    return registry;
}

//! What is left to run of one run-schedule command while a form runs, as far
//! as the forms that enclose it tell: each entry's forms run `times` more
//! times (UINT64_MAX: without end). A scheduler bound in the command's scope
//! is reached by no other command, so its later runs are the run-with forms
//! in here.
struct LaterForms {
    std::span<const Expr> forms;
    uint64_t times;
};
using Outlook = std::vector<LaterForms>;

constexpr uint64_t kUnbounded = UINT64_MAX;

uint64_t add_counts(uint64_t a, uint64_t b) { return a > kUnbounded - b ? kUnbounded : a + b; }

uint64_t times_count(uint64_t times, uint64_t n) {
    if (times == 0 || n == 0) return 0;
    return n > kUnbounded / times ? kUnbounded : times * n;
}

//! The most runs of `ruleset` under the scheduler `name` that `forms` make;
//! unbounded where one runs another rule set under it, or its form is not
//! one this reads (schedules are a few forms deep).
uint64_t runs_under(std::span<const Expr> forms, const std::string& name, const std::string& ruleset) {
    uint64_t total = 0;
    for (const Expr& e : forms) {
        if (!e.is_call()) continue;
        const std::string& head = e.head();
        std::span<const Expr> args(e.args());
        uint64_t n = 0;
        if (head == "run-with") {
            if (args.empty() || !args[0].is_var() || args[0].var_name() != name) continue;
            n = args.size() >= 2 && args[1].is_var() && args[1].var_name() == ruleset ? 1 : kUnbounded;
        } else if (head == "seq") {
            n = runs_under(args, name, ruleset);
        } else if (head == "saturate") {
            n = runs_under(args, name, ruleset) == 0 ? 0 : kUnbounded;
        } else if (head == "repeat") {
            if (args.empty() || !args[0].is_lit() || args[0].literal().kind() != Literal::Kind::Int ||
                args[0].literal().as_int() < 0) {
                return kUnbounded;
            }
            const auto passes = static_cast<uint64_t>(args[0].literal().as_int());
            n = times_count(passes, runs_under(args.subspan(1), name, ruleset));
        }
        total = add_counts(total, n);
    }
    return total;
}

//! The most runs of `ruleset` under `name` after the current one.
uint64_t later_runs(const Outlook* outlook, const std::string& name, const std::string& ruleset) {
    if (outlook == nullptr) return kUnbounded;
    uint64_t total = 0;
    for (const LaterForms& later : *outlook) {
        total = add_counts(total, times_count(later.times, runs_under(later.forms, name, ruleset)));
    }
    return total;
}

//! Runs `body` with `later` on the outlook, if there is one.
template <typename F>
auto with_later(Outlook* outlook, LaterForms later, F body) {
    if (outlook == nullptr) return body();
    outlook->push_back(later);
    auto result = body();
    outlook->pop_back();
    return result;
}

Result<ScheduleResult, EngineError> run_expr(SchedulerScope& scope, Outlook* outlook, EGraph& egraph,
                                             const Expr& expr);

Result<ScheduleResult, EngineError> run_sequence(std::span<const Expr> schedules, EGraph& egraph, SchedulerScope& scope,
                                                 Outlook* outlook) {
    ScheduleResult result;
    for (size_t i = 0; i < schedules.size(); ++i) {
        auto part = with_later(outlook, LaterForms{schedules.subspan(i + 1), 1},
                               [&] { return run_expr(scope, outlook, egraph, schedules[i]); });
        if (!part) return part;
        append(result, std::move(part).value());
    }
    return result;
}

//! Runs the core's run-schedule command with one run of `ruleset`.
Result<ScheduleResult, EngineError> run_named_ruleset(EGraph& egraph, const Expr& name) {
    Schedule schedule;
    schedule.node = Schedule::Run{name.span(), RunConfig{name.var_name(), std::nullopt}};
    std::vector<Command> commands;
    commands.emplace_back(RunScheduleCommand{std::move(schedule)});
    auto outputs = egraph.run_program(std::move(commands));
    if (!outputs) return Err(std::move(outputs).error());
    if (outputs.value().size() != 1 || outputs.value()[0].kind != CommandOutput::Kind::ScheduleReport) {
        return Err(parse_error(name.span(), "Expected ruleset " + name.var_name() + " to produce one RunSchedule output"));
    }
    ScheduleResult result;
    result.report = std::move(outputs.value()[0].report);
    return result;
}

//! One iteration of a rule set, plain or under a scheduler, unless its
//! `:until` fact already holds. `args` are the run form's arguments after the
//! scheduler name.
Result<ScheduleResult, EngineError> run_iteration(EGraph& egraph, std::optional<SchedulerId> scheduler,
                                                  std::span<const Expr> args, const RuleSpan& form,
                                                  uint64_t later = kUnbounded) {
    std::string ruleset;
    if (!args.empty()) {
        if (!args[0].is_var()) {
            return Err(parse_error(args[0].span(), "Expected ruleset name or :until clause in run schedule"));
        }
        size_t current = 0;
        if (args[0].var_name() != ":until") {
            ruleset = args[0].var_name();
            current = 1;
        }
        if (current < args.size()) {
            if (args.size() - current != 2 || !args[current].is_var() || args[current].var_name() != ":until") {
                return invalid(form);
            }
            const Expr& fact = args[current + 1];
            // (= a b) is an equality fact, as the program text would read it.
            Fact until = fact.is_call() && fact.head() == "=" && fact.args().size() == 2
                             ? Fact::eq(fact.span(), fact.args()[0], fact.args()[1])
                             : Fact::holds(fact);
            std::vector<Command> check;
            check.emplace_back(CheckCommand{fact.span(), {std::move(until)}});
            // A fact that does not hold means "not yet"; any other failure
            // (a type error, an ungrounded variable) would keep the loop from
            // ever stopping, so it is reported.
            auto checked = egraph.run_program(std::move(check));
            if (checked) return ScheduleResult{};
            if (checked.error().get_if<core::engine_errors::CheckFailed>() == nullptr) return Err(std::move(checked).error());
        }
    }
    // Between two steps the engine is whole: a run on a thread whose caller
    // gave up on it stops here, and one that has spent its budget runs no more.
    // The heap is readied for the step's growth where the run asked for that.
    poll_cancellation();
    keep_heap_ahead();
    if (!core::within_run_budget(egraph, scheduler.has_value())) return ScheduleResult{};
    auto step =
        scheduler ? egraph.run_ruleset_with_scheduler(*scheduler, ruleset, later) : egraph.step_rules(ruleset, form);
    if (!step) return Err(std::move(step).error());
    ScheduleResult result;
    result.report = std::move(step).value();
    return result;
}

//! Prints the expression as program text and runs it as a command; reports of
//! runs join the result's report, other outputs are passed on.
Result<ScheduleResult, EngineError> run_as_command(EGraph& egraph, const Expr& expr) {
    std::string text;
    print_expr(text, expr);
    auto outputs = egraph.parse_and_run_program(std::nullopt, text);
    if (!outputs) return Err(std::move(outputs).error());
    ScheduleResult result;
    for (CommandOutput& out : outputs.value()) {
        if (out.kind == CommandOutput::Kind::ScheduleReport) {
            result.report.merge(std::move(out.report));
        } else {
            result.outputs.push_back(std::move(out));
        }
    }
    return result;
}

bool runs_as_command(const EGraph& egraph, const std::string& head) {
    static constexpr std::string_view kCommands[] = {"pop",     "set",     "push",       "union",         "panic",
                                                     "delete",  "extract", "subsume",    "print-size",    "print-function"};
    for (std::string_view c : kCommands) {
        if (head == c) return true;
    }
    return egraph.commands().contains(head);
}

//! Runs `body` with the scope cut back to its current length afterwards.
template <typename F>
auto scoped(SchedulerScope& scope, F body) {
    const size_t length = scope.size();
    auto result = body();
    scope.resize(length);
    return result;
}

}  // namespace

std::optional<SchedulerId> SchedulerNames::insert(const std::string& name, SchedulerId id) {
    auto [it, fresh] = ids.try_emplace(name, id);
    if (fresh) return std::nullopt;
    return std::exchange(it->second, id);
}

std::optional<SchedulerId> SchedulerNames::find(std::string_view name) const {
    auto it = ids.find(absl::string_view(name.data(), name.size()));
    if (it == ids.end()) return std::nullopt;
    return it->second;
}

std::optional<SchedulerId> lookup_scheduler_name(const EGraph& egraph, std::string_view name) {
    const SchedulerNames* names = egraph.extension_state<SchedulerNames>();
    if (names == nullptr) return std::nullopt;
    return names->find(name);
}

Result<ScheduleResult, EngineError> run_schedule_sequence(std::span<const Expr> schedules, EGraph& egraph,
                                                          SchedulerScope& scope) {
    // Called on its own, a sequence may be followed by anything.
    return run_sequence(schedules, egraph, scope, nullptr);
}

Result<ScheduleResult, EngineError> run_schedule_expr(SchedulerScope& scope, EGraph& egraph, const Expr& expr) {
    return run_expr(scope, nullptr, egraph, expr);
}

namespace {

Result<ScheduleResult, EngineError> run_expr(SchedulerScope& scope, Outlook* outlook, EGraph& egraph,
                                             const Expr& expr) {
    if (expr.is_lit()) return invalid(expr.span());
    if (expr.is_var()) return run_named_ruleset(egraph, expr);
    const std::string& head = expr.head();
    std::span<const Expr> args(expr.args());
    const RuleSpan& span = expr.span();
    if (head == "run") return run_iteration(egraph, std::nullopt, args, span);
    if (head == "run-with") {
        if (args.empty() || !args[0].is_var()) return invalid(span);
        const std::string& name = args[0].var_name();
        std::optional<SchedulerId> id;
        for (auto b = scope.rbegin(); b != scope.rend() && !id; ++b) {
            if (b->name == name) id = b->id;
        }
        // Only the command's forms reach a scheduler of its scope; one bound
        // by name for the e-graph's life may run again after it.
        uint64_t later = kUnbounded;
        if (id) {
            const bool named_ruleset = args.size() >= 2 && args[1].is_var() && args[1].var_name() != ":until";
            later = later_runs(outlook, name, named_ruleset ? args[1].var_name() : std::string());
        }
        if (!id) id = lookup_scheduler_name(egraph, name);
        if (!id) return Err(parse_error(args[0].span(), "Unknown scheduler: " + name));
        return run_iteration(egraph, id, args.subspan(1), span, later);
    }
    if (head == "seq") return scoped(scope, [&] { return run_sequence(args, egraph, scope, outlook); });
    if (head == "repeat") {
        if (args.empty() || !args[0].is_lit() || args[0].literal().kind() != Literal::Kind::Int) return invalid(span);
        const int64_t passes = args[0].literal().as_int();
        ScheduleResult total;
        for (int64_t i = 0; i < passes; ++i) {
            const LaterForms rest{args.subspan(1), static_cast<uint64_t>(passes - i - 1)};
            auto pass = with_later(outlook, rest, [&] {
                return scoped(scope, [&] { return run_sequence(args.subspan(1), egraph, scope, outlook); });
            });
            if (!pass) return pass;
            // A pass that changed nothing and whose schedulers ban no rule
            // would be followed by passes that change nothing either.
            const bool can_stop = pass.value().report.can_stop;
            append(total, std::move(pass).value());
            if (can_stop) break;
        }
        return total;
    }
    if (head == "saturate") {
        ScheduleResult total;
        for (;;) {
            auto pass = with_later(outlook, LaterForms{args, kUnbounded}, [&] {
                return scoped(scope, [&] { return run_sequence(args, egraph, scope, outlook); });
            });
            if (!pass) return pass;
            const bool can_stop = pass.value().report.can_stop;
            append(total, std::move(pass).value());
            if (can_stop) return total;
        }
    }
    if (head == "let-scheduler") {
        if (args.size() != 2 || !args[0].is_var() || !args[1].is_call()) return invalid(span);
        const std::string& name = args[0].var_name();
        for (const SchedulerBinding& b : scope) {
            if (b.name == name) return Err(parse_error(span, "Scheduler " + name + " already exists"));
        }
        auto scheduler = create_scheduler(egraph, args[1].span(), args[1].head(), args[1].args());
        if (!scheduler) return Err(std::move(scheduler).error());
        scope.push_back(SchedulerBinding{name, egraph.add_scheduler(std::move(scheduler).value())});
        return ScheduleResult{};
    }
    if (head == "eval") {
        for (const Expr& e : args) {
            auto value = egraph.eval_expr(e);
            if (!value) return Err(std::move(value).error());
        }
        return ScheduleResult{};
    }
    if (runs_as_command(egraph, head)) return run_as_command(egraph, expr);
    return invalid(span);
}

}  // namespace

Result<std::vector<CommandOutput>, EngineError> run_schedules_command(EGraph& egraph, std::span<const Expr> args) {
    SchedulerScope scope;
    // The command's forms are all it runs.
    Outlook outlook;
    auto result = run_sequence(args, egraph, scope, &outlook);
    if (!result) return Err(std::move(result).error());
    std::vector<CommandOutput> outputs = std::move(result.value().outputs);
    CommandOutput report;
    report.kind = CommandOutput::Kind::ScheduleReport;
    report.report = std::move(result.value().report);
    outputs.push_back(std::move(report));
    return outputs;
}

Result<std::vector<CommandOutput>, EngineError> let_scheduler_command(EGraph& egraph, std::span<const Expr> args) {
    if (args.size() != 2 || !args[0].is_var() || !args[1].is_call()) {
        const RuleSpan where = args.empty() ? RuleSpan::host("zarnic/experimental/schedule_program.cpp", __LINE__, 0) : args[0].span();
        return Err(parse_error(where, "Invalid let-scheduler command"));
    }
    const std::string& name = args[0].var_name();
    if (lookup_scheduler_name(egraph, name)) {
        return Err(parse_error(args[0].span(), "Scheduler " + name + " already exists"));
    }
    auto scheduler = create_scheduler(egraph, args[1].span(), args[1].head(), args[1].args());
    if (!scheduler) return Err(std::move(scheduler).error());
    SchedulerId id = egraph.add_scheduler(std::move(scheduler).value());
    egraph.extension_state_mut<SchedulerNames>().insert(name, id);
    return std::vector<CommandOutput>{};
}

Result<SchedulerTags, EngineError> parse_scheduler_tags(const RuleSpan& span, std::span<const Expr> options) {
    if (options.size() % 2 != 0) return Err(parse_error(span, "Scheduler tags must be key/value pairs"));
    SchedulerTags tags;
    for (size_t i = 0; i < options.size(); i += 2) {
        const Expr& key = options[i];
        const Expr& value = options[i + 1];
        if (!key.is_var()) return Err(parse_error(key.span(), "Invalid scheduler tag name"));
        const std::string& name = key.var_name();
        if (tags.contains(name)) return Err(parse_error(key.span(), "Scheduler tag " + name + " already exists"));
        if (!value.is_lit()) return Err(parse_error(value.span(), "Invalid value for scheduler tag " + name));
        tags.emplace(name, value.literal());
    }
    return tags;
}

Result<std::unique_ptr<Scheduler>, EngineError> create_scheduler(EGraph& egraph, const RuleSpan& span,
                                                                 std::string_view kind, std::span<const Expr> options) {
    SchedulerRegistry& registry = scheduler_registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.kinds.find(absl::string_view(kind.data(), kind.size()));
    if (it == registry.kinds.end()) return Err(parse_error(span, "Unknown scheduler: " + std::string(kind)));
    return it->second(egraph, span, options);
}

namespace {

class RunScheduleCommand final : public core::CommandHandler {
public:
    Result<std::vector<CommandOutput>, EngineError> run(EGraph& egraph, const std::vector<Expr>& args) override {
        return run_schedules_command(egraph, args);
    }
};

class LetSchedulerCommand final : public core::CommandHandler {
public:
    Result<std::vector<CommandOutput>, EngineError> run(EGraph& egraph, const std::vector<Expr>& args) override {
        return let_scheduler_command(egraph, args);
    }
};

}  // namespace

std::shared_ptr<core::CommandHandler> make_run_schedule_command() { return std::make_shared<RunScheduleCommand>(); }
std::shared_ptr<core::CommandHandler> make_let_scheduler_command() { return std::make_shared<LetSchedulerCommand>(); }

}  // namespace tovelin::zarnic::experimental
