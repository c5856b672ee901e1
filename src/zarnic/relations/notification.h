// zarnic/relations/notification.h - a one-shot event.
//
// Threads wait until another thread announces that a condition holds; once
// announced it stays announced. The flag is set under the lock and tested under
// it before sleeping, so an announcement is never lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tovelin::zarnic {

class Notification {
public:
    void wait() {
        if (m_notified.load(std::memory_order_acquire)) return;
        std::unique_lock lock(m_lock);
        m_cv.wait(lock, [&] { return m_notified.load(std::memory_order_relaxed); });
    }
    void notify() {
        {
            std::lock_guard lock(m_lock);
            m_notified.store(true, std::memory_order_release);
        }
        m_cv.notify_all();
    }
    bool notified() const { return m_notified.load(std::memory_order_acquire); }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::atomic<bool> m_notified{false};
};

}  // namespace tovelin::zarnic
