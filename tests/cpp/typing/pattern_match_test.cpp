// Pattern matching against types and the supertypes of functions under pending arguments.
#include <gtest/gtest.h>

#include "typing/infer_internal.h"
#include "typing/pattern_match.h"
#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::typing::pattern_match_test {
namespace {

using namespace ::tovelin::trees;

// The offset says which slot the variable fills, and the hint is just a name for display. In the
// tables offsets run from 0, left to right across nested tuples.
ULocatedPattern pvar(uint64_t offset, const char* hint) {
    return ast::located(UPattern(UPattern::BVar{offset, ast::located(ast::IrrelevantName{Symbol(hint)}), {}}));
}
// Takes the patterns by value so each can be moved into its box. An empty list gives the empty
// tuple pattern, which matches an empty tuple type.
ULocatedPattern ptuple(std::vector<ULocatedPattern> ps) {
    std::vector<ast::PatternBox<ast::UntypedPhase>> boxes;
    for (auto& p : ps) boxes.push_back(ast::PatternBox<ast::UntypedPhase>(std::move(p)));
    return ast::located(UPattern(UPattern::Tuple{std::move(boxes), {}}));
}

// A tuple pattern takes a tuple apart by member and an array along its first axis. The table
// checks the types given to the variables and the kind of match recorded.
TEST(PatternMatch, BindsEachVariable) {
    struct Case {
        const char* name;
        ULocatedPattern pattern;
        TType type;
        // Type texts in slot order; the names stored with the slots are not compared.
        std::vector<std::string> slots;
        size_t dict_index;  // WriteTo, Tensor, Jagged, Tuple
    };
    // Two variables fit the 2x3 array because its first dimension is 2, and each receives the
    // remaining row `Array[3; float]`. For a vector of 2 no axis remains, so each receives the
    // element type. A lone variable takes the type whole.
    const std::vector<Case> cases = {
        {"variable", pvar(0, "a"), t_stream(t_int()), {"Stream[int]"}, 0},
        {"pair of a tuple", ptuple({pvar(0, "a"), pvar(1, "b")}), t_tuple({t_float(), t_int()}), {"float", "int"}, 3},
        {"pair of a 2x3 array", ptuple({pvar(0, "a"), pvar(1, "b")}), t_tensor({2, 3}, t_float()),
         {"Array[3; float]", "Array[3; float]"}, 1},
        {"pair of a vector", ptuple({pvar(0, "a"), pvar(1, "b")}), t_tensor({2}, t_float()), {"float", "float"}, 1},
        {"pair of a jagged array", ptuple({pvar(0, "a"), pvar(1, "b")}), t_jagged({2, 3}, t_int()),
         {"JaggedArray[3; int]", "JaggedArray[3; int]"}, 2},
        {"empty tuple", ptuple({}), t_tuple({}), {}, 3},
    };
    for (const auto& c : cases) {
        auto r = bind_pattern_types(c.pattern, unlocated(c.type));
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().error().message();
        std::vector<std::string> slots;
        for (const auto& [name, t] : r->slots) slots.push_back(type_text(t));
        EXPECT_EQ(slots, c.slots) << c.name;
        EXPECT_EQ(r->dict.dict.index(), c.dict_index) << c.name;
        // The returned pattern is annotated with the complete type it was matched against, not
        // with the types of its parts.
        EXPECT_EQ(type_text(*r->pattern.inner.ext().type_), type_text(c.type)) << c.name;
    }
}

// Covers types that cannot be split, wrong lengths, and first dimensions whose length cannot be
// read from the type.
TEST(PatternMatch, Failures) {
    TypingEnv env;
    // The length of the first axis is left to the data, so there is no number to compare with the
    // count of variables, not even for one variable.
    auto open_first = TType(TType::Tensor{ast::TensorSpec<ast::TypedPhase>{{ast::InferredFromData{}}, unlocated(t_int())}});
    struct Case {
        const char* name;
        ULocatedPattern pattern;
        TType type;
        std::string message;
        size_t frames;
    };
    // The non-literal dimension is a range whose bound is the literal 3 under a type signature,
    // and the signature keeps it from counting as a constant. In the nested row the outer pair
    // matches, then the inner one wants 2 members of `Tuple[int]`, which has 1; that second level
    // accounts for the 2 frames.
    const std::vector<Case> cases = {
        {"pair of a scalar", ptuple({pvar(0, "a"), pvar(1, "b")}), t_float(),
         "`2-ary pattern-match` is not supported for type `float`", 1},
        {"pair of a vector of three", ptuple({pvar(0, "a"), pvar(1, "b")}), t_tensor({3}, t_float()),
         "`2-ary pattern-match` is not supported for type `Array[3; float]`", 1},
        {"open first dimension", ptuple({pvar(0, "a")}), open_first,
         "Could not convert value from inferred dimension to usize", 1},
        {"non-literal first dimension", ptuple({pvar(0, "a")}),
         TType(TType::Tensor{ast::TensorSpec<ast::TypedPhase>{
             {ast::Specified<ast::TypedPhase>{unlocated(TType(TType::RangeNat{*infer(env, sig(lit(3), u_nat()))}))}},
             unlocated(t_int())}}),
         "Could not convert value from a range whose upper bound is not a constant non-negative integer to an array "
         "dimension (a non-negative integer)",
         1},
        {"mismatch inside a nested pair", ptuple({ptuple({pvar(0, "a"), pvar(1, "b")}), pvar(2, "c")}),
         t_tuple({t_tuple({t_int()}), t_float()}), "`2-ary pattern-match` is not supported for type `Tuple[int]`", 2},
    };
    for (const auto& c : cases) {
        auto r = bind_pattern_types(c.pattern, unlocated(c.type));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().error().message(), c.message) << c.name;
        EXPECT_EQ(r.error().call_stack().size(), c.frames) << c.name;
    }
    // A free variable has no slot to bind, so it is refused whatever the type, with an error code
    // of its own.
    ULocatedPattern free_var = ast::located(UPattern(UPattern::FVar{Symbol("q"), {}}));
    auto r = bind_pattern_types(free_var, unlocated(t_int()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error().code().text(), "E-TE0024");
}

// The context holds argument types still to be applied. Each arrow uses up one of them, and the
// result has the argument's type in place of the declared domain.
TEST(FunctionSupertype, PendingArgumentsSpecialiseArrows) {
    TType curried = t_arrow(t_int(), t_arrow(t_float(), TType(TType::Bool{})));
    TypingContext none;
    TypingContext one = none.push_front(t_nat());
    // The last type pushed is at the front and is applied first, so natural meets the outer `int`
    // domain and float the inner one. push_front returns a new context, and `none` remains empty
    // for the cases below.
    TypingContext two = none.push_front(t_float()).push_front(t_nat());

    auto plain = infer_supertype(none, t_float(), {});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(type_text(*plain), "float");

    auto applied = infer_supertype(two, curried, {});
    ASSERT_TRUE(applied.ok());
    // Natural lies below int, so it replaces the first domain. Float matches the second exactly,
    // and the final bool is returned as it stands.
    EXPECT_EQ(type_text(*applied), "natural -> float -> bool");

    struct Case {
        const char* name;
        TypingContext context;
        TType input;
        std::string code;
        std::vector<std::string> frames;
    };
    // An arrow with no argument left is an error, even after an earlier arrow was applied: with
    // one argument, natural is used up and `float -> bool` is left over. Frames run from the
    // innermost outwards. The text lists the context from back to front, so `two` reads `float,
    // natural` although natural is applied first.
    const std::vector<Case> cases = {
        {"arrow without arguments", none, curried, "E-TE0023",
         {"inferring the result type of `int -> float -> bool` applied to argument types ``"}},
        {"one argument short", one, curried, "E-TE0023",
         {"inferring the result type of `float -> bool` applied to argument types ``",
          "inferring the result type of `int -> float -> bool` applied to argument types `natural`"}},
        {"argument above the domain", none.push_front(t_float()), t_arrow(t_int(), t_int()), "E-TE0004",
         {"inferring the result type of `int -> int` applied to argument types `float`"}},
        {"arguments for a non-function", two, t_float(), "E-TE0012",
         {"inferring the result type of `float` applied to argument types `float, natural`"}},
    };
    for (const auto& c : cases) {
        auto r = infer_supertype(c.context, c.input, {});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().error().code().text(), c.code) << c.name;
        EXPECT_EQ(frame_texts(r.error()), c.frames) << c.name;
    }
    // Argument types go below the domain, never above it: natural is accepted for int, float is
    // not.
    auto mismatch = infer_supertype(none.push_front(t_float()), t_arrow(t_int(), t_int()), {});
    EXPECT_EQ(mismatch.error().error().message(), "Could not match actual type `float` with expected `int`");
}

// Inference must not use one native stack frame per nesting level, or trees this deep would
// overflow the stack. The trees are also released within the test, so the same holds for their
// destruction.
TEST(DeepExpressions, TypeWithoutExhaustingTheStack) {
    TypingEnv env;
    env.types.emplace(Symbol("flag"), TType(TType::Bool{}));
    UExprBox e = var("flag");
    // Each step wraps the previous tree, giving 200000 nested negations around one variable.
    // Negation keeps the type bool at each level.
    for (int i = 0; i < 200000; ++i) e = not_(e);
    auto r = infer(env, e);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(type_text(type_annotation(*r)), "bool");
    // The name is not in the environment, so the failure starts at the innermost node and has to
    // pass outwards through each negation.
    UExprBox bad = var("nothing");
    for (int i = 0; i < 100000; ++i) bad = not_(bad);
    auto failed = infer(env, bad);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().error().code().text(), "E-TE0005");
    // The 100000 negations and the variable make 100001 expressions, each adding two frames, for
    // 200002 in total. None may be dropped, however long the stack grows.
    EXPECT_EQ(failed.error().call_stack().size(), 2u * 100001u);
}

}  // namespace
}  // namespace tovelin::typing::pattern_match_test
