// zarnic/relations/concurrent_vec.cpp - the published states of a buffer read while it grows.
#include "zarnic/relations/concurrent_vec.h"

namespace tovelin::zarnic {

ResizeStates::State::~State() {
    if (!resizing) notification->notify();
}

ResizeStates::ResizeStates() : m_state(std::make_shared<State>(false, std::make_shared<Notification>())) {}

std::shared_ptr<const ResizeStates::State> ResizeStates::enter() const {
    for (;;) {
        std::shared_ptr<State> s = m_state.load(std::memory_order_acquire);
        if (!s->resizing) return s;
        std::shared_ptr<Notification> resize = s->notification;
        s.reset();
        resize->wait();
    }
}

ResizeStates::Resize ResizeStates::start_resize() {
    auto next = std::make_shared<State>(false, std::make_shared<Notification>());
    for (;;) {
        std::shared_ptr<State> current = m_state.load(std::memory_order_acquire);
        if (current->resizing) {
            std::shared_ptr<Notification> other = current->notification;
            current.reset();
            other->wait();
            continue;
        }
        auto resize = std::make_shared<Notification>();
        auto resizing = std::make_shared<State>(true, resize);
        std::shared_ptr<Notification> readers_gone = current->notification;
        if (!m_state.compare_exchange_strong(current, resizing, std::memory_order_acq_rel)) continue;
        // The replaced state tells its Notification once its last reader has let
        // go of it; readers that come now meet the resizing state and wait.
        current.reset();
        readers_gone->wait();
        return Resize{std::move(resize), std::move(next)};
    }
}

void ResizeStates::finish_resize(Resize& resize) noexcept {
    // The resizing state goes without a word; the Notification below wakes its waiters.
    m_state.store(std::move(resize.next), std::memory_order_release);
    resize.done->notify();
}

}  // namespace tovelin::zarnic
