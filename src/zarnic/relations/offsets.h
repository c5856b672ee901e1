// zarnic/relations/offsets.h - row offsets and sets of them.
//
// A Subset is either a dense half-open range of RowIds (no allocation) or an
// ascending vector of RowIds taken from the thread's offset pool. Scans resume
// at positions (the k-th element of a subset). `add_row_sorted` keeps unbroken
// runs dense; `intersect` merges linearly for similar sizes and gallops from the
// small side when one side is much larger.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zarnic/relations/ids.h"
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {

struct OffsetRange {
    RowId start;
    RowId end;

    size_t size() const { return end.rep - start.rep; }
    bool empty() const { return end.rep == start.rep; }
    //! The rows in both ranges: empty, at the later start, where they do not meet.
    OffsetRange meet(const OffsetRange& o) const {
        const RowId s = std::max(start, o.start);
        return OffsetRange{s, std::max(s, std::min(end, o.end))};
    }
    friend bool operator==(const OffsetRange&, const OffsetRange&) = default;
};

//! Ascending RowIds in a pooled vector (returned to the pool when dropped).
class SortedOffsetVector {
public:
    SortedOffsetVector() : m_v(take_offset_vec()) {}
    explicit SortedOffsetVector(std::vector<RowId>&& v) : m_v(std::move(v)) {}
    ~SortedOffsetVector() {
        if (m_v.capacity() != 0) release_offset_vec(std::move(m_v));
    }
    SortedOffsetVector(const SortedOffsetVector& o) : m_v(o.m_v) {}
    SortedOffsetVector(SortedOffsetVector&& o) noexcept : m_v(std::move(o.m_v)) {}
    SortedOffsetVector& operator=(const SortedOffsetVector& o) {
        if (this != &o) m_v.assign(o.m_v.begin(), o.m_v.end());
        return *this;
    }
    SortedOffsetVector& operator=(SortedOffsetVector&& o) noexcept {
        std::swap(m_v, o.m_v);
        return *this;
    }

    //! Appends; an offset below the last one stops the operation.
    void push(RowId offset);
    //! Appends an ascending slice that does not start below the last offset.
    void extend_nonoverlapping(std::span<const RowId> slice);
    void reserve(size_t n) { m_v.reserve(n); }

    std::span<const RowId> slice() const { return m_v; }
    size_t size() const { return m_v.size(); }
    bool empty() const { return m_v.empty(); }
    std::vector<RowId>& raw() { return m_v; }

private:
    std::vector<RowId> m_v;
};

//! A borrowed view of a subset.
class SubsetRef {
public:
    static SubsetRef dense(OffsetRange r) { return SubsetRef(r); }
    static SubsetRef sparse(std::span<const RowId> s) { return SubsetRef(s); }

    bool is_dense() const { return !m_sparse; }
    OffsetRange range() const { return m_range; }
    std::span<const RowId> offsets() const { return m_slice; }
    size_t size() const { return m_sparse ? m_slice.size() : m_range.size(); }
    bool empty() const { return size() == 0; }
    //! The offset at position `pos` (pos < size()).
    RowId at(size_t pos) const { return m_sparse ? m_slice[pos] : RowId(m_range.start.rep + uint32_t(pos)); }

    //! Visits the offsets at positions [start, min(end, size)); returns `end` when
    //! elements remain at or after it, absent when the subset is exhausted.
    template <typename F>
    std::optional<size_t> iter_bounded(size_t start, size_t end, F&& f) const;

    class Subset to_owned() const;

private:
    explicit SubsetRef(OffsetRange r) : m_range(r) {}
    explicit SubsetRef(std::span<const RowId> s) : m_slice(s), m_sparse(true) {}

    OffsetRange m_range{};
    std::span<const RowId> m_slice;
    bool m_sparse = false;
};

class Subset {
public:
    Subset() = default;  // the empty dense range [0, 0)
    static Subset dense(OffsetRange r) {
        Subset s;
        s.m_range = r;
        return s;
    }
    static Subset dense(size_t start, size_t end) {
        return dense(OffsetRange{RowId::from_index(start), RowId::from_index(end)});
    }
    static Subset sparse(SortedOffsetVector v) {
        Subset s;
        s.m_sparse = true;
        s.m_vec = std::move(v);
        return s;
    }

    //! Makes this the dense range `r`; the storage of its offsets stays for a later assign_sparse.
    void assign_dense(OffsetRange r) {
        m_range = r;
        m_vec.raw().clear();
        m_sparse = false;
    }
    //! Makes this sparse and empty, and gives its offsets to be filled in
    //! ascending order (into the storage it held already).
    std::vector<RowId>& assign_sparse() {
        m_range = {};
        m_vec.raw().clear();
        m_sparse = true;
        return m_vec.raw();
    }

    bool is_dense() const { return !m_sparse; }
    size_t size() const { return m_sparse ? m_vec.size() : m_range.size(); }
    bool is_empty() const { return size() == 0; }
    OffsetRange range() const { return m_range; }
    std::span<const RowId> offsets() const { return m_vec.slice(); }
    SortedOffsetVector& sparse_vec() { return m_vec; }
    SubsetRef as_ref() const { return m_sparse ? SubsetRef::sparse(m_vec.slice()) : SubsetRef::dense(m_range); }

    //! Dense: the range itself; sparse: [first, last + 1), absent when empty.
    std::optional<OffsetRange> bounds() const;
    //! Appends an offset not below the ones held, keeping unbroken runs dense.
    void add_row_sorted(RowId offset);
    //! Replaces this subset by its intersection with `other`.
    void intersect(SubsetRef other);

    template <typename F>
    std::optional<size_t> iter_bounded(size_t start, size_t end, F&& f) const {
        return as_ref().iter_bounded(start, end, std::forward<F>(f));
    }

    //! The offsets in order (for tests and small callers).
    std::vector<RowId> to_vector() const;

private:
    OffsetRange m_range{};
    SortedOffsetVector m_vec{std::vector<RowId>{}};
    bool m_sparse = false;
};

//! The rows of `subset` for which `keep(RowId)` holds, in order. A dense subset
//! yields dense runs as long as they stay unbroken; a sparse one is filtered in
//! place.
template <typename Keep>
Subset retain_rows(Subset subset, Keep&& keep) {
    if (subset.is_dense()) {
        Subset out;
        for (uint32_t r = subset.range().start.rep; r < subset.range().end.rep; ++r)
            if (keep(RowId(r))) out.add_row_sorted(RowId(r));
        return out;
    }
    std::vector<RowId>& v = subset.sparse_vec().raw();
    v.erase(std::remove_if(v.begin(), v.end(), [&](RowId r) { return !keep(r); }), v.end());
    return subset;
}

//! First position whose element is not less than v.
size_t lower_bound(std::span<const RowId> s, RowId v);
//! The same over positions [from, size); from > size stops the operation.
size_t lower_bound_from(std::span<const RowId> s, size_t from, RowId v);
//! Whether `target` is at or after `cursor`; moves the cursor forwards (galloping).
bool gallop_seek(std::span<const RowId> s, size_t& cursor, RowId target);

template <typename F>
std::optional<size_t> SubsetRef::iter_bounded(size_t start, size_t end, F&& f) const {
    size_t n = size();
    size_t stop = end < n ? end : n;
    if (m_sparse) {
        TOVELIN_ASSERT(start <= stop, "sparse scan started past its window");
        for (size_t p = start; p < stop; ++p) f(m_slice[p]);
    } else {
        for (size_t p = start; p < stop; ++p) f(RowId(m_range.start.rep + uint32_t(p)));
    }
    if (end < n) return end;
    return std::nullopt;
}

}  // namespace tovelin::zarnic
