/*
 * Builds small LaTeX trees with the builder functions and compares the text that ast::latex_text
 * writes for them with literal strings. A table covers the written forms and escapes, a second
 * test the optional parentheses, and a last one a tree nested a million groups deep.
 */
#include <gtest/gtest.h>

#include "ast/latex_text.h"
#include "latex/builders.h"

namespace tovelin::latex::builders_test {
namespace {

std::string text(const LatexNode& n) { return ast::latex_text(n); }

TEST(LatexBuilders, WrittenForms) {
    struct Case {
        LatexNode node;
        std::string expected;
    };
    // Absent bounds leave no trace: with std::nullopt as the lower bound, \max goes straight on to
    // ^{n}. The -2147483647 - 1 is the smallest 32-bit int spelled without the literal 2147483648,
    // which does not fit in one.
    std::vector<Case> cases{
        {latex_comma_list({}), ""},
        {latex_comma_list({latex_raw("a")}), "a"},
        {latex_comma_list({latex_raw("a"), latex_raw("b"), latex_raw("c")}), "a,b,c"},
        {latex_big_sum(std::nullopt, std::nullopt, latex_raw("x")), "\\sum {x}"},
        {latex_big_max(std::nullopt, latex_raw("n"), latex_raw("x")), "\\max ^{n}{x}"},
        {latex_big_prod(latex_raw("i"), latex_raw("n"), latex_raw("x")), "\\prod _{i}^{n}{x}"},
        {latex_text("a_b"), "a\\_{}b"},
        {latex_raw("a_b"), "a_b"},
        {latex_equals(), "="},
        {latex_angle_brackets(latex_raw("x")), "\\left\\langle x\\right\\rangle "},
        {latex_braced_text("a&b"), "\\left\\{a\\&b\\right\\}"},
        {latex_frac(latex_raw("a"), latex_raw("b")), "\\frac{a}{b}"},
        {latex_concat(latex_aligned_rows({{latex_raw("a"), latex_raw("b")}, {latex_raw("c"), latex_raw("d")}},
                                         latex_line_break())),
         "a&b\\\\c&d"},
        {latex_integer(-2147483647 - 1), "-2147483648"},
        // Names stay plain Text in math mode unless an escape needs text mode.
        {latex_name("x_1 {50% & $#}"), "x\\_{}1 \\{50\\% \\& \\$\\#\\}"},
        {latex_name("a^b"), "\\text{a\\^{}b}"},
        {latex_name("a~b\\c"), "\\text{a\\~{}b\\textbackslash{}c}"},
        {latex_name("caf\xc3\xa9"), "\\text{caf\xc3\xa9}"},
        {latex_name("a\nb"), "\\text{a\\textbackslash{}nb}"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.node), c.expected);
}

TEST(LatexBuilders, ParensIfKeepsTheBodyWhenClear) {
    LatexNode body = latex_text("x");
    // Compares the trees themselves rather than their text.
    EXPECT_EQ(latex_parens_if(false, body), body);
    EXPECT_EQ(text(latex_parens_if(true, body)), "\\left(x\\right)");
}

}  // namespace
}  // namespace tovelin::latex::builders_test

namespace tovelin::latex::builders_test {
namespace {

TEST(LatexBuilders, DeepTreesAreWrittenAndReleasedWithoutRecursion) {
    constexpr size_t kDepth = 1'000'000;
    LatexNode node = latex_raw("x");
    for (size_t i = 0; i < kDepth; ++i) node = latex_group(std::move(node));
    LatexNode copy = node;  // a shared subtree outlives the first release
    // One group adds a pair of braces, so the text holds 2 * 1,000,000 braces and the single x:
    // 2,000,001 characters.
    EXPECT_EQ(ast::latex_text(node).size(), 2 * kDepth + 1);
    // Replacing node drops its hold on the tree while copy still has one, so the text read next
    // must be unchanged.
    node = latex_raw("y");
    EXPECT_EQ(ast::latex_text(copy).size(), 2 * kDepth + 1);
}

}  // namespace
}  // namespace tovelin::latex::builders_test
