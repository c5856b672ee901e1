// typing/newtypes/function.cpp - typed functions, comparison functions and binder names.
#include "typing/newtypes/function.h"

#include "ast/print.h"
#include "common/internal_error.h"
#include "typing/infer.h"
#include "typing/subtyping.h"
#include "typing/typed.h"

namespace tovelin::typing {
namespace {

// Builds typed functions, narrows them to the comparison functions that constraints accept, and
// produces names for bound variables. A function is checked against an arrow assembled from its
// domain and codomain; for a constraint the codomain is fixed, and the typed result must then also
// have the right syntactic shape. The naming half is independent of typing: fresh names are
// generated by position, and clashes are resolved by raising numeric suffixes.
TypeError mismatch(std::string expected, const TType& actual, const TExprBox& e) {
    return TypeError(TypeErrorMessage(
        te::TypeMismatch{std::move(expected), ast::to_string(actual), mismatched_term(e, e->source_span), e->source_span}));
}

const TType::Arrow& arrow_of(const TExprBox& e) {
    const auto* a = type_annotation(e).get_if<TType::Arrow>();
    if (!a) throw InternalError("internal error: entered unreachable code: FunctionExpression must have type Arrow");
    return *a;
}

}  // namespace

TypingResult<FunctionExpression> FunctionExpression::make(TypingEnv& env, const UExprBox& expr, TLocatedType domain,
                                                          TLocatedType codomain) {
    TTypeBox arrow = boxed(TType::Arrow{TTypeBox(std::move(domain)), TTypeBox(std::move(codomain))});
    auto r = check(env, expr, arrow);
    if (!r) return Err(std::move(r).error());
    return FunctionExpression(std::move(r).value());
}

// Calls arrow_of just for its throw, so a wrong type is caught at construction and not at a later
// codomain() call.
FunctionExpression FunctionExpression::wrap(TExprBox expr) {
    (void)arrow_of(expr);
    return FunctionExpression(std::move(expr));
}

const TType& FunctionExpression::codomain() const { return arrow_of(m_expr).codomain->inner; }

TType constraint_comparison_type() {
    const TType f = scalar(ast::Stage::Dynamic, ast::ScalarKind::Float);
    return TType::Comparison{boxed(f), boxed(f)};
}

// The tests go from type to syntax, and each later one relies on the earlier: codomain, then
// lambda, then the body's outermost node, then its operator. A function whose type fits but whose
// body is, say, a call returning a comparison fails at the third step.
TypingResult<FunctionExpression> FunctionExpression::into_comparison_function(FunctionExpression f) {
    const TType& codomain = arrow_of(f.m_expr).codomain->inner;
    if (!is_subtype(codomain, constraint_comparison_type())) {
        return Err(mismatch("comparison function", codomain, f.m_expr));
    }
    const auto* lam = f.m_expr->inner.get_if<TExpr::Lam>();
    if (!lam) {
        return Err(mismatch("unary function that returns a comparison expression immediately", type_annotation(f.m_expr),
                            f.m_expr));
    }
    const auto* cmp = lam->body->inner.get_if<TExpr::OverloadedComparison>();
    // This error points at the lambda's body, whereas the two before it point at the whole
    // function.
    if (!cmp) return Err(mismatch("comparison function", type_annotation(lam->body), lam->body));
    const ast::ComparisonOp op = cmp->comparison.op.inner;
    if (op == ast::ComparisonOp::Eql || op == ast::ComparisonOp::Leq || op == ast::ComparisonOp::Geq) return f;
    return Err(TypeError(TypeErrorMessage(ast::ConversionError{ast::ConversionError::InvalidConstraintSense{op}})));
}

TypingResult<FunctionExpression> check_comparison_function(TypingEnv& env, const UExprBox& expr, TLocatedType domain) {
    auto f = FunctionExpression::make(env, expr, std::move(domain), TLocatedType{constraint_comparison_type(), {}});
    if (!f) return Err(std::move(f).error());
    return FunctionExpression::into_comparison_function(std::move(f).value());
}

std::string BinderName::text() const { return suffix ? base + "_" + std::to_string(*suffix) : base; }

Symbol BinderName::to_symbol() const { return Symbol(text()); }

ast::LatexNode BinderName::to_latex() const {
    using N = ast::LatexNode;
    if (!suffix) return N{N::Text{base}};
    return N{N::Subscript{ast::LatexBox(N{N::Text{base}}), ast::LatexBox(N{N::Text{std::to_string(*suffix)}})}};
}

// The letter is the position modulo 6 and the suffix the position divided by 6, left out for the
// first six. Position 5 gives n, position 6 gives i_1, and position 13 gives j_2.
std::vector<BinderName> fresh_binder_name(size_t n) {
    static constexpr const char* kLetters[] = {"i", "j", "k", "l", "m", "n"};
    std::vector<BinderName> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::optional<uint64_t> suffix;
        if (i >= 6) suffix = i / 6;
        out.push_back(BinderName{suffix, kLetters[i % 6]});
    }
    return out;
}

// Names are compared by their rendered text, so a base "i_0" without suffix clashes with base "i"
// and suffix 0. With nothing to avoid, i, i, i becomes i, i_0, i_1; earlier names keep their text
// and later ones give way.
std::vector<BinderName> unique_symbols(std::vector<BinderName> names, const FlatHashSet<Symbol>& avoid) {
    FlatHashSet<Symbol> taken;
    for (BinderName& name : names) {
        while (true) {
            Symbol s = name.to_symbol();
            // The insert both tests and reserves the name; it runs only when `avoid` does not hold
            // the symbol.
            if (!avoid.contains(s) && taken.insert(s).second) break;
            name.suffix = name.suffix ? *name.suffix + 1 : 0;
        }
    }
    return names;
}

}  // namespace tovelin::typing
