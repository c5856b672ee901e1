// zarnic/join/semi_naive.h - running rules to a fixpoint over rows since a timestamp.
//
// Every table the rules read keeps a timestamp in its sort column; rows are
// appended with the timestamp counter's value at the time they are derived, so
// "rows new since the last round" is a dense suffix of each table. Each round
// adds every cached rule once per atom: that atom restricted to rows of the
// last round, the atoms before it to older rows, the atoms after it unrestricted.
// A derivation is therefore recomputed only when one of its inputs is new.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "zarnic/join/rule_set_run.h"
#include "zarnic/planning/cached_plan.h"

namespace tovelin::zarnic {

struct SemiNaiveRule {
    CachedPlan plan;
    //! The atoms whose tables are timestamped, with their timestamp column.
    std::vector<std::pair<AtomId, ColumnId>> timestamped;
};

struct FixpointReport {
    size_t rounds = 0;
    size_t matches = 0;
};

//! Runs rounds until one changes nothing. The counter must start above every
//! timestamp already stored; it holds the current round's
//! timestamp (rows the rules insert should carry it); each round raises it by one.
FixpointReport run_semi_naive(Database& db, std::span<const SemiNaiveRule> rules, CounterId timestamp);

}  // namespace tovelin::zarnic
