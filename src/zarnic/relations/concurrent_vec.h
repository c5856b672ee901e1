// zarnic/relations/concurrent_vec.h - a vector read by many threads while it grows.
//
// Readers take a ReadGuard and look at the first `len` values in place, without
// copying. Appends are serialised by a push lock and write into spare slots while
// readers keep reading; only growing the slot buffer takes exclusive access, for
// which a resizer waits until the readers of the old buffer have gone and new
// readers wait until the grown buffer is published. The slot count grows to the
// next power of two, so resizes are logarithmic in the number of values.
//
// Who may touch the buffer is told by a published state (ResizeStates): readers
// hold a counted reference to the state they entered under; a resizer swaps in
// a resizing state and waits on the old state's Notification, which the old
// state sends when its last holder lets go; readers and resizers that meet the
// resizing state wait on its Notification, sent when the resize is published.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/internal_error.h"
#include "zarnic/relations/notification.h"

namespace tovelin::zarnic {

//! The published state of a buffer that many threads read while one may
//! resize it (see the file comment).
class ResizeStates {
public:
    struct State {
        State(bool resizing, std::shared_ptr<Notification> notification)
            : resizing(resizing), notification(std::move(notification)) {}
        //! A state that is not resizing tells its last holder's going to its Notification.
        ~State();
        State(const State&) = delete;
        State& operator=(const State&) = delete;

        const bool resizing;
        const std::shared_ptr<Notification> notification;
    };

    //! A fresh state that is not resizing.
    ResizeStates();
    ResizeStates(const ResizeStates&) = delete;
    ResizeStates& operator=(const ResizeStates&) = delete;

    //! A reader's hold on the current state, taken once no resize runs; the
    //! buffer is not resized while it is held.
    std::shared_ptr<const State> enter() const;
    //! A resize under way: the Notification that wakes whoever met it, and
    //! the state that follows it, made before it began (finishing a resize
    //! runs in destructors, also while an out-of-memory error unwinds, so it
    //! allocates nothing).
    struct Resize {
        std::shared_ptr<Notification> done;
        std::shared_ptr<State> next;
    };
    //! Exclusive access: returns once no reader of the previous state is left;
    //! the resize to hand to `finish_resize`.
    Resize start_resize();
    //! Publishes the resized buffer and wakes whoever met the resize.
    void finish_resize(Resize& resize) noexcept;

private:
    mutable std::atomic<std::shared_ptr<State>> m_state;
};

template <typename T>
class ConcurrentVec {
public:
    //! Shared access to the slots; the visible values are the first `len` read before it.
    class ReadGuard {
    public:
        ReadGuard(const ConcurrentVec& v, size_t len) : m_state(v.m_states.enter()), m_vec(&v), m_len(len) {}
        std::span<const T> values() const { return std::span<const T>(m_vec->m_slots.data(), m_len); }
        const T& operator[](size_t i) const {
            TOVELIN_ASSERT(i < m_len, "index past the values of a concurrent vector");
            return m_vec->m_slots[i];
        }
        size_t size() const { return m_len; }
        //! The slots of the buffer, values or not.
        size_t slot_count() const { return m_vec->m_slots.size(); }

    private:
        std::shared_ptr<const ResizeStates::State> m_state;
        const ConcurrentVec* m_vec;
        size_t m_len;
    };

    //! Exclusive access to the slot buffer between start_resize and its destruction.
    class ResizeGuard {
    public:
        explicit ResizeGuard(ConcurrentVec& v) : m_resize(v.m_states.start_resize()), m_vec(&v) {}
        ~ResizeGuard() { m_vec->m_states.finish_resize(m_resize); }
        ResizeGuard(const ResizeGuard&) = delete;
        ResizeGuard& operator=(const ResizeGuard&) = delete;
        std::vector<T>& slots() { return m_vec->m_slots; }

    private:
        ResizeStates::Resize m_resize;
        ConcurrentVec* m_vec;
    };

    ConcurrentVec() = default;
    //! The vector's elements become the first values.
    static ConcurrentVec from_vec(std::vector<T> v) {
        ConcurrentVec c;
        c.m_len.store(v.size());
        c.m_slots = std::move(v);
        return c;
    }
    ConcurrentVec(const ConcurrentVec& o) {
        ReadGuard g = o.read();
        m_slots.assign(g.values().begin(), g.values().end());
        m_len.store(m_slots.size());
    }
    ConcurrentVec(ConcurrentVec&& o) noexcept : m_slots(std::move(o.m_slots)), m_len(o.m_len.exchange(0)) {}
    ConcurrentVec& operator=(const ConcurrentVec& o) {
        if (this == &o) return *this;
        ConcurrentVec copy(o);
        ResizeGuard resize(*this);
        m_slots = std::move(copy.m_slots);
        m_len.store(m_slots.size());
        return *this;
    }

    size_t len() const { return m_len.load(std::memory_order_acquire); }
    size_t slot_count() const { return read().slot_count(); }
    ReadGuard read() const { return ReadGuard(*this, len()); }
    ResizeGuard start_resize() { return ResizeGuard(*this); }

    //! Appends under the push lock; returns the value's index.
    size_t push(T value) {
        std::lock_guard push(m_push);
        size_t n = m_len.load(std::memory_order_relaxed);
        set_slot(n, std::move(value));
        m_len.store(n + 1, std::memory_order_release);
        return n;
    }

    //! Makes `index` a value (default-filled) when it is not one yet.
    void extend_to(size_t index) {
        std::lock_guard push(m_push);
        size_t n = m_len.load(std::memory_order_relaxed);
        if (index < n) return;
        set_slot(index, T{});
        m_len.store(index + 1, std::memory_order_release);
    }

    //! Writes slot `index` (growing the slots to the next power of two above it).
    void set(size_t index, T value) { set_slot(index, std::move(value)); }

private:
    void set_slot(size_t index, T value) {
        {
            ReadGuard g(*this, 0);
            if (index < m_slots.size()) {
                // Appenders write slots at or past len, which no reader looks at.
                m_slots[index] = std::move(value);
                return;
            }
        }
        ResizeGuard resize(*this);
        if (index >= m_slots.size()) {
            size_t want = 1;
            while (want <= index) want *= 2;
            m_slots.resize(want);
        }
        m_slots[index] = std::move(value);
    }

    mutable ResizeStates m_states;
    std::mutex m_push;
    std::vector<T> m_slots;
    std::atomic<size_t> m_len{0};
};

}  // namespace tovelin::zarnic
