// The untyped builders of support/tree_builders.h.
#include "support/tree_builders.h"

namespace tovelin::trees {

namespace {
using ULit = ast::AstLiteral<ast::UntypedPhase>;
}  // namespace

ast::SourceSpan span(uint64_t line, uint64_t col) {
    return ast::SourceSpan::real(SourceRange{"model.py", {line, col}, {line, col + 1}});
}

ast::SourceSpan line_span(uint64_t line) { return ast::SourceSpan::real({"model.py", {line, 0}, {line, 4}}); }

// The expression builders below end here, so one that takes no span of its own gives its node the
// default one.
UExprBox bx(UExpr e, ast::SourceSpan s) { return ast::box(std::move(e), std::move(s)); }

// The span goes on the outer expression alone; the literal inside and its value are located
// without one. The empty braces fill the annotation fields, which hold nothing in the untyped
// phase.
UExprBox lit(int64_t v, ast::SourceSpan s) {
    return bx(UExpr::Literal{ast::located(ULit(ULit::Integer{ast::located(v), {}})), {}}, std::move(s));
}

UExprBox flit(double v, ast::SourceSpan s) {
    return bx(UExpr::Literal{ast::located(ULit(ULit::Float{ast::located(v), {}})), {}}, std::move(s));
}

UExprBox slit(std::string v, ast::SourceSpan s) {
    return bx(UExpr::Literal{ast::located(ULit(ULit::String{ast::located(std::move(v)), {}})), {}}, std::move(s));
}

UExprBox blit(bool v) { return bx(UExpr::Literal{ast::located(ULit(ULit::Bool{ast::located(v), {}})), {}}); }

UExprBox var(const std::string& name, ast::SourceSpan s) { return bx(UExpr::FVar{Symbol(name), {}}, std::move(s)); }

// The level counts binders outwards from the nearest, which is 0, and the offset picks a variable
// in that binder's pattern. Inside lam("x", lam("y", ...)), bvar(0) is y and bvar(1) is x.
UExprBox bvar(uint64_t level, uint64_t offset) { return bx(UExpr::BVar{{level, offset}, {}}); }

UExprBox list(std::vector<UExprBox> xs, ast::SourceSpan s) { return bx(UExpr::List{std::move(xs), {}}, std::move(s)); }

UExprBox tuple(std::vector<UExprBox> xs) { return bx(UExpr::Tuple{std::move(xs), {}}); }

// Entries are inserted in the order given, with keys and values copied. A repeated key gets no
// special handling here; DictMap::insert decides what becomes of it.
UExprBox dict(std::vector<std::pair<UExprBox, UExprBox>> entries) {
    ast::DictMap<ast::UntypedPhase> m;
    for (auto& [k, v] : entries) m.insert(k, v);
    return bx(UExpr::Dict{std::move(m), {}});
}

UExprBox app(UExprBox f, UExprBox x, ast::SourceSpan s) {
    return bx(UExpr::App{std::move(f), std::move(x), {}}, std::move(s));
}

// A null hint leaves the variable unnamed. The hint is for display: the body finds the variable by
// its offset.
ULocatedPattern pvar(uint64_t offset, const char* hint) {
    std::optional<ast::Located<ast::IrrelevantName>> h;
    if (hint) h = ast::located(ast::IrrelevantName{Symbol(hint)});
    return ast::located(UPattern(UPattern::BVar{offset, h, {}}));
}

// Offsets are not assigned here, so the caller numbers the variables, as in ptuple({pvar(0, "a"),
// pvar(1, "b")}).
ULocatedPattern ptuple(std::vector<ULocatedPattern> ps) {
    std::vector<ast::PatternBox<ast::UntypedPhase>> boxes;
    for (auto& p : ps) boxes.emplace_back(p);
    return ast::located(UPattern(UPattern::Tuple{std::move(boxes), {}}));
}

// Takes any pattern, so it also serves for an unnamed variable, as lam(pvar(0), body).
UExprBox lam(ULocatedPattern p, UExprBox body, std::optional<UTypeBox> type_hint) {
    return bx(UExpr::Lam{std::move(p), std::move(type_hint), std::move(body), {}});
}

// The hint must not be null, since it is made into a Symbol without the test that pvar() does.
UExprBox lam(const char* hint, UExprBox body, std::optional<UTypeBox> type_hint, ast::SourceSpan s) {
    UPattern p(UPattern::BVar{0, ast::located(ast::IrrelevantName{Symbol(hint)}), {}});
    return bx(UExpr::Lam{ast::located(std::move(p)), std::move(type_hint), std::move(body), {}}, std::move(s));
}

// Both variables belong to one binder, so they share level 0 and differ by offset: the sum of the
// two is lam2("a", "b", add(bvar(0, 0), bvar(0, 1))). Writing bvar(1) for the second would reach
// past this lambda.
UExprBox lam2(const char* a, const char* b, UExprBox body) {
    std::vector<ast::PatternBox<ast::UntypedPhase>> ps;
    ps.push_back(ast::PatternBox<ast::UntypedPhase>(
        ast::located(UPattern(UPattern::BVar{0, ast::located(ast::IrrelevantName{Symbol(a)}), {}}))));
    ps.push_back(ast::PatternBox<ast::UntypedPhase>(
        ast::located(UPattern(UPattern::BVar{1, ast::located(ast::IrrelevantName{Symbol(b)}), {}}))));
    UPattern p(UPattern::Tuple{std::move(ps), {}});
    return bx(UExpr::Lam{ast::located(std::move(p)), std::nullopt, std::move(body), {}});
}

UExprBox sig(UExprBox body, UTypeBox t, ast::SourceSpan s) {
    return bx(UExpr::Sig{std::move(body), std::move(t), {}}, std::move(s));
}

UExprBox dict_op(ast::DictOpKind op, UExprBox d) { return bx(UExpr::DictOp{ast::located(op), std::move(d), {}}); }

UExprBox range_to(UExprBox stop) {
    using Spec = ast::RangeSpec<ast::UntypedPhase>;
    return bx(UExpr::Range{Spec{Spec::To{std::move(stop)}}, {}});
}

// The arguments are start, stop and step, in that order.
UExprBox range3(UExprBox a, UExprBox b, UExprBox c) {
    using Spec = ast::RangeSpec<ast::UntypedPhase>;
    return bx(UExpr::Range{Spec{Spec::FromToStep{std::move(a), std::move(b), std::move(c)}}, {}});
}

// A missing start or stop stays absent in the node, with no default put in its place. The step is
// always absent.
UExprBox slice(std::optional<UExprBox> start, std::optional<UExprBox> stop) {
    return bx(UExpr::Slice{
        ast::located(ast::SliceSpec<ast::UntypedPhase>{std::move(start), std::move(stop), std::nullopt}), {}});
}

UExprBox unary(ast::UnaryNumericOp op, UExprBox a) {
    return bx(UExpr::OverloadedUnaryNumeric{ast::located(op), std::move(a), {}});
}

// Makes an operator node: neg(lit(3)) is a negation of the literal 3, whereas lit(-3) is a single
// literal, so the two trees differ.
UExprBox neg(UExprBox x) { return unary(ast::UnaryNumericOp::Neg, std::move(x)); }

// Logical not has a node kind of its own and so cannot go through unary(), which takes numeric
// operators.
UExprBox not_(UExprBox x) {
    return bx(UExpr::OverloadedUnaryLogical{ast::located(ast::UnaryLogicalOp::Not), std::move(x), {}});
}

UExprBox logic(ast::BinaryLogicalOp op, UExprBox a, UExprBox b) {
    return bx(UExpr::OverloadedBinaryLogical{ast::located(op), std::move(a), std::move(b), {}});
}

UExprBox and_(UExprBox a, UExprBox b) { return logic(ast::BinaryLogicalOp::And, std::move(a), std::move(b)); }

// One span marks both the operator and the whole expression, so it is copied into each and not
// moved.
UExprBox binop(ast::BinaryNumericOp op, UExprBox a, UExprBox b, ast::SourceSpan s) {
    return bx(UExpr::OverloadedBinaryNumeric{ast::located(op, s), std::move(a), std::move(b), {}}, s);
}

UExprBox add(UExprBox a, UExprBox b) { return binop(ast::BinaryNumericOp::Add, std::move(a), std::move(b)); }

UExprBox cmp(ast::ComparisonOp op, UExprBox a, UExprBox b) {
    return bx(UExpr::OverloadedComparison{
        ast::Comparison<ast::UntypedPhase>{ast::located(op), std::move(a), std::move(b), {}}});
}

UExprBox shape(UExprBox x) {
    return bx(UExpr::OverloadedShapeOp{ast::located(ast::ShapeOp::shape()), std::move(x), {}});
}

// The same node kind as shape(), told apart by the ShapeOp. The axis is stored as given and not
// checked against the rank of `x`.
UExprBox len_at(UExprBox x, uint64_t axis) {
    return bx(UExpr::OverloadedShapeOp{ast::located(ast::ShapeOp::len_at(axis)), std::move(x), {}});
}

UExprBox labels(const char* name) { return bx(UExpr::IterCategoryLabels{Symbol(name), {}}); }

UExprBox label_count(const char* name) { return bx(UExpr::CategoryLabelCount{Symbol(name), {}}); }

UExprBox to_stream(UExprBox x, ast::SourceSpan s) { return bx(UExpr::ToStream{std::move(x), {}}, std::move(s)); }

UExprBox unique(UExprBox x) { return bx(UExpr::Unique{std::move(x), {}}); }

UExprBox enumerate(UExprBox x) { return bx(UExpr::Enumerate{std::move(x), {}}); }

UExprBox filter(UExprBox pred, UExprBox x) { return bx(UExpr::Filter{std::move(pred), std::move(x), {}}); }

// An absent axis is kept absent in the node, which is distinct from axis 0.
UExprBox roll(UExprBox a, UExprBox offset, std::optional<uint64_t> axis) {
    return bx(UExpr::Roll{std::move(a), std::move(offset), axis, {}});
}

UExprBox map(UExprBox f, UExprBox x) { return bx(UExpr::Map{std::move(f), std::move(x), {}}); }

UExprBox flat_map(UExprBox f, UExprBox x) { return bx(UExpr::FlatMap{std::move(f), std::move(x), {}}); }

UExprBox rows(UExprBox x) { return bx(UExpr::Rows{std::move(x), {}}); }

UExprBox indices(UExprBox x) { return bx(UExpr::Indices{std::move(x), {}}); }

UExprBox ndenumerate(UExprBox x) { return bx(UExpr::NDEnumerate{std::move(x), {}}); }

// Not a short form of fold_axes(): the two build different node kinds, even when fold_axes() is
// given no axes.
UExprBox fold(ast::OverloadedFoldOp op, UExprBox x) {
    return bx(UExpr::OverloadedNumericFold{ast::located(op), std::move(x), {}});
}

UExprBox fold_axes(ast::OverloadedFoldOp op, UExprBox x, std::optional<std::vector<uint64_t>> axes) {
    std::optional<std::vector<ast::Located<uint64_t>>> located_axes;
    if (axes) {
        // Engages the optional before the loop, so that an empty list stays distinct from no list:
        // nullopt gives no axes field, {} gives an empty one, and {0, 2} gives two located axes.
        located_axes.emplace();
        for (uint64_t a : *axes) located_axes->push_back(ast::located(a));
    }
    return bx(UExpr::FoldTensorLike{ast::located(op), std::move(x), std::move(located_axes), {}});
}

// The function comes first and the extents second; gen_dict() takes its function last.
UExprBox gen_array(UExprBox f, std::vector<UExprBox> shape) {
    return bx(UExpr::GenArray{std::move(f), std::move(shape), {}});
}

UExprBox gen_dict(UExprBox keys, UExprBox f) { return bx(UExpr::GenDict{std::move(keys), std::move(f), {}}); }

// All subscripts go into one node: sub(x, {lit(0), lit(1)}) is a single subscript of two indices,
// not a subscript of a subscript.
UExprBox sub(UExprBox body, std::vector<UExprBox> subscripts) {
    return bx(UExpr::Subscript{std::move(body), ast::located(std::move(subscripts)), {}});
}

// The counterpart of bx() for annotations; the u_ builders end here.
UTypeBox ut(UType t, ast::SourceSpan s) { return ast::type_box(std::move(t), std::move(s)); }

UTypeBox u_scalar(Stage m, ScalarKind k) { return ut(UType::Scalar{m, k}); }

// This and the two builders below fix the stage to Static; a dynamic annotation needs u_scalar().
UTypeBox u_float() { return u_scalar(Stage::Static, ScalarKind::Float); }

UTypeBox u_int() { return u_scalar(Stage::Static, ScalarKind::Integer); }

UTypeBox u_nat() { return u_scalar(Stage::Static, ScalarKind::Natural); }

UTypeBox u_range(UExprBox bound) { return ut(UType::RangeNat{std::move(bound)}); }

// Takes extents, not index types: each one is wrapped by u_range(), so u_tensor({lit(3)},
// u_float()) has one axis of type range 3. Every axis is thus specified, and empty `dims` give a
// shape without axes.
UTypeBox u_tensor(std::vector<UExprBox> dims, UTypeBox element, ast::SourceSpan s) {
    ast::TensorSpec<ast::UntypedPhase> spec;
    for (auto& d : dims) spec.shape.push_back(ast::Specified<ast::UntypedPhase>{u_range(std::move(d))});
    spec.element = std::move(element);
    return ut(UType::Tensor{std::move(spec)}, std::move(s));
}

UTypeBox u_arrow(UTypeBox d, UTypeBox c) { return ut(UType::Arrow{std::move(d), std::move(c)}); }

UTypeBox u_tuple(std::vector<UTypeBox> cs, ast::SourceSpan s) { return ut(UType::Tuple{std::move(cs)}, std::move(s)); }

UTypeBox u_element_of(UExprBox set) { return ut(UType::ElementOf{std::move(set)}); }

}  // namespace tovelin::trees
