// engine_rules/detection/detection_rules.h - what the detection rules share:
// their relations and rule sets, the propagation rules that prepare hint
// detection, and the one schedule that a detection run executes.
//
// The rules communicate only through the engine:
//   hint_detected (ConstraintHint)              a detected hint, read back at the end
//   constraint_sources (Expr) -> ConstraintSources
//                                               the constraints a comparison stems from;
//                                               two values for one comparison are united
//   sum_of_vars (Expr) -> Variables             the variables a plain sum adds up
//   all_binary_vars (Variables)                 every variable of the set is binary
//   set_like_of (Type Type)                     a collection type and its element type
//   partial_sos1_candidate (Variables Variables) -> ConstraintInstances
//                                               SOS1 only: the big-M constraints that tie
//                                               bounded variables to binary ones
// The per-family source rules go into CONSTRAINT_PROPAGATION, everything else
// into DETECTION_PREDICATES.
//
// Every builder runs one engine command per declaration or rule and stops at
// the first refusal, returned as `ZarnicError`; what it declared before stays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.h"
#include "common/hint_kind.h"
#include "engine_rules/schedule_plan.h"
#include "ast/zarnic_conversion_error.h"

namespace tovelin::zarnic::core {
class EGraph;
}

namespace tovelin::engine {

inline constexpr std::string_view kConstraintPropagationRuleset = "CONSTRAINT_PROPAGATION";
inline constexpr std::string_view kDetectionPredicatesRuleset = "DETECTION_PREDICATES";
//! Filled by the model's analysis program (the facts of the model's declarations).
inline constexpr std::string_view kModelAnalysisRuleset = "MODEL_ANALYSIS";

inline constexpr std::string_view kHintDetected = "hint_detected";
inline constexpr std::string_view kConstraintSources = "constraint_sources";
inline constexpr std::string_view kSumOfVars = "sum_of_vars";
inline constexpr std::string_view kAllBinaryVars = "all_binary_vars";
inline constexpr std::string_view kSetLikeOf = "set_like_of";
inline constexpr std::string_view kPartialSos1Candidate = "partial_sos1_candidate";

//! The sorts of the detection types, as the vocabulary declares them.
inline constexpr std::string_view kConstraintHintSort = "ConstraintHint";
inline constexpr std::string_view kConstraintSourcesSort = "ConstraintSources";
inline constexpr std::string_view kConstraintInstancesSort = "ConstraintInstances";
inline constexpr std::string_view kVariablesSort = "Variables";

//! Makes sure of CONSTRAINT_PROPAGATION and DETECTION_PREDICATES, then declares
//! hint_detected, constraint_sources (merge: set-union), sum_of_vars (merge:
//! the new value), all_binary_vars and set_like_of, in this order. Needs the
//! detection vocabulary.
Result<void, ZarnicConversionError> declare_detection_relations(zarnic::core::EGraph& egraph);

//! What one hint kind needs on top: nothing for one-hot; for SOS1
//! partial_sos1_candidate, which keeps its first value (the same variables
//! can be tied by several equal big-M constraints, say one stated twice under
//! two names; the first instance set found stands, where a function without a
//! merge would stop the whole run at the second one).
Result<void, ZarnicConversionError> declare_hint_relations(zarnic::core::EGraph& egraph, HintKind kind);

//! Adds to DETECTION_PREDICATES the fifteen propagation rules and the rewrite
//! of a condition-free family over one variable into that variable's stream:
//! constraints become `have` facts, collection types are set-like over their
//! elements, plain sums of global decision variables get their `sum_of_vars`,
//! and sets of binary decision variables get `all_binary_vars`. Needs the
//! detection relations and the typing and fact declarations.
Result<void, ZarnicConversionError> add_constraint_propagation_rules(zarnic::core::EGraph& egraph);

//! Adds the rules that report hints of one kind to DETECTION_PREDICATES, after
//! declare_hint_relations for that kind. One-hot: a sum of binary variables
//! equal to 1 (one-hot-rule). SOS1: a sum of binary variables at most 1
//! (sos1-binary), and the same hint with bounded variables in place of the
//! binary ones when each binary variable x has a constraint c <= M * x with
//! 0 <= c and c <= M known; the big-M constraints are gathered leaf by leaf
//! along the binary variable set in partial_sos1_candidate (single and
//! subscripted variables, unions and families) and joined to the binary hint
//! (sos1-from-candidate).
Result<void, ZarnicConversionError> add_hint_rules(zarnic::core::EGraph& egraph, HintKind kind);

//! The schedule of a detection run:
//!   (let-scheduler <scheduler> (back-off ...))
//!   (saturate (run universe_rules)) (saturate (run MODEL_ANALYSIS)) (saturate (run SHAPE_COMPUTATION))
//!   (repeat N L), or (saturate L) without `max_iter`
//! with L = (seq (saturate universe_rules) (saturate MODEL_ANALYSIS) (saturate propagation)
//!               (saturate CONSTRAINT_PROPAGATION) (saturate CONSTANT_FOLDING)
//!               (run-with <scheduler> BASIC_ALGEBRAIC_RULES) (run DETECTION_PREDICATES)).
//! N is `max_iter`. Either loop stops once a pass changes nothing while no
//! rule is banned. The algebraic rules make new terms in every pass, so
//! without `max_iter` it is the run's budget (set_detection_run_budget,
//! detection_engine.h) that ends their growth: past it their step is refused
//! and reports no change, and the passes go on until the other rule sets
//! change nothing.
SchedulePlan build_detection_schedule(std::string_view scheduler, const BackOffSettings& settings,
                                      std::optional<uint64_t> max_iter);

//! Every rule set that build_detection_schedule runs as declared (not through
//! its scheduler, which runs instrumented copies of the rules), each once, in
//! the order the schedule first reaches them.
std::span<const std::string_view> detection_schedule_rulesets();

//! Every rule set that build_detection_schedule runs through its scheduler.
std::span<const std::string_view> detection_scheduled_rulesets();

}  // namespace tovelin::engine
