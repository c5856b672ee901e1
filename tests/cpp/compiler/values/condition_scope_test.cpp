// Scope operations of a constraint family's conditions: abstracting free variables, restoring entries.
#include "compiler/values/condition_scope.h"

#include <gtest/gtest.h>

#include "ast/print.h"
#include "typing/typed.h"

namespace tovelin::compiler::condition_scope_test {
namespace {

using Type = TType;

Type nat() { return Type(Type::Scalar{ast::Stage::Static, ast::ScalarKind::Natural}); }
ast::ExprBox<ast::TypedPhase> fvar(const char* name) {
    return ast::box(TExpr(TExpr::FVar{
        Symbol(name), ast::WithType{ast::Rc<Type>(nat()), ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}

//! A condition record as the family walk holds it: an expression and other fields.
struct Condition {
    ast::ExprBox<ast::TypedPhase> expr;
    int tag;
};

TEST(ConditionScope, AbstractsOnlyTheNamedVariables) {
    const Symbol i("i"), j("j");
    Condition c{fvar("i"), 7};
    Condition same = abstract_condition_vars(c, 0, {});
    EXPECT_EQ(same.expr, c.expr);
    EXPECT_EQ(same.tag, 7);

    std::vector<Symbol> ids{j, i};
    // A hint family closes its domain over the enclosing names at depth 0;
    // nested binders close deeper. The slot is the name's place in the list.
    struct Case {
        uint64_t depth;
        std::vector<Symbol> ids;
        uint64_t slot;
    };
    for (const Case& k : {Case{0, {i}, 0}, Case{2, ids, 1}}) {
        Condition bound = abstract_condition_vars(c, k.depth, k.ids);
        const auto* b = bound.expr->inner.get_if<TExpr::BVar>();
        ASSERT_NE(b, nullptr) << k.depth;
        EXPECT_EQ(b->index.binder_index, k.depth);
        EXPECT_EQ(b->index.var_offset, k.slot);
        EXPECT_EQ(bound.tag, 7);
    }

    Condition other = abstract_condition_vars(Condition{fvar("k"), 1}, 0, ids);
    EXPECT_NE(other.expr->inner.get_if<TExpr::FVar>(), nullptr);
}

TEST(ConditionScope, SetScopeEntry) {
    const Symbol a("a"), b("b");
    FlatHashMap<Symbol, Type> env;
    set_scope_entry(env, a, std::nullopt);
    EXPECT_TRUE(env.empty());
    set_scope_entry(env, a, nat());
    ASSERT_EQ(env.size(), 1u);
    set_scope_entry(env, a, Type(Type::Bool{}));
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env.at(a), Type(Type::Bool{}));
    set_scope_entry(env, b, nat());
    set_scope_entry(env, a, std::nullopt);
    EXPECT_FALSE(env.contains(a));
    EXPECT_TRUE(env.contains(b));
}

}  // namespace
}  // namespace tovelin::compiler::condition_scope_test
