// Small builders of typed and untyped nodes, compiled once for the model's tests.
#include "typed_builders.h"

namespace tovelin::model::testing {

ast::Rc<ast::LaTeXMetadata> meta() { return ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{}); }

// Takes the type by value and moves it into a fresh Rc; the metadata beside it is empty.
ast::WithType with(TType t) { return ast::WithType{ast::Rc<TType>(std::move(t)), meta()}; }

TType scalar(ast::Stage s, ast::ScalarKind k) { return typing::scalar_type(s, k); }

TType nat() { return scalar(ast::Stage::Static, ast::ScalarKind::Natural); }

TType dfloat() { return scalar(ast::Stage::Dynamic, ast::ScalarKind::Float); }

TExprBox var(const char* name, TType t, ast::SrcSpan span) {
    return ast::box(TExpr(TExpr::FVar{Symbol(name), with(std::move(t))}), std::move(span));
}

// The sign picks the type: 0 and 5 become static Natural, -1 becomes static Integer. One ext is
// copied into both the inner literal and the expression around it, so the two annotations agree.
TExprBox int_lit(int64_t v) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    auto ext = with(v >= 0 ? nat() : scalar(ast::Stage::Static, ast::ScalarKind::Integer));
    return ast::box(TExpr(TExpr::Literal{ast::located(Lit(Lit::Integer{ast::located(v), ext})), ext}));
}

TExprBox float_lit(double v) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    auto ext = with(scalar(ast::Stage::Static, ast::ScalarKind::Float));
    return ast::box(TExpr(TExpr::Literal{ast::located(Lit(Lit::Float{ast::located(v), ext})), ext}));
}

TExprBox str_lit(std::string v) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    auto ext = with(TType(TType::String{}));
    return ast::box(TExpr(TExpr::Literal{ast::located(Lit(Lit::String{ast::located(std::move(v)), ext})), ext}));
}

// The result type is the caller's word: t is stored as given, with no check against the types of a
// and b.
TExprBox add(TExprBox a, TExprBox b, TType t) {
    return ast::box(TExpr(TExpr::OverloadedBinaryNumeric{
        ast::located(ast::BinaryNumericOp::Add), std::move(a), std::move(b),
        ast::WithTypeAndDictionary<ast::BinaryNumericDict>{ast::Rc<TType>(std::move(t)),
                                                           ast::Rc<ast::BinaryNumericDict>(ast::BinaryNumericDict{}),
                                                           meta()}}));
}

TExprBox compare(ast::ComparisonOp op, TExprBox a, TExprBox b, ast::SrcSpan op_span) {
    // The operand types must be read here, before a and b are moved into the comparison below.
    TType t(TType::Comparison{ast::type_box(typing::type_annotation(a->inner)), ast::type_box(typing::type_annotation(b->inner))});
    ast::Comparison<ast::TypedPhase> c{ast::located(op, std::move(op_span)), std::move(a), std::move(b),
                                       ast::WithTypeAndDictionary<ast::ComparisonDict>{
                                           ast::Rc<TType>(std::move(t)), ast::Rc<ast::ComparisonDict>(ast::ComparisonDict{}),
                                           meta()}};
    return ast::box(TExpr(TExpr::OverloadedComparison{std::move(c)}));
}

TExprBox bvar(uint64_t offset, TType t) {
    return ast::box(TExpr(TExpr::BVar{ast::BoundVar{0, offset}, with(std::move(t))}));
}

// A count of 1 gives a plain variable pattern; other counts, 0 included, give a tuple pattern with
// that many variables. For count 2 the offsets are 0 and 1, the numbers bvar takes to name them.
TExprBox lambda(uint64_t count, TType param, TExprBox body) {
    using Pat = ast::Pattern<ast::TypedPhase>;
    Pat pattern;
    if (count == 1) {
        pattern = Pat(Pat::BVar{0, std::nullopt, with(param)});
    } else {
        Pat::Tuple t{{}, with(param)};
        for (uint64_t i = 0; i < count; ++i) {
            // Elements are typed nat whatever param says, so a tuple param has to be made of
            // naturals for the pattern to agree with it.
            t.patterns.push_back(ast::PatternBox<ast::TypedPhase>(ast::located(Pat(Pat::BVar{i, std::nullopt, with(nat())}))));
        }
        pattern = Pat(std::move(t));
    }
    // Reads the body's type before body is moved into the node below; param is copied here and in
    // the pattern because both need it.
    TType arrow(TType::Arrow{ast::type_box(param), ast::type_box(typing::type_annotation(body->inner))});
    return ast::box(TExpr(TExpr::Lam{ast::located(std::move(pattern)), std::nullopt, std::move(body),
                                     ast::WithTypeAndDictionary<ast::LamDict>{
                                         ast::Rc<TType>(std::move(arrow)),
                                         ast::Rc<ast::LamDict>(ast::LamDict{ast::LamDict::Discard{}}), meta()}}));
}

UExprBox uvar(const char* n) { return ast::box(UExpr(UExpr::FVar{Symbol(n), ast::LaTeXMetadata{}})); }

// Unlike int_lit, the sign makes no difference to the annotation: the extensions are empty for 5
// and for -5 alike.
UExprBox ulit(int64_t v) {
    using ULit = ast::AstLiteral<ast::UntypedPhase>;
    return ast::box(UExpr(UExpr::Literal{ast::located(ULit(ULit::Integer{ast::located(v), {}})), {}}));
}

UExprBox uflt(double v) {
    using ULit = ast::AstLiteral<ast::UntypedPhase>;
    return ast::box(UExpr(UExpr::Literal{ast::located(ULit(ULit::Float{ast::located(v), {}})), {}}));
}

}  // namespace tovelin::model::testing
