// model/problem/constraint_nodes.cpp - node builders and checks used by constraint operations.
#include "model/problem/constraint_nodes.h"

#include "ast/print.h"
#include "common/internal_error.h"
#include "model/problem/constraint.h"
#include "typing/subtyping.h"

namespace tovelin::model {

// Checks and builds typed expression nodes for operations on constraints. One part works on
// existing expressions: it lets through those that fit the dynamic float scalar, and it rebuilds a
// simple constraint's comparison by resolving its stored sides and sense again. The other part
// works on domains: a flat list of element types is made first, and a type's position in that list
// becomes its variable's offset and picks its name. Nothing here changes its inputs or keeps state
// between calls.
typing::TypingResult<TExprBox> expect_float_expression(TExprBox e) {
    TType expected = typing::scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Float);
    const TType& actual = typing::type_annotation(e->inner);
    int cmp = typing::compare(expected, actual);
    // The expected type is the first argument, so 1 means the expression has a narrower type and 0
    // an equal one. Swapping the arguments would turn the subtype test around.
    if (cmp == 0 || cmp == 1) return e;
    return Err(typing::TypeError(typing::te::TypeMismatch{ast::to_string(expected), ast::to_string(actual),
                                                          typing::mismatched_term(e, {}), {}}));
}

TExprBox constraint_expression(const SimpleComparison& c) {
    const TType& left = typing::type_annotation(c.left->inner);
    const TType& right = typing::type_annotation(c.right->inner);
    ast::ComparisonOp op = sense_operator(c.sense.inner);
    // No span is passed because a failure here is not reported to the user as a type error; it is
    // thrown as an InternalError.
    auto dict = check_constraint_comparison(left, right, op, {});
    if (!dict.ok()) throw InternalError("internal error: " + dict.error().error().message());
    TType type(TType::Comparison{ast::type_box(left), ast::type_box(right)});
    ast::Comparison<ast::TypedPhase> cmp{
        ast::located(op), c.left, c.right,
        ast::WithTypeAndDictionary<ast::ComparisonDict>{ast::Rc<TType>(std::move(type)),
                                                        ast::Rc<ast::ComparisonDict>(std::move(dict).value()),
                                                        ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}};
    // The operator inside has no span of its own; the sense's span goes on the whole node.
    return ast::box(TExpr(TExpr::OverloadedComparison{std::move(cmp)}), c.sense.source_span);
}

std::vector<TType> domain_element_types(const std::vector<std::optional<TTypeBox>>& first,
                                        const std::vector<std::optional<TTypeBox>>& second) {
    std::vector<TType> out;
    out.reserve(first.size() + second.size());
    for (const auto* run : {&first, &second}) {
        for (const auto& t : *run) {
            // Missing types still take a slot, so positions stay aligned: first {T} and second
            // {none} give T, then the static natural.
            out.push_back(t ? (*t)->inner : typing::scalar_type(ast::Stage::Static, ast::ScalarKind::Natural));
        }
    }
    return out;
}

const char* index_name(uint64_t offset) {
    static const char* const kNames[] = {"i", "j", "k", "l", "m", "n"};
    // Names repeat after six: offset 7 gives 7 % 6 = 1, so "j" again. They are only hints; the
    // offset stored in the BVar tells variables apart.
    return kNames[offset % 6];
}

std::vector<ast::Pattern<ast::TypedPhase>> family_binders(const std::vector<TType>& element_types) {
    using Pat = ast::Pattern<ast::TypedPhase>;
    std::vector<Pat> out;
    out.reserve(element_types.size());
    for (size_t i = 0; i < element_types.size(); ++i) {
        ast::WithType ext{ast::Rc<TType>(element_types[i]), ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})};
        out.push_back(Pat(Pat::BVar{i, ast::located(ast::IrrelevantName{Symbol(index_name(i))}), std::move(ext)}));
    }
    return out;
}

std::vector<TTypeBox> located_without_span(const std::vector<TType>& types) {
    std::vector<TTypeBox> out;
    out.reserve(types.size());
    for (const auto& t : types) out.push_back(ast::type_box(t));
    return out;
}

TExpr make_lambda_node(ast::Located<ast::Pattern<ast::TypedPhase>> pattern,
                       ast::WithTypeAndDictionary<ast::LamDict> ext, TExprBox body, std::optional<TTypeBox> type_hint) {
    // Lam takes the type hint before the body, unlike this function's parameters.
    return TExpr(TExpr::Lam{std::move(pattern), std::move(type_hint), std::move(body), std::move(ext)});
}

TExpr make_dict_op_node(ast::Located<ast::DictOpKind> op, TExprBox dict, ast::WithType ext) {
    return TExpr(TExpr::DictOp{std::move(op), std::move(dict), std::move(ext)});
}

}  // namespace tovelin::model
