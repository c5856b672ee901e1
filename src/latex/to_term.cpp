// latex/to_term.cpp - model expressions as terms of the LaTeX extension.
#include "latex/to_term.h"

#include <algorithm>

#include "ast/latex_text.h"
#include "ast/text_sink.h"
#include "common/flat_hash.h"
#include "common/stack_room.h"
#include "engine_rules/conversion/to_term_impl.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/typing_rules.h"
#include "engine_rules/terms/constraint_terms.h"
#include "latex/comprehension.h"
#include "latex/membership_expansion.h"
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
    //! An integer a double cannot hold exactly, written out in its own digits:
    //! as ready-made LaTeX no rule folds it, and a negative one is the
    //! negation of its magnitude, which reads as a subtraction where it can.
    static TVExprBox<latex::LatexExt> wide_integer(int64_t v) {
        const uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        TVExprBox<latex::LatexExt> digits = latex::term(
            latex::ExprTerm::Ext{ast::Rc<latex::RawLatex>(latex::RawLatex{ast::LatexNode::Raw{std::to_string(magnitude)}})});
        if (v >= 0) return digits;
        std::vector<TVExprBox<latex::LatexExt>> args;
        args.push_back(std::move(digits));
        return latex::term(latex::ExprTerm::Call{MathPrimOp::Neg, std::move(args)});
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

Result<void, engine::ZarnicConversionError> declare_typed_refinement(zarnic::core::EGraph& egraph) {
    TOVELIN_TRY(engine::declare_typing_rules(egraph));
    TOVELIN_TRY(build_membership_rules(egraph));
    return build_fold_rules(egraph);
}

//! The nodes of `t`, a shared part counted at each place, at most `cap`;
//! each box is counted once (`sizes`).
uint64_t tree_nodes(const ExprTermBox& t, uint64_t cap, FlatHashMap<const ExprTerm*, uint64_t>& sizes) {
    if (auto it = sizes.find(t.get()); it != sizes.end()) return it->second;
    return with_stack_room([&] {
        uint64_t nodes = 1;
        engine::conversion_detail::for_each_child_box(*t, [&](const ExprTermBox& c) {
            nodes = std::min(cap, nodes + tree_nodes(c, cap, sizes));
        });
        sizes.emplace(t.get(), nodes);
        return nodes;
    });
}

//! Whether the type facts of `table` write out more than `limit` nodes: each
//! fact holds its term in full, so a chain of n terms (a long sum written
//! term by term) gives facts of n^2 / 2 nodes.
bool facts_exceed(const engine::TypeTable<LatexExt>& table, uint64_t limit) {
    FlatHashMap<const ExprTerm*, uint64_t> sizes;
    uint64_t total = 0;
    for (const auto& [t, entry] : table.entries()) {
        total += tree_nodes(t.term, limit + 1, sizes);
        if (total > limit) return true;
    }
    return false;
}

//! The typing, membership and fold rules, once each.
zarnic::Schedule typed_refinement_pass() {
    std::vector<zarnic::Schedule> passes;
    passes.reserve(3);
    passes.push_back(engine::run_schedule(engine::kTypingRuleset));
    passes.push_back(engine::run_schedule(kMembershipRules));
    passes.push_back(engine::run_schedule(kFoldRules));
    return engine::seq_schedule(std::move(passes));
}

}  // namespace

std::pair<ExprTermBox, std::optional<std::vector<zarnic::Action>>> expression_to_tv_expr_with_type_facts(
    const TExpr& e, const engine::NamingEnv& env, engine::TypeTable<LatexExt> table, uint64_t max_fact_nodes) {
    ExprTermBox t = engine::expression_to_tv_expr<ast::TypedPhase, LatexExt>(e, env, &table);
    // Each fact writes out its whole term: the sizes are added up before any is written.
    if (max_fact_nodes != kNoFactBound && facts_exceed(table, max_fact_nodes)) return {std::move(t), std::nullopt};
    return {std::move(t), engine::collect_typing_facts(table)};
}

ExprTermBox refine_expression_for_latex(const LatexContext& ctx, const TExpr& e) {
    // The type facts key every subterm by its whole tree: a term too large to
    // refine, or one whose facts are, is not given any. Its written-out size in expression nodes, which
    // its term's engine nodes (literals and list cells counted) hardly ever
    // fall below, sorts out the largest expressions before any conversion;
    // the term that passes is measured once more, in engine nodes.
    if (ast::FieldOps<ast::TypedPhase>::expanded_size_exceeds(e, kRefinementMaxTermNodes)) {
        return engine::expression_to_tv_expr<ast::TypedPhase, LatexExt>(e, ctx.binders);
    }
    auto [plain, facts] = expression_to_tv_expr_with_type_facts(e, ctx.binders, engine::TypeTable<LatexExt>{},
                                                                kRefinementMaxTermNodes);
    // The bound on what a refinement is given covers the facts too.
    if (!facts) return std::move(plain);
    zarnic::Expr encoded = engine::to_expr(*plain);
    if (!refinable(encoded)) return std::move(plain);
    // The typing, membership and fold rules run on the plain term with the
    // types the conversion recorded.
    if (std::optional<ExprTermBox> refined = refine_kept(*ctx.names->refined, "typed", &declare_typed_refinement,
                                                         encoded, std::move(*facts), typed_refinement_pass())) {
        return std::move(*refined);
    }
    return std::move(plain);
}

namespace {

//! The sets that the positions of a family's bound pattern range over, read
//! off the type of its domain; each expression converted with its type
//! recorded in `table`, so the refinement knows what kind of set it is.
class RangeHints {
public:
    RangeHints(const engine::NamingEnv& env, engine::TypeTable<LatexExt>& table) : m_env(env), m_table(table) {}

    //! One set per position for the keys of a total dictionary or the indices
    //! of an array; none for another domain or when a position has no set.
    std::optional<std::vector<ExprTermBox>> of_domain(const TExpr& domain) {
        if (const auto* keys = domain.get_if<TExpr::DictOp>(); keys != nullptr && keys->op.inner == ast::DictOpKind::Keys) {
            const auto* dict = std::get_if<TType::TotalDict>(&typing::type_annotation(keys->dict).node());
            if (dict == nullptr) return std::nullopt;
            return of_key_type(dict->key->inner);
        }
        if (const auto* indices = domain.get_if<TExpr::Indices>()) {
            const auto& array = typing::type_annotation(indices->array).node();
            if (const auto* t = std::get_if<TType::Tensor>(&array)) return of_shape(t->spec.shape);
            if (const auto* j = std::get_if<TType::Jagged>(&array)) return of_shape(j->spec.shape);
        }
        return std::nullopt;
    }

private:
    std::optional<std::vector<ExprTermBox>> of_key_type(const TType& key) {
        if (const auto* tuple = std::get_if<TType::Tuple>(&key.node())) {
            std::vector<ExprTermBox> sets;
            for (const auto& c : tuple->components) {
                std::optional<ExprTermBox> set = of_type(c->inner);
                if (!set) return std::nullopt;
                sets.push_back(std::move(*set));
            }
            return sets;
        }
        if (const auto* element_of = std::get_if<TType::ElementOf>(&key.node())) {
            const TExpr& set = element_of->set->inner;
            const auto* stream = set.get_if<TExpr::ToStream>();
            if (stream == nullptr) return std::vector<ExprTermBox>{part(element_of->set)};
            const auto* tuple = stream->operand->inner.template get_if<TExpr::Tuple>();
            if (tuple == nullptr) return std::vector<ExprTermBox>{part(stream->operand)};
            std::vector<ExprTermBox> sets;
            for (const auto& c : tuple->components) sets.push_back(part(c));
            return sets;
        }
        std::optional<ExprTermBox> set = of_type(key);
        if (!set) return std::nullopt;
        return std::vector<ExprTermBox>{std::move(*set)};
    }

    template <typename Shape>
    std::optional<std::vector<ExprTermBox>> of_shape(const Shape& shape) {
        std::vector<ExprTermBox> sets;
        for (const auto& dim : shape) {
            const auto* specified = std::get_if<ast::Specified<ast::TypedPhase>>(&dim);
            if (specified == nullptr) return std::nullopt;
            std::optional<ExprTermBox> set = of_type(specified->type->inner);
            if (!set) return std::nullopt;
            sets.push_back(std::move(*set));
        }
        return sets;
    }

    //! A category label's labels, or the range below a natural bound; none for another type.
    std::optional<ExprTermBox> of_type(const TType& t) {
        return engine::domain_type_to_term<LatexExt>(t, m_env, &m_table);
    }

    ExprTermBox part(const TExprBox& e) { return engine::constraint_part_to_term<LatexExt>(e, m_env, &m_table); }

    const engine::NamingEnv& m_env;
    engine::TypeTable<LatexExt>& m_table;
};

}  // namespace

std::vector<CondTerm> family_domain_conditions(const TExpr& domain, const engine::NameTree& names,
                                               const engine::NamingEnv& env) {
    engine::TypeTable<LatexExt> table;
    std::vector<CondTerm> conditions =
        engine::stream_conditions<ast::TypedPhase, LatexExt>(domain, names, env, &table);
    if (std::optional<std::vector<ExprTermBox>> sets = RangeHints(env, table).of_domain(domain)) {
        std::vector<CondTerm> expanded;
        expanded.reserve(conditions.size() + sets->size());
        for (CondTerm& c : conditions) {
            std::vector<CondTerm> parts = expand_membership(std::move(c), *sets);
            std::move(parts.begin(), parts.end(), std::back_inserter(expanded));
        }
        conditions = std::move(expanded);
    }
    engine::Comprehension<LatexExt> comprehension{engine::conversion_detail::name_tree_term<LatexExt>(names),
                                                  std::move(conditions)};
    // The simplification's rules read no types; the refinement's below do.
    if (auto simpler = engine::simplify_comprehension<LatexExt>(comprehension, {}); simpler.ok()) {
        comprehension = std::move(simpler).value();
    }
    std::vector<zarnic::Action> facts = engine::collect_typing_facts(table);
    return refinement_engine().run([&](zarnic::core::EGraph& egraph) {
        // What the facts give is read through the rules below; a fact the
        // engine refuses leaves the conditions less simplified, nothing more.
        (void)engine::run_commands(egraph, std::move(facts));
        if (auto simpler = engine::simplify_conditions<LatexExt>(egraph, refine_rule_sets(false), comprehension);
            simpler.ok()) {
            comprehension = std::move(simpler).value();
        }
        return std::move(comprehension.conditions);
    });
}

LatexNode render_type_latex(const TType& t, const LatexContext& ctx, unsigned prec) {
    return latex_of_type(engine::type_to_tv_type<ast::TypedPhase, LatexExt>(t, ctx.binders), ctx, prec);
}

}  // namespace tovelin::latex
