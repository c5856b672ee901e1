// vesk/id_set.h - a set of ids held as one ascending array of their numbers.
//
// Hints hold their variables and constraints this way: the compiler hands
// over ids it has already sorted and freed of repeats, they are read in
// ascending order, and the v1 form takes the array itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "vesk/ids.h"

namespace tovelin::vesk {

template <typename Id>
class IdSet {
public:
    //! Yields the ids in ascending order.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Id;
        using difference_type = std::ptrdiff_t;
        using reference = Id;
        using pointer = void;

        iterator() = default;
        explicit iterator(const uint64_t* at) : m_at(at) {}
        Id operator*() const { return Id(*m_at); }
        iterator& operator++() {
            ++m_at;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++m_at;
            return before;
        }
        friend bool operator==(iterator, iterator) = default;

    private:
        const uint64_t* m_at = nullptr;
    };

    IdSet() = default;
    //! The ids in any order; a repeated one is held once.
    IdSet(std::initializer_list<Id> ids) {
        m_values.reserve(ids.size());
        for (Id id : ids) m_values.push_back(id.value);
        std::sort(m_values.begin(), m_values.end());
        m_values.erase(std::unique(m_values.begin(), m_values.end()), m_values.end());
    }
    //! `values` ascending and without repeats, as the caller guarantees.
    static IdSet from_sorted_unique(std::vector<uint64_t> values) {
        IdSet out;
        out.m_values = std::move(values);
        return out;
    }

    size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    iterator begin() const { return iterator(m_values.data()); }
    iterator end() const { return iterator(m_values.data() + m_values.size()); }

    //! The numbers of the ids, ascending.
    const std::vector<uint64_t>& values() const { return m_values; }
    std::vector<uint64_t> take_values() && { return std::move(m_values); }

    friend bool operator==(const IdSet&, const IdSet&) = default;

private:
    std::vector<uint64_t> m_values;
};

}  // namespace tovelin::vesk
