// engine_rules/terms/patterns.cpp - the pattern builders, and their instances
// for the plain and detection extensions.
#include "engine_rules/terms/patterns_impl.h"

#include <string>

#include "engine_rules/finite_float/finite_float_sort.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/terms/declarations.h"

namespace tovelin::engine {

namespace {

using E = TVExpr<PlainExt>;
using T = TVType<PlainExt>;
using C = Condition<PlainExt>;
using D = ArrayDim<PlainExt>;

// Builds the Bin nodes for all the binary patterns below, which differ just in how they make the
// two operands. The operator sits between the operands in the argument list, unlike in a Call
// node, where it comes first. Operands are positional, so swapping lhs and rhs gives a different
// term. Filling the vector with push_back moves the expressions in, where a braced list would copy
// them.
zarnic::Expr bin_call(zarnic::Expr lhs, MathBinOp op, zarnic::Expr rhs) {
    std::vector<zarnic::Expr> args;
    args.reserve(3);
    args.push_back(std::move(lhs));
    args.push_back(to_expr(op));
    args.push_back(std::move(rhs));
    return patterns_detail::expr_node_call<E::Bin>(std::move(args));
}

//! The constructors of a list sort in the cons form.
template <typename Element>
constexpr ConsNames cons_names() {
    // Dereferenced without a test, so Element must be a type whose list sort has a cons form.
    return *ListSort<Element>::representation;
}

// The node argument is a plain function pointer, so an instance of a node template, such as
// expr_node_call<E::Var>, can be passed by name.
zarnic::Expr call1(zarnic::Expr (*node)(std::vector<zarnic::Expr>), zarnic::Expr a) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(a));
    return node(std::move(args));
}

zarnic::Expr call2(zarnic::Expr (*node)(std::vector<zarnic::Expr>), zarnic::Expr a, zarnic::Expr b) {
    std::vector<zarnic::Expr> args;
    args.reserve(2);
    args.push_back(std::move(a));
    args.push_back(std::move(b));
    return node(std::move(args));
}

// Takes the constructor's name from the caller, since expression lists and condition lists look it
// up in their own list sorts.
zarnic::Expr cons_call(std::string_view cons, zarnic::Expr head, zarnic::Expr tail) {
    std::vector<zarnic::Expr> args;
    args.reserve(2);
    args.push_back(std::move(head));
    args.push_back(std::move(tail));
    return zarnic::core::expr_call(cons, std::move(args));
}

//! The four fields of a node, in order.
std::vector<zarnic::Expr> moved_exprs(zarnic::Expr a, zarnic::Expr b, zarnic::Expr c, zarnic::Expr d) {
    std::vector<zarnic::Expr> args;
    args.reserve(4);
    args.push_back(std::move(a));
    args.push_back(std::move(b));
    args.push_back(std::move(c));
    args.push_back(std::move(d));
    return args;
}

}  // namespace

// Makes a pattern variable named after the symbol. The name is used as it is, never made fresh, so
// bin_pattern_vars(Add, x, x) builds a sum whose two operands are the same variable.
zarnic::Expr char_var(Symbol name) { return zarnic::core::expr_var(std::string(name.str())); }

zarnic::Expr scalar_float_pattern(double x) { return scalar_pattern(finite_float(x)); }

// Integers are stored as doubles, so 2 gives the same pattern as 2.0. Values are exact up to 2^53
// in magnitude; beyond that the cast may round, as 9007199254740993 does to 9007199254740992.
zarnic::Expr scalar_int_pattern(int64_t n) { return scalar_float_pattern(static_cast<double>(n)); }

zarnic::Expr bin_pattern(MathBinOp op, zarnic::Expr lhs, zarnic::Expr rhs) {
    return bin_call(std::move(lhs), op, std::move(rhs));
}

zarnic::Expr bin_pattern_lit_rhs(MathBinOp op, zarnic::Expr e, double x) {
    return bin_call(std::move(e), op, scalar_float_pattern(x));
}

// The literal becomes the left operand although x is the last parameter: with Sub and 1.0 this
// builds 1.0 - e, while bin_pattern_lit_rhs builds e - 1.0 from the same arguments.
zarnic::Expr bin_pattern_lit_lhs(MathBinOp op, zarnic::Expr e, double x) {
    zarnic::Expr lit = scalar_float_pattern(x);
    return bin_call(std::move(lit), op, std::move(e));
}

// Here the parameters do follow the written order: Mul, 2, e builds 2.0 * e.
zarnic::Expr bin_pattern_int_lhs(MathBinOp op, int64_t n, zarnic::Expr e) {
    zarnic::Expr lit = scalar_int_pattern(n);
    return bin_call(std::move(lit), op, std::move(e));
}

zarnic::Expr pow_pattern_var_int(Symbol a, int64_t n) {
    zarnic::Expr base = char_var(a);
    return bin_call(std::move(base), MathBinOp::Pow, scalar_int_pattern(n));
}

// The symbol is the exponent and the literal the base, the reverse of the parameter order: a and
// 2.0 build 2.0 ^ a. Compare pow_pattern_var_int, where a and 2 build a ^ 2.0.
zarnic::Expr pow_pattern_lit_var(Symbol a, double x) {
    zarnic::Expr base = scalar_float_pattern(x);
    return bin_call(std::move(base), MathBinOp::Pow, char_var(a));
}

zarnic::Expr pow_pattern_int_var(int64_t n, Symbol a) {
    zarnic::Expr base = scalar_int_pattern(n);
    return bin_call(std::move(base), MathBinOp::Pow, char_var(a));
}

// Either field may be a concrete value or an expression; into_expr turns both into an expression
// and consumes the wrapper. This lets a caller fix the stage and leave the kind a variable, as
// dynamic_scalar_ty_pattern does.
zarnic::Expr scalar_ty_pattern(ExprOr<ast::ScalarKind> kind, ExprOr<ast::Stage> stage) {
    std::vector<zarnic::Expr> args;
    args.reserve(2);
    args.push_back(std::move(kind).into_expr());
    args.push_back(std::move(stage).into_expr());
    return patterns_detail::type_node_call<TVType<PlainExt>::Scalar>(std::move(args));
}

zarnic::Expr bool_pattern(ExprOr<bool> value) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(value).into_expr());
    return patterns_detail::expr_node_call<E::Bool>(std::move(args));
}

// Takes the separate operands and builds the argument list itself. A caller that already holds a
// list expression needs call_list_pattern instead. The span is const, so the caller's expressions
// are not moved from.
zarnic::Expr exprs_term(MathPrimOp p, std::span<const zarnic::Expr> args) {
    std::vector<zarnic::Expr> call;
    call.reserve(2);
    call.push_back(to_expr(p));
    call.push_back(list_to_expr<zarnic::Expr>(args));
    return patterns_detail::expr_node_call<E::Call>(std::move(call));
}

// The literal is the last parameter but the third field: Fold takes operation, conditions, body,
// ext. The symbol conditions stands for the whole condition list.
zarnic::Expr fold_pattern_lit_body(ast::OverloadedFoldOp op, Symbol conditions, Symbol ext, double x) {
    std::vector<zarnic::Expr> args;
    args.reserve(4);
    args.push_back(to_expr(op));
    args.push_back(char_var(conditions));
    args.push_back(scalar_float_pattern(x));
    args.push_back(char_var(ext));
    return patterns_detail::expr_node_call<E::Fold>(std::move(args));
}

// The third field is fixed to NoExt, so a subscript node that carries another value there is a
// different term. The subscripts may be given as a vector of items or as one expression for the
// whole list.
zarnic::Expr subscript_pattern(zarnic::Expr base, ExprOr<std::vector<zarnic::Expr>> subscripts) {
    std::vector<zarnic::Expr> args;
    args.reserve(3);
    args.push_back(std::move(base));
    args.push_back(std::move(subscripts).into_expr());
    args.push_back(to_expr(ast::NoExt{}));
    return patterns_detail::expr_node_call<E::Subscript>(std::move(args));
}

// Tuple has a single field, the list of items; the items are not separate arguments of the node.
zarnic::Expr tuple_pattern(ExprOr<std::vector<zarnic::Expr>> items) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(items).into_expr());
    return patterns_detail::expr_node_call<E::Tuple>(std::move(args));
}

zarnic::Expr bin_pattern_vars(MathBinOp op, Symbol x, Symbol y) { return bin_call(char_var(x), op, char_var(y)); }

zarnic::Expr bin_pattern_var_rhs(MathBinOp op, zarnic::Expr lhs, Symbol v) {
    return bin_call(std::move(lhs), op, char_var(v));
}

zarnic::Expr bin_pattern_var_lhs(MathBinOp op, Symbol v, zarnic::Expr rhs) {
    return bin_call(char_var(v), op, std::move(rhs));
}

// Shorthands for a fixed operator with a variable on one side. The side is part of the pattern
// even for Add and Mul: e + v and v + e are distinct terms, hence the two builders for each.
zarnic::Expr add_pattern_var_rhs(zarnic::Expr e, Symbol v) { return bin_call(std::move(e), MathBinOp::Add, char_var(v)); }
zarnic::Expr add_pattern_var_lhs(Symbol v, zarnic::Expr e) { return bin_call(char_var(v), MathBinOp::Add, std::move(e)); }
zarnic::Expr sub_pattern_var_rhs(zarnic::Expr e, Symbol v) { return bin_call(std::move(e), MathBinOp::Sub, char_var(v)); }
zarnic::Expr mul_pattern_var_rhs(zarnic::Expr e, Symbol v) { return bin_call(std::move(e), MathBinOp::Mul, char_var(v)); }
zarnic::Expr mul_pattern_var_lhs(Symbol v, zarnic::Expr e) { return bin_call(char_var(v), MathBinOp::Mul, std::move(e)); }
zarnic::Expr div_pattern_var_rhs(zarnic::Expr e, Symbol v) { return bin_call(std::move(e), MathBinOp::Div, char_var(v)); }

// A reciprocal is written as the power v ^ -1.0. A quotient 1.0 / v is a Div node and thus another
// term.
zarnic::Expr reciprocal_var_pattern(Symbol v) { return bin_pattern_lit_rhs(MathBinOp::Pow, char_var(v), -1.0); }

zarnic::Expr xor_bool_pattern(zarnic::Expr e, bool value) {
    return bin_call(std::move(e), MathBinOp::Xor, bool_pattern(value));
}

// Call takes an argument list even for one operand, so e is wrapped in a list of length one. The
// span views the parameter itself, which saves building a vector.
zarnic::Expr unary_call_pattern(MathPrimOp p, zarnic::Expr e) {
    std::vector<zarnic::Expr> call;
    call.reserve(2);
    call.push_back(to_expr(p));
    call.push_back(list_to_expr<zarnic::Expr>(std::span<const zarnic::Expr>(&e, 1)));
    return patterns_detail::expr_node_call<E::Call>(std::move(call));
}

// The builders from here to not_pattern fix the primitive, the operand's form or both. A symbol
// becomes a variable first, so prim_call_pattern(Ceil, x) and ceil_var_pattern(x) build the same
// term.
zarnic::Expr prim_call_pattern(MathPrimOp p, Symbol arg) { return unary_call_pattern(p, char_var(arg)); }
zarnic::Expr abs_pattern(zarnic::Expr e) { return unary_call_pattern(MathPrimOp::Abs, std::move(e)); }
zarnic::Expr abs_var_pattern(Symbol v) { return unary_call_pattern(MathPrimOp::Abs, char_var(v)); }
zarnic::Expr ceil_pattern(zarnic::Expr e) { return unary_call_pattern(MathPrimOp::Ceil, std::move(e)); }
zarnic::Expr ceil_var_pattern(Symbol v) { return unary_call_pattern(MathPrimOp::Ceil, char_var(v)); }
zarnic::Expr floor_pattern(zarnic::Expr e) { return unary_call_pattern(MathPrimOp::Floor, std::move(e)); }
zarnic::Expr floor_var_pattern(Symbol v) { return unary_call_pattern(MathPrimOp::Floor, char_var(v)); }
zarnic::Expr neg_pattern(zarnic::Expr e) { return unary_call_pattern(MathPrimOp::Neg, std::move(e)); }
zarnic::Expr not_pattern(zarnic::Expr e) { return unary_call_pattern(MathPrimOp::Not, std::move(e)); }

// The variable stands for the payload inside the Scalar node, not for the scalar expression as a
// whole; for the latter use char_var alone.
zarnic::Expr scalar_var_pattern(Symbol v) { return scalar_pattern(char_var(v)); }

// Adds the outer of two layers around a number. The payload must already be of the payload sort: a
// raw float goes through payload_pattern first.
zarnic::Expr scalar_pattern(ExprOr<F64WithFinF64Ops> payload) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(payload).into_expr());
    return patterns_detail::expr_node_call<E::Scalar>(std::move(args));
}

// Adds the inner layer, the payload constructor around a raw float expression.
// scalar_pattern(payload_pattern(char_var(f))) therefore names the raw float of a scalar, where
// scalar_var_pattern(f) names the wrapped payload.
zarnic::Expr payload_pattern(zarnic::Expr e) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(e));
    return zarnic::core::expr_call(kF64WithFinF64OpsConstructor, std::move(args));
}

zarnic::Expr payload_literal_pattern(double x) { return payload_pattern(zarnic::core::expr_float(x)); }

zarnic::Expr fold_body_pattern(ast::OverloadedFoldOp op, Symbol conditions, zarnic::Expr body, Symbol ext) {
    std::vector<zarnic::Expr> args;
    args.reserve(4);
    args.push_back(to_expr(op));
    args.push_back(char_var(conditions));
    args.push_back(std::move(body));
    args.push_back(char_var(ext));
    return patterns_detail::expr_node_call<E::Fold>(std::move(args));
}

// Gives the same term as the overload taking an expression when that is passed char_var(v).
zarnic::Expr element_of_ty_pattern(Symbol v) {
    std::vector<zarnic::Expr> args;
    args.push_back(char_var(v));
    return patterns_detail::type_node_call<TVType<PlainExt>::ElementOf>(std::move(args));
}

zarnic::Expr range_nat_ty_pattern(Symbol v) {
    std::vector<zarnic::Expr> args;
    args.push_back(char_var(v));
    return patterns_detail::type_node_call<TVType<PlainExt>::RangeNat>(std::move(args));
}

zarnic::Expr total_dict_ty_pattern(zarnic::Expr k, zarnic::Expr t) {
    std::vector<zarnic::Expr> args;
    args.reserve(2);
    args.push_back(std::move(k));
    args.push_back(std::move(t));
    return patterns_detail::type_node_call<TVType<PlainExt>::TotalDict>(std::move(args));
}

// Leaves the four fields to the caller, the operation included, so it can express folds that the
// builders with a fixed operation or symbol fields cannot.
zarnic::Expr fold_node_pattern(zarnic::Expr op, zarnic::Expr conditions, zarnic::Expr body, zarnic::Expr ext) {
    return patterns_detail::expr_node_call<E::Fold>(
        moved_exprs(std::move(op), std::move(conditions), std::move(body), std::move(ext)));
}

// Has four fields like Fold, but the middle two are operand and axis instead of conditions and
// body.
zarnic::Expr tensor_fold_pattern(zarnic::Expr op, zarnic::Expr operand, zarnic::Expr axis, zarnic::Expr ext) {
    return patterns_detail::expr_node_call<E::TensorFold>(
        moved_exprs(std::move(op), std::move(operand), std::move(axis), std::move(ext)));
}

zarnic::Expr element_of_ty_pattern(zarnic::Expr e) {
    return call1(patterns_detail::type_node_call<T::ElementOf>, std::move(e));
}

// Element first, keys second. Both are plain expressions, so the compiler does not notice if they
// are swapped.
zarnic::Expr partial_dict_ty_pattern(zarnic::Expr element, zarnic::Expr keys) {
    return call2(patterns_detail::type_node_call<T::PartialDict>, std::move(element), std::move(keys));
}

// Calls kHave by name; it is not a node of a term type, so none of the node_call helpers applies.
zarnic::Expr have_pattern(zarnic::Expr e) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(e));
    return zarnic::core::expr_call(kHave, std::move(args));
}

// The operation is a variable too, so the pattern is not tied to one kind of fold, unlike
// fold_body_pattern.
zarnic::Expr fold_pattern(Symbol op, Symbol conditions, Symbol body, Symbol ext) {
    return fold_pattern_vars<PlainExt>(char_var(op), char_var(conditions), body, ext);
}

// The second argument is the whole argument list, such as a list variable or a result of
// cons_exprs_pattern. A bare operand would land where a list belongs; unary_call_pattern does that
// wrapping.
zarnic::Expr call_list_pattern(MathPrimOp p, zarnic::Expr args) {
    return call2(patterns_detail::expr_node_call<E::Call>, to_expr(p), std::move(args));
}

// Builds a closed list of exactly these items. For a list with an open end, use cons_exprs_pattern
// with a variable as tail.
zarnic::Expr exprs_list_pattern(std::vector<zarnic::Expr> items) {
    return slice_to_expr(ListSort<zarnic::Expr>::name, ListSort<zarnic::Expr>::representation, std::move(items));
}

// The tail is itself a list. With a variable tail, cons_exprs_pattern(a, cons_exprs_pattern(b,
// char_var(rest))) describes lists of two or more items, with rest standing for what follows the
// second.
zarnic::Expr cons_exprs_pattern(zarnic::Expr head, zarnic::Expr tail) {
    return cons_call(cons_names<zarnic::Expr>().cons, std::move(head), std::move(tail));
}

// Builds a Var node of the term language around the given expression. This is not a pattern
// variable, which is what char_var makes.
zarnic::Expr var_term_pattern(zarnic::Expr variable) {
    return call1(patterns_detail::expr_node_call<E::Var>, std::move(variable));
}

// Uses the cons constructor of the condition list sort, so head must be a condition and tail a
// list of conditions, not of expressions.
zarnic::Expr cons_conditions_pattern(zarnic::Expr head, zarnic::Expr tail) {
    return cons_call(cons_names<C>().cons, std::move(head), std::move(tail));
}

zarnic::Expr let_condition_pattern(zarnic::Expr lhs, zarnic::Expr rhs) {
    return call2(patterns_detail::condition_node_call<C::Let>, std::move(lhs), std::move(rhs));
}

zarnic::Expr belong_to_condition_pattern(zarnic::Expr element, zarnic::Expr set, zarnic::Expr ext) {
    std::vector<zarnic::Expr> args;
    args.reserve(3);
    args.push_back(std::move(element));
    args.push_back(std::move(set));
    args.push_back(std::move(ext));
    return patterns_detail::condition_node_call<C::BelongTo>(std::move(args));
}

zarnic::Expr such_that_condition_pattern(zarnic::Expr predicate) {
    return call1(patterns_detail::condition_node_call<C::SuchThat>, std::move(predicate));
}

zarnic::Expr stream_ty_pattern(zarnic::Expr element) {
    return call1(patterns_detail::type_node_call<T::Stream>, std::move(element));
}

// A bool for jagged fixes the flag; an expression, such as a variable, leaves it open.
zarnic::Expr array_like_ty_pattern(zarnic::Expr element, zarnic::Expr shape, ExprOr<bool> jagged) {
    std::vector<zarnic::Expr> args;
    args.reserve(3);
    args.push_back(std::move(element));
    args.push_back(std::move(shape));
    args.push_back(std::move(jagged).into_expr());
    return patterns_detail::type_node_call<T::ArrayLike>(std::move(args));
}

// The constructor's name is the sort's name with "Mk" in front, so a renamed sort changes the call
// here as well. The declared constructor has to follow the same scheme.
zarnic::Expr idx_pattern(zarnic::Expr position) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(position));
    return zarnic::core::expr_call("Mk" + idx_sort_name(), std::move(args));
}

// Expects a finished vector expression of dimensions; array_dims_pattern builds that from plain
// extents.
zarnic::Expr array_dims_vec_pattern(zarnic::Expr dims) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(dims));
    return zarnic::core::expr_call("Mk" + array_dims_sort_name(), std::move(args));
}

zarnic::Expr fixed_dim_pattern(zarnic::Expr extent) {
    return call1(patterns_detail::dim_node_call<D::Fixed>, std::move(extent));
}

zarnic::Expr inferred_dim_pattern() { return patterns_detail::dim_node_call<D::InferredFromData>({}); }

// Wraps the extents in Fixed in place, then joins them: extents a and b give vec-of(Fixed(a),
// Fixed(b)) inside the dimensions constructor. An inferred dimension cannot be expressed this way;
// it needs array_dims_vec_pattern with inferred_dim_pattern.
zarnic::Expr array_dims_pattern(std::vector<zarnic::Expr> extents) {
    for (zarnic::Expr& t : extents) t = fixed_dim_pattern(std::move(t));
    // No extents at all take the separate head vec-empty. The head is chosen in its own statement,
    // before extents is moved into the call.
    const std::string_view head = extents.empty() ? "vec-empty" : "vec-of";
    return array_dims_vec_pattern(zarnic::core::expr_call(head, std::move(extents)));
}

// The sorts as the vocabulary declares them.
std::string tv_expr_sort_name() { return "Expr"; }
// A literal, like "Expr" and "bool", so it must be kept equal to the declared name by hand. The
// list and index sort names are read from their declarations.
std::string tv_type_sort_name() { return "Type"; }
std::string exprs_sort_name() { return std::string(ListSort<zarnic::Expr>::name); }
std::string array_dims_sort_name() { return std::string(ListSort<ArrayDim<PlainExt>>::name); }
std::string idx_sort_name() { return std::string(kIdxDeclaration.name); }
std::string bool_sort_name() { return "bool"; }

// ---------------------------------------------------------------------------
// Detection shapes.

namespace {

// The values index the constructor heads of the Variables type, so their order must follow its
// declaration. Reordering them would silently build a different node.
enum class VarsVariant : size_t { Var, Family, Stream, Union };

zarnic::Expr vars_call(VarsVariant variant, std::vector<zarnic::Expr> args) {
    const std::string& head = term_heads(TermHeadsOf::Variables).heads[static_cast<size_t>(variant)];
    return zarnic::core::expr_call(head, std::move(args));
}

std::vector<zarnic::Expr> args_of(zarnic::Expr a, zarnic::Expr b) {
    std::vector<zarnic::Expr> args;
    args.reserve(2);
    args.push_back(std::move(a));
    args.push_back(std::move(b));
    return args;
}

}  // namespace

// The symbol subs stands for the entire subscript list, whatever its length;
// vars_var_exprs_pattern spells the list out item by item.
zarnic::Expr vars_var_pattern(Symbol v, Symbol subs) {
    return vars_call(VarsVariant::Var, args_of(char_var(v), char_var(subs)));
}

zarnic::Expr vars_var_exprs_pattern(Symbol v, std::vector<zarnic::Expr> subs) {
    constexpr ConsNames names = cons_names<zarnic::Expr>();
    return vars_call(VarsVariant::Var,
                     args_of(char_var(v), slice_to_expr(ListSort<zarnic::Expr>::name, names, std::move(subs))));
}

zarnic::Expr vars_union_pattern(Symbol l, Symbol r) {
    return vars_call(VarsVariant::Union, args_of(char_var(l), char_var(r)));
}

zarnic::Expr vars_family_pattern(Symbol conditions, Symbol body) {
    return vars_call(VarsVariant::Family, args_of(char_var(conditions), char_var(body)));
}

// The conditions are spelled out and typed for ConstraintDetection, not PlainExt. The body is an
// expression, so it can be another pattern of this group, such as a union or a nested family.
zarnic::Expr vars_family_conditions_pattern(std::vector<Condition<ConstraintDetection>> conditions,
                                            zarnic::Expr body) {
    return vars_call(VarsVariant::Family,
                     args_of(conditions_to_expr<ConstraintDetection>(std::move(conditions)), std::move(body)));
}

zarnic::Expr vars_stream_pattern(Symbol x) {
    std::vector<zarnic::Expr> args;
    args.push_back(char_var(x));
    return vars_call(VarsVariant::Stream, std::move(args));
}

// Requires an FVar node around v. With char_var(v) alone the pattern would say nothing about the
// node's kind.
zarnic::Expr fvar_pattern(Symbol v) { return call1(patterns_detail::expr_node_call<E::FVar>, char_var(v)); }

zarnic::Expr subscript_pattern_var(zarnic::Expr base, Symbol subs) {
    return subscript_pattern(std::move(base), char_var(subs));
}

// Detection counterpart of fold_pattern: it goes through the ConstraintDetection instance, with a
// fixed operation and the condition list given as an expression.
zarnic::Expr fold_pattern_with_conditions(ast::OverloadedFoldOp op, zarnic::Expr conditions, Symbol body,
                                          Symbol ext) {
    return fold_pattern_vars<ConstraintDetection>(op, std::move(conditions), body, ext);
}

namespace {

//! The node of the detection type `of` whose variant is at `variant` in its
//! declaration.
zarnic::Expr detection_call(TermHeadsOf of, size_t variant, std::vector<zarnic::Expr> args) {
    // The variant is looked up by position without a range check, so the constants below must
    // agree with the declarations.
    const TermHeads& heads = term_heads(of);
    return zarnic::core::expr_call(heads.heads[variant], std::move(args));
}

// Variant positions, in the order of the declarations of hint_types.h.
enum : size_t { kOneHot = 0, kSos1 = 1 };
// These are positions, not a running count: 1 is left out, and renumbering kInstantiated to close
// the gap would select another constructor.
enum : size_t { kSingle = 0, kInstantiated = 2 };
enum : size_t { kConstrsInstance = 0, kConstrsUnion = 1, kConstrsFamily = 2, kConstrsEmpty = 3 };

}  // namespace

zarnic::Expr one_hot_hint_pattern(zarnic::Expr sources, zarnic::Expr variables) {
    return detection_call(TermHeadsOf::ConstraintHint, kOneHot, args_of(std::move(sources), std::move(variables)));
}

// The instances go between sources and variables, so this is not the one-hot argument list with a
// field appended.
zarnic::Expr sos1_hint_pattern(zarnic::Expr sources, zarnic::Expr instances, zarnic::Expr variables) {
    std::vector<zarnic::Expr> args = args_of(std::move(sources), std::move(instances));
    args.push_back(std::move(variables));
    return detection_call(TermHeadsOf::ConstraintHint, kSos1, std::move(args));
}

zarnic::Expr constraint_source_pattern(zarnic::Expr name, zarnic::Expr domain) {
    return detection_call(TermHeadsOf::ConstraintSource, 0, args_of(std::move(name), std::move(domain)));
}

// Has no fields, yet is still a call, with an empty argument list.
zarnic::Expr single_domain_pattern() { return detection_call(TermHeadsOf::ConstraintDomain, kSingle, {}); }

zarnic::Expr instantiated_domain_pattern(zarnic::Expr subscripts) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(subscripts));
    return detection_call(TermHeadsOf::ConstraintDomain, kInstantiated, std::move(args));
}

zarnic::Expr constraint_instance_pattern(zarnic::Expr name, zarnic::Expr subscripts) {
    return detection_call(TermHeadsOf::ConstraintInstance, 0, args_of(std::move(name), std::move(subscripts)));
}

// Lifts a single instance to the instances type, the form that the union builder expects for its
// operands.
zarnic::Expr constrs_instance_pattern(zarnic::Expr instance) {
    std::vector<zarnic::Expr> args;
    args.push_back(std::move(instance));
    return detection_call(TermHeadsOf::ConstraintInstances, kConstrsInstance, std::move(args));
}

// Takes exactly two operands; three sets a, b, c need nesting, as in union(union(a, b), c).
zarnic::Expr constrs_union_pattern(zarnic::Expr left, zarnic::Expr right) {
    return detection_call(TermHeadsOf::ConstraintInstances, kConstrsUnion, args_of(std::move(left), std::move(right)));
}

// The conditions argument is a whole list expression, for example one built with
// cons_conditions_pattern.
zarnic::Expr constrs_family_pattern(zarnic::Expr conditions, zarnic::Expr body) {
    return detection_call(TermHeadsOf::ConstraintInstances, kConstrsFamily,
                          args_of(std::move(conditions), std::move(body)));
}

zarnic::Expr constrs_empty_pattern() { return detection_call(TermHeadsOf::ConstraintInstances, kConstrsEmpty, {}); }

// Fixes the stage to Dynamic and leaves the kind open. The variable is named ?kind on each call,
// so two of these patterns used together name the same variable.
zarnic::Expr dynamic_scalar_ty_pattern() {
    return scalar_ty_pattern(char_var(Symbol("?kind")), ast::Stage::Dynamic);
}

// Instantiates the pattern templates for the two extension types used here. A further extension
// type needs an instantiation of its own.
TOVELIN_PATTERNS_INSTANTIATE(PlainExt)
TOVELIN_PATTERNS_INSTANTIATE(ConstraintDetection)

}  // namespace tovelin::engine
