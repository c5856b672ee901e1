// zarnic/core/proofs/proof_extraction.h - answering prove and prove-exists.
//
// In proof mode every term a constructor builds has its existence proof in the
// proof table of its sort. `prove_exists` takes the first row of a constructor,
// looks its proof value up, reads the proof term back out of the tables that
// created it (a term is rebuilt from the row that made it, not chosen by cost),
// validates it into a ProofStore against the program as written, checks it,
// simplifies it and checks it again. (prove facts...) reaches it through a
// fresh constructor that a fresh rule builds when the facts match.
//
// The four ProveExistsError kinds are the command's errors; every other
// failure is a broken invariant of the encoding and throws InternalError.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "common/result.h"
#include "zarnic/bridge/ids.h"
#include "zarnic/core/proofs/proof_checker.h"
#include "zarnic/core/proofs/proof_format.h"
#include "zarnic/core/proofs/prove_exists_error.h"

namespace tovelin::zarnic::core {

class EGraph;
struct FunctionRecord;
struct ProofTemplate;

//! A checked, simplified proof and the store that holds it.
struct ExistenceProof {
    ProofStore store;
    ProofId root;
    //! The root proof as a term with fixed heads, in the store's TermDag.
    TermId term = 0;
    std::string text() const { return store.termdag.to_string(term); }
};

//! The proof that the first row of constructor `head` exists.
Result<std::shared_ptr<const ExistenceProof>, ProveExistsError> prove_exists(EGraph& egraph, const ResolvedCall& head);

//! The working state of reading terms back out of an e-graph for one proof.
class ProofTermReader {
public:
    ProofTermReader(const EGraph& egraph, TermDag& dag) : m_egraph(egraph), m_dag(dag) {}

    //! The term that created `value` of `sort`: for an eq sort, the first row
    //! (constructors in declaration order, rows in scan order, subsumed rows
    //! skipped) whose inputs all read back, else the term of its union-find
    //! parent; none when nothing reads back (a value rebuilt only from itself).
    //! Each (sort, value) is read once; the walk keeps its own stack.
    std::optional<TermId> reconstruct(Value value, const SortRef& sort);

private:
    struct Key {
        std::string_view sort;
        Value value;
        friend bool operator==(const Key&, const Key&) = default;
        template <typename H>
        friend H AbslHashValue(H h, const Key& k) {
            return H::combine(std::move(h), k.sort, k.value);
        }
    };
    struct Frame;
    //! The rows of constructor table `function`, indexed by output on first use.
    struct RowIndex {
        size_t width = 0;
        std::vector<Value> cells;  //!< rows, `width` values each
        //! Output in the high half, row in the low half, ascending: the rows of
        //! one output lie together, in scan order. Proof tables hold millions of
        //! rows, so the index is one flat array, not a list per output.
        std::vector<uint64_t> by_output;
        //! The rows whose output is `v`, in scan order.
        std::span<const uint64_t> rows_with(Value v) const;
    };
    const RowIndex& rows_of(bridge::FunctionId function, size_t width);
    //! The parent recorded last for `value` in union-find table `function`.
    std::optional<Value> parent_of(bridge::FunctionId function, Value value);
    //! Whether constructor `f` holds the globals of its sort, keyed by name.
    bool holds_globals(const FunctionRecord& f) const;
    //! The template of `f` when it holds proofs as rows of their inputs.
    const ProofTemplate* proof_row_of(const FunctionRecord& f) const;
    //! The proof that `proof` builds over the terms of a row's inputs.
    TermId build_proof(const ProofTemplate& proof, std::span<const TermId> inputs);
    //! Constructors without a term constructor whose output sort is `sort`.
    const std::vector<const FunctionRecord*>& creators(std::string_view sort);

    const EGraph& m_egraph;
    TermDag& m_dag;
    FlatHashMap<Key, std::optional<TermId>> m_done;
    FlatHashSet<Key> m_in_progress;
    // Frames point into these; the boxes keep them in place while the maps grow.
    FlatHashMap<bridge::FunctionId, std::unique_ptr<RowIndex>> m_rows;
    FlatHashMap<bridge::FunctionId, FlatHashMap<Value, Value>> m_parents;
    FlatHashMap<std::string, std::unique_ptr<std::vector<const FunctionRecord*>>> m_creators;
};

//! The proof of proof term `term`, stored with everything it rests on in
//! `store`, whose TermDag holds the term and whose container normalisers are
//! set: the term is parsed into raw proofs (heads compared with `names`), the
//! program's globals are gathered and the root is validated. A program whose
//! globals cannot be evaluated is a broken invariant.
ProofId proof_store_from_term(ProofStore& store, RawProofTable::Names names, TermId term, ProofProgram program);

//! Checks proof `id` against `program` from a fresh context: unique rule
//! names, the globals and established terms of the top-level actions.
CheckResult<void> check_existence_proof(ProofStore& store, ProofId id, ProofProgram program);

}  // namespace tovelin::zarnic::core
