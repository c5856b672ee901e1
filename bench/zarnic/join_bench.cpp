// bench/zarnic/join_bench.cpp - transitive closure and triangles through the Database API.
//
// Reads an edge list ("x y" per line) and runs one program on it, printing the
// count, the seconds the rules took, wall clock and processor time (reading
// the file and loading the edges excluded), and the jobs handed to the pool:
//   zarnic_join_bench tc  edges.txt [THREADS]    transitive closure to a fixpoint
//   zarnic_join_bench tri edges.txt [THREADS]    triangles edge(a,b), edge(b,c), edge(a,c)
// With THREADS above 1 the database runs on a worker pool of that many threads.
// bench/zarnic/compare_engines.py generates the inputs and runs the same
// workloads in other engines. Not a test.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "zarnic/join/graph_programs.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/thread_pool.h"

using namespace tovelin::zarnic;

int main(int argc, char** argv) {
    std::optional<uint64_t> threads = argc == 4 ? parse_env_usize(argv[3]) : std::optional<uint64_t>(1);
    if ((argc != 3 && argc != 4) || (std::strcmp(argv[1], "tc") != 0 && std::strcmp(argv[1], "tri") != 0) ||
        !threads || *threads == 0 || *threads > 1024) {
        std::fprintf(stderr, "usage: %s tc|tri EDGE_FILE [THREADS (1 to 1024)]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<Edge> edges;
    uint32_t x = 0, y = 0;
    while (in >> x >> y) edges.push_back({x, y});
    std::optional<ThreadPool> pool;
    if (*threads > 1) pool.emplace(*threads);
    InstalledPool installed(pool ? &*pool : nullptr);
    GraphRunResult r = std::strcmp(argv[1], "tc") == 0 ? transitive_closure(edges) : count_triangles(edges);
    // The jobs the pool was handed: the steps that the calling thread ran alone hand it none.
    const unsigned long long jobs = pool ? pool->shared().jobs_sent() : 0;
    std::printf("count %zu rounds %zu seconds %.4f cpu %.4f jobs %llu\n", r.count, r.rounds, r.seconds, r.cpu_seconds,
                jobs);
    return 0;
}
