/*
 * Checks the two printed forms of a multi-extract result, built by hand without an engine.
 */
#include "zarnic/experimental/multi_extract.h"

#include <gtest/gtest.h>

namespace tovelin::zarnic::experimental::multi_extract_test {
namespace {

TEST(MultiExtract, DiagnosticFormHoldsTheTermStoreAndTheTermsPerValue) {
    auto dag = std::make_shared<TermDag>();
    const TermId one = dag->lit(Literal::integer(1));
    const TermId num = dag->app("Num", {one});
    MultiExtractOutput out(dag, {{num, one}, {}});
    // Ids follow creation order, so the literal is 0 and Num is 1; a value without terms prints as
    // an empty list.
    EXPECT_EQ(out.debug(),
              "MultiExtractOutput { termdag: TermDag { nodes: [Lit(Int(1)), App(\"Num\", [0])] }, terms: [[1, 0], []] }");
    EXPECT_EQ(out.text(), "(\n   (\n      (Num 1)\n      1\n   )\n   (\n   )\n)\n");
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::multi_extract_test
