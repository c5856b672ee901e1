// zarnic/relations/thread_pool.h - a worker pool and scopes of tasks on it.
//
// A ThreadPool runs queued jobs on its worker threads. It is used once it is
// installed for a thread (InstalledPool): `current_thread_pool` then returns it
// and `current_num_threads` its worker count; its own workers run with it
// installed, so the work they do may spawn more. A Scope counts the tasks
// spawned into it, also those spawned by its tasks, and `wait` returns when all
// have finished, running queued jobs on the waiting thread meanwhile (so a
// task that waits for a nested scope never blocks a worker the scope needs).
// A task's failure is kept and the first one is raised again by `wait`, after
// every task of the scope has finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic {

class ThreadPool {
public:
    //! A pool of `workers` threads (at least 1).
    explicit ThreadPool(size_t workers);
    //! Finishes the queued jobs, then joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t num_threads() const { return m_workers; }
    void push(std::function<void()> job);
    //! Runs one queued job on the calling thread; false when none is queued.
    bool run_one();

private:
    void worker_main();

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    const size_t m_workers;  // fixed before the first worker starts
    std::vector<std::thread> m_threads;
};

//! The pool installed for the calling thread, or null.
ThreadPool* current_thread_pool();

//! Installs a pool (and its worker count) for the calling thread while it lives.
class InstalledPool {
public:
    explicit InstalledPool(ThreadPool& pool);
    ~InstalledPool();
    InstalledPool(const InstalledPool&) = delete;
    InstalledPool& operator=(const InstalledPool&) = delete;

private:
    ThreadPool* m_previous;
    CurrentPoolWorkers m_workers;
};

class Scope {
public:
    explicit Scope(ThreadPool& pool) : m_pool(pool) {}
    //! Waits for the tasks still running (their failures are dropped).
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    //! Queues a task on the pool, counted by this scope.
    void spawn(std::function<void()> task);
    //! Returns once every task of the scope has finished; raises the first failure.
    void wait();

private:
    void finish(std::exception_ptr error);
    void wait_all();

    ThreadPool& m_pool;
    std::atomic<size_t> m_pending{0};
    std::mutex m_lock;
    std::condition_variable m_done;
    std::exception_ptr m_error;
};

}  // namespace tovelin::zarnic
