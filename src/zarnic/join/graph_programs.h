// zarnic/join/graph_programs.h - transitive closure and triangles through the Database API.
//
// Two small programs over an edge relation, used by the benchmark driver and by
// the count cross-checks of the tests: the transitive closure run to a fixpoint
// with semi-naive rounds, and the triangle query edge(a,b), edge(b,c), edge(a,c)
// counted by its matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>


namespace tovelin::zarnic {

struct GraphRunResult {
    size_t count = 0;      //!< paths, or triangles
    size_t rounds = 0;     //!< fixpoint rounds (transitive closure)
    double seconds = 0;    //!< compiling and running the rules (loading the edges excluded)
    double cpu_seconds = 0;  //!< the processor time of the same span
};

using Edge = std::pair<uint32_t, uint32_t>;

//! The number of pairs (x, y) joined by a non-empty path.
GraphRunResult transitive_closure(std::span<const Edge> edges);
//! The number of (a, b, c) with edges a->b, b->c and a->c.
GraphRunResult count_triangles(std::span<const Edge> edges);

}  // namespace tovelin::zarnic
