// common/check_relay.h - running a stack segment's interrupt checks on the thread that waits for it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/interrupt.h"

namespace tovelin {

//! See common/interrupt.h. The waiting thread serves the checks its workers
//! ask for until its own worker is done; a worker asks, and waits for the answer.
class CheckRelay {
public:
    CheckRelay() = default;
    CheckRelay(const CheckRelay&) = delete;
    CheckRelay& operator=(const CheckRelay&) = delete;

    //! On a worker: runs the check on the waiting thread; whether it asked to
    //! stop (once it did, every later check answers so).
    bool check();
    //! On the waiting thread: runs the checks asked for until `done` is set by finish.
    void serve_until(const bool& done);
    //! On the worker the waiting thread waits for, at its end: sets `done`.
    void finish(bool& done);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_asked = false;
    bool m_stop = false;
};

}  // namespace tovelin
