// common/interrupt.cpp - the installed interrupt check.
#include "common/interrupt.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/check_relay.h"

namespace tovelin {

namespace {
std::atomic<InterruptCheck> g_check{nullptr};
}  // namespace

namespace interrupt_detail {
//! How many times the installed check ran on this thread.
extern thread_local uint64_t checks_ran;
//! Where the polls of a thread that never runs the check hand it (see CheckRelay).
extern thread_local CheckRelay* relay;
}  // namespace interrupt_detail

const char* Interrupted::what() const noexcept { return "interrupted"; }

void set_interrupt_check(InterruptCheck check) {
    g_check.store(check, std::memory_order_release);
    // The first use of a loaded module's thread-local data on a thread
    // allocates it, and the C library aborts the process when that allocation
    // fails. Using it here, on the thread that installs the check (the
    // interpreter's, at import), takes that allocation while memory is
    // plentiful instead of inside the first computation.
    interrupt_detail::countdown = interrupt_detail::kPollPeriod;
}

void never_check_interrupts_on_this_thread() { interrupt_detail::checks_allowed = false; }

CheckRelay* check_relay_of_this_thread() { return interrupt_detail::relay; }
void relay_checks_on_this_thread(CheckRelay* relay) { interrupt_detail::relay = relay; }
uint64_t interrupt_checks_ran_on_this_thread() { return interrupt_detail::checks_ran; }
bool checks_run_on_this_thread() {
    return interrupt_detail::checks_allowed && g_check.load(std::memory_order_acquire) != nullptr;
}

bool CheckRelay::check() {
    std::unique_lock lock(m_mutex);
    m_asked = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_asked; });
    return m_stop;
}

void CheckRelay::serve_until(const bool& done) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_asked || done; });
        if (!m_asked) return;
        // The worker waits meanwhile: the check runs alone, on this thread.
        lock.unlock();
        bool stop = true;
        try {
            InterruptCheck check = g_check.load(std::memory_order_acquire);
            stop = check != nullptr && check();
        } catch (...) {
            // A check that fails stops the work as one that asked to.
        }
        lock.lock();
        m_stop = m_stop || stop;
        m_asked = false;
        m_changed.notify_all();
    }
}

void CheckRelay::finish(bool& done) {
    std::lock_guard lock(m_mutex);
    done = true;
    m_changed.notify_all();
}

void watch_cancellation_on_this_thread(const Cancellation* cancellation) {
    interrupt_detail::cancellation = cancellation;
}

const Cancellation* watched_cancellation() { return interrupt_detail::cancellation; }

void check_interrupt_now() { interrupt_detail::poll_slow(); }

CancellationLink::CancellationLink(std::atomic<bool>& flag) : m_cancellation(interrupt_detail::cancellation) {
    if (m_cancellation == nullptr) return;
    m_previous = m_cancellation->m_linked.exchange(&flag);
    // A request made before the link was seen missed it.
    if (m_cancellation->requested()) flag.store(true);
}

CancellationLink::~CancellationLink() {
    if (m_cancellation == nullptr) return;
    m_cancellation->m_linked.store(m_previous);
    // The enclosing link missed a request made meanwhile.
    if (m_previous != nullptr && m_cancellation->requested()) m_previous->store(true);
    // A request that read the link before it was undone sets the flag still.
    while (m_cancellation->m_signalling.load() != 0) std::this_thread::yield();
}

namespace interrupt_detail {

thread_local uint32_t countdown = kPollPeriod;
thread_local bool checks_allowed = true;
thread_local const Cancellation* cancellation = nullptr;

thread_local CheckRelay* relay = nullptr;
thread_local uint64_t checks_ran = 0;

void poll_slow() {
    countdown = kPollPeriod;
    poll_cancellation();
    if (!checks_allowed) {
        if (relay != nullptr && relay->check()) throw Interrupted();
        return;
    }
    InterruptCheck check = g_check.load(std::memory_order_acquire);
    if (check == nullptr) return;
    ++checks_ran;
    if (check()) throw Interrupted();
}

void throw_interrupted() { throw Interrupted(); }

}  // namespace interrupt_detail

}  // namespace tovelin
