// zarnic/relations/offsets.cpp - subsets: appends, bounds, searches and intersection.
#include "zarnic/relations/offsets.h"

#include <algorithm>

namespace tovelin::zarnic {

// Holds a set of rows either as a dense half-open range or as an ascending list of offsets, and
// appends to, searches and intersects both forms. A range turns into a list when an appended row
// leaves a gap or when intersecting with a list keeps only some of its rows; no step here turns a
// list back into a range. The searches rely on ascending order, which the appends check against
// the last offset held.
void SortedOffsetVector::push(RowId offset) {
    if (!m_v.empty() && m_v.back() > offset)
        throw InternalError("assertion failed: self.0.last().is_none_or(|last| last <= &offset)");
    m_v.push_back(offset);
}

void SortedOffsetVector::extend_nonoverlapping(std::span<const RowId> slice) {
    if (slice.empty()) return;
    // Only the seam is compared, so the slice must already be in order itself; an offset equal to
    // the last one passes.
    if (!m_v.empty() && m_v.back() > slice.front())
        throw InternalError("attempting to extend with overlapping offsets");
    m_v.insert(m_v.end(), slice.begin(), slice.end());
}

Subset SubsetRef::to_owned() const {
    if (!m_sparse) return Subset::dense(m_range);
    SortedOffsetVector v;
    v.extend_nonoverlapping(m_slice);
    return Subset::sparse(std::move(v));
}

std::optional<OffsetRange> Subset::bounds() const {
    if (!m_sparse) return m_range;
    if (m_vec.empty()) return std::nullopt;
    // The end is one past the last row: offsets 3, 7, 9 give 3 to 10.
    return OffsetRange{m_vec.slice().front(), RowId::from_index(m_vec.slice().back().index() + 1)};
}

void Subset::add_row_sorted(RowId o) {
    if (m_sparse) {
        m_vec.push(o);
        return;
    }
    if (m_range.empty()) {
        m_range = OffsetRange{o, RowId::from_index(o.index() + 1)};
        return;
    }
    // A range 3 to 6 holds 3, 4, 5: row 6 just moves its end to 7, while row 8 leads to the list
    // 3, 4, 5, 8 below.
    if (o == m_range.end) {
        m_range.end = RowId::from_index(m_range.end.index() + 1);
        return;
    }
    SortedOffsetVector v;
    v.reserve(m_range.size() + 1);
    for (uint32_t r = m_range.start.rep; r < m_range.end.rep; ++r) v.raw().push_back(RowId(r));
    v.push(o);  // stops (and returns v to the pool) when o is below the range
    // Reached only once the row was accepted, so a refused row leaves the range untouched.
    m_vec = std::move(v);
    m_sparse = true;
}

std::vector<RowId> Subset::to_vector() const {
    std::vector<RowId> out;
    as_ref().iter_bounded(0, SIZE_MAX, [&](RowId r) { out.push_back(r); });
    return out;
}

namespace {

// Finds the first index in the window whose row is not below `v`, or `hi` when there is none.
// Halving stops at the last row at or below `v`, then steps back over equals: in 2, 4, 4, 7 a
// search for 4 lands on index 2 and returns 1.
size_t lower_bound_window(std::span<const RowId> s, size_t lo, size_t hi, RowId v) {
    if (lo >= hi) return lo;
    size_t base = lo;
    size_t size = hi - lo;
    while (size > 1) {
        size_t half = size / 2;
        if (s[base + half] <= v) base += half;
        size -= half;
    }
    if (s[base] < v) return base + 1;
    if (s[base] > v) return base;
    while (base > lo && s[base - 1] == v) --base;
    return base;
}

//! Gallop from `c` in s[..n) for t, then binary search; returns (found, position):
//! on a hit the position of the first equal element, else the insertion position.
std::pair<bool, size_t> gallop_find(std::span<const RowId> s, size_t c, RowId t) {
    size_t n = s.size();
    if (c >= n) return {false, n};
    if (s[c] == t) return {true, c};
    if (s[c] > t) return {false, c};
    size_t last_smaller = c;
    size_t step = 1;
    size_t stop = n;
    for (;;) {
        // The probes lie 1, 3, 7, 15 places after `c`, so a near target costs few comparisons.
        size_t probe = c + (step * 2 - 1);
        if (probe >= n) break;
        if (s[probe] >= t) {
            if (s[probe] == t) {
                size_t p = probe;
                while (p > c && s[p - 1] == t) --p;
                return {true, p};
            }
            stop = probe;
            break;
        }
        last_smaller = probe;
        step *= 2;
    }
    // Rows up to `last_smaller` are below `t` and the row at `stop`, if there is one, is above it,
    // so only the gap between needs searching.
    size_t pos = lower_bound_window(s, last_smaller + 1, stop, t);
    if (pos < n && s[pos] == t) return {true, pos};
    return {false, pos};
}

}  // namespace

size_t lower_bound(std::span<const RowId> s, RowId v) { return lower_bound_window(s, 0, s.size(), v); }

size_t lower_bound_from(std::span<const RowId> s, size_t from, RowId v) {
    TOVELIN_ASSERT(from <= s.size(), "slice range start past its end");
    return lower_bound_window(s, from, s.size(), v);
}

// The cursor moves past a hit and stays at the insertion point on a miss, so successive targets
// must ascend. In 2, 5, 9 from cursor 0, target 5 hits and leaves 2; target 7 then misses and
// leaves 2.
bool gallop_seek(std::span<const RowId> s, size_t& cursor, RowId target) {
    if (cursor >= s.size()) {
        cursor = s.size();
        return false;
    }
    auto [found, pos] = gallop_find(s, cursor, target);
    cursor = found ? pos + 1 : pos;
    return found;
}

void Subset::intersect(SubsetRef other) {
    if (!m_sparse && other.is_dense()) {
        m_range = m_range.meet(other.range());
        return;
    }
    if (!m_sparse) {
        std::span<const RowId> s = other.offsets();
        // `i` to `j` spans the listed rows inside the range: for range 4 to 8 and list 2, 4, 6, 9
        // they are 1 and 3, which keeps 4 and 6.
        size_t i = s.empty() ? 0 : lower_bound(s, m_range.start);
        size_t j = s.empty() ? 0 : lower_bound(s, m_range.end);
        // Every row of the range is listed (the offsets ascend without repeats):
        // the range stays as it is, without copying the rows.
        if (i < j && j - i == m_range.size()) return;
        if (i < j) {
            SortedOffsetVector v;
            v.extend_nonoverlapping(s.subspan(i, j - i));
            m_vec = std::move(v);
            m_sparse = true;
        } else {
            m_range = OffsetRange{};
        }
        return;
    }
    std::vector<RowId>& v = m_vec.raw();
    if (other.is_dense()) {
        OffsetRange o = other.range();
        size_t i = lower_bound(v, o.start);
        // Starting at `i` keeps `j` from falling below it, so `j - i` cannot wrap when the range
        // is empty.
        size_t j = lower_bound_from(v, i, o.end);
        if (i > 0) std::move(v.begin() + i, v.begin() + j, v.begin());
        v.resize(j - i);
        return;
    }
    std::span<const RowId> s = other.offsets();
    size_t n = v.size();
    size_t m = s.size();
    size_t w = 0;
    // Lists of similar length are walked together; otherwise the shorter one drives a gallop
    // through the longer. With n = 100, m = 25 still walks, but m = 24 gallops because 100 / 4
    // exceeds it.
    bool linear = (n <= 16 && m <= 16) || !(n / 4 > m || m > 4 * n);
    if (linear) {
        size_t j = 0;
        for (size_t i = 0; i < n; ++i) {
            RowId x = v[i];
            while (j < m && s[j] < x) ++j;
            if (j == m) break;
            if (s[j] == x) {
                v[w++] = x;
                ++j;
            }
        }
    } else if (n <= m) {
        size_t cursor = 0;
        for (size_t i = 0; i < n; ++i) {
            RowId x = v[i];
            if (gallop_seek(s, cursor, x)) v[w++] = x;
        }
    } else {
        size_t p = 0;
        std::span<const RowId> vs(v.data(), n);
        for (size_t k = 0; k < m && p < n; ++k) {
            RowId y = s[k];
            auto [found, pos] = gallop_find(vs, p, y);
            if (found) {
                // Each hit raises `w` by one and `p` by at least one, so writes land behind the
                // part of `v` still to be searched.
                v[w++] = y;
                p = pos + 1;
            } else {
                p = pos;
            }
        }
    }
    v.resize(w);
}

}  // namespace tovelin::zarnic
