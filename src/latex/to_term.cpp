// latex/to_term.cpp - model expressions as terms of the LaTeX extension.
#include "latex/to_term.h"

#include "ast/latex_text.h"
#include "ast/text_sink.h"
#include "engine_rules/conversion/to_term_impl.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/typing_rules.h"
#include "latex/comprehension.h"
#include "latex/refine.h"
#include "latex/render.h"
#include "latex/term_codec.h"

namespace tovelin::engine {

template <>
struct TermExtension<latex::LatexExt> {
    //! Index ranges are left for the refinement to find.
    static ast::Rc<latex::FoldRangeHint> fold() { return ast::Rc<latex::FoldRangeHint>(latex::FoldRangeHint{}); }
    static ast::Rc<std::vector<ast::SubscriptStyle>> subscript(const ast::LaTeXMetadata& meta) {
        return ast::Rc<std::vector<ast::SubscriptStyle>>(meta.subscript_styles);
    }
    //! The kind a membership in `set` reads with: its set style's, else that of
    //! the declared name it is, else the kind its own form shows.
    template <typename P>
    static ast::Rc<ast::SetKind> belong_to(const ast::AstExpr<P>& set, const TVExpr<latex::LatexExt>& set_term,
                                           const NamingEnv& env) {
        const ast::LaTeXMetadata& meta = conversion_detail::node_metadata(set);
        if (meta.set_style) return ast::Rc<ast::SetKind>(meta.set_style->kind);
        if (const auto* f = set_term.get_if<TVExpr<latex::LatexExt>::FVar>()) {
            return ast::Rc<ast::SetKind>(latex::set_kind_in(env.context<latex::LatexNameTables>(), f->name));
        }
        return ast::Rc<ast::SetKind>(infer_set_kind(set, env));
    }
    template <typename P>
    static ast::SetKind infer_set_kind(const ast::AstExpr<P>& s, const NamingEnv& env) {
        using E = ast::AstExpr<P>;
        const ast::LaTeXMetadata& meta = conversion_detail::node_metadata(s);
        if (meta.set_style) return meta.set_style->kind;
        if (const auto* l = s.template get_if<typename E::Literal>()) {
            const auto* i = l->literal.inner.template get_if<typename ast::AstLiteral<P>::Integer>();
            return i != nullptr && i->value.inner >= 0 ? ast::SetKind::Natural : ast::SetKind::General;
        }
        if (s.template get_if<typename E::CategoryLabelCount>()) return ast::SetKind::Natural;
        if (const auto* o = s.template get_if<typename E::OverloadedShapeOp>()) {
            return std::holds_alternative<ast::ShapeOp::LenAt>(o->op.inner.op) ? ast::SetKind::Natural
                                                                               : ast::SetKind::General;
        }
        if (const auto* f = s.template get_if<typename E::FVar>()) {
            return latex::set_kind_in(env.context<latex::LatexNameTables>(), f->name);
        }
        return ast::SetKind::General;
    }
    static std::optional<Symbol> name_hint(const ast::LaTeXMetadata& meta) {
        if (!meta.set_style || !meta.set_style->element) return std::nullopt;
        return Symbol(ast::latex_text(**meta.set_style->element));
    }
    static void apply_custom_latex(const ast::LaTeXMetadata& meta, TVExprBox<latex::LatexExt>& t) {
        if (!meta.custom_latex) return;
        t = latex::term(latex::ExprTerm::Ext{ast::Rc<latex::RawLatex>(latex::RawLatex{**meta.custom_latex})});
    }
    //! The renderer writes every node of the term: a part shared in several
    //! places is written at each of them, so past this many nodes the LaTeX
    //! would pass the text limit and the conversion stops early.
    static constexpr uint64_t kNodeBudget = uint64_t{1} << 22;
    [[noreturn]] static void over_budget() { throw ast::TextTooLarge("LaTeX", "4194304 expression nodes"); }
    //! Bound variables show by name and suffix: one with suffix 0 would read
    //! like a free variable of its name in its body (`x` over a variable `x`).
    static constexpr bool kApartFromFreeNames = true;
};

TOVELIN_TYPE_TABLE_INSTANTIATE(latex::LatexExt)
TOVELIN_TO_TERM_INSTANTIATE(ast::TypedPhase, latex::LatexExt)
TOVELIN_TO_TERM_INSTANTIATE(ast::UntypedPhase, latex::LatexExt)

}  // namespace tovelin::engine

namespace tovelin::latex {

std::pair<ExprTermBox, std::vector<zarnic::Action>> expression_to_tv_expr_with_type_facts(
    const TExpr& e, const engine::NamingEnv& env, engine::TypeTable<LatexExt> table) {
    ExprTermBox t = engine::expression_to_tv_expr<ast::TypedPhase, LatexExt>(e, env, &table);
    return {std::move(t), engine::collect_typing_facts(table)};
}

namespace {

template <typename P>
LatexNode expr_to_latex(const ast::AstExpr<P>& e, const LatexContext& ctx, unsigned prec) {
    const ast::LaTeXMetadata& meta = engine::conversion_detail::node_metadata(e);
    if (meta.custom_latex) return **meta.custom_latex;
    ExprTermBox t = engine::expression_to_tv_expr<P, LatexExt>(e, ctx.binders);
    return render_expr_latex(*t, ctx, prec);
}

}  // namespace

LatexNode untyped_expr_to_latex(const UExpr& e, const LatexContext& ctx, unsigned prec) {
    return expr_to_latex(e, ctx, prec);
}

LatexNode typed_expr_to_latex(const TExpr& e, const LatexContext& ctx, unsigned prec) {
    return expr_to_latex(e, ctx, prec);
}

namespace {

//! The typing, membership and fold rules run on the plain term with the types
//! the conversion recorded.
Result<ExprTermBox, engine::ZarnicConversionError> refine_typed(const ExprTerm& plain,
                                                                std::vector<zarnic::Action> facts) {
    TOVELIN_TRY_ASSIGN(zarnic::core::EGraph egraph, engine::new_model_egraph(engine::Vocabulary::Latex));
    TOVELIN_TRY(engine::declare_typing_rules(egraph));
    TOVELIN_TRY(build_membership_rules(egraph));
    TOVELIN_TRY(build_fold_rules(egraph));
    std::vector<zarnic::Schedule> passes;
    passes.reserve(3);
    passes.push_back(engine::run_schedule(engine::kTypingRuleset));
    passes.push_back(engine::run_schedule(kMembershipRules));
    passes.push_back(engine::run_schedule(kFoldRules));
    return run_and_extract(egraph, plain, std::move(facts), engine::seq_schedule(std::move(passes)));
}

}  // namespace

ExprTermBox refine_expression_for_latex(const LatexContext& ctx, const TExpr& e) {
    // The type facts key every subterm by its whole tree: a term too large to
    // refine is not given any.
    ExprTermBox unrefined = engine::expression_to_tv_expr<ast::TypedPhase, LatexExt>(e, ctx.binders);
    if (!refinable(*unrefined)) return unrefined;
    auto [plain, facts] = expression_to_tv_expr_with_type_facts(e, ctx.binders, engine::TypeTable<LatexExt>());
    auto refined = refine_typed(*plain, std::move(facts));
    if (refined.ok()) return std::move(refined).value();
    return std::move(plain);
}

LatexNode render_type_latex(const TType& t, const LatexContext& ctx, unsigned prec) {
    return latex_of_type(engine::type_to_tv_type<ast::TypedPhase, LatexExt>(t, ctx.binders), ctx, prec);
}

}  // namespace tovelin::latex
