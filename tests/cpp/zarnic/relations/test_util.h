// Helpers shared by the relations tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/internal_error.h"

namespace tovelin::zarnic::testing {

//! Runs `op` and expects it to stop with exactly `message`.
template <typename Op>
void expect_stop(Op&& op, std::string_view message) {
    try {
        op();
        ADD_FAILURE() << "no stop, expected: " << message;
    } catch (const InternalError& e) {
        EXPECT_EQ(std::string_view(e.what()), message);
    }
}

}  // namespace tovelin::zarnic::testing
