// Type expressions and field lists of the declaration syntax: parsing, printing,
// the errors, and the pre-order walk.
#include "ast/syntax_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovelin::ast::syntax_type_test {
namespace {

// Turns a failed parse into text as well, so a row that does not parse shows its error in the
// comparison instead of stopping the table.
std::string reprint(std::string_view text) {
    auto t = parse_syntax_type(text);
    if (!t.ok()) return "error: " + t.error().message;
    return to_text(*t);
}

// Printing normalizes the text: spaces around brackets go, and a trailing comma in angle brackets
// is dropped. The comma in `(A,)` stays, since it is what sets a one-element tuple apart from the
// parenthesized `(A)`.
TEST(SyntaxType, ParsesAndPrintsTheFormsTheDeclarationsUse) {
    struct Case {
        const char* text;
        const char* printed;
    };
    const Case cases[] = {
        {"Self", "Self"},
        {"Box < Self >", "Box<Self>"},
        {"Vec<Condition<X>>", "Vec<Condition<X>>"},
        {"Box<X::XFold>", "Box<X::XFold>"},
        {"::Box<T>", "::Box<T>"},
        {"std::boxed::Box<T,>", "std::boxed::Box<T>"},
        {"(A, B)", "(A, B)"},
        {"(A,)", "(A,)"},
        {"(A)", "(A)"},
        {"()", "()"},
        {"Box<>", "Box<>"},
        {"Box<'a>", "Box<'a>"},
        {"Box<3>", "Box<3>"},
        {"Box<Item = T>", "Box<Item = T>"},
        {"Box(T)", "Box(T)"},
        {"Fn(A, B) -> Vec<C>", "Fn(A, B) -> Vec<C>"},
        {"Option<Vec<(Self, Box<Self>)>>", "Option<Vec<(Self, Box<Self>)>>"},
    };
    for (const Case& c : cases) EXPECT_EQ(reprint(c.text), c.printed) << c.text;
}

// Each generic argument carries a kind, and for a binding the name is in `text` and the type after
// `=` in `type`. The size checks are `ASSERT`s because the lines after them index into the lists.
TEST(SyntaxType, TheTreeKeepsSegmentsArgumentsAndKinds) {
    auto t = parse_syntax_type("::a::Box<'a, 3, Item = T, U>");
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE(t->leading_colon);
    ASSERT_EQ(t->segments.size(), 2u);
    const PathSegment& last = t->segments[1];
    EXPECT_EQ(last.arguments, PathSegment::Arguments::Angle);
    ASSERT_EQ(last.angle.size(), 4u);
    EXPECT_EQ(last.angle[0].kind, GenericArgument::Kind::Lifetime);
    EXPECT_EQ(last.angle[1].kind, GenericArgument::Kind::Const);
    EXPECT_EQ(last.angle[2].kind, GenericArgument::Kind::Binding);
    EXPECT_EQ(last.angle[2].text, "Item");
    EXPECT_EQ(to_text(last.angle[2].type.front()), "T");
    EXPECT_EQ(last.angle[3].kind, GenericArgument::Kind::Type);
    // Equality looks at the tree and not at the spacing of the source, but a leading `::` does
    // count.
    EXPECT_EQ(*t, *parse_syntax_type("::a::Box<'a,3,Item=T,U>"));
    EXPECT_FALSE(*t == *parse_syntax_type("a::Box<'a, 3, Item = T, U>"));
    EXPECT_EQ(bare_ident(*parse_syntax_type("Self")), "Self");
    // Only a single plain segment is a bare identifier. Even empty angle brackets or enclosing
    // parentheses make the answer an empty string.
    for (const char* not_bare : {"::Self", "Self<>", "Self::Output", "(Self)", "Self(T)"}) {
        EXPECT_EQ(bare_ident(*parse_syntax_type(not_bare)), "") << not_bare;
    }
    EXPECT_EQ(to_text(path_type("TVExpr", {path_type("X")})), "TVExpr<X>");
}

TEST(SyntaxType, ErrorsSayWhatWasExpectedAndWhere) {
    struct Case {
        const char* text;
        size_t offset;
        const char* message;
    };
    // The offset points at the start of the token that did not fit, counted from 0; when the text
    // ends too early it is the length of the text. In `Vec<Self>>` the second `>` is at 9. A
    // binding name must be one identifier, so in `a::b = T` the `=` is refused.
    const Case cases[] = {
        {"", 0, "expected a type, found end of text"},
        {"Vec<Self", 8, "expected `,` or `>`, found end of text"},
        {"Vec<Self>>", 9, "expected end of text, found `>`"},
        {"X::", 3, "expected an identifier, found end of text"},
        {"[Self; 3]", 0, "expected a type, found unexpected character `[`"},
        {"|x| x", 0, "expected a type, found unexpected character `|`"},
        {"&Self", 0, "expected a type, found `&`"},
        {"Box<a::b = T>", 9, "expected `,` or `>`, found `=`"},
        {"Vec<\"x>", 4, "expected a type, found a string literal with an escape or without its closing quote"},
        {"(A B)", 3, "expected `,` or `)`, found `B`"},
    };
    for (const Case& c : cases) {
        auto t = parse_syntax_type(c.text);
        ASSERT_FALSE(t.ok()) << c.text;
        EXPECT_EQ(t.error(), (SyntaxError{c.offset, c.message})) << c.text;
    }
}

// The parser has to give up at the depth limit, long before it has followed 100000 open brackets.
TEST(SyntaxType, DeepNestingIsRefusedNotRecursedInto) {
    std::string text;
    for (size_t i = 0; i < 100'000; ++i) text += "Vec<";
    text += "T";
    for (size_t i = 0; i < 100'000; ++i) text += ">";
    auto t = parse_syntax_type(text);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message, "type nested deeper than 64 levels");
    std::string ok = "T";
    // The innermost `T` counts as a level, so the loop starts at 1 and adds one wrap fewer than
    // the limit. The result is exactly as deep as allowed, and one more `Vec` is refused.
    for (size_t i = 1; i < kMaxSyntaxTypeDepth; ++i) ok = "Vec<" + ok + ">";
    EXPECT_TRUE(parse_syntax_type(ok).ok());
    EXPECT_FALSE(parse_syntax_type("Vec<" + ok + ">").ok());
}

TEST(SyntaxFields, ParsesUnitPositionalAndNamedLists) {
    // Blank text is a valid unit list and not an error.
    auto unit = parse_syntax_fields("  ");
    ASSERT_TRUE(unit.ok());
    EXPECT_EQ(unit->form, SyntaxFields::Form::Unit);
    EXPECT_TRUE(unit->list.empty());

    // The trailing comma adds no third field. Positional fields have an empty name.
    auto pos = parse_syntax_fields("(Box<X::XTVExpr>, Vec<Self>,)");
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(pos->form, SyntaxFields::Form::Positional);
    ASSERT_EQ(pos->list.size(), 2u);
    EXPECT_EQ(pos->list[0].name, "");
    EXPECT_EQ(to_text(pos->list[1].type), "Vec<Self>");

    auto named = parse_syntax_fields("{ lhs: Box<Self>, operator: MathBinOp, rhs: Box<Self> }");
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named->form, SyntaxFields::Form::Named);
    ASSERT_EQ(named->list.size(), 3u);
    EXPECT_EQ(named->list[1].name, "operator");
    EXPECT_EQ(to_text(named->list[1].type), "MathBinOp");
}

TEST(SyntaxFields, ErrorsOfFieldLists) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"T", "expected `(` or `{` to open a field list, found `T`"},
        {"{ a T }", "expected `:`, found `T`"},
        {"{ a: }", "expected a type, found `}`"},
        {"{ : T }", "expected a field name, found `:`"},
        {"(T) x", "expected end of text, found `x`"},
        {"(T", "expected `,` or `)`, found end of text"},
    };
    for (const Case& c : cases) {
        auto f = parse_syntax_fields(c.text);
        ASSERT_FALSE(f.ok()) << c.text;
        EXPECT_EQ(f.error().message, c.message) << c.text;
    }
}

//! Records the visits and replaces `A` by `(B, B)`, entering the replacement.
struct Recorder final : SyntaxTypeVisitorMut {
    std::vector<std::string> seen;
    bool visit_type(SyntaxType& node) override {
        // The text is recorded before the node is replaced, so the list shows `A` and not its
        // replacement.
        seen.push_back(to_text(node));
        if (bare_ident(node) == "A") node = *parse_syntax_type("(B, B)");
        // Evaluated after the replacement: a former `A` is now a tuple, not a bare identifier, so
        // the answer is true and the walk goes on into its parts. False for `Stop` does not end
        // the walk, as the second `Stop` is still visited.
        return bare_ident(node) != "Stop";
    }
};

TEST(SyntaxType, WalkIsPreOrderAndEntersTheNodeAsReplaced) {
    auto t = parse_syntax_type("F<A, Fn(C) -> D, Item = Stop, Stop>");
    ASSERT_TRUE(t.ok());
    Recorder r;
    walk_types_mut(*t, r);
    // `A` is followed directly by `B`, `B`: the replacement's parts are visited, but the replaced
    // node is not visited a second time. For the binding `Item = Stop`, only its type is visited.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"F<A, Fn(C) -> D, Item = Stop, Stop>", "A", "B", "B",
                                                "Fn(C) -> D", "C", "D", "Stop", "Stop"}));
    EXPECT_EQ(to_text(*t), "F<(B, B), Fn(C) -> D, Item = Stop, Stop>");
}

}  // namespace
}  // namespace tovelin::ast::syntax_type_test
