// Box stripping and Self substitution on field types, as tables of before and after.
#include <gtest/gtest.h>

#include "engine_rules/vocabulary/self_substitution.h"
#include "engine_rules/vocabulary/strip_box_types.h"

namespace tovelin::engine::type_rewrites_test {
namespace {

// A type that does not parse throws, because gtest's ASSERT macros cannot be used in a function
// that returns a value. The exception fails the running test and names the bad text, so a typo in
// a table row is not mistaken for a wrong rewrite.
ast::SyntaxType parse(std::string_view text) {
    auto t = ast::parse_syntax_type(text);
    if (!t.ok()) throw std::runtime_error("test type does not parse: " + std::string(text));
    return std::move(t).value();
}

// Both sides are type source text. The expected side is compared with what to_text prints, so its
// spacing must match the printer, as in `Iterator<Item = T>`.
struct Rewrite {
    const char* before;
    const char* after;
};

TEST(StripBoxTypes, BeforeAndAfter) {
    const Rewrite cases[] = {
        {"Box<T>", "T"},
        {"Box<Self>", "Self"},
        {"Box<TVExpr<ConstraintDetection>>", "TVExpr<ConstraintDetection>"},
        {"Option<Box<T>>", "Option<T>"},
        {"Vec<Box<T>>", "Vec<T>"},
        {"(Box<A>, Box<B>)", "(A, B)"},
        {"(Box<A>)", "(A)"},
        {"Fn(Box<A>) -> Box<B>", "Fn(A) -> B"},
        {"Iterator<Item = Box<T>>", "Iterator<Item = T>"},
        {"::Box<T>", "T"},
        // One level per visited position: the replacement is not tested again,
        // its children are.
        {"Box<Box<T>>", "Box<T>"},
        {"Box<Option<Box<T>>>", "Option<T>"},
        {"Box<Vec<Box<T>>>", "Vec<T>"},
        // Not boxes; what is nested inside them still is.
        {"boxed::Box<T>", "boxed::Box<T>"},
        {"boxed::Box<Box<T>>", "boxed::Box<T>"},
        {"Box", "Box"},
        {"Box<>", "Box<>"},
        {"Box<A, B>", "Box<A, B>"},
        {"Box<Box<T>, A>", "Box<T, A>"},
        {"Box<'a>", "Box<'a>"},
        {"Box<3>", "Box<3>"},
        {"Box<Item = T>", "Box<Item = T>"},
        {"Box(T)", "Box(T)"},
        {"Boxed<T>", "Boxed<T>"},
        {"BOX<T>", "BOX<T>"},
        {"box<T>", "box<T>"},
        {"Vec<Self>", "Vec<Self>"},
    };
    for (const Rewrite& c : cases) {
        ast::SyntaxType t = parse(c.before);
        strip_box_types(t);
        EXPECT_EQ(ast::to_text(t), c.after) << c.before;
    }
    // Stripping twice removes the next level.
    ast::SyntaxType twice = parse("Box<Box<T>>");
    // The first call leaves `Box<T>` and the second leaves `T`, since each call opens one box of a
    // directly nested pair.
    strip_box_types(twice);
    strip_box_types(twice);
    EXPECT_EQ(twice, parse("T"));
}

TEST(SubstituteSelf, BeforeAndAfter) {
    const SelfSubstitution tv_expr{parse("TVExpr<X>")};
    const Rewrite cases[] = {
        {"Self", "TVExpr<X>"},
        {"Vec<Self>", "Vec<TVExpr<X>>"},
        {"Box<Self>", "Box<TVExpr<X>>"},
        {"(Self, Self)", "(TVExpr<X>, TVExpr<X>)"},
        {"Option<Vec<Self>>", "Option<Vec<TVExpr<X>>>"},
        {"Fn(Self) -> Self", "Fn(TVExpr<X>) -> TVExpr<X>"},
        {"Iterator<Item = Self>", "Iterator<Item = TVExpr<X>>"},
        // Only the bare path `Self` is a Self type.
        {"Self::Output", "Self::Output"},
        {"Self<T>", "Self<T>"},
        {"Self<>", "Self<>"},
        {"::Self", "::Self"},
        {"self", "self"},
        {"SELF", "SELF"},
        {"Self(T)", "Self(T)"},
        {"Vec<String>", "Vec<String>"},
    };
    for (const Rewrite& c : cases) {
        ast::SyntaxType t = parse(c.before);
        substitute_self(tv_expr, t);
        EXPECT_EQ(ast::to_text(t), c.after) << c.before;
    }
    ast::SyntaxType bare = parse("Box<Self>");
    // The replacement need not have arguments. The box stays, because substitution alone does not
    // strip it.
    substitute_self(SelfSubstitution{parse("Stage")}, bare);
    EXPECT_EQ(ast::to_text(bare), "Box<Stage>");
}

TEST(SubstituteSelf, EachPositionGetsItsOwnCopyAndAReplacementWithSelfEnds) {
    SelfSubstitution sub{parse("T<X>")};
    ast::SyntaxType t = parse("(Self, Self)");
    substitute_self(sub, t);
    // Renaming the first element must leave the second element and the stored replacement alone.
    // Positions that shared one node would both read `U<X>` in the check below.
    t.elements[0].segments[0].ident = "U";
    EXPECT_EQ(ast::to_text(t), "(U<X>, T<X>)");
    EXPECT_EQ(ast::to_text(sub.replacement), "T<X>");

    // A replacement that holds `Self` is put in once, not walked again.
    ast::SyntaxType looping = parse("Vec<Self>");
    // Walking into the inserted `Box<Self>` would find another `Self` and grow the type without
    // end, so the walk has to stop at what it has put in.
    substitute_self(SelfSubstitution{parse("Box<Self>")}, looping);
    EXPECT_EQ(ast::to_text(looping), "Vec<Box<Self>>");
}

TEST(TypeRewrites, BoxesThenSelfGiveTheDeclaringType) {
    ast::SyntaxType t = parse("Box<Self>");
    // Stripping turns `Box<Self>` into `Self`, which then matches as the bare path. The two steps
    // together give a recursive field the type that declares it.
    strip_box_types(t);
    substitute_self(SelfSubstitution{parse("TVExpr<X>")}, t);
    EXPECT_EQ(ast::to_text(t), "TVExpr<X>");
}

}  // namespace
}  // namespace tovelin::engine::type_rewrites_test
