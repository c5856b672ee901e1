// model/containers/nested_vec.h - the concrete form of jagged arrays.
//
// A NestedVec is a tree of lists with one element at each leaf; a JaggedArray
// pairs it with its number of list levels (`dim`).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/box.h"
#include "common/internal_error.h"
#include "common/ndarray.h"

namespace tovelin::model {

template <typename T>
class NestedVec {
public:
    using List = std::vector<NestedVec>;

    static NestedVec leaf(T value) { return NestedVec(Box<T>(std::move(value))); }
    static NestedVec list(List children = {}) { return NestedVec(std::move(children)); }

    bool is_leaf() const { return m_node.index() == 0; }
    const T& value() const { return *std::get<0>(m_node); }
    T& value() { return *std::get<0>(m_node); }
    const List& children() const { return std::get<1>(m_node); }
    List& children() { return std::get<1>(m_node); }

    NestedVec(const NestedVec&) = default;
    NestedVec(NestedVec&&) noexcept = default;
    NestedVec& operator=(const NestedVec&) = default;
    NestedVec& operator=(NestedVec&&) noexcept = default;
    //! Nestings are as deep as the data makes them: they are released level by
    //! level, never by recursion.
    ~NestedVec() { release_nested_lists(); }

    friend bool operator==(const NestedVec&, const NestedVec&) = default;

private:
    explicit NestedVec(Box<T> v) : m_node(std::move(v)) {}
    explicit NestedVec(List l) : m_node(std::move(l)) {}

    bool has_children() const {
        const List* kids = std::get_if<List>(&m_node);
        return kids != nullptr && !kids->empty();
    }

    //! Moves every list below this one into a work list and empties each before
    //! it is destroyed, so no destructor below this one has anything to recurse
    //! into. A list of leaves and empty lists is left to the plain destructor.
    void release_nested_lists() noexcept {
        List* kids = std::get_if<List>(&m_node);
        if (kids == nullptr) return;
        if (std::none_of(kids->begin(), kids->end(), [](const NestedVec& k) { return k.has_children(); })) return;
        List pending = std::move(*kids);
        kids->clear();
        while (!pending.empty()) {
            NestedVec node = std::move(pending.back());
            pending.pop_back();
            if (List* grandchildren = std::get_if<List>(&node.m_node)) {
                for (NestedVec& g : *grandchildren) pending.push_back(std::move(g));
                grandchildren->clear();
            }
        }
    }

    std::variant<Box<T>, List> m_node;
};

template <typename T>
struct JaggedArray {
    NestedVec<T> data;
    uint64_t dim = 0;  //!< list levels above the leaves
    friend bool operator==(const JaggedArray&, const JaggedArray&) = default;
};

namespace detail {
template <typename T>
NestedVec<T> nested_from(const std::vector<T>& data, const std::vector<size_t>& shape, size_t axis, size_t offset,
                         size_t stride) {
    if (axis == shape.size()) return NestedVec<T>::leaf(data[offset]);
    size_t inner = stride / (shape[axis] == 0 ? 1 : shape[axis]);
    typename NestedVec<T>::List out;
    out.reserve(shape[axis]);
    for (size_t i = 0; i < shape[axis]; ++i) out.push_back(nested_from(data, shape, axis + 1, offset + i * inner, inner));
    return NestedVec<T>::list(std::move(out));
}
}  // namespace detail

//! The nested lists of a dense array: one list level per axis, elements in
//! row-major order; a rank-0 array gives a single leaf. Recursion follows the
//! array's rank.
template <typename T>
NestedVec<T> nested_vec_build(const NdArray<T>& array) {
    const auto& shape = array.shape();
    std::vector<T> data(array.data().begin(), array.data().end());
    size_t total = 1;
    for (size_t d : shape) total *= d;
    if (shape.empty() && data.size() != 1) throw InternalError("internal error: a zero-axis array without element");
    return detail::nested_from(data, shape, 0, 0, total);
}

//! The depth of a nested list whose branches agree: a leaf is 0 and [] is 1.
//! A non-empty list skips its empty sub-lists, counts a leaf as 0 and a
//! non-empty sub-list as its own depth; all counted depths must be equal, and
//! the result is one more (2 when every element was an empty sub-list). None
//! when two branches disagree. Walks with an explicit stack.
template <typename T>
std::optional<size_t> nested_list_depth(const NestedVec<T>& root) {
    if (root.is_leaf()) return 0;
    struct Frame {
        const NestedVec<T>* node;
        size_t next = 0;
        std::optional<size_t> common;
    };
    std::vector<Frame> stack{Frame{&root, 0, std::nullopt}};
    std::optional<size_t> finished;  // the depth of the frame popped last
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (finished) {
            if (f.common && *f.common != *finished) return std::nullopt;
            f.common = finished;
            finished.reset();
        }
        const auto& kids = f.node->children();
        if (kids.empty()) {
            finished = 1;
            stack.pop_back();
            continue;
        }
        bool descended = false;
        while (f.next < kids.size()) {
            const NestedVec<T>& kid = kids[f.next++];
            if (kid.is_leaf()) {
                if (f.common && *f.common != 0) return std::nullopt;
                f.common = 0;
            } else if (!kid.children().empty()) {
                stack.push_back(Frame{&kid, 0, std::nullopt});
                descended = true;
                break;
            }
        }
        if (descended) continue;
        finished = f.common ? *f.common + 1 : 2;
        stack.pop_back();
    }
    return finished;
}

}  // namespace tovelin::model
