// zarnic/relations/batch_queue.h - a first-in first-out queue of staged batches.
//
// Every table keeps queues of the batches staged for it, and most tables of an
// engine never get a write between being declared, copied and dropped: an
// empty queue holds no storage (a std::deque allocates its map and a first
// block even when empty). The batches sit in one vector read from a head
// position; the vector is emptied, keeping its room, once the last batch is
// taken, so a queue that is filled and drained in turn reuses its storage.
// A buffer can make its batch's place ahead (reserve_place), where running out
// of memory is an error it reports, and then publish the batch from its
// destructor with push_reserved, which allocates nothing.
#pragma once

#include <algorithm>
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
    //! Copies the batches not taken yet (not the places made for others).
    BatchQueue(const BatchQueue& o) : m_items(o.begin(), o.end()) {}
    BatchQueue(BatchQueue&& o) noexcept
        : m_items(std::move(o.m_items)), m_head(std::exchange(o.m_head, 0)), m_reserved(std::exchange(o.m_reserved, 0)) {
        o.m_items.clear();
    }
    BatchQueue& operator=(const BatchQueue& o) {
        if (this != &o) {
            clear();
            make_room(o.size());
            m_items.insert(m_items.end(), o.begin(), o.end());
        }
        return *this;
    }
    BatchQueue& operator=(BatchQueue&& o) noexcept {
        if (this != &o) {
            m_items = std::move(o.m_items);
            m_head = std::exchange(o.m_head, 0);
            m_reserved = std::exchange(o.m_reserved, 0);
            o.m_items.clear();
        }
        return *this;
    }

    bool empty() const { return m_head == m_items.size(); }
    size_t size() const { return m_items.size() - m_head; }
    void push_back(T&& batch) {
        make_room(1);
        m_items.push_back(std::move(batch));
    }
    //! Makes room for one batch that push_reserved queues later.
    void reserve_place() {
        make_room(1);
        ++m_reserved;
    }
    //! Makes room for `n` batches that push_reserved queues later.
    void reserve_places(size_t n) {
        make_room(n);
        m_reserved += n;
    }
    //! The places made and not yet used or given back.
    size_t reserved() const { return m_reserved; }
    //! Gives back a place reserve_place made that will not be used.
    void release_place() noexcept { --m_reserved; }
    //! Queues `batch` in a place reserve_place made: allocates nothing.
    void push_reserved(T&& batch) noexcept {
        --m_reserved;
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
    //! Room for `n` batches beyond those queued and the places made, grown
    //! geometrically (room for a few at the first batch: a merge often finds
    //! several queued).
    void make_room(size_t n) {
        const size_t need = m_items.size() + m_reserved + n;
        if (need > m_items.capacity()) m_items.reserve(std::max({need, 2 * m_items.capacity(), size_t(4)}));
    }

    std::vector<T> m_items;
    size_t m_head = 0;
    //! Places made for batches still to come: the vector always has room for them.
    size_t m_reserved = 0;
};

}  // namespace tovelin::zarnic
