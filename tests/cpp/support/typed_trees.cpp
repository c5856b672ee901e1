// The typed builders of support/tree_builders.h.
#include "support/tree_builders.h"

#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::trees {

namespace {

using Dim = ast::DimensionSpec<ast::TypedPhase>;
using TLit = ast::AstLiteral<ast::TypedPhase>;

// Builds a new default LaTeXMetadata on each call; with_type() and with_dict() both take theirs
// from here.
ast::Rc<ast::LaTeXMetadata> meta() { return ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{}); }

// The annotation of an overloaded node: its type together with the dictionary that picks the
// instance. D is deduced from the argument, so a caller passes the dictionary type itself, as in
// ast::LamDict{ast::LamDict::Discard{}}, and not the bare alternative.
template <typename D>
ast::WithTypeAndDictionary<D> with_dict(TType t, D dict) {
    return ast::WithTypeAndDictionary<D>{ast::Rc<TType>(std::move(t)), ast::Rc<D>(std::move(dict)), meta()};
}

}  // namespace

TType t_scalar(Stage m, ScalarKind k) { return typing::scalar_type(m, k); }

TType t_nat() { return t_scalar(Stage::Static, ScalarKind::Natural); }

TType t_int() { return t_scalar(Stage::Static, ScalarKind::Integer); }

TType t_float() { return t_scalar(Stage::Static, ScalarKind::Float); }

// Differs from t_float() in the stage alone.
TType t_dyn() { return t_scalar(Stage::Dynamic, ScalarKind::Float); }

TType t_binary() { return t_scalar(Stage::Static, ScalarKind::Binary); }

TType t_bool() { return TType::Bool{}; }

TType t_string() { return TType::String{}; }

TType t_slice() { return TType::Slice{}; }

// The names go to ast::Variants in the order given; this function neither sorts them nor drops
// repeats.
TType t_literal(std::vector<std::string> names) {
    std::vector<Symbol> syms;
    for (const auto& n : names) syms.push_back(Symbol(n));
    return TType::LiteralString{ast::located(ast::Variants(syms))};
}

TType t_label(const char* name) { return TType::CategoryLabel{ast::located(Symbol(name))}; }

TType t_stream(TType e) { return TType::Stream{typing::boxed(std::move(e))}; }

TType t_tuple(std::vector<TType> cs) {
    std::vector<TTypeBox> boxes;
    // The loop takes a non-const reference so that the move empties the by-value parameter instead
    // of copying each type.
    for (auto& c : cs) boxes.push_back(typing::boxed(std::move(c)));
    return TType::Tuple{std::move(boxes)};
}

TType t_arrow(TType d, TType c) { return TType::Arrow{typing::boxed(std::move(d)), typing::boxed(std::move(c))}; }

TType t_comparison(TType l, TType r) {
    return TType::Comparison{typing::boxed(std::move(l)), typing::boxed(std::move(r))};
}

TType t_total(TType k, TType v) { return TType::TotalDict{typing::boxed(std::move(k)), typing::boxed(std::move(v))}; }

TType t_partial(TType k, TType v) {
    return TType::PartialDict{typing::boxed(std::move(k)), typing::boxed(std::move(v))};
}

TType t_range(TExprBox bound) { return TType::RangeNat{std::move(bound)}; }

TType t_element_of(TExprBox set) { return TType::ElementOf{std::move(set)}; }

Dim open_dim() { return ast::InferredFromData{}; }

// Takes the index type of the axis, not its extent: an axis of extent 3 is
// given(t_range(typed_int(3))).
Dim given(TType t) { return ast::Specified<ast::TypedPhase>{typing::boxed(std::move(t))}; }

// The iterator constructor copies the axes into typing::Shape, so given() and open_dim() axes can
// be mixed in one shape.
TType t_tensor_dims(std::vector<Dim> shape, TType e) {
    return TType::Tensor{typing::TensorSpec{typing::Shape(shape.begin(), shape.end()), typing::boxed(std::move(e))}};
}

TType t_jagged_dims(std::vector<Dim> shape, TType e) {
    return TType::Jagged{typing::JaggedSpec{typing::Shape(shape.begin(), shape.end()), typing::boxed(std::move(e))}};
}

// Each bound comes from running the checker on the untyped lit(d), not from typed_int(d), so it
// carries the annotations that inference gives a literal. This makes the function depend on the
// untyped builders as well: a test that links it needs both libraries.
TType t_tensor(std::vector<int64_t> dims, TType element) {
    ast::TensorSpec<ast::TypedPhase> spec;
    for (int64_t d : dims) {
        // A new environment for each axis keeps anything inferred for one bound from reaching the
        // next; a literal needs no names from it.
        typing::TypingEnv env;
        auto bound = typing::infer(env, lit(d));
        // The extent d becomes the index type RangeNat(d): dims {2, 3} give two specified axes,
        // RangeNat(2) and RangeNat(3).
        spec.shape.push_back(ast::Specified<ast::TypedPhase>{typing::unlocated(TType(TType::RangeNat{*bound}))});
    }
    spec.element = typing::unlocated(std::move(element));
    return TType(TType::Tensor{std::move(spec)});
}

// Reuses the axes that t_tensor() infers. The get_if cannot give null, as t_tensor() returns a
// Tensor on every path, and `spec` refers into `t`, so `t` has to stay alive until the fields are
// copied out.
TType t_jagged(std::vector<int64_t> dims, TType element) {
    TType t = t_tensor(std::move(dims), std::move(element));
    const auto& spec = t.get_if<TType::Tensor>()->spec;
    return TType(TType::Jagged{ast::JaggedSpec<ast::TypedPhase>{spec.shape, spec.element}});
}

ast::WithType with_type(TType t) { return ast::WithType{ast::Rc<TType>(std::move(t)), meta()}; }

// Zero counts as natural: typed_int(0) is typed t_nat(), typed_int(-1) is typed t_int().
TExprBox typed_int(int64_t v) { return typed_int(v, v >= 0 ? t_nat() : t_int()); }

// The same annotation goes on the inner literal and on the expression around it, so the two agree;
// that is why `ext` is copied and not moved. The type is taken as given and not compared with v.
TExprBox typed_int(int64_t v, TType t) {
    auto ext = with_type(std::move(t));
    return ast::box(TExpr(TExpr::Literal{ast::located(TLit(TLit::Integer{ast::located(v), ext})), ext}));
}

TExprBox typed_float(double v) {
    auto ext = with_type(t_float());
    return ast::box(TExpr(TExpr::Literal{ast::located(TLit(TLit::Float{ast::located(v), ext})), ext}));
}

TExprBox typed_str(std::string v) {
    auto ext = with_type(t_string());
    return ast::box(TExpr(TExpr::Literal{ast::located(TLit(TLit::String{ast::located(std::move(v)), ext})), ext}));
}

TExprBox typed_var(const char* name, TType t, ast::SourceSpan s) {
    return ast::box(TExpr(TExpr::FVar{Symbol(name), with_type(std::move(t))}), std::move(s));
}

// The level is fixed at 0, so this cannot name a variable of an outer binder. The offset picks a
// variable within the binder's pattern: 1 is the second variable of typed_lambda(2, ...).
TExprBox typed_bvar(uint64_t offset, TType t) {
    return ast::box(TExpr(TExpr::BVar{ast::BoundVar{0, offset}, with_type(std::move(t))}));
}

TExprBox typed_add(TExprBox a, TExprBox b, TType t) {
    return typed_binop(ast::BinaryNumericOp::Add, std::move(a), std::move(b), std::move(t));
}

// The result type is not worked out from the operands: a caller whose operands are not natural has
// to pass `t`.
TExprBox typed_binop(ast::BinaryNumericOp op, TExprBox l, TExprBox r, TType t) {
    return ast::box(TExpr(TExpr::OverloadedBinaryNumeric{ast::located(op), std::move(l), std::move(r),
                                                         with_dict(std::move(t), ast::BinaryNumericDict{})}));
}

// The dictionary is the Scalar instance whatever the type of `a` is.
TExprBox typed_unop(ast::UnaryNumericOp op, TExprBox a, TType t) {
    return ast::box(TExpr(TExpr::OverloadedUnaryNumeric{
        ast::located(op), std::move(a), with_dict(std::move(t), ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{}})}));
}

TExprBox typed_compare(ast::ComparisonOp op, TExprBox a, TExprBox b, ast::SourceSpan op_span) {
    // Reads the operand types while `a` and `b` still hold their expressions; the next statement
    // moves them away.
    TType t(TType::Comparison{ast::type_box(typing::type_annotation(a)), ast::type_box(typing::type_annotation(b))});
    ast::Comparison<ast::TypedPhase> c{ast::located(op, std::move(op_span)), std::move(a), std::move(b),
                                       with_dict(std::move(t), ast::ComparisonDict{})};
    return ast::box(TExpr(TExpr::OverloadedComparison{std::move(c)}));
}

// `param` annotates the whole pattern. For count 1 that is the variable itself; otherwise it is
// the tuple, and each variable in it is typed natural whatever `param` says. A count of 0 skips
// the loop and leaves an empty tuple.
TLocatedPattern typed_pattern(uint64_t count, TType param) {
    if (count == 1) return ast::located(TPattern(TPattern::BVar{0, std::nullopt, with_type(std::move(param))}));
    TPattern::Tuple t{{}, with_type(std::move(param))};
    for (uint64_t i = 0; i < count; ++i) {
        t.patterns.push_back(
            ast::PatternBox<ast::TypedPhase>(ast::located(TPattern(TPattern::BVar{i, std::nullopt, with_type(t_nat())}))));
    }
    return ast::located(TPattern(std::move(t)));
}

// Builds the same pattern shapes as typed_pattern(), but copies `param`, which is needed again as
// the domain of the arrow type.
TExprBox typed_lambda(uint64_t count, TType param, TExprBox body) {
    TPattern pattern;
    if (count == 1) {
        pattern = TPattern(TPattern::BVar{0, std::nullopt, with_type(param)});
    } else {
        TPattern::Tuple t{{}, with_type(param)};
        // Offsets run from 0 to count - 1, the numbers typed_bvar() uses in the body.
        for (uint64_t i = 0; i < count; ++i) {
            t.patterns.push_back(
                ast::PatternBox<ast::TypedPhase>(ast::located(TPattern(TPattern::BVar{i, std::nullopt, with_type(t_nat())}))));
        }
        pattern = TPattern(std::move(t));
    }
    // The codomain is the annotation that the body already carries, so it must be read before
    // `body` is moved into the node.
    TType arrow(TType::Arrow{ast::type_box(param), ast::type_box(typing::type_annotation(body))});
    return ast::box(TExpr(TExpr::Lam{ast::located(std::move(pattern)), std::nullopt, std::move(body),
                                     with_dict(std::move(arrow), ast::LamDict{ast::LamDict::Discard{}})}));
}

// Differs from typed_lambda(1, ...) in its dictionary: WriteTo slot 0 in place of Discard. `param`
// serves as the type of the variable, of the arrow's domain and of the slot, so the three agree.
TExprBox typed_binding_lambda(TType param, TExprBox body) {
    TPattern pattern(TPattern::BVar{0, std::nullopt, with_type(param)});
    TType arrow(TType::Arrow{ast::type_box(param), ast::type_box(typing::type_annotation(body))});
    ast::LamDict write{ast::LamDict::WriteTo{0, ast::type_box(param)}};
    return ast::box(TExpr(TExpr::Lam{ast::located(std::move(pattern)), std::nullopt, std::move(body),
                                     with_dict(std::move(arrow), std::move(write))}));
}

// The caller keeps `stream_type` and `dict` consistent with `x`; nothing here derives one from the
// other.
TExprBox typed_to_stream(TExprBox x, TType stream_type, ast::ToStreamDict dict) {
    return ast::box(TExpr(TExpr::ToStream{std::move(x), with_dict(std::move(stream_type), std::move(dict))}));
}

// The name appears both in the node and in its type: typed_label_set("city") has the type
// t_stream(t_label("city")).
TExprBox typed_label_set(const char* name) {
    return ast::box(TExpr(TExpr::IterCategoryLabels{Symbol(name), with_type(t_stream(t_label(name)))}));
}

// typing::TypeError has to be the very type the header forward-declares through WithCallStack;
// otherwise this would define another overload and callers would not link. The order is that of
// call_stack().
std::vector<std::string> frame_texts(const typing::TypeError& e) {
    std::vector<std::string> out;
    for (const auto& f : e.call_stack()) out.push_back(f.text());
    return out;
}

}  // namespace tovelin::trees
