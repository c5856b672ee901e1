/*
 * Builds small LaTeX trees by hand and compares the text that latex_text writes for each with an
 * exact string. Raw nodes pass through unchanged, while Text nodes have TeX's special and control
 * characters escaped. The cases sit in one table of node and expected text, and a single loop runs
 * them all, so a new case needs only a new row.
 */
#include "ast/latex_text.h"

#include <gtest/gtest.h>

namespace tovelin::ast::latex_text_test {
namespace {

LatexBox raw(const char* t) { return LatexBox(LatexNode{LatexNode::Raw{t}}); }
LatexBox text(const char* t) { return LatexBox(LatexNode{LatexNode::Text{t}}); }
LatexArg fix(LatexBox n) { return LatexArg{LatexArg::FixArg{std::move(n)}}; }

TEST(LatexText, WritesEveryVariant) {
    struct Case {
        LatexNode node;
        const char* expected;
    };
    // A command without arguments ends in a space, which keeps \in apart from a letter after it;
    // one given an empty optional list gets none. The string with a leading NUL states its length
    // of 7, since a plain C string would end at once. Its last two bytes are a no-break space and
    // stay as they are, while the two before them encode a control character and are escaped.
    const Case cases[] = {
        {LatexNode{LatexNode::Command{"in", {}}}, "\\in "},
        {LatexNode{LatexNode::Command{"frac", {fix(raw("a")), fix(raw("b"))}}}, "\\frac{a}{b}"},
        {LatexNode{LatexNode::Command{"sqrt", {LatexArg{LatexArg::OptArg{raw("3")}}, fix(raw("x"))}}}, "\\sqrt[3]{x}"},
        {LatexNode{LatexNode::Command{"x", {LatexArg{LatexArg::MOptArg{}}}}}, "\\x"},
        {LatexNode{LatexNode::Command{"x", {LatexArg{LatexArg::MOptArg{{raw("a"), raw("b")}}}}}}, "\\x[a][b]"},
        {LatexNode{LatexNode::Environment{"aligned", {}, raw("a&b")}}, "\\begin{aligned}\na&b\\end{aligned}\n"},
        {LatexNode{LatexNode::Text{"50% of $x"}}, "50\\% of \\$x"},
        {LatexNode{LatexNode::Text{"a_b~\\^{}#&"}}, "a\\_{}b\\~{}\\textbackslash{}\\^{}\\{\\}\\#\\&"},
        // Control characters never reach TeX raw: a blank line would end the paragraph.
        {LatexNode{LatexNode::Text{"a\n\nb\tc\rd"}},
         "a\\textbackslash{}n\\textbackslash{}nb\\textbackslash{}tc\\textbackslash{}rd"},
        {LatexNode{LatexNode::Text{std::string("\0\x01\x7f\xc2\x85\xc2\xa0", 7)}},
         "\\textbackslash{}0\\textbackslash{}u\\{1\\}\\textbackslash{}u\\{7f\\}\\textbackslash{}u\\{85\\}\xc2\xa0"},
        {LatexNode{LatexNode::Superscript{raw("x"), raw("2")}}, "{x}^{2}"},
        {LatexNode{LatexNode::Subscript{text("a_b"), raw("i")}}, "{a\\_{}b}_{i}"},
        {LatexNode{LatexNode::Group{LatexBox(LatexNode{LatexNode::Concat{}})}}, "{}"},
        {LatexNode{LatexNode::Math{LatexBox(LatexNode{LatexNode::Math{raw("x")}})}}, "$$x$$"},
        {LatexNode{LatexNode::DisplayMath{raw("x")}}, "$$x$$"},
        {LatexNode{LatexNode::LineBreak{}}, "\\\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(latex_text(c.node), c.expected);
}

}  // namespace
}  // namespace tovelin::ast::latex_text_test
