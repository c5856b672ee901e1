// The parts of a lambda bound and the lambda opened with named variables:
// tuple domains give each variable its component type, missing names become
// "__dangling_<i>", and a value that is not a lambda stops with its message.
#include "typing/newtypes/lambda_expression.h"

#include <gtest/gtest.h>

#include "ast/binders.h"
#include "ast/print.h"
#include "common/internal_error.h"
#include "support/tree_builders.h"
#include "typing/typed.h"

namespace tovelin::typing::lambda_expression_test {
namespace {

using namespace trees;

//! The body's free variables as "name: type", in order.
std::vector<std::string> free_vars_of(const TExprBox& e) {
    std::vector<std::string> out;
    auto walk = ast::free_vars(e->inner);
    while (auto v = walk.next()) out.push_back(std::string(v->name.str()) + ": " + ast::to_string(*v->ext.type_));
    return out;
}

TEST(LambdaExpression, OpensWithNames) {
    // (a, b) -> a + b over (natural, int).
    TExprBox pair = typed_lambda(2, t_tuple({t_nat(), t_int()}),
                                 typed_add(typed_bvar(0, t_nat()), typed_bvar(1, t_int()), t_int()));
    LambdaExpression two{pair};
    EXPECT_EQ(free_vars_of(open_lambda_with_names(two, {BinderName{std::nullopt, "i"}, BinderName{1, "j"}})),
              (std::vector<std::string>{"i: natural", "j_1: int"}));
    EXPECT_EQ(free_vars_of(open_lambda_with_names(two, {})),
              (std::vector<std::string>{"__dangling_0: natural", "__dangling_1: int"}));
    LambdaExpression one{typed_lambda(1, t_nat(), typed_add(typed_bvar(0, t_nat()), typed_int(1), t_nat()))};
    EXPECT_EQ(free_vars_of(open_lambda_with_names(one, {BinderName{std::nullopt, "n"}})),
              (std::vector<std::string>{"n: natural"}));
    EXPECT_EQ(free_vars_of(open_lambda_with_names(one, {})), (std::vector<std::string>{"__dangling_0: natural"}));
    EXPECT_EQ(ast::to_string(lambda_domain(one).inner), "natural");
}

TEST(LambdaExpression, AccessorsStopOnABrokenInvariant) {
    LambdaExpression not_lambda{typed_var("f", t_arrow(t_nat(), t_nat()))};
    const std::string message =
        "internal error: entered unreachable code: LambdaExpression must have a lambda abstraction expression";
    for (auto read : {+[](const LambdaExpression& l) { (void)lambda_pattern(l); },
                      +[](const LambdaExpression& l) { (void)lambda_body(l); }}) {
        try {
            read(not_lambda);
            ADD_FAILURE() << "no error";
        } catch (const InternalError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    TExprBox lam = typed_lambda(1, t_nat(), typed_bvar(0, t_nat()));
    TExpr::Lam node = *lam->inner.get_if<TExpr::Lam>();
    node.ext.type_ = ast::Rc<TType>(t_nat());
    LambdaExpression not_arrow{ast::box(TExpr(std::move(node)))};
    try {
        (void)lambda_domain(not_arrow);
        ADD_FAILURE() << "no error";
    } catch (const InternalError& e) {
        EXPECT_EQ(std::string(e.what()), "internal error: entered unreachable code: FunctionExpression must have type Arrow");
    }
}

}  // namespace
}  // namespace tovelin::typing::lambda_expression_test
