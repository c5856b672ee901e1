// zarnic/database/table_entry.cpp - column index caches and counters.
#include "zarnic/database/table_entry.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/flat_hash.h"
#include "zarnic/relations/offsets.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/sorted_table.h"
#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/uniform_column.h"

namespace tovelin::zarnic {

namespace {

//! From this many new rows, with a pool of two or more workers installed,
//! take_uniform_rows reads them in chunks on the pool kept for index builds.
constexpr size_t kParallelUniformRows = 65536;
//! The rows uniform_value_parallel reads on the calling thread first.
constexpr size_t kUniformHeadRows = 256;

//! The value that column `col` holds in every row of [lo, hi), lo < hi,
//! when every one of them is live and holds the same one; else none.
std::optional<Value> uniform_value(TableView table, size_t lo, size_t hi, size_t col) {
    return table.dispatch([&](const auto& t) { return uniform_column(t, col, lo, hi); });
}

//! uniform_value over `range`, its consecutive chunks read on the
//! process-wide pool kept for index builds: the caller holds the lock of a
//! column index, and a wait there helps only with that pool's work, never
//! with a join task that might want the same lock.
std::optional<Value> uniform_value_parallel(TableView table, OffsetRange range, size_t col) {
    const size_t start = range.start.index(), n = range.end.index() - start;
    // Most columns differ within their first rows: those are told apart here,
    // without waking the pool.
    std::optional<Value> head = uniform_value(table, start, start + std::min(n, kUniformHeadRows), col);
    if (!head || n <= kUniformHeadRows) return head;
    ThreadPool& pool = fallback_thread_pool_get();
    InstalledPool installed(&pool);
    std::vector<std::optional<Value>> parts(std::min<size_t>(n, 2 * pool.num_threads()));
    par_for_each(std::span<std::optional<Value>>(parts), [&](size_t k, std::optional<Value>& part) {
        const size_t lo = start + n * k / parts.size(), hi = start + n * (k + 1) / parts.size();
        part = uniform_value(table, lo, hi, col);
    });
    std::optional<Value> common;
    for (const std::optional<Value>& part : parts) {
        if (!part || (common && *part != *common)) return std::nullopt;
        common = part;
    }
    return common;
}

//! Takes the rows added since the entry's version into a uniform entry; false
//! (the entry unchanged) when one of them holds another value or a row of the
//! range was removed before it was seen, so that the rows must be listed.
bool take_uniform_rows(ColumnIndexEntry& e, TableView table, TableVersion v) {
    const bool same_major = e.started && v.major == e.seen.major;
    const Subset subset = same_major ? table.table().updates_since(e.seen.minor.index()) : table.table().all();
    const SubsetRef ref = subset.as_ref();
    const size_t first = same_major ? e.rows : 0;
    if (!ref.is_dense() || ref.range().start.index() != first || ref.range().end.index() != v.minor.index())
        return false;
    const bool any = same_major && e.rows != 0;
    const size_t end = v.minor.index();
    if (first == end) {
        e.rows = end;
        return true;
    }
    const size_t col = e.listed->cols[0].index();
    std::optional<Value> common = ref.size() >= kParallelUniformRows && current_num_threads() >= 2
                                      ? uniform_value_parallel(table, ref.range(), col)
                                      : uniform_value(table, first, end, col);
    if (!common || (any && *common != e.value)) return false;
    e.value = *common;
    e.rows = end;
    return true;
}

//! Lists the rows of a uniform entry in its index, as taking them in one
//! version at a time lists them, and leaves uniform mode for good; the rows
//! since are then taken in by the index's own refresh.
void list_uniform_rows(ColumnIndexEntry& e, TableVersion v) {
    e.uniform = false;
    {
        std::lock_guard g(e.listed->lock);
        // The join's index, built already, lists the rows its own way.
        if (e.listed->built) e.listed = std::make_shared<TupleIndexEntry>(e.listed->cols);
    }
    TupleIndexEntry& listed = *e.listed;
    std::lock_guard g(listed.lock);
    listed.index.clear();
    listed.built = e.started;
    listed.seen = e.seen;
    if (e.rows == 0 || !e.started || v.major != e.seen.major) return;
    std::vector<RowId> rows(e.rows);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = RowId::from_index(i);
    Value key[] = {e.value};
    listed.index.insert_rows(key, rows);
}

}  // namespace

//! The values of a column's rows taken in so far: a bit per value below the
//! limit set when the count started, a set for the others.
struct ColumnValueCount {
    std::vector<uint64_t> small;
    uint32_t limit = 0;
    FlatHashSet<uint32_t> large;
    size_t distinct = 0;
    TableVersion seen{0, RowId(0)};
};

namespace {

//! Calls take(value's rep) for column `col` of each live row at positions
//! [lo, hi) of `rows`; a dense range of a sorted table is read straight from
//! its rows, as the scan would read them.
template <typename F>
void for_each_value(TableView table, ColumnId col, SubsetRef rows, size_t lo, size_t hi, F&& take) {
    table.dispatch([&](const auto& t) {
        if constexpr (std::is_same_v<std::decay_t<decltype(t)>, SortedTable>) {
            if (rows.is_dense() && rows.range().end.index() <= t.data().size()) {
                const size_t width = t.n_columns(), c0 = col.index(), first = rows.range().start.index();
                const Value* r = t.data().row_ptr(first + lo);
                const Value* const end = t.data().row_ptr(first + hi);
                const bool stale = t.stale_rows() != 0;
                for (; r != end; r += width)
                    if (!stale || r[0] != STALE) take(r[c0].rep);
                return;
            }
        }
        const ColumnId cols[1] = {col};
        table.scan_project(rows, cols, lo, hi - lo, {}, [&](RowId, std::span<const Value> key) { take(key[0].rep); });
    });
}

//! Takes in a value that has no bit word yet or is too large for a bit; kept
//! out of the counting loop, which then stays small enough to inline.
[[gnu::noinline]] void count_rare_value(std::vector<uint64_t>& small, FlatHashSet<uint32_t>& large, uint32_t limit,
                                        uint32_t v, size_t& distinct) {
    if (v >= limit) {
        distinct += large.insert(v).second;
        return;
    }
    const size_t word = v >> 6;
    small.resize(std::max(word + 1, 2 * small.size()), 0);
    small[word] |= uint64_t(1) << (v & 63);
    ++distinct;
}

//! Takes in the live rows of `rows` (as an index refresh reads them).
void count_values(ColumnValueCount& c, TableView table, ColumnId col, SubsetRef rows) {
    // Counted in locals, which the bit words written cannot alias.
    std::vector<uint64_t> small = std::move(c.small);
    const uint32_t limit = c.limit;
    size_t distinct = c.distinct;
    for_each_value(table, col, rows, 0, rows.size(), [&](uint32_t v) {
        const size_t word = v >> 6;
        if (v >= limit || word >= small.size()) [[unlikely]] {
            count_rare_value(small, c.large, limit, v, distinct);
            return;
        }
        const uint64_t bit = uint64_t(1) << (v & 63);
        distinct += (small[word] & bit) == 0;
        small[word] |= bit;
    });
    c.small = std::move(small);
    c.distinct = distinct;
}

//! Rows a part of count_values_parallel reads at least: about 50 us of work,
//! so that a part outweighs the cost of sending it to a worker.
constexpr size_t kCountPartRows = 65536;
//! From this many rows (two parts), with a pool of two or more workers
//! installed, count_values_parallel counts them in parts on the pool kept for
//! index builds.
constexpr size_t kParallelCountRows = 2 * kCountPartRows;

//! One part's values: a bit per value below the count's limit (the words up
//! to the largest one seen, at most a word per four rows of the part), and
//! the others as met.
struct CountPart {
    std::vector<uint64_t> small;
    std::vector<uint32_t> large;
    size_t max_words = 0;
};

//! Notes in a part a value that has no bit word yet or is too large for a bit;
//! one whose word lies past the part's bound is listed with the large ones, so
//! that the parts together hold a word per four rows at most.
[[gnu::noinline]] void mark_rare_value(CountPart& part, uint32_t limit, uint32_t v) {
    const size_t word = v >> 6;
    if (v >= limit || word >= part.max_words) {
        part.large.push_back(v);
        return;
    }
    part.small.resize(std::min(part.max_words, std::max(word + 1, 2 * part.small.size())), 0);
    part.small[word] |= uint64_t(1) << (v & 63);
}

//! count_values over `rows`, consecutive parts of it read on the process-wide
//! pool kept for index builds (the caller holds the lock of a column index, as
//! for uniform_value_parallel). Each part marks its own bits; the parts' words
//! are then or-ed into the count in blocks, each block counting the bits it
//! sets, and the values the parts listed are taken in after them, so the
//! count is the same however the rows are split.
void count_values_parallel(ColumnValueCount& c, TableView table, ColumnId col, SubsetRef rows) {
    ThreadPool& pool = fallback_thread_pool_get();
    InstalledPool installed(&pool);
    const size_t n = rows.size();
    const uint32_t limit = c.limit;
    std::vector<CountPart> parts(std::max<size_t>(1, std::min<size_t>(n / kCountPartRows, 2 * pool.num_threads())));
    par_for_each(std::span<CountPart>(parts), [&](size_t k, CountPart& part) {
        const size_t lo = n * k / parts.size(), hi = n * (k + 1) / parts.size();
        std::vector<uint64_t>& small = part.small;
        part.max_words = (hi - lo) / 4;
        for_each_value(table, col, rows, lo, hi, [&](uint32_t v) {
            const size_t word = v >> 6;
            if (v >= limit || word >= small.size()) [[unlikely]] {
                mark_rare_value(part, limit, v);
                return;
            }
            small[word] |= uint64_t(1) << (v & 63);
        });
    });
    size_t words = 0;
    for (const CountPart& part : parts) words = std::max(words, part.small.size());
    if (words > c.small.size()) c.small.resize(words, 0);
    // Or-ing a word costs far less than reading a row: the blocks go to the
    // pool only when there are many of them.
    constexpr size_t kBlockWords = 4096, kParallelMergeWords = 4 * kBlockWords;
    std::vector<size_t> blocks((words + kBlockWords - 1) / kBlockWords, 0);
    auto merge_block = [&](size_t b, size_t& added) {
        const size_t lo = b * kBlockWords, hi = std::min(words, lo + kBlockWords);
        for (const CountPart& part : parts) {
            const size_t end = std::min(hi, part.small.size());
            for (size_t w = lo; w < end; ++w) {
                const uint64_t fresh = part.small[w] & ~c.small[w];
                added += static_cast<size_t>(std::popcount(fresh));
                c.small[w] |= fresh;
            }
        }
    };
    if (words * parts.size() >= kParallelMergeWords)
        par_for_each(std::span<size_t>(blocks), merge_block);
    else
        for (size_t b = 0; b < blocks.size(); ++b) merge_block(b, blocks[b]);
    for (size_t added : blocks) c.distinct += added;
    for (const CountPart& part : parts)
        for (uint32_t v : part.large) {
            if (v >= limit) {
                c.distinct += c.large.insert(v).second;
                continue;
            }
            const size_t word = v >> 6;
            if (word >= c.small.size()) c.small.resize(std::max(word + 1, 2 * c.small.size()), 0);
            const uint64_t bit = uint64_t(1) << (v & 63);
            c.distinct += (c.small[word] & bit) == 0;
            c.small[word] |= bit;
        }
}

//! count_values, in parts on the pool when `rows` is large and a pool of two
//! or more workers is installed.
void count_rows(ColumnValueCount& c, TableView table, ColumnId col, SubsetRef rows) {
    if (rows.size() >= kParallelCountRows && current_num_threads() >= 2)
        count_values_parallel(c, table, col, rows);
    else
        count_values(c, table, col, rows);
}

}  // namespace

std::shared_ptr<ColumnIndexEntry> DeclaredTable::column_index(ColumnId col, std::unique_lock<std::mutex>& guard,
                                                              bool refresh_listed) const {
    std::shared_ptr<ColumnIndexEntry> e;
    {
        std::lock_guard g(m_lock);
        if (col.index() >= m_column_indexes.size()) m_column_indexes.resize(col.index() + 1);
        auto& slot = m_column_indexes[col.index()];
        if (!slot)
            slot = std::make_shared<ColumnIndexEntry>(index_cache.get_or_create(std::span<const ColumnId>(&col, 1)));
        e = slot;
    }
    guard = std::unique_lock(e->lock);
    TableView view = table.view();
    if (e->uniform) {
        TableVersion v = view.table().version();
        if (e->started && v == e->seen) return e;
        if (take_uniform_rows(*e, view, v)) {
            e->seen = v;
            e->started = true;
            return e;
        }
        list_uniform_rows(*e, v);
    }
    if (!refresh_listed) return e;
    std::lock_guard g(e->listed->lock);
    refresh_tuple_index(*e->listed, view);
    return e;
}

void DeclaredTable::narrow_to_value(ColumnId col, Value value, Subset& subset) const {
    std::unique_lock<std::mutex> guard;
    std::shared_ptr<ColumnIndexEntry> e = column_index(col, guard);
    if (!e->uniform) {
        Value key[] = {value};
        std::span<const RowId> rows = e->listed->index.lookup(key);
        if (rows.empty())
            subset = Subset();
        else
            subset.intersect(SubsetRef::sparse(rows));
        return;
    }
    if (e->rows == 0 || e->value != value) {
        subset = Subset();
        return;
    }
    // The listed rows would be 0, 1, ..., rows - 1: intersect as with that list.
    const RowId end = RowId::from_index(e->rows);
    if (subset.is_dense()) {
        OffsetRange r = subset.range();
        RowId lo = std::min(r.start, end), hi = std::min(r.end, end);
        if (lo < hi && hi.index() - lo.index() == r.size()) return;
        if (lo < hi) {
            std::vector<RowId> rows;
            rows.reserve(hi.index() - lo.index());
            for (uint32_t i = lo.rep; i < hi.rep; ++i) rows.push_back(RowId(i));
            SortedOffsetVector v;
            v.extend_nonoverlapping(rows);
            subset = Subset::sparse(std::move(v));
        } else {
            subset = Subset();
        }
        return;
    }
    std::vector<RowId>& v = subset.sparse_vec().raw();
    v.resize(lower_bound(v, end));
}

size_t DeclaredTable::distinct_values(ColumnId col, bool build_index) const {
    std::unique_lock<std::mutex> guard;
    std::shared_ptr<ColumnIndexEntry> e = column_index(col, guard, build_index);
    if (e->uniform) return e->rows == 0 ? 0 : 1;
    TableView view = table.view();
    const TableVersion v = view.table().version();
    if (ColumnValueCount* c = e->counted.get(); c != nullptr && c->seen.major == v.major) {
        // Counted before: the count goes on as the index it stands for would
        // have, also when an index was built since (it lists only the rows
        // live when it was built).
        if (c->seen != v) count_rows(*c, view, col, view.table().updates_since(c->seen.minor.index()).as_ref());
        c->seen = v;
        return c->distinct;
    }
    e->counted.reset();
    if (build_index) return e->listed->index.num_keys();
    {
        // An index built over the same rows answers as the index it was.
        TupleIndexEntry& listed = *e->listed;
        std::lock_guard g(listed.lock);
        if (listed.built && listed.seen.major == v.major) {
            refresh_tuple_index(listed, view);
            return listed.index.num_keys();
        }
    }
    auto c = std::make_shared<ColumnValueCount>();
    const Subset all = view.table().all();
    c->limit = static_cast<uint32_t>(std::min<size_t>(4 * all.size() + 1024, UINT32_MAX));
    count_rows(*c, view, col, all.as_ref());
    c->seen = v;
    e->counted = c;
    return c->distinct;
}

void DeclaredTable::reset_column_indexes() {
    std::lock_guard g(m_lock);
    for (auto& slot : m_column_indexes)
        if (slot && slot.use_count() == 1) slot.reset();
    index_cache.drop_unheld();
}

Counters::Counters(const Counters& o) {
    m_counters.reserve(o.m_counters.size());
    for (const auto& c : o.m_counters) {
        m_counters.push_back(std::make_unique<Slot>());
        m_counters.back()->value.store(c->value.load());
        m_counters.back()->read_out.store(c->read_out.load());
    }
}

CounterId Counters::add() {
    CounterId id = CounterId::from_index(m_counters.size());
    m_counters.push_back(std::make_unique<Slot>());
    return id;
}

Counters::Slot& Counters::slot(CounterId c) const {
    TOVELIN_ASSERT(c.index() < m_counters.size(), "a counter that does not exist");
    return *m_counters[c.index()];
}

std::atomic<uint64_t>& Counters::at(CounterId c) const { return slot(c).value; }

uint64_t Counters::read(CounterId c) const { return at(c).load(); }

uint64_t Counters::read_out(CounterId c) const {
    Slot& s = slot(c);
    if (!s.read_out.load(std::memory_order_relaxed)) s.read_out.store(true, std::memory_order_relaxed);
    return s.value.load();
}

bool Counters::read_out_before(CounterId c) const { return slot(c).read_out.load(std::memory_order_relaxed); }

uint64_t Counters::inc(CounterId c) { return at(c).fetch_add(1); }

uint64_t Counters::reserve(CounterId c, uint64_t n) { return at(c).fetch_add(n); }

bool Counters::give_back(CounterId c, uint64_t end, uint64_t used_end) {
    return used_end >= end || at(c).compare_exchange_strong(end, used_end);
}

}  // namespace tovelin::zarnic
