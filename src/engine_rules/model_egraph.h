// engine_rules/model_egraph.h - the engines of the rule-based analyses, with
// the program's vocabulary declared.
//
// Every analysis that runs rules (constraint detection, the simplification of
// comprehensions, the refinement before LaTeX printing) starts from a fresh
// engine made here: the experimental engine, the finite-float sort, then every
// sort, constructor, list form, cost table, universe relation and universe
// rule of the analysis's vocabulary. Each call gives an independent engine that
// the caller owns; no rule set of the callers exists in it yet.
#pragma once

#include "common/result.h"
#include "engine_rules/vocabulary/catalogue.h"
#include "engine_rules/zarnic_conversion_error.h"
#include "zarnic/core/egraph.h"

namespace tovelin::engine {

struct PlainExt;  // engine_rules/terms/tv_expr.h

//! The vocabulary whose engines hold the terms of extension X
//! (`ExtensionVocabulary<X>::value`); the LaTeX extension names its own
//! (latex/context.h).
template <typename X>
struct ExtensionVocabulary;
template <>
struct ExtensionVocabulary<PlainExt> {
    static constexpr Vocabulary value = Vocabulary::ConstraintDetection;
};

//! The catalogue of a vocabulary, built once per process and then shared
//! (it is derived from constant declarations).
const Result<VocabularyCatalogue, ZarnicConversionError>& model_catalogue(Vocabulary v);

//! Runs the declaration steps of `v` in order (vocabulary_steps.h). The first
//! failure is returned unchanged; what the earlier steps declared stays.
Result<void, ZarnicConversionError> declare_vocabulary(zarnic::core::EGraph& egraph, Vocabulary v);

//! A new experimental engine with the finite-float sort and the vocabulary of
//! `v`. On failure the partly declared engine is dropped.
Result<zarnic::core::EGraph, ZarnicConversionError> new_model_egraph(Vocabulary v);

}  // namespace tovelin::engine
