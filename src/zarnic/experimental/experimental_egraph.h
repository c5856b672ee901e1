// zarnic/experimental/experimental_egraph.h - the engine with the experimental extensions.
//
// Every rule-based analysis of the system runs on an engine built here: a
// standard engine whose parser knows the `for` and `with-ruleset` forms, with
// the extensions installed in a fixed order (see experimental_egraph.cpp).
#pragma once

#include <cstddef>

namespace tovelin::zarnic {
class Parser;  // zarnic/frontend/parser.h
}

namespace tovelin::zarnic::core {
class EGraph;  // zarnic/core/egraph.h
}

namespace tovelin::zarnic::experimental {

//! A parser in its default state with the forms `for` and `with-ruleset`.
Parser experimental_parser();

//! A new engine with every experimental extension installed. A failure while
//! installing is a broken invariant (InternalError).
core::EGraph new_experimental_egraph(size_t num_threads = 1);

//! Installs the extensions (the parser and steps 3 to 7) on a standard engine
//! that has just been made: what new_experimental_egraph does after making it.
void install_experimental(core::EGraph& egraph);

}  // namespace tovelin::zarnic::experimental
