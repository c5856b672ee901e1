#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::db_hash_test {
namespace {

uint64_t hv(std::vector<uint32_t> key) {
    std::vector<Value> k;
    for (uint32_t v : key) k.push_back(Value(v));
    return hash_values(k);
}

uint64_t text_hash(std::string_view s) {
    DbHasher h;
    h.write_str(s);
    return h.finish();
}

TEST(DbHash, FixedVectors) {
    // These values are part of observable output order: they must never change.
    EXPECT_EQ(hv({}), 0u);
    EXPECT_EQ(hv({0}), 0u);
    EXPECT_EQ(hv({1}), 0xa8b98aa717c4d5ebull);
    EXPECT_EQ(hv({1, 2}), 0x0650bc148fda4ac4ull);
    EXPECT_EQ(hv({2, 1}), 0x1274d833dc6613c5ull);
    EXPECT_EQ(text_hash("abc"), 0x46984880e1507cc2ull);
    EXPECT_EQ(text_hash(""), 0xc15c636231f9c328ull);
    DbHasher nan;
    nan.write_word(0x7ff8000000000000ull);
    EXPECT_EQ(nan.finish(), 0x0000000000c76000ull);
}

TEST(DbHash, ByteReductionCoversEveryLengthClass) {
    // Texts that differ only in one byte at each position hash differently for
    // lengths that exercise every branch of the reduction (short, 4-8, 8-16, long).
    for (size_t n : {1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 33u, 100u}) {
        std::string base(n, 'x');
        uint64_t h0 = text_hash(base);
        for (size_t i = 0; i < n; ++i) {
            std::string other = base;
            other[i] = 'y';
            EXPECT_NE(text_hash(other), h0) << "length " << n << " position " << i;
        }
    }
    EXPECT_NE(text_hash("a"), text_hash(std::string("a\0", 2)));
}

TEST(ShardLayout, BitsBelowTheTopSeven) {
    ShardLayout four{4};
    EXPECT_EQ(four.shard_of(hv({1})), ShardId(5));
    EXPECT_EQ(four.shard_of(hv({1, 2})), ShardId(2));
    EXPECT_EQ(four.shard_of(hv({2, 1})), ShardId(3));
    EXPECT_EQ(ShardLayout{0}.shard_of(hv({1})), ShardId(0));
}

TEST(ShardedMap, ShardCountFollowsTheInstalledWorkers) {
    struct Shard {
        size_t size() const { return 0; }
    };
    EXPECT_EQ(ShardedMap<Shard>().shards().size(), 1u);
    struct Case {
        size_t workers, shards;
    };
    for (Case c : {Case{3, 8}, Case{4, 8}, Case{5, 16}}) {
        ThreadPool pool(c.workers);
        InstalledPool guard(pool);
        ShardedMap<Shard> m;
        EXPECT_EQ(m.shards().size(), c.shards) << c.workers;
        EXPECT_EQ(sharded_len(m), 0u);
    }
    EXPECT_EQ(current_num_threads(), 1u);
}

TEST(ParallelSettings, StrictUnsignedParse) {
    struct Case {
        const char* text;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {
        {"", std::nullopt},         {"-5", std::nullopt},
        {" 5", std::nullopt},       {"5 ", std::nullopt},
        {"5a", std::nullopt},       {"+", std::nullopt},
        {"-", std::nullopt},        {"+42", 42},
        {"0042", 42},               {"0", 0},
        {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_env_usize(c.text), c.want) << c.text;
}

TEST(ParallelSettings, ReadsVariablesWithDefaults) {
    setenv("ZARNIC_PARALLEL_ACTION_BATCH_SIZE", "0", 1);
    setenv("ZARNIC_PARALLEL_TABLE_OP_CUTOFF", "+7", 1);
    setenv("ZARNIC_PARALLEL_REBUILD_CUTOFF", "x", 1);
    setenv("ZARNIC_PARALLEL_KEPT_MATCH_VALUES", "0", 1);
    ParallelCutoffs c = read_parallel_cutoffs();
    EXPECT_EQ(c.action_batch_size, 1u);
    EXPECT_EQ(c.table_op_cutoff, 7u);
    EXPECT_EQ(c.rebuild_cutoff, 400000u);
    EXPECT_EQ(c.free_join_fork_depth, 2u);
    EXPECT_EQ(c.kept_match_values, 0u);
    unsetenv("ZARNIC_PARALLEL_ACTION_BATCH_SIZE");
    unsetenv("ZARNIC_PARALLEL_TABLE_OP_CUTOFF");
    unsetenv("ZARNIC_PARALLEL_REBUILD_CUTOFF");
    unsetenv("ZARNIC_PARALLEL_KEPT_MATCH_VALUES");
}

// Cut-offs fixed by an earlier reader of the environment give way to a
// scope's while it lives, nested scopes included, and come back after it.
TEST(ParallelSettings, ScopedCutoffsHoldWhateverWasReadFirst) {
    const ParallelCutoffs before = parallel_cutoffs();
    setenv("ZARNIC_PARALLEL_TABLE_OP_CUTOFF", "3", 1);
    EXPECT_EQ(parallel_cutoffs().table_op_cutoff, before.table_op_cutoff);  // read once per process
    unsetenv("ZARNIC_PARALLEL_TABLE_OP_CUTOFF");
    {
        ParallelCutoffs lowered = cutoffs_at(16);
        lowered.action_batch_size = 0;
        const ScopedParallelCutoffs outer(lowered);
        EXPECT_EQ(parallel_cutoffs().table_op_cutoff, 16u);
        EXPECT_EQ(parallel_cutoffs().db_level_op_cutoff, 16u);
        EXPECT_EQ(parallel_cutoffs().inter_container_cutoff, 16u);
        EXPECT_EQ(parallel_cutoffs().action_batch_size, 1u);  // never 0, as when read
        {
            const ScopedParallelCutoffs inner(cutoffs_at(2));
            EXPECT_EQ(parallel_cutoffs().rebuild_cutoff, 2u);
        }
        EXPECT_EQ(parallel_cutoffs().rebuild_cutoff, 16u);
    }
    EXPECT_EQ(parallel_cutoffs().table_op_cutoff, before.table_op_cutoff);
    EXPECT_EQ(parallel_cutoffs().action_batch_size, before.action_batch_size);
}

TEST(ParallelSettings, GateAndChunkSize) {
    EXPECT_FALSE(should_run_parallel(10, 0));  // no pool installed
    {
        ThreadPool pool(2);
        InstalledPool guard(pool);
        EXPECT_FALSE(should_run_parallel(10, 10));
        EXPECT_TRUE(should_run_parallel(11, 10));
    }
    {
        ThreadPool pool(1);
        InstalledPool guard(pool);
        EXPECT_FALSE(should_run_parallel(11, 10));
    }
    EXPECT_EQ(chunk_size_for(10, 4, 1), 3u);
    EXPECT_EQ(chunk_size_for(2, 8, 1), 1u);
    EXPECT_EQ(chunk_size_for(0, 4, 1), 1u);
    EXPECT_EQ(chunk_size_for(1000, 4, uint64_t(1) << 63), 1u);
    EXPECT_EQ(parallel_chunk_size(7), 7u);
}

// A closure's rounds grow and shrink by a steady factor: the next round's
// matches carry the last ratio on, within a quarter and four times the last
// count, and stay the last count while nothing came before it.
TEST(ParallelSettings, ExpectedMatchesCarryTheLastRatio) {
    struct Case {
        uint64_t last, before, want;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 500, 0},
        {1500, 0, 1500},
        {37897, 13593, 105656},  // growing: 37897 * 37897 / 13593
        {47432, 119639, 18804},  // shrinking
        {1000, 1000, 1000},
        {1000, 1, 4000},         // at most four times the last count
        {1000, 1000000, 250},    // at least a quarter of it
        {3, 1000, 0},
        {UINT64_MAX, UINT64_MAX / 2, UINT64_MAX},  // no overflow on the way
        {UINT32_MAX, UINT32_MAX - 1, uint64_t(1) << 32},  // the largest square in 64 bits
        {uint64_t(1) << 32, UINT32_MAX, (uint64_t(1) << 32) + 1},  // the smallest past them
        {UINT64_MAX / 2, UINT64_MAX, UINT64_MAX / 4},
    };
    for (const Case& c : cases) EXPECT_EQ(expected_matches(c.last, c.before), c.want) << c.last << " " << c.before;
}

// Which steps go to the pool by worker count, at the default cut-off of
// 10 000: a closure's round (few start rows, many matches) from 80 000
// expected matches on three workers or more and from 320 000 on two, and
// after a pooled round from 10 000 and 80 000; a step that starts from more
// rows than it matches from the cut-off on any count. With the cut-offs taken
// as they are, the cut-off alone decides.
TEST(ParallelSettings, StepOnPoolWeighsTheMatchesAgainstThePool) {
    ParallelCutoffs defaults;
    defaults.db_level_op_cutoff = 10000;
    struct Case {
        size_t workers;
        uint64_t rows, matches;
        bool last_pooled, pooled, pooled_as_set;
    };
    const Case cases[] = {
        {1, 1000000, 1000000, true, false, false},
        {2, 1500, 185054, false, false, true},
        {2, 1500, 185054, true, true, true},
        {2, 1500, 320001, false, true, true},
        {2, 1500, 47000, true, false, true},
        {2, 20000, 15000, false, true, true},
        {2, 20000, 25000, false, false, true},
        {2, 9000, 5000, true, false, false},
        {4, 1500, 47432, false, false, true},
        {4, 1500, 47432, true, true, true},
        {4, 1500, 80001, false, true, true},
        {4, 1500, 10000, true, false, false},
        {4, 20000, 100, false, true, true},
        {8, 6000, 84350, false, true, true},
    };
    for (const bool raised : {true, false}) {
        ParallelCutoffs cutoffs = raised ? defaults : cutoffs_at(10000);
        const ScopedParallelCutoffs scope(cutoffs);
        for (const Case& c : cases) {
            ThreadPool pool(c.workers);
            InstalledPool guard(pool);
            EXPECT_EQ(step_on_pool(c.rows, c.matches, c.last_pooled), raised ? c.pooled : c.pooled_as_set)
                << c.workers << " workers, " << c.rows << " rows, " << c.matches << " matches, last pooled "
                << c.last_pooled << ", raised " << raised;
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::db_hash_test
