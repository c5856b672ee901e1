// model/containers/delayed_jagged_array.h - jagged arrays computed on demand.
//
// A DelayedJaggedArray holds `dim` (the number of levels) and two producers:
// one gives the element at a full index, the other tells what sits at any
// index prefix (a leaf, a list of n entries, or nothing). Views (one row, a
// subscripted part) wrap the parent's producers; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/internal_error.h"
#include "common/result.h"
#include "model/containers/delayed_array.h"
#include "model/containers/jagged_array_error.h"
#include "model/containers/nested_vec.h"
#include "model/containers/value_iter.h"

namespace tovelin::model {

//! What sits at an index prefix of a jagged array.
struct LengthAnswer {
    enum class Kind : uint8_t { Leaf, Entries, Absent };
    Kind kind = Kind::Absent;
    uint64_t count = 0;  //!< for Entries

    static LengthAnswer leaf() { return {Kind::Leaf, 0}; }
    static LengthAnswer entries(uint64_t n) { return {Kind::Entries, n}; }
    static LengthAnswer absent() { return {Kind::Absent, 0}; }
    bool is_leaf() const { return kind == Kind::Leaf; }
    bool is_entries() const { return kind == Kind::Entries; }
    bool is_absent() const { return kind == Kind::Absent; }
    friend bool operator==(const LengthAnswer&, const LengthAnswer&) = default;
};

//! One subscript of a jagged-array view: a single position, a selection of
//! positions (in selection order), or the whole axis.
struct JaggedSubscript {
    struct Single {
        uint64_t index;
    };
    struct Select {
        std::vector<uint64_t> positions;
    };
    struct All {};
    std::variant<Single, Select, All> sub;
};

template <typename T>
class DelayedJaggedArray {
public:
    using Elements = ProducerPtr<std::optional<T>>;
    using Lengths = ProducerPtr<LengthAnswer>;

    DelayedJaggedArray(Elements elements, Lengths lengths, uint64_t dim)
        : m_elements(std::move(elements)), m_lengths(std::move(lengths)), m_dim(dim) {}

    uint64_t dim() const { return m_dim; }
    const Elements& elements() const { return m_elements; }
    const Lengths& lengths() const { return m_lengths; }

    // ---- builders ------------------------------------------------------------------------

    //! No rows: one level, the root a list of 0 entries.
    static DelayedJaggedArray empty() {
        return DelayedJaggedArray(
            make_producer<std::optional<T>>([](Index) -> std::optional<T> { throw InternalError("Index out of bounds"); }),
            make_producer<LengthAnswer>([](Index p) { return p.empty() ? LengthAnswer::entries(0) : LengthAnswer::absent(); }),
            1);
    }

    //! One level over a list of values.
    static DelayedJaggedArray from_values(std::vector<T> values) {
        auto shared = std::make_shared<const std::vector<T>>(std::move(values));
        return DelayedJaggedArray(make_producer<std::optional<T>>([shared](Index x) -> std::optional<T> {
                                      if (x.empty() || x[0] >= shared->size()) throw InternalError("Index out of bounds");
                                      return (*shared)[x[0]];
                                  }),
                                  make_producer<LengthAnswer>([n = shared->size()](Index p) {
                                      if (p.empty()) return LengthAnswer::entries(n);
                                      if (p.size() == 1 && p[0] < n) return LengthAnswer::leaf();
                                      return LengthAnswer::absent();
                                  }),
                                  1);
    }

    //! The array of a concrete record, shared.
    static DelayedJaggedArray from_jagged(std::shared_ptr<const JaggedArray<T>> record) {
        uint64_t dim = record->dim;
        auto walk = [](const JaggedArray<T>& r, Index p) -> const NestedVec<T>* {
            const NestedVec<T>* node = &r.data;
            for (uint64_t c : p) {
                if (node->is_leaf() || c >= node->children().size()) return nullptr;
                node = &node->children()[c];
            }
            return node;
        };
        return DelayedJaggedArray(make_producer<std::optional<T>>([record, walk](Index x) -> std::optional<T> {
                                      if (x.size() != record->dim) throw InternalError("internal error: absent value");
                                      const NestedVec<T>* node = walk(*record, x);
                                      if (!node || !node->is_leaf()) throw InternalError("internal error: absent value");
                                      return node->value();
                                  }),
                                  make_producer<LengthAnswer>([record, walk](Index p) {
                                      if (p.size() > record->dim) return LengthAnswer::absent();
                                      const NestedVec<T>* node = walk(*record, p);
                                      if (!node) return LengthAnswer::absent();
                                      if (node->is_leaf()) return LengthAnswer::leaf();
                                      return LengthAnswer::entries(node->children().size());
                                  }),
                                  dim);
    }

    //! The rows stacked under a new first level; rows of differing `dim` give
    //! NonUniformDimensions with every row's `dim` in row order.
    static Result<DelayedJaggedArray, JaggedArrayError> from_rows(std::vector<DelayedJaggedArray> rows) {
        if (rows.empty()) return empty();
        uint64_t d = rows[0].m_dim;
        bool uniform = true;
        for (const auto& r : rows) uniform = uniform && r.m_dim == d;
        if (!uniform) {
            std::vector<uint64_t> dims;
            for (const auto& r : rows) dims.push_back(r.m_dim);
            return Err(JaggedArrayError{JaggedArrayError::NonUniformDimensions{std::move(dims)}});
        }
        auto shared = std::make_shared<const std::vector<DelayedJaggedArray>>(std::move(rows));
        return DelayedJaggedArray(make_producer<std::optional<T>>([shared](Index x) -> std::optional<T> {
                                      if (x.empty() || x[0] >= shared->size()) throw InternalError("Index out of bounds");
                                      return (*shared)[x[0]].m_elements->produce(x.subspan(1));
                                  }),
                                  make_producer<LengthAnswer>([shared](Index p) {
                                      if (p.empty()) return LengthAnswer::entries(shared->size());
                                      if (p[0] >= shared->size()) return LengthAnswer::absent();
                                      return (*shared)[p[0]].m_lengths->produce(p.subspan(1));
                                  }),
                                  d + 1);
    }

    // ---- queries -------------------------------------------------------------------------

    LengthAnswer length_at(Index prefix) const { return m_lengths->produce(prefix); }

    //! The element at a full index; absent unless the index addresses a leaf.
    std::optional<T> get(Index index) const {
        if (!length_at(index).is_leaf()) return std::nullopt;
        return m_elements->produce(index);
    }

    //! Row i as a view, or nothing when the root has no row i.
    std::optional<DelayedJaggedArray> row(uint64_t i) const {
        LengthAnswer root = length_at({});
        if (!root.is_entries() || root.count <= i) return std::nullopt;
        auto prefixed = [i](Index x) {
            IndexBuf full;
            full.reserve(x.size() + 1);
            full.push_back(i);
            full.insert(full.end(), x.begin(), x.end());
            return full;
        };
        return DelayedJaggedArray(make_producer<std::optional<T>>([inner = m_elements, prefixed](Index x) {
                                      return inner->produce(prefixed(x));
                                  }),
                                  make_producer<LengthAnswer>([inner = m_lengths, prefixed](Index p) {
                                      return inner->produce(prefixed(p));
                                  }),
                                  m_dim == 0 ? 0 : m_dim - 1);
    }

    //! Rows first .. last-1; a missing row is an internal failure.
    std::vector<DelayedJaggedArray> rows(uint64_t first, uint64_t last) const {
        std::vector<DelayedJaggedArray> out;
        if (last <= first) return out;
        out.reserve(last - first);
        for (uint64_t k = first; k < last; ++k) out.push_back(existing_row(k));
        return out;
    }

    //! Rows 0 .. n-1 as a rank-1 delayed array.
    DelayedArray<DelayedJaggedArray> rows_array(uint64_t n) const {
        return DelayedArray<DelayedJaggedArray>::from_vec(rows(0, n));
    }

    //! The view selected by `subs`, one per leading level; nothing when there
    //! are more subscripts than levels.
    std::optional<DelayedJaggedArray> subscript(const std::vector<JaggedSubscript>& subs) && {
        if (subs.size() > m_dim) return std::nullopt;
        if (subs.empty()) return std::move(*this);
        auto view = std::make_shared<ViewMap>();
        for (size_t pos = 0; pos < subs.size(); ++pos) {
            const auto& s = subs[pos].sub;
            if (auto* one = std::get_if<JaggedSubscript::Single>(&s)) {
                view->fixed.emplace_back(pos, one->index);
            } else if (auto* sel = std::get_if<JaggedSubscript::Select>(&s)) {
                view->remap.push_back({pos, sel->positions});
            } else {
                view->remap.push_back({pos, std::nullopt});
            }
        }
        std::shared_ptr<const ViewMap> shared = std::move(view);
        uint64_t parent_dim = m_dim;
        uint64_t dim = m_dim - shared->fixed.size();
        return DelayedJaggedArray(make_producer<std::optional<T>>([shared, parent_dim, inner = m_elements](Index x) {
                                      IndexBuf full = shared->map_index(x, parent_dim);
                                      return inner->produce(full);
                                  }),
                                  make_producer<LengthAnswer>([shared, parent_dim, inner = m_lengths](Index p) {
                                      return shared->map_prefix(p, parent_dim, *inner);
                                  }),
                                  dim);
    }

    // ---- consumers -----------------------------------------------------------------------

    //! Every element once, depth first in increasing position order.
    IterPtr<T> into_iter() && {
        LengthAnswer root = length_at({});
        if (root.is_entries()) return std::make_unique<RowChain>(std::move(*this), root.count);
        if (root.is_leaf()) return std::make_unique<OnceIter<T>>(leaf_element());
        return std::make_unique<EmptyIter<T>>();
    }

    //! The whole array as nested lists. An absent root cannot be converted.
    NestedVec<T> to_nested_vec() const {
        LengthAnswer root = length_at({});
        if (root.is_leaf()) return NestedVec<T>::leaf(leaf_element());
        if (root.is_absent()) throw InternalError("Cannot convert an empty DelayedJaggedArray to NestedVec");
        typename NestedVec<T>::List children;
        children.reserve(root.count);
        for (uint64_t k = 0; k < root.count; ++k) children.push_back(existing_row(k).to_nested_vec());
        return NestedVec<T>::list(std::move(children));
    }

    //! The concrete record of this array.
    JaggedArray<T> to_jagged() const { return JaggedArray<T>{to_nested_vec(), m_dim}; }

    //! Per level, the length shared by every list of that level, or nothing
    //! where lengths differ. A leaf or absent root has no levels.
    std::vector<std::optional<uint64_t>> uniform_shape() const {
        LengthAnswer root = length_at({});
        if (!root.is_entries()) return {};
        if (root.count == 0) return {0};
        std::vector<std::optional<uint64_t>> result;
        result.reserve(m_dim);
        result.push_back(root.count);
        for (uint64_t k = 0; k < root.count; ++k) {
            std::vector<std::optional<uint64_t>> s = existing_row(k).uniform_shape();
            if (k == 0) {
                result.insert(result.end(), s.begin(), s.end());
                continue;
            }
            for (size_t i = 1, j = 0; i < result.size() && j < s.size(); ++i, ++j) {
                if (result[i] != s[j]) result[i] = std::nullopt;
            }
        }
        return result;
    }

private:
    struct ViewMap {
        std::vector<std::pair<uint64_t, uint64_t>> fixed;  // (position, value)
        struct Remap {
            uint64_t position;
            std::optional<std::vector<uint64_t>> table;
        };
        std::vector<Remap> remap;

        //! The parent index of a full view index.
        IndexBuf map_index(Index x, uint64_t parent_dim) const {
            IndexBuf full;
            full.reserve(std::max<uint64_t>(parent_dim, x.size()));
            full.assign(x.begin(), x.end());
            for (auto [q, v] : fixed) {
                if (q > full.size()) throw InternalError("internal error: insertion position beyond the length");
                full.insert(full.begin() + q, v);
            }
            for (const auto& r : remap) {
                if (!r.table) continue;
                if (r.position >= full.size() || full[r.position] >= r.table->size()) {
                    throw InternalError("internal error: index out of bounds");
                }
                full[r.position] = (*r.table)[full[r.position]];
            }
            return full;
        }

        //! What sits at a view prefix. A prefix reaches the parent as far as it
        //! goes: fixed positions beyond it belong to deeper levels, and a prefix
        //! that ends at a selected axis addresses a list of the selected entries.
        LengthAnswer map_prefix(Index p, uint64_t parent_dim, const ElementProducer<LengthAnswer>& parent) const {
            IndexBuf full;
            full.reserve(std::max<uint64_t>(parent_dim, p.size()));
            full.assign(p.begin(), p.end());
            for (auto [q, v] : fixed) {
                if (q > full.size()) break;  // positions are ascending
                full.insert(full.begin() + q, v);
            }
            std::optional<uint64_t> selected_here;
            for (const auto& r : remap) {
                if (!r.table) continue;
                if (r.position == full.size()) selected_here = r.table->size();
                if (r.position >= full.size()) continue;
                if (full[r.position] >= r.table->size()) return LengthAnswer::absent();
                full[r.position] = (*r.table)[full[r.position]];
            }
            LengthAnswer answer = parent.produce(full);
            if (selected_here && answer.is_entries()) return LengthAnswer::entries(*selected_here);
            return answer;
        }
    };

    DelayedJaggedArray existing_row(uint64_t k) const {
        std::optional<DelayedJaggedArray> r = row(k);
        if (!r) throw InternalError("internal error: absent value");
        return std::move(*r);
    }

    T leaf_element() const {
        std::optional<T> v = get({});
        if (!v) throw InternalError("internal error: absent value");
        return std::move(*v);
    }

    //! Walks the rows of an array in order, each through its own iterator.
    class RowChain final : public ValueIter<T> {
    public:
        RowChain(DelayedJaggedArray array, uint64_t rows) : m_array(std::move(array)), m_end(rows) {}
        std::optional<T> next() override {
            for (;;) {
                if (m_current) {
                    if (auto v = m_current->next()) return v;
                    m_current.reset();
                }
                if (m_next >= m_end) return std::nullopt;
                // A row that is itself an element is read in place, without a view.
                uint64_t k = m_next++;
                if (m_array.length_at(Index(&k, 1)).is_leaf()) {
                    std::optional<T> v = m_array.m_elements->produce(Index(&k, 1));
                    if (!v) throw InternalError("internal error: absent value");
                    return v;
                }
                m_current = m_array.existing_row(k).into_iter();
            }
        }
        SizeHint size_hint() const override {
            if (!m_current && m_next >= m_end) return {0, 0};
            return {0, std::nullopt};
        }
        IterPtr<T> clone_box() const override {
            auto copy = std::make_unique<RowChain>(m_array, m_end);
            copy->m_next = m_next;
            if (m_current) copy->m_current = m_current->clone_box();
            return copy;
        }

    private:
        DelayedJaggedArray m_array;
        uint64_t m_next = 0;
        uint64_t m_end;
        IterPtr<T> m_current;
    };

    Elements m_elements;
    Lengths m_lengths;
    uint64_t m_dim;
};

}  // namespace tovelin::model
