// model/problem/constraint_terms.cpp - parts of constraints as engine terms.
#include "model/problem/constraint_terms.h"

#include <cmath>
#include <vector>

#include "ast/print.h"
#include "common/stack_room.h"

namespace tovelin::model {

namespace {

// Turns typed constraint expressions and domain types into engine terms for an extension type X.
// The convert function picks a case by node kind: literals, free variables, tuples, label
// iterations and binary numeric operations get structured terms, with children converted
// recursively. Any other node becomes a string leaf holding its printed text, so an expression is
// never refused but its inner structure is hidden from the engine. The converter has no state; the
// two function templates below are its entry points.
template <typename X>
struct PartConverter {
    using E = engine::TVExpr<X>;
    using Box = engine::TVExprBox<X>;

    static Box text_of(const TExprBox& e) { return engine::term<X>(typename E::Str{ast::to_string(e)}); }

    static Box literal(const TExprBox& e, const ast::AstLiteral<ast::TypedPhase>& lit) {
        using Lit = ast::AstLiteral<ast::TypedPhase>;
        return std::visit(
            [&](const auto& v) -> Box {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, typename Lit::Integer>) {
                    // Integers share the float term: 3 becomes 3.0. Above 2^53 the cast rounds, so
                    // 9007199254740993 becomes 9007199254740992.
                    return engine::term<X>(
                        typename E::Scalar{engine::finite_float(static_cast<double>(v.value.inner))});
                } else if constexpr (std::is_same_v<V, typename Lit::Float>) {
                    // A NaN literal has no number term; it stays a text leaf.
                    if (std::isnan(v.value.inner)) return text_of(e);
                    return engine::term<X>(typename E::Scalar{F64WithFinF64Ops{v.value.inner}});
                } else if constexpr (std::is_same_v<V, typename Lit::String>) {
                    return engine::term<X>(typename E::Str{v.value.inner});
                } else {
                    return engine::term<X>(typename E::Bool{v.value.inner});
                }
            },
            lit.node());
    }

    static Box convert(const TExprBox& e) {
        // Each recursive call passes through with_stack_room again, so stack space is looked after
        // at every depth of a long expression.
        return with_stack_room([&]() -> Box {
            const TExpr& node = e->inner;
            if (const auto* lit = node.get_if<TExpr::Literal>()) return literal(e, lit->literal.inner);
            if (const auto* f = node.get_if<TExpr::FVar>()) return engine::term<X>(typename E::FVar{f->name});
            if (const auto* t = node.get_if<TExpr::Tuple>()) {
                std::vector<Box> items;
                items.reserve(t->components.size());
                // Component order is kept, and an empty tuple gives a Tuple term with no items.
                for (const auto& c : t->components) items.push_back(convert(c));
                return engine::term<X>(typename E::Tuple{std::move(items)});
            }
            if (const auto* l = node.get_if<TExpr::IterCategoryLabels>()) {
                return labels_of(l->name);
            }
            if (const auto* b = node.get_if<TExpr::OverloadedBinaryNumeric>()) {
                // For `n - 1` with n a free variable, this gives FVar n and the scalar 1.0 under
                // the mapped operator; the node's type and dictionary are not carried over.
                Box lhs = convert(b->lhs);
                Box rhs = convert(b->rhs);
                return engine::term<X>(typename E::Bin{std::move(lhs), engine::math_bin_op(b->op.inner), std::move(rhs)});
            }
            return text_of(e);
        });
    }

    static Box labels_of(Symbol name) {
        std::vector<Box> args;
        // Used for both label expressions and label domain types, so the two give the same term
        // for the same name.
        args.push_back(engine::term<X>(typename E::Str{std::string(name.str())}));
        return engine::term<X>(typename E::Call{engine::MathPrimOp::IterCategoryLabels, std::move(args)});
    }
};

}  // namespace

template <typename X>
engine::TVExprBox<X> constraint_part_to_term(const TExprBox& part) {
    return PartConverter<X>::convert(part);
}

template <typename X>
std::optional<engine::TVExprBox<X>> domain_type_to_term(const TType& type) {
    if (const auto* label = type.get_if<TType::CategoryLabel>()) return PartConverter<X>::labels_of(label->name.inner);
    // A range is represented by its upper bound alone.
    if (const auto* range = type.get_if<TType::RangeNat>()) return PartConverter<X>::convert(range->upper_bound);
    // Other types have no term, and the caller has to handle the empty result.
    return std::nullopt;
}

// The template bodies are visible only in this source file, so another extension type needs its
// own pair of instantiations here or its callers will not link.
template engine::TVExprBox<engine::PlainExt> constraint_part_to_term<engine::PlainExt>(const TExprBox&);
template std::optional<engine::TVExprBox<engine::PlainExt>> domain_type_to_term<engine::PlainExt>(const TType&);

}  // namespace tovelin::model
