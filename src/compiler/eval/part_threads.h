// compiler/eval/part_threads.h - work cut into parts and run on up to four threads.
//
// A family's rows (compile/family_rows) and a long run of a row template's
// terms are written in parts, each by whichever thread takes it next. A
// thread that runs parts never starts threads of its own: work that a part
// starts runs on that thread alone, so that the threads stay at four.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <absl/functional/function_ref.h>

namespace tovelin::compiler {

//! The threads run_family_parts may use (at most four; one on a thread that
//! runs a part, so that parts never start threads of their own).
size_t family_part_threads();

//! Runs `part(p)` for every p in [0, parts) on up to `threads` threads (the
//! calling one among them); the calling thread polls for interrupts once per
//! element of the parts it runs (`elements(p)`), as the element-by-element
//! road would. An interrupt stops every thread before it goes on. Called
//! from a part, it runs every part on the calling thread.
void run_parts(size_t parts, size_t threads, absl::FunctionRef<void(size_t)> part,
               absl::FunctionRef<uint64_t(size_t)> elements);

//! Runs `work(0)` on the calling thread and `work(t)`, t in [1, threads), on
//! helper threads started for it (as many as the system grants). Helper
//! threads never run the interrupt check: it may need what only the calling
//! thread holds. An exception out of the calling thread's work sets `stop`,
//! for the helpers to see, and is rethrown once every helper is joined; the
//! work on a helper thread must not throw.
void run_on_threads(size_t threads, std::atomic<bool>& stop, absl::FunctionRef<void(size_t)> work);

//! Whether the calling thread is running parts.
bool running_parts();

//! Marks the calling thread as running parts while it lives.
class InParts {
public:
    InParts();
    ~InParts();
    InParts(const InParts&) = delete;
    InParts& operator=(const InParts&) = delete;

private:
    bool m_was;
};

//! The threads chosen for parts (0: as many as the process may run on, up to
//! four: the CPUs of its affinity mask where the system tells them, else the
//! machine's).
size_t part_threads_setting();
//! Chooses the threads for parts, at most four (0: as many as the process may run on).
void set_part_threads(size_t threads);

}  // namespace tovelin::compiler
