// tests/cpp/zarnic/experimental/run_program.h - programs on the experimental engine.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/program_output.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/egraph_digest.h"
#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::zarnic::experimental::testing {

//! The printed outputs of the program on a new experimental engine, or the
//! display text of its first error (what zarnic_run --experimental prints).
inline std::string run_program(std::string_view text) {
    core::EGraph egraph = new_experimental_egraph();
    return zarnic::testing::program_output(egraph, text);
}

//! Expects the same tables, by name, row count and digest, in the same order.
inline void expect_same_tables(const std::vector<core::CanonicalTableDigest>& got,
                               const std::vector<core::CanonicalTableDigest>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].rows, expected[i].rows) << got[i].name;
        EXPECT_EQ(got[i].digest, expected[i].digest) << got[i].name;
    }
}

}  // namespace tovelin::zarnic::experimental::testing
