// engine_rules/detection/detection_engine.cpp - making and running the engine
// of one detection run.
#include "engine_rules/detection/detection_engine.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/free_memory.h"
#include "common/interrupt.h"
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
#include "zarnic/core/run_budget.h"

namespace tovelin::engine {

namespace {

using Declare = Result<void, ZarnicConversionError> (*)(zarnic::core::EGraph&);

Result<void, ZarnicConversionError> declare_each(zarnic::core::EGraph& egraph, std::span<const Declare> steps) {
    for (Declare step : steps) {
        // A declaration that its owner stops (a process that ends) ends here.
        poll_cancellation();
        if (auto r = step(egraph); !r.ok()) return Err(std::move(r).error());
    }
    return {};
}

}  // namespace

void set_detection_run_budget(zarnic::core::EGraph& egraph) {
    const uint64_t loaded = zarnic::core::database_rows(egraph);
    const uint64_t rows = std::max(kDetectionBudgetMinRows, loaded * kDetectionBudgetRowsPerLoadedRow);
    const std::chrono::steady_clock::duration time =
        std::max(kDetectionBudgetMinTime, kDetectionBudgetTimePerLoadedRow * static_cast<int64_t>(loaded));
    zarnic::core::set_run_budget(egraph, rows, std::chrono::steady_clock::now() + time);
}

Result<void, ZarnicConversionError> declare_detection_rules(zarnic::core::EGraph& egraph) {
    constexpr Declare steps[] = {declare_typing_rules,   declare_fact_relations, declare_fact_rules,
                                 declare_sign_relations, bound_analysis_rules,   exact_constant_folding_rules,
                                 basic_algebraic_rules,  shape_computation_rules, declare_detection_relations};
    return declare_each(egraph, steps);
}

namespace {

//! Plans the rules of the rule sets the schedule runs as declared so far, and
//! instruments and plans those it runs through its scheduler.
Result<void, ZarnicConversionError> plan_declared_detection_rules(zarnic::core::EGraph& egraph) {
    // Only the rule sets the schedule runs as declared are planned; the
    // algebraic rules run through the schedule's scheduler alone, whose
    // instrumented copies of them are made and planned here once, over the
    // empty tables, so that no run makes or plans them again and every run
    // of the process joins them alike, whatever problems ran before. The
    // model's analysis rule set is made by each run.
    std::vector<std::string_view> scheduled;
    for (std::string_view ruleset : detection_schedule_rulesets()) {
        if (zarnic::core::has_ruleset(egraph, ruleset)) scheduled.push_back(ruleset);
    }
    poll_cancellation();
    if (auto r = zarnic::core::compile_rules(egraph, scheduled); !r.ok()) {
        return Err(ZarnicConversionError::from(std::move(r).error()));
    }
    poll_cancellation();
    if (auto r = zarnic::core::prepare_scheduled_rules(egraph, detection_scheduled_rulesets()); !r.ok()) {
        return Err(ZarnicConversionError::from(std::move(r).error()));
    }
    // The decompositions and variants' plans that planning leaves for the
    // first run are made by the declaration ahead once it has kept the engine
    // (EngineGuard::declare_ahead), or else by the runs that need them.
    return {};
}

}  // namespace

Result<void, ZarnicConversionError> declare_planned_detection_rules(zarnic::core::EGraph& egraph) {
    if (auto r = declare_detection_rules(egraph); !r.ok()) return r;
    return plan_declared_detection_rules(egraph);
}

Result<zarnic::core::OwnedEGraph, ZarnicConversionError> new_detection_egraph() {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    if (!made.ok()) return Err(std::move(made).error());
    zarnic::core::OwnedEGraph egraph = std::move(made).value();
    if (auto r = declare_detection_rules(*egraph); !r.ok()) return Err(std::move(r).error());
    return egraph;
}

void merge_run_reports(const std::vector<zarnic::core::CommandOutput>& outputs, zarnic::core::RunReport& report) {
    using Kind = zarnic::core::CommandOutput::Kind;
    for (const zarnic::core::CommandOutput& out : outputs) {
        if (out.kind == Kind::OverallReport || out.kind == Kind::ScheduleReport) report.merge(out.report);
    }
}

Result<void, ZarnicConversionError> declare_run_rules(zarnic::core::EGraph& egraph, HintKindSet hints) {
    if (auto r = add_constraint_propagation_rules(egraph); !r.ok()) return Err(std::move(r).error());
    for (HintKind kind : {HintKind::OneHot, HintKind::Sos1}) {
        if (!hints.contains(kind)) continue;
        if (auto r = declare_hint_relations(egraph, kind); !r.ok()) return Err(std::move(r).error());
        if (auto r = add_hint_rules(egraph, kind); !r.ok()) return Err(std::move(r).error());
    }
    return {};
}

namespace {

//! declare_detection_rules and the run rules of the hint kinds whose bits
//! `Kinds` holds (bit i: the i-th HintKind), then every rule the schedule runs
//! planned: the run rules too, which every run would otherwise lower and plan
//! again in its copy.
template <unsigned Kinds>
Result<void, ZarnicConversionError> declare_planned_detection_engine(zarnic::core::EGraph& egraph) {
    if (auto r = declare_detection_rules(egraph); !r.ok()) return r;
    HintKindSet hints;
    for (HintKind kind : {HintKind::OneHot, HintKind::Sos1}) {
        if ((Kinds & (1u << static_cast<unsigned>(kind))) != 0) hints.insert(kind);
    }
    poll_cancellation();
    if (auto r = declare_run_rules(egraph, hints); !r.ok()) return r;
    return plan_declared_detection_rules(egraph);
}

}  // namespace

PlannedDetectionDeclaration planned_detection_declaration(HintKindSet hints) {
    static constexpr PlannedDetectionDeclaration kByKinds[] = {
        &declare_planned_detection_engine<0>, &declare_planned_detection_engine<1>,
        &declare_planned_detection_engine<2>, &declare_planned_detection_engine<3>};
    unsigned kinds = 0;
    for (HintKind kind : {HintKind::OneHot, HintKind::Sos1}) {
        if (hints.contains(kind)) kinds |= 1u << static_cast<unsigned>(kind);
    }
    return kByKinds[kinds];
}

Result<DetectedHints, ZarnicConversionError> run_detection(zarnic::core::EGraph& egraph,
                                                           const ConstraintDetectionOptions& options,
                                                           zarnic::core::RunReport* report) {
    if (auto r = declare_run_rules(egraph, options.hints); !r.ok()) return Err(std::move(r).error());
    return run_declared_detection(egraph, options, report);
}

Result<DetectedHints, ZarnicConversionError> run_declared_detection(zarnic::core::EGraph& egraph,
                                                                    const ConstraintDetectionOptions& options,
                                                                    zarnic::core::RunReport* report,
                                                                    HintReadOut read_out) {
    // The model's analysis fills this rule set; a model without facts leaves it empty.
    if (auto r = command_done(add_ruleset_if_absent(egraph, kModelAnalysisRuleset)); !r.ok())
        return Err(std::move(r).error());
    set_detection_run_budget(egraph);
    const SchedulePlan schedule =
        build_detection_schedule("bo", BackOffSettings{options.match_limit, options.ban_length}, options.max_iter);
    EngineRunResult ran = run_schedule_command(egraph, schedule);
    if (!ran.ok()) return Err(ZarnicConversionError::from(std::move(ran).error()));
    if (report != nullptr) merge_run_reports(*ran, *report);
    // Reading the hints out builds their terms and the costs of the classes they reach.
    keep_heap_ahead();
    if (read_out == HintReadOut::AsPulled) {
        // The listing reports nothing: the rows are built as the caller reads them.
        auto listed = open_detected_hints(egraph, options.max_hints);
        if (!listed.ok()) return Err(ZarnicConversionError::from(std::move(listed).error()));
        return DetectedHints(std::move(listed).value());
    }
    auto printed = print_detected_hints(egraph, options.max_hints);
    if (!printed.ok()) return Err(ZarnicConversionError::from(std::move(printed).error()));
    if (report != nullptr) merge_run_reports(*printed, *report);
    return DetectedHints(std::move(printed).value());
}

}  // namespace tovelin::engine
