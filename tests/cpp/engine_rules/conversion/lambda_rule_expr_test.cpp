// A typed lambda as a rule expression: the body with the pattern's variables
// as rule variables, each variable bound to its component (all components
// grouped for a single variable, nested tuples against one component), the
// length mismatch and the non-lambda stops with their messages, and a deeply
// nested pattern matched without exhausting the stack.
#include "engine_rules/conversion/lambda_rule_expr.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/internal_error.h"
#include "engine_rules/variable_names.h"
#include "support/tree_builders.h"
#include "typing/newtypes/bounds.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine::lambda_rule_expr_test {
namespace {

using namespace trees;

NamingEnv seeded() { return NamingEnv::with_generator(Xoshiro256({0x1234567, 0x89abcdef, 0xdeadbeef, 0x42})); }

//! Rule variables of bound variables with their nonces numbered #1, #2, ... by first appearance.
std::string numbered(const std::string& text) {
    static const std::regex kRuleVar(R"((\?[A-Za-z_]+_[0-9]+)_(n?[0-9]+))");
    std::map<std::string, int> seen;
    std::string out;
    size_t at = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kRuleVar); it != std::sregex_iterator(); ++it) {
        out.append(text, at, static_cast<size_t>(it->position()) - at);
        auto [pos, fresh] = seen.try_emplace((*it)[2].str(), static_cast<int>(seen.size()) + 1);
        out += (*it)[1].str() + "_#" + std::to_string(pos->second);
        at = static_cast<size_t>(it->position() + it->length());
    }
    return out.append(text, at, std::string::npos);
}

//! "v = value" per binding, then "=> body", nonces numbered across the whole.
std::string describe(const LambdaRuleExpr& r) {
    std::string text;
    for (const RuleBinding& b : r.bindings) {
        text += std::string(rule_var_name(b.var).str()) + " = " + zarnic::expr_text(b.value) + "; ";
    }
    return numbered(text + "=> " + zarnic::expr_text(r.body));
}

std::vector<zarnic::Expr> comps(std::initializer_list<const char*> names) {
    std::vector<zarnic::Expr> out;
    for (const char* n : names) out.push_back(zarnic::core::expr_var(n));
    return out;
}

TPattern pvar(uint64_t offset) { return TPattern(TPattern::BVar{offset, std::nullopt, with_type(t_nat())}); }
TPattern ptuple(std::vector<TPattern> parts) {
    TPattern::Tuple t{{}, with_type(t_nat())};
    for (TPattern& p : parts) t.patterns.push_back(ast::PatternBox<ast::TypedPhase>(ast::located(std::move(p))));
    return TPattern(std::move(t));
}

//! The lambda with `pattern` and `body`, typed natural -> the body's type.
typing::LambdaExpression lambda(TPattern pattern, TExprBox body) {
    TExprBox lam = typed_lambda(1, t_nat(), std::move(body));
    TExpr::Lam node = *lam->inner.get_if<TExpr::Lam>();
    node.pattern = ast::located(std::move(pattern));
    return typing::LambdaExpression{ast::box(TExpr(std::move(node)))};
}

//! bvar(0) + bvar(1) + ... + bvar(n-1), or bvar(0) alone.
TExprBox sum_of_vars(uint64_t n) {
    TExprBox out = typed_bvar(0, t_nat());
    for (uint64_t i = 1; i < n; ++i) out = typed_add(std::move(out), typed_bvar(i, t_nat()), t_nat());
    return out;
}

std::string stop_message(const typing::LambdaExpression& l, std::vector<zarnic::Expr> cs) {
    try {
        (void)lambda_to_rule_expr(l, std::move(cs), seeded());
    } catch (const InternalError& e) {
        return e.what();
    }
    return "no error";
}

TEST(LambdaToRuleExpr, BindsThePatternToTheComponents) {
    struct Case {
        TPattern pattern;
        uint64_t vars;
        std::vector<zarnic::Expr> components;
        std::string expected;
    };
    std::vector<Case> cases;
    // One variable: bound to all components grouped as a tuple, even to one.
    cases.push_back({pvar(0), 1, comps({"?c0", "?c1"}),
                     "?x_0_#1 = (Tuple (ConsExprs ?c0 (ConsExprs ?c1 (NilExprs)))); => ?x_0_#1"});
    cases.push_back({pvar(0), 1, comps({"?c0"}), "?x_0_#1 = (Tuple (ConsExprs ?c0 (NilExprs))); => ?x_0_#1"});
    // A flat tuple: the i-th variable to the i-th component.
    cases.push_back({ptuple({pvar(0), pvar(1)}), 2, comps({"?c0", "?c1"}),
                     "?x_0_#1 = ?c0; ?x_1_#2 = ?c1; => (Bin ?x_0_#1 (BAdd) ?x_1_#2)"});
    // A nested tuple of one name is matched against its single component;
    // the bindings keep pattern order across the nesting.
    cases.push_back({ptuple({ptuple({pvar(0)}), pvar(1)}), 2, comps({"?c0", "?c1"}),
                     "?x_0_#1 = ?c0; ?x_1_#2 = ?c1; => (Bin ?x_0_#1 (BAdd) ?x_1_#2)"});
    cases.push_back({ptuple({pvar(0), ptuple({ptuple({pvar(1)})})}), 2, comps({"?c0", "?c1"}),
                     "?x_0_#1 = ?c0; ?x_1_#2 = ?c1; => (Bin ?x_0_#1 (BAdd) ?x_1_#2)"});
    // The empty tuple pattern with no components binds nothing.
    cases.push_back({ptuple({}), 0, {}, "=> (Scalar (f64_with_fin_f64_ops 7.0))"});
    for (Case& c : cases) {
        TExprBox body = c.vars == 0 ? typed_int(7) : sum_of_vars(c.vars);
        EXPECT_EQ(describe(lambda_to_rule_expr(lambda(std::move(c.pattern), std::move(body)), std::move(c.components),
                                               seeded())),
                  c.expected);
    }
}

TEST(LambdaToRuleExpr, OuterVariablesStayAndTypesAreRecorded) {
    // (a, b) -> a + N: the global stays a global, b is bound but unused.
    TExprBox body = typed_add(typed_bvar(0, t_nat()), typed_var("N", t_nat()), t_nat());
    TypeTable<PlainExt> table;
    LambdaRuleExpr r = lambda_to_rule_expr(lambda(ptuple({pvar(0), pvar(1)}), std::move(body)), comps({"?c0", "?c1"}),
                                           seeded(), &table);
    EXPECT_EQ(describe(r), "?x_0_#1 = ?c0; ?x_1_#2 = ?c1; => (Bin ?x_0_#1 (BAdd) (FVar \"N\"))");
    EXPECT_EQ(table.size(), 3u);
}

TEST(LambdaToRuleExpr, StopsOnALengthMismatchOrANonLambda) {
    const std::string mismatch =
        "internal error: entered unreachable code: Component expression count must match tuple pattern length: ";
    EXPECT_EQ(stop_message(lambda(ptuple({pvar(0), pvar(1)}), sum_of_vars(2)), comps({"?c0", "?c1", "?c2"})),
              mismatch + "3 vs 2");
    // A nested tuple of two names against its one component.
    EXPECT_EQ(stop_message(lambda(ptuple({pvar(0), ptuple({pvar(1), pvar(2)})}), sum_of_vars(3)), comps({"?c0", "?c1"})),
              mismatch + "1 vs 2");
    EXPECT_EQ(stop_message(typing::LambdaExpression{typed_var("f", t_arrow(t_nat(), t_nat()))}, comps({"?c0"})),
              "internal error: entered unreachable code: LambdaExpression must have a lambda abstraction expression");

    // The output list is left as it was when the match stops.
    std::vector<RuleBinding> out;
    NameTree names{std::nullopt, {NameTree{Var{Symbol("a"), 0, Nonce{1}}, {}}}};
    EXPECT_THROW(match_tuple_pattern(names, comps({"?c0", "?c1"}), out), InternalError);
    EXPECT_TRUE(out.empty());
}

TEST(MatchTuplePattern, DeepNestingIsMatchedIteratively) {
    // (((... (a) ...))) nested 100000 deep against one component.
    NameTree names{Var{Symbol("a"), 0, Nonce{1}}, {}};
    for (int i = 0; i < 100000; ++i) {
        NameTree outer;
        outer.children.push_back(std::move(names));
        names = std::move(outer);
    }
    std::vector<RuleBinding> out;
    match_tuple_pattern(names, comps({"?c0"}), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::string(rule_var_name(out[0].var).str()) + " = " + zarnic::expr_text(out[0].value), "?a_0_1 = ?c0");
}

}  // namespace
}  // namespace tovelin::engine::lambda_rule_expr_test
