// A named expression's label: custom LaTeX as Raw (an empty one too), else the
// name as Text; and the two renderings that show the label.
#include <gtest/gtest.h>

#include "ast/latex_text.h"
#include "latex/declarations.h"
#include "support/tree_builders.h"

namespace tovelin::latex::named_expr_label_test {
namespace {

model::NamedExpr named(const char* name, std::optional<std::string> custom) {
    return model::NamedExpr{Symbol(name), trees::typed_int(1), std::nullopt, std::move(custom), false};
}

TEST(NamedExprLatexLabel, CustomLatexElseTheName) {
    EXPECT_EQ(named_expr_latex_label(named("x_sum", std::nullopt)), LatexNode{LatexNode::Text{"x_sum"}});
    EXPECT_EQ(named_expr_latex_label(named("x_sum", "\\hat{x}")), LatexNode{LatexNode::Raw{"\\hat{x}"}});
    EXPECT_EQ(named_expr_latex_label(named("x_sum", "")), LatexNode{LatexNode::Raw{""}});
}

TEST(NamedExprLatexLabel, LabelsTheDocument) {
    EXPECT_EQ(render_named_expr_latex(named("x_sum", std::nullopt), {}), "$$x\\_{}sum = 1$$");
    EXPECT_EQ(render_named_expr_latex(named("x_sum", "\\hat{x}"), {}), "$$\\hat{x} = 1$$");
}

}  // namespace
}  // namespace tovelin::latex::named_expr_label_test
