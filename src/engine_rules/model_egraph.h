// engine_rules/model_egraph.h - the engines of the rule-based analyses, with
// the program's vocabulary declared.
//
// Every analysis that runs rules (constraint detection, the simplification of
// comprehensions, the refinement before LaTeX printing) starts from a fresh
// engine made here: the experimental engine, the finite-float sort, then every
// sort, constructor, list form, cost table, universe relation and universe
// rule of the analysis's vocabulary. Each call gives an independent engine that
// the caller owns; no rule set of the callers exists in it yet.
//
// An engine that the library runs on behalf of a caller (not one a caller
// hands in) is held in an `EngineGuard` from its making on, so that running out
// of memory inside it reaches the caller as std::bad_alloc and leaves the
// process usable.
#pragma once

#include <cstddef>
#include <exception>
#include <utility>

#include <absl/functional/function_ref.h>

#include "common/result.h"
#include "engine_rules/vocabulary/catalogue.h"
#include "ast/zarnic_conversion_error.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::engine {

struct PlainExt;              // engine_rules/terms/tv_expr.h
struct ConstraintDetection;  // engine_rules/terms/tv_expr.h

//! The vocabulary whose engines hold the terms of extension X
//! (`ExtensionVocabulary<X>::value`); the LaTeX extension names its own
//! (latex/context.h).
template <typename X>
struct ExtensionVocabulary;
template <>
struct ExtensionVocabulary<PlainExt> {
    static constexpr Vocabulary value = Vocabulary::ConstraintDetection;
};
template <>
struct ExtensionVocabulary<ConstraintDetection> {
    static constexpr Vocabulary value = Vocabulary::ConstraintDetection;
};

//! The catalogue of a vocabulary, built once per process and then shared
//! (it is derived from constant declarations).
const Result<VocabularyCatalogue, ZarnicConversionError>& model_catalogue(Vocabulary v);

//! Runs the declaration steps of `v` in order (vocabulary_steps.h). The first
//! failure is returned unchanged; what the earlier steps declared stays.
Result<void, ZarnicConversionError> declare_vocabulary(zarnic::core::EGraph& egraph, Vocabulary v);

//! The worker threads of the model engines made from now on: 1 (the default)
//! for none, else a pool of that many for their large steps, with the same
//! results. A copy of a kept engine (EngineGuard::declared) has the threads of
//! the engine it copies. Test builds switch a pool on to check the analyses.
void set_model_engine_threads(size_t threads);
size_t model_engine_threads();

//! A new experimental engine with the finite-float sort and the vocabulary of
//! `v`. On failure the partly declared engine is dropped.
Result<zarnic::core::OwnedEGraph, ZarnicConversionError> new_model_egraph(Vocabulary v);

//! Declarations made on a fresh model engine (rule sets, relations).
using EngineDeclaration = Result<void, ZarnicConversionError> (*)(zarnic::core::EGraph& egraph);

//! Owns an engine and does all work on it through `run`. An allocation that
//! fails inside the engine leaves its tables whole, but can leave what the
//! engine was storing half stored (zarnic/database/container_values.h). So when
//! an allocation failure passes through `run`, the engine is released at once
//! (giving its memory back) and the failure goes on to the caller (the Python
//! boundary raises MemoryError); after that the guard holds nothing and must
//! not run again. Any other exception leaves the engine usable.
class EngineGuard {
public:
    //! A fresh engine made by `new_model_egraph`, then held by the guard (an
    //! allocation failure while it is made drops it before it is returned).
    static Result<EngineGuard, ZarnicConversionError> model(Vocabulary v);

    //! A copy of the engine of `v` with what `declare` declares. The first
    //! call for (v, declare) declares that engine and keeps it for the
    //! process; every call gets a copy: declaring a vocabulary and its rules
    //! costs far more than copying the result. A failed declaration is
    //! returned and nothing is kept. Calls from several threads take turns.
    static Result<EngineGuard, ZarnicConversionError> declared(Vocabulary v, EngineDeclaration declare);

    //! Begins declaring the engine that `declared(v, declare)` keeps, on a
    //! thread of its own, so that the caller's work goes on meanwhile (the
    //! thread also makes the copy that the first `declared` takes); nothing
    //! when that engine is kept already, is being declared, or no thread can
    //! be started. A later `declared` of it waits for that declaration instead
    //! of declaring the engine itself. Once the engine is kept, the thread
    //! makes the plans its rules leave for their first run (shared by every
    //! copy), until a `declared` takes a copy. The thread never checks for interrupts
    //! and reports nothing: when its declaration fails, nothing is kept, and
    //! the `declared` that needs the engine declares it on its own caller's
    //! thread and returns (or raises) that failure there.
    //! `around`, when given, is called on that thread with the declaration
    //! to run (to ready the thread's heap for it, say).
    using AheadWork = void (*)(absl::FunctionRef<void()> declaration);
    static void declare_ahead(Vocabulary v, EngineDeclaration declare, AheadWork around = nullptr);

    //! Makes the copy that the next `declared(v, declare)` takes instead of
    //! copying, when that engine is kept and has no such copy left (the
    //! first one, made ahead, taken): for a thread whose run has handed its
    //! outcome over, so that the next run of the engine does not wait for its
    //! copy. Nothing when the engine is not kept; when the copy cannot be
    //! made, the next run copies as before. Calls take turns with `declared`.
    static void keep_spare(Vocabulary v, EngineDeclaration declare);
    //! Whether the next `declared(v, declare)` takes a copy made already.
    static bool holds_spare(Vocabulary v, EngineDeclaration declare);

    //! Waits for every declaration begun by declare_ahead. The process does
    //! so before it forks (a child gets no thread of the parent), and its
    //! owner before it exits, while the catalogues are still there.
    static void finish_declaring_ahead();

    //! Stops every declaration begun by declare_ahead at its next poll (a
    //! declaration polls between its steps), and waits for them: what a
    //! stopped one declared is not kept. For a process that ends.
    static void stop_declaring_ahead();

    //! Waits for every declaration begun by declare_ahead and drops every
    //! engine kept, so that the next `declared` declares its engine anew (for
    //! checks that compare a process's first declaration with and without one
    //! ahead). Copies made before stay whole.
    static void forget_declared();

    explicit EngineGuard(zarnic::core::OwnedEGraph egraph);
    EngineGuard(EngineGuard&& other) noexcept = default;
    EngineGuard& operator=(EngineGuard&&) = delete;
    ~EngineGuard();

    //! `work(engine)`'s result; its exceptions pass through.
    template <typename F>
    decltype(auto) run(F&& work) {
        try {
            return std::forward<F>(work)(*m_engine);
        } catch (const std::exception& e) {
            release_after(e);
            throw;
        }
    }

private:
    //! Releases the engine if `e` is an allocation failure.
    void release_after(const std::exception& e) noexcept;

    zarnic::core::OwnedEGraph m_engine;
};

}  // namespace tovelin::engine
