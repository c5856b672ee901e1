// zarnic/relations/parallel_settings.cpp - environment parsing and the worker count.
#include "zarnic/relations/parallel_settings.h"

#include <cstdlib>

namespace tovelin::zarnic {
std::optional<uint64_t> parse_env_usize(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A lone "+" ends up empty here and is refused like an empty text; a second sign fails the
    // digit test below.
    if (text.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = uint64_t(c - '0');
        // Tests for overflow before multiplying, since the wrapped result could not be told from a
        // valid one: with 1844674407370955161 read so far, a next digit 5 still fits and a 6 is
        // refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

uint64_t read_env_usize(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr) return fallback;
    return parse_env_usize(value).value_or(fallback);
}

// The untouched d supplies the fallbacks, so a malformed variable costs only its own setting;
// raise_for_pool_cost has no variable and stays true.
ParallelCutoffs read_parallel_cutoffs() {
    ParallelCutoffs d;
    ParallelCutoffs c;
    c.db_level_op_cutoff = read_env_usize("ZARNIC_PARALLEL_DB_LEVEL_OP_CUTOFF", d.db_level_op_cutoff);
    c.index_construction_cutoff =
        read_env_usize("ZARNIC_PARALLEL_INDEX_CONSTRUCTION_CUTOFF", d.index_construction_cutoff);
    c.rebuild_cutoff = read_env_usize("ZARNIC_PARALLEL_REBUILD_CUTOFF", d.rebuild_cutoff);
    c.inter_container_cutoff = read_env_usize("ZARNIC_PARALLEL_INTER_CONTAINER_CUTOFF", d.inter_container_cutoff);
    c.table_op_cutoff = read_env_usize("ZARNIC_PARALLEL_TABLE_OP_CUTOFF", d.table_op_cutoff);
    c.free_join_fork_depth = read_env_usize("ZARNIC_PARALLEL_FREE_JOIN_FORK_DEPTH", d.free_join_fork_depth);
    c.action_batch_size = read_env_usize("ZARNIC_PARALLEL_ACTION_BATCH_SIZE", d.action_batch_size);
    // "0" parses as a valid number, so the fallback does not catch it.
    if (c.action_batch_size == 0) c.action_batch_size = 1;
    c.kept_match_values = read_env_usize("ZARNIC_PARALLEL_KEPT_MATCH_VALUES", d.kept_match_values);
    return c;
}

namespace {

// The one mutable copy: the environment is read at the first call, and ScopedParallelCutoffs later
// writes through this reference.
ParallelCutoffs& cutoffs_slot() {
    static ParallelCutoffs cutoffs = read_parallel_cutoffs();
    return cutoffs;
}

}  // namespace

const ParallelCutoffs& parallel_cutoffs() { return cutoffs_slot(); }

// kept_match_values keeps its default too. The gates compare strictly, so size 0 lets a single
// item through.
ParallelCutoffs cutoffs_at(uint64_t size) {
    ParallelCutoffs c;
    c.db_level_op_cutoff = size;
    c.index_construction_cutoff = size;
    c.rebuild_cutoff = size;
    c.inter_container_cutoff = size;
    c.table_op_cutoff = size;
    c.raise_for_pool_cost = false;
    return c;
}

namespace {

// Saturates instead of wrapping to a small cut-off; no count is strictly above UINT64_MAX, so that
// gate stays shut.
uint64_t raised(uint64_t cutoff, uint64_t factor) { return cutoff > UINT64_MAX / factor ? UINT64_MAX : factor * cutoff; }

uint64_t on_two_workers(uint64_t cutoff, size_t workers, uint64_t factor) {
    if (workers != 2 || !parallel_cutoffs().raise_for_pool_cost) return cutoff;
    return raised(cutoff, factor);
}

}  // namespace

uint64_t expected_matches(uint64_t last, uint64_t before) {
    if (before == 0 || last == 0) return last;
    // The square in 64 bits where it fits (every round of a small step).
    const unsigned __int128 carried = last <= UINT32_MAX ? last * last / before
                                                         : static_cast<unsigned __int128>(last) * last / before;
    // The bounds damp a jump between runs: 1000 matches after 100 would carry on to 10000 but give
    // 4000, and 100 after 1000 give 25, not 10.
    const uint64_t low = last / 4;
    const uint64_t high = last > UINT64_MAX / 4 ? UINT64_MAX : 4 * last;
    return carried < low ? low : carried > high ? high : static_cast<uint64_t>(carried);
}

bool step_on_pool(uint64_t rows, uint64_t matches, bool last_pooled) {
    const size_t workers = current_num_threads();
    if (workers < 2) return false;
    const ParallelCutoffs& cutoffs = parallel_cutoffs();
    const uint64_t cutoff = cutoffs.db_level_op_cutoff;
    if (!cutoffs.raise_for_pool_cost) return rows > cutoff || matches > cutoff;
    // With the default cut-off of 10000, two workers need over 320000 matches, or over 80000 right
    // after a pooled run.
    if (workers == 2) return matches > raised(cutoff, last_pooled ? 8 : 32) || (rows > cutoff && matches < rows);
    return rows > cutoff || matches > (last_pooled ? cutoff : raised(cutoff, 8));
}

uint64_t shard_merge_cutoff(size_t workers) { return on_two_workers(parallel_cutoffs().table_op_cutoff, workers, 4); }

// m_saved is filled before the body overwrites the slot, so nested scopes must end in reverse
// order to restore the right values.
ScopedParallelCutoffs::ScopedParallelCutoffs(const ParallelCutoffs& cutoffs) : m_saved(cutoffs_slot()) {
    ParallelCutoffs& slot = cutoffs_slot();
    slot = cutoffs;
    if (slot.action_batch_size == 0) slot.action_batch_size = 1;
}

ScopedParallelCutoffs::~ScopedParallelCutoffs() { cutoffs_slot() = m_saved; }

uint64_t tasks_per_thread() {
    static const uint64_t tasks = [] {
        uint64_t t = read_env_usize("ZARNIC_PARALLEL_TASKS_PER_THREAD", 1);
        return t == 0 ? uint64_t(1) : t;
    }();
    return tasks;
}

size_t chunk_size_for(size_t len, uint64_t workers, uint64_t tasks) {
    uint64_t m;
    if (__builtin_mul_overflow(workers, tasks, &m)) m = UINT64_MAX;
    if (m == 0) m = 1;
    // Rounds up without forming len + m - 1, which could overflow: 10 items over 4 chunks give 3,
    // so the chunks hold 3, 3, 3 and 1.
    uint64_t c = len / m + (len % m != 0 ? 1 : 0);
    // An empty list still gives 1, because callers divide by the chunk size.
    return c == 0 ? 1 : static_cast<size_t>(c);
}

size_t parallel_chunk_size(size_t len) { return chunk_size_for(len, current_num_threads(), tasks_per_thread()); }

}  // namespace tovelin::zarnic
