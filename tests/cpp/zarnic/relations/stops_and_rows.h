// Helpers shared by the relations tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/internal_error.h"
#include "zarnic/relations/ids.h"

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

//! A row (or key) of values with the given representations.
inline std::vector<Value> vals(std::initializer_list<uint32_t> v) {
    std::vector<Value> out;
    out.reserve(v.size());
    for (uint32_t x : v) out.push_back(Value(x));
    return out;
}

}  // namespace tovelin::zarnic::testing
