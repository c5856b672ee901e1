// zarnic/core/egraph_digest.h - digests of an e-graph's tables that do not
// depend on which ids its e-classes got.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovelin::zarnic::core {

class EGraph;

//! One function or relation after a run: its rows and a digest of them that two
//! engines share whenever one's e-class ids are a renumbering of the other's
//! (the same rows, the same subsume flags, the same primitive values, ids
//! replaced by what the rows around them say of them).
struct CanonicalTableDigest {
    std::string name;
    size_t rows = 0;
    uint64_t digest = 0;
};

//! Every function and relation of `egraph` (hidden ones too) in declaration
//! order. Ids are told apart by refining their colours over the rows that hold
//! them until the number of colours stops growing; a row's digest reads the
//! colours of its ids, a container's elements and a primitive's value, and a
//! table's digest does not depend on its row order.
std::vector<CanonicalTableDigest> canonical_table_digests(const EGraph& egraph);

}  // namespace tovelin::zarnic::core
