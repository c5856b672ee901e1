// constraint_detection/detect.h - finding one-hot and SOS1 structures among a problem's constraints.
//
// One call runs its own detection engine, a copy of one declared (and its
// rules planned) once per process with the typing, fact and simplification
// rules; into the copy go the model's facts (model_analysis.h), every constraint
// as a constraint source (constraint_sources.h), the types the conversions
// recorded, the propagation rules and the rules of the requested hint kinds,
// one bounded schedule and the read-back of hint_detected. The engine lives
// only inside the call; the hints that come back hold nothing of it and are
// decoded as the caller pulls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/functional/function_ref.h>

#include "common/result.h"
#include "model/problem/detection_error.h"
#include "engine_rules/detection/detected_hints.h"
#include "common/hint_kind.h"
#include "model/problem/problem.h"

namespace tovelin::zarnic::core {
struct RunReport;
}  // namespace tovelin::zarnic::core

namespace tovelin::detection {

using engine::ConstraintDetectionOptions;
using engine::DetectedHints;

//! The hints detected in `problem` under `options`, in the engine's row order
//! of hint_detected (at most `max_hints` rows). With `report_path` set, the
//! run report of the constraint sources, the type facts, the schedule and the
//! read-back is written there as JSON (an internal failure when it cannot be).
Result<DetectedHints, ConstraintDetectionError> detect_constraint_hints(const model::Problem& problem,
                                                                        ConstraintDetectionOptions options);

//! What one detection run leaves once its engine is gone: every hint it
//! read back, and its run report when the options name a report path (kept,
//! not written: whoever asked writes it with write_detection_report).
struct DetectionFindings {
    std::vector<engine::ConstraintHint> hints;
    std::unique_ptr<zarnic::core::RunReport> report;

    DetectionFindings();
    DetectionFindings(DetectionFindings&&) noexcept;
    DetectionFindings& operator=(DetectionFindings&&) noexcept;
    ~DetectionFindings();
};

using Findings = Result<DetectionFindings, ConstraintDetectionError>;

//! The run of detect_constraint_hints with every hint read out and decoded
//! (in the same order) and handed to `publish`, or its failure, while the
//! engine still stands; the engine is torn down after `publish` returns and
//! before this does (an exception the run raises comes out unpublished). It
//! reads only `problem` and `options`, and nothing of Python: it may run on
//! a thread of its own while the caller works on, and the caller may take
//! the findings before the teardown.
void find_constraint_hints(const model::Problem& problem, const ConstraintDetectionOptions& options,
                           absl::FunctionRef<void(Findings)> publish);
//! The same, the hints decoded into `hints` (empty, and untouched by the
//! caller until `publish`), which gets room for every row of the listing
//! first, so that a hint decoded never moves: after each chunk of them
//! (hint_handover_chunk) `decoded` is given those decoded so far, which the
//! caller may read meanwhile (and not after an exception this raises). The
//! findings `publish` gets hold that list, moved.
void find_constraint_hints(const model::Problem& problem, const ConstraintDetectionOptions& options,
                           absl::FunctionRef<void(Findings)> publish, std::vector<engine::ConstraintHint>& hints,
                           absl::FunctionRef<void(std::span<const engine::ConstraintHint>)> decoded);
//! How many hints make one chunk for find_constraint_hints's `decoded`; 0
//! for none (the hints are handed over with the findings only). Returns the
//! setting before (checks compare chunks of a few hints with none).
size_t set_hint_handover_chunk(size_t hints);
size_t hint_handover_chunk();

//! The same, the findings returned once the engine is gone.
Findings find_constraint_hints(const model::Problem& problem, const ConstraintDetectionOptions& options);

//! Writes the report of `findings` to `options.report_path`, as
//! detect_constraint_hints does (an internal failure when it cannot be);
//! nothing when the options name no path.
void write_detection_report(const DetectionFindings& findings, const ConstraintDetectionOptions& options);

//! Begins declaring, on a thread of its own, the engine that runs under the
//! default hint kinds copy (nothing once it is declared or under way), so
//! that the first detecting compile of the process finds it ready or nearly
//! so; the caller goes on meanwhile. Whatever goes wrong there is met again,
//! and reported, by the run that needs the engine. The owner of the process
//! calls stop_declaring_ahead before it exits.
void declare_engine_ahead();
//! Waits for the declaration that declare_engine_ahead began, if any.
void finish_declaring_ahead();
//! Stops that declaration at its next step and waits for it (nothing of it
//! is kept): what the owner of a process that ends calls.
void stop_declaring_ahead();
//! Whether declare_engine_ahead declares anything from now on (on by
//! default; checks compare the first compiles of processes with and without);
//! returns the setting before. Turned off, the process is as one that never
//! declared ahead: a declaration under way is waited for, and the engines
//! kept are dropped.
bool set_declaring_ahead(bool on);

//! Copies, while declaring ahead is on, the engine that runs under `hints`
//! for the next run to take, when that engine is kept and has no copy
//! waiting: for a search whose outcome is handed over and whose engine is
//! gone, so that the next detecting compile finds its engine made.
void keep_engine_copy(engine::HintKindSet hints);

//! The detection runs this process has begun (each call above and below
//! makes one), for checks that a compile searched or reused what an earlier
//! one found.
uint64_t detection_runs();

//! The size of the engine that detect_constraint_hints runs: the rows of all
//! its functions and relations once the schedule has run (for measurements;
//! the run is the same, its hints are dropped).
Result<size_t, ConstraintDetectionError> detection_egraph_rows(const model::Problem& problem,
                                                               ConstraintDetectionOptions options);

//! One function or relation of a detection engine after its schedule: its
//! name, its rows, a digest of those rows (keys and output in storage
//! order, with their subsume flags; timestamps left out), and a digest that
//! ignores the row order and which ids the e-classes got (two runs whose
//! engines differ only by a renumbering of ids share it).
struct EngineTableDigest {
    std::string name;
    size_t rows = 0;
    uint64_t digest = 0;
    uint64_t canonical = 0;
};

//! Every table of the engine that detect_constraint_hints runs (hidden ones
//! too), in declaration order, once the schedule has run: two runs that
//! fill their engines alike give equal lists (for measurements and checks).
Result<std::vector<EngineTableDigest>, ConstraintDetectionError> detection_egraph_tables(
    const model::Problem& problem, ConstraintDetectionOptions options);

}  // namespace tovelin::detection
