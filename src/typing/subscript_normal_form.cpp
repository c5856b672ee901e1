// typing/subscript_normal_form.cpp - the normal form of types used as subscripts.
#include "typing/subscript_normal_form.h"

#include "typing/set_element.h"
#include "typing/subtyping.h"

namespace tovelin::typing {

namespace {

constexpr TypeRule kSubscriptRules[] = {range_nat_to_natural, set_element, binary_range_rule,
                                        natural_range_element_rule, category_label_element_rule};

void run_passes(TType& t) {
    bool fired = true;
    while (fired) {
        fired = false;
        for (size_t i = std::size(kSubscriptRules); i-- > 0;) fired |= kSubscriptRules[i](t);
    }
}

TTypeBox normalized_child(const TTypeBox& b) {
    TType n = normalize_subscript_type(b->inner);
    return ast::type_box(std::move(n), b->source_span);
}

}  // namespace

bool range_nat_to_natural(TType& t) {
    if (!t.get_if<TType::RangeNat>()) return false;
    t = TType(TType::Scalar{ast::Stage::Static, ast::ScalarKind::Natural});
    return true;
}

TType normalize_subscript_type(TType t) {
    if (const auto* tuple = t.get_if<TType::Tuple>()) {
        std::vector<TTypeBox> cs;
        cs.reserve(tuple->components.size());
        for (const TTypeBox& c : tuple->components) cs.push_back(normalized_child(c));
        t = TType(TType::Tuple{std::move(cs)});
    } else if (const auto* s = t.get_if<TType::Stream>()) {
        t = TType(TType::Stream{normalized_child(s->element)});
    } else if (const auto* a = t.get_if<TType::Arrow>()) {
        t = TType(TType::Arrow{normalized_child(a->domain), normalized_child(a->codomain)});
    } else if (const auto* c = t.get_if<TType::Comparison>()) {
        t = TType(TType::Comparison{normalized_child(c->lhs), normalized_child(c->rhs)});
    } else if (const auto* d = t.get_if<TType::PartialDict>()) {
        t = TType(TType::PartialDict{normalized_child(d->key), normalized_child(d->value)});
    } else if (const auto* d = t.get_if<TType::TotalDict>()) {
        t = TType(TType::TotalDict{normalized_child(d->key), normalized_child(d->value)});
    }
    run_passes(t);
    return t;
}

}  // namespace tovelin::typing
