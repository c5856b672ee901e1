// typing/normalize.cpp - the rewrite rules of types and their application.
#include "typing/const_int.h"
#include "common/stack_room.h"
#include "typing/subtyping.h"

namespace tovelin::typing {

// Rewrites a type bottom-up into its normal form: normalize_type hands it to normalize_changed,
// which first normalises the nested types through norm_box and then runs the chosen rules on the
// node itself. A rule edits the type in place and reports whether it did. That report travels up
// as a flag or an empty optional, so an unchanged subtree keeps its box. Tensor and jagged
// elements are not entered; the numeric and comparison resolvers reach them by normalising again
// at each nested level.
bool binary_range_rule(TType& t) {
    const auto* r = t.get_if<TType::RangeNat>();
    if (!r || const_int_value(r->upper_bound) != 2) return false;
    t = scalar(ast::Stage::Static, ast::ScalarKind::Binary);
    return true;
}

bool natural_range_element_rule(TType& t) {
    const auto* el = t.get_if<TType::ElementOf>();
    if (!el) return false;
    const auto* ts = el->set->inner.get_if<TExpr::ToStream>();
    if (!ts || !is_subtype(type_annotation(ts->operand), natural())) return false;
    // ts is reached through t, so the range is built from it before the assignment takes effect,
    // and ts is not used afterwards.
    t = TType::RangeNat{ts->operand};
    return true;
}

bool category_label_element_rule(TType& t) {
    const auto* el = t.get_if<TType::ElementOf>();
    if (!el) return false;
    const auto* labels = el->set->inner.get_if<TExpr::IterCategoryLabels>();
    if (!labels) return false;
    t = TType::CategoryLabel{ast::located(labels->name)};
    return true;
}

namespace {

constexpr TypeRule kFullRules[] = {binary_range_rule, natural_range_element_rule, category_label_element_rule};
// Without the natural range rule, an element of a ToStream set stays as it stands.
constexpr TypeRule kReducedRules[] = {binary_range_rule, category_label_element_rule};

// The rules match disjoint shapes; a pass applies them from the last to the first.
template <size_t N>
bool apply_rules(TType& t, const TypeRule (&rules)[N]) {
    bool any = false;
    bool rewritten = true;
    while (rewritten) {
        rewritten = false;
        // Going backwards lets a range made by the element rule be tested for the bound 2 in the
        // same pass: with the full list, an element over the constant 2 becomes a range at i = 1
        // and a binary at i = 0. The next pass changes nothing and ends the loop. The |= does not
        // short-circuit, so each rule runs in every pass.
        for (size_t i = N; i-- > 0;) rewritten |= rules[i](t);
        any |= rewritten;
    }
    return any;
}

// The normal form of `t`, or none when `t` is already normal. Subtrees that
// do not change are shared, never compared.
std::optional<TType> normalize_changed(const TType& t, RuleList rules);

TTypeBox norm_box(const TTypeBox& b, RuleList rules, bool& changed) {
    std::optional<TType> n = with_stack_room([&] { return normalize_changed(b->inner, rules); });
    if (!n) return b;
    changed = true;
    return ast::type_box(std::move(*n), b->source_span);
}

std::optional<TType> normalize_changed(const TType& in, RuleList rules) {
    bool changed = false;
    TType t = in;
    if (const auto* tu = in.get_if<TType::Tuple>()) {
        std::vector<TTypeBox> comps;
        comps.reserve(tu->components.size());
        for (const TTypeBox& c : tu->components) comps.push_back(norm_box(c, rules, changed));
        // comps mixes new boxes with the old ones of unchanged components; without a change it is
        // dropped and t stays the copy of in.
        if (changed) t = TType::Tuple{std::move(comps)};
    } else if (const auto* s = in.get_if<TType::Stream>()) {
        TTypeBox e = norm_box(s->element, rules, changed);
        if (changed) t = TType::Stream{std::move(e)};
    } else if (const auto* a = in.get_if<TType::Arrow>()) {
        TTypeBox d = norm_box(a->domain, rules, changed);
        TTypeBox c = norm_box(a->codomain, rules, changed);
        if (changed) t = TType::Arrow{std::move(d), std::move(c)};
    } else if (const auto* c = in.get_if<TType::Comparison>()) {
        TTypeBox l = norm_box(c->lhs, rules, changed);
        TTypeBox r = norm_box(c->rhs, rules, changed);
        if (changed) t = TType::Comparison{std::move(l), std::move(r)};
    } else if (const auto* pd = in.get_if<TType::PartialDict>()) {
        TTypeBox k = norm_box(pd->key, rules, changed);
        TTypeBox v = norm_box(pd->value, rules, changed);
        if (changed) t = TType::PartialDict{std::move(k), std::move(v)};
    } else if (const auto* td = in.get_if<TType::TotalDict>()) {
        TTypeBox k = norm_box(td->key, rules, changed);
        TTypeBox v = norm_box(td->value, rules, changed);
        if (changed) t = TType::TotalDict{std::move(k), std::move(v)};
    }
    const bool rewritten = rules == RuleList::Full ? apply_rules(t, kFullRules) : apply_rules(t, kReducedRules);
    if (!changed && !rewritten) return std::nullopt;
    return t;
}

}  // namespace

TType normalize_type(TType t, RuleList rules) {
    std::optional<TType> n = normalize_changed(t, rules);
    return n ? std::move(*n) : std::move(t);
}

}  // namespace tovelin::typing
