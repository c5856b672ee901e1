// common/finishing_threads.h - threads that only free what they hold, joined later.
//
// A thread that has handed its owner everything it was started for may still
// have its own work to free (a detection run tears its engine down, some
// milliseconds of freeing). Its owner need not wait for that: it parks the
// thread here and goes on. Parked threads are joined by the next park, before
// the process forks (a child has none of them) and before it exits, so that
// none outlives what it frees into; none is ever detached.
#pragma once

#include <thread>

namespace tovelin {

//! Takes a thread that touches nothing of its owner's any more; the threads
//! parked before it are joined first (they have long finished, mostly).
void park_finishing_thread(std::thread thread);

//! Joins every parked thread.
void join_finishing_threads();

}  // namespace tovelin
