// common/interrupt.h - letting the user stop long loops.
//
// Loops whose length the input decides (the values of a stream, the variables
// of a large domain) call `poll_interrupt()` once per element. Every few
// thousand calls it runs the check that the embedding program installed; when
// the check asks to stop, `poll_interrupt` throws `Interrupted`, which unwinds
// the operation like any other exception and leaves every object usable. The
// Python layer installs a check that runs the interpreter's signal handlers, so
// Ctrl-C raises KeyboardInterrupt out of a long compile.
//
// A thread that works for another (a search run beside the caller's own work)
// watches a Cancellation instead: once the caller requests it, the worker's
// next poll throws `Interrupted`, so that the caller can stop and join it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace tovelin {

//! Thrown when the installed check asked to stop. Whoever installed the check
//! knows why (the Python layer leaves the raised exception pending).
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override;
};

//! Returns true when the running operation must stop.
using InterruptCheck = bool (*)();

//! Installs `check` (nullptr: none, the default). Installed at start-up, before
//! any loop polls. It runs on the threads that call into the libraries, never on
//! the helper threads they start themselves (see below).
void set_interrupt_check(InterruptCheck check);

//! For threads the libraries start for their own work (stack segments, worker
//! pools): their polls never run the check, which may need state that only the
//! calling thread holds (the interpreter's lock).
void never_check_interrupts_on_this_thread();

//! A request that the threads watching it stop: their polls throw Interrupted
//! once it is made. Requested from any thread; never withdrawn.
class Cancellation {
public:
    //! Also sets the flag linked to it at the time (see CancellationLink).
    void request() noexcept {
        m_requested.store(true);
        m_signalling.fetch_add(1);
        if (std::atomic<bool>* flag = m_linked.load()) flag->store(true);
        m_signalling.fetch_sub(1);
    }
    bool requested() const noexcept { return m_requested.load(std::memory_order_relaxed); }

private:
    friend class CancellationLink;
    std::atomic<bool> m_requested{false};
    //! The stop flag of the work that runs for the watching thread, if any.
    mutable std::atomic<std::atomic<bool>*> m_linked{nullptr};
    //! Requests between reading m_linked and setting the flag it named.
    mutable std::atomic<uint32_t> m_signalling{0};
};

//! While it lives, a request of the cancellation that the calling thread
//! watches sets `flag` too (at once when it was made already): for work that
//! the thread hands to others which watch nothing and stop at a flag of
//! their own (a rule engine's pool of workers). Nothing when the thread
//! watches none. The link is undone, and no request touches `flag` any
//! more, when this is dropped; links on one thread nest.
class CancellationLink {
public:
    explicit CancellationLink(std::atomic<bool>& flag);
    CancellationLink(const CancellationLink&) = delete;
    CancellationLink& operator=(const CancellationLink&) = delete;
    ~CancellationLink();

private:
    const Cancellation* m_cancellation;
    std::atomic<bool>* m_previous = nullptr;
};

//! Makes the calling thread watch `cancellation` (nullptr: none, the default):
//! each of its polls and its coarse polls (poll_cancellation) throw
//! Interrupted once it is requested. The stack segments the thread starts
//! watch it too. `cancellation` outlives the watch.
void watch_cancellation_on_this_thread(const Cancellation* cancellation);

//! The cancellation the calling thread watches, or null.
const Cancellation* watched_cancellation();

//! Runs the installed check at once, whatever the count (where the thread may
//! run it), after the watched cancellation: for a thread that waits for
//! another rather than counting elements. Throws Interrupted.
void check_interrupt_now();

namespace interrupt_detail {
inline constexpr uint32_t kPollPeriod = 1u << 14;
extern thread_local uint32_t countdown;
extern thread_local bool checks_allowed;
extern thread_local const Cancellation* cancellation;
void poll_slow();
[[noreturn]] void throw_interrupted();
}  // namespace interrupt_detail

//! Hands the checks of a thread that works while another waits for it (a
//! stack segment) to the waiting thread, where the check may run: the
//! worker's poll waits while the check runs there, so the check never runs
//! beside the work. A thread that waits so makes one relay; the segments
//! its segments start take the same one.
class CheckRelay;

//! The relay of the calling thread, null when it has none.
CheckRelay* check_relay_of_this_thread();
//! Makes the calling thread's polls, which never run the check themselves,
//! hand it to `relay` (null: none).
void relay_checks_on_this_thread(CheckRelay* relay);
//! How many times the installed check has run on the calling thread: the
//! Python layer's check runs the signal handlers, Python code that may change
//! whatever a reading holds, and a reading that sees the count unmoved knows
//! that no handler ran in the meantime.
uint64_t interrupt_checks_ran_on_this_thread();
//! Whether the calling thread runs the installed check itself (it may, and one is installed).
bool checks_run_on_this_thread();

//! For steps of work too coarse to count (a pass of a rule engine): throws
//! Interrupted once the watched cancellation is requested, and never runs the
//! installed check (so it changes nothing on a thread that watches none).
inline void poll_cancellation() {
    const Cancellation* c = interrupt_detail::cancellation;
    if (c != nullptr && c->requested()) [[unlikely]]
        interrupt_detail::throw_interrupted();
}

//! Counts one element; every kPollPeriod-th call runs the check.
inline void poll_interrupt() {
    if (--interrupt_detail::countdown == 0) [[unlikely]]
        interrupt_detail::poll_slow();
}

//! As poll_interrupt(elements) (below), and says whether the check ran and
//! let the work go on: for loops over objects that the check may change. The
//! Python layer's check runs the signal handlers, Python code that may change
//! the containers a loop reads where they hold their items; such a loop looks
//! at them again then.
inline bool poll_interrupt_ran(uint64_t elements) {
    if (elements >= interrupt_detail::countdown) [[unlikely]] {
        interrupt_detail::poll_slow();
        return true;
    }
    interrupt_detail::countdown -= static_cast<uint32_t>(elements);
    return false;
}

//! Counts `elements` elements at once, for loops that work through a block of
//! them between polls: the check runs when the count passes a period's end,
//! as it would have with one call per element (once, however many periods the
//! block spans).
inline void poll_interrupt(uint64_t elements) { static_cast<void>(poll_interrupt_ran(elements)); }

//! Counts a tight loop's elements for the interrupt checks a block at a time:
//! the count is the thread's, and reaching it per element costs more than a
//! cheap element. Each block is counted at its start.
class BlockPolls {
public:
    //! As poll_interrupt_ran, for one element.
    bool ran() {
        if (m_left != 0) [[likely]] {
            --m_left;
            return false;
        }
        m_left = kBlock - 1;
        return poll_interrupt_ran(kBlock);
    }
    //! As poll_interrupt, for one element.
    void poll() { static_cast<void>(ran()); }
    //! Whether the next ran() starts a block, the one call that may run the check.
    bool due() const { return m_left == 0; }
    //! As ran() for each of the next `wanted` elements (at least one), for a
    //! loop that works through them with no poll: how many it may, up to the
    //! block's end; `ran` says whether the check ran before them.
    size_t run(size_t wanted, bool& ran) {
        ran = false;
        if (m_left == 0) {
            m_left = kBlock;
            ran = poll_interrupt_ran(kBlock);
        }
        const size_t n = wanted < m_left ? wanted : m_left;
        m_left -= static_cast<uint32_t>(n);
        return n;
    }

private:
    static constexpr uint32_t kBlock = 1024;
    uint32_t m_left = 0;
};

}  // namespace tovelin
