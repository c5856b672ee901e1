// python/classes/expression_builders.cpp - the one builder of each node that Python code makes.
#include "python/classes/expression_builders.h"

#include <type_traits>
#include <utility>

#include "ast/latex_text.h"
#include "ast/visit.h"
#include "common/internal_error.h"
#include "python/errors/call_site.h"

namespace tovelin::python {

namespace {

using ast::LaTeXMetadata;
using ast::located;
using ast::SourceSpan;

// Turns operands into syntax tree nodes: each builder moves its boxes into one `UExpr` alternative
// and `boxed` attaches a source span. The span is captured at the call site, handed in by the
// caller, or left empty for powers and remainders until `locate_at_call_site` supplies it. Nothing
// here checks operand types or shapes. The trailing `{}` in the node initialisers is default LaTeX
// metadata, which `with_custom_latex` and `custom_latex_text` later replace or read through
// `metadata_field`.
UExprBox boxed(UExpr node, SourceSpan span) { return ast::box(std::move(node), std::move(span)); }

// The text is wrapped unparsed as a `Raw` node. An absent text stays absent, which is how
// `custom_latex_text` later tells that nothing was set.
std::optional<ast::LatexBox> raw_latex(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    return ast::LatexBox(ast::LatexNode{ast::LatexNode::Raw{std::move(*text)}});
}

// Only the custom LaTeX is set; the other metadata keeps its defaults, so passing nullopt equals
// writing `{}` in the node.
LaTeXMetadata metadata_with_latex(std::optional<std::string> text) {
    LaTeXMetadata m;
    m.custom_latex = raw_latex(std::move(text));
    return m;
}

}  // namespace

UExprBox expr_binary_numeric(ast::BinaryNumericOp op, UExprBox lhs, UExprBox rhs) {
    // One capture serves both the operator and the node, so the two carry the same position.
    SourceSpan site = capture_source_span();
    return boxed(UExpr::OverloadedBinaryNumeric{located(op, site), std::move(lhs), std::move(rhs), {}}, site);
}

UExprBox expr_binary_logical(ast::BinaryLogicalOp op, UExprBox lhs, UExprBox rhs) {
    SourceSpan site = capture_source_span();
    return boxed(UExpr::OverloadedBinaryLogical{located(op, site), std::move(lhs), std::move(rhs), {}}, site);
}

UExprBox expr_unary_numeric(ast::UnaryNumericOp op, UExprBox arg) {
    SourceSpan site = capture_source_span();
    return boxed(UExpr::OverloadedUnaryNumeric{located(op, site), std::move(arg), {}}, site);
}

UExprBox expr_bnot(UExprBox arg) {
    SourceSpan site = capture_source_span();
    return boxed(UExpr::OverloadedUnaryLogical{located(ast::UnaryLogicalOp::Not, site), std::move(arg), {}}, site);
}

// The empty span is provisional. For `pow(b, e, m)` the nodes are `rem_node(pow_node(b, e), m)`,
// and relocating the result gives a position to the remainder only; the inner power stays without
// one. For a two-argument power it is the power node itself that gets relocated.
UExprBox pow_node(UExprBox base, UExprBox exponent) {
    return boxed(UExpr::OverloadedBinaryNumeric{located(ast::BinaryNumericOp::Pow), std::move(base),
                                                std::move(exponent), {}},
                 {});
}

UExprBox rem_node(UExprBox power, UExprBox modulo) {
    return boxed(
        UExpr::OverloadedBinaryNumeric{located(ast::BinaryNumericOp::Rem), std::move(power), std::move(modulo), {}},
        {});
}

// Builds a new box from a copy of the top node, leaving the one `e` refers to unchanged. Children
// and the operator keep the spans they had, so this has to be applied to the outermost node.
UExprBox locate_at_call_site(UExprBox e) { return boxed(e->inner, capture_source_span()); }

UExprBox expr_comparison(ast::ComparisonOp op, UExprBox lhs, UExprBox rhs) {
    // The last `{}` is the comparison's own metadata. It sits inside this payload and not on the
    // wrapping node, which is why `metadata_field` needs overloads for comparisons.
    ast::Comparison<ast::UntypedPhase> c{located(op), std::move(lhs), std::move(rhs), {}};
    return boxed(UExpr::OverloadedComparison{std::move(c)}, capture_source_span());
}

// Makes the same node kind as `expr_binary_numeric`; the difference is that the operator gets no
// span here, so the two are not interchangeable for code that reads operator positions.
UExprBox expr_binary_min_max(ast::BinaryNumericOp op, UExprBox lhs, UExprBox rhs) {
    return boxed(UExpr::OverloadedBinaryNumeric{located(op), std::move(lhs), std::move(rhs), {}},
                 capture_source_span());
}

UExprBox expr_fold(ast::OverloadedFoldOp op, UExprBox operand, std::optional<Axes> axes) {
    SourceSpan site = capture_source_span();
    // The choice depends on whether axes were given, not on how many: an empty but present list
    // still produces `FoldTensorLike`, while nullopt produces the fold over everything.
    if (!axes) return boxed(UExpr::OverloadedNumericFold{located(op), std::move(operand), {}}, site);
    return boxed(UExpr::FoldTensorLike{located(op), std::move(operand), std::move(axes), {}}, site);
}

UExprBox expr_shape(UExprBox operand, std::optional<std::string> latex) {
    SourceSpan site = capture_source_span();
    return boxed(UExpr::OverloadedShapeOp{located(ast::ShapeOp::shape()), std::move(operand),
                                          metadata_with_latex(std::move(latex))},
                 site);
}

// The axis is stored inside the operator as a plain number, not as a child expression, and is not
// compared with the operand's dimensions.
UExprBox expr_len_at(UExprBox operand, uint64_t axis, std::optional<std::string> latex) {
    SourceSpan site = capture_source_span();
    return boxed(UExpr::OverloadedShapeOp{located(ast::ShapeOp::len_at(axis)), std::move(operand),
                                          metadata_with_latex(std::move(latex))},
                 site);
}

UExprBox expr_app(UExprBox func, UExprBox arg, SourceSpan span) {
    return boxed(UExpr::App{std::move(func), std::move(arg), {}}, std::move(span));
}

UExprBox expr_map(UExprBox func, UExprBox arg) {
    return boxed(UExpr::Map{std::move(func), std::move(arg), {}}, capture_source_span());
}

UExprBox expr_flat_map(UExprBox func, UExprBox arg) {
    return boxed(UExpr::FlatMap{std::move(func), std::move(arg), {}}, capture_source_span());
}

UExprBox expr_filter(UExprBox predicate, UExprBox operand) {
    return boxed(UExpr::Filter{std::move(predicate), std::move(operand), {}}, capture_source_span());
}

// The offset is an expression node, whereas the axis is a fixed integer; a missing axis is stored
// as missing and not replaced by a default.
UExprBox expr_roll(UExprBox array, UExprBox offset, std::optional<uint64_t> axis) {
    return boxed(UExpr::Roll{std::move(array), std::move(offset), axis, {}}, capture_source_span());
}

UExprBox expr_rows(UExprBox array) { return boxed(UExpr::Rows{std::move(array), {}}, capture_source_span()); }

UExprBox expr_indices(UExprBox array) { return boxed(UExpr::Indices{std::move(array), {}}, capture_source_span()); }

UExprBox expr_enumerate(UExprBox operand) {
    return boxed(UExpr::Enumerate{std::move(operand), {}}, capture_source_span());
}

UExprBox expr_ndenumerate(UExprBox operand) {
    return boxed(UExpr::NDEnumerate{std::move(operand), {}}, capture_source_span());
}

UExprBox expr_unique(UExprBox operand) { return boxed(UExpr::Unique{std::move(operand), {}}, capture_source_span()); }

UExprBox expr_dict_op(ast::DictOpKind op, UExprBox dict) {
    return boxed(UExpr::DictOp{located(op), std::move(dict), {}}, capture_source_span());
}

UExprBox expr_to_stream(UExprBox operand) {
    return boxed(UExpr::ToStream{std::move(operand), {}}, capture_source_span());
}

UExprBox expr_range(std::vector<UExprBox> bounds, SourceSpan span) {
    using Spec = ast::RangeSpec<ast::UntypedPhase>;
    // The number of bounds selects the form, and their order is kept: bounds 2, 10, 3 become
    // `FromToStep{2, 10, 3}`, while a single 10 becomes `To{10}`. Zero or more than three bounds
    // throw `InternalError`, so a caller has to settle the argument count first.
    Spec spec;
    switch (bounds.size()) {
        case 1: spec.spec = Spec::To{std::move(bounds[0])}; break;
        case 2: spec.spec = Spec::FromTo{std::move(bounds[0]), std::move(bounds[1])}; break;
        case 3: spec.spec = Spec::FromToStep{std::move(bounds[0]), std::move(bounds[1]), std::move(bounds[2])}; break;
        default: throw InternalError("internal error: a range takes one to three bounds");
    }
    return boxed(UExpr::Range{std::move(spec), {}}, std::move(span));
}

UExprBox expr_gen_array(UExprBox func, std::vector<UExprBox> shape) {
    return boxed(UExpr::GenArray{std::move(func), std::move(shape), {}}, capture_source_span());
}

// The key set comes before the function, the reverse of `expr_map`. Both parameters have the same
// type, so swapped arguments would still compile.
UExprBox expr_gen_dict(UExprBox key_set, UExprBox func) {
    return boxed(UExpr::GenDict{std::move(key_set), std::move(func), {}}, capture_source_span());
}

// Sets A and B become `ToStream(Tuple(A, B))`, with both nodes sharing one position. A single set
// is still wrapped in a tuple.
UExprBox expr_product(std::vector<UExprBox> sets) {
    SourceSpan site = capture_source_span();
    UExprBox tuple = boxed(UExpr::Tuple{std::move(sets), {}}, site);
    return boxed(UExpr::ToStream{std::move(tuple), {}}, site);
}

UExprBox expr_category_label_count(Symbol name) {
    return boxed(UExpr::CategoryLabelCount{name, {}}, capture_source_span());
}

// All subscripts go into one node: `x[i, j]` is one `Subscript` with two entries, not two nested
// ones. The list itself has no span; only the node receives the caller's.
UExprBox expr_subscript(UExprBox body, std::vector<UExprBox> subscripts, SourceSpan span) {
    return boxed(UExpr::Subscript{std::move(body), located(std::move(subscripts)), {}}, std::move(span));
}

namespace {

// Every node stores its LaTeX metadata in `ext`, except comparisons, whose payload holds it.
template <typename Node>
auto& metadata_field(Node& node) {
    return node.ext;
}
// Overload resolution prefers these non-template versions for comparisons. Both are needed:
// `with_custom_latex` passes a mutable copy and `custom_latex_text` a const reference, and without
// the const one the template would be chosen and look for an `ext` on the node.
LaTeXMetadata& metadata_field(UExpr::OverloadedComparison& node) { return node.comparison.ext; }
const LaTeXMetadata& metadata_field(const UExpr::OverloadedComparison& node) { return node.comparison.ext; }

}  // namespace

UExprBox with_custom_latex(const UExprBox& e, std::optional<std::string> latex) {
    // Every kind is copied alike, with its metadata changed.
    UExpr node = ast::visit_expr(e->inner, ast::Otherwise{[&](const auto& n) -> UExpr {
                                     // The node is copied before the change, so other holders of
                                     // the original box keep their LaTeX. Moving `latex` out of
                                     // the captured reference is fine because the visitor runs for
                                     // just one alternative.
                                     auto copy = n;
                                     metadata_field(copy).custom_latex = raw_latex(std::move(latex));
                                     return UExpr(std::move(copy));
                                 }});
    return boxed(std::move(node), e->source_span);
}

std::optional<std::string> custom_latex_text(const UExpr& e) {
    // The explicit reference return type lets the lambda hand back the metadata stored in `e`;
    // plain deduction would return a copy. Only the top node is looked at, never its children.
    const LaTeXMetadata& m =
        ast::visit_expr(e, ast::Otherwise{[](const auto& n) -> const LaTeXMetadata& { return metadata_field(n); }});
    if (!m.custom_latex) return std::nullopt;
    // The first `*` opens the optional, the second the box around the LaTeX node.
    return ast::latex_text(**m.custom_latex);
}

}  // namespace tovelin::python
