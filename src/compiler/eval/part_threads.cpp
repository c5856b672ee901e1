// compiler/eval/part_threads.cpp - the threads that run parts, and the calling thread's mark.
#include "compiler/eval/part_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

#include "common/interrupt.h"

namespace tovelin::compiler {

namespace {

constexpr size_t kMaxThreads = 4;

std::atomic<size_t> g_threads{0};
//! Set on a thread while it runs parts: work that a part starts runs on that
//! thread alone, so that the threads stay at four.
thread_local bool t_in_parts = false;

//! The cores this process may run on (its affinity, which a machine's
//! thread count overstates when the process is held to some of its cores):
//! more threads than those only take turns on them.
size_t machine_threads() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) == 0) {
        const int n = CPU_COUNT(&cores);
        if (n > 0) return static_cast<size_t>(n);
    }
    return std::thread::hardware_concurrency();
}

}  // namespace

InParts::InParts() : m_was(t_in_parts) { t_in_parts = true; }
InParts::~InParts() { t_in_parts = m_was; }

bool running_parts() { return t_in_parts; }

size_t family_part_threads() {
    static const size_t machine = std::clamp<size_t>(machine_threads(), 1, kMaxThreads);
    if (t_in_parts) return 1;
    const size_t chosen = g_threads.load(std::memory_order_relaxed);
    return chosen == 0 ? machine : chosen;
}

void run_parts(size_t parts, size_t threads, absl::FunctionRef<void(size_t)> part,
               absl::FunctionRef<uint64_t(size_t)> elements) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&](bool polls) {
        InParts in_parts;
        for (size_t p = next.fetch_add(1); p < parts && !stop.load(std::memory_order_relaxed); p = next.fetch_add(1)) {
            part(p);
            if (polls) poll_interrupt(elements(p));
        }
    };
    if (parts == 0) return;
    const size_t running = t_in_parts ? 1 : std::clamp<size_t>(threads, 1, parts);
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(running - 1);
        for (size_t t = 1; t < running; ++t) helpers.emplace_back([&work] { work(false); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    std::exception_ptr interrupted;
    try {
        work(true);
    } catch (...) {
        interrupted = std::current_exception();
        stop.store(true);
    }
    for (std::thread& t : helpers) t.join();
    if (interrupted) std::rethrow_exception(interrupted);
}

size_t part_threads_setting() { return g_threads.load(); }

void set_part_threads(size_t threads) { g_threads.store(std::min(threads, kMaxThreads)); }

}  // namespace tovelin::compiler
