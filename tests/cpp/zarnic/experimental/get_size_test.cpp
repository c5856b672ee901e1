#include "zarnic/experimental/get_size.h"

#include <gtest/gtest.h>

#include "run_program.h"

namespace tovelin::zarnic::experimental::get_size_test {
namespace {

using testing::run_program;

TEST(GetSize, ReadsTablesOnlyWhereReadsAreAllowed) {
    constexpr std::string_view kDecls = "(relation edge (i64 i64))\n(relation big (i64))\n(edge 1 2)\n";
    // A one-off query may read.
    EXPECT_EQ(run_program(std::string(kDecls) + "(check (= (get-size! \"edge\") 1))"), "");
    // A seminaive rule's query and actions may not: there the name names
    // nothing that may be called.
    struct Case {
        std::string_view rule;
        std::string_view error;
    };
    const Case cases[] = {
        {"(rule ((edge a b) (= 1 (get-size! \"edge\"))) ((big a)))",
         "In 4:24-41: (get-size! \"edge\")\nNo resolution for `get-size!` in Pure context."},
        {"(rule ((edge a b)) ((big (get-size! \"edge\"))))",
         "In 4:26-43: (get-size! \"edge\")\nNo resolution for `get-size!` in Write context."},
    };
    for (const Case& c : cases) EXPECT_EQ(run_program(std::string(kDecls) + std::string(c.rule)), c.error) << c.rule;
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::get_size_test
