// zarnic/relations/thread_pool.cpp - the job queue, workers, installation and scopes.
#include "zarnic/relations/thread_pool.h"

#include <new>
#include <system_error>
#include <utility>

#include "common/internal_error.h"

namespace tovelin::zarnic {
namespace {

thread_local ThreadPoolShared* t_current = nullptr;
thread_local bool t_is_worker = false;
thread_local size_t t_wait_depth = 0;
//! The scopes the thread owns that are still open.
thread_local size_t t_open_scopes = 0;

//! Nested helping waits allowed on one thread before a wait starts an extra worker.
constexpr size_t kMaxHelpingWaits = 64;

//! Marks the thread as a worker of `pool` while it lives.
class WorkerInstallation {
public:
    explicit WorkerInstallation(ThreadPoolShared& pool)
        : m_pool(std::exchange(t_current, &pool)), m_worker(std::exchange(t_is_worker, true)) {}
    ~WorkerInstallation() {
        t_current = m_pool;
        t_is_worker = m_worker;
    }

private:
    ThreadPoolShared* m_pool;
    bool m_worker;
};

//! A worker thread's body: a failure outside a job (none is expected) ends the
//! thread and is dropped.
void run_worker(ThreadPoolShared* pool, void (ThreadPoolShared::*loop)(const bool*), const bool* stop) {
    try {
        (pool->*loop)(stop);
    } catch (...) {
    }
}

}  // namespace

// --- the job queue ---------------------------------------------------------------

void ThreadPoolShared::open_sender() {
    std::lock_guard g(m_lock);
    ++m_senders;
}

void ThreadPoolShared::close_sender() {
    std::lock_guard g(m_lock);
    if (--m_senders == 0) m_ready.notify_all();
}

void ThreadPoolShared::send(Job job) {
    {
        std::lock_guard g(m_lock);
        if (!m_started) start_workers();
        ++m_sent;
        if (!m_workers.empty()) {
            m_jobs.push_back(std::move(job));
            job = nullptr;
        }
    }
    if (job) {
        // No worker to be had: the job runs here, as the scope's owner's own
        // share would (its tasks are sent here in turn).
        job();
        return;
    }
    // Every thread waiting on `m_ready` takes jobs, so one of them is enough.
    m_ready.notify_one();
}

void ThreadPoolShared::start_workers() {
    m_workers.reserve(m_num_threads);  // no room for the list: the next job tries again
    m_started = true;
    m_starting = m_num_threads > 1;
    try {
        m_workers.emplace_back(run_worker, this, &ThreadPoolShared::first_worker_loop, nullptr);
    } catch (const std::system_error&) {
        // The system gives no thread (no room for its stack, or a limit of
        // the process): every job runs on the thread that sends it.
        m_starting = false;
    } catch (const std::bad_alloc&) {
        // No memory for the thread's state: the failure is the job's, and
        // the next job tries again.
        m_starting = false;
        m_started = false;
        throw;
    }
}

void ThreadPoolShared::start_other_workers() {
    // Cleared however the start ends: the pool's owner waits for it to join.
    struct Done {
        ThreadPoolShared& pool;
        ~Done() {
            std::lock_guard g(pool.m_lock);
            pool.m_starting = false;
            pool.m_all_started.notify_all();
        }
    } done{*this};
    for (size_t i = 1; i < m_num_threads; ++i) {
        {
            std::lock_guard g(m_lock);
            if (m_senders == 0) return;  // closed: no job will come
        }
        std::thread worker;
        try {
            worker = std::thread(run_worker, this, &ThreadPoolShared::worker_loop, nullptr);
        } catch (const std::system_error&) {
            // The system gives no more threads: the jobs wait for the workers started so far.
            return;
        } catch (const std::bad_alloc&) {
            return;
        }
        std::lock_guard g(m_lock);
        m_workers.push_back(std::move(worker));  // within the room reserved: does not throw
    }
}

void ThreadPoolShared::first_worker_loop(const bool* stop) {
    start_other_workers();
    worker_loop(stop);
}

void ThreadPoolShared::join_workers() {
    std::vector<std::thread> workers;
    {
        std::unique_lock g(m_lock);
        m_all_started.wait(g, [&] { return !m_starting; });
        workers = std::move(m_workers);
    }
    for (std::thread& t : workers) t.join();
}

uint64_t ThreadPoolShared::jobs_sent() const {
    std::lock_guard g(m_lock);
    return m_sent;
}

bool ThreadPoolShared::job_waiting_for_each() const {
    std::lock_guard g(m_lock);
    return m_jobs.size() >= m_num_threads;
}

size_t ThreadPoolShared::workers_started() const {
    std::unique_lock g(m_lock);
    m_all_started.wait(g, [&] { return !m_starting; });
    return m_workers.size();
}

ThreadPoolShared::Job ThreadPoolShared::receive(const bool* stop) {
    std::unique_lock g(m_lock);
    m_ready.wait(g, [&] { return (stop != nullptr && *stop) || !m_jobs.empty() || m_senders == 0; });
    if ((stop != nullptr && *stop) || m_jobs.empty()) return {};
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    return job;
}

void ThreadPoolShared::worker_loop(const bool* stop) {
    WorkerInstallation installed(*this);
    for (;;) {
        Job job = receive(stop);
        if (!job) return;
        job();
    }
}

// --- the pool ----------------------------------------------------------------------

ThreadPool::ThreadPool(size_t num_threads)
    : m_shared(num_threads == 0 ? throw InternalError("thread pool must have at least one worker") : num_threads) {
    m_shared.open_sender();
}

ThreadPool::~ThreadPool() {
    m_shared.close_sender();
    m_shared.join_workers();
}

// --- installation ------------------------------------------------------------------

ThreadPoolShared* installed_pool() { return t_current; }

bool in_pool_step() { return t_is_worker || t_open_scopes != 0; }

size_t current_num_threads() { return t_current == nullptr ? 1 : t_current->num_threads(); }

size_t helping_wait_depth() { return t_wait_depth; }

void run_on_new_stack_in_pool(void (*body)(void*), void* arg) {
    struct Place {
        ThreadPoolShared* pool;
        bool worker;
        size_t open_scopes;
        void (*body)(void*);
        void* arg;
    } place{t_current, t_is_worker, t_open_scopes, body, arg};
    // The segment's thread is new and ends with the body: nothing to put
    // back. Its helping waits start anew, on a stack of their own.
    tovelin::detail::run_on_new_stack(
        [](void* p) {
            const Place& place = *static_cast<const Place*>(p);
            t_current = place.pool;
            t_is_worker = place.worker;
            t_open_scopes = place.open_scopes;
            place.body(place.arg);
        },
        &place);
}

InstalledPool::InstalledPool(ThreadPoolShared* pool) : m_previous(std::exchange(t_current, pool)) {}

InstalledPool::~InstalledPool() { t_current = m_previous; }

void throw_no_pool_installed() { throw InternalError("no zarnic thread pool is currently installed"); }

// --- scopes ------------------------------------------------------------------------

Scope::Scope(ThreadPoolShared& pool) : m_pool(pool) {
    m_pool.open_sender();
    ++t_open_scopes;
}

Scope::~Scope() {
    if (!m_waited) {
        try {
            wait();
        } catch (...) {
        }
    }
    m_pool.close_sender();
    --t_open_scopes;
}

uint64_t Scope::launched_one_more(uint64_t counter) {
    if ((counter >> 32) >= 0xffffffffu) throw InternalError("thread pool scope launched more than u32::MAX tasks");
    return counter + (uint64_t(1) << 32);
}

void Scope::register_task() {
    uint64_t c = m_counter.load();
    while (!m_counter.compare_exchange_weak(c, launched_one_more(c))) {
    }
}

bool Scope::task_done() {
    const uint64_t old = m_counter.fetch_add(1);
    if (((old + 1) & 0xffffffffu) != (old >> 32)) return false;
    // Signalled under the queue's lock, which the owner holds while it looks at
    // the message: the owner cannot return (and release the scope) before this
    // call is done with it.
    std::lock_guard g(m_pool.m_lock);
    if (m_completed) throw InternalError("scope completion should only be signaled once");
    m_completed = true;
    m_completion.notify_all();
    m_pool.m_ready.notify_all();  // helping waiters sleep there
    return true;
}

void Scope::record_panic(std::exception_ptr error) {
    std::lock_guard g(m_panic_lock);
    if (!m_panic) m_panic = std::move(error);
}

std::exception_ptr Scope::take_panic() {
    std::lock_guard g(m_panic_lock);
    return std::exchange(m_panic, nullptr);
}

void Scope::spawn(std::function<void()> task) {
    register_task();
    try {
        m_pool.send([this, task = std::move(task)]() mutable {
            try {
                task();
            } catch (...) {
                record_panic(std::current_exception());
            }
            task = nullptr;  // what the task captured goes before the scope may complete
            task_done();
        });
    } catch (...) {
        // Neither queued nor run (no memory for the job or for the workers):
        // the task is not counted, or the scope would wait for it forever.
        // The spawning thread still counts as one of the scope's, so this is
        // never its last count.
        task_done();
        throw;
    }
}

void Scope::wait() {
    m_waited = true;
    if (task_done()) return;
    if (!t_is_worker) {
        block_for_completion();
    } else if (t_wait_depth < kMaxHelpingWaits) {
        help_until_completion();
    } else {
        wait_with_extra_worker();
    }
}

void Scope::wait_and_raise() {
    wait();
    if (std::exception_ptr error = take_panic()) std::rethrow_exception(error);
}

void Scope::block_for_completion() {
    std::unique_lock g(m_pool.m_lock);
    m_completion.wait(g, [&] { return m_completed; });
}

void Scope::help_until_completion() {
    struct Depth {
        size_t saved = t_wait_depth++;
        ~Depth() { t_wait_depth = saved; }
    } depth;
    std::unique_lock g(m_pool.m_lock);
    for (;;) {
        // Completion first, then queued jobs of any scope of the pool.
        if (m_completed) return;
        if (!m_pool.m_jobs.empty()) {
            ThreadPoolShared::Job job = std::move(m_pool.m_jobs.front());
            m_pool.m_jobs.pop_front();
            g.unlock();
            job();
            job = nullptr;
            g.lock();
            continue;
        }
        if (m_pool.m_senders == 0) {
            m_completion.wait(g, [&] { return m_completed; });
            return;
        }
        m_pool.m_ready.wait(g, [&] { return m_completed || !m_pool.m_jobs.empty() || m_pool.m_senders == 0; });
    }
}

void Scope::wait_with_extra_worker() {
    // Too deep to help on this thread's stack: a new thread runs the queued jobs
    // until this scope completes, then stops and is joined.
    bool stop = false;  // under the queue's lock
    std::thread extra;
    try {
        extra = std::thread(run_worker, &m_pool, &ThreadPoolShared::worker_loop, &stop);
    } catch (const std::system_error&) {
        // No thread to be had: this one helps after all, deeper on its stack.
        help_until_completion();
        return;
    }
    block_for_completion();
    {
        std::lock_guard g(m_pool.m_lock);
        stop = true;
    }
    m_pool.m_ready.notify_all();
    extra.join();
}

}  // namespace tovelin::zarnic
