// zarnic/relations/notification.h - a one-shot event.
//
// Threads wait until another thread announces that a condition now holds; once
// announced it stays announced. The flag is set under the lock and waiters test
// it under the lock before they sleep, so an announcement is never lost, whether
// it comes before, during or after a wait. The lock is a leaf lock: nothing else
// is taken while it is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tovelin::zarnic {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    //! Returns once `notify` has been called (at once when it was already).
    void wait();
    //! Announces the event and wakes every waiter; later calls change nothing.
    void notify();
    bool notified() const { return m_notified.load(std::memory_order_acquire); }

private:
    std::mutex m_lock;
    std::condition_variable m_condvar;
    std::atomic<bool> m_notified{false};
};

}  // namespace tovelin::zarnic
