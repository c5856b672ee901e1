// The visit of IR node kinds: each kind reaches its own case, and a kind value outside the list fails.
#include "compiler/ir/ir_visit.h"

#include <gtest/gtest.h>

#include "common/internal_error.h"

namespace tovelin::compiler::ir::ir_visit_test {
namespace {

//! One case per kind, generated from the list, answering the kind of its tag.
#define TOVELIN_TEST_IR_KIND_CASE(name, ...) [](kind::name) { return IrNodeKind::name; },
const auto kKindOfCase = Overloaded{TOVELIN_IR_NODE_KINDS(TOVELIN_TEST_IR_KIND_CASE)};
#undef TOVELIN_TEST_IR_KIND_CASE

TEST(IrVisit, EveryKindReachesItsOwnCase) {
    for (size_t i = 0; i < kIrNodeKindCount; ++i) {
        const auto k = static_cast<IrNodeKind>(i);
        EXPECT_EQ(visit_ir_kind(k, kKindOfCase), k) << kind_name(k);
    }
}

TEST(IrVisit, AKindValueOutsideTheListIsAnInternalError) {
    try {
        visit_ir_kind(static_cast<IrNodeKind>(kIrNodeKindCount), kKindOfCase);
        FAIL() << "no error";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "internal error: unknown IR node kind");
    }
}

}  // namespace
}  // namespace tovelin::compiler::ir::ir_visit_test
