// zarnic/core/proofs/proof_format.h - proof terms, raw proofs and the proof store.
//
// In proof mode every derived equality carries a proof term built from the
// constructors of the proof datatype (term_encoding.h). When a proof is read
// back, its term is parsed into hash-consed raw proofs: structurally equal proof
// nodes share one RawProofId, so a proof DAG is parsed in time linear in its
// distinct nodes. Validation turns raw proofs into stored proofs, each claiming
// an equation lhs = rhs between terms of the store's TermDag; `proof_to_term`
// writes a stored proof back out as a term with fixed heads.
//
// Proof terms are produced by the engine itself, so a malformed one is a broken
// invariant (InternalError), never an error value. All walks over proofs keep
// their own stacks: proofs of long chains are deep.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/flat_hash.h"

#include "zarnic/core/primitive.h"
#include "zarnic/core/proofs/term_encoding.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/term_debug.h"
#include "zarnic/relations/numeric_id.h"

namespace tovelin::zarnic::core {

ZARNIC_DEFINE_ID(ProofId);
ZARNIC_DEFINE_ID(RawProofId);

//! The kinds shared by raw and stored proofs, in the order of the proof
//! datatype's constructors.
enum class ProofStep : uint8_t { Fiat, Rule, Merge, Trans, Sym, Congr, ContainerNormalize, Eval };

//! One parsed proof node. Fields unused by a step stay at their defaults, so
//! equality and hashing over all fields are structural per step:
//!   Fiat: lhs, rhs (still wrapped)      Rule: name, premises, lhs, rhs (wrapped)
//!   Merge: name, first (old), second (new), lhs (the wrapped term)
//!   Trans: first (left), second (right)  Sym, ContainerNormalize: first
//!   Congr: first (base), index, second (child)   Eval: nothing
struct RawProof {
    ProofStep step = ProofStep::Eval;
    std::string name;
    std::vector<RawProofId> premises;
    RawProofId first, second;
    uint64_t index = 0;
    TermId lhs = 0, rhs = 0;

    friend bool operator==(const RawProof&, const RawProof&) = default;
    template <typename H>
    friend H AbslHashValue(H h, const RawProof& p) {
        return H::combine(std::move(h), p.step, p.name, p.premises, p.first, p.second, p.index, p.lhs, p.rhs);
    }
};

//! The parser's state for the proof terms of one TermDag.
class RawProofTable {
public:
    using Names = std::array<std::string, kEncodingNameCount>;

    //! `dag` holds the proof terms and must outlive the table; `names` are the
    //! proof vocabulary's generated names the term heads are compared with.
    RawProofTable(const TermDag& dag, Names names);
    RawProofTable(const RawProofTable&) = delete;
    RawProofTable& operator=(const RawProofTable&) = delete;

    const TermDag& termdag() const { return *m_dag; }
    size_t size() const { return m_raw.size(); }
    //! The raw proof at `id`; an id outside the table is a broken invariant.
    const RawProof& get(RawProofId id) const;
    //! The term last parsed into `id`.
    TermId term_of(RawProofId id) const;

    //! The raw proof of the proof term `term` (memoised per term).
    RawProofId parse_proof_term(TermId term);
    //! The proofs of a PCons/PNil list term, in order.
    std::vector<RawProofId> parse_proof_list(TermId term);

private:
    struct Hash {
        const std::vector<RawProof>* raw;
        size_t operator()(RawProofId id) const { return absl::Hash<RawProof>()((*raw)[id.index()]); }
    };
    struct Eq {
        const std::vector<RawProof>* raw;
        bool operator()(RawProofId a, RawProofId b) const { return (*raw)[a.index()] == (*raw)[b.index()]; }
    };
    const std::string& head(EncodingName n) const { return m_names[static_cast<size_t>(n)]; }
    //! Checks the shape of one proof node and appends its proof children, left
    //! to right, to `todo`.
    void expand(TermId term, std::vector<TermId>& todo);
    //! Builds the raw proof of a node whose proof children are all parsed.
    RawProofId finish(TermId term);
    //! The elements of a proof list; with `todo`, the unparsed ones are queued.
    std::vector<TermId> list_elements(TermId term) const;
    RawProofId intern(RawProof proof);

    const TermDag* m_dag;
    Names m_names;
    std::vector<RawProof> m_raw;
    //! Ids of m_raw, hashed and compared by the raw proof they name.
    FlatHashSet<RawProofId, Hash, Eq> m_index;
    FlatHashMap<TermId, RawProofId> m_by_term;
    std::vector<TermId> m_term_of;
};

//! The unwrapped child of an (Ast t) wrapper application.
TermId unwrap_ast(const TermDag& dag, TermId term);

//! A stored proof's step. Fields as in RawProof, with ProofIds:
//!   Rule: name, premises (one per body fact), substitution
//!   Merge: name (function), first (old), second (new)
//!   Trans: first, second   Sym, ContainerNormalize: first   Congr: first (base), index, second (child)
struct ProofKind {
    ProofStep step = ProofStep::Fiat;
    std::string name;
    std::vector<ProofId> premises;
    FlatHashMap<std::string, TermId> substitution;
    ProofId first, second;
    uint64_t index = 0;
};

//! A stored proof: `kind` proves lhs = rhs (terms of the store's TermDag).
struct Proof {
    ProofKind kind;
    TermId lhs = 0;
    TermId rhs = 0;
};

//! Validated proofs with the terms they mention. Moved as a whole.
struct ProofStore {
    TermDag termdag;
    DenseIdMap<ProofId, Proof> proofs;
    //! Raw proofs already validated into this store. Raw proofs are
    //! hash-consed by their table, so the raw id stands for its content; a
    //! store therefore takes the raw proofs of one table only (`source`).
    DenseIdMap<RawProofId, ProofId> converted;
    const RawProofTable* source = nullptr;
    //! Container constructor name ("set-of", ...) to the function building the
    //! container's normalised term from its children.
    FlatHashMap<std::string, ValidatorRef> container_normalizers;

    //! The proof at `id`; an empty or missing slot is a broken invariant.
    const Proof& get(ProofId id) const;
    ProofId push_proof(Proof proof) { return proofs.push(std::move(proof)); }
    bool reflexive(ProofId id) const {
        const Proof& p = get(id);
        return p.lhs == p.rhs;
    }
};

//! The normalised form of `term`: the container normaliser of its head applied
//! to its children, or `term` itself when there is none or it declines.
TermId normalize_term(TermDag& dag, const FlatHashMap<std::string, ValidatorRef>& normalizers, TermId term);

//! The application `term` with child `index` replaced by `child`; a term that
//! is no application or has no such child is a broken invariant.
TermId replace_child(ProofStore& store, TermId term, uint64_t index, TermId child);

//! The application (= lhs rhs).
TermId equation_term(TermDag& dag, TermId lhs, TermId rhs);

//! Appends the sub-proofs of a stored proof to `out`, left to right.
void sub_proofs(const Proof& p, std::vector<ProofId>& out);

//! The output term of proof `id`, built in `out`, which must hold the store's
//! terms under the same ids. `memo` maps converted proofs to their terms, so a
//! shared sub-proof becomes one shared subterm.
TermId proof_to_term(const ProofStore& store, TermDag& out, ProofId id, FlatHashMap<ProofId, TermId>& memo);

//! One local simplification of proof `id`: the id that replaces it (`id`
//! itself when nothing applies). A symmetric transitivity is pushed inwards,
//! overwriting slot `id`.
ProofId simplify_step(ProofStore& store, ProofId id);

//! Simplifies the sub-proofs of `id` bottom-up (rewriting their users' slots
//! and equations), then applies `simplify_step` until it settles. Returns the
//! id of a proof of the same equation.
ProofId simplify_proof(ProofStore& store, ProofId id);

}  // namespace tovelin::zarnic::core
