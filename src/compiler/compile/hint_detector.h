// compiler/compile/hint_detector.h - the detection step of problem assembly.
//
// DetectingConstraintHints runs constraint detection over the problem with
// its options, reads every detected hint in the order detection yields them
// and converts them into this compiler's VESK hints (hint_conversion.h). A
// detection failure becomes the compiler's ConstraintDetectionError with the
// detection's frames.
//
// Detection's engine reads only the model, so its search starts on a thread
// of its own as assembly begins and runs beside the rest of the assembly
// until the hints are needed; then the assembly waits for it (noticing
// interrupts meanwhile) and converts the hints on the calling thread, which
// alone touches the compiler: the search hands them over a chunk at a time
// as it reads them out, and each chunk is converted while the next is read.
// The search hands its hints over before it tears its engine down, and the
// assembly goes on meanwhile. Whatever the
// step reports (a detection error, an exception the search raised) is
// reported as a search run at the step would; an assembly that fails before
// the step stops the search and drops what it found.
//
// What a search finds depends only on the model and the options, never on
// the instance data: a DetectionMemo keeps the findings of one problem's
// last search, and a later compile of that problem in the same state and
// under the same options converts them again without searching. Neither do
// the forms that converting them types and lowers read the data: the memo
// keeps those too, for the compilers built from the problem's declarations
// in that state, which then only evaluate them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "compiler/compile/compiler.h"
#include "compiler/compile/hint_conversion.h"
#include "common/hint_kind.h"

namespace tovelin::detection {
struct DetectionFindings;
}  // namespace tovelin::detection

namespace tovelin::compiler {

//! The findings of the last successful search over one problem, with the
//! state of the problem and the options it ran under. The owner of the
//! problem names its states: a number that changes whenever the problem
//! does (declarations, constraints, objective, anything).
class DetectionMemo {
public:
    using Findings = std::shared_ptr<const detection::DetectionFindings>;
    //! The findings of a search, and the forms that converting them made
    //! for compilers of the problem's declarations in the search's state.
    struct Kept {
        Findings findings;
        std::shared_ptr<PreparedHints> prepared;
    };

    //! What is kept for `state` and `options`; null findings when there are none.
    Kept find(uint64_t state, const engine::ConstraintDetectionOptions& options) const;
    //! Keeps `findings` for `state` and `options` in place of what was kept,
    //! with no forms yet; returns what is kept now.
    Kept keep(uint64_t state, const engine::ConstraintDetectionOptions& options, Findings findings);
    //! The same, with `prepared` as the forms made so far for them.
    Kept keep(uint64_t state, const engine::ConstraintDetectionOptions& options, Findings findings,
              std::shared_ptr<PreparedHints> prepared);

private:
    mutable std::mutex m_mutex;
    uint64_t m_state = 0;
    std::optional<engine::ConstraintDetectionOptions> m_options;
    Kept m_kept;
};

class DetectingConstraintHints final : public ConstraintHintDetector {
public:
    explicit DetectingConstraintHints(engine::ConstraintDetectionOptions options) : m_options(std::move(options)) {}
    //! A detector that reuses what `memo` keeps for the problem in `state`
    //! and keeps there what it finds; `memo` outlives the detector's searches.
    //! `same_declarations` says that the compiler the hints are converted
    //! for was built from the problem's declarations in `state`: only then
    //! are the kept forms of the conversion used and kept.
    DetectingConstraintHints(engine::ConstraintDetectionOptions options, DetectionMemo& memo, uint64_t state,
                             bool same_declarations)
        : m_options(std::move(options)), m_memo(&memo), m_state(state), m_same_declarations(same_declarations) {}

    std::unique_ptr<HintSearch> start(const model::Problem& problem) const override;

private:
    engine::ConstraintDetectionOptions m_options;
    DetectionMemo* m_memo = nullptr;
    uint64_t m_state = 0;
    bool m_same_declarations = false;
};

//! Stops the detection searches under way on threads of their own and waits
//! for their ends; later searches run on their callers' threads. For the
//! process's exit, before the objects a search uses are destroyed: a search's
//! owner may then be a thread that is never to drop it.
void stop_detection_searches_for_exit();

}  // namespace tovelin::compiler
