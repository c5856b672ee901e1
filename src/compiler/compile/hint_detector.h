// compiler/compile/hint_detector.h - the detection step of problem assembly.
//
// DetectingConstraintHints runs constraint detection over the problem with
// its options, reads every detected hint in the order detection yields them
// and converts them into this compiler's VESK hints (hint_conversion.h). A
// detection failure becomes the compiler's ConstraintDetectionError with the
// detection's frames.
#pragma once

#include "compiler/compile/compiler.h"
#include "engine_rules/detection/hint_kind.h"

namespace tovelin::compiler {

class DetectingConstraintHints final : public ConstraintHintDetector {
public:
    explicit DetectingConstraintHints(engine::ConstraintDetectionOptions options) : m_options(std::move(options)) {}

    Result<vesk::ConstraintHints, CompilerError> detect(Compiler& compiler,
                                                        const model::Problem& problem) const override;

private:
    engine::ConstraintDetectionOptions m_options;
};

}  // namespace tovelin::compiler
