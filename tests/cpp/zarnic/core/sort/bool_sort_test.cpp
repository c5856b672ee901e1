// The bool sort's primitives.
#include <gtest/gtest.h>

#include "primitive_calls.h"

namespace tovelin::zarnic::core::bool_sort_test {
namespace {

using testing::PrimitiveCalls;

// Arguments and results are raw Values, with 0 for false and 1 for true.
TEST(BoolSort, Connectives) {
    struct Case {
        const char* name;
        std::vector<uint32_t> args;
        std::optional<uint32_t> expected;
    };
    // Any nonzero argument counts as true, and results are 0 or 1. The connectives are logical,
    // not bitwise: 2 and 1 share no bits, yet "and" gives 1. An "or" without arguments is false,
    // and guard yields Unit, stored as 0, or no value.
    const Case cases[] = {
        {"not", {0}, 1},     {"not", {1}, 0},       {"not", {2}, 0},        {"and", {1, 0}, 0}, {"and", {2, 1}, 1},
        {"xor", {1, 1}, 0},  {"=>", {0, 0}, 1},     {"=>", {1, 0}, 0},      {"=>", {0, 1}, 1},  {"or", {}, 0},
        {"or", {0, 0, 1}, 1}, {"or", {1}, 1},       {"or", {0}, 0},         {"guard", {1}, 0},  {"guard", {0}, std::nullopt},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Value> args;
        for (uint32_t a : c.args) args.push_back(Value(a));
        std::string name = c.name;
        // "or" names its element sort once however many arguments follow; the others need one bool
        // per argument plus the result.
        std::vector<std::string> sig = name == "or"      ? std::vector<std::string>{"bool", "bool"}
                                       : name == "guard" ? std::vector<std::string>{"bool", "Unit"}
                                                         : std::vector<std::string>(c.args.size() + 1, "bool");
        EXPECT_EQ(p.call(name, sig, args), c.expected ? std::optional<Value>(Value(*c.expected)) : std::nullopt);
    }
}

TEST(BoolSort, OnlyOrIsVariadic) {
    PrimitiveCalls p;
    EXPECT_EQ(p.call("or", {"bool", "bool"}, {Value(0), Value(0), Value(0)}), Value(0));
    // Three arguments do not fit "and", so the call throws instead of folding them as "or" does
    // above.
    EXPECT_THROW((void)p.call("and", {"bool", "bool", "bool"}, {Value(1), Value(1), Value(1)}), InternalError);
}

}  // namespace
}  // namespace tovelin::zarnic::core::bool_sort_test
