// tests/cpp/zarnic/experimental/run_program.h - programs on the experimental engine.
#pragma once

#include <string>
#include <string_view>

#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::zarnic::experimental::testing {

//! The printed outputs of the program on a new experimental engine, or the
//! display text of its first error (what zarnic_run --experimental prints).
inline std::string run_program(std::string_view text) {
    core::EGraph egraph = new_experimental_egraph();
    auto outputs = egraph.parse_and_run_program(std::nullopt, text);
    if (!outputs) return outputs.error().display();
    std::string out;
    for (const auto& o : outputs.value()) out += o.text();
    return out;
}

}  // namespace tovelin::zarnic::experimental::testing
