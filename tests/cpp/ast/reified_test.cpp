// Static declarations: the settings of `zarnic` attributes, parsing a
// declaration into an item with its errors, and a type's own type.
#include "ast/reified.h"

#include <gtest/gtest.h>

namespace tovelin::ast::reified_test {
namespace {

// `vec_repr` takes three words that map to three representations: `list` to `Cons`, `vec` to
// `Vector` and `Vec` to `NoList`. The last two differ only in the case of one letter, so the word
// has to be compared with case respected.
TEST(TypeVocabularySettings, ReadsEveryItemInAnyOrder) {
    auto v = parse_type_vocabulary(R"(custom_cost, universe, name = "Expr", vec_repr = list)");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, (TypeVocabulary{"Expr", std::nullopt, VecRepr::Cons, true, true}));
    auto w = parse_type_vocabulary(R"(vec_repr = Vec, variant_format = "Constrs{}")");
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(*w, (TypeVocabulary{std::nullopt, "Constrs{}", VecRepr::NoList, false, false}));
    EXPECT_EQ(parse_type_vocabulary("vec_repr = vec")->vec_repr, VecRepr::Vector);
    // Empty text is valid and gives a vocabulary with default values, which is what a declaration
    // without settings relies on.
    EXPECT_EQ(*parse_type_vocabulary(""), TypeVocabulary{});
}

// The whole message is compared, so rewording an error means changing its row here. A repeated
// setting is an error even for a plain flag such as `universe`, where the repetition would not
// contradict anything.
TEST(TypeVocabularySettings, RefusesUnknownRepeatedAndMalformedItems) {
    struct Case {
        const char* items;
        const char* message;
    };
    // The placeholder must be a literal `{}` and occur once: `P` has none, `{}{}` has two, and
    // `{x}` does not count as one.
    const Case cases[] = {
        {"costom_cost", "unknown zarnic setting `costom_cost`"},
        {"universe, universe", "zarnic setting `universe` given twice"},
        {R"(name = "A", name = "B")", "zarnic setting `name` given twice"},
        {"name = Expr", "expected a string literal, found `Expr`"},
        {R"(name = "")", "the zarnic name must not be empty"},
        {"name", "expected `=` after `name`, found end of text"},
        {"vec_repr = vector", "expected `list`, `vec` or `Vec`, found `vector`"},
        {R"(variant_format = "P")", "variant_format \"P\" must hold exactly one {}"},
        {R"(variant_format = "{}{}")", "variant_format \"{}{}\" must hold exactly one {}"},
        {R"(variant_format = "{x}")", "variant_format \"{x}\" must hold exactly one {}"},
        {"universe custom_cost", "expected `,`, found `custom_cost`"},
        {"= 3", "expected a zarnic setting, found `=`"},
    };
    for (const Case& c : cases) {
        auto v = parse_type_vocabulary(c.items);
        // Stops the test if the text parses, because there is no error to read from a successful
        // result.
        ASSERT_FALSE(v.ok()) << c.items;
        EXPECT_EQ(v.error(), c.message) << c.items;
    }
}

TEST(TypeVocabularySettings, VariantCost) {
    // The result has two layers: the outer one says whether the text parsed, the inner one whether
    // a cost was given. Empty text parses and gives no cost, which is not the same as `cost(0)`.
    EXPECT_FALSE(parse_variant_cost("")->has_value());
    EXPECT_EQ(*parse_variant_cost("cost(100)"), std::optional<uint64_t>(100));
    EXPECT_EQ(*parse_variant_cost(" cost ( 0 ) "), std::optional<uint64_t>(0));
    // The largest 64-bit value is accepted. The first row of the table below is one higher and
    // must be refused rather than wrap round to 0.
    EXPECT_EQ(*parse_variant_cost("cost(18446744073709551615)"), std::optional<uint64_t>(UINT64_MAX));
    struct Case {
        const char* items;
        const char* message;
    };
    const Case cases[] = {
        {"cost(18446744073709551616)", "expected a cost that fits 64 bits, found `18446744073709551616`"},
        {"cost = 3", "expected `(` after `cost`, found `=`"},
        {"cost(x)", "expected a cost that fits 64 bits, found `x`"},
        {"cost(1", "expected `)`, found end of text"},
        {"cost(1), universe", "expected end of the zarnic settings, found `,`"},
        {"weight(1)", "expected `cost`, found `weight`"},
    };
    for (const Case& c : cases) {
        auto r = parse_variant_cost(c.items);
        ASSERT_FALSE(r.ok()) << c.items;
        EXPECT_EQ(r.error(), c.message) << c.items;
    }
}

// The three members cover the three field forms: positional, named and none. Parts that are not
// named in an initializer keep the defaults of `StaticMember`, which stand for an absent part.
constexpr StaticMember kPairMembers[] = {
    {.name = "One", .fields = "(Box<Self>)", .zarnic = "cost(7)", .docs = " first\n\n third", .markers = "from default"},
    {.name = "Two", .fields = "{ left: T<X>, right: Vec<Self> }"},
    {.name = "Three"},
};

TEST(Reify, ParsesEveryPartOfADeclaration) {
    // Docs and attributes are one string each with a line per entry, while the markers of a member
    // are separated by spaces.
    const StaticDeclaration decl{.kind = ItemKind::Enum,
                                 .name = "Pair",
                                 .generics = "X: ZarnicExtension, Y",
                                 .zarnic = R"(variant_format = "P{}")",
                                 .members = kPairMembers,
                                 .docs = " A pair.",
                                 .attributes = "test_eq(bound())\nrepr(u8)"};
    ReifiedItem item = reify(decl);
    EXPECT_EQ(item.name, "Pair");
    EXPECT_EQ(item.generics, (std::vector<GenericParam>{{"X", "ZarnicExtension"}, {"Y", ""}}));
    EXPECT_EQ(item.vocabulary.variant_format, "P{}");
    EXPECT_EQ(item.docs, std::vector<std::string>{" A pair."});
    EXPECT_EQ(item.attributes, (std::vector<std::string>{"test_eq(bound())", "repr(u8)"}));
    ASSERT_EQ(item.members.size(), 3u);
    EXPECT_EQ(item.members[0].cost, std::optional<uint64_t>(7));
    // The blank line stays as an empty entry and leading spaces are kept, so the docs can be put
    // together again exactly.
    EXPECT_EQ(item.members[0].docs, (std::vector<std::string>{" first", "", " third"}));
    EXPECT_EQ(item.members[0].markers, (std::vector<std::string>{"from", "default"}));
    EXPECT_EQ(item.members[1].fields.form, SyntaxFields::Form::Named);
    EXPECT_EQ(to_text(item.members[1].fields.list[1].type), "Vec<Self>");
    EXPECT_EQ(item.members[2].fields.form, SyntaxFields::Form::Unit);
    EXPECT_FALSE(item.members[2].cost.has_value());
    // The type's own type lists the parameter names without their bounds: `X: ZarnicExtension, Y`
    // gives `Pair<X, Y>`. Without parameters there are no angle brackets, as `Stage` shows.
    EXPECT_EQ(to_text(self_type_of(item)), "Pair<X, Y>");
    EXPECT_EQ(to_text(self_type_of(reify_stage())), "Stage");
    EXPECT_EQ(reify(decl), reify(decl));
}

// The closing brace arrives while the angle bracket is still open. It is the character at offset
// 11, counted from 0 within the field text and not within the whole declaration.
constexpr StaticMember kBadField[] = {{.name = "V", .fields = "{ a: Vec<T }"}};
constexpr StaticMember kBadCost[] = {{.name = "V", .zarnic = "cost(-1)"}};
// Both names are right, but `some` has no field, so the members do not match `none` and `some(T)`.
constexpr StaticMember kBadOption[] = {{.name = "none"}, {.name = "some"}};
constexpr StaticMember kStructMember[] = {{.name = "V"}};

// The prefix tells where to look: `E.V` for a member, `E generics` for the parameter list and a
// bare `E` for the declaration itself. Errors in field lists also quote the text and the offset.
TEST(Reify, NamesThePartThatDoesNotParse) {
    struct Case {
        StaticDeclaration decl;
        const char* message;
    };
    const Case cases[] = {
        {{.kind = ItemKind::Enum, .name = "E", .members = kBadField},
         "E.V: expected `,` or `>`, found `}` at offset 11 of `{ a: Vec<T }`"},
        {{.kind = ItemKind::Enum, .name = "E", .members = kBadCost},
         "E.V: expected a cost that fits 64 bits, found unexpected character `-`"},
        {{.kind = ItemKind::Enum, .name = "E", .zarnic = "colour"}, "E: unknown zarnic setting `colour`"},
        {{.kind = ItemKind::Enum, .name = "E", .generics = "X:"}, "E generics: expected a bound, found end of text"},
        {{.kind = ItemKind::Struct, .name = "S", .fields = "Vec<T>"},
         "S: expected `(` or `{` to open a field list, found `Vec` at offset 0 of `Vec<T>`"},
        {{.kind = ItemKind::Enum, .name = "E", .fields = "(T)"}, "E: only a struct has fields of its own"},
        {{.kind = ItemKind::Struct, .name = "S", .members = kStructMember}, "S: a struct has fields, not members"},
        {{.kind = ItemKind::Option, .name = "O", .members = kBadOption},
         "O: an option has the members `none` and `some(T)`"},
    };
    for (const Case& c : cases) {
        auto item = parse_declaration(c.decl);
        ASSERT_FALSE(item.ok()) << c.message;
        EXPECT_EQ(item.error(), c.message);
    }
    // `parse_declaration` returns its error, whereas `reify` throws on the same input. The line
    // after the call is reached only if nothing was thrown, and without it a silent success would
    // pass.
    try {
        (void)reify(cases[0].decl);
        ADD_FAILURE() << "reify accepted a declaration that does not parse";
    } catch (const InternalError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "internal error: declaration of E: E.V: expected `,` or `>`, found `}` at offset 11 of `{ a: Vec<T }`");
    }
}

TEST(Reify, TheLatexPayloadsCarryTheirSettings) {
    ReifiedItem set_kind = set_kind_reify();
    EXPECT_EQ(set_kind.vocabulary.variant_format, "S{}");
    ASSERT_EQ(set_kind.members.size(), 2u);
    EXPECT_EQ(set_kind.members[0].cost, std::optional<uint64_t>(10));
    EXPECT_EQ(set_kind.members[0].markers, std::vector<std::string>{"default"});
    // Comparing with a filled optional separates an explicit cost of 0 from a missing cost.
    EXPECT_EQ(set_kind.members[1].cost, std::optional<uint64_t>(0));
    EXPECT_EQ(set_kind.members[1].docs.size(), 2u);
    ReifiedItem styles = subscript_style_reify();
    EXPECT_EQ(styles.vocabulary.vec_repr, VecRepr::Vector);
    EXPECT_EQ(styles.members.back().name, "Parens");
    EXPECT_EQ(reify_no_ext().fields.form, SyntaxFields::Form::Unit);
}

}  // namespace
}  // namespace tovelin::ast::reified_test
