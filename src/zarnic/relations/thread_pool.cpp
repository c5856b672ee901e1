// zarnic/relations/thread_pool.cpp - worker threads, installation and scopes.
#include "zarnic/relations/thread_pool.h"

#include <chrono>
#include <utility>

namespace tovelin::zarnic {
namespace {

thread_local ThreadPool* t_pool = nullptr;

}  // namespace

ThreadPool::ThreadPool(size_t workers) : m_workers(workers == 0 ? 1 : workers) {
    m_threads.reserve(m_workers);
    for (size_t i = 0; i < m_workers; ++i) m_threads.emplace_back([this] { worker_main(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard g(m_lock);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void ThreadPool::push(std::function<void()> job) {
    {
        std::lock_guard g(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
}

bool ThreadPool::run_one() {
    std::function<void()> job;
    {
        std::lock_guard g(m_lock);
        if (m_jobs.empty()) return false;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    job();
    return true;
}

void ThreadPool::worker_main() {
    InstalledPool installed(*this);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock g(m_lock);
            m_ready.wait(g, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) return;  // stopping, and nothing left to run
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

ThreadPool* current_thread_pool() { return t_pool; }

InstalledPool::InstalledPool(ThreadPool& pool) : m_previous(t_pool), m_workers(pool.num_threads()) { t_pool = &pool; }

InstalledPool::~InstalledPool() { t_pool = m_previous; }

Scope::~Scope() { wait_all(); }

void Scope::spawn(std::function<void()> task) {
    m_pending.fetch_add(1);
    m_pool.push([this, task = std::move(task)] {
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        finish(error);
    });
}

void Scope::finish(std::exception_ptr error) {
    std::lock_guard g(m_lock);
    if (error && !m_error) m_error = error;
    if (m_pending.fetch_sub(1) == 1) m_done.notify_all();
}

void Scope::wait_all() {
    while (m_pending.load() != 0) {
        // Help with queued jobs (perhaps this scope's own); sleep briefly when none is queued.
        if (m_pool.run_one()) continue;
        std::unique_lock g(m_lock);
        m_done.wait_for(g, std::chrono::microseconds(200), [&] { return m_pending.load() == 0; });
    }
    // The last task counts down under the lock: once the lock is free again no
    // task touches this scope any more.
    std::lock_guard g(m_lock);
}

void Scope::wait() {
    wait_all();
    std::exception_ptr error;
    {
        std::lock_guard g(m_lock);
        error = std::exchange(m_error, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace tovelin::zarnic
