// engine_rules/detection/detection_engine.h - the engine of one detection run,
// before and after the model is loaded into it.
//
// A run makes a fresh engine (new_detection_egraph), loads the model's facts
// and one constraint source per constraint into it (the model's part), and
// then runs the detection (run_detection): the propagation rules, the
// relations of every requested hint kind, the schedule and the read-back of
// hint_detected. Each engine serves one run and is dropped after it; the
// hints that come back refer to nothing in it. The compile's runs copy an
// engine declared once per process (planned_detection_declaration) that holds
// the propagation and hint rules already; they load the model after them and
// run run_declared_detection.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/result.h"
#include "engine_rules/detection/detected_hints.h"
#include "common/hint_kind.h"
#include "ast/zarnic_conversion_error.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::engine {

//! Declares, on an engine with the detection vocabulary, the typing
//! declarations, the fact relations and rules, the sign relations, the rule
//! sets BOUND_ANALYSIS, CONSTANT_FOLDING, BASIC_ALGEBRAIC_RULES and
//! SHAPE_COMPUTATION, and the detection relations, in this order. The first
//! failure is returned.
Result<void, ZarnicConversionError> declare_detection_rules(zarnic::core::EGraph& egraph);

//! declare_detection_rules (the typing and bound rule sets among them, which
//! the detection schedule never runs: only their functions and relations take
//! part), then the rules of the rule sets the schedule runs planned, so that
//! copies of the engine run them without planning them again, and the rules it
//! runs through its scheduler instrumented for the schedule's scheduler and
//! planned, so that copies do not make or plan them again.
Result<void, ZarnicConversionError> declare_planned_detection_rules(zarnic::core::EGraph& egraph);

//! A new engine with the detection vocabulary and declare_detection_rules.
Result<zarnic::core::OwnedEGraph, ZarnicConversionError> new_detection_egraph();

//! Adds the run report of every output that carries one to `report`.
void merge_run_reports(const std::vector<zarnic::core::CommandOutput>& outputs, zarnic::core::RunReport& report);

//! Adds the propagation rules and, for every kind in `hints` (one-hot before
//! SOS1, whatever the order they were asked in), its relations and rules:
//! what a run declares on top of the model's facts before its schedule. None
//! of it depends on the model.
Result<void, ZarnicConversionError> declare_run_rules(zarnic::core::EGraph& egraph, HintKindSet hints);

using PlannedDetectionDeclaration = Result<void, ZarnicConversionError> (*)(zarnic::core::EGraph& egraph);

//! The declaration of the engine that runs looking for `hints` copy:
//! declare_detection_rules and declare_run_rules(hints), their rules planned
//! as declare_planned_detection_rules plans its own. One
//! function per set of kinds, so that an engine kept per declaration serves
//! every run of that set.
PlannedDetectionDeclaration planned_detection_declaration(HintKindSet hints);

//! declare_run_rules for the requested kinds, then run_declared_detection.
Result<DetectedHints, ZarnicConversionError> run_detection(zarnic::core::EGraph& egraph,
                                                           const ConstraintDetectionOptions& options,
                                                           zarnic::core::RunReport* report = nullptr);

//! The budget of a detection run (rows and time, zarnic/core/run_budget.h),
//! whatever the settings: linear in the rows that the engine holds once the
//! model is loaded, from a floor that leaves small models room. The algebraic
//! rules, which run under the back-off scheduler, make new terms in every
//! pass, the more the more terms there are, so that only a bound on the
//! engine's size keeps every number of passes, match limit and ban length
//! from running until memory runs out: past it they stop, and the passes go
//! on with the other rule sets, which only derive facts about the terms
//! there, until a pass changes nothing; the hints are those found by then.
//! The time bound ends a run whose steps grow slow without growing the engine.
inline constexpr uint64_t kDetectionBudgetMinRows = uint64_t(1) << 20;
inline constexpr uint64_t kDetectionBudgetRowsPerLoadedRow = 256;
inline constexpr std::chrono::steady_clock::duration kDetectionBudgetMinTime = std::chrono::seconds(10);
inline constexpr std::chrono::steady_clock::duration kDetectionBudgetTimePerLoadedRow = std::chrono::microseconds(100);

//! Gives an engine that holds the model's facts the budget above, from now
//! (zarnic/core/run_budget.h).
void set_detection_run_budget(zarnic::core::EGraph& egraph);

//! How the hints of a run are read back: their terms all built by the run
//! (the hints then refer to nothing of the engine), or built a block at a
//! time as they are pulled, by a caller that pulls every hint it wants
//! while the engine stands unchanged.
enum class HintReadOut : uint8_t { Whole, AsPulled };

//! Runs the detection schedule under the back-off scheduler "bo" on an engine
//! that holds declare_run_rules(options.hints) and the model's facts, and
//! reads back at most `max_hints` hints. The reports of the schedule and the
//! read-back are added to `report` when one is given; nothing is written.
Result<DetectedHints, ZarnicConversionError> run_declared_detection(zarnic::core::EGraph& egraph,
                                                                    const ConstraintDetectionOptions& options,
                                                                    zarnic::core::RunReport* report = nullptr,
                                                                    HintReadOut read_out = HintReadOut::Whole);

}  // namespace tovelin::engine
