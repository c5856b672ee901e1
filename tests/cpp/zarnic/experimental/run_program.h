// tests/cpp/zarnic/experimental/run_program.h - programs on the experimental engine.
#pragma once

#include <string>
#include <string_view>

#include "support/program_output.h"
#include "zarnic/core/egraph.h"
#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::zarnic::experimental::testing {

//! The printed outputs of the program on a new experimental engine, or the
//! display text of its first error (what zarnic_run --experimental prints).
inline std::string run_program(std::string_view text) {
    core::EGraph egraph = new_experimental_egraph();
    return zarnic::testing::program_output(egraph, text);
}

}  // namespace tovelin::zarnic::experimental::testing
