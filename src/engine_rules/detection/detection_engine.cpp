// engine_rules/detection/detection_engine.cpp - making and running the engine
// of one detection run.
#include "engine_rules/detection/detection_engine.h"

#include <utility>

#include "engine_rules/detection/detection_rules.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/algebraic_rules.h"
#include "engine_rules/rules/bound_rules.h"
#include "engine_rules/rules/constant_folding.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/shape_rules.h"
#include "engine_rules/rules/sign_relations.h"
#include "engine_rules/rules/typing_rules.h"

namespace tovelin::engine {

Result<zarnic::core::EGraph, ZarnicConversionError> new_detection_egraph() {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    if (!made.ok()) return Err(std::move(made).error());
    zarnic::core::EGraph egraph = std::move(made).value();
    using Declare = Result<void, ZarnicConversionError> (*)(zarnic::core::EGraph&);
    constexpr Declare steps[] = {declare_typing_rules,   declare_fact_relations, declare_fact_rules,
                                 declare_sign_relations, bound_analysis_rules,   constant_folding_rules,
                                 basic_algebraic_rules,  shape_computation_rules, declare_detection_relations};
    for (Declare step : steps) {
        if (auto r = step(egraph); !r.ok()) return Err(std::move(r).error());
    }
    return egraph;
}

Result<DetectedHints, ZarnicConversionError> run_detection(zarnic::core::EGraph& egraph,
                                                           const ConstraintDetectionOptions& options) {
    if (auto r = add_constraint_propagation_rules(egraph); !r.ok()) return Err(std::move(r).error());
    for (HintKind kind : {HintKind::OneHot, HintKind::Sos1}) {
        if (!options.hints.contains(kind)) continue;
        if (auto r = declare_hint_relations(egraph, kind); !r.ok()) return Err(std::move(r).error());
        if (auto r = add_hint_rules(egraph, kind); !r.ok()) return Err(std::move(r).error());
    }
    // The model's analysis fills this rule set; a model without facts leaves it empty.
    if (auto r = command_done(add_ruleset_if_absent(egraph, kModelAnalysisRuleset)); !r.ok())
        return Err(std::move(r).error());
    const SchedulePlan schedule =
        build_detection_schedule("bo", BackOffSettings{options.match_limit, options.ban_length}, options.max_iter);
    if (auto r = command_done(run_schedule_command(egraph, schedule)); !r.ok()) return Err(std::move(r).error());
    auto printed = print_detected_hints(egraph, options.max_hints);
    if (!printed.ok()) return Err(ZarnicConversionError::from(std::move(printed).error()));
    return DetectedHints(std::move(printed).value());
}

}  // namespace tovelin::engine
