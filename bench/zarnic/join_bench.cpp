// bench/zarnic/join_bench.cpp - transitive closure and triangles through the Database API.
//
// Reads an edge list ("x y" per line) and runs one program on it, printing the
// count and the seconds the rules took, wall clock and processor time (reading
// the file and loading the edges excluded):
//   zarnic_join_bench tc  edges.txt     transitive closure to a fixpoint
//   zarnic_join_bench tri edges.txt     triangles edge(a,b), edge(b,c), edge(a,c)
// bench/zarnic/compare_engines.py generates the inputs and runs the same
// workloads in other engines. Not a test.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "zarnic/join/graph_programs.h"

using namespace tovelin::zarnic;

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "tc") != 0 && std::strcmp(argv[1], "tri") != 0)) {
        std::fprintf(stderr, "usage: %s tc|tri EDGE_FILE\n", argv[0]);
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
    GraphRunResult r = std::strcmp(argv[1], "tc") == 0 ? transitive_closure(edges) : count_triangles(edges);
    std::printf("count %zu rounds %zu seconds %.4f cpu %.4f\n", r.count, r.rounds, r.seconds, r.cpu_seconds);
    return 0;
}
