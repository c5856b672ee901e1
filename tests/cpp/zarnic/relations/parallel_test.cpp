// The parallel helpers: serial and pooled paths agree, failures, nesting,
// batched scans and the fallback pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "common/huge_pages.h"
#include "stops_and_rows.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic::parallel_test {
namespace {

using testing::expect_stop;

//! 0, 1, ..., n − 1.
std::vector<int> iota_items(size_t n) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

TEST(ParallelHelpers, SameResultsWithAndWithoutAPool) {
    // No pool, one worker, four workers (10 items: chunks of 3, 3, 3 and 1).
    for (size_t workers : {0, 1, 4}) {
        std::optional<ThreadPool> pool;
        std::optional<InstalledPool> installed;
        if (workers > 0) installed.emplace(pool.emplace(workers));
        for (size_t n : {0, 1, 10, 1000}) {
            std::vector<int> items = iota_items(n);
            std::vector<std::atomic<int>> visits(n);
            par_for_each(std::span(items), [&](size_t i, int& x) {
                ++visits[i];
                x = x * 2 + static_cast<int>(i);
            });
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(visits[i].load(), 1) << workers << " " << n << " " << i;
                EXPECT_EQ(items[i], 3 * static_cast<int>(i));
            }
            std::vector<long> squares = par_map(std::span<const int>(items), [](const int& x) { return long(x) * x; });
            std::vector<size_t> positions = par_map_indexed(std::span(items), [](size_t i, int& x) {
                x = -x;
                return i;
            });
            ASSERT_EQ(squares.size(), n);
            ASSERT_EQ(positions.size(), n);
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(squares[i], 9l * long(i) * long(i));
                EXPECT_EQ(positions[i], i);
                EXPECT_EQ(items[i], -3 * static_cast<int>(i));
            }
        }
    }
}

TEST(ParallelHelpers, FailuresReachTheCallerOnce) {
    // Serially the walk ends at the failing item; on the pool the other chunks
    // run to their ends and the caller gets one failure after all of them.
    std::vector<int> items = iota_items(100);
    std::atomic<int> visited{0};
    auto f = [&](size_t i, int&) {
        ++visited;
        if (i == 10 || i == 90) throw std::runtime_error("item failed");
    };
    EXPECT_THROW(par_for_each(std::span(items), f), std::runtime_error);
    EXPECT_EQ(visited.load(), 11);

    ThreadPool pool(4);
    InstalledPool installed(pool);
    visited = 0;
    try {
        par_for_each(std::span(items), f);
        ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item failed");
    }
    // Chunks of 25: the two failing chunks stop after items 10 and 90.
    EXPECT_EQ(visited.load(), 25 + 11 + 25 + 16);
    EXPECT_THROW(par_map(std::span<const int>(items), [](const int& x) {
                     if (x == 50) throw std::runtime_error("map failed");
                     return x;
                 }),
                 std::runtime_error);
}

TEST(ParallelHelpers, TheCallingThreadRunsTheLastChunk) {
    // Chunks of 3, 3, 3 and 1 on four workers: the first three are tasks, the
    // last runs on the calling thread, also when that thread is no worker; a
    // failure there comes after the tasks have ended, as a task's would.
    ThreadPool pool(4);
    InstalledPool installed(pool);
    std::vector<std::thread::id> ran_on(10);
    std::vector<size_t> counts(4);
    std::atomic<int> visited{0};
    detail::run_chunks(10, 3, [&](size_t k, size_t start, size_t count) {
        counts[k] = count;
        for (size_t i = start; i < start + count; ++i) ran_on[i] = std::this_thread::get_id();
        visited += static_cast<int>(count);
    });
    EXPECT_EQ(visited.load(), 10);
    EXPECT_EQ(counts, (std::vector<size_t>{3, 3, 3, 1}));
    EXPECT_EQ(ran_on[9], std::this_thread::get_id());
    for (size_t i = 0; i < 9; ++i) EXPECT_NE(ran_on[i], std::this_thread::get_id()) << i;
    visited = 0;
    try {
        detail::run_chunks(10, 3, [&](size_t k, size_t, size_t count) {
            if (k == 3) throw std::runtime_error("last chunk failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            visited += static_cast<int>(count);
        });
        ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "last chunk failed");
    }
    EXPECT_EQ(visited.load(), 9);
}

TEST(ParallelHelpers, HelpersNestInsideTasksOfTheSamePool) {
    ThreadPool pool(2);
    InstalledPool installed(pool);
    std::vector<int> outer = iota_items(8);
    std::vector<long> sums = par_map(std::span<const int>(outer), [](const int& x) {
        std::vector<int> inner = iota_items(100);
        std::vector<long> parts = par_map(std::span<const int>(inner), [&](const int& y) { return long(x) * y; });
        return std::accumulate(parts.begin(), parts.end(), 0l);
    });
    for (int x = 0; x < 8; ++x) EXPECT_EQ(sums[x], long(x) * 4950);
}

TEST(ParallelHelpers, PopulatingPagesKeepsEveryByteOfTheArray) {
    // Sizes below, at and past the size populated on the pool, and arrays
    // that start and end inside a page; every other page written before, the
    // rest left as allocated. Inside a task as well (index builds populate
    // from tasks of the pool).
    struct Case {
        size_t bytes, offset;
    };
    const Case cases[] = {{(256 << 10) - 1, 0}, {256 << 10, 0}, {(1 << 20) + 3, 5}, {(5 << 20) + 4093, 4095}};
    for (size_t workers : {0, 2, 3, 8}) {
        std::optional<ThreadPool> pool;
        std::optional<InstalledPool> installed;
        if (workers > 0) installed.emplace(pool.emplace(workers));
        for (const Case& c : cases) {
            for (bool in_task : {false, true}) {
                std::vector<uint8_t> block(c.bytes + c.offset + 8192, 0);
                uint8_t* const data = block.data() + c.offset;
                for (size_t i = 0; i < c.bytes; ++i)
                    if ((c.offset + i) / 4096 % 2 == 0) data[i] = uint8_t(i * 7 + 1);
                std::vector<uint8_t> before(data, data + c.bytes);
                if (in_task && workers > 0) {
                    std::vector<int> one = iota_items(2);
                    par_for_each(std::span<int>(one), [&](size_t k, int&) {
                        if (k == 0) populate_pages_parallel(data, c.bytes);
                    });
                } else {
                    populate_pages_parallel(data, c.bytes);
                }
                EXPECT_TRUE(std::equal(before.begin(), before.end(), data)) << c.bytes << " bytes, " << workers;
                // Still writable everywhere, the bytes around it untouched.
                for (size_t i = 0; i < c.bytes; i += 4096) data[i] ^= 0xFF;
                for (size_t i = 0; i < c.bytes; i += 4096) ASSERT_EQ(data[i], uint8_t(before[i] ^ 0xFF));
                for (size_t i = 0; i < c.offset; ++i) ASSERT_EQ(block[i], 0);
                for (size_t i = c.offset + c.bytes; i < block.size(); ++i) ASSERT_EQ(block[i], 0);
            }
        }
    }
}

//! Whether every 4 KiB page of [data, data + bytes) is resident.
bool resident(const void* data, size_t bytes) {
    std::vector<unsigned char> pages(bytes / 4096);
    if (::mincore(const_cast<void*>(data), bytes, pages.data()) != 0) return false;
    return std::all_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
}

//! Whether no 4 KiB page of [data, data + bytes) is resident.
bool untouched(const void* data, size_t bytes) {
    std::vector<unsigned char> pages(bytes / 4096);
    if (::mincore(const_cast<void*>(data), bytes, pages.data()) != 0) return false;
    return std::none_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
}

TEST(ParallelHelpers, PagesAheadFaultsInThePageAfterTheWrittenOne) {
    constexpr size_t kPage = kHugePageAlign;
    struct Case {
        size_t written;      // bytes the next writes reach
        size_t asked_page;   // the huge page faulted in, or SIZE_MAX for none
    };
    // Inside the first page, at a page's end, inside the third; none once the
    // page after would lie past the room (four pages).
    const Case cases[] = {{100, 1}, {kPage, 2}, {2 * kPage + 5, 3}, {3 * kPage + 1, SIZE_MAX}, {4 * kPage, SIZE_MAX}};
    for (size_t workers : {0, 1, 2, 3}) {
        std::optional<ThreadPool> pool;
        std::optional<InstalledPool> installed;
        if (workers > 0) installed.emplace(pool.emplace(workers));
        for (const Case& c : cases) {
            auto* data = static_cast<unsigned char*>(map_pages(4 * kPage, true));
            PagesAhead ahead;
            ahead.ahead(data, c.written, 4 * kPage);
            const bool asked = workers >= 2 && c.asked_page != SIZE_MAX;
            if (asked) {
                // The job runs on a worker while this thread goes on: wait for its end.
                for (int i = 0; i < 10000 && !resident(data + c.asked_page * kPage, kPage); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ahead.settle();
            for (size_t page = 0; page < 4; ++page) {
                const unsigned char* p = data + page * kPage;
                if (asked && page == c.asked_page) {
                    EXPECT_TRUE(resident(p, kPage)) << c.written << " written, " << workers << " workers";
                } else {
                    EXPECT_TRUE(untouched(p, kPage)) << "page " << page << ", " << c.written << " written, "
                                                     << workers << " workers";
                }
            }
            // The faults leave the bytes as they were.
            EXPECT_TRUE(std::all_of(data, data + 4 * kPage, [](unsigned char b) { return b == 0; }));
            unmap_pages(data, 4 * kPage);
        }
    }
}

TEST(ParallelHelpers, PagesAheadAsksOnceAndAfreshForOtherPages) {
    constexpr size_t kPage = kHugePageAlign;
    ThreadPool pool(2);
    InstalledPool installed(pool);
    auto* data = static_cast<unsigned char*>(map_pages(4 * kPage, true));
    auto* other = static_cast<unsigned char*>(map_pages(4 * kPage, true));
    PagesAhead ahead;
    ahead.ahead(data, 10, 4 * kPage);
    for (int i = 0; i < 10000 && !resident(data + kPage, kPage); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ahead.settle();
    ASSERT_TRUE(resident(data + kPage, kPage));
    // The same page asked again, once given back: not faulted in a second time.
    ASSERT_EQ(::madvise(data + kPage, kPage, MADV_DONTNEED), 0);
    ahead.ahead(data, 20, 4 * kPage);
    ahead.settle();
    EXPECT_TRUE(untouched(data + kPage, kPage));
    // Moved rows (another base) start over: their page after the written one comes.
    ahead.ahead(other, 10, 4 * kPage);
    for (int i = 0; i < 10000 && !resident(other + kPage, kPage); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ahead.settle();
    EXPECT_TRUE(resident(other + kPage, kPage));
    unmap_pages(data, 4 * kPage);
    unmap_pages(other, 4 * kPage);
}

TEST(ParallelHelpers, SettlingCallsOffPagesAheadNotStarted) {
    // Both workers held by tasks of a scope: the faults stay queued, and
    // settling calls them off without waiting for a worker.
    constexpr size_t kPage = kHugePageAlign;
    auto* data = static_cast<unsigned char*>(map_pages(4 * kPage, true));
    {
        ThreadPool pool(2);
        InstalledPool installed(pool);
        std::atomic<int> holding{0};
        std::atomic<bool> release{false};
        Scope scope(pool);
        for (int i = 0; i < 2; ++i)
            scope.spawn([&] {
                ++holding;
                while (!release.load()) std::this_thread::yield();
            });
        while (holding.load() < 2) std::this_thread::yield();
        PagesAhead ahead;
        ahead.ahead(data, 10, 4 * kPage);
        ahead.settle();
        release = true;
        scope.wait();
    }
    // The pool ran every job it had before its workers were joined: the one
    // called off left the pages alone.
    EXPECT_TRUE(untouched(data, 4 * kPage));
    unmap_pages(data, 4 * kPage);
}

TEST(ParallelHelpers, TheParallelPathNeedsAnInstalledPool) {
    expect_stop([] { detail::run_chunks(4, 2, [](size_t, size_t, size_t) {}); },
                "no zarnic thread pool is currently installed");
}

TEST(ParallelHelpers, ScansInBatchesOf1024Rows) {
    SortedTable t(1, 2, std::nullopt, {}, nullptr);
    {
        auto b = t.new_buffer();
        for (uint32_t k = 0; k < 2500; ++k) b->stage_insert(std::vector<Value>{Value(k), Value(k * 3)});
    }
    t.merge(nullptr);
    ThreadPool pool(3);
    std::mutex lock;
    std::vector<std::pair<size_t, size_t>> batches;  // (batch number, rows)
    std::vector<int> seen(2500, 0);
    const ColumnId cols[] = {ColumnId(1)};
    parallel_scan_batches(pool.shared(), TableView(t), t.all().as_ref(), cols, [&](size_t b, TaggedRowBuffer& rows) {
        std::lock_guard g(lock);
        batches.emplace_back(b, rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows.row(i)[0], Value(rows.tag(i).rep * 3));
            ++seen[rows.tag(i).rep];
        }
    });
    std::sort(batches.begin(), batches.end());
    EXPECT_EQ(batches, (std::vector<std::pair<size_t, size_t>>{{0, 1024}, {1, 1024}, {2, 452}}));
    for (int s : seen) EXPECT_EQ(s, 1);
}

//! Exits with 0 when the fallback pool made with a pool of four installed keeps
//! four workers and stays the one handed out with a pool of two or none.
[[noreturn]] void check_first_fallback_pool() {
    ThreadPool four(4), two(2);
    ThreadPool* first = with_pool(&four, [] { return &fallback_thread_pool_get(); });
    const bool kept = first->num_threads() == 4 && with_pool(&two, [] { return &fallback_thread_pool_get(); }) == first &&
                      &fallback_thread_pool_get() == first;
    std::_Exit(kept ? 0 : 1);
}

// The pool is made once per process, so its first use is watched in a process
// of its own (the thread-safe style runs the statement in a new run of this
// test binary), whichever tests ran here before.
TEST(ParallelHelpers, TheFallbackPoolKeepsItsFirstWorkerCount) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_first_fallback_pool(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovelin::zarnic::parallel_test
