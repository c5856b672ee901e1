// zarnic/relations/notification.cpp - a one-shot event.
#include "zarnic/relations/notification.h"

namespace tovelin::zarnic {

// Waiters return on one acquire load once the flag is set; otherwise they sleep on the condition
// variable until the notifier has stored it and woken them.
void Notification::wait() {
    if (m_notified.load(std::memory_order_acquire)) return;
    std::unique_lock lock(m_lock);
    m_condvar.wait(lock, [this] { return m_notified.load(std::memory_order_relaxed); });
}

void Notification::notify() {
    {
        std::lock_guard lock(m_lock);
        m_notified.store(true, std::memory_order_release);
    }
    m_condvar.notify_all();
}

}  // namespace tovelin::zarnic
