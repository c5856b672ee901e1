// latex/comprehension.h - comprehensions of the LaTeX extension: their codec,
// their simplification and the simplification of their conditions
// (engine_rules/rules/comprehension.h), on engines of the LaTeX vocabulary.
#pragma once

#include "engine_rules/model_egraph.h"
#include "engine_rules/rules/comprehension.h"
#include "latex/context.h"

namespace tovelin::engine {

template <>
struct ExtensionVocabulary<latex::LatexExt> {
    static constexpr Vocabulary value = Vocabulary::Latex;
};

TOVELIN_COMPREHENSION_EXTERN(latex::LatexExt)

}  // namespace tovelin::engine
