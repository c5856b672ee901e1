// Expressions: equality, copies, maps and visits, including very deep trees.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarnic/frontend/expr.h"

namespace tovelin::zarnic::expr_test {
namespace {

// Builds expression trees through two short helpers that give every node an empty span, then
// checks that mapping, comparing, copying and visiting treat the trees as plain values. Structure
// is mostly judged by the text from expr_text, and one chain of nested calls repeats these
// operations at a depth where a recursive walk could exhaust the stack.
Expr v(const char* name) { return Expr::var(RuleSpan(), name); }
Expr call(const char* head, std::vector<Expr> args) { return Expr::call(RuleSpan(), head, std::move(args)); }

TEST(Expr, MapRunsChildrenFirstLeftToRight) {
    // (f (g x) y)
    Expr e = call("f", {call("g", {v("x")}), v("y")});
    std::vector<std::string> seen;
    // The callback receives a node whose children are already mapped: x becomes (h) first, so the
    // next node seen is (g (h)), and (h) itself never appears in the list.
    Expr mapped = map_expr_post_order(e, [&](Expr node) {
        seen.push_back(expr_text(node));
        if (node.is_var() && node.var_name() == "x") return call("h", {});  // replaced, not revisited
        return node;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "(g (h))", "y", "(f (g (h)) y)"}));
    EXPECT_EQ(expr_text(mapped), "(f (g (h)) y)");
    EXPECT_EQ(expr_text(e), "(f (g x) y)");  // the input was copied into the map

    std::vector<std::string> single;
    map_expr_post_order(call("k", {}), [&](Expr n) {
        single.push_back(expr_text(n));
        return n;
    });
    EXPECT_EQ(single, std::vector<std::string>{"(k)"});
}

TEST(Expr, EqualityIgnoresSpans) {
    auto file = std::make_shared<const SourceFile>(SourceFile{std::nullopt, "x"});
    EXPECT_EQ(Expr::var(RuleSpan::source(file, 0, 1), "x"), v("x"));
    EXPECT_FALSE(call("f", {v("x")}) == call("f", {v("y")}));
    EXPECT_FALSE(call("f", {v("x")}) == call("f", {v("x"), v("x")}));
    // Under floating-point rules NaN differs from itself, so this holds only because literals are
    // compared in another way.
    EXPECT_EQ(Expr::lit(RuleSpan(), Literal::floating(std::nan(""))), Expr::lit(RuleSpan(), Literal::floating(std::nan(""))));
}

// A chain 10^5 deep: building, copying, comparing, printing, mapping, visiting
// and destroying all work without deep recursion.
TEST(Expr, DeepChains) {
    const int depth = 100000;
    Expr e = v("x");
    for (int i = 0; i < depth; ++i) {
        std::vector<Expr> args;
        args.push_back(std::move(e));
        args.push_back(Expr::lit(RuleSpan(), Literal::integer(i)));
        e = Expr::call(RuleSpan(), "+", std::move(args));
    }
    Expr copy = e;
    EXPECT_EQ(copy, e);
    std::string text = expr_text(copy);
    EXPECT_EQ(text.substr(0, 6), "(+ (+ ");
    // The last pass of the loop makes the outermost call, so its literal, 99999, ends the text.
    EXPECT_EQ(text.substr(text.size() - 8), ") 99999)");
    size_t calls = 0;
    visit_expr_post_order(e, [&](const Expr& n) { calls += n.is_call(); });
    EXPECT_EQ(calls, size_t(depth));
    // Only the copy is moved in; e must stay intact for the comparison below.
    Expr renamed = map_expr_post_order(std::move(copy), [](Expr n) {
        if (n.is_var()) return Expr::var(n.span(), "y");
        return n;
    });
    EXPECT_FALSE(renamed == e);
    // The rest of the text is parentheses, blanks, plus signs and digits, so an x could only be
    // the old leaf.
    EXPECT_EQ(expr_text(renamed).find('x'), std::string::npos);
}

}  // namespace
}  // namespace tovelin::zarnic::expr_test
