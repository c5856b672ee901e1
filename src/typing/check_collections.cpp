// typing/check_collections.cpp - checking tuple, list and dictionary literals.
//
// The expected type gives the type of every component, item, key and value,
// which is how empty lists and dictionaries get a type.
#include <fmt/format.h>

#include "typing/check_rules.h"

namespace tovelin::typing {

namespace {

using ast::TypedPhase;

// The size a declared dimension fixes: a range bounded by a non-negative integer literal.
std::optional<uint64_t> literal_size(const Dim& dim) {
    // Each step that does not match returns nullopt, meaning that the size is unknown here, and
    // callers then skip their count check. A range with the literal bound 3 gives 3; one bounded
    // by a variable gives nullopt.
    const auto* spec = std::get_if<ast::Specified<TypedPhase>>(&dim);
    if (!spec) return std::nullopt;
    const auto* range = spec->type->inner.get_if<TType::RangeNat>();
    if (!range) return std::nullopt;
    const auto* lit = range->upper_bound->inner.get_if<TExpr::Literal>();
    if (!lit) return std::nullopt;
    const auto* i = lit->literal.inner.get_if<ast::AstLiteral<TypedPhase>::Integer>();
    // Without the sign test, a bound of -1 would be cast to 18446744073709551615.
    if (!i || i->value.inner < 0) return std::nullopt;
    return static_cast<uint64_t>(i->value.inner);
}

// Shared by tensors and jagged arrays. `make` wraps the remaining shape in the same kind of type
// again, so a jagged array nests into jagged arrays and a tensor into tensors.
template <typename Spec, typename Make>
TypingResult<TExprBox> check_list_items(const UExpr::List& n, const UExprBox& expr, const TTypeBox& expected,
                                        const Spec& spec, Make make, TypingEnv& env) {
    // This must come first, since front() and pop_front() below need at least one dimension.
    if (spec.shape.empty()) {
        return type_mismatch("0-dimensional tensor", "a tensor literal", mismatched_term(expr, expr->source_span),
                             expr->source_span);
    }
    // A declared length must agree with the literal's, or the array would
    // silently take the wrong size.
    if (auto size = literal_size(spec.shape.front()); size && *size != n.elements.size()) {
        // A declared length of 3 with a two-item literal reports 3 and 2. A dimension without a
        // literal bound never gets here.
        return type_error(te::FirstDimensionMismatch{*size, n.elements.size(), expr->source_span});
    }
    TTypeBox item_type;
    // Each nesting level of the literal uses up one dimension. For shape [2, 3] the outer items
    // are checked against shape [3], and the items inside those against the element type.
    if (spec.shape.size() == 1) {
        item_type = unlocated(spec.element->inner);
    } else {
        // Works on a copy, because `spec` is part of the expected type, which is still needed for
        // the finished node.
        Spec rest = spec;
        rest.shape.pop_front();
        item_type = unlocated(make(std::move(rest)));
    }
    std::vector<TExprBox> items;
    items.reserve(n.elements.size());
    // The first item that fails ends the check with its own error. For an empty list the loop does
    // nothing, and the node still gets its type from `expected`.
    for (const UExprBox& item : n.elements) {
        auto r = check(env, item, item_type);
        if (!r.ok()) return r;
        items.push_back(std::move(*r));
    }
    return typed_box(TExpr(TExpr::List{std::move(items), with_type(shared_type(expected->inner), n.ext)}),
                     expr->source_span);
}

}  // namespace

TypingResult<TExprBox> check_tuple_literal(const UExpr::Tuple& n, const UExprBox& expr, const TTypeBox& expected,
                                           TypingEnv& env) {
    const auto* tuple = expected->inner.get_if<TType::Tuple>();
    if (!tuple) {
        return type_mismatch(type_text(expected->inner), "a tuple", mismatched_term(expr, expr->source_span),
                             expr->source_span);
    }
    // Equal counts are what keep the index into tuple->components in range in the loop below.
    if (tuple->components.size() != n.components.size()) {
        return type_mismatch(type_text(expected->inner), fmt::format("a tuple with {} components", n.components.size()),
                             mismatched_term(expr, expr->source_span), expr->source_span);
    }
    std::vector<TExprBox> components;
    components.reserve(n.components.size());
    for (size_t i = 0; i < n.components.size(); ++i) {
        // Components are checked by position, each against its own expected type, unlike list
        // items, which share one.
        auto r = check(env, n.components[i], tuple->components[i]);
        if (!r.ok()) return r;
        components.push_back(std::move(*r));
    }
    return typed_box(TExpr(TExpr::Tuple{std::move(components), with_type(shared_type(expected->inner), n.ext)}),
                     expr->source_span);
}

TypingResult<TExprBox> check_list_literal(const UExpr::List& n, const UExprBox& expr, const TTypeBox& expected,
                                          TypingEnv& env) {
    // Nested lists come back here through check() with one dimension fewer, until the shape is
    // used up. An expected type that is neither tensor nor jagged is a mismatch.
    if (const auto* tensor = expected->inner.get_if<TType::Tensor>()) {
        return check_list_items(n, expr, expected, tensor->spec, [](auto s) { return TType(TType::Tensor{std::move(s)}); },
                                env);
    }
    if (const auto* jagged = expected->inner.get_if<TType::Jagged>()) {
        return check_list_items(n, expr, expected, jagged->spec, [](auto s) { return TType(TType::Jagged{std::move(s)}); },
                                env);
    }
    return type_mismatch(type_text(expected->inner), "a list literal", mismatched_term(expr, expr->source_span),
                         expr->source_span);
}

TypingResult<TExprBox> check_dict_literal(const UExpr::Dict& n, const UExprBox& expr, const TTypeBox& expected,
                                          TypingEnv& env) {
    // Both pointers look into `expected`. Each branch either sets the two or returns, so they are
    // never null when dereferenced below.
    const TTypeBox* key = nullptr;
    const TTypeBox* value = nullptr;
    if (const auto* partial = expected->inner.get_if<TType::PartialDict>()) {
        key = &partial->key;
        value = &partial->value;
    } else if (const auto* total = expected->inner.get_if<TType::TotalDict>()) {
        key = &total->key;
        value = &total->value;
        // Stays empty when the key range has no literal bound; the number of entries is then not
        // checked. A PartialDict has no such rule at all.
        std::optional<uint64_t> required;
        if (const auto* ls = total->key->inner.get_if<TType::LiteralString>()) {
            // A key type with the literals "a" and "b" requires two entries.
            required = ls->variants.inner.names.size();
        } else if (total->key->inner.get_if<TType::RangeNat>()) {
            // literal_size expects a dimension, so the key type is wrapped as one. A RangeNat key
            // with the literal bound 4 requires four entries.
            required = literal_size(ast::Specified<TypedPhase>{total->key});
        } else {
            return type_mismatch("TotalDict with RangeNat or Literal key type",
                                 fmt::format("TotalDict with {} key type", type_text(total->key->inner)), std::nullopt,
                                 expr->source_span);
        }
        // Compares only the number of entries; which keys they are plays no part in this test.
        if (required && *required != n.entries.size()) {
            return type_mismatch(fmt::format("TotalDict with {} entries for all keys", *required),
                                 fmt::format("dictionary literal with {} entries", n.entries.size()), std::nullopt,
                                 expr->source_span);
        }
    } else {
        return type_mismatch(type_text(expected->inner), "a dictionary literal", mismatched_term(expr, expr->source_span),
                             expr->source_span);
    }
    TTypeBox key_type = unlocated((*key)->inner);
    TTypeBox value_type = unlocated((*value)->inner);
    ast::DictMap<TypedPhase> entries(n.entries.size());
    for (const auto& [k, v] : n.entries) {
        // The key is checked before its value, so when both are wrong the key's error is reported.
        auto tk = check(env, k, key_type);
        if (!tk.ok()) return tk;
        auto tv = check(env, v, value_type);
        if (!tv.ok()) return tv;
        entries.insert(std::move(*tk), std::move(*tv));
    }
    return typed_box(TExpr(TExpr::Dict{std::move(entries), with_type(shared_type(expected->inner), n.ext)}),
                     expr->source_span);
}

}  // namespace tovelin::typing
