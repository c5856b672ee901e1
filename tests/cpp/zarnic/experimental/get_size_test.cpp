#include "zarnic/experimental/get_size.h"

#include <gtest/gtest.h>

#include "run_program.h"

namespace tovelin::zarnic::experimental {
namespace {

using testing::run_program;

TEST(GetSize, ReadsTablesOnlyWhereReadsAreAllowed) {
    constexpr std::string_view kDecls = "(relation edge (i64 i64))\n(relation big (i64))\n(edge 1 2)\n";
    // A one-off query may read.
    EXPECT_EQ(run_program(std::string(kDecls) + "(check (= (get-size! \"edge\") 1))"), "");
    // A seminaive rule's query and actions may not.
    for (std::string_view rule : {"(rule ((edge a b) (= 1 (get-size! \"edge\"))) ((big a)))",
                                  "(rule ((edge a b)) ((big (get-size! \"edge\"))))"}) {
        const std::string error = run_program(std::string(kDecls) + std::string(rule));
        EXPECT_NE(error.find("get-size!"), std::string::npos) << rule << "\n" << error;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::experimental
