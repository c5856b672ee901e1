// zarnic/core/proofs/proof_checker.h - validating and checking proofs.
//
// Validation turns the raw proofs of a parsed proof term into stored proofs,
// computing the equation every step claims; a rule step recovers its variable
// substitution by matching the rule's body against the equations of its
// premise proofs. Validation trusts the engine that produced the proof: an
// inconsistency is a broken invariant (InternalError).
//
// The checker then recomputes every step from the program alone (its rules,
// merge expressions, top-level actions and primitive validators), evaluating
// expressions on terms of the store instead of in an e-graph, and reports a
// wrong proof as a ProofCheckError. Both walk the proof DAG on explicit stacks
// and visit each distinct proof once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/flat_hash.h"

#include "common/result.h"
#include "zarnic/core/proofs/proof_check_error.h"
#include "zarnic/core/proofs/proof_format.h"
#include "zarnic/core/resolved.h"

namespace tovelin::zarnic::core {

//! Variable name to its term.
using Substitution = FlatHashMap<std::string, TermId>;
//! Equalities (lhs, rhs) an evaluation establishes.
using EstablishedSet = FlatHashSet<std::pair<TermId, TermId>>;
//! The resolved program a proof is read against, in program order.
using ProofProgram = std::span<const ResolvedNCommand>;

template <typename T>
using CheckResult = Result<T, ProofCheckError>;

// ---- Evaluation on terms ----

//! A premise-side expression under `subst`, built in the store's TermDag.
CheckResult<TermId> eval_query_expr(ProofStore& store, std::string_view rule_name, const ResolvedExpr& e,
                                    const Substitution& subst);
//! An action-side expression; adds to `established` the reflexive pair of
//! every subterm of the result.
CheckResult<TermId> eval_action_expr(ProofStore& store, std::string_view rule_name, const ResolvedExpr& e,
                                     const Substitution& subst, EstablishedSet& established);
//! Runs `actions` in order, extending `subst` and `established`.
CheckResult<void> eval_actions(ProofStore& store, std::string_view rule_name, Substitution& subst,
                               std::span<const ResolvedAction> actions, EstablishedSet& established);
//! The merge expression of function `function` on the two outputs.
CheckResult<TermId> eval_merge(ProofStore& store, ProofProgram program, std::string_view function, TermId old_out,
                               TermId new_out, EstablishedSet& established);
//! The first place where `e` is not in proof normal form.
std::optional<ProofCheckError> find_normal_form_violation(const ResolvedExpr& e, std::string_view rule_name);

//! The term with its shared subterms bound by let lines (names t, t1, ...).
std::string term_to_let_string(const ProofStore& store, TermId term);
//! "x -> term, y -> term", entries by variable name.
std::string substitution_to_string(const ProofStore& store, const Substitution& subst);

// ---- Validation ----

//! The program's global bindings: its top-level actions evaluated in order.
CheckResult<Substitution> gather_globals(ProofProgram program, ProofStore& store);
//! Each global's place in the program: the position of the command that binds it.
FlatHashMap<std::string, size_t> global_positions(ProofProgram program);

//! Stores the proof of raw proof `id` and everything it rests on; returns its
//! id in the store. The store's TermDag holds the table's terms under the same
//! ids. A rule step's substitution leaves out the `globals` the rule reads
//! (those bound before the rule, by name).
ProofId validate_proof_term(ProofStore& store, ProofProgram program, const Substitution& globals,
                            const RawProofTable& table, RawProofId id);

//! Replaces every reference to a global in the store's terms and proofs by the
//! global's value.
CheckResult<void> remove_globals_from_proof(ProofStore& store, ProofProgram program);

// ---- Checking ----

//! The state of one checking run.
struct CheckContext {
    EstablishedSet established;
    Substitution globals;
    //! Each global's place in the program: the position of the command that binds it.
    FlatHashMap<std::string, size_t> declared_at;
    FlatHashMap<ProofId, std::pair<TermId, TermId>> memo;
    //! The program's functions and constructors: a term naming none of them
    //! (nor a global) is a value built by primitives, equal to itself by fiat.
    FlatHashSet<std::string> tables;
};

//! A context for `program`: rule names must be unique; the top-level actions
//! give the globals and the established equalities, with the terms the
//! top-level extracts make.
CheckResult<CheckContext> make_check_context(ProofStore& store, ProofProgram program);

//! The equation proof `id` proves, after checking it and all it rests on.
CheckResult<std::pair<TermId, TermId>> check_proof(ProofStore& store, ProofProgram program, CheckContext& ctx,
                                                   ProofId id);

}  // namespace tovelin::zarnic::core
