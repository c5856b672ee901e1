// tests/cpp/model/parameters/key_specs_test.cpp - key specifications from `dict_keys` entries and expressions.
#include "model/parameters/key_specs.h"

#include <gtest/gtest.h>

#include "ast/dict_keys.h"
#include "ast/print.h"
#include "model/problem/checker_typing.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::model::key_specs_test {
namespace {

using ast::ScalarKind;
using trees::lit;
using trees::var;

std::string text(const PartialKeyType& t) { return ast::to_string(t); }

TEST(KeySpecs, EntriesBecomeKeyTypes) {
    // The list holds "a" twice on purpose: the literal type keeps one symbol per distinct string,
    // in order of first appearance, so a, b, a becomes a, b.
    const KeyEntry strings{KeyEntry::Strings{{"a", "b", "a"}}};
    const PartialKeyType from_strings = key_type_from_entry(strings);
    const auto* literal = std::get_if<PartialKeyType::Literal>(&from_strings.type);
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(literal->names.names, (std::vector<Symbol>{Symbol("a"), Symbol("b")}));

    const PartialKeyType below = key_type_from_entry(KeyEntry{KeyEntry::Below{3}});
    const auto* range = std::get_if<PartialKeyType::RangeNat>(&below.type);
    ASSERT_NE(range, nullptr);
    // The plain count 3 comes back as an expression node that carries its own type annotation.
    // Both are checked, since a bound that printed correctly but lacked the static natural type
    // would still be wrong.
    EXPECT_EQ(ast::to_string(range->bound), "3");
    EXPECT_EQ(typing::type_annotation(range->bound->inner), typing::scalar_type(ast::Stage::Static, ScalarKind::Natural));

    // One entry of each remaining sort, so the result must keep both the number and the order of
    // the entries: position 0 is the label, 1 the range, 2 the scalar kind, 3 the strings.
    const KeyEntry tuple[] = {KeyEntry{KeyEntry::Label{"colors"}}, KeyEntry{KeyEntry::Below{2}},
                              KeyEntry{KeyEntry::Kind{ScalarKind::Integer}}, KeyEntry{KeyEntry::StringKeys{}}};
    const std::vector<PartialKeyType> types = key_types_from_entries(tuple);
    ASSERT_EQ(types.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<PartialKeyType::CategoryLabel>(types[0].type));
    EXPECT_TRUE(std::holds_alternative<PartialKeyType::RangeNat>(types[1].type));
    EXPECT_EQ(text(types[2]), text(PartialKeyType{PartialKeyType::Scalar{ScalarKind::Integer}}));
    EXPECT_TRUE(std::holds_alternative<PartialKeyType::String>(types[3].type));
}

class KeyExpressions : public ::testing::Test {
protected:
    // A failed ASSERT here is fatal, and GoogleTest then skips the test body, so no test runs
    // against a half-filled namespace.
    void SetUp() override {
        for (auto [name, kind] : {std::pair{"N", ScalarKind::Natural}, std::pair{"F", ScalarKind::Float}}) {
            Placeholder p{Symbol(name), PlaceholderRepr{PlaceholderRepr::Array{ast::located<uint64_t>(0), {}, false}},
                          PlaceholderDType{PlaceholderDType::Scalar{kind}}, {}, {}};
            ASSERT_TRUE(ns.add_placeholder(ast::located(std::move(p))).ok());
        }
    }
    // Types come from inference in `ns`, so the names an expression may use are those SetUp
    // declares, N and F.
    TExprBox typed(UExprBox e) {
        auto t = infer_in(ns, e);
        EXPECT_TRUE(t.ok());
        return std::move(t).value();
    }
    static UExprBox ustr(const char* s) {
        using L = ast::AstLiteral<ast::UntypedPhase>;
        return ast::box(UExpr(UExpr::Literal{ast::located(L(L::String{ast::located(std::string(s)), {}})), {}}));
    }
    static UExprBox ulist(std::vector<UExprBox> items) { return ast::box(UExpr(UExpr::List{std::move(items), {}})); }
    static UExprBox utuple(std::vector<UExprBox> items) { return ast::box(UExpr(UExpr::Tuple{std::move(items), {}})); }

    Namespace ns;
};

TEST_F(KeyExpressions, StringListsAndNaturalBounds) {
    auto names = dict_keys_from_expression(typed(ulist({ustr("x"), ustr("y")})));
    ASSERT_TRUE(names.ok());
    // A list of string literals is turned into the set of its names, while a natural expression,
    // below, stays an expression.
    const auto* set = std::get_if<ast::Variants>(&names->keys);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->names, (std::vector<Symbol>{Symbol("x"), Symbol("y")}));
    // Any length of list: the string keys are not limited to one-element lists.
    for (auto list : {ulist({ustr("a")}), ulist({ustr("a"), ustr("b"), ustr("c")})}) {
        auto keys = dict_keys_from_expression(typed(list));
        ASSERT_TRUE(keys.ok());
        EXPECT_TRUE(std::holds_alternative<ast::Variants>(keys->keys));
    }

    auto bound = dict_keys_from_expression(typed(var("N")));
    ASSERT_TRUE(bound.ok());
    // N is not evaluated: the keys hold the typed expression itself, which prints back as its
    // name.
    ASSERT_TRUE(std::holds_alternative<TExprBox>(bound->keys));
    EXPECT_EQ(ast::to_string(std::get<TExprBox>(bound->keys)), "N");

    // F has the same zero-dimensional form as N and differs in its scalar kind alone, so the
    // refusal is due to the type.
    auto floats = dict_keys_from_expression(typed(var("F")));
    ASSERT_FALSE(floats.ok());
    EXPECT_EQ(floats.error().error().code().text(), "E-TE0004");
    EXPECT_EQ(floats.error().error().message(), "Could not match actual type `float` with expected `natural` on an "
                                              "expression `F`");
}

TEST_F(KeyExpressions, StringLiteralSymbols) {
    TExprBox strings = typed(ulist({ustr("x"), ustr("y")}));
    const auto& items = strings->inner.get_if<TExpr::List>()->elements;
    EXPECT_EQ(string_literal_symbols(items), (std::vector<Symbol>{Symbol("x"), Symbol("y")}));
    // One element that is no string literal empties the whole result: "x" followed by 1 gives no
    // value, not a list with just x.
    std::vector<TExprBox> mixed{items[0], typed(lit(1))};
    EXPECT_FALSE(string_literal_symbols(mixed).has_value());
    // An empty input is a success with no symbols, which differs from the missing value returned
    // for mixed elements.
    EXPECT_EQ(string_literal_symbols({}), std::vector<Symbol>{});
}

TEST_F(KeyExpressions, TupleComponentsOneByOne) {
    // The last argument is the number of components. Each key is a projection out of the whole
    // tuple expression, so the first prints as `(N, 3)[0]` and not as `N`.
    auto both = tuple_component_dict_keys(ns, typed(utuple({var("N"), lit(3)})), 2);
    ASSERT_TRUE(both.ok());
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ(ast::to_string(std::get<TExprBox>((*both)[0].keys)), "(N, 3)[0]");
    EXPECT_EQ(ast::to_string(std::get<TExprBox>((*both)[1].keys)), "(N, 3)[1]");

    // The first component is a valid natural here. The float in second place still fails the call
    // as a whole, with no partial list returned.
    auto second_fails = tuple_component_dict_keys(ns, typed(utuple({var("N"), var("F")})), 2);
    ASSERT_FALSE(second_fails.ok());
    EXPECT_EQ(second_fails.error().error().code().text(), "E-TE0004");
}

}  // namespace
}  // namespace tovelin::model::key_specs_test
