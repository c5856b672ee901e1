// common/stack_room.cpp - stack segments for deep recursion.
#include "common/stack_room.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "common/check_relay.h"
#include "common/internal_error.h"
#include "common/interrupt.h"

namespace tovelin::detail {

namespace {

// The first segment is the caller's own stack, whose size we do not know: a
// modest budget from the first check on keeps well inside any thread's stack.
constexpr uintptr_t kFirstSegmentBudget = 256 * 1024;
constexpr size_t kSegmentSize = 256 * 1024 * 1024;
constexpr uintptr_t kSegmentBudget = kSegmentSize - 1024 * 1024;
constexpr uintptr_t kRedZone = 64 * 1024;

thread_local uintptr_t t_limit = 0;  // lowest usable address of this segment (stacks grow down)
//! The lowest usable address of the thread's own stack, as far down as it
//! goes, with the slack a segment keeps below its budget left over (0: not
//! looked up yet, 1: the system does not tell).
thread_local uintptr_t t_floor = 0;

uintptr_t current_sp() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

struct Segment {
    void (*body)(void*);
    void* arg;
    //! What the calling thread watches: the segment goes on with its work.
    const Cancellation* cancellation;
    //! Where the segment's polls run the check: the thread that waits for it
    //! or one it waits for in turn (null: they never run it).
    CheckRelay* relay;
    std::exception_ptr error;
    bool done = false;
};

void* segment_main(void* p) {
    auto* s = static_cast<Segment*>(p);
    never_check_interrupts_on_this_thread();
    watch_cancellation_on_this_thread(s->cancellation);
    relay_checks_on_this_thread(s->relay);
    t_limit = current_sp() - kSegmentBudget;
    t_floor = t_limit;
    try {
        s->body(s->arg);
    } catch (...) {
        s->error = std::current_exception();
    }
    if (s->relay != nullptr) s->relay->finish(s->done);
    return nullptr;
}

//! stack_nearly_full without the poll for interrupts.
bool stack_nearly_full_unpolled() {
    uintptr_t sp = current_sp();
    if (t_limit == 0) t_limit = sp > kFirstSegmentBudget ? sp - kFirstSegmentBudget : 0;
    return sp < t_limit + kRedZone;
}

}  // namespace

bool stack_nearly_full() {
    // Every step of a walk that may recurse deeply comes here: walks of
    // wide or deep expressions poll for interrupts as they go.
    poll_interrupt();
    return stack_nearly_full_unpolled();
}

namespace {

//! t_floor for a thread that did not start as a segment: the thread's stack
//! (the main thread's as far as its limit lets it grow) less its guard and the slack.
uintptr_t own_stack_floor() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
    void* low = nullptr;
    size_t size = 0, guard = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0 && pthread_attr_getguardsize(&attr, &guard) == 0;
    pthread_attr_destroy(&attr);
    const uintptr_t floor = reinterpret_cast<uintptr_t>(low) + guard + (kSegmentSize - kSegmentBudget);
    return known && size != 0 ? floor : 1;
}

}  // namespace

bool own_stack_nearly_full() {
    uintptr_t sp = current_sp();
    if (t_floor == 0) [[unlikely]]
        t_floor = own_stack_floor();
    if (t_floor == 1) [[unlikely]]
        return stack_nearly_full_unpolled();
    return sp < t_floor + kRedZone;
}

size_t own_stack_room() {
    uintptr_t sp = current_sp();
    if (t_floor == 0) [[unlikely]]
        t_floor = own_stack_floor();
    uintptr_t floor = t_floor;
    if (floor == 1) [[unlikely]] {
        (void)stack_nearly_full_unpolled();  // sets t_limit, the budget of a thread whose stack is unknown
        floor = t_limit;
    }
    return sp > floor + kRedZone ? sp - floor - kRedZone : 0;
}

namespace {

//! The most of the first thread's stack mapped ahead (a stack without a limit).
constexpr uintptr_t kMostMappedAhead = 64 * 1024 * 1024;
//! Address space left to the process's other uses when its limit is near.
constexpr uintptr_t kAddressSpaceKept = 64 * 1024 * 1024;
constexpr uintptr_t kPage = 4096;

//! The bytes of address space the process may still map (UINTPTR_MAX: no limit, or unknown).
uintptr_t address_space_left() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINTPTR_MAX;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return UINTPTR_MAX;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read) return UINTPTR_MAX;
    const uintptr_t used = uintptr_t(pages) * uintptr_t(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > used ? uintptr_t(limit.rlim_cur - used) : 0;
}

//! Whether growing a stack can fail before it reaches its own limit: with a
//! limit on the address space, or where the system commits every page it
//! maps (a stack that grows is charged as it grows).
bool stack_growth_may_fail() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
    std::FILE* mode = std::fopen("/proc/sys/vm/overcommit_memory", "r");
    if (mode == nullptr) return false;
    int strict = 0;
    const bool read = std::fscanf(mode, "%d", &strict) == 1;
    std::fclose(mode);
    return read && strict == 2;
}

}  // namespace

void map_first_thread_stack() noexcept {
    if (::getpid() != ::gettid()) return;
    // Otherwise the stack grows when used as far as own_stack_nearly_full lets
    // walks go, and mapping it ahead would only cost the time.
    if (!stack_growth_may_fail()) return;
    if (t_floor == 0) t_floor = own_stack_floor();
    if (t_floor == 1) return;  // a stack the system does not describe: the segment budget holds
    const uintptr_t sp = current_sp() & ~(kPage - 1);
    const uintptr_t slack = kSegmentSize - kSegmentBudget;
    if (t_floor < slack || sp <= t_floor) return;
    // The slack below the floor is used by what runs after a check passes.
    uintptr_t low = std::max(t_floor - slack, sp > kMostMappedAhead ? sp - kMostMappedAhead : 0);
    const uintptr_t left = address_space_left();
    if (left != UINTPTR_MAX) {
        const uintptr_t room = left > kAddressSpaceKept ? left - kAddressSpaceKept : 0;
        if (sp - low > room) low = sp - room;
    }
    low = (low + kPage - 1) & ~(kPage - 1);
    // Page by page downwards, each next to the stack mapped so far.
    for (uintptr_t at = sp; at >= low && at != 0; at -= kPage) (void)*reinterpret_cast<volatile const char*>(at);
    // The checks keep their slack within what is mapped.
    t_floor = std::max(t_floor, low + slack);
}

void run_on_new_stack(void (*body)(void*), void* arg) {
    // A thread that runs the check itself runs it for the segment too, while
    // the segment waits at its poll; a segment passes its relay on.
    CheckRelay* relay = check_relay_of_this_thread();
    std::optional<CheckRelay> own;
    if (relay == nullptr && checks_run_on_this_thread()) relay = &own.emplace();
    Segment s{body, arg, watched_cancellation(), relay, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kSegmentSize);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, segment_main, &s);
    pthread_attr_destroy(&attr);
    // No memory for another segment's stack is an allocation failure like any other.
    if (rc == EAGAIN || rc == ENOMEM) throw std::bad_alloc();
    if (rc != 0) throw InternalError(std::string("internal error: could not start a stack segment: ") + std::strerror(rc));
    if (own) own->serve_until(s.done);
    pthread_join(thread, nullptr);
    if (s.error) std::rethrow_exception(s.error);
}

}  // namespace tovelin::detail
