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
// alone touches the compiler. The search hands its hints over before it
// tears its engine down, and the assembly goes on meanwhile. Whatever the
// step reports (a detection error, an exception the search raised) is
// reported as a search run at the step would; an assembly that fails before
// the step stops the search and drops what it found.
#pragma once

#include <memory>

#include "compiler/compile/compiler.h"
#include "common/hint_kind.h"

namespace tovelin::compiler {

class DetectingConstraintHints final : public ConstraintHintDetector {
public:
    explicit DetectingConstraintHints(engine::ConstraintDetectionOptions options) : m_options(std::move(options)) {}

    std::unique_ptr<HintSearch> start(const model::Problem& problem) const override;

private:
    engine::ConstraintDetectionOptions m_options;
};

}  // namespace tovelin::compiler
