// compiler/compile/hint_detector.cpp - the detection step of problem assembly.
#include "compiler/compile/hint_detector.h"

#include <utility>
#include <vector>

#include "compiler/compile/hint_conversion.h"
#include "constraint_detection/detect.h"

namespace tovelin::compiler {

Result<vesk::ConstraintHints, CompilerError> DetectingConstraintHints::detect(Compiler& compiler,
                                                                              const model::Problem& problem) const {
    auto detected = detection::detect_constraint_hints(problem, m_options);
    if (!detected.ok()) return Err(from_detection_error(std::move(detected).error()));
    std::vector<engine::ConstraintHint> hints;
    while (std::optional<engine::ConstraintHint> hint = detected->next()) hints.push_back(std::move(*hint));
    return eval_constraint_hints(compiler, hints);
}

}  // namespace tovelin::compiler
