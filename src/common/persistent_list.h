// common/persistent_list.h - an immutable singly linked list with shared tails.
//
// push_front returns a new list that shares the old one; copies are O(1).
// Iteration runs from the most recently pushed element. Destruction is
// iterative, so very long lists do not exhaust the stack.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

namespace tovelin {

template <typename T>
class PersistentList {
    struct Node {
        T value;
        std::shared_ptr<const Node> next;
        Node(T v, std::shared_ptr<const Node> n) : value(std::move(v)), next(std::move(n)) {}
    };

public:
    PersistentList() = default;
    PersistentList(const PersistentList&) = default;
    PersistentList(PersistentList&&) noexcept = default;
    PersistentList& operator=(const PersistentList&) = default;
    PersistentList& operator=(PersistentList&& other) noexcept {
        release();
        m_head = std::move(other.m_head);
        m_size = other.m_size;
        other.m_size = 0;
        return *this;
    }
    ~PersistentList() { release(); }

    [[nodiscard]] PersistentList push_front(T value) const {
        PersistentList out;
        out.m_head = std::make_shared<const Node>(std::move(value), m_head);
        out.m_size = m_size + 1;
        return out;
    }
    //! The list without its first element; the empty list stays empty.
    [[nodiscard]] PersistentList pop_front() const {
        PersistentList out;
        if (m_head) {
            out.m_head = m_head->next;
            out.m_size = m_size - 1;
        }
        return out;
    }
    const T* front() const { return m_head ? &m_head->value : nullptr; }
    bool empty() const { return m_head == nullptr; }
    size_t size() const { return m_size; }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        iterator() = default;
        explicit iterator(const Node* n) : m_node(n) {}
        const T& operator*() const { return m_node->value; }
        const T* operator->() const { return &m_node->value; }
        iterator& operator++() {
            m_node = m_node->next.get();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(iterator a, iterator b) { return a.m_node == b.m_node; }

    private:
        const Node* m_node = nullptr;
    };
    iterator begin() const { return iterator(m_head.get()); }
    iterator end() const { return iterator(); }

    friend bool operator==(const PersistentList& a, const PersistentList& b) {
        if (a.m_size != b.m_size) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (!(*i == *j)) return false;
        }
        return true;
    }

private:
    // Unlinks uniquely owned nodes one at a time instead of recursively.
    void release() {
        std::shared_ptr<const Node> node = std::move(m_head);
        while (node && node.use_count() == 1) {
            std::shared_ptr<const Node> next = node->next;
            node.reset();
            node = std::move(next);
        }
        m_size = 0;
    }

    std::shared_ptr<const Node> m_head;
    size_t m_size = 0;
};

}  // namespace tovelin
