// engine_rules/conversion/lambda_rule_expr.cpp - a typed lambda as a rule
// expression with its variables bound to components.
#include "engine_rules/conversion/lambda_rule_expr.h"

#include <iterator>
#include <string>
#include <utility>

#include "common/internal_error.h"
#include "engine_rules/terms/patterns.h"
#include "engine_rules/terms/rule_expr.h"
#include "typing/newtypes/lambda_expression.h"

namespace tovelin::engine {

void match_tuple_pattern(const NameTree& names, std::vector<zarnic::Expr> components, std::vector<RuleBinding>& out) {
    // Nested tuples are walked with a stack of their own, so that a pattern of
    // any depth is matched; the bindings are collected aside and appended only
    // once the whole pattern has matched.
    struct Pending {
        const NameTree* names;
        std::vector<zarnic::Expr> components;
        bool in_tuple;  //!< a name inside a tuple: bound to its one component as it is
    };
    std::vector<RuleBinding> bindings;
    std::vector<Pending> stack;
    stack.push_back(Pending{&names, std::move(components), false});
    while (!stack.empty()) {
        Pending top = std::move(stack.back());
        stack.pop_back();
        if (top.names->leaf) {
            zarnic::Expr value =
                top.in_tuple ? std::move(top.components.front()) : tuple_pattern(std::move(top.components));
            bindings.push_back(RuleBinding{*top.names->leaf, std::move(value)});
            continue;
        }
        const std::vector<NameTree>& children = top.names->children;
        if (children.size() != top.components.size()) {
            throw InternalError(
                "internal error: entered unreachable code: Component expression count must match tuple pattern "
                "length: " +
                std::to_string(top.components.size()) + " vs " + std::to_string(children.size()));
        }
        // Last child first, so that the bindings come out in pattern order.
        for (size_t i = children.size(); i-- > 0;) {
            std::vector<zarnic::Expr> single;
            single.push_back(std::move(top.components[i]));
            stack.push_back(Pending{&children[i], std::move(single), true});
        }
    }
    out.insert(out.end(), std::make_move_iterator(bindings.begin()), std::make_move_iterator(bindings.end()));
}

namespace {

template <typename X>
LambdaRuleExpr lambda_rule_expr_in(const typing::LambdaExpression& lambda, std::vector<zarnic::Expr> components,
                                   NamingEnv env, TypeTable<X>* table) {
    const TPattern& pattern = typing::lambda_pattern(lambda);
    BoundScope scope = bind_scope_variable(env, pattern);
    std::vector<RuleBinding> bindings;
    match_tuple_pattern(scope.names, std::move(components), bindings);
    // One binding per variable of the pattern, in pattern order: exactly the
    // variables the body leaves open.
    RuleVarSet open;
    for (const RuleBinding& b : bindings) open.insert(b.var);
    TVExprBox<X> body =
        expression_to_tv_expr<ast::TypedPhase, X>(typing::lambda_body(lambda)->inner, std::move(scope.inner), table);
    return LambdaRuleExpr{std::move(bindings), to_rule_expr(*body, open)};
}

}  // namespace

LambdaRuleExpr lambda_to_rule_expr(const typing::LambdaExpression& lambda, std::vector<zarnic::Expr> components,
                                   NamingEnv env, TypeTable<PlainExt>* table) {
    return lambda_rule_expr_in(lambda, std::move(components), std::move(env), table);
}

LambdaRuleExpr lambda_to_detection_rule_expr(const typing::LambdaExpression& lambda,
                                             std::vector<zarnic::Expr> components, NamingEnv env,
                                             DetectionTypeTable* table) {
    return lambda_rule_expr_in(lambda, std::move(components), std::move(env), table);
}

}  // namespace tovelin::engine
