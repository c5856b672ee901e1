// engine_rules/schedule_plan.cpp - schedule plans as schedule expressions and their run.
#include "engine_rules/schedule_plan.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

#include "common/rule_span.h"
#include "common/visit.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

using zarnic::Expr;
using zarnic::core::expr_call;
using zarnic::core::expr_int;
using zarnic::core::expr_var;

//! The engine reads counts as signed 64-bit numbers: a count past the largest
//! one is as good as that one (no run makes so many passes or matches), and
//! would otherwise read as a negative count.
Expr count_expr(uint64_t n) { return expr_int(static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX))); }

// An equality becomes (= left right), while a Holds fact is already the expression to test and is
// returned unchanged. A further kind of fact would need its own branch, as `std::get` throws on
// anything but Holds.
Expr fact_expr(const zarnic::Fact& fact) {
    if (const auto* eq = std::get_if<zarnic::Fact::Eq>(&fact.node)) return expr_call("=", {eq->left, eq->right});
    return std::get<zarnic::Fact::Holds>(fact.node).expr;
}

// Adds either nothing or exactly two arguments, the keyword and its fact. Callers append it after
// the positional arguments, giving for example (run rules :until (= a b)).
void push_until(std::vector<Expr>& args, const std::optional<zarnic::Fact>& until) {
    if (!until) return;
    args.push_back(expr_var(":until"));
    args.push_back(fact_expr(*until));
}

}  // namespace

// Keywords appear only for values that are set: a match limit of 1000 alone gives (back-off
// :match-limit 1000), and empty settings give (back-off). A limit of 0 is a set value and is
// written out.
Expr backoff_scheduler_expr(const BackOffSettings& settings) {
    std::vector<Expr> args;
    if (settings.match_limit) {
        args.push_back(expr_var(":match-limit"));
        args.push_back(count_expr(*settings.match_limit));
    }
    if (settings.ban_length) {
        args.push_back(expr_var(":ban-length"));
        args.push_back(count_expr(*settings.ban_length));
    }
    return expr_call("back-off", std::move(args));
}

// Plans are built by the analyses themselves and nest a few levels at most.
Expr schedule_expr(const SchedulePlan& plan) {
    using P = SchedulePlan;
    // There is one lambda for each alternative and no catch-all, so a new kind of plan fails to
    // compile until it is handled here. Saturate, Seq and Repeat call `schedule_expr` again for
    // their inner plans.
    return std::visit(
        Overloaded{
            [](const P::LetScheduler& p) {
                return expr_call("let-scheduler", {expr_var(p.name), backoff_scheduler_expr(p.settings)});
            },
            [](const P::Run& p) {
                std::vector<Expr> args{expr_var(p.ruleset)};
                push_until(args, p.until);
                return expr_call("run", std::move(args));
            },
            [](const P::RunWith& p) {
                // The scheduler is referred to by name alone, so it must match the name written by
                // an earlier `let-scheduler` part.
                std::vector<Expr> args{expr_var(p.scheduler.str()), expr_var(p.ruleset)};
                push_until(args, p.until);
                return expr_call("run-with", std::move(args));
            },
            [](const P::Saturate& p) { return expr_call("saturate", {schedule_expr(*p.plan)}); },
            [](const P::Seq& p) {
                std::vector<Expr> args;
                args.reserve(p.plans.size());
                for (const P& inner : p.plans) args.push_back(schedule_expr(inner));
                return expr_call("seq", std::move(args));
            },
            [](const P::Repeat& p) { return expr_call("repeat", {count_expr(p.count), schedule_expr(*p.plan)}); },
        },
        plan.node);
}

std::vector<SchedulePlan> flatten_schedule_plan(const SchedulePlan& plan) {
    std::vector<SchedulePlan> parts;
    // The pointers lead into `plan`, not into the queue, so `seq` stays valid after its entry is
    // popped. The returned parts are copies and do not depend on `plan`.
    std::deque<const SchedulePlan*> queue{&plan};
    while (!queue.empty()) {
        const SchedulePlan* front = queue.front();
        queue.pop_front();
        if (const auto* seq = std::get_if<SchedulePlan::Seq>(&front->node)) {
            // Opens a Seq in place: empty slots are made at the front and then filled in order, so
            // its plans come before whatever was waiting. For Seq[A, Seq[B, C], D], once A is
            // taken and the inner Seq is popped, the queue holds D, then B, C, D, and the result
            // is A, B, C, D. An empty Seq adds nothing.
            queue.insert(queue.begin(), seq->plans.size(), nullptr);
            for (size_t i = 0; i < seq->plans.size(); ++i) queue[i] = &seq->plans[i];
            continue;
        }
        parts.push_back(*front);
    }
    return parts;
}

EngineRunResult run_schedule_command(zarnic::core::EGraph& egraph, const SchedulePlan& plan) {
    std::vector<Expr> args;
    // Flattening makes a LetScheduler inside nested Seqs a direct argument of the command, next to
    // the RunWith parts that use it.
    for (const SchedulePlan& part : flatten_schedule_plan(plan)) args.push_back(schedule_expr(part));
    std::vector<zarnic::Command> commands;
    // The command is built in C++ and has no program text, so its span names this source line.
    // `__LINE__` follows edits by itself, but the path is a literal and has to be changed if the
    // file moves.
    commands.push_back(zarnic::UserDefinedCommand{RuleSpan::host("engine_rules/schedule_plan.cpp", __LINE__, 5),
                                                  "run-schedule", std::move(args)});
    return zarnic::core::run_program(egraph, std::move(commands));
}

}  // namespace tovelin::engine
