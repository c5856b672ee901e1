// zarnic/relations/thread_pool.h - a worker pool and scopes of tasks on it.
//
// A ThreadPool runs jobs from one FIFO queue on its worker threads, which it
// starts when the first job is sent: a process that asks for workers and
// never queues a job (every step small enough for the calling thread) starts
// no thread. A pool is
// never global: a caller installs it for the current thread around a
// computation (`with_pool`, InstalledPool), and everything below finds it
// there (`with_current_pool`, `current_num_threads`); workers run with their
// own pool installed, so the tasks they run can open scopes of their own.
//
// A Scope counts the tasks spawned into it (also those that its tasks spawn
// while they run) in one 64-bit counter: launched tasks in the high half,
// finished ones in the low half, the owner counting as one task that `wait`
// finishes. Whichever call finishes the last count sends the single completion
// message. An owner that is not a worker blocks for it; a worker helps with
// queued jobs meanwhile (of any scope), up to 64 nested helping waits per
// thread, beyond which it starts an extra worker for the duration of the wait
// instead. A task's failure never stops a worker: the first one of a scope is
// kept, and the owner raises it after every task has finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/stack_room.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic {

class Scope;

//! The part of a pool that its workers, scopes and installations point to; its
//! address is fixed for the pool's life. It holds the job queue: a job is
//! received while one is queued; with none queued a receive waits while any
//! sending end is open (the pool's own and one per live scope), and sees the
//! queue closed once all are released and the queue is drained.
class ThreadPoolShared {
public:
    using Job = std::function<void()>;

    explicit ThreadPoolShared(size_t num_threads) : m_num_threads(num_threads) {}
    ThreadPoolShared(const ThreadPoolShared&) = delete;
    ThreadPoolShared& operator=(const ThreadPoolShared&) = delete;

    //! The workers asked for, which the steps share their work out by; the
    //! same before and after the workers start, also when the system gave
    //! fewer threads (the work then waits for the workers there are).
    size_t num_threads() const { return m_num_threads; }
    //! The jobs queued on the pool so far: what steps the calling thread ran
    //! alone leave unchanged.
    uint64_t jobs_sent() const;
    //! The worker threads running: 0 until the first job is sent, then all
    //! the system gave (it waits while the first worker starts the others).
    size_t workers_started() const;
    //! Whether the queue holds a job not yet taken by any worker for each
    //! worker asked for (num_threads); jobs already running do not count.
    bool job_waiting_for_each() const;
    //! Queues `job` with no scope counting it (the first job starts the
    //! workers; with none to be had it runs here at once). The job must not
    //! fail, and whoever waits for its end tells it by means of its own.
    void post(Job job) { send(std::move(job)); }

private:
    friend class ThreadPool;
    friend class Scope;

    void open_sender();
    void close_sender();
    //! Queues `job`; the first job starts the workers. When the system gives
    //! not one thread, every job runs on the sending thread instead, as it
    //! is sent. A failure (no memory) leaves the job neither queued nor run.
    void send(Job job);
    //! Starts the first worker (under m_lock), which starts the others (as
    //! many as the system gives, up to num_threads) before it takes a job:
    //! the sender waits for one thread's start, not for all of them. Throws
    //! bad_alloc, with none started and the start left to the next job, when
    //! there is no memory for the first.
    void start_workers();
    //! The first worker's start: the other workers, one by one (each takes
    //! jobs as soon as it runs), until the queue closes.
    void start_other_workers();
    void first_worker_loop(const bool* stop);
    //! Joins the workers, in creation order, once the queue is closed and
    //! the first worker has started the others.
    void join_workers();
    //! Takes the next job, waiting while the queue is empty and open; an empty
    //! job when it is closed or when `stop` (read under the queue's lock) is set.
    Job receive(const bool* stop);
    void worker_loop(const bool* stop);

    const size_t m_num_threads;
    mutable std::mutex m_lock;
    std::condition_variable m_ready;  //!< jobs, completions and stops (waiters take jobs)
    std::deque<Job> m_jobs;
    size_t m_senders = 0;
    uint64_t m_sent = 0;  //!< under m_lock
    bool m_started = false;  //!< under m_lock
    bool m_starting = false;  //!< under m_lock: the first worker is starting the others
    mutable std::condition_variable m_all_started;  //!< m_starting cleared
    std::vector<std::thread> m_workers;  //!< under m_lock until joined
};

//! A job posted to a pool that the poster may call off while it is still
//! queued: the worker starts it only by claiming it first, and the poster,
//! once it no longer wants it, either calls it off or (it has started) waits
//! for its end. The poster and the job share it (the job may run after the
//! poster's frame is gone, to find itself called off).
class PostedShare {
public:
    //! On the worker: runs `work` unless the share was called off.
    template <typename F>
    void run(F&& work) noexcept {
        int queued = kQueued;
        if (!m_state.compare_exchange_strong(queued, kRunning, std::memory_order_acq_rel)) return;
        work();
        m_state.store(kDone, std::memory_order_release);
    }
    //! Whether the job is queued or running yet.
    bool in_flight() const noexcept { return m_state.load(std::memory_order_acquire) != kDone; }
    //! On the poster: returns once the job has ended or will never start.
    void call_off_or_wait() noexcept {
        int queued = kQueued;
        if (m_state.compare_exchange_strong(queued, kDone, std::memory_order_acq_rel)) return;
        while (m_state.load(std::memory_order_acquire) == kRunning) std::this_thread::yield();
    }

private:
    enum : int { kQueued = 0, kRunning = 1, kDone = 2 };
    std::atomic<int> m_state{kQueued};
};

class ThreadPool {
public:
    //! A pool of `num_threads` workers, started with its first job; stops with
    //! "thread pool must have at least one worker" for 0.
    explicit ThreadPool(size_t num_threads);
    //! Closes the pool's sending end; the workers run the jobs still queued and
    //! exit, and are joined in creation order.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t num_threads() const { return m_shared.num_threads(); }
    ThreadPoolShared& shared() { return m_shared; }

private:
    ThreadPoolShared m_shared;
};

//! The pool installed for the calling thread, or null.
ThreadPoolShared* installed_pool();
//! Whether the calling thread takes part in a step on a pool: as a worker, or
//! as the owner of a scope still open (the workers may be busy with its tasks).
bool in_pool_step();

//! Runs `body(arg)` on a new stack segment (see common/stack_room.h) that takes
//! the calling thread's place in the pools while the thread waits for it: the
//! same pool installed, a worker if the thread is one (so that its waits for
//! scopes help with queued jobs, as the thread's would), and in a pool step if
//! the thread is. Rethrows what `body` throws.
void run_on_new_stack_in_pool(void (*body)(void*), void* arg);

//! Runs the callable `f` as by run_on_new_stack_in_pool.
template <typename F>
void run_f_on_new_stack_in_pool(F& f) {
    run_on_new_stack_in_pool([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

//! Runs `f` here, or on a new stack segment as by run_on_new_stack_in_pool
//! when the thread's own stack (or the segment it runs on) is nearly used up
//! (see own_stack_nearly_full): for walks whose depth the rules decide. The
//! check polls for no interrupt.
template <typename F>
void with_pool_stack_room(F&& f) {
    if (!tovelin::detail::own_stack_nearly_full()) [[likely]] {
        f();
        return;
    }
    run_f_on_new_stack_in_pool(f);
}

//! Runs `f` here when `bytes` of stack fit in what is left of the thread's own
//! (or of the segment it runs on), else on a new stack segment as by
//! run_on_new_stack_in_pool: for a walk whose depth is known where it starts,
//! which then takes one segment there rather than one at every point where
//! its branches run short of stack.
template <typename F>
void with_pool_stack_room_for(size_t bytes, F&& f) {
    if (bytes <= tovelin::detail::own_stack_room()) [[likely]] {
        f();
        return;
    }
    run_f_on_new_stack_in_pool(f);
}

//! Installs a pool, or none (null), for the calling thread while it lives; the
//! previous installation comes back afterwards, also when unwinding.
class InstalledPool {
public:
    explicit InstalledPool(ThreadPoolShared* pool);
    explicit InstalledPool(ThreadPool* pool) : InstalledPool(pool != nullptr ? &pool->shared() : nullptr) {}
    explicit InstalledPool(ThreadPool& pool) : InstalledPool(&pool.shared()) {}
    ~InstalledPool();
    InstalledPool(const InstalledPool&) = delete;
    InstalledPool& operator=(const InstalledPool&) = delete;

private:
    ThreadPoolShared* m_previous;
};

//! Runs `f` with `pool` (or none) installed for the calling thread.
template <typename F>
decltype(auto) with_pool(ThreadPool* pool, F&& f) {
    InstalledPool installed(pool);
    return f();
}

//! Stops with "no zarnic thread pool is currently installed" when none is.
[[noreturn]] void throw_no_pool_installed();

//! Calls `f` with the installed pool; stops when none is installed.
template <typename F>
decltype(auto) with_current_pool(F&& f) {
    ThreadPoolShared* pool = installed_pool();
    if (pool == nullptr) throw_no_pool_installed();
    return f(*pool);
}

class Scope {
public:
    explicit Scope(ThreadPoolShared& pool);
    explicit Scope(ThreadPool& pool) : Scope(pool.shared()) {}
    //! A scope left without `wait` (its owner unwound) still waits for its
    //! tasks, since they may borrow the owner's data; their failures are dropped.
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    //! Queues a task on the pool, counted by this scope. Tasks may spawn more
    //! tasks into the scope while they run.
    void spawn(std::function<void()> task);
    //! Returns once every task of the scope has finished. Called once, by the
    //! owner, after its last spawn.
    void wait();
    //! The first failure of a task, taken out of the scope.
    std::exception_ptr take_panic();
    //! `wait`, then raises the first task failure, if any.
    void wait_and_raise();

    //! Counts one more launched task; stops with "thread pool scope launched
    //! more than u32::MAX tasks" when the count is full.
    void register_task();
    //! Counts one finished task; true when it was the last, which sends the
    //! completion message.
    bool task_done();
    //! Keeps `error` when it is the scope's first failure.
    void record_panic(std::exception_ptr error);

    //! The counter after one more launch from `counter` (the check of `register_task`).
    static uint64_t launched_one_more(uint64_t counter);

private:
    void block_for_completion();
    void help_until_completion();
    void wait_with_extra_worker();

    ThreadPoolShared& m_pool;
    std::atomic<uint64_t> m_counter{uint64_t(1) << 32};
    bool m_completed = false;  //!< the completion message; under the pool's lock
    bool m_waited = false;
    std::condition_variable m_completion;  //!< for an owner that is not a worker
    std::mutex m_panic_lock;
    std::exception_ptr m_panic;
};

//! Helping waits on the calling thread that are still running (at most 64).
size_t helping_wait_depth();

}  // namespace tovelin::zarnic
