// Small builders of typed types and expressions, compiled once for the typing tests.
#include "type_fixtures.h"

namespace tovelin::typing::fixtures {

ast::WithType with_type(Type t) {
    return ast::WithType{ast::Rc<Type>(std::move(t)), ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})};
}

Type sc(Stage m, ScalarKind k) { return scalar(m, k); }

Type nat() { return natural(); }

Type integer() { return sc(Stage::Static, ScalarKind::Integer); }

Type flt() { return sc(Stage::Static, ScalarKind::Float); }

Type dyn_float() { return sc(Stage::Dynamic, ScalarKind::Float); }

Type binary() { return sc(Stage::Static, ScalarKind::Binary); }

Type boolean() { return Type::Bool{}; }

Type string() { return Type::String{}; }

Type slice() { return Type::Slice{}; }

Type literal(std::vector<std::string> names) {
    std::vector<Symbol> syms;
    for (const auto& n : names) syms.push_back(Symbol(n));
    return Type::LiteralString{ast::located(ast::Variants(syms))};
}

Type label(const char* name) { return Type::CategoryLabel{ast::located(Symbol(name))}; }

Type stream(Type e) { return Type::Stream{boxed(std::move(e))}; }

Type tuple(std::vector<Type> cs) {
    std::vector<TypeBox> boxes;
    for (auto& c : cs) boxes.push_back(boxed(std::move(c)));
    return Type::Tuple{std::move(boxes)};
}

Type arrow(Type d, Type c) { return Type::Arrow{boxed(std::move(d)), boxed(std::move(c))}; }

Type comparison(Type l, Type r) { return Type::Comparison{boxed(std::move(l)), boxed(std::move(r))}; }

Type total(Type k, Type v) { return Type::TotalDict{boxed(std::move(k)), boxed(std::move(v))}; }

Type partial(Type k, Type v) { return Type::PartialDict{boxed(std::move(k)), boxed(std::move(v))}; }

Dim open_dim() { return ast::InferredFromData{}; }

Dim given(Type t) { return ast::Specified<ast::TypedPhase>{boxed(std::move(t))}; }

Type tensor(std::vector<Dim> shape, Type e) {
    return Type::Tensor{TensorSpec{Shape(shape.begin(), shape.end()), boxed(std::move(e))}};
}

Type jagged(std::vector<Dim> shape, Type e) {
    return Type::Jagged{JaggedSpec{Shape(shape.begin(), shape.end()), boxed(std::move(e))}};
}

ExprBox int_lit(int64_t v, Type t) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    return ast::box(Expr(Expr::Literal{ast::located(Lit(Lit::Integer{ast::located(v), with_type(t)})), with_type(t)}));
}

ExprBox float_lit(double v) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    Type t = flt();
    return ast::box(Expr(Expr::Literal{ast::located(Lit(Lit::Float{ast::located(v), with_type(t)})), with_type(t)}));
}

ExprBox var(const char* name, Type t) { return ast::box(Expr(Expr::FVar{Symbol(name), with_type(std::move(t))})); }

ExprBox binop(ast::BinaryNumericOp op, ExprBox l, ExprBox r, Type t) {
    return ast::box(Expr(Expr::OverloadedBinaryNumeric{
        ast::located(op), std::move(l), std::move(r),
        ast::WithTypeAndDictionary<ast::BinaryNumericDict>{ast::Rc<Type>(std::move(t)),
                                                           ast::Rc<ast::BinaryNumericDict>(ast::BinaryNumericDict{}),
                                                           ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}

ExprBox unop(ast::UnaryNumericOp op, ExprBox a, Type t) {
    return ast::box(Expr(Expr::OverloadedUnaryNumeric{
        ast::located(op), std::move(a),
        ast::WithTypeAndDictionary<ast::UnaryNumericDict>{ast::Rc<Type>(std::move(t)),
                                                          ast::Rc<ast::UnaryNumericDict>(ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{}}),
                                                          ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}

ExprBox to_stream(ExprBox x, Type stream_type, ast::ToStreamDict dict) {
    return ast::box(Expr(Expr::ToStream{
        std::move(x), ast::WithTypeAndDictionary<ast::ToStreamDict>{ast::Rc<Type>(std::move(stream_type)),
                                                                    ast::Rc<ast::ToStreamDict>(std::move(dict)),
                                                                    ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}

ExprBox label_set(const char* name) {
    return ast::box(Expr(Expr::IterCategoryLabels{Symbol(name), with_type(stream(label(name)))}));
}

Type range(ExprBox bound) { return Type::RangeNat{std::move(bound)}; }

Type element_of(ExprBox set) { return Type::ElementOf{std::move(set)}; }

}  // namespace tovelin::typing::fixtures
