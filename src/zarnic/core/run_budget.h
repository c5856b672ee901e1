// zarnic/core/run_budget.h - a bound on the work of the schedules an e-graph runs.
//
// The steps that run a rule set under a scheduler (those whose growth the
// caller bounds by the scheduler, a back-off one, because they can make new
// terms without end) stop once the database holds more rows than the budget
// allows (every table, hidden ones and the union-find included); the other
// steps go on, so that what they derive from the terms there is derived, and
// stop at twice that many rows. Every step stops once the clock has passed
// the budget's deadline. A step refused so reports that it changed nothing
// and may stop, so the schedules that run end as soon as their other steps
// change nothing more. The bound is checked before each step, so the step
// that passes it completes; a step under a scheduler whose search finds more
// matches of one rule than rows are left applies none of them and spends the
// budget. An e-graph without a budget runs every step. The budget goes with
// the e-graph's copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tovelin::zarnic::core {

class EGraph;

struct RunBudget {
    uint64_t max_rows = UINT64_MAX;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool rows_spent = false;  //!< a step under a scheduler was refused
    bool all_spent = false;   //!< every step is refused
};

//! Sets the budget of the schedules run from now on (unspent).
void set_run_budget(EGraph& egraph, uint64_t max_rows, std::optional<std::chrono::steady_clock::time_point> deadline);

//! Whether the next step may run; `scheduled` for a step under a scheduler.
//! Once refused for a kind of step, refused for good.
bool within_run_budget(EGraph& egraph, bool scheduled);

//! Spends the budget of the steps under a scheduler: for a step that found it
//! would pass the bound (a search that found more matches than rows are left).
void spend_run_budget(EGraph& egraph);

//! Whether a step was refused for the budget.
bool run_budget_spent(const EGraph& egraph);

}  // namespace tovelin::zarnic::core
