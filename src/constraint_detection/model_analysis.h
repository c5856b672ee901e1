// constraint_detection/model_analysis.h - a problem's declarations as facts of a detection engine.
//
// Every decision variable, placeholder and named expression becomes what the
// detection rules reason from: its type (type_of of its name), the length of
// each axis of an array variable (a rewrite of len_at in MODEL_ANALYSIS), the
// bounds of each variable (have facts of comparisons, or rules in
// MODEL_ANALYSIS that assert them for every element of an array or dictionary
// variable that the engine comes to know), and the definition of each named
// expression, united with its name.
#pragma once

#include "common/result.h"
#include "constraint_detection/constraint_sources.h"
#include "model/problem/detection_error.h"
#include "model/problem/problem.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::detection {

//! Loads the facts of the problem's namespace into `egraph` (whose vocabulary
//! and typing, fact and detection declarations exist). `env` has every
//! declared name reserved; each conversion gets a copy. A NaN bound, a lower
//! bound of +inf or an upper bound of -inf is a ModelError
//! (InvalidNonFiniteBound); an engine error a ZarnicError. What ran before a
//! failure stays. A declaration whose terms pass the conversion bound is left
//! out of the facts.
Result<void, ConstraintDetectionError> build_model_analysis_program(const model::Problem& problem,
                                                                    zarnic::core::EGraph& egraph,
                                                                    const engine::NamingEnv& env,
                                                                    TypeAssertionTable& table);

//! Whether the facts of the declarations run as few batches as the rules
//! between them allow (the default), or each as a batch of its own, which
//! loads the same rows and ids (for checks of that); returns the setting before.
bool set_declaration_facts_batched(bool on);

}  // namespace tovelin::detection
