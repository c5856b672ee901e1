// tests/cpp/support/program_output.h - what a rule-language program prints.
#pragma once

#include <string>
#include <string_view>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::testing {

//! The concatenated text of every output of `program` run on `egraph`, or the
//! display text of its first error (what zarnic_run prints).
inline std::string program_output(core::EGraph& egraph, std::string_view program) {
    auto outputs = egraph.parse_and_run_program(std::nullopt, program);
    if (!outputs) return outputs.error().display();
    std::string text;
    for (const core::CommandOutput& o : outputs.value()) text += o.text();
    return text;
}

}  // namespace tovelin::zarnic::testing
