// zarnic/relations/parallel.h - one function over every item of a list, on the installed pool.
//
// The helpers cut a list into chunks of `parallel_chunk_size` items and run
// each chunk as a task of a scope on the pool installed for the calling thread
// (the last one on the calling thread itself, once the others are queued);
// with fewer than two items or fewer than two workers they run serially on the
// calling thread, with the same results in the same order. Whether a step is
// big enough to try at all is the caller's gate (parallel_settings.h). The
// function is shared by all tasks and must be safe to call concurrently; no two
// tasks see the same item or result slot. After the tasks have ended, a failure
// of the spawning itself is raised first, then the first task failure; on the
// serial path a failure ends the walk at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "zarnic/relations/offsets.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic {

struct ColumnConstraint;
class TableView;
class TaggedRowBuffer;
class ThreadPool;
class PostedShare;
class ThreadPoolShared;

namespace detail {

//! Runs body(chunk, start, count) for the chunks [k·chunk, min(len, (k+1)·chunk))
//! of [0, len), one task each on the installed pool but the last, which the
//! calling thread runs; stops with "no zarnic thread pool is currently
//! installed" when there is none.
void run_chunks(size_t len, size_t chunk, const std::function<void(size_t, size_t, size_t)>& body);
[[noreturn]] void throw_unset_result_slot();

//! Fills `out` (emptied first) with len results.
template <typename Out, typename Item>
void map_chunks_into(Out& out, size_t len, const Item& item_result) {
    // The results go straight into their slots; a chunk counts as filled only
    // once its last item is in.
    const size_t chunk = parallel_chunk_size(len);
    out.clear();
    out.resize(len);
    std::vector<unsigned char> filled((len + chunk - 1) / chunk, 0);
    run_chunks(len, chunk, [&](size_t k, size_t start, size_t count) {
        for (size_t j = 0; j < count; ++j) out[start + j] = item_result(start + j);
        filled[k] = 1;
    });
    for (unsigned char f : filled)
        if (f == 0) throw_unset_result_slot();
}

template <typename R, typename Item>
std::vector<R> map_chunks(size_t len, const Item& item_result) {
    std::vector<R> out;
    map_chunks_into(out, len, item_result);
    return out;
}

}  // namespace detail

//! Calls f(index, item) for every item; f may modify the item.
template <typename T, typename F>
void par_for_each(std::span<T> items, F&& f) {
    const size_t len = items.size();
    if (len == 0) return;
    if (len == 1 || current_num_threads() < 2) {
        for (size_t i = 0; i < len; ++i) f(i, items[i]);
        return;
    }
    detail::run_chunks(len, parallel_chunk_size(len), [&](size_t, size_t start, size_t count) {
        for (size_t j = 0; j < count; ++j) f(start + j, items[start + j]);
    });
}

//! The results f(item), in the items' order; f only reads the items.
template <typename T, typename F>
auto par_map(std::span<const T> items, F&& f) -> std::vector<std::decay_t<std::invoke_result_t<F&, const T&>>> {
    using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
    const size_t len = items.size();
    if (len < 2 || current_num_threads() < 2) {
        std::vector<R> out;
        out.reserve(len);
        for (size_t i = 0; i < len; ++i) out.push_back(f(items[i]));
        return out;
    }
    return detail::map_chunks<R>(len, [&](size_t i) { return f(items[i]); });
}

//! The results f(index, item), in the items' order; f may modify the item.
template <typename T, typename F>
auto par_map_indexed(std::span<T> items, F&& f) -> std::vector<std::decay_t<std::invoke_result_t<F&, size_t, T&>>> {
    using R = std::decay_t<std::invoke_result_t<F&, size_t, T&>>;
    const size_t len = items.size();
    if (len < 2 || current_num_threads() < 2) {
        std::vector<R> out;
        out.reserve(len);
        for (size_t i = 0; i < len; ++i) out.push_back(f(i, items[i]));
        return out;
    }
    return detail::map_chunks<R>(len, [&](size_t i) { return f(i, items[i]); });
}

//! par_map_indexed into `out` (emptied first), whose storage is kept: for
//! result lists that are taken from a pool.
template <typename Out, typename T, typename F>
void par_map_indexed_into(Out& out, std::span<T> items, F&& f) {
    const size_t len = items.size();
    if (len < 2 || current_num_threads() < 2) {
        out.clear();
        out.reserve(len);
        for (size_t i = 0; i < len; ++i) out.push_back(f(i, items[i]));
        return;
    }
    detail::map_chunks_into(out, len, [&](size_t i) { return f(i, items[i]); });
}

//! Scans the live rows of `subset` that satisfy `cs`, projected on `cols`, in
//! batches of 1024 positions on the calling thread; each batch (the projected
//! Values of each row followed by its RowId, possibly no row) goes to
//! consume(batch number, batch) in a task of a scope on `pool` while the scan
//! goes on. The last batch is handed over like the others, also when it holds no row.
void parallel_scan_batches(ThreadPoolShared& pool, const TableView& table, SubsetRef subset,
                           std::span<const ColumnId> cols,
                           const std::function<void(size_t, TaggedRowBuffer&)>& consume,
                           std::span<const ColumnConstraint> cs = {});

//! Has the kernel back [data, data + bytes) with pages now, in parts on the
//! installed pool (about two per worker, of 64 KiB to 2 MiB): the first touch
//! of a large fresh array (the kernel zeroing its pages) would otherwise run
//! on the thread that fills it alone. Below 256 KiB, with fewer than two
//! workers, or where the kernel cannot, nothing happens and the pages come on
//! first touch.
void populate_pages_parallel(void* data, size_t bytes);

//! Faults in, on a worker of the installed pool, the huge page just past the
//! part of a growing array that the calling thread writes next, while that
//! thread goes on: an array filled a little at a time (a table's rows, a few
//! thousand a merge) otherwise stops its filler for the kernel to zero each
//! fresh huge page as the rows reach it. One page is asked at a time, ahead of
//! the rows by at least the page they end in, so that the filler never waits
//! for it nor touches it first; the faults leave every byte as it is, so the
//! array's contents never depend on them. With fewer than two workers, or
//! where the kernel cannot, nothing happens.
class PagesAhead {
public:
    PagesAhead() = default;
    //! A copy has no fault in flight.
    PagesAhead(const PagesAhead&) : PagesAhead() {}
    PagesAhead& operator=(const PagesAhead&) = delete;
    ~PagesAhead() { settle(); }

    //! For an array at `base` of `room` bytes in huge pages whose first
    //! `written` bytes the next writes reach: asks for the huge page after the
    //! one `written` ends in, unless asked already or past `room`.
    void ahead(const void* base, size_t written, size_t room);
    //! Returns once no fault is in flight: one not started is called off.
    //! Before the array's pages are given back or moved.
    void settle();

private:
    std::shared_ptr<PostedShare> m_job;
    uintptr_t m_base = 0;
    uintptr_t m_asked = 0;
};

//! The process-wide pool of index construction, made by the first call with
//! the calling thread's `current_num_threads` workers (at least 1) and kept for
//! the rest of the process. When making it runs out of memory, that call
//! throws bad_alloc and the next one tries again.
ThreadPool& fallback_thread_pool_get();

}  // namespace tovelin::zarnic
