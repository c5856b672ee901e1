// bench/zarnic/relations_bench.cpp - sorted-table insert, merge, rebuild, union-find
// and the cost of a parallel step.
//
// Prints rows per second and bytes per row for growing table sizes; near-linear
// growth shows as a flat rows-per-second column. Not a test: run by hand, e.g.
//   relations_bench            (sizes 10^6 .. 10^7)
//   relations_bench 100000     (one small size, for a quick look)
//   relations_bench steps      (only the parallel steps: par_for_each of 2, 8 and
//                               16 items on a pool of 8, each item idle or 200 us
//                               of work, the median and 90th percentile per step)
//   relations_bench index      (only the index builds: one column of 10^6 rows
//                               over 2000 to 10^6 values, small and large ones,
//                               and of 2·10^5 rows over 4·10^4 and 2·10^5, on
//                               one thread and on pools of 2, 4 and 8, the
//                               median of 9 builds)
//   relations_bench lookups [N] (batches of key lookups in a table of N rows, half
//                               of the keys present: the lookups per second)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <algorithm>
#include <bit>
#include <cstring>

#include "zarnic/relations/parallel.h"
#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/tuple_index.h"
#include "zarnic/relations/union_find.h"
#include "zarnic/relations/wrapped_table.h"

using namespace tovelin::zarnic;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::shared_ptr<const MergeFn> min_merge() {
    return make_merge_fn([](ExecutionState*, std::span<const Value> cur, std::span<const Value> inc,
                            std::vector<Value>& out) {
        if (inc[2] >= cur[2]) return false;
        out.assign(inc.begin(), inc.end());
        return true;
    });
}

void bench_table(size_t n) {
    std::mt19937_64 rng(n);
    uint32_t ids = static_cast<uint32_t>(n);
    // f(a, b) = c @ ts; key (a, b), value c, sort column ts.
    SortedTable t(2, 4, ColumnId(3), {ColumnId(0), ColumnId(1), ColumnId(2)}, min_merge());

    auto t0 = Clock::now();
    {
        auto b = t.new_buffer();
        Value row[4];
        for (size_t i = 0; i < n; ++i) {
            row[0] = Value(uint32_t(rng() % ids));
            row[1] = Value(uint32_t(i));
            row[2] = Value(uint32_t(rng() % ids));
            row[3] = Value(1);
            b->stage_insert(row);
        }
    }
    double stage_s = seconds_since(t0);
    t0 = Clock::now();
    t.merge(nullptr);
    double merge_s = seconds_since(t0);

    // Re-derive every fact (no change), then remove a tenth of the keys and
    // replace another tenth: exercises probing, merge function and compaction.
    t0 = Clock::now();
    {
        auto b = t.new_buffer();
        std::vector<Value> row(4);
        t.scan_generic(t.all().as_ref(), [&](RowId, std::span<const Value> r) {
            row.assign(r.begin(), r.end());
            row[3] = Value(2);
            b->stage_insert(row);
        });
    }
    t.merge(nullptr);
    double remerge_s = seconds_since(t0);

    // Unions over a random fifth of the ids, then one rebuild pass.
    DisplacedTable uf;
    {
        auto b = uf.new_buffer();
        Value u[3];
        for (size_t i = 0; i < n / 5; ++i) {
            u[0] = Value(uint32_t(rng() % ids));
            u[1] = Value(uint32_t(rng() % ids));
            u[2] = Value(3);
            b->stage_insert(u);
        }
    }
    uf.merge(nullptr);
    t0 = Clock::now();
    t.apply_rebuild(TableId(0), TableView(uf), Value(4), nullptr);
    t.merge(nullptr);
    double rebuild_s = seconds_since(t0);

    double bytes_per_row = double(t.memory_bytes()) / double(t.len());

    // A few unions in the large table: the rebuild takes the index path. The
    // first one builds the table's value index; the second only extends it.
    double small_rebuild_ms = 0;
    for (int round = 0; round < 2; ++round) {
    {
        auto b = uf.new_buffer();
        Value u[3];
        for (size_t i = 0; i < 100; ++i) {
            u[0] = Value(uint32_t(rng() % ids));
            u[1] = Value(uint32_t(rng() % ids));
            u[2] = Value(5 + round);
            b->stage_insert(u);
        }
    }
    uf.merge(nullptr);
    t0 = Clock::now();
    t.apply_rebuild(TableId(0), TableView(uf), Value(6 + round), nullptr);
    t.merge(nullptr);
    small_rebuild_ms = seconds_since(t0) * 1e3;
    if (round == 0) std::printf("%10zu rows  first index-path rebuild (builds the value index) %7.2f ms\n", n, small_rebuild_ms);
    }

    // Remove three quarters of the live rows: the merge compacts the table.
    size_t before = t.len();
    t0 = Clock::now();
    {
        auto b = t.new_buffer();
        size_t k = 0;
        std::vector<Value> key(2);
        t.scan_generic(t.all().as_ref(), [&](RowId, std::span<const Value> r) {
            if (k++ % 4 == 0) return;
            key[0] = r[0];
            key[1] = r[1];
            b->stage_remove(key);
        });
    }
    t.merge(nullptr);
    double remove_s = seconds_since(t0);

    std::printf("%10zu rows  stage %6.2f  merge %6.2f  re-merge %6.2f  full rebuild %6.2f  remove+compact %6.2f "
                "Mrow/s  index-path rebuild %7.2f ms  %5.1f B/row  (generation %llu)\n",
                n, n / stage_s / 1e6, n / merge_s / 1e6, n / remerge_s / 1e6, n / rebuild_s / 1e6,
                before / remove_s / 1e6, small_rebuild_ms, bytes_per_row,
                static_cast<unsigned long long>(t.generation()));
}

void bench_union_find(size_t n) {
    // Adversarial orders: a descending chain (union(i, i-1)), then random unions.
    UnionFind uf;
    auto t0 = Clock::now();
    for (size_t i = n; i > 0; --i) uf.union_(Value(uint32_t(i)), Value(uint32_t(i - 1)));
    double chain_s = seconds_since(t0);
    // Read-only lookups on the plain structure walk the whole chain; sample a few.
    t0 = Clock::now();
    size_t sum = 0;
    for (size_t i = 0; i <= n; i += n / 16) sum += uf.find_naive(Value(uint32_t(i))).rep;
    double naive_s = seconds_since(t0);

    UnionFind rnd;
    std::mt19937_64 rng(n);
    t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) rnd.union_(Value(uint32_t(rng() % n)), Value(uint32_t(rng() % n)));
    for (size_t i = 0; i < n; ++i) sum += rnd.find(Value(uint32_t(i))).rep;
    double random_s = seconds_since(t0);
    // The same chain through the union-find table, merged in one batch, then
    // canonicalised read-only as the rebuilders do.
    DisplacedTable table;
    t0 = Clock::now();
    {
        auto b = table.new_buffer();
        Value u[3];
        for (size_t i = n; i > 0; --i) {
            u[0] = Value(uint32_t(i));
            u[1] = Value(uint32_t(i - 1));
            u[2] = Value(uint32_t(n - i));
            b->stage_insert(u);
        }
    }
    table.merge(nullptr);
    double table_s = seconds_since(t0);
    t0 = Clock::now();
    for (size_t i = 0; i <= n; ++i) sum += table.canonical(Value(uint32_t(i))).rep;
    double table_find_s = seconds_since(t0);
    std::printf("%10zu ids   chain union %7.2f M/s  random union+find %7.2f M/s  union-find table: chain merge "
                "%6.2f M/s, canonical lookups %7.2f M/s  %4.1f B/id  (%zu)\n",
                n, n / chain_s / 1e6, 2 * n / random_s / 1e6, n / table_s / 1e6, n / table_find_s / 1e6,
                double(uf.parents().capacity() * 4) / double(n), sum % 10);
    (void)naive_s;
}

void spin_for(double micros) {
    const Clock::time_point t0 = Clock::now();
    while (std::chrono::duration<double, std::micro>(Clock::now() - t0).count() < micros) {
    }
}

// Steps as a merge's phases come: the workers go idle for a while between two.
void bench_parallel_steps() {
    ThreadPool pool(8);
    InstalledPool installed(pool);
    for (size_t items : {2, 8, 16}) {
        for (double work : {0.0, 200.0}) {
            std::vector<int> v(items);
            std::vector<double> micros;
            for (int rep = 0; rep < 400; ++rep) {
                const Clock::time_point t0 = Clock::now();
                par_for_each(std::span<int>(v), [&](size_t, int& x) {
                    spin_for(work);
                    ++x;
                });
                micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                spin_for(300);
            }
            std::sort(micros.begin(), micros.end());
            std::printf("parallel step, %2zu items of %3.0f us on 8 workers: median %7.1f us, 90%% %7.1f us\n", items,
                        work, micros[micros.size() / 2], micros[micros.size() * 9 / 10]);
        }
    }
}

// A one-column index over the rows of a table, as a join indexes the rows a
// semi-naive round added: serially (keys and rows gathered, then one load) and
// by index_rows_parallel on pools of growing size.
void bench_index_builds() {
    struct Case {
        uint32_t rows, values;
        bool grouped;  // each value's rows consecutive, values ascending
        uint32_t high = 0;  // or-ed into every value: large values are found by hash
    };
    for (const Case c : {Case{1000000, 2000, false}, Case{1000000, 20000, false}, Case{1000000, 100000, false},
                         Case{1000000, 1000000, false}, Case{1000000, 100000, false, 0x40000000u},
                         Case{1000000, 1000000, false, 0x40000000u}, Case{200000, 40000, true},
                         Case{200000, 40000, false}, Case{200000, 200000, false}}) {
        const uint32_t kRows = c.rows, values = c.values;
        SortedTable t(1, 3, std::nullopt, {}, nullptr);
        std::mt19937 rng(values);
        {
            auto b = t.new_buffer();
            for (uint32_t k = 0; k < kRows; ++k) {
                const uint32_t v = c.grouped ? uint32_t(uint64_t(k) * values / kRows) : uint32_t(rng() % values);
                b->stage_insert(std::vector<Value>{Value(k), Value(c.high | v), Value(1)});
            }
        }
        t.merge(nullptr);
        const ColumnId cols[] = {ColumnId(1)};
        const Subset all = t.all();
        auto median_ms = [&](auto&& build) {
            std::vector<double> ms;
            for (int rep = 0; rep < 9; ++rep) {
                TupleIndex idx(1);
                const Clock::time_point t0 = Clock::now();
                build(idx);
                ms.push_back(seconds_since(t0) * 1e3);
            }
            std::sort(ms.begin(), ms.end());
            return ms[ms.size() / 2];
        };
        const double serial = median_ms([&](TupleIndex& idx) {
            std::vector<Value> keys;
            std::vector<RowId> rows;
            keys.reserve(kRows);
            rows.reserve(kRows);
            TableView(t).scan_project(all.as_ref(), cols, 0, SIZE_MAX, {}, [&](RowId r, std::span<const Value> key) {
                keys.push_back(key[0]);
                rows.push_back(r);
            });
            idx.load_rows(keys, rows);
        });
        std::printf("index of %7u rows over %7u values%s: serial %7.2f ms", kRows, values,
                    c.grouped ? " (grouped)" : c.high != 0 ? " (large)" : "", serial);
        for (size_t workers : {2, 4, 8}) {
            ThreadPool pool(workers);
            std::printf(", %zu workers %7.2f ms", workers,
                        median_ms([&](TupleIndex& idx) { index_rows_parallel(idx, cols, TableView(t), all.as_ref(), pool); }));
        }
        std::printf("\n");
    }
}

//! Batches of 1024 two-column key lookups (SortedTable::lookup_column_batch)
//! in a table of n rows whose keys are the even numbers below 2n split in two
//! columns; the looked-up numbers are drawn below 2n, so half are present.
void bench_lookups(size_t n) {
    SortedTable t(2, 3, std::nullopt, {}, nullptr);
    auto key_of = [](uint64_t p, Value* k) {
        k[0] = Value(uint32_t(p >> 11));
        k[1] = Value(uint32_t(p & 2047));
    };
    {
        auto b = t.new_buffer();
        Value row[3];
        for (size_t i = 0; i < n; ++i) {
            key_of(2 * i, row);
            row[2] = Value(uint32_t(i));
            b->stage_insert(row);
        }
    }
    t.merge(nullptr);
    constexpr size_t kBatch = 1024;
    std::mt19937_64 rng(7);
    std::vector<Value> a(kBatch), b(kBatch), out(kBatch);
    std::vector<uint64_t> live(kBatch / 64);
    const SortedTable::KeyColumn keys[2] = {{a.data(), Value(0)}, {b.data(), Value(0)}};
    const size_t batches = std::max<size_t>(1, 20000000 / kBatch);
    size_t found = 0;
    double secs = 0;
    for (size_t r = 0; r < batches; ++r) {
        Value k[2];
        for (size_t i = 0; i < kBatch; ++i) {
            key_of(rng() % (2 * n), k);
            a[i] = k[0];
            b[i] = k[1];
        }
        std::fill(live.begin(), live.end(), ~uint64_t(0));
        const Clock::time_point t0 = Clock::now();
        t.lookup_column_batch(keys, kBatch, live, ColumnId(2), out.data(), STALE, nullptr);
        secs += seconds_since(t0);
        for (uint64_t w : live) found += size_t(std::popcount(w));
    }
    const double lookups = double(batches * kBatch);
    std::printf("%10zu rows  batched key lookups %7.2f M/s  (%.3f found)\n", n, lookups / secs / 1e6,
                double(found) / lookups);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "steps") == 0) {
        bench_parallel_steps();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "index") == 0) {
        bench_index_builds();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "lookups") == 0) {
        if (argc > 2) {
            bench_lookups(static_cast<size_t>(std::strtoull(argv[2], nullptr, 10)));
        } else {
            for (size_t n : {size_t(1) << 16, size_t(4000000)}) bench_lookups(n);
        }
        return 0;
    }
    std::vector<size_t> sizes{1000000, 2000000, 4000000, 8000000};
    if (argc > 1) sizes = {static_cast<size_t>(std::strtoull(argv[1], nullptr, 10))};
    for (size_t n : sizes) bench_table(n);
    for (size_t n : sizes) bench_union_find(n);
    bench_parallel_steps();
    bench_index_builds();
    return 0;
}
