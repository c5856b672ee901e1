// zarnic/relations/parallel_settings.h - when a step of the rule database runs in parallel.
//
// Eight cut-offs and limits and the chunks per worker are read once per process
// from the ZARNIC_PARALLEL_* environment variables. A step runs in parallel only
// when its size is strictly above its cut-off and the pool installed for the
// calling thread has at least two workers; with no pool installed (the engine's
// own configuration) `current_num_threads` is 1 and every gate answers serial.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovelin::zarnic {

struct ParallelCutoffs {
    uint64_t db_level_op_cutoff = 10000;
    uint64_t index_construction_cutoff = 400000;
    uint64_t rebuild_cutoff = 400000;
    uint64_t inter_container_cutoff = 8;
    //! Staged rows from which a table's merge goes by shard: on three workers
    //! the insert phase of a table already in shards costs about what the
    //! serial one does at 50 000 rows, and cutting a table into shards costs
    //! a walk over its key index, which is cheaper the earlier it comes.
    uint64_t table_op_cutoff = 50000;
    uint64_t free_join_fork_depth = 2;
    uint64_t action_batch_size = 8192;  //!< never 0
    //! The values of its matches that a pooled step keeps for a rule whose
    //! actions need the serial order; past them the rule's join stops and
    //! runs again at its turn, as the serial run does.
    uint64_t kept_match_values = uint64_t(1) << 22;
    //! Whether a rule set's step and a table's merge by shards meet their
    //! cut-offs above raised by the pool's cost (see step_on_pool). Code that
    //! tries the parallel forms on small inputs (cutoffs_at) takes the
    //! cut-offs as they are.
    bool raise_for_pool_cost = true;
};

//! The process-wide cut-offs, read from the environment on first use.
const ParallelCutoffs& parallel_cutoffs();

//! Every size cut-off at `size` (the fork depth and the batch size as by default):
//! what code that tries the parallel forms on small inputs sets.
ParallelCutoffs cutoffs_at(uint64_t size);

//! Sets the process-wide cut-offs while it lives and puts back the ones it
//! replaced when it goes, so that a test's cut-offs do not depend on which
//! code read the environment first. Made and dropped while no pool runs steps
//! (the steps read the cut-offs without a lock).
class ScopedParallelCutoffs {
public:
    explicit ScopedParallelCutoffs(const ParallelCutoffs& cutoffs);
    ~ScopedParallelCutoffs();
    ScopedParallelCutoffs(const ScopedParallelCutoffs&) = delete;
    ScopedParallelCutoffs& operator=(const ScopedParallelCutoffs&) = delete;

private:
    ParallelCutoffs m_saved;
};
//! Chunks handed to each worker by the parallel helpers (at least 1).
uint64_t tasks_per_thread();

//! Parses `text` as an unsigned decimal (one optional leading '+', digits only,
//! fitting 64 bits); absent for anything else.
std::optional<uint64_t> parse_env_usize(std::string_view text);
//! The variable's value by `parse_env_usize`, or `fallback` when unset or malformed.
uint64_t read_env_usize(const char* name, uint64_t fallback);
//! Reads all eight cut-offs now (what the first `parallel_cutoffs` call does).
ParallelCutoffs read_parallel_cutoffs();

//! Workers of the pool installed for the calling thread, 1 when none is
//! (defined with the pool, thread_pool.cpp).
size_t current_num_threads();

//! The gate: parallel only when size > cutoff and at least two workers are installed.
inline bool should_run_parallel(uint64_t size, uint64_t cutoff) {
    return size > cutoff && current_num_threads() >= 2;
}

// A rule set's step and a table's merge by shards share out their work on the
// pool but do more of it in all than the calling thread alone: a pooled step
// stages its matches by shard in a buffer per batch and publishes each, and a
// merge by shards settles each row against its shard, then walks the rows
// again to place them and points their keys' entries at them. A closure's
// round spends its time staging and merging its matches, and the step on the
// pool repays that only from many of them: measured per round of random
// closures, on three or four workers from about 80 000 matches (rounds of
// 13 000 to 47 000 took up to 1.4 times as long on the pool as on the calling
// thread), on two from about 300 000 (rounds of 85 000 to 185 000 took up to
// 1.3 times as long). So a step goes to the pool once the matches its run is
// expected to have reach 8 times the cut-off, 32 times on two workers; on
// three workers or more also when its rules start from more rows than the
// cut-off. A step that starts from more rows than it is expected to match
// spends its time in the join, which the split halves: on two workers it
// goes to the pool from its cut-off. The step after a pooled one reads the
// rows and key entries the workers wrote, from their caches: the calling
// thread alone took up to twice as long over it as when it had written them
// itself, so after a pooled step the next stays on the pool from the cut-off
// (8 times it on two workers). On two workers a merge goes by shards from 4
// times its cut-off.

//! What a rule set's next run is likely to match from the matches of its
//! last run and of the run before: the last run's count carried on by the
//! ratio between the two (a closure's rounds grow and shrink by a steady
//! factor), kept within a quarter and four times the last run's count; the
//! last run's count when the run before matched nothing.
uint64_t expected_matches(uint64_t last, uint64_t before);
//! Whether a rule set's step goes to the pool of the installed workers: it
//! starts from `rows` rows, is expected to match `matches`
//! (expected_matches), and the set's last run went to the pool or not.
bool step_on_pool(uint64_t rows, uint64_t matches, bool last_pooled);
//! table_op_cutoff for a table's merge by shards on `workers` workers.
uint64_t shard_merge_cutoff(size_t workers);

//! Items per chunk so that each worker gets `tasks_per_thread` chunks (at least 1).
size_t parallel_chunk_size(size_t len);
//! The same rule for explicit worker and task counts (what the above computes).
size_t chunk_size_for(size_t len, uint64_t workers, uint64_t tasks);

}  // namespace tovelin::zarnic
