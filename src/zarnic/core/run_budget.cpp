// zarnic/core/run_budget.cpp - the budget, kept as the e-graph's extension state.
#include "zarnic/core/run_budget.h"

#include <string>

#include "common/logging.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core {

namespace {

// Called just where within_run_budget sets a flag. Later refusals return before reaching it, so a
// budget logs at most one line per kind of refusal.
void log_spent(const char* what, uint64_t rows) {
    if (log_enabled(LogLevel::Info)) {
        log_record(LogLevel::Info, "zarnic", std::string("Run budget of ") + what + " spent at " + std::to_string(rows) +
                                                 " rows");
    }
}

}  // namespace

void set_run_budget(EGraph& egraph, uint64_t max_rows, std::optional<std::chrono::steady_clock::time_point> deadline) {
    egraph.extension_state_mut<RunBudget>() = RunBudget{max_rows, deadline, false, false};
}

bool within_run_budget(EGraph& egraph, bool scheduled) {
    const RunBudget* budget = egraph.extension_state<RunBudget>();
    if (budget == nullptr) return true;
    if (budget->all_spent || (scheduled && budget->rows_spent)) return false;
    const uint64_t rows = egraph.backend().db().total_size();
    // Saturates instead of wrapping: a max_rows of 1000 gives 2000, while one above UINT64_MAX / 2
    // gives UINT64_MAX, which no row count exceeds.
    const uint64_t hard = budget->max_rows > UINT64_MAX / 2 ? UINT64_MAX : 2 * budget->max_rows;
    if (rows > hard || (budget->deadline && std::chrono::steady_clock::now() > *budget->deadline)) {
        RunBudget& b = egraph.extension_state_mut<RunBudget>();
        // Both flags are set, since the hard bound and the deadline refuse scheduled steps too.
        b.all_spent = b.rows_spent = true;
        log_spent("every step", rows);
        return false;
    }
    // With max_rows at 1000, a scheduled step still runs at exactly 1000 rows and is refused at
    // 1001, while other steps go on up to 2000.
    if (scheduled && rows > budget->max_rows) {
        egraph.extension_state_mut<RunBudget>().rows_spent = true;
        log_spent("the scheduled steps", rows);
        return false;
    }
    return true;
}

void spend_run_budget(EGraph& egraph) {
    // The null check matters because the mutable accessor would give a budget to an e-graph that
    // has none.
    if (egraph.extension_state<RunBudget>() != nullptr) egraph.extension_state_mut<RunBudget>().rows_spent = true;
}

bool run_budget_spent(const EGraph& egraph) {
    const RunBudget* budget = egraph.extension_state<RunBudget>();
    return budget != nullptr && (budget->rows_spent || budget->all_spent);
}

}  // namespace tovelin::zarnic::core
