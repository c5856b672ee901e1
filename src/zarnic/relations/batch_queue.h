// zarnic/relations/batch_queue.h - a first-in first-out queue of staged batches.
//
// Every table keeps queues of the batches staged for it, and most tables of an
// engine never get a write between being declared, copied and dropped: an
// empty queue holds no storage (a std::deque allocates its map and a first
// block even when empty). The batches sit in one vector read from a head
// position; the vector is emptied, keeping its room, once the last batch is
// taken, so a queue that is filled and drained in turn reuses its storage.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tovelin::zarnic {

template <typename T>
class BatchQueue {
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    BatchQueue() = default;
    //! Copies the batches not taken yet.
    BatchQueue(const BatchQueue& o) : m_items(o.begin(), o.end()) {}
    BatchQueue(BatchQueue&& o) noexcept : m_items(std::move(o.m_items)), m_head(std::exchange(o.m_head, 0)) {
        o.m_items.clear();
    }
    BatchQueue& operator=(const BatchQueue& o) {
        if (this != &o) {
            clear();
            m_items.insert(m_items.end(), o.begin(), o.end());
        }
        return *this;
    }
    BatchQueue& operator=(BatchQueue&& o) noexcept {
        if (this != &o) {
            m_items = std::move(o.m_items);
            m_head = std::exchange(o.m_head, 0);
            o.m_items.clear();
        }
        return *this;
    }

    bool empty() const { return m_head == m_items.size(); }
    size_t size() const { return m_items.size() - m_head; }
    void push_back(T&& batch) {
        // Room for a few at the first batch: a merge often finds several queued.
        if (m_items.capacity() == 0) m_items.reserve(4);
        m_items.push_back(std::move(batch));
    }
    //! The oldest batch (the queue must not be empty).
    T& front() { return m_items[m_head]; }
    //! Drops the oldest batch (the queue must not be empty).
    void pop_front() {
        if (++m_head == m_items.size()) clear();
    }
    void clear() {
        m_items.clear();
        m_head = 0;
    }

    //! The batches not taken yet, oldest first.
    iterator begin() { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
    const_iterator end() const { return m_items.end(); }

private:
    std::vector<T> m_items;
    size_t m_head = 0;
};

}  // namespace tovelin::zarnic
