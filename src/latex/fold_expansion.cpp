// latex/fold_expansion.cpp - folds without binders written in index notation.
#include "latex/fold_expansion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine_rules/terms/constraint_terms.h"
#include "engine_rules/terms/math_ops.h"
#include "latex/render.h"

namespace tovelin::latex {

using ast::OverloadedFoldOp;

namespace {

// Rewrites a fold that has no binders of its own into one with explicit index variables, then
// renders the new term. The hint's dimensions supply the sets: one entry point folds over all of
// them, the other over chosen axes and wraps the remaining ones in a generated array. Both work on
// a copy of the context, which must gain each invented index before the rewritten term is rendered
// with it. A result of none means the fold does not fit these forms and nothing was rendered. The
// shared empty hint goes on the rewritten folds, whose ranges are already spelled out as
// conditions.
const ast::Rc<FoldRangeHint>& no_hint() {
    static const ast::Rc<FoldRangeHint> none(FoldRangeHint{});
    return none;
}

ast::Rc<ast::SetKind> set_kind(ast::SetKind kind) { return ast::Rc<ast::SetKind>(kind); }

//! `ctx` with the next invented index bound; the index's term, or none when
//! the binder cannot be read back.
std::optional<ExprTermBox> bind_index(LatexContext& ctx, size_t position) {
    // The context is replaced in place, so successive calls accumulate binders. The lookup has to
    // come after this, since (0, 0) addresses the variable just bound.
    ctx = ctx.with_binder(fold_index_name(position));
    std::optional<engine::Var> v = ctx.binders.lookup_bound_var(0, 0);
    if (!v) return std::nullopt;
    return term(ExprTerm::Var{*v});
}

ExprTermBox subscripted(const ExprTermBox& base, std::vector<ExprTermBox> subscripts) {
    return term(ExprTerm::Subscript{base, std::move(subscripts),
                                    ast::Rc<std::vector<ast::SubscriptStyle>>(std::vector<ast::SubscriptStyle>{})});
}

ExprTermBox plain_fold(OverloadedFoldOp op, std::vector<CondTerm> conditions, ExprTermBox body) {
    return term(ExprTerm::Fold{op, std::move(conditions), std::move(body), no_hint()});
}

//! One variable as it is, several as a tuple.
ExprTermBox pattern_of(const std::vector<ExprTermBox>& vars) {
    if (vars.size() == 1) return vars.front();
    return term(ExprTerm::Tuple{vars});
}

// The result points into the dimension and lives no longer than it does; null means the dimension
// has no fixed type.
const TypeTerm* fixed_type(const ArrayDimTerm& d) {
    const auto* fixed = std::get_if<ArrayDimTerm::Fixed>(&d.dim);
    return fixed == nullptr ? nullptr : fixed->type.get();
}

}  // namespace

// Positions 0 to 7 give i to p; from 8 on the position itself is the suffix, as in i_8, so
// different positions never share a name.
Symbol fold_index_name(size_t position) {
    static constexpr std::array<std::string_view, 8> kNames = {"i", "j", "k", "l", "m", "n", "o", "p"};
    if (position < kNames.size()) return Symbol(kNames[position]);
    return Symbol("i_" + std::to_string(position));
}

std::vector<const TypeTerm*> flatten_tuple_types(const TypeTerm& t) {
    std::vector<const TypeTerm*> leaves;
    std::vector<const TypeTerm*> pending{&t};
    while (!pending.empty()) {
        const TypeTerm* next = pending.back();
        pending.pop_back();
        if (const auto* tuple = std::get_if<TypeTerm::Tuple>(&next->node)) {
            // Components are pushed last to first because the stack pops from the end. For ((A,
            // B), C) this pushes C and then (A, B), whose parts come off before C, giving A, B, C.
            // An empty tuple adds no leaf.
            for (auto it = tuple->components.rbegin(); it != tuple->components.rend(); ++it) pending.push_back(it->get());
        } else {
            leaves.push_back(next);
        }
    }
    return leaves;
}

// Splits a set such as {(a, b) | conditions} into the components a, b and its conditions; a term
// that is not a tuple counts as one component. The components are copied, but the span refers to
// the conditions inside `t`, which must outlive it.
std::optional<std::pair<std::vector<ExprTermBox>, std::span<const CondTerm>>> comprehension_range_parts(
    const TypeTerm& t) {
    const auto* element_of = std::get_if<TypeTerm::ElementOf>(&t.node);
    if (element_of == nullptr) return std::nullopt;
    const auto* comprehension = element_of->set->get_if<ExprTerm::SetComprehension>();
    if (comprehension == nullptr) return std::nullopt;
    std::vector<ExprTermBox> components;
    if (const auto* tuple = comprehension->term->get_if<ExprTerm::Tuple>()) {
        components = tuple->items;
    } else {
        components.push_back(comprehension->term);
    }
    return std::pair{std::move(components), std::span<const CondTerm>(comprehension->conditions)};
}

std::optional<std::vector<uint64_t>> collect_axis_indices(std::span<const ExprTermBox> axis) {
    std::vector<uint64_t> out;
    out.reserve(axis.size());
    for (const ExprTermBox& a : axis) {
        const auto* literal = a->get_if<ExprTerm::Scalar>();
        // One axis that is not a literal makes the whole list unknown, so the caller cannot fold
        // over just the axes it could read.
        if (literal == nullptr) return std::nullopt;
        const double v = std::trunc(literal->value.value);
        // Past 2^64 no dimension can be named; the saturated value names none.
        out.push_back(!(v > 0) ? 0 : v >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(v));
    }
    return out;
}

std::optional<LatexNode> expand_range_hint_fold(OverloadedFoldOp op, const ExprTermBox& body,
                                                const FoldRangeHint& hint, const LatexContext& ctx, unsigned prec) {
    if (!hint.dims || hint.dims->empty()) return std::nullopt;
    const std::vector<ArrayDimTerm>& dims = *hint.dims;
    LatexContext inner = ctx;
    // A fold over a comprehension: its own variables index the body.
    if (dims.size() == 1) {
        if (const TypeTerm* t = fixed_type(dims[0])) {
            if (auto parts = comprehension_range_parts(*t)) {
                // No index is invented here: the comprehension's components become the subscripts
                // and its conditions become the fold's. For {a | P} the result folds body_a under
                // P.
                ExprTermBox rewritten = plain_fold(op, std::vector<CondTerm>(parts->second.begin(), parts->second.end()),
                                                   subscripted(body, std::move(parts->first)));
                return latex_of_expr(*rewritten, std::move(inner), prec);
            }
        }
    }
    // Keys of a partial dictionary: an index tuple shaped by the key type,
    // ranging over the dictionary's keys.
    if (dims.size() == 2 && fixed_type(dims[0]) != nullptr && fixed_type(dims[1]) != nullptr) {
        // This has to be tried before the general product, which would give the key set an index
        // of its own. The first dimension only shapes the index tuple; the second supplies the
        // set. With key type (A, B) and keys K, the fold runs over (i, j) in K with body_{i,j}.
        if (const auto* keys = std::get_if<TypeTerm::ElementOf>(&fixed_type(dims[1])->node)) {
            std::vector<ExprTermBox> vars;
            if (auto parts = comprehension_range_parts(*fixed_type(dims[0]))) {
                // Only the components are taken; the comprehension's conditions are not carried
                // over, and membership in the key set becomes the fold's sole condition.
                vars = std::move(parts->first);
            } else {
                const std::vector<const TypeTerm*> leaves = flatten_tuple_types(*fixed_type(dims[0]));
                vars.reserve(leaves.size());
                for (size_t j = 0; j < leaves.size(); ++j) {
                    std::optional<ExprTermBox> v = bind_index(inner, j);
                    if (!v) return std::nullopt;
                    vars.push_back(std::move(*v));
                }
            }
            std::vector<CondTerm> conditions;
            // The pattern copies the variables, so it must be built before the next statement
            // moves them into the subscripts.
            conditions.push_back(CondTerm{CondTerm::BelongTo{pattern_of(vars), keys->set, set_kind(ast::SetKind::General)}});
            ExprTermBox rewritten = plain_fold(op, std::move(conditions), subscripted(body, std::move(vars)));
            return latex_of_expr(*rewritten, std::move(inner), prec);
        }
    }
    // A product of index sets, one index per leaf type.
    std::vector<const TypeTerm*> leaves;
    for (const ArrayDimTerm& d : dims) {
        const TypeTerm* t = fixed_type(d);
        if (t == nullptr) return std::nullopt;
        std::vector<const TypeTerm*> more = flatten_tuple_types(*t);
        // Leaves of successive dimensions form one flat list: dimensions (A, B) and C give three
        // leaves, indexed i, j and k, and the body gets three subscripts.
        leaves.insert(leaves.end(), more.begin(), more.end());
    }
    std::vector<CondTerm> conditions;
    std::vector<ExprTermBox> subscripts;
    conditions.reserve(leaves.size());
    subscripts.reserve(leaves.size());
    for (size_t j = 0; j < leaves.size(); ++j) {
        ExprTermBox set;
        ast::SetKind kind = ast::SetKind::General;
        if (const auto* label = std::get_if<TypeTerm::CategoryLabel>(&leaves[j]->node)) {
            set = engine::category_labels_term<LatexExt>(label->name);
        } else if (const auto* range = std::get_if<TypeTerm::RangeNat>(&leaves[j]->node)) {
            set = range->upper_bound;
            // A range is stored by its upper bound alone, so the set style has to say that the
            // bound stands for a range of naturals and not for a set.
            kind = ast::SetKind::Natural;
        } else if (const auto* element_of = std::get_if<TypeTerm::ElementOf>(&leaves[j]->node)) {
            set = element_of->set;
        } else {
            // One leaf of another type abandons the expansion, since its index would have no set
            // to range over.
            return std::nullopt;
        }
        std::optional<ExprTermBox> v = bind_index(inner, j);
        if (!v) return std::nullopt;
        // The variable is copied into the condition and then moved into the subscripts; the order
        // of these two statements matters.
        conditions.push_back(CondTerm{CondTerm::BelongTo{*v, std::move(set), set_kind(kind)}});
        subscripts.push_back(std::move(*v));
    }
    ExprTermBox rewritten = plain_fold(op, std::move(conditions), subscripted(body, std::move(subscripts)));
    return latex_of_expr(*rewritten, std::move(inner), prec);
}

std::optional<LatexNode> expand_tensor_fold(OverloadedFoldOp op, const ExprTermBox& operand,
                                            std::span<const ExprTermBox> axis, const FoldRangeHint& hint,
                                            const LatexContext& ctx, unsigned prec) {
    if (!hint.dims || hint.dims->empty()) return std::nullopt;
    std::optional<std::vector<uint64_t>> axes = collect_axis_indices(axis);
    if (!axes || axes->empty()) return std::nullopt;
    LatexContext inner = ctx;
    std::vector<ExprTermBox> subscripts;
    std::vector<CondTerm> folded;
    std::vector<ExprTermBox> remaining_vars;
    std::vector<ExprTermBox> remaining_sizes;
    const std::vector<ArrayDimTerm>& dims = *hint.dims;
    for (size_t j = 0; j < dims.size(); ++j) {
        const TypeTerm* t = fixed_type(dims[j]);
        const auto* range = t == nullptr ? nullptr : std::get_if<TypeTerm::RangeNat>(&t->node);
        // Unfolded dimensions must be natural ranges too, because their upper bounds become the
        // sizes of the generated array.
        if (range == nullptr) return std::nullopt;
        std::optional<ExprTermBox> v = bind_index(inner, j);
        if (!v) return std::nullopt;
        subscripts.push_back(*v);
        // Testing dimensions against the axes, not the reverse, makes a repeated axis count once
        // and keeps the conditions in dimension order. An axis beyond the last dimension matches
        // nothing.
        if (std::find(axes->begin(), axes->end(), uint64_t{j}) != axes->end()) {
            folded.push_back(CondTerm{CondTerm::BelongTo{std::move(*v), range->upper_bound,
                                                         set_kind(ast::SetKind::Natural)}});
        } else {
            remaining_vars.push_back(std::move(*v));
            remaining_sizes.push_back(range->upper_bound);
        }
    }
    // Happens when every axis given lies beyond the last dimension; there is then nothing to fold
    // over.
    if (folded.empty()) return std::nullopt;
    ExprTermBox fold = plain_fold(op, std::move(folded), subscripted(operand, std::move(subscripts)));
    // With every dimension folded the result is a scalar fold, and no array is needed around it.
    if (remaining_vars.empty()) return latex_of_expr(*fold, std::move(inner), prec);
    std::vector<ExprTermBox> args;
    args.reserve(1 + remaining_sizes.size());
    // The lambda comes first and the sizes follow in the order of its parameters. For sizes 3 and
    // 4 folded over axis 1, j is folded over 4 and the call receives a lambda in i, whose body
    // folds operand_{i,j}, followed by 3.
    args.push_back(term(ExprTerm::Lam{pattern_of(remaining_vars), std::move(fold), std::nullopt}));
    for (ExprTermBox& n : remaining_sizes) args.push_back(std::move(n));
    ExprTermBox array = term(ExprTerm::Call{engine::MathPrimOp::GenArray, std::move(args)});
    return latex_of_expr(*array, std::move(inner), prec);
}

}  // namespace tovelin::latex
