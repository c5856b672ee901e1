// The rule database's own tables when memory runs out: the n-th allocation of
// this thread fails (support/failing_allocations.h), and a table whose growth
// failed is left as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "support/failing_allocations.h"
#include "zarnic/relations/displaced_table.h"
#include "zarnic/relations/intern_table.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/row_hash_table.h"
#include "zarnic/relations/sorted_table.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::out_of_memory_test {
namespace {

using ::tovelin::testing::FailingAllocation;
using ::tovelin::testing::FailingCAllocations;

// The tests of buffers dropped while memory runs out: the table stores keys
// 1000..1000+n-1, and each of n buffers stages an insert of key i (value 2i)
// and a removal of key 1000+i. Once the buffers are gone, every row and
// removal is staged, and the table's merge makes them.
void store_keys_to_remove(SortedTable& t, uint32_t n) {
    {
        std::unique_ptr<MutationBuffer> b = t.new_buffer();
        for (uint32_t i = 0; i < n; ++i) b->stage_insert(std::vector<Value>{Value(1000 + i), Value(i)});
    }
    t.merge(nullptr);
}

std::vector<std::unique_ptr<MutationBuffer>> buffers_inserting_and_removing(SortedTable& t, uint32_t n) {
    std::vector<std::unique_ptr<MutationBuffer>> buffers;
    for (uint32_t i = 0; i < n; ++i) {
        buffers.push_back(t.new_buffer());
        buffers.back()->stage_insert(std::vector<Value>{Value(i), Value(2 * i)});
        buffers.back()->stage_remove(std::vector<Value>{Value(1000 + i)});
    }
    return buffers;
}

void expect_inserts_and_removals_made(SortedTable& t, uint32_t n) {
    EXPECT_EQ(t.staged_rows(), size_t(2 * n));
    t.merge(nullptr);
    EXPECT_EQ(t.len(), size_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        const Value key(i), removed(1000 + i);
        EXPECT_EQ(t.get_row_column(std::span<const Value>(&key, 1), ColumnId(1)), Value(2 * i)) << i;
        EXPECT_EQ(t.get_row_column(std::span<const Value>(&removed, 1), ColumnId(1)), std::nullopt) << i;
    }
}

TEST(OutOfMemory, RowHashTableGrowthThatFailsKeepsEveryEntry) {
    RowHashTable table;
    auto hash_of = [](uint32_t row) { return uint64_t(row) * 0x9e3779b97f4a7c15ull + 7; };
    // 12 entries fill 16 slots to the load limit: the 13th grows the table.
    for (uint32_t row = 0; row < 12; ++row) table.insert(hash_of(row), row);
    size_t capacity = table.capacity();
    for (int round = 0; round < 2; ++round) {
        {
            FailingAllocation failing(0);
            if (round == 0) {
                EXPECT_THROW(table.insert(hash_of(12), 12), std::bad_alloc);
            } else {
                bool found = true;
                EXPECT_THROW(table.find_or_slot(hash_of(12), [](uint32_t) { return false; }, found), std::bad_alloc);
            }
        }
        EXPECT_EQ(table.size(), 12u);
        EXPECT_EQ(table.capacity(), capacity);
        for (uint32_t row = 0; row < 12; ++row)
            EXPECT_NE(table.find(hash_of(row), [&](uint32_t r) { return r == row; }), nullptr) << row;
    }
    table.insert(hash_of(12), 12);
    EXPECT_EQ(table.size(), 13u);
    EXPECT_NE(table.find(hash_of(12), [](uint32_t r) { return r == 12; }), nullptr);
}

// A large index grows in place and clears its fresh slots on the pool; when
// that clearing cannot be shared out (no memory for the parts or the jobs),
// the growth still ends with every entry found, or fails leaving the index as
// it was.
TEST(OutOfMemory, LargeRowHashTableGrowthOnThePoolKeepsEveryEntry) {
    ThreadPool pool(2);
    InstalledPool installed(&pool);
    auto hash_of = [](uint32_t row) { return (uint64_t(row) + 1) * 0xd1b54a32d192ed03ull; };
    RowHashTable table;
    // Full to the load limit at 2^17 slots (1 MiB): the next entry doubles it.
    const size_t full = (size_t(1) << 17) / 4 * 3;
    for (uint32_t row = 0; row < full; ++row) table.insert(hash_of(row), row);
    ASSERT_EQ(table.capacity(), size_t(1) << 17);
    const uint32_t fresh = uint32_t(full);
    for (long n = 0;; ++n) {
        bool threw = false;
        try {
            FailingAllocation failing(n);
            table.insert(hash_of(fresh), fresh);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const size_t rows = threw ? full : full + 1;
        ASSERT_EQ(table.size(), rows) << "failure at allocation " << n;
        ASSERT_EQ(table.capacity(), threw ? size_t(1) << 17 : size_t(1) << 18) << "failure at allocation " << n;
        for (uint32_t row = 0; row < rows; ++row)
            ASSERT_NE(table.find(hash_of(row), [&](uint32_t r) { return r == row; }), nullptr)
                << row << ", failure at allocation " << n;
        // No stray entry: a slot left unset would hold row 0 of tag 0.
        size_t live = 0;
        for (size_t i = 0; i < table.capacity(); ++i) live += table.slot_at(i).row != RowHashTable::kEmpty;
        ASSERT_EQ(live, rows) << "failure at allocation " << n;
        if (!threw) break;
    }
}

TEST(OutOfMemory, InternTableKeepsItsValuesWhenInterningFails) {
    InternTable<std::string> table(0);  // one shard: its 13th value grows it
    auto text = [](int i) { return "a value long enough to be allocated, number " + std::to_string(i); };
    std::vector<Value> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(table.intern(text(i)));
    const std::string fresh = text(12);
    int failures = 0;
    for (long n = 0;; ++n) {
        Value v;
        try {
            FailingAllocation failing(n);
            v = table.intern(fresh);
        } catch (const std::bad_alloc&) {
            ++failures;
            ASSERT_EQ(table.size(), 12u) << "failure at allocation " << n;
            for (int i = 0; i < 12; ++i) ASSERT_EQ(table.intern(text(i)), ids[size_t(i)]) << i;
            continue;
        }
        EXPECT_EQ(v.index(), 12u);
        EXPECT_EQ(table.get(v), fresh);
        EXPECT_EQ(table.intern(fresh), v);
        break;
    }
    EXPECT_GT(failures, 0);
}

TEST(OutOfMemory, PoolFreesWhatItCannotKeepInsteadOfThrowing) {
    VecPool<uint32_t> pool(1 << 20, 0);
    std::vector<uint32_t> v(100);
    {
        FailingAllocation failing(0);  // the pool's first list of kept vectors
        pool.put(std::move(v));
    }
    EXPECT_EQ(pool.kept(), 0u);
    EXPECT_EQ(pool.held_bytes(), 0u);
    pool.put(std::vector<uint32_t>(100));
    EXPECT_EQ(pool.kept(), 1u);
    EXPECT_EQ(pool.held_bytes(), 400u);
}

//! Exits with 0 when a first spawn on a fresh pool, with its n-th allocation
//! failing (the job, the workers' list, a worker's state), either runs its
//! task once or throws bad_alloc and runs it never, a spawn after it runs its
//! task, and the scope's wait returns; a wait that hangs is ended by the alarm.
[[noreturn]] void check_first_spawn_failing_at(long n) {
    alarm(10);
    ThreadPool pool(2);
    std::atomic<int> ran{0};
    bool threw = false;
    {
        Scope scope(pool);
        try {
            FailingAllocation failing(n);
            scope.spawn([&] { ++ran; });
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        scope.spawn([&] { ++ran; });
        scope.wait_and_raise();
    }
    std::_Exit(ran.load() == (threw ? 1 : 2) ? 0 : 1);
}

// The first spawn starts the workers, so what it allocates depends on the
// system's threads; the allocations after the last one it makes all succeed.
TEST(OutOfMemory, FirstSpawnThatFailsLeavesTheScopeToFinish) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (long n = 0; n < 8; ++n)
        EXPECT_EXIT(check_first_spawn_failing_at(n), ::testing::ExitedWithCode(0), "") << "failure at allocation " << n;
}

TEST(OutOfMemory, UnionsStagedBeforeMemoryRunsOutArePublishedWhenTheirBufferIsDropped) {
    // Each buffer stages a union, then is dropped while every allocation
    // fails: the unions all reach the table's queue (none is dropped
    // unreported), and its merge makes them.
    constexpr uint32_t kBuffers = 40;
    DisplacedTable t;
    std::vector<std::unique_ptr<MutationBuffer>> buffers;
    for (uint32_t i = 0; i < kBuffers; ++i) {
        buffers.push_back(t.new_buffer());
        const std::vector<Value> row{Value(2 * i + 1), Value(2 * i), Value(1)};
        buffers.back()->stage_insert(row);
    }
    {
        FailingAllocation failing(0, /*keep_failing=*/true);
        buffers.clear();
    }
    EXPECT_EQ(t.staged_rows(), size_t(kBuffers));
    EXPECT_TRUE(t.merge(nullptr).added);
    EXPECT_EQ(t.len(), size_t(kBuffers));
    for (uint32_t i = 0; i < kBuffers; ++i) {
        const Value id(2 * i + 1);
        EXPECT_EQ(t.get_row_column(std::span<const Value>(&id, 1), ColumnId(1)), Value(2 * i));
    }
}

TEST(OutOfMemory, RowsStagedBeforeMemoryRunsOutArePublishedWhenTheirBufferIsDropped) {
    // Buffers of a table of one shard and of one cut into four each stage an
    // insert of a fresh key and a removal of a stored one, then are dropped
    // while every allocation fails: every row and removal reaches the table's
    // queues (none is dropped unreported), and its merge makes them. The
    // buffers of the cut table group their rows by shard as they publish
    // them, which cannot be done then: they publish them ungrouped.
    constexpr uint32_t kBuffers = 40;
    for (uint32_t shard_bits : {0u, 2u}) {
        SCOPED_TRACE(shard_bits);
        SortedTable t(1, 2, std::nullopt, {}, nullptr);
        store_keys_to_remove(t, kBuffers);
        if (shard_bits != 0) t.shard_key_index(shard_bits);
        std::vector<std::unique_ptr<MutationBuffer>> buffers = buffers_inserting_and_removing(t, kBuffers);
        {
            FailingAllocation failing(0, /*keep_failing=*/true);
            buffers.clear();
        }
        expect_inserts_and_removals_made(t, kBuffers);
    }
}

TEST(OutOfMemory, RemovalsOfABufferThatOutlivesTheCutOfItsTableIntoShardsAreKept) {
    // Buffers of a table of one shard stage a removal and an insert each; the
    // table is then cut into four shards (once, or into four and then eight),
    // and the buffers are dropped, with every allocation failing or not: each
    // removal reaches the table and its merge makes it.
    constexpr uint32_t kBuffers = 40;
    struct Case {
        std::vector<uint32_t> cuts;
        bool failing;
    };
    for (const Case& c : {Case{{2}, true}, Case{{2}, false}, Case{{2, 3}, true}}) {
        SCOPED_TRACE(::testing::Message() << c.cuts.size() << " cuts, failing " << c.failing);
        SortedTable t(1, 2, std::nullopt, {}, nullptr);
        store_keys_to_remove(t, kBuffers);
        std::vector<std::unique_ptr<MutationBuffer>> buffers = buffers_inserting_and_removing(t, kBuffers);
        for (uint32_t bits : c.cuts) t.shard_key_index(bits);
        {
            FailingAllocation failing(c.failing ? 0 : -1, /*keep_failing=*/c.failing);
            buffers.clear();
        }
        expect_inserts_and_removals_made(t, kBuffers);
    }
}

TEST(OutOfMemory, ABufferDroppedWithNothingStagedQueuesNothing) {
    // Each table holds what it held before its buffer was made once the
    // buffer, which staged nothing, is dropped: no empty batch waits for the
    // next merge.
    DisplacedTable unions;
    SortedTable rows(1, 2, std::nullopt, {}, nullptr);
    for (Table* t : std::initializer_list<Table*>{&unions, &rows}) {
        const long before = ::tovelin::testing::bytes_held.load();
        t->new_buffer().reset();
        EXPECT_EQ(::tovelin::testing::bytes_held.load(), before) << (t == &unions ? "unions" : "rows");
        EXPECT_FALSE(t->merge(nullptr).added);
    }
}

//! Exits with 0 when making the process's fallback pool, with its first
//! allocation failing, throws bad_alloc, and the next call makes it.
[[noreturn]] void check_fallback_pool_made_after_a_failure() {
    bool threw = false;
    try {
        FailingAllocation failing(0);
        (void)fallback_thread_pool_get();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    try {
        ThreadPool& pool = fallback_thread_pool_get();
        std::_Exit(threw && pool.num_threads() >= 1 ? 0 : 1);
    } catch (...) {
        std::_Exit(2);
    }
}

TEST(OutOfMemory, FallbackPoolThatCouldNotBeMadeIsMadeByTheNextCall) {
    // A process of its own: the pool is made once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_fallback_pool_made_after_a_failure(), ::testing::ExitedWithCode(0), "");
}

TEST(OutOfMemory, AThreadThatMakesItsCachesWhileMemoryRunsOutGoesOn) {
    // A thread's first pools, first release, first scratch of a pass and the
    // emptying of its pools (a database dropped there), while every
    // allocation fails, the C library's own too: what may fail does so with
    // bad_alloc, the rest does not fail, and the process goes on. A cache tied
    // to its thread by a thread_local object registers its destructor, which
    // the C library cannot do then, and that ends the process.
    if (!::tovelin::testing::kCAllocationsCanFail) GTEST_SKIP() << "calloc is the sanitizer's";
    struct Scratch {
        std::vector<Value> room;
    };
    struct Case {
        const char* name;
        bool may_fail;
        std::function<void(std::vector<Value>&)> use;
    };
    const std::vector<Case> cases = {
        {"pools", true, [](std::vector<Value>&) { release_value_vec(take_value_vec()); }},
        {"release", false, [](std::vector<Value>& made) { release_value_vec(std::move(made)); }},
        {"scratch", true, [](std::vector<Value>&) { thread_scratch<Scratch>().room.resize(64); }},
        {"emptying", false, [](std::vector<Value>&) { clear_thread_pools(); }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                bool failed = false;
                std::thread([&c, &failed] {
                    std::vector<Value> made(64);
                    FailingAllocation failing(0, /*keep_failing=*/true);
                    FailingCAllocations failing_c;
                    try {
                        c.use(made);
                    } catch (const std::bad_alloc&) {
                        failed = true;
                    }
                }).join();
                std::exit(failed && !c.may_fail ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::out_of_memory_test
