// common/finishing_threads.cpp - the parked threads and their joining.
#include "common/finishing_threads.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <pthread.h>

namespace tovelin {

namespace {

struct Parked {
    std::mutex mutex;
    std::vector<std::thread> threads;  //!< under mutex
};

//! Never released: a thread parked at exit is joined by the exit handler,
//! which runs before the statics made earlier are destroyed.
Parked& parked() {
    static auto* const p = new Parked();
    return *p;
}

//! The parked threads, taken out of the list (each joined by the caller).
std::vector<std::thread> take_parked() {
    Parked& p = parked();
    const std::lock_guard<std::mutex> lock(p.mutex);
    return std::exchange(p.threads, {});
}

void join_all(std::vector<std::thread>& threads) {
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

}  // namespace

void join_finishing_threads() {
    std::vector<std::thread> threads = take_parked();
    join_all(threads);
}

void park_finishing_thread(std::thread thread) {
    static const bool handlers = [] {
        std::atexit(&join_finishing_threads);
        pthread_atfork(&join_finishing_threads, nullptr, nullptr);
        return true;
    }();
    (void)handlers;
    join_finishing_threads();
    {
        Parked& p = parked();
        const std::lock_guard<std::mutex> lock(p.mutex);
        try {
            p.threads.push_back(std::move(thread));
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    // No room to park it: it is waited for here.
    thread.join();
}

}  // namespace tovelin
