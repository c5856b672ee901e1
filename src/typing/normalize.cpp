// typing/normalize.cpp - the rewrite rules of types and their application.
#include "typing/const_int.h"
#include "common/stack_room.h"
#include "typing/subtyping.h"

namespace tovelin::typing {

bool binary_range_rule(Type& t) {
    const auto* r = t.get_if<Type::RangeNat>();
    if (!r || const_int_value(r->upper_bound) != 2) return false;
    t = scalar(ast::Stage::Static, ast::ScalarKind::Binary);
    return true;
}

bool natural_range_element_rule(Type& t) {
    const auto* el = t.get_if<Type::ElementOf>();
    if (!el) return false;
    const auto* ts = el->set->inner.get_if<Expr::ToStream>();
    if (!ts || !is_subtype(type_of(ts->operand), natural())) return false;
    t = Type::RangeNat{ts->operand};
    return true;
}

bool category_label_element_rule(Type& t) {
    const auto* el = t.get_if<Type::ElementOf>();
    if (!el) return false;
    const auto* labels = el->set->inner.get_if<Expr::IterCategoryLabels>();
    if (!labels) return false;
    t = Type::CategoryLabel{ast::located(labels->name)};
    return true;
}

namespace {

constexpr TypeRule kFullRules[] = {binary_range_rule, natural_range_element_rule, category_label_element_rule};
constexpr TypeRule kReducedRules[] = {binary_range_rule, category_label_element_rule};

// The rules match disjoint shapes; a pass applies them from the last to the first.
template <size_t N>
bool apply_rules(Type& t, const TypeRule (&rules)[N]) {
    bool any = false;
    bool rewritten = true;
    while (rewritten) {
        rewritten = false;
        for (size_t i = N; i-- > 0;) rewritten |= rules[i](t);
        any |= rewritten;
    }
    return any;
}

// The normal form of `t`, or none when `t` is already normal. Subtrees that
// do not change are shared, never compared.
std::optional<Type> normalize_changed(const Type& t, RuleList rules);

TypeBox norm_box(const TypeBox& b, RuleList rules, bool& changed) {
    std::optional<Type> n = with_stack_room([&] { return normalize_changed(b->inner, rules); });
    if (!n) return b;
    changed = true;
    return ast::type_box(std::move(*n), b->src_span);
}

std::optional<Type> normalize_changed(const Type& in, RuleList rules) {
    bool changed = false;
    Type t = in;
    if (const auto* tu = in.get_if<Type::Tuple>()) {
        std::vector<TypeBox> comps;
        comps.reserve(tu->components.size());
        for (const TypeBox& c : tu->components) comps.push_back(norm_box(c, rules, changed));
        if (changed) t = Type::Tuple{std::move(comps)};
    } else if (const auto* s = in.get_if<Type::Stream>()) {
        TypeBox e = norm_box(s->element, rules, changed);
        if (changed) t = Type::Stream{std::move(e)};
    } else if (const auto* a = in.get_if<Type::Arrow>()) {
        TypeBox d = norm_box(a->domain, rules, changed);
        TypeBox c = norm_box(a->codomain, rules, changed);
        if (changed) t = Type::Arrow{std::move(d), std::move(c)};
    } else if (const auto* c = in.get_if<Type::Comparison>()) {
        TypeBox l = norm_box(c->lhs, rules, changed);
        TypeBox r = norm_box(c->rhs, rules, changed);
        if (changed) t = Type::Comparison{std::move(l), std::move(r)};
    } else if (const auto* pd = in.get_if<Type::PartialDict>()) {
        TypeBox k = norm_box(pd->key, rules, changed);
        TypeBox v = norm_box(pd->value, rules, changed);
        if (changed) t = Type::PartialDict{std::move(k), std::move(v)};
    } else if (const auto* td = in.get_if<Type::TotalDict>()) {
        TypeBox k = norm_box(td->key, rules, changed);
        TypeBox v = norm_box(td->value, rules, changed);
        if (changed) t = Type::TotalDict{std::move(k), std::move(v)};
    }
    const bool rewritten = rules == RuleList::Full ? apply_rules(t, kFullRules) : apply_rules(t, kReducedRules);
    if (!changed && !rewritten) return std::nullopt;
    return t;
}

}  // namespace

Type normalize_type(Type t, RuleList rules) {
    std::optional<Type> n = normalize_changed(t, rules);
    return n ? std::move(*n) : std::move(t);
}

}  // namespace tovelin::typing
