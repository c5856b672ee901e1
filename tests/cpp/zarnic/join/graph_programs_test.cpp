// Transitive closure (semi-naive, to a fixpoint) and triangle counts against brute force.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "zarnic/join/graph_programs.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::graph_programs_test {
namespace {

std::vector<Edge> random_graph(uint32_t n, size_t m, uint32_t seed) {
    std::mt19937 rng(seed);
    std::set<Edge> edges;
    while (edges.size() < m) edges.insert({static_cast<uint32_t>(rng() % n), static_cast<uint32_t>(rng() % n)});
    return {edges.begin(), edges.end()};
}

size_t brute_closure(const std::vector<Edge>& edges, uint32_t n) {
    std::vector<std::vector<uint8_t>> reach(n, std::vector<uint8_t>(n, 0));
    for (const Edge& e : edges) reach[e.first][e.second] = 1;
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t i = 0; i < n; ++i)
            if (reach[i][k])
                for (uint32_t j = 0; j < n; ++j) reach[i][j] |= reach[k][j];
    size_t count = 0;
    for (auto& row : reach)
        for (uint8_t b : row) count += b;
    return count;
}

size_t brute_triangles(const std::vector<Edge>& edges) {
    std::set<Edge> set(edges.begin(), edges.end());
    size_t count = 0;
    for (const Edge& ab : edges)
        for (const Edge& bc : edges)
            if (bc.first == ab.second && set.count({ab.first, bc.second})) ++count;
    return count;
}

TEST(GraphPrograms, TransitiveClosureCounts) {
    std::vector<Edge> chain;
    for (uint32_t i = 0; i + 1 < 40; ++i) chain.push_back({i, i + 1});
    GraphRunResult r = transitive_closure(chain);
    EXPECT_EQ(r.count, 40u * 39u / 2u);
    EXPECT_GE(r.rounds, 39u);  // one round per path length

    for (uint32_t seed : {1u, 2u, 3u}) {
        std::vector<Edge> g = random_graph(60, 180, seed);
        EXPECT_EQ(transitive_closure(g).count, brute_closure(g, 60)) << "seed " << seed;
    }
    EXPECT_EQ(transitive_closure({}).count, 0u);
}

TEST(GraphPrograms, TriangleCounts) {
    for (uint32_t seed : {4u, 5u}) {
        std::vector<Edge> g = random_graph(30, 200, seed);
        EXPECT_EQ(count_triangles(g).count, brute_triangles(g)) << "seed " << seed;
    }
    // The hub: (0, i) and (i, 0) for i = 1..k, plus a few edges among the spokes.
    std::vector<Edge> hub;
    for (uint32_t i = 1; i <= 200; ++i) {
        hub.push_back({0, i});
        hub.push_back({i, 0});
    }
    for (uint32_t i = 1; i < 50; ++i) hub.push_back({i, i + 1});
    EXPECT_EQ(count_triangles(hub).count, brute_triangles(hub));
}

TEST(GraphPrograms, RunsOnAPoolCountWhatSerialRunsCount) {
    // More edges than the parallel cut-off: with a pool installed each rule runs
    // as a task and the first stages of its join fork into tasks of their own.
    ThreadPool pool(4);
    const size_t m = parallel_cutoffs().db_level_op_cutoff + 2000;
    struct Case {
        uint32_t nodes;
        bool triangles;
    };
    for (const Case& c : {Case{uint32_t(m) * 2, false}, Case{uint32_t(m) / 4, true}}) {
        std::vector<Edge> g = random_graph(c.nodes, m, c.nodes);
        GraphRunResult serial = c.triangles ? count_triangles(g) : transitive_closure(g);
        InstalledPool installed(pool);
        GraphRunResult pooled = c.triangles ? count_triangles(g) : transitive_closure(g);
        EXPECT_EQ(pooled.count, serial.count) << (c.triangles ? "triangles" : "closure");
        EXPECT_GT(serial.count, 0u);
    }
}

// Triangles around a hub walked in parts on a pool: every part finds the
// hub's narrowing kept with the shared start set at nearly each candidate, and
// borrows it; the counts are the serial ones, on any pool and run after run.
TEST(GraphPrograms, HubTrianglesOnAPoolCountWhatSerialRunsCount) {
    const uint32_t k = static_cast<uint32_t>(parallel_cutoffs().db_level_op_cutoff) + 1000;
    std::vector<Edge> hub;
    for (uint32_t i = 1; i <= k; ++i) {
        hub.push_back({0, i});
        hub.push_back({i, 0});
    }
    for (uint32_t i = 1; i < k; i += 3) hub.push_back({i, i + 1});
    const size_t serial = count_triangles(hub).count;
    EXPECT_EQ(serial, 3 * ((k + 1) / 3));  // each spoke edge closes one triangle per rotation
    for (size_t threads : {2u, 4u, 8u}) {
        ThreadPool pool(threads);
        InstalledPool installed(pool);
        for (int run = 0; run < 2; ++run) EXPECT_EQ(count_triangles(hub).count, serial) << threads << " threads";
        EXPECT_NE(pool.shared().jobs_sent(), 0u) << threads << " threads";
    }
}

// A closure over a chain takes one small round per path length: on any pool
// every round runs on the calling thread, so the pool is handed no job, while
// a closure whose rounds are large is handed some. A closure's round matches
// more rows than it starts from: two workers take it once the last round
// matched eight times the cut-off, so a closure whose rounds lie between the
// two runs alone on two workers and not on eight. The counts are the serial
// ones.
TEST(GraphPrograms, SmallRoundsHandThePoolNoJob) {
    struct Case {
        const char* name;
        std::vector<Edge> edges;
        bool jobs_on_two, jobs_on_eight;
    };
    std::vector<Edge> chain;
    for (uint32_t i = 0; i + 1 < 300; ++i) chain.push_back({i, i + 1});
    const size_t m = parallel_cutoffs().db_level_op_cutoff + 2000;
    const Case cases[] = {
        {"chain", chain, false, false},
        {"random, a large first round", random_graph(uint32_t(m) * 2, m, 7), true, true},
        {"random, rounds for eight workers", random_graph(250, 750, 7), false, true},
        {"random, rounds for two workers", random_graph(600, 1800, 7), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t serial = transitive_closure(c.edges).count;
        for (size_t threads : {2u, 8u}) {
            ThreadPool pool(threads);
            InstalledPool installed(pool);
            EXPECT_EQ(transitive_closure(c.edges).count, serial) << threads << " threads";
            EXPECT_EQ(pool.shared().jobs_sent() != 0, threads == 2 ? c.jobs_on_two : c.jobs_on_eight)
                << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::graph_programs_test
