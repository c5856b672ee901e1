// model/problem/constraint.cpp - sides, sense, children and text of constraints.
#include "model/problem/constraint.h"

#include "ast/expr_fields.h"
#include "ast/print.h"
#include "ast/string_escape.h"
#include "common/internal_error.h"
#include "typing/type_error.h"

namespace tovelin::model {

// Gives one reading interface over the two forms of a constraint. Accessors answer from the stored
// fields when the constraint is simple; for a family they look into the body lambda, through
// family_comparison, and derive the side or sense on each call. A body of the wrong form is a
// broken invariant rather than a user error, so it throws InternalError instead of returning a
// Result.
const char* sense_text(ConstraintSense s) {
    switch (s) {
        case ConstraintSense::Equal: return "EQUAL";
        case ConstraintSense::LessThanEq: return "LESS_THAN_EQUAL";
        case ConstraintSense::GreaterThanEq: return "GREATER_THAN_EQUAL";
    }
    // Reached only by a value outside the three enumerators.
    return "EQUAL";
}

ast::ComparisonOp sense_operator(ConstraintSense s) {
    switch (s) {
        case ConstraintSense::Equal: return ast::ComparisonOp::Eql;
        case ConstraintSense::LessThanEq: return ast::ComparisonOp::Leq;
        case ConstraintSense::GreaterThanEq: return ast::ComparisonOp::Geq;
    }
    return ast::ComparisonOp::Eql;
}

namespace {

// Words the failure through the checker's own mismatch message, without a term or place.
[[noreturn]] void unreachable_mismatch(const char* expected, const TType& actual) {
    std::string message = "internal error: entered unreachable code: ";
    message += typing::TypeErrorMessage(typing::te::TypeMismatch{expected, ast::to_string(actual), std::nullopt, {}})
                   .message();
    throw InternalError(message);
}

// Rebuilds the lambda around one side: from `lambda i: x[i] <= 5`, left gives `lambda i: x[i]` and
// right gives `lambda i: 5`. Pattern, type hint and dictionary carry over unchanged.
TExprBox family_side(const TExprBox& f, bool left) {
    const TType& ftype = typing::type_annotation(f->inner);
    const auto* arrow = ftype.get_if<TType::Arrow>();
    if (!arrow) throw InternalError("internal error: entered unreachable code: FunctionExpression must have type Arrow");
    const auto* cmp_type = arrow->codomain->inner.get_if<TType::Comparison>();
    if (!cmp_type) unreachable_mismatch("comparison function", ftype);
    FamilyComparisonView v = family_comparison(f);
    const TType& lam_type = *v.lambda->ext.type_;
    const auto* lam_arrow = lam_type.get_if<TType::Arrow>();
    if (!lam_arrow) unreachable_mismatch("arrow type", lam_type);
    // The old type ends in a comparison and would be wrong for the new body, so a new arrow joins
    // the lambda's domain to the type of the chosen side.
    TType side_type = TType(TType::Arrow{lam_arrow->domain, ast::type_box((left ? cmp_type->lhs : cmp_type->rhs)->inner)});
    TExpr::Lam lam{v.lambda->pattern, v.lambda->type_hint, left ? v.comparison->lhs : v.comparison->rhs,
                   ast::WithTypeAndDictionary<ast::LamDict>{ast::Rc<TType>(std::move(side_type)),
                                                            v.lambda->ext.dictionary, v.lambda->ext.inner}};
    return ast::box(TExpr(std::move(lam)), f->source_span);
}

}  // namespace

// The view holds raw pointers into the body's nodes, so it must not outlive them.
FamilyComparisonView family_comparison(const TExprBox& body) {
    const auto* lam = body->inner.get_if<TExpr::Lam>();
    if (!lam) unreachable_mismatch("unary function that returns a comparison expression immediately", typing::type_annotation(body->inner));
    // The comparison must be the lambda's direct body; one nested deeper is refused.
    const auto* cmp = lam->body->inner.get_if<TExpr::OverloadedComparison>();
    if (!cmp) unreachable_mismatch("comparison expression", typing::type_annotation(lam->body->inner));
    return FamilyComparisonView{lam, &cmp->comparison};
}

ast::Located<ConstraintSense> family_sense(const TExprBox& body) {
    const auto& op = family_comparison(body).comparison->op;
    auto sense = ast::to_constraint_sense(op.inner);
    // Not every operator need have a constraint sense; one without it throws here.
    if (!sense.ok()) throw InternalError("internal error: " + sense.error().debug());
    return ast::located(*sense, op.source_span);
}

TExprBox Constraint::left() const {
    if (const auto* s = simple()) return s->left;
    // The variant has two alternatives, so family() is not null once simple() is.
    return family_side(family()->body, true);
}

TExprBox Constraint::right() const {
    if (const auto* s = simple()) return s->right;
    return family_side(family()->body, false);
}

ast::Located<ConstraintSense> Constraint::sense() const {
    if (const auto* s = simple()) return s->sense;
    return family_sense(family()->body);
}

// The sides, domain and body are not in the list themselves, only what sits directly below them.
// Order is left then right, or domain then body, and repeated expressions stay repeated.
std::vector<TExprBox> Constraint::children() const {
    std::vector<TExprBox> out;
    auto add = [&](const TExprBox& b) { out.push_back(b); };
    if (const auto* s = simple()) {
        ast::FieldOps<ast::TypedPhase>::for_each_child(s->left->inner, add);
        ast::FieldOps<ast::TypedPhase>::for_each_child(s->right->inner, add);
    } else {
        ast::FieldOps<ast::TypedPhase>::for_each_child(family()->domain->inner, add);
        ast::FieldOps<ast::TypedPhase>::for_each_child(family()->body->inner, add);
    }
    return out;
}

uint64_t Constraint::subscript_count() const {
    const auto* f = family();
    if (!f) return 0;
    const auto& pattern = family_comparison(f->body).lambda->pattern.inner;
    // Counts only the top level of the pattern: `(i, j)` gives 2, and `((i, j), k)` also gives 2.
    if (const auto* t = pattern.get_if<ast::Pattern<ast::TypedPhase>::Tuple>()) return t->patterns.size();
    return 1;
}

std::string constraint_text(const Constraint& c) {
    ast::PrintContext ctx;
    auto print = [&](const TExprBox& e) {
        // A fresh sink for each expression keeps their texts apart, while the print context is
        // shared by the whole constraint.
        ast::StringSink sink;
        (void)ast::print_expr(e->inner, ctx, sink);
        return sink.take();
    };
    std::string out = "Constraint(name=";
    out.append(ast::quote_string(c.name)).append(", ");
    if (const auto* s = c.simple()) {
        out.append("sense=").append(sense_text(s->sense.inner));
        out.append(", left=").append(print(s->left));
        out.append(", right=").append(print(s->right));
    } else {
        // No separate sense is written for a family, because the printed body already contains the
        // comparison.
        out.append(print(c.family()->body)).append(", domain=").append(print(c.family()->domain));
    }
    // Tests presence, not content: an empty description is still printed, as quoted text.
    if (c.description) out.append(", description=").append(ast::quote_string(*c.description));
    out.append(")");
    return out;
}

}  // namespace tovelin::model
