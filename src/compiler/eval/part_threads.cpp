// compiler/eval/part_threads.cpp - the threads that run parts, and the calling thread's mark.
#include "compiler/eval/part_threads.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "common/interrupt.h"
#include "common/usable_cpus.h"

namespace tovelin::compiler {

namespace {

constexpr size_t kMaxThreads = 4;

std::atomic<size_t> g_threads{0};
//! Set on a thread while it runs parts: work that a part starts runs on that
//! thread alone, so that the threads stay at four.
thread_local bool t_in_parts = false;

}  // namespace

InParts::InParts() : m_was(t_in_parts) { t_in_parts = true; }
InParts::~InParts() { t_in_parts = m_was; }

bool running_parts() { return t_in_parts; }

size_t family_part_threads() {
    static const size_t machine = std::clamp<size_t>(usable_cpus(), 1, kMaxThreads);
    if (t_in_parts) return 1;
    const size_t chosen = g_threads.load(std::memory_order_relaxed);
    return chosen == 0 ? machine : chosen;
}

void run_on_threads(size_t threads, std::atomic<bool>& stop, absl::FunctionRef<void(size_t)> work) {
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads > 1 ? threads - 1 : 0);
        for (size_t t = 1; t < threads; ++t) {
            helpers.emplace_back([&work, t] {
                never_check_interrupts_on_this_thread();
                work(t);
            });
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    std::exception_ptr interrupted;
    try {
        work(0);
    } catch (const abi::__forced_unwind&) {
        // The thread is being ended: the helpers stop and are joined on the way out.
        stop.store(true);
        for (std::thread& t : helpers) t.join();
        throw;
    } catch (...) {
        interrupted = std::current_exception();
        stop.store(true);
    }
    for (std::thread& t : helpers) t.join();
    if (interrupted) std::rethrow_exception(interrupted);
}

void run_parts(size_t parts, size_t threads, absl::FunctionRef<void(size_t)> part,
               absl::FunctionRef<uint64_t(size_t)> elements) {
    if (parts == 0) return;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    const size_t running = t_in_parts ? 1 : std::clamp<size_t>(threads, 1, parts);
    run_on_threads(running, stop, [&](size_t t) {
        InParts in_parts;
        // Every thread takes the next part as it finishes one; the calling one polls.
        const bool polls = t == 0;
        for (size_t p = next.fetch_add(1); p < parts && !stop.load(std::memory_order_relaxed); p = next.fetch_add(1)) {
            part(p);
            if (polls) poll_interrupt(elements(p));
        }
    });
}

size_t part_threads_setting() { return g_threads.load(); }

void set_part_threads(size_t threads) { g_threads.store(std::min(threads, kMaxThreads)); }

}  // namespace tovelin::compiler
