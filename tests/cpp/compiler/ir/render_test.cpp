// IR nodes back into expression text, with and without values for the free bound variables.
#include "compiler/ir/render.h"

#include "lowering_samples.h"

namespace tovelin::compiler::ir::render_test {
namespace {

using namespace testing;
using ast::ComparisonOp;
using ast::OverloadedFoldOp;

// Renders from the root of a freshly lowered module. A null `env` means that no values are known
// for variables bound outside the rendered node.
std::string rendered(const UExprBox& e, const BoundValues* env = nullptr) {
    LoweredModule m = lower_into_module(*typed(e));
    return format_ir_node(*m.module, m.root.node, env);
}

//! One frame, innermost, binding 3 at offset 0.
class ThreeAtOffsetZero final : public BoundValues {
public:
    // `outward` counts binders from the innermost and `offset` is the place within that binder's
    // pattern. An empty result says the variable has no value here.
    std::optional<UExprBox> quote(uint64_t outward, uint64_t offset) const override {
        if (outward != 0 || offset != 0) return std::nullopt;
        return lit(3);
    }
};

TEST(Render, ExpressionsReadBackAsWritten) {
    struct Case {
        const char* name;
        UExprBox expr;
        std::string text;
    };
    // The expected text also fixes where parentheses go: a lambda being called needs them, while
    // the product inside a sum does not.
    const std::vector<Case> cases = {
        {"arithmetic", add(var("x"), binop(ast::BinaryNumericOp::Mul, lit(2), var("y"))), "x + 2 * y"},
        {"shared operands render at each place", add(var("x"), var("x")), "x + x"},
        {"string literal", tuple({slit("a"), slit("a")}), "(\"a\", \"a\")"},
        {"subscript", sub(var("A"), {lit(1), lit(2)}), "A[1, 2]"},
        {"slice with a stop only", slice(std::nullopt, lit(2)), ":2"},
        {"lambda keeps its hint", app(lam("i", add(bvar(0), lit(1)), u_nat()), lit(2)), "(lambda i: i + 1)(2)"},
        {"pair pattern", app(lam2("a", "b", bvar(0, 1)), tuple({lit(1), flit(0.5)})), "(lambda (a, b): b)((1, 0.5))"},
        {"comparison", cmp(ComparisonOp::Leq, var("x"), lit(1)), "x <= 1"},
        {"fold along axes", fold_axes(OverloadedFoldOp::Sum, var("A"), std::vector<uint64_t>{1}), "A.sum(1)"},
        {"full fold", fold(OverloadedFoldOp::Sum, range_to(lit(3))), "sum(range(3))"},
        {"roll without an axis", roll(var("A"), lit(1), std::nullopt), "A.roll(1)"},
        {"shape query", len_at(var("A"), 1), "A.len_at(1)"},
        {"category labels", labels("Color"), "Color"},
        {"dictionary", dict({{lit(1), flit(1.5)}}), "{1: 1.5}"},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.expr), c.text) << c.name;
}

TEST(Render, FreeBoundVariablesShowTheirValues) {
    // The body of λi. i + 1, rendered on its own: i is bound outside the rendered node.
    LoweredModule m = lower_into_module(*typed(lam("i", add(bvar(0), lit(1)), u_nat())));
    // The first word of a lambda node is the id of its body, valid only within the same module.
    NodeId body = m.module->node(m.root.node).w1();
    ThreeAtOffsetZero env;
    EXPECT_EQ(format_ir_node(*m.module, body, &env), "3 + 1");
    // Without values, a free variable gives a placeholder instead of an error.
    EXPECT_EQ(format_ir_node(*m.module, body, nullptr), "<unbound variable> + 1");
    // Inside the lambda the variable stays bound.
    EXPECT_EQ(format_ir_node(*m.module, m.root.node, &env), "lambda i: i + 1");
}

// As deep on the left as the loop is long, so typing, lowering and rendering must all manage
// without a stack frame per level.
TEST(Render, DeepSpine) {
    UExprBox e = var("x");
    for (int i = 0; i < 100000; ++i) e = add(e, lit(1));
    std::string text = rendered(e);
    // One character for x and four for each " + 1", 400001 in total. Any added parentheses would
    // change the length.
    EXPECT_EQ(text.size(), 1 + 100000 * 4u);
    EXPECT_EQ(text.substr(0, 9), "x + 1 + 1");
}

}  // namespace
}  // namespace tovelin::compiler::ir::render_test
