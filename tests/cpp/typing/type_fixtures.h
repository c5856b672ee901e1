// Small builders of typed types and expressions for the typing tests.
#pragma once

#include <string>
#include <vector>

#include "typing/typed.h"

namespace tovelin::typing::fixtures {

using ast::ScalarKind;
using ast::Stage;

inline ast::WithType with_type(Type t) {
    return ast::WithType{ast::Rc<Type>(std::move(t)), ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})};
}
inline Type sc(Stage m, ScalarKind k) { return scalar(m, k); }
inline Type nat() { return natural(); }
inline Type integer() { return sc(Stage::Static, ScalarKind::Integer); }
inline Type flt() { return sc(Stage::Static, ScalarKind::Float); }
inline Type dyn_float() { return sc(Stage::Dynamic, ScalarKind::Float); }
inline Type binary() { return sc(Stage::Static, ScalarKind::Binary); }
inline Type boolean() { return Type::Bool{}; }
inline Type string() { return Type::String{}; }
inline Type slice() { return Type::Slice{}; }
inline Type literal(std::vector<std::string> names) {
    std::vector<Symbol> syms;
    for (const auto& n : names) syms.push_back(Symbol(n));
    return Type::LiteralString{ast::located(ast::Variants(syms))};
}
inline Type label(const char* name) { return Type::CategoryLabel{ast::located(Symbol(name))}; }
inline Type stream(Type e) { return Type::Stream{boxed(std::move(e))}; }
inline Type tuple(std::vector<Type> cs) {
    std::vector<TypeBox> boxes;
    for (auto& c : cs) boxes.push_back(boxed(std::move(c)));
    return Type::Tuple{std::move(boxes)};
}
inline Type arrow(Type d, Type c) { return Type::Arrow{boxed(std::move(d)), boxed(std::move(c))}; }
inline Type comparison(Type l, Type r) { return Type::Comparison{boxed(std::move(l)), boxed(std::move(r))}; }
inline Type total(Type k, Type v) { return Type::TotalDict{boxed(std::move(k)), boxed(std::move(v))}; }
inline Type partial(Type k, Type v) { return Type::PartialDict{boxed(std::move(k)), boxed(std::move(v))}; }
inline Dim open_dim() { return ast::InferredFromData{}; }
inline Dim given(Type t) { return ast::Specified<ast::TypedPhase>{boxed(std::move(t))}; }
inline Type tensor(std::vector<Dim> shape, Type e) {
    return Type::Tensor{TensorSpec{Shape(shape.begin(), shape.end()), boxed(std::move(e))}};
}
inline Type jagged(std::vector<Dim> shape, Type e) {
    return Type::Jagged{JaggedSpec{Shape(shape.begin(), shape.end()), boxed(std::move(e))}};
}

// ---- expressions ---------------------------------------------------------------------------

inline ExprBox int_lit(int64_t v, Type t = natural()) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    return ast::box(Expr(Expr::Literal{ast::located(Lit(Lit::Integer{ast::located(v), with_type(t)})), with_type(t)}));
}
inline ExprBox float_lit(double v) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    Type t = flt();
    return ast::box(Expr(Expr::Literal{ast::located(Lit(Lit::Float{ast::located(v), with_type(t)})), with_type(t)}));
}
//! A declared name of the given type.
inline ExprBox var(const char* name, Type t) { return ast::box(Expr(Expr::FVar{Symbol(name), with_type(std::move(t))})); }
inline ExprBox binop(ast::BinaryNumericOp op, ExprBox l, ExprBox r, Type t = natural()) {
    return ast::box(Expr(Expr::OverloadedBinaryNumeric{
        ast::located(op), std::move(l), std::move(r),
        ast::WithTypeAndDictionary<ast::BinaryNumericDict>{ast::Rc<Type>(std::move(t)),
                                                           ast::Rc<ast::BinaryNumericDict>(ast::BinaryNumericDict{}),
                                                           ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}
inline ExprBox unop(ast::UnaryNumericOp op, ExprBox a, Type t = integer()) {
    return ast::box(Expr(Expr::OverloadedUnaryNumeric{
        ast::located(op), std::move(a),
        ast::WithTypeAndDictionary<ast::UnaryNumericDict>{ast::Rc<Type>(std::move(t)),
                                                          ast::Rc<ast::UnaryNumericDict>(ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{}}),
                                                          ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}
//! A to-stream conversion of `x` whose instance is `dict`.
inline ExprBox to_stream(ExprBox x, Type stream_type, ast::ToStreamDict dict) {
    return ast::box(Expr(Expr::ToStream{
        std::move(x), ast::WithTypeAndDictionary<ast::ToStreamDict>{ast::Rc<Type>(std::move(stream_type)),
                                                                    ast::Rc<ast::ToStreamDict>(std::move(dict)),
                                                                    ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}
inline ExprBox label_set(const char* name) {
    return ast::box(Expr(Expr::IterCategoryLabels{Symbol(name), with_type(stream(label(name)))}));
}
inline Type range(ExprBox bound) { return Type::RangeNat{std::move(bound)}; }
inline Type element_of(ExprBox set) { return Type::ElementOf{std::move(set)}; }

}  // namespace tovelin::typing::fixtures
