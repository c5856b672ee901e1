// zarnic/relations/parallel.cpp - chunked tasks, batched scans and the fallback pool.
#include "zarnic/relations/parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>

#include <sys/mman.h>

#include "common/huge_pages.h"
#include "common/internal_error.h"
#include "zarnic/relations/row_buffer.h"
#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic {
namespace {

//! Waits for the scope's tasks, then raises the spawning failure or else the
//! first task failure.
void finish_scope(Scope& scope, std::exception_ptr spawn_error) {
    scope.wait();
    std::exception_ptr task_error = scope.take_panic();
    if (spawn_error) std::rethrow_exception(spawn_error);
    if (task_error) std::rethrow_exception(task_error);
}

}  // namespace

namespace detail {

// The last chunk runs on the calling thread once the others are queued: the
// caller would only wait meanwhile, and a step of two or three chunks then
// wakes one or two workers instead of all of them. A failure of that chunk
// counts as a task's.
void run_chunks(size_t len, size_t chunk, const std::function<void(size_t, size_t, size_t)>& body) {
    with_current_pool([&](ThreadPoolShared& pool) {
        Scope scope(pool);
        std::exception_ptr spawn_error;
        chunk = std::max<size_t>(chunk, 1);
        const size_t chunks = (len + chunk - 1) / chunk;
        try {
            for (size_t k = 0; k + 1 < chunks; ++k) {
                const size_t start = k * chunk;
                scope.spawn([&body, k, start, count = chunk] { body(k, start, count); });
            }
        } catch (...) {
            spawn_error = std::current_exception();
        }
        if (chunks != 0 && !spawn_error) {
            const size_t start = (chunks - 1) * chunk;
            try {
                body(chunks - 1, start, len - start);
            } catch (...) {
                scope.record_panic(std::current_exception());
            }
        }
        finish_scope(scope, spawn_error);
    });
}

void throw_unset_result_slot() { throw InternalError("parallel map result slot should be initialized"); }

}  // namespace detail

void parallel_scan_batches(ThreadPoolShared& pool, const TableView& table, SubsetRef subset,
                           std::span<const ColumnId> cols,
                           const std::function<void(size_t, TaggedRowBuffer&)>& consume,
                           std::span<const ColumnConstraint> cs) {
    constexpr size_t kBatchRows = 1024;
    Scope scope(pool);
    std::exception_ptr spawn_error;
    try {
        std::optional<size_t> cursor = 0;
        for (size_t batch = 0; cursor; ++batch) {
            auto rows = std::make_shared<TaggedRowBuffer>(cols.size());
            // Room for the whole batch at once: the buffers are released on the
            // threads that consume them, so this thread's pool has none to hand
            // out and the batch would otherwise grow from empty.
            rows->inner_mut().reserve_rows(kBatchRows);
            cursor = table.scan_project(subset, cols, *cursor, kBatchRows, cs,
                                        [&](RowId row, std::span<const Value> values) { rows->add_row(row, values); });
            scope.spawn([&consume, batch, rows = std::move(rows)] { consume(batch, *rows); });
        }
    } catch (...) {
        spawn_error = std::current_exception();
    }
    finish_scope(scope, spawn_error);
}

namespace {

constexpr uintptr_t kPopulatePage = 4096;
//! The largest and the smallest part a task populates: an array of a few
//! hundred KiB (an index's slots over a few hundred thousand rows) takes as
//! long to fault in on one thread as the pool takes to fill it, so it is
//! split across the workers too, in parts of at least kPopulateMinPart.
constexpr uintptr_t kPopulatePart = uintptr_t(2) << 20;
constexpr uintptr_t kPopulateMinPart = uintptr_t(64) << 10;
//! From this many bytes an array is populated on the pool.
constexpr size_t kPopulateMinBytes = size_t(256) << 10;

}  // namespace

void populate_pages_parallel(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const size_t workers = current_num_threads();
    if (bytes < kPopulateMinBytes || workers < 2) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPopulatePage - 1) & ~(kPopulatePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPopulatePage - 1);
    if (end <= begin) return;
    // About two parts per worker, each a whole number of pages.
    const uintptr_t even = ((end - begin) / (2 * workers) + kPopulatePage - 1) & ~(kPopulatePage - 1);
    const uintptr_t part = std::clamp(even, kPopulateMinPart, kPopulatePart);
    std::vector<uintptr_t> parts;
    for (uintptr_t p = begin; p < end; p += part) parts.push_back(p);
    par_for_each(std::span<uintptr_t>(parts), [end, part](size_t, uintptr_t p) {
        const uintptr_t len = end - p < part ? end - p : part;
        (void)madvise(reinterpret_cast<void*>(p), len, MADV_POPULATE_WRITE);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

void PagesAhead::ahead(const void* base, size_t written, size_t room) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    ThreadPoolShared* pool = installed_pool();
    if (pool == nullptr || pool->num_threads() < 2) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    if (start != m_base) {
        // Other pages: what was asked for the old ones says nothing of these.
        settle();
        m_base = start;
        m_asked = 0;
    }
    const uintptr_t from = ((start + written) & ~(kHugePageAlign - 1)) + kHugePageAlign;
    const uintptr_t to = from + kHugePageAlign;
    if (to <= m_asked || to > start + room) return;
    // The page asked last is still on its way: the next merge asks again.
    if (m_job != nullptr && m_job->in_flight()) return;
    try {
        auto job = std::make_shared<PostedShare>();
        pool->post([job, from] {
            job->run([from] { (void)madvise(reinterpret_cast<void*>(from), kHugePageAlign, MADV_POPULATE_WRITE); });
        });
        m_job = std::move(job);
        m_asked = to;
    } catch (const std::bad_alloc&) {
        // No room to ask: the rows fault the page in themselves, as without a pool.
    } catch (const std::system_error&) {
    }
#else
    (void)base;
    (void)written;
    (void)room;
#endif
}

void PagesAhead::settle() {
    if (m_job == nullptr) return;
    m_job->call_off_or_wait();
    m_job.reset();
}

ThreadPool& fallback_thread_pool_get() {
    static std::atomic<ThreadPool*> made{nullptr};
    static std::mutex making;
    if (ThreadPool* pool = made.load(std::memory_order_acquire)) return *pool;
    std::lock_guard g(making);
    if (ThreadPool* pool = made.load(std::memory_order_relaxed)) return *pool;
    // Never released: the pool lives as long as the process. Making it can
    // only run out of memory (its workers start with its first job, which
    // runs on the caller when the system gives no thread): that is the
    // caller's error, and the next call tries again.
    ThreadPool* pool = new ThreadPool(std::max<size_t>(1, current_num_threads()));
    made.store(pool, std::memory_order_release);
    return *pool;
}

}  // namespace tovelin::zarnic
