/*
 * Checks which expressions may supply dictionary keys and how constraint families type and name
 * their indices. Names are declared in a Namespace as streams of a chosen element type, and
 * make_key_expression then derives the key type from the elements or returns an error. The second
 * test covers float expressions, domain element types and binders.
 */
#include "model/parameters/key_expression.h"

#include <gtest/gtest.h>

#include "ast/print.h"
#include "model/problem/constraint_nodes.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::model::key_expression_test {
namespace {

using namespace ::tovelin::trees;
using ast::ScalarKind;
using ast::Stage;

TType stream_of(TType t) { return TType(TType::Stream{ast::type_box(std::move(t))}); }

TEST(KeyExpression, KeyTypesFromTheElements) {
    Namespace ns;
    // ASSERT_TRUE returns from this lambda only, so after a failed declaration the test body still
    // runs on.
    auto declare = [&](const char* n, TType t) {
        // A named expression stands for a key set of the given type.
        ASSERT_TRUE(ns.add_named_expr(ast::located(NamedExpr{Symbol(n), typed_var(n, std::move(t)), {}, {}, false})).ok());
    };
    // Both components are usable as keys, so the tuple is as well and its key type keeps their
    // order.
    TType::Tuple pair;
    pair.components = {ast::type_box(t_scalar(Stage::Static, ScalarKind::Natural)), ast::type_box(TType(TType::String{}))};
    declare("pairs", stream_of(TType(std::move(pair))));
    declare("floats", stream_of(t_scalar(Stage::Static, ScalarKind::Float)));
    declare("flags", stream_of(TType(TType::Bool{})));

    auto pairs = make_key_expression(ns, var("pairs"));
    ASSERT_TRUE(pairs.ok());
    EXPECT_EQ(ast::to_string(pairs->key_type), "(natural, String)");

    auto floats = make_key_expression(ns, var("floats"));
    ASSERT_FALSE(floats.ok());
    EXPECT_EQ(floats.error().error().message(), "Could not convert value from float to Dictionary key");
    EXPECT_EQ(floats.error().error().code().text(), "E-TE0500");

    auto flags = make_key_expression(ns, var("flags"));
    ASSERT_FALSE(flags.ok());
    EXPECT_EQ(flags.error().error().message(), "`use as a partial dictionary key` is not supported for type `bool`");

    // A natural is accepted as a key only when static. The same kind at the dynamic stage is
    // refused.
    EXPECT_FALSE(partial_key_type_from(t_scalar(Stage::Dynamic, ScalarKind::Natural)).ok());

    // Keys given by a value that is not a stream are a type mismatch, not a broken invariant.
    declare("count", t_scalar(Stage::Static, ScalarKind::Natural));
    auto count = make_key_expression(ns, var("count"));
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error().error().code().text(), "E-TE0004");
    EXPECT_EQ(count.error().error().message(), "Could not match actual type `natural` with expected `Stream` on an "
                                               "expression `count`");

    // A binary bound is accepted although the message for a bad bound names `natural` as the
    // expected type.
    EXPECT_TRUE(check_key_bound_type(typed_var("N", t_scalar(Stage::Static, ScalarKind::Binary))).ok());
    auto bad = check_key_bound_type(typed_var("F", t_scalar(Stage::Static, ScalarKind::Float)));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().error().message(), "Could not match actual type `float` with expected `natural` on an expression `F`");
}

TEST(ConstraintNodes, FloatExpressionsAndBinders) {
    // Integer expressions and literals pass where float! is expected, but a bool does not.
    EXPECT_TRUE(expect_float_expression(typed_var("x", t_scalar(Stage::Dynamic, ScalarKind::Integer))).ok());
    EXPECT_TRUE(expect_float_expression(typed_int(3)).ok());
    auto b = expect_float_expression(typed_var("b", TType(TType::Bool{})));
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().error().message(), "Could not match actual type `bool` with expected `float!` on an expression `b`");

    EXPECT_TRUE(domain_element_types({}, {}).empty());
    // The result covers both arguments: one type from the first list and one for the entry of the
    // second, which has no value and becomes natural.
    auto types = domain_element_types({ast::type_box(TType(TType::String{}))}, {std::nullopt});
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(ast::to_string(types[1]), "natural");

    // Seven binders are one more than the six letters i to n, so the name starts over at i. The
    // offset keeps counting, and i0 and i6 stay distinct.
    auto binders = family_binders(std::vector<TType>(7, t_nat()));
    std::string names;
    for (const auto& p : binders) {
        const auto& v = std::get<ast::Pattern<ast::TypedPhase>::BVar>(p.node());
        names += std::string(v.name_hint->inner.name.str()) + std::to_string(v.var_offset);
    }
    EXPECT_EQ(names, "i0j1k2l3m4n5i6");
}

}  // namespace
}  // namespace tovelin::model::key_expression_test
