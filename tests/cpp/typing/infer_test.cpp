// Inference of literals, names, collections, functions, views and ranges: expression -> type text.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "typing/infer.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::typing::infer_test {
namespace {

using namespace ::tovelin::trees;

// Returns a new environment on each call, so a test can change its copy and still compare it with
// an untouched one. The category label goes into a set of its own and not into the type map, which
// is why `labels("Color")` can be typed while `Color` has no declared type.
TypingEnv sample_env() {
    TypingEnv env;
    env.types.emplace(Symbol("n"), t_nat());
    env.types.emplace(Symbol("k"), t_int());
    env.types.emplace(Symbol("y"), t_dyn());
    env.types.emplace(Symbol("f"), t_arrow(t_float(), t_float()));
    env.types.emplace(Symbol("d"), t_total(t_literal({"a", "b"}), t_float()));
    env.types.emplace(Symbol("p"), t_partial(t_int(), t_float()));
    env.types.emplace(Symbol("flags"), t_stream(TType(TType::Bool{})));
    env.types.emplace(Symbol("A"), t_tensor({2, 3}, t_float()));
    env.category_labels.insert(Symbol("Color"));
    return env;
}

struct InferCase {
    const char* name;
    UExprBox expr;
    // Exact printed form of the inferred type, compared as text, so spacing, separators and the
    // `!` that marks a dynamic scalar all count.
    std::string type;
};

TEST(Infer, TypesOfEachNodeKind) {
    using ast::DictOpKind;
    // Integer literals get the narrowest scalar type: 0 and 1 are binary, 2 is natural, -1 is int.
    // Containers then join their parts, so the dict with keys 1 and -2 has int keys, and its
    // values 1.5 and 3 give float.
    const std::vector<InferCase> cases = {
        {"zero", lit(0), "binary"},
        {"one", lit(1), "binary"},
        {"two", lit(2), "natural"},
        {"negative", lit(-1), "int"},
        {"float", flit(2.0), "float"},
        {"bool", blit(true), "bool"},
        {"string", slit("a"), "Literal[\"a\"]"},
        {"declared name", var("y"), "float!"},
        {"list joins from the right", list({lit(1), lit(2)}), "Array[2; natural]"},
        {"one-element list", list({lit(5)}), "Array[1; natural]"},
        {"nested lists are one array", list({list({lit(1), lit(2)}), list({lit(3), flit(0.5)})}),
         "Array[2, 2; float]"},
        {"empty tuple", tuple({}), "Tuple[]"},
        {"tuple", tuple({lit(1), var("y")}), "Tuple[binary, float!]"},
        {"dict literal", dict({{lit(1), flit(1.5)}, {lit(-2), lit(3)}}), "PartialDict[int; float]"},
        {"slice", slice(lit(1), std::nullopt), "Slice"},
        {"category labels", labels("Color"), "Stream[CategoryLabel(\"Color\")]"},
        {"category label count", label_count("Color"), "natural"},
        {"applied lambda", app(lam("i", bvar(0)), lit(2)), "natural"},
        {"declared function applied", app(var("f"), lit(1)), "float"},
        {"pair pattern", app(lam2("a", "b", bvar(0, 1)), tuple({lit(1), flit(0.5)})), "float"},
        {"curried lambdas", app(app(lam("i", lam("j", bvar(1))), lit(3)), flit(0.5)), "natural"},
        {"ascription", sig(lit(1), u_float()), "float"},
        {"annotated lambda", lam("x", var("y"), u_int()), "int -> float!"},
        {"function ascription applied", app(sig(var("f"), u_arrow(u_float(), u_float())), lit(1)), "float"},
        {"element-of ascription gives the element type", sig(blit(true), u_element_of(var("flags"))), "bool"},
        {"keys", dict_op(DictOpKind::Keys, var("d")), "Stream[Literal[\"a\", \"b\"]]"},
        {"values", dict_op(DictOpKind::Values, var("p")), "Stream[float]"},
        {"items", dict_op(DictOpKind::Items, var("d")), "Stream[Tuple[Literal[\"a\", \"b\"], float]]"},
        {"range of a natural", range_to(var("n")), "Stream[natural]"},
        {"range of an integer", range_to(lit(-3)), "Stream[int]"},
        {"natural range, negative step", range3(lit(1), var("n"), lit(-1)), "Stream[natural]"},
        {"integer range", range3(lit(-1), var("n"), lit(1)), "Stream[int]"},
        {"not", not_(blit(false)), "bool"},
        {"and of sets", and_(var("flags"), var("flags")), "Stream[bool]"},
        {"shape", shape(var("A")), "Tuple[natural, natural]"},
        {"len_at", len_at(var("A"), 1), "natural"},
    };
    for (const auto& c : cases) {
        // A new environment for each case, because infer takes it by reference and one case must
        // not affect the next.
        TypingEnv env = sample_env();
        auto r = infer(env, c.expr);
        // The assertion has to stop the test here, since the next line dereferences the result,
        // which holds a type only on success.
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().error().message();
        EXPECT_EQ(type_text(type_annotation(*r)), c.type) << c.name;
    }
}

TEST(Infer, SharedSubTreesAreTypedOnceAndStayShared) {
    TypingEnv env = sample_env();
    UExprBox e = var("y");
    // Each step uses the previous node as both operands, so 60 steps add only 60 nodes but create
    // 2^60 paths down to `y`. A walk that typed both operands anew would not finish.
    for (int i = 0; i < 60; ++i) e = add(e, e);
    auto typed = infer(env, e);
    ASSERT_TRUE(typed.ok());
    EXPECT_EQ(ast::to_string(type_annotation(**typed)), "float!");
    // The typed tree is as shared as the input: 61 nodes, not 2^61.
    int depth = 0;
    // Follows left operands only, which is enough because the assertion inside shows that the
    // right operand is the same node. The loop ends at the variable, where get_if returns null.
    for (const TExpr* t = &(*typed)->inner; const auto* sum = t->get_if<TExpr::OverloadedBinaryNumeric>(); t = &sum->lhs->inner) {
        // Compares addresses, not structure: two equal but separate copies would fail.
        ASSERT_EQ(sum->lhs.get(), sum->rhs.get());
        ++depth;
    }
    EXPECT_EQ(depth, 60);
    // Checked against a type, too; and the memo is gone when the walk ends.
    EXPECT_TRUE(check_in_empty_context(env, e).ok());
    EXPECT_EQ(env.memo, nullptr);
    // A lambda met twice is typed in a scope of its own each time, and a name
    // its binder takes stays unknown outside it.
    UExprBox body = add(bvar(0, 0), var("y"));
    for (int i = 0; i < 8; ++i) body = add(body, body);
    // The binder ranges over the naturals below `n`, and the same mapped node is then placed twice
    // in one tuple.
    UExprBox mapped = map(lam("i", body), range_to(var("n")));
    auto pair = infer(env, tuple({mapped, mapped}));
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(ast::to_string(type_annotation(**pair)), ast::to_string(type_annotation(**infer(env, tuple({mapped, mapped})))));
    // The walks ran on this very environment, so a binder name left behind would make it larger
    // than a fresh one.
    EXPECT_EQ(env.types.size(), sample_env().types.size());
}

}  // namespace
}  // namespace tovelin::typing::infer_test
