// model/streams/eval_stream.h - lazy streams of evaluated values.
//
// An EvalStream is a symbolic description: an immutable tree whose children
// are shared, so copying a stream is cheap. into_iter() turns it into a
// running iterator. Failures met while iterating come out as error elements
// and iteration goes on; failures of the parts that must be read in full when
// the iterator is built (the right side of Intersect and Diff, both sides of
// Xor, the source of Unique, the components of Product) are returned.
//
// The value model is the evaluator's, supplied through a traits type:
//
//   struct Traits {
//     using Value; using Error;       // the evaluated value and its error
//     using Func;                     // Value operator()(Value) const, copyable
//     using ToStream;                 // how a function result becomes a stream
//     struct Hash; struct Eq;         // value hashing and equality
//     static bool is_error(const Value&);
//     static Error take_error(Value&&);
//     static Value from_error(Error);
//     static Value integer(int64_t);
//     static Value tuple(std::vector<Value>);
//     static Result<bool, Error> to_bool(Value);   // non-booleans: a conversion error
//     static Result<EvalStream<Traits>, Error> to_stream(const ToStream&, Value);
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "common/flat_hash.h"

#include "common/interrupt.h"
#include "common/result.h"
#include "model/containers/delayed_array.h"
#include "model/containers/delayed_jagged_array.h"
#include "model/containers/value_iter.h"

namespace tovelin::model {

// Describes a sequence of evaluated values as a tree of variant nodes and turns that tree into
// pull iterators on request. into_iter() visits the node, builds iterators for its operands
// recursively and wraps them in the matching class from stream_detail; values are then computed as
// next() is called, except where an operand has to be collected first. The iterators own or share
// what they read and do not point back into the tree, so they may outlive it, and one stream can
// be iterated repeatedly. A cloned iterator resumes at the same position as its source and
// advances independently.
template <typename Tr>
class EvalStream {
public:
    using Value = typename Tr::Value;
    using Error = typename Tr::Error;
    using Func = typename Tr::Func;
    using ToStream = typename Tr::ToStream;
    using Ptr = std::shared_ptr<const EvalStream>;
    using Iter = IterPtr<Value>;

    struct Tensor {
        DelayedArray<Value> array;
    };
    struct Jagged {
        DelayedJaggedArray<Value> array;
    };
    // Half open: start 2 and end 5 give 2, 3, 4. A start at or past the end gives an empty stream.
    struct Range {
        uint64_t start;
        uint64_t end;
    };
    struct Map {
        Func func;
        Ptr source;
    };
    struct Filter {
        Func predicate;
        Ptr source;
    };
    // The function's result for an outer element is turned into a stream by to_stream, and the
    // inner streams are yielded one after another.
    struct FlatMap {
        Func func;
        Ptr source;
        ToStream to_stream;
    };
    // Components are held by value although EvalStream is still incomplete here; std::vector
    // permits that for its element type, whereas a direct member would not compile. An empty list
    // stands for a single empty tuple.
    struct Product {
        std::vector<EvalStream> components;
    };
    // Yields pairs of a position, counted from 0, and the source's value.
    struct Enumerate {
        Ptr source;
    };
    // Keeps left values that occur on the right, in left order and with left duplicates. The right
    // side has to be finite, since it is collected up front.
    struct Intersect {
        Ptr left, right;
    };
    // A concatenation: the left values, then the right ones. Duplicates are kept; wrap the result
    // in Unique to drop them.
    struct Union {
        Ptr left, right;
    };
    struct Diff {
        Ptr left, right;
    };
    // Values found on just one side: first those of the left, then those of the right, with
    // duplicates within a side kept.
    struct Xor {
        Ptr left, right;
    };
    struct Unique {
        Ptr source;
    };
    using Node = std::variant<Tensor, Jagged, Range, Map, Filter, FlatMap, Product, Enumerate, Intersect, Union, Diff,
                              Xor, Unique>;

    // Lets a node such as Range or Map convert implicitly to a stream. The second condition keeps
    // a stream itself out of this overload, leaving it to the ordinary copy and move constructors.
    template <typename V>
        requires std::is_constructible_v<Node, V&&> && (!std::is_same_v<std::decay_t<V>, EvalStream>)
    EvalStream(V&& v) : m_node(std::forward<V>(v)) {}

    const Node& node() const { return m_node; }
    //! Shares a stream as the operand of another.
    static Ptr share(EvalStream s) { return std::make_shared<const EvalStream>(std::move(s)); }

    //! A running iterator over the stream's values.
    Result<Iter, Error> into_iter() const;

private:
    Node m_node;
};

//! Drains an iterator; the first error element ends it and is returned.
template <typename Tr>
Result<std::vector<typename Tr::Value>, typename Tr::Error> collect_stream_values(ValueIter<typename Tr::Value>& it) {
    std::vector<typename Tr::Value> out;
    while (auto v = it.next()) {
        // Values gathered before the error are discarded, and the iterator is left just past the
        // error element.
        if (Tr::is_error(*v)) return Err(Tr::take_error(std::move(*v)));
        // Reserving on the first value means an empty stream allocates nothing.
        if (out.empty()) out.reserve(4);
        out.push_back(std::move(*v));
    }
    return out;
}

namespace stream_detail {

template <typename Tr>
using Value = typename Tr::Value;
template <typename Tr>
using Iter = IterPtr<typename Tr::Value>;
// Membership follows the traits' own hashing and equality, so Intersect, Diff, Xor and Unique
// agree on which values are the same.
template <typename Tr>
using ValueSet = FlatHashSet<typename Tr::Value, typename Tr::Hash, typename Tr::Eq>;

// Visits a multi-index in row-major order and produces each element on demand: shape (2, 3) gives
// (0,0), (0,1), (0,2), (1,0) and so on. The array must have at least one element, because the
// index starts at all zeros and is used before any bounds test; into_iter() uses an EmptyIter for
// a count of zero.
template <typename Tr>
class TensorIter final : public ValueIter<Value<Tr>> {
public:
    TensorIter(DelayedArray<Value<Tr>> a, uint64_t remaining)
        : m_array(std::move(a)), m_index(m_array.rank(), 0), m_remaining(remaining) {}
    std::optional<Value<Tr>> next() override {
        if (m_remaining == 0) return std::nullopt;
        poll_interrupt();
        Value<Tr> v = m_array.produce(m_index);
        --m_remaining;
        // Whichever runs out first, the count or the index, ends the iteration, so produce() is
        // not called with an index that has wrapped.
        if (!next_row_major(m_index, m_array.shape())) m_remaining = 0;
        return v;
    }
    SizeHint size_hint() const override { return {m_remaining, m_remaining}; }
    Iter<Tr> clone_box() const override { return std::make_unique<TensorIter>(*this); }

private:
    DelayedArray<Value<Tr>> m_array;
    IndexBuf m_index;
    uint64_t m_remaining;
};

//! Forwards to a jagged array's own iterator; the size is not known.
template <typename Tr>
class JaggedIter final : public ValueIter<Value<Tr>> {
public:
    explicit JaggedIter(Iter<Tr> inner) : m_inner(std::move(inner)) {}
    std::optional<Value<Tr>> next() override { return m_inner->next(); }
    // Forwarded explicitly so that skipping uses whatever the inner iterator provides.
    uint64_t advance_by(uint64_t n) override { return m_inner->advance_by(n); }
    Iter<Tr> clone_box() const override { return std::make_unique<JaggedIter>(m_inner->clone_box()); }

private:
    Iter<Tr> m_inner;
};

// Counts from the start up to, but not including, the end. The position is the whole state, so a
// copy is a full clone.
template <typename Tr>
class RangeIter final : public ValueIter<Value<Tr>> {
public:
    RangeIter(uint64_t start, uint64_t end) : m_cur(start), m_end(end) {}
    std::optional<Value<Tr>> next() override {
        if (m_cur >= m_end) return std::nullopt;
        poll_interrupt();
        return Tr::integer(static_cast<int64_t>(m_cur++));
    }
    SizeHint size_hint() const override {
        // The comparison guards the unsigned subtraction: with start 5 and end 3 it would
        // otherwise wrap to a huge count.
        uint64_t n = m_cur >= m_end ? 0 : m_end - m_cur;
        return {n, n};
    }
    // Returns how many of the n steps could not be taken. On the range 2 to 5, advance_by(5) moves
    // three steps to the end and returns 2.
    uint64_t advance_by(uint64_t n) override {
        uint64_t left = m_cur >= m_end ? 0 : m_end - m_cur;
        uint64_t step = std::min(n, left);
        m_cur += step;
        return n - step;
    }
    Iter<Tr> clone_box() const override { return std::make_unique<RangeIter>(*this); }

private:
    uint64_t m_cur, m_end;
};

// Applies the function as values are pulled, so nothing is cached: a clone calls it again for the
// elements it visits. Error elements from the source are passed to the function like other values.
template <typename Tr>
class MapIter final : public ValueIter<Value<Tr>> {
public:
    MapIter(typename Tr::Func f, Iter<Tr> src) : m_func(std::move(f)), m_src(std::move(src)) {}
    std::optional<Value<Tr>> next() override {
        auto v = m_src->next();
        if (!v) return std::nullopt;
        return m_func(std::move(*v));
    }
    Iter<Tr> clone_box() const override { return std::make_unique<MapIter>(m_func, m_src->clone_box()); }

private:
    typename Tr::Func m_func;
    Iter<Tr> m_src;
};

// Yields the source values for which the predicate is true. A predicate result that does not
// convert to a boolean comes out as an error element in place of the value, and the next call goes
// on with the following one.
template <typename Tr>
class FilterIter final : public ValueIter<Value<Tr>> {
public:
    FilterIter(typename Tr::Func p, Iter<Tr> src) : m_pred(std::move(p)), m_src(std::move(src)) {}
    std::optional<Value<Tr>> next() override {
        for (;;) {
            // Polled on every round, because a long run of rejected values would otherwise keep
            // control in this loop with no chance to interrupt it.
            poll_interrupt();
            auto v = m_src->next();
            if (!v) return std::nullopt;
            // The predicate consumes its argument, while the original must survive to be returned
            // if it is accepted.
            Value<Tr> copy = *v;
            auto keep = Tr::to_bool(m_pred(std::move(copy)));
            if (!keep.ok()) return Tr::from_error(std::move(keep).error());
            if (*keep) return v;
        }
    }
    Iter<Tr> clone_box() const override { return std::make_unique<FilterIter>(m_pred, m_src->clone_box()); }

private:
    typename Tr::Func m_pred;
    Iter<Tr> m_src;
};

// Holds at most one open inner iterator, m_front. It is drained before the next outer value is
// taken, so an inner stream is built when its turn comes and not earlier.
template <typename Tr>
class FlatMapIter final : public ValueIter<Value<Tr>> {
public:
    FlatMapIter(typename Tr::Func f, Iter<Tr> src, typename Tr::ToStream ts)
        : m_func(std::move(f)), m_src(std::move(src)), m_to_stream(std::move(ts)) {}
    std::optional<Value<Tr>> next() override {
        for (;;) {
            poll_interrupt();
            if (m_front) {
                if (auto v = m_front->next()) return v;
                // Dropping the exhausted inner iterator lets the loop move on to the next outer
                // value; empty inner streams are passed over this way.
                m_front.reset();
            }
            if (!m_src) return std::nullopt;
            auto outer = m_src->next();
            if (!outer) {
                // A null source marks the end: later calls return at the test above without asking
                // the source again, and size_hint() can report exactly zero.
                m_src.reset();
                return std::nullopt;
            }
            m_front = inner_of(m_func(std::move(*outer)));
        }
    }
    SizeHint size_hint() const override {
        if (!m_src && !m_front) return {0, 0};
        return {};
    }
    Iter<Tr> clone_box() const override {
        // Either iterator may be null, so both are tested before cloning. The open inner iterator
        // is cloned too, or the copy would lose the rest of the current inner stream.
        auto c = std::make_unique<FlatMapIter>(m_func, m_src ? m_src->clone_box() : nullptr, m_to_stream);
        if (m_front) c->m_front = m_front->clone_box();
        return c;
    }

private:
    // Turns an outer result into an iterator. A failure at any of the three steps becomes a
    // one-element iterator holding the error, so it appears in sequence and the following outer
    // values are still visited.
    Iter<Tr> inner_of(Value<Tr> result) const {
        if (Tr::is_error(result)) return std::make_unique<OnceIter<Value<Tr>>>(std::move(result));
        auto stream = Tr::to_stream(m_to_stream, std::move(result));
        if (!stream.ok()) return std::make_unique<OnceIter<Value<Tr>>>(Tr::from_error(std::move(stream).error()));
        auto it = stream->into_iter();
        if (!it.ok()) return std::make_unique<OnceIter<Value<Tr>>>(Tr::from_error(std::move(it).error()));
        return std::move(it).value();
    }

    typename Tr::Func m_func;
    Iter<Tr> m_src;
    typename Tr::ToStream m_to_stream;
    Iter<Tr> m_front;
};

//! The cartesian product of non-empty component iterators, last fastest.
template <typename Tr>
class ProductIter final : public ValueIter<Value<Tr>> {
public:
    explicit ProductIter(std::vector<Iter<Tr>> initial) : m_initial(std::move(initial)) {}
    std::optional<Value<Tr>> next() override {
        if (m_done) return std::nullopt;
        // An empty m_current means that nothing has been produced yet. There must be at least one
        // component, or this would hold on every call and yield empty tuples without end;
        // into_iter() handles that case itself.
        if (m_current.empty()) {
            for (const auto& init : m_initial) {
                // m_initial stays at the start and only clones are advanced, since later
                // components are rewound from it again and again.
                m_iters.push_back(init->clone_box());
                auto v = m_iters.back()->next();
                // One empty component makes the whole product empty.
                if (!v) return finish();
                m_current.push_back(std::move(*v));
            }
            return Tr::tuple(m_current);
        }
        // Works like an odometer, trying the last component first and moving left past exhausted
        // ones. With components 1, 2 and a, b, after (1, b) the second is exhausted, the first
        // steps to 2, and the second restarts at a, giving (2, a).
        size_t k = m_iters.size();
        while (k-- > 0) {
            if (auto v = m_iters[k]->next()) {
                m_current[k] = std::move(*v);
                // Restart every later component from its initial iterator.
                for (size_t j = k + 1; j < m_iters.size(); ++j) {
                    m_iters[j] = m_initial[j]->clone_box();
                    auto w = m_iters[j]->next();
                    if (!w) return finish();
                    m_current[j] = std::move(*w);
                }
                return Tr::tuple(m_current);
            }
        }
        // Even the first component is exhausted, so every combination has been produced.
        return finish();
    }
    SizeHint size_hint() const override {
        if (m_done) return {0, 0};
        return {};
    }
    Iter<Tr> clone_box() const override {
        std::vector<Iter<Tr>> init;
        for (const auto& i : m_initial) init.push_back(i->clone_box());
        auto c = std::make_unique<ProductIter>(std::move(init));
        // The running iterators and the current tuple must be copied together; with the initial
        // iterators alone the clone would start over.
        for (const auto& i : m_iters) c->m_iters.push_back(i->clone_box());
        c->m_current = m_current;
        c->m_done = m_done;
        return c;
    }

private:
    std::optional<Value<Tr>> finish() {
        // The flag, not the cleared list, is what stops later calls; m_current may still hold
        // values.
        m_done = true;
        m_iters.clear();
        return std::nullopt;
    }
    std::vector<Iter<Tr>> m_initial;
    std::vector<Iter<Tr>> m_iters;
    std::vector<Value<Tr>> m_current;
    bool m_done = false;
};

// Pairs each source value with a running index. An error element uses up an index as well.
template <typename Tr>
class EnumerateIter final : public ValueIter<Value<Tr>> {
public:
    explicit EnumerateIter(Iter<Tr> src) : m_src(std::move(src)) {}
    std::optional<Value<Tr>> next() override {
        auto v = m_src->next();
        if (!v) return std::nullopt;
        // Filled by push_back so that the value can be moved; an initializer list would copy it.
        std::vector<Value<Tr>> pair;
        pair.reserve(2);
        pair.push_back(Tr::integer(m_counter++));
        pair.push_back(std::move(*v));
        return Tr::tuple(std::move(pair));
    }
    Iter<Tr> clone_box() const override {
        auto c = std::make_unique<EnumerateIter>(m_src->clone_box());
        // Without this the clone would number its remaining elements from 0 again.
        c->m_counter = m_counter;
        return c;
    }

private:
    Iter<Tr> m_src;
    int64_t m_counter = 0;
};

//! Intersect (keep = true) and Diff (keep = false) against a collected set.
template <typename Tr>
class SetFilterIter final : public ValueIter<Value<Tr>> {
public:
    // The set is shared and read-only, so clones reuse it rather than copying the collected side.
    SetFilterIter(Iter<Tr> left, std::shared_ptr<const ValueSet<Tr>> set, bool keep)
        : m_left(std::move(left)), m_set(std::move(set)), m_keep(keep) {}
    std::optional<Value<Tr>> next() override {
        for (;;) {
            auto v = m_left->next();
            if (!v) return std::nullopt;
            // Errors are passed on before the lookup, whatever m_keep says, so neither operation
            // can swallow them.
            if (Tr::is_error(*v)) return v;
            // One test serves both operations. With left 1, 2, 2, 3 and a set holding 2, keep =
            // true yields 2, 2 and keep = false yields 1, 3.
            if (m_set->contains(*v) == m_keep) return v;
        }
    }
    Iter<Tr> clone_box() const override { return std::make_unique<SetFilterIter>(m_left->clone_box(), m_set, m_keep); }

private:
    Iter<Tr> m_left;
    std::shared_ptr<const ValueSet<Tr>> m_set;
    bool m_keep;
};

//! All of one iterator, then all of another. With `sum_bounds` the size
//! estimate adds the parts' upper bounds (used where both parts are collected).
template <typename Tr>
class ChainIter final : public ValueIter<Value<Tr>> {
public:
    ChainIter(Iter<Tr> a, Iter<Tr> b, bool sum_bounds = false)
        : m_a(std::move(a)), m_b(std::move(b)), m_sum_bounds(sum_bounds) {}
    std::optional<Value<Tr>> next() override {
        if (m_a) {
            if (auto v = m_a->next()) return v;
            // A finished part is released and becomes null, so it is not asked again and no longer
            // counts in size_hint().
            m_a.reset();
        }
        if (m_b) {
            if (auto v = m_b->next()) return v;
            m_b.reset();
        }
        return std::nullopt;
    }
    SizeHint size_hint() const override {
        if (!m_a && !m_b) return {0, 0};
        if (!m_sum_bounds) return {};
        uint64_t upper = 0;
        for (const auto* part : {&m_a, &m_b}) {
            if (!*part) continue;
            auto u = (*part)->size_hint().upper;
            // One part without an upper bound leaves the sum unknown, so no estimate is given.
            if (!u) return {};
            upper += *u;
        }
        // The lower bound stays 0 even when the parts know their sizes: parts with 2 and 3 values
        // left give 0 to 5.
        return {0, upper};
    }
    Iter<Tr> clone_box() const override {
        return std::make_unique<ChainIter>(m_a ? m_a->clone_box() : nullptr, m_b ? m_b->clone_box() : nullptr,
                                           m_sum_bounds);
    }

private:
    Iter<Tr> m_a, m_b;
    bool m_sum_bounds;
};

//! Walks collected values in order, yielding those `accept` admits.
template <typename Tr>
class VectorIter final : public ValueIter<Value<Tr>> {
public:
    // Values are copied out, because the vector is shared between clones; only the position
    // belongs to one iterator.
    explicit VectorIter(std::shared_ptr<const std::vector<Value<Tr>>> values) : m_values(std::move(values)) {}
    std::optional<Value<Tr>> next() override {
        if (m_pos >= m_values->size()) return std::nullopt;
        return (*m_values)[m_pos++];
    }
    SizeHint size_hint() const override {
        uint64_t n = m_values->size() - m_pos;
        return {n, n};
    }
    Iter<Tr> clone_box() const override { return std::make_unique<VectorIter>(*this); }

private:
    std::shared_ptr<const std::vector<Value<Tr>>> m_values;
    size_t m_pos = 0;
};

//! Collected values not in `exclude`, in order, duplicates kept.
template <typename Tr>
std::vector<Value<Tr>> values_not_in(const std::vector<Value<Tr>>& values, const ValueSet<Tr>& exclude) {
    std::vector<Value<Tr>> out;
    for (const auto& v : values)
        if (!exclude.contains(v)) out.push_back(v);
    return out;
}

// Yields the first occurrence of each value in source order. m_seen records what has been yielded,
// and a clone copies it along with the position so that it skips the same repeats.
template <typename Tr>
class UniqueIter final : public ValueIter<Value<Tr>> {
public:
    explicit UniqueIter(std::shared_ptr<const std::vector<Value<Tr>>> values) : m_values(std::move(values)) {}
    std::optional<Value<Tr>> next() override {
        while (m_pos < m_values->size()) {
            const Value<Tr>& v = (*m_values)[m_pos++];
            if (m_seen.insert(v).second) return v;
        }
        return std::nullopt;
    }
    SizeHint size_hint() const override {
        uint64_t left = m_values->size() - m_pos;
        // Before the first call one value is certain, since nothing has been seen yet; afterwards
        // the rest may all be repeats. For 4, 4, 7 the hint is 1 to 3 at first and 0 to 2 after
        // one value.
        return {m_pos == 0 && left > 0 ? 1u : 0u, left};
    }
    Iter<Tr> clone_box() const override { return std::make_unique<UniqueIter>(*this); }

private:
    std::shared_ptr<const std::vector<Value<Tr>>> m_values;
    size_t m_pos = 0;
    ValueSet<Tr> m_seen;
};

// Reads a whole stream into a vector. A failure to build the iterator and an error element met
// while reading are returned alike.
template <typename Tr>
Result<std::vector<Value<Tr>>, typename Tr::Error> collect(const EvalStream<Tr>& s) {
    auto it = s.into_iter();
    if (!it.ok()) return Err(std::move(it).error());
    return collect_stream_values<Tr>(**it);
}

}  // namespace stream_detail

// Failures returned here come from building operands or collecting them; an error met later, while
// iterating, is an element of the result instead.
template <typename Tr>
Result<IterPtr<typename Tr::Value>, typename Tr::Error> EvalStream<Tr>::into_iter() const {
    namespace d = stream_detail;
    using R = Result<Iter, Error>;
    struct Visit {
        R operator()(const Tensor& t) const {
            uint64_t n = element_count(t.array.shape());
            // TensorIter reads an element before it checks its index, so an empty array must not
            // reach it.
            if (n == 0) return Iter(std::make_unique<EmptyIter<Value>>());
            return Iter(std::make_unique<d::TensorIter<Tr>>(t.array, n));
        }
        R operator()(const Jagged& j) const {
            // The array's into_iter() is called on an rvalue and may use it up, while this stream
            // is const and has to stay usable for further iterations.
            DelayedJaggedArray<Value> copy = j.array;
            return Iter(std::make_unique<d::JaggedIter<Tr>>(std::move(copy).into_iter()));
        }
        R operator()(const Range& r) const { return Iter(std::make_unique<d::RangeIter<Tr>>(r.start, r.end)); }
        R operator()(const Map& m) const {
            auto src_r = m.source->into_iter();
            if (!src_r.ok()) return Err(std::move(src_r).error());
            Iter src = std::move(src_r).value();
            return Iter(std::make_unique<d::MapIter<Tr>>(m.func, std::move(src)));
        }
        R operator()(const Filter& f) const {
            auto src_r = f.source->into_iter();
            if (!src_r.ok()) return Err(std::move(src_r).error());
            Iter src = std::move(src_r).value();
            return Iter(std::make_unique<d::FilterIter<Tr>>(f.predicate, std::move(src)));
        }
        R operator()(const FlatMap& f) const {
            auto src_r = f.source->into_iter();
            if (!src_r.ok()) return Err(std::move(src_r).error());
            Iter src = std::move(src_r).value();
            return Iter(std::make_unique<d::FlatMapIter<Tr>>(f.func, std::move(src), f.to_stream));
        }
        R operator()(const Product& p) const {
            // The product of no components has one element, the empty tuple; ProductIter cannot
            // represent this case.
            if (p.components.empty()) return Iter(std::make_unique<OnceIter<Value>>(Tr::tuple({})));
            std::vector<Iter> iters;
            iters.reserve(p.components.size());
            for (const auto& c : p.components) {
                auto it_r = c.into_iter();
                if (!it_r.ok()) return Err(std::move(it_r).error());
                Iter it = std::move(it_r).value();
                iters.push_back(std::move(it));
            }
            return Iter(std::make_unique<d::ProductIter<Tr>>(std::move(iters)));
        }
        R operator()(const Enumerate& e) const {
            auto src_r = e.source->into_iter();
            if (!src_r.ok()) return Err(std::move(src_r).error());
            Iter src = std::move(src_r).value();
            return Iter(std::make_unique<d::EnumerateIter<Tr>>(std::move(src)));
        }
        // Shared by Intersect and Diff. The right side is read in full first, so an error anywhere
        // in it fails the whole call before the left side is built; the left side stays lazy.
        R set_filter(const Ptr& left, const Ptr& right, bool keep) const {
            auto rhs_r = d::collect<Tr>(*right);
            if (!rhs_r.ok()) return Err(std::move(rhs_r).error());
            std::vector<Value> rhs = std::move(rhs_r).value();
            // The collected vector is not needed again, so its values are moved into the set.
            auto set = std::make_shared<d::ValueSet<Tr>>(std::make_move_iterator(rhs.begin()),
                                                          std::make_move_iterator(rhs.end()));
            auto lhs_r = left->into_iter();
            if (!lhs_r.ok()) return Err(std::move(lhs_r).error());
            Iter lhs = std::move(lhs_r).value();
            return Iter(std::make_unique<d::SetFilterIter<Tr>>(std::move(lhs), std::move(set), keep));
        }
        R operator()(const Intersect& s) const { return set_filter(s.left, s.right, true); }
        R operator()(const Diff& s) const { return set_filter(s.left, s.right, false); }
        R operator()(const Union& u) const {
            auto lhs_r = u.left->into_iter();
            if (!lhs_r.ok()) return Err(std::move(lhs_r).error());
            Iter lhs = std::move(lhs_r).value();
            auto rhs_r = u.right->into_iter();
            if (!rhs_r.ok()) return Err(std::move(rhs_r).error());
            Iter rhs = std::move(rhs_r).value();
            return Iter(std::make_unique<d::ChainIter<Tr>>(std::move(lhs), std::move(rhs)));
        }
        // Both sides are collected, because each is tested against the other. Left 1, 1, 2 and
        // right 2, 3 give 1, 1 from the left, then 3 from the right.
        R operator()(const Xor& x) const {
            auto lhs_r = d::collect<Tr>(*x.left);
            if (!lhs_r.ok()) return Err(std::move(lhs_r).error());
            std::vector<Value> lhs = std::move(lhs_r).value();
            auto rhs_r = d::collect<Tr>(*x.right);
            if (!rhs_r.ok()) return Err(std::move(rhs_r).error());
            std::vector<Value> rhs = std::move(rhs_r).value();
            // The values are copied into the sets, since the vectors are still needed for their
            // order and duplicates.
            d::ValueSet<Tr> lset(lhs.begin(), lhs.end());
            d::ValueSet<Tr> rset(rhs.begin(), rhs.end());
            auto first = std::make_shared<const std::vector<Value>>(d::values_not_in<Tr>(lhs, rset));
            auto second = std::make_shared<const std::vector<Value>>(d::values_not_in<Tr>(rhs, lset));
            // Both parts are vectors of known length, so the chain is told to add their upper
            // bounds.
            return Iter(std::make_unique<d::ChainIter<Tr>>(std::make_unique<d::VectorIter<Tr>>(std::move(first)),
                                                           std::make_unique<d::VectorIter<Tr>>(std::move(second)),
                                                           true));
        }
        // The source is collected here, so its errors are returned at once; removing repeats is
        // left to the iterator.
        R operator()(const Unique& u) const {
            auto values_r = d::collect<Tr>(*u.source);
            if (!values_r.ok()) return Err(std::move(values_r).error());
            std::vector<Value> values = std::move(values_r).value();
            return Iter(std::make_unique<d::UniqueIter<Tr>>(
                std::make_shared<const std::vector<Value>>(std::move(values))));
        }
    };
    return std::visit(Visit{}, m_node);
}

}  // namespace tovelin::model
