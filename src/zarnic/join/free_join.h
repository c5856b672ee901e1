// zarnic/join/free_join.h - running a rule's join plan over the database's tables.
//
// The stages of a plan run depth first. Each atom of the query holds the set
// of its table's rows that can still match (its start subset at first); a stage
// binds variables and narrows the sets of the atoms it touches to the rows that
// agree, then runs the next stage. An Intersect enumerates the distinct values
// of the scan with the fewest keys and probes the others; a FusedIntersect
// walks the rows of its cover atom. Probes use an index over the row set,
// built on first use and kept with the set (shared with its whole subtree of
// the join), or the table's own cached index when the set covers most of the
// table, so a set is indexed once however many times it is probed.
// Materialised sub-plans run first, each into a store keyed by its key
// variables. Every complete binding goes to the sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "zarnic/query/database.h"
#include "zarnic/query/plan.h"

namespace tovelin::zarnic {

class JoinSink {
public:
    virtual ~JoinSink() = default;
    //! A match: values[v] holds variable v where bound[v] is set.
    virtual void on_match(std::span<const Value> values, std::span<const uint8_t> bound) = 0;
};

class StartSubsetCache;

//! Runs the plan's join and hands every match to the sink. The atoms start from
//! the rows their prefilters select (shared through `start_subsets` with other
//! atoms of the run when given); when one of them selects nothing, or a stop is
//! requested, nothing more runs.
void run_query_stages(const Database& db, const Plan& plan, JoinSink& sink,
                      const std::atomic<bool>* stop_requested = nullptr, StartSubsetCache* start_subsets = nullptr);

}  // namespace tovelin::zarnic
