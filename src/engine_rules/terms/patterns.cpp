// engine_rules/terms/patterns.cpp - the pattern builders, and their instances
// for the plain and detection extensions.
#include "engine_rules/terms/patterns_impl.h"

#include <string>

namespace tovelin::engine {

namespace {

using E = TVExpr<PlainExt>;

zarnic::Expr bin_call(zarnic::Expr lhs, MathBinOp op, zarnic::Expr rhs) {
    std::vector<zarnic::Expr> args;
    args.reserve(3);
    args.push_back(std::move(lhs));
    args.push_back(to_expr(op));
    args.push_back(std::move(rhs));
    return patterns_detail::expr_node_call<E::Bin>(std::move(args));
}

}  // namespace

zarnic::Expr char_var(Symbol name) { return zarnic::core::expr_var(std::string(name.str())); }

zarnic::Expr scalar_float_pattern(double x) {
    std::vector<zarnic::Expr> args;
    args.push_back(to_expr(finite_float(x)));
    return patterns_detail::expr_node_call<E::Scalar>(std::move(args));
}

zarnic::Expr scalar_int_pattern(int64_t n) { return scalar_float_pattern(static_cast<double>(n)); }

zarnic::Expr bin_pattern(MathBinOp op, zarnic::Expr lhs, zarnic::Expr rhs) {
    return bin_call(std::move(lhs), op, std::move(rhs));
}

zarnic::Expr bin_pattern_lit_rhs(MathBinOp op, zarnic::Expr e, double x) {
    return bin_call(std::move(e), op, scalar_float_pattern(x));
}

zarnic::Expr bin_pattern_lit_lhs(MathBinOp op, zarnic::Expr e, double x) {
    zarnic::Expr lit = scalar_float_pattern(x);
    return bin_call(std::move(lit), op, std::move(e));
}

zarnic::Expr bin_pattern_int_lhs(MathBinOp op, int64_t n, zarnic::Expr e) {
    zarnic::Expr lit = scalar_int_pattern(n);
    return bin_call(std::move(lit), op, std::move(e));
}

zarnic::Expr pow_pattern_var_int(Symbol a, int64_t n) {
    zarnic::Expr base = char_var(a);
    return bin_call(std::move(base), MathBinOp::Pow, scalar_int_pattern(n));
}

zarnic::Expr pow_pattern_lit_var(Symbol a, double x) {
    zarnic::Expr base = scalar_float_pattern(x);
    return bin_call(std::move(base), MathBinOp::Pow, char_var(a));
}

zarnic::Expr pow_pattern_int_var(int64_t n, Symbol a) {
    zarnic::Expr base = scalar_int_pattern(n);
    return bin_call(std::move(base), MathBinOp::Pow, char_var(a));
}

zarnic::Expr scalar_ty_pattern(ExprOr<ast::ScalarKind> kind, ast::Stage stage) {
    std::vector<zarnic::Expr> args;
    args.reserve(2);
    args.push_back(std::move(kind).into_expr());
    args.push_back(to_expr(stage));
    return patterns_detail::type_node_call<TVType<PlainExt>::Scalar>(std::move(args));
}

zarnic::Expr bool_pattern(ExprOr<bool> value) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(value).into_expr());
    return patterns_detail::expr_node_call<E::Bool>(std::move(args));
}

zarnic::Expr exprs_term(MathPrimOp p, std::span<const zarnic::Expr> args) {
    std::vector<zarnic::Expr> call;
    call.reserve(2);
    call.push_back(to_expr(p));
    call.push_back(list_to_expr<zarnic::Expr>(args));
    return patterns_detail::expr_node_call<E::Call>(std::move(call));
}

zarnic::Expr fold_pattern_lit_body(ast::OverloadedFoldOp op, Symbol conditions, Symbol ext, double x) {
    std::vector<zarnic::Expr> args;
    args.reserve(4);
    args.push_back(to_expr(op));
    args.push_back(char_var(conditions));
    args.push_back(scalar_float_pattern(x));
    args.push_back(char_var(ext));
    return patterns_detail::expr_node_call<E::Fold>(std::move(args));
}

zarnic::Expr subscript_pattern(zarnic::Expr base, ExprOr<std::vector<zarnic::Expr>> subscripts) {
    std::vector<zarnic::Expr> args;
    args.reserve(3);
    args.push_back(std::move(base));
    args.push_back(std::move(subscripts).into_expr());
    args.push_back(to_expr(ast::NoExt{}));
    return patterns_detail::expr_node_call<E::Subscript>(std::move(args));
}

zarnic::Expr tuple_pattern(ExprOr<std::vector<zarnic::Expr>> items) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(items).into_expr());
    return patterns_detail::expr_node_call<E::Tuple>(std::move(args));
}

TOVELIN_PATTERNS_INSTANTIATE(PlainExt)
TOVELIN_PATTERNS_INSTANTIATE(ConstraintDetection)

}  // namespace tovelin::engine
