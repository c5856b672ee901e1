#include "ast/well_scoped.h"

#include <gtest/gtest.h>

#include "support/tree_builders.h"

namespace tovelin::ast::well_scoped_test {
namespace {

using namespace ::tovelin::trees;

TEST(WellScoped, BoundVariablesNeedTheirBinders) {
    auto two = ptuple({pvar(0), pvar(1)});
    auto sig = box<UntypedPhase>(UExpr::Sig{var("x"), u_range(bvar(5, 5)), {}});
    struct Case {
        const char* what;
        UExprBox expr;
        bool expected;
    };
    const Case cases[] = {
        {"a bound variable at the root", bvar(0, 0), false},
        {"no bound variables", add(var("x"), lit(1)), true},
        {"offset 1 of a pattern of two", lam(two, bvar(0, 1)), true},
        {"offset 2 of a pattern of two", lam(two, bvar(0, 2)), false},
        {"binder 1 without an outer lambda", lam(two, bvar(1, 0)), false},
        {"binder 1 with an outer lambda of one", lam(pvar(0), lam(two, bvar(1, 0))), true},
        {"outer offset beyond the outer pattern", lam(pvar(0), lam(two, bvar(1, 1))), false},
        {"a variable after its lambda", tuple({lam(pvar(0), bvar(0, 0)), bvar(0, 0)}), false},
        {"only inside a signature's type", sig, true},
        // A pattern's variables are numbered from 0: one that leaves an offset
        // out binds nothing a reference could name, however large its offsets.
        {"a pattern of one at offset 1", lam(pvar(1), lit(1)), false},
        {"a pattern of one at offset 2^20", lam(pvar(uint64_t{1} << 20), bvar(0, 0)), false},
        {"a pattern of two at offsets 0 and 2", lam(ptuple({pvar(0), pvar(2)}), bvar(0, 0)), false},
        {"a pattern of two in reverse order", lam(ptuple({pvar(1), pvar(0)}), bvar(0, 1)), true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_well_scoped(c.expr->inner), c.expected) << c.what;
    // Enclosing binders given by the caller, innermost first.
    const uint64_t scope[] = {1, 3};
    EXPECT_TRUE(is_well_scoped(bvar(1, 2)->inner, scope));
    EXPECT_FALSE(is_well_scoped(bvar(0, 1)->inner, scope));
}

TEST(WellScoped, SharedSubTreesAreCheckedOncePerScope) {
    // 2^60 leaves in 61 nodes, in and out of a lambda: each shared node is checked once per scope.
    auto doubled = [](UExprBox e) {
        for (int i = 0; i < 60; ++i) e = add(e, e);
        return e;
    };
    EXPECT_TRUE(is_well_scoped(doubled(var("x"))->inner));
    EXPECT_TRUE(is_well_scoped(lam(pvar(0), doubled(bvar(0, 0)))->inner));
    EXPECT_FALSE(is_well_scoped(doubled(bvar(0, 0))->inner));
    // The same shared node is checked again under another binder, where it may fail.
    UExprBox body = doubled(bvar(1, 0));
    EXPECT_TRUE(is_well_scoped(lam(pvar(0), lam(pvar(0), body))->inner));
    EXPECT_FALSE(is_well_scoped(tuple({lam(pvar(0), lam(pvar(0), body)), lam(pvar(0), body)})->inner));
}

}  // namespace
}  // namespace tovelin::ast::well_scoped_test
