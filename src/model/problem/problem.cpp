// model/problem/problem.cpp - problem text, constraints and objective updates.
#include "model/problem/problem.h"

#include "ast/print.h"
#include "ast/string_escape.h"
#include "typing/newtypes/tensor_scalar.h"

namespace tovelin::model {

using ast::ScalarKind;
using ast::Stage;
using Lit = ast::AstLiteral<ast::TypedPhase>;
using typing::FloatExpression;

// Renders a problem as text and applies the updates that change it: adding constraints and adding
// to or subtracting from the objective. Both objective updates first send their operand through
// typed_operand, which refuses undeclared names and ill-typed expressions, and assign only once it
// succeeds. A literal zero objective counts as empty, so the first term replaces it rather than
// being combined with it. Constraints are grouped by name, and a newcomer is checked only against
// the first of its group.
const char* sense_text(ProblemSense s) { return s == ProblemSense::Minimize ? "MINIMIZE" : "MAXIMIZE"; }

// The literal and the expression around it carry the same static natural type, so ext is copied
// into both and must not be moved into the first.
TExprBox zero_objective() {
    ast::WithType ext{ast::Rc<TType>(typing::scalar_type(Stage::Static, ScalarKind::Natural)),
                      ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})};
    Lit lit(Lit::Integer{ast::located<int64_t>(0), ext});
    return ast::box(TExpr(TExpr::Literal{ast::located(std::move(lit)), ext}));
}

Problem::Problem(std::string n, ProblemSense s) : name(std::move(n)), sense(s), objective(zero_objective()) {}

std::string Problem::text() const {
    std::string out = "Problem(name=";
    out.append(ast::quote_string(name)).append(", sense=").append(sense_text(sense)).append(", objective=");
    ast::StringSink sink;
    (void)ast::print_expr(objective->inner, ast::PrintContext(), sink);
    out.append(sink.str()).append(", ");
    if (constraint_map.empty()) {
        out.append("constraints=[]");
    } else {
        out.append("constraints={");
        // Each constraint and each list is followed by a comma, the last one included: A and B
        // under the name c give `constraints={c: [A,B,],}`.
        for (const auto& [key, list] : constraint_map) {
            out.append(key).append(": [");
            for (const auto& c : list) out.append(constraint_text(c.inner)).append(",");
            out.append("],");
        }
        out.append("}");
    }
    out.append(")");
    return out;
}

Result<void, ModelError> Problem::add_constraint(ast::Located<Constraint> c, ast::SourceSpan call_site) {
    // Copied first because c is moved from on both paths, while the name is still needed for the
    // map key or the error frame.
    std::string frame_name = c.inner.name;
    auto it = constraint_map.find(c.inner.name);
    // Comparing with the first entry is enough: each later one was itself accepted against it.
    if (it != constraint_map.end() && !it->second.empty()) {
        const ast::Located<Constraint>& first = it->second.front();
        std::optional<ModelErrorMessage> failure;
        // Two families may share a name when their subscript counts agree; their bodies are not
        // compared. A first family with 2 subscripts and a new one with 1 fails with expected 2,
        // actual 1.
        if (first.inner.is_family() && c.inner.is_family()) {
            uint64_t expected = first.inner.subscript_count();
            uint64_t actual = c.inner.subscript_count();
            if (expected != actual) {
                failure = ModelErrorMessage(ModelErrorMessage::InconsistentConstraintDimension{first.inner.name, expected, actual});
            }
        } else {
            const SimpleComparison* a = first.inner.simple();
            const SimpleComparison* b = c.inner.simple();
            // A simple constraint may only be repeated with an equal sense and equal sides, and
            // the repeat is stored as a further entry. A null on either side counts as a conflict.
            bool same = a && b && a->sense.inner == b->sense.inner && a->left->inner == b->left->inner &&
                        a->right->inner == b->right->inner;
            if (!same) {
                failure = ModelErrorMessage(ModelErrorMessage::ConflictingConstraintDefinition{
                    first.inner.name, Box<Constraint>(first.inner), first.source_span, Box<Constraint>(std::move(c.inner)),
                    c.source_span});
            }
        }
        if (failure) {
            ModelError err(std::move(*failure));
            err.push_frame(
                ModelFrame{ModelFrame::AddConstraint{std::move(frame_name), std::move(call_site)}});
            return Err(std::move(err));
        }
    }
    constraint_map[frame_name].push_back(std::move(c));
    return {};
}

// Looks at the top node only: a sum of two zeros is not a zero literal.
bool is_zero_literal(const TExpr& e) {
    const auto* lit = e.get_if<TExpr::Literal>();
    if (!lit) return false;
    if (const auto* i = lit->literal.inner.get_if<Lit::Integer>()) return i->value.inner == 0;
    if (const auto* f = lit->literal.inner.get_if<Lit::Float>()) return f->value.inner == 0.0;
    return false;
}

Result<TExprBox, ModelError> Problem::typed_operand(const UExprBox& e) const {
    std::optional<Symbol> undefined;
    auto walk = ast::free_vars(e->inner, ast::FreeVars<ast::UntypedPhase>::Occurrences::Names);
    while (auto fv = walk.next()) {
        if (ns.declares(fv->name)) continue;
        // Of several undeclared names the one with the lowest symbol id is reported, not the first
        // met: ids 7 then 3 report 3.
        if (!undefined || fv->name.id() < undefined->id()) undefined = fv->name;
    }
    if (undefined) return Err(model_error(ModelErrorMessage(ns.undefined_name_error(*undefined))));
    // Runs after the name check, so an undeclared name is reported as such before any type error.
    auto typed = check_in(ns, e, typing::scalar_type(Stage::Dynamic, ScalarKind::Float));
    if (!typed.ok()) return Err(lift_type_error(typed.error()));
    if (auto folds = fold_of_arrays({&*typed})) return Err(lift_type_error(*folds));
    return std::move(typed).value();
}

Result<void, ModelError> Problem::add_to_objective(const UExprBox& e) {
    auto typed = typed_operand(e);
    if (!typed.ok()) return Err(std::move(typed).error());
    // Replacing keeps a leading `0 +` out of the objective: adding x to a new problem leaves x.
    if (is_zero_literal(objective->inner)) {
        objective = std::move(typed).value();
    } else {
        objective = FloatExpression::add(FloatExpression(objective), FloatExpression(std::move(typed).value())).expr();
    }
    return {};
}

Result<void, ModelError> Problem::subtract_from_objective(const UExprBox& e) {
    auto typed = typed_operand(e);
    if (!typed.ok()) return Err(std::move(typed).error());
    // Tested before the objective, since subtracting 0 from a zero objective would otherwise store
    // a negated zero.
    if (is_zero_literal((*typed)->inner)) return {};
    if (is_zero_literal(objective->inner)) {
        // With nothing to subtract from, the result is the negated operand instead of `0 - x`.
        objective = FloatExpression::neg(FloatExpression(std::move(typed).value())).expr();
    } else {
        objective = FloatExpression::sub(FloatExpression(objective), FloatExpression(std::move(typed).value())).expr();
    }
    return {};
}

const char* literal_kind_name(const Lit& lit) {
    switch (lit.kind()) {
        case ast::LiteralKind::Integer: return "integer";
        case ast::LiteralKind::Float: return "float";
        case ast::LiteralKind::String: return "string";
        case ast::LiteralKind::Bool: return "bool";
    }
    return "bool";
}

// Accepts a bare number literal only. String and bool literals are refused with their kind in the
// error, other expressions as non-literal. Integers beyond 2^53 in magnitude may be rounded by the
// conversion.
Result<double, ast::ConversionError> expect_constant_number(const TExpr& e) {
    const auto* lit = e.get_if<TExpr::Literal>();
    if (!lit) {
        return Err(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"a non-literal expression",
                                                                                   "a constant number"}});
    }
    if (const auto* i = lit->literal.inner.get_if<Lit::Integer>()) return static_cast<double>(i->value.inner);
    if (const auto* f = lit->literal.inner.get_if<Lit::Float>()) return f->value.inner;
    return Err(ast::ConversionError{
        ast::ConversionError::CouldNotConvertValue{literal_kind_name(lit->literal.inner), "literal floating number"}});
}

}  // namespace tovelin::model
