// Row buffers: rows read back as written however their storage was reached.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "zarnic/relations/parallel.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/row_buffer.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::row_buffer_test {
namespace {

Value value_at(size_t row, size_t col, uint32_t salt) { return Value(uint32_t(row * 11 + col) ^ salt); }

//! Appends `n` rows written with `salt` (row numbers from the buffer's size),
//! one by one; the RowIds handed back are the rows' positions.
void add_rows(RowBuffer& rows, size_t n, uint32_t salt) {
    std::vector<Value> row(rows.arity());
    for (size_t i = 0; i < n; ++i) {
        const size_t r = rows.size();
        for (size_t c = 0; c < rows.arity(); ++c) row[c] = value_at(r, c, salt);
        ASSERT_EQ(rows.add_row(row), RowId::from_index(r));
    }
}

//! The rows from `from` on that do not read back as written with `salt`.
size_t wrong_rows(const RowBuffer& rows, size_t from, uint32_t salt) {
    size_t wrong = 0;
    for (size_t r = from; r < rows.size(); ++r)
        for (size_t c = 0; c < rows.arity(); ++c) wrong += rows.get_row(r)[c] != value_at(r, c, salt);
    // The flat view holds the same rows.
    if (rows.values().size() != rows.size() * rows.arity()) ++wrong;
    return wrong;
}

// A buffer is emptied and filled again (taking a larger pooled vector for its
// first row when its own is small), moved from and filled again, cut back and
// appended to by rows and by blocks: each time every row reads back as the
// last write left it, and the storage reported is what it holds.
TEST(RowBuffer, RowsReadBackThroughReuseMovesAndMixedAppends) {
    struct Case {
        size_t arity;
        size_t first;   // rows before the buffer is emptied
        size_t second;  // rows after
    };
    // Rows of two to four Values are copied in two moves (overlapping for
    // three), the others a pair at a time: widths on both sides.
    for (const Case& c : {Case{1, 3, 300}, Case{2, 5, 2}, Case{3, 100, 1}, Case{4, 2, 40}, Case{5, 1, 64},
                          Case{6, 4, 9}}) {
        SCOPED_TRACE(::testing::Message() << "arity " << c.arity << ", " << c.first << " then " << c.second);
        clear_thread_pools();
        {
            // A large vector released to the pool, for a small buffer's first row to take.
            RowBuffer large(c.arity);
            add_rows(large, 1000, 1);
        }
        RowBuffer rows(c.arity);
        add_rows(rows, c.first, 2);
        EXPECT_EQ(wrong_rows(rows, 0, 2), 0u);
        rows.clear();
        EXPECT_TRUE(rows.empty());
        EXPECT_EQ(rows.values().size(), 0u);
        add_rows(rows, c.second, 3);
        ASSERT_EQ(rows.size(), c.second);
        EXPECT_EQ(wrong_rows(rows, 0, 3), 0u);
        EXPECT_GE(rows.memory_bytes(), rows.size() * rows.arity() * sizeof(Value));

        // Rows by blocks after rows one by one, then one by one again.
        const size_t at = rows.size();
        Value* out = rows.append_rows(7);
        for (size_t i = 0; i < 7; ++i)
            for (size_t k = 0; k < c.arity; ++k) out[i * c.arity + k] = value_at(at + i, k, 3);
        add_rows(rows, 9, 3);
        EXPECT_EQ(rows.size(), at + 16);
        EXPECT_EQ(wrong_rows(rows, 0, 3), 0u);

        // Cut back, then rows over the dropped ones.
        rows.truncate(1);
        add_rows(rows, 20, 4);
        for (size_t k = 0; k < c.arity; ++k) EXPECT_EQ(rows.get_row(0)[k], value_at(0, k, 3));
        EXPECT_EQ(wrong_rows(rows, 1, 4), 0u);

        // A moved buffer keeps the rows; the one moved from takes new ones.
        RowBuffer moved(std::move(rows));
        EXPECT_EQ(moved.size(), 21u);
        EXPECT_EQ(wrong_rows(moved, 1, 4), 0u);
        EXPECT_EQ(rows.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
        add_rows(rows, c.second + 1, 5);
        EXPECT_EQ(wrong_rows(rows, 0, 5), 0u);
        EXPECT_EQ(wrong_rows(moved, 1, 4), 0u);

        // A copy holds exactly its rows, and grows apart from its source.
        RowBuffer copy(moved);
        EXPECT_EQ(copy.memory_bytes(), copy.size() * copy.arity() * sizeof(Value));
        add_rows(copy, 3, 4);
        EXPECT_EQ(copy.size(), 24u);
        EXPECT_EQ(wrong_rows(copy, 1, 4), 0u);
        EXPECT_EQ(moved.size(), 21u);
    }
}

// A tagged row is its Values then its tag, appended past growths and after a clear.
TEST(RowBuffer, TaggedRowsKeepTheirValuesAndTags) {
    TaggedRowBuffer rows(2);
    for (uint32_t round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < 200; ++i) {
            const Value row[] = {Value(i ^ round), Value(3 * i)};
            rows.add_row(RowId(1000 + i), row);
        }
        ASSERT_EQ(rows.size(), 200u);
        size_t wrong = 0;
        for (uint32_t i = 0; i < 200; ++i) {
            wrong += rows.row(i)[0] != Value(i ^ round) || rows.row(i)[1] != Value(3 * i);
            wrong += rows.tag(i) != RowId(1000 + i);
        }
        EXPECT_EQ(wrong, 0u) << "round " << round;
        rows.clear();
    }
}

// A buffer's rows lent to a ConcurrentRowBuffer keep their RowIds and come
// back without a copy; the source meanwhile holds no rows. Rows appended
// (few, many and growing past the room, from several threads at once) come
// back whole at the place each append handed back.
TEST(ConcurrentRowBuffer, LentRowsComeBackWithTheAppendedOnes) {
    struct Case {
        const char* name;
        size_t arity;
        size_t rows;     // in the source
        size_t threads;  // appending at once
        size_t batches;  // per thread
        size_t batch_rows;
    };
    const Case cases[] = {
        {"two rows of three, nothing appended", 3, 2, 0, 0, 0},
        {"no rows, nothing appended", 3, 0, 0, 0, 0},
        {"no rows, one thread", 2, 0, 1, 5, 7},
        {"rows and four threads growing the storage", 3, 1000, 4, 50, 300},
        {"one column, eight threads of single rows", 1, 10, 8, 500, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowBuffer source(c.arity);
        add_rows(source, c.rows, 5);
        const Value* storage = source.empty() ? nullptr : source.row_ptr(0);
        ConcurrentRowBuffer lent = ConcurrentRowBuffer::take_rows(source);
        EXPECT_EQ(source.size(), 0u);
        EXPECT_EQ(source.arity(), c.arity);
        EXPECT_EQ(lent.value_count(), c.rows * c.arity);
        if (c.rows != 0) {
            EXPECT_EQ(lent.read().row_ptr(0), storage);
        }
        // Batch (t, b) holds rows whose every Value is t * 100000 + b * 100 + column.
        std::vector<std::vector<RowId>> starts(c.threads);
        std::vector<std::thread> appenders;
        for (size_t t = 0; t < c.threads; ++t) appenders.emplace_back([&, t] {
            for (size_t b = 0; b < c.batches; ++b) {
                const RowId first = lent.append_rows(c.batch_rows);
                starts[t].push_back(first);
                const ConcurrentRowBuffer::ReadGuard g = lent.read();
                for (size_t r = 0; r < c.batch_rows; ++r)
                    for (size_t col = 0; col < c.arity; ++col)
                        g.row_ptr_mut(first.index() + r)[col] = Value(uint32_t(t * 100000 + b * 100 + col));
            }
        });
        for (auto& a : appenders) a.join();
        const size_t total = c.rows + c.threads * c.batches * c.batch_rows;
        EXPECT_EQ(lent.value_count(), total * c.arity);
        RowBuffer back = std::move(lent).into_row_buffer();
        ASSERT_EQ(back.size(), total);
        for (size_t r = 0; r < c.rows; ++r)
            for (size_t col = 0; col < c.arity; ++col) ASSERT_EQ(back.get_row(r)[col], value_at(r, col, 5));
        std::vector<bool> seen(total, false);
        for (size_t r = 0; r < c.rows; ++r) seen[r] = true;
        for (size_t t = 0; t < c.threads; ++t) {
            for (size_t b = 0; b < c.batches; ++b) {
                const size_t start = starts[t][b].index();
                for (size_t r = start; r < start + c.batch_rows; ++r) {
                    ASSERT_FALSE(seen[r]) << "row " << r << " appended twice";
                    seen[r] = true;
                    for (size_t col = 0; col < c.arity; ++col)
                        ASSERT_EQ(back.get_row(r)[col], Value(uint32_t(t * 100000 + b * 100 + col)));
                }
            }
        }
        ConcurrentRowBuffer again = ConcurrentRowBuffer::take_rows(back);
        EXPECT_EQ(again.append_rows(0), RowId::from_index(total));
        EXPECT_EQ(again.append_rows(2), RowId::from_index(total));
        EXPECT_EQ(std::move(again).into_row_buffer().size(), total + 2);
    }
}

//! While alive, the process may map only `headroom` bytes more than it has
//! mapped now: a larger growth fails as it would for lack of memory.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(size_t headroom) {
        getrlimit(RLIMIT_AS, &m_old);
        size_t pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlimit tight = m_old;
        tight.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + headroom;
        m_set = pages != 0 && setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~AddressSpaceLimit() {
        if (m_set) setrlimit(RLIMIT_AS, &m_old);
    }
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

// An append whose growth fails for lack of memory hands std::bad_alloc to its
// caller (from a pool task, to the thread that waits for the tasks), and the
// buffer stays whole: the rows before that append come back as written, with
// no row counted past the storage, and the buffer takes rows again.
TEST(ConcurrentRowBuffer, AFailedGrowthReachesTheCallerAndKeepsTheRowsBefore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own and fail allocations otherwise";
#endif
    struct Case {
        const char* name;
        size_t rows;  // in the source
        bool in_pages;
        bool on_pool;
    };
    const Case cases[] = {
        {"pooled vector, calling thread", 1000, false, false},
        {"pooled vector, pool task", 1000, false, true},
        {"moving to pages, pool task", 1000, true, true},
        {"pages grown in place, calling thread", 300000, true, false},
    };
    const size_t arity = 3;
    const size_t huge_rows = size_t(1) << 28;  // 3 GiB of Values
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowBuffer source(arity);
        if (c.in_pages) source.grow_in_pages();
        add_rows(source, c.rows, 5);
        ConcurrentRowBuffer lent = ConcurrentRowBuffer::take_rows(source);
        const RowId small = lent.append_rows(10);
        ASSERT_EQ(small, RowId::from_index(c.rows));
        {
            const ConcurrentRowBuffer::ReadGuard g = lent.read();
            for (size_t r = c.rows; r < c.rows + 10; ++r)
                for (size_t col = 0; col < arity; ++col) g.row_ptr_mut(r)[col] = value_at(r, col, 5);
        }
        ThreadPool pool(2);
        InstalledPool installed(pool);
        bool failed = false;
        {
            AddressSpaceLimit limit(size_t(256) << 20);
            ASSERT_TRUE(limit.set());
            try {
                if (c.on_pool) {
                    std::vector<int> tasks(2);
                    par_for_each(std::span<int>(tasks), [&](size_t i, int&) {
                        if (i == 1) (void)lent.append_rows(huge_rows);
                    });
                } else {
                    (void)lent.append_rows(huge_rows);
                }
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(lent.value_count(), (c.rows + 10 + huge_rows) * arity);
        RowBuffer back = std::move(lent).into_row_buffer();
        ASSERT_EQ(back.size(), c.rows + 10);
        EXPECT_LE(back.size() * arity, back.room());
        EXPECT_EQ(wrong_rows(back, 0, 5), 0u);
        add_rows(back, 5, 5);
        EXPECT_EQ(wrong_rows(back, 0, 5), 0u);
    }
}

}  // namespace
}  // namespace tovelin::zarnic::row_buffer_test
