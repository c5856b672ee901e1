// latex/comprehension.cpp - the LaTeX extension's instances of the comprehension codec and simplifications.
#include "latex/comprehension.h"

#include "engine_rules/rules/comprehension_impl.h"
#include "latex/term_codec.h"

namespace tovelin::engine {

TOVELIN_COMPREHENSION_INSTANTIATE(latex::LatexExt)

}  // namespace tovelin::engine
