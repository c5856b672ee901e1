// zarnic/core/proofs/container_rebuild.h - rebuilding containers in term-encoding mode.
//
// A container value refers to its elements by their term values; when an
// element gets a union-find parent the container must be rebuilt with its
// elements replaced by their parents. Term encoding declares every container
// sort with two primitives for that, which its rebuild rules call:
//
//   the rebuild primitive (container) -> container: the value with each
//   element of an eq sort replaced by its parent in that sort's union-find
//   index (nested containers rebuilt first); the same value when nothing moved;
//
//   the rebuild-proof primitive (container) -> proof: a proof that the old
//   container equals the rebuilt one, built from the container's recorded
//   existence proof P and the elements' union-find proofs q_i as
//   normalize(congr(... congr(P, i1, q1) ..., ik, qk)); when the value
//   changed it also records trans(sym(D), D) as the rebuilt value's existence
//   proof.
//
// Both read tables by name through the backend's function registry under its
// read lock and may run on the database's worker threads. A value they cannot
// resolve (no recorded proof, no pair, a missing constructor) makes the
// calling action fail; a broken lookup is an InternalError.
#pragma once

#include "zarnic/core/sort.h"
#include "zarnic/frontend/command.h"

namespace tovelin::zarnic::core {

class EGraph;

//! Registers the primitives named by `spec` for container sort `sort`, reading
//! the union-find index functions, proof tables and proof vocabulary the
//! e-graph's sort declarations recorded so far.
void register_container_rebuild(EGraph& egraph, const ContainerRebuildSpec& spec, const SortRef& sort);

}  // namespace tovelin::zarnic::core
