// Tests of finding a function's table by name.
#include <gtest/gtest.h>

#include "zarnic/core/table_lookup.h"

namespace tovelin::zarnic::core::table_lookup_test {
namespace {

// Declares a function and a relation by running a small program, then looks their tables up by
// name. A known name gives the registered entry, and an unknown one gives an error of the Api kind
// with a fixed message.
TEST(TableLookup, DeclaredFunctionsAreFoundAndOtherNamesAreAnInterfaceError) {
    EGraph egraph = EGraph::create();
    auto run = egraph.parse_and_run_program(std::nullopt, "(function f (i64) i64 :no-merge)\n(relation r (i64))");
    ASSERT_TRUE(run.ok()) << run.error().display();

    auto f = lookup_table_by_name(egraph.functions(), "f");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.value()->decl.name, "f");
    EXPECT_EQ(f.value()->backend_id, egraph.functions().find("f")->second.backend_id);
    // A relation is found in the same map, under a backend id of its own.
    EXPECT_NE(f.value()->backend_id, lookup_table_by_name(egraph.functions(), "r").value()->backend_id);

    auto missing = lookup_table_by_name(egraph.functions(), "g");
    ASSERT_FALSE(missing.ok());
    // get_if gives null when the error is of another kind, so this checks the kind apart from the
    // text.
    EXPECT_NE(missing.error().get_if<engine_errors::Api>(), nullptr);
    EXPECT_EQ(missing.error().display(), "no table named `g` is registered");
}

}  // namespace
}  // namespace tovelin::zarnic::core::table_lookup_test
