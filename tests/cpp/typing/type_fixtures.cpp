// Small builders of typed types and expressions, compiled once for the typing tests.
#include "type_fixtures.h"

namespace tovelin::typing::fixtures {

// Pairs a type with default-constructed LaTeX metadata, the annotation that the literal, variable
// and label set builders below attach to their nodes. The type is taken by value and moved, so a
// caller that needs it again passes a copy.
ast::WithType with_type(TType t) {
    return ast::WithType{ast::Rc<TType>(std::move(t)), ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})};
}

TType sc(Stage m, ScalarKind k) { return scalar(m, k); }

TType nat() { return natural(); }

TType integer() { return sc(Stage::Static, ScalarKind::Integer); }

TType flt() { return sc(Stage::Static, ScalarKind::Float); }

// Differs from flt() in the stage alone; the scalar kind is the same.
TType dyn_float() { return sc(Stage::Dynamic, ScalarKind::Float); }

TType binary() { return sc(Stage::Static, ScalarKind::Binary); }

TType boolean() { return TType::Bool{}; }

TType string() { return TType::String{}; }

TType slice() { return TType::Slice{}; }

// Each name becomes a Symbol, in the order given, before the whole list is handed to Variants.
TType literal(std::vector<std::string> names) {
    std::vector<Symbol> syms;
    for (const auto& n : names) syms.push_back(Symbol(n));
    return TType::LiteralString{ast::located(ast::Variants(syms))};
}

TType label(const char* name) { return TType::CategoryLabel{ast::located(Symbol(name))}; }

TType stream(TType e) { return TType::Stream{boxed(std::move(e))}; }

// Components are moved one by one into their own boxes, keeping their order. An empty list gives a
// tuple type with no components.
TType tuple(std::vector<TType> cs) {
    std::vector<TTypeBox> boxes;
    for (auto& c : cs) boxes.push_back(boxed(std::move(c)));
    return TType::Tuple{std::move(boxes)};
}

TType arrow(TType d, TType c) { return TType::Arrow{boxed(std::move(d)), boxed(std::move(c))}; }

TType comparison(TType l, TType r) { return TType::Comparison{boxed(std::move(l)), boxed(std::move(r))}; }

TType total(TType k, TType v) { return TType::TotalDict{boxed(std::move(k)), boxed(std::move(v))}; }

TType partial(TType k, TType v) { return TType::PartialDict{boxed(std::move(k)), boxed(std::move(v))}; }

Dim open_dim() { return ast::InferredFromData{}; }

// The size is passed as a type, not as a number. A dimension of 3 can be written as
// given(range(int_lit(3))), with the literal as the bound of a range type.
Dim given(TType t) { return ast::Specified<ast::TypedPhase>{boxed(std::move(t))}; }

// The dimensions are copied into a Shape through iterators, while the element type is moved into
// its box. An empty vector gives an empty shape.
TType tensor(std::vector<Dim> shape, TType e) {
    return TType::Tensor{TensorSpec{Shape(shape.begin(), shape.end()), boxed(std::move(e))}};
}

TType jagged(std::vector<Dim> shape, TType e) {
    return TType::Jagged{JaggedSpec{Shape(shape.begin(), shape.end()), boxed(std::move(e))}};
}

// The type is stored twice, on the inner integer literal and on the expression node around it, and
// the two have to agree. Nothing compares v with t, so int_lit(-1) would carry the default natural
// type; pass integer() for negative values.
TExprBox int_lit(int64_t v, TType t) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    return ast::box(TExpr(TExpr::Literal{ast::located(Lit(Lit::Integer{ast::located(v), with_type(t)})), with_type(t)}));
}

TExprBox float_lit(double v) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    // Kept in a local because both the literal and its node need it; with_type takes a copy each
    // time.
    TType t = flt();
    return ast::box(TExpr(TExpr::Literal{ast::located(Lit(Lit::Float{ast::located(v), with_type(t)})), with_type(t)}));
}

// The type is attached directly to the free variable, without an environment in which the name is
// declared.
TExprBox var(const char* name, TType t) { return ast::box(TExpr(TExpr::FVar{Symbol(name), with_type(std::move(t))})); }

// The result type is whatever the caller passes, not derived from the operands, so float operands
// need an explicit t in place of the default natural. The dictionary is default-constructed.
TExprBox binop(ast::BinaryNumericOp op, TExprBox l, TExprBox r, TType t) {
    return ast::box(TExpr(TExpr::OverloadedBinaryNumeric{
        ast::located(op), std::move(l), std::move(r),
        ast::WithTypeAndDictionary<ast::BinaryNumericDict>{ast::Rc<TType>(std::move(t)),
                                                           ast::Rc<ast::BinaryNumericDict>(ast::BinaryNumericDict{}),
                                                           ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}

// As with binop, t is stored without looking at the operand. The dictionary is fixed to its Scalar
// alternative, so this builder does not describe an operation on an array.
TExprBox unop(ast::UnaryNumericOp op, TExprBox a, TType t) {
    return ast::box(TExpr(TExpr::OverloadedUnaryNumeric{
        ast::located(op), std::move(a),
        ast::WithTypeAndDictionary<ast::UnaryNumericDict>{ast::Rc<TType>(std::move(t)),
                                                          ast::Rc<ast::UnaryNumericDict>(ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{}}),
                                                          ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}

// stream_type becomes the type of the whole node, so it has to be the stream type itself and not
// that of its elements. The caller also chooses the dictionary, and nothing here checks that it
// fits x.
TExprBox to_stream(TExprBox x, TType stream_type, ast::ToStreamDict dict) {
    return ast::box(TExpr(TExpr::ToStream{
        std::move(x), ast::WithTypeAndDictionary<ast::ToStreamDict>{ast::Rc<TType>(std::move(stream_type)),
                                                                    ast::Rc<ast::ToStreamDict>(std::move(dict)),
                                                                    ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}

// One name fills both the node and its type: label_set("City") has the type stream(label("City")),
// so the two cannot drift apart.
TExprBox label_set(const char* name) {
    return ast::box(TExpr(TExpr::IterCategoryLabels{Symbol(name), with_type(stream(label(name)))}));
}

TType range(TExprBox bound) { return TType::RangeNat{std::move(bound)}; }

// Takes an expression, not a type, such as the node returned by label_set.
TType element_of(TExprBox set) { return TType::ElementOf{std::move(set)}; }

}  // namespace tovelin::typing::fixtures
