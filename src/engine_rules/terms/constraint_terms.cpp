// engine_rules/terms/constraint_terms.cpp - parts of constraints as engine terms.
#include "engine_rules/terms/constraint_terms.h"

#include <cmath>
#include <vector>

#include "ast/print.h"
#include "ast/visit.h"
#include "common/stack_room.h"

namespace tovelin::engine {

namespace {

// Turns a typed expression into an engine term by recursion, with no state of its own. `convert`
// chooses by the kind of expression: tuples and binary numeric operations recurse into their
// children, `literal` handles constants, and variables and category labels become terms directly.
// Everything else goes to `text_of`, so an expression of an unsupported kind still yields a term,
// though one whose inner structure the engine cannot see.
template <typename X>
struct PartConverter {
    using E = engine::TVExpr<X>;
    using Box = engine::TVExprBox<X>;

    // String literals also become Str terms, so a Str alone does not tell whether it was a string
    // in the model or the printed form of an unsupported expression.
    static Box text_of(const TExprBox& e) { return engine::term<X>(typename E::Str{ast::to_string(e)}); }

    static Box literal(const TExprBox& e, const ast::AstLiteral<ast::TypedPhase>& lit) {
        using Lit = ast::AstLiteral<ast::TypedPhase>;
        return ast::visit_literal(
            lit,
            Overloaded{
                [&](const typename Lit::Integer& v) -> Box {
                    // Integers share the Scalar form with floats, so 2 and 2.0 both become a
                    // double of value 2. Beyond 2^53 a double cannot hold every integer:
                    // 9007199254740993 is stored as 9007199254740992.
                    return engine::term<X>(
                        typename E::Scalar{engine::finite_float(static_cast<double>(v.value.inner))});
                },
                [&](const typename Lit::Float& v) -> Box {
                    // A NaN literal has no number term; it stays a text leaf.
                    if (std::isnan(v.value.inner)) return text_of(e);
                    return engine::term<X>(typename E::Scalar{F64WithFinF64Ops{v.value.inner}});
                },
                [&](const typename Lit::String& v) -> Box { return engine::term<X>(typename E::Str{v.value.inner}); },
                [&](const typename Lit::Bool& v) -> Box { return engine::term<X>(typename E::Bool{v.value.inner}); },
            });
    }

    static Box convert(const TExprBox& e) {
        // The recursion is as deep as the expression is nested, so every level passes through the
        // stack check, not just the outermost call.
        return with_stack_room([&]() -> Box {
            return ast::visit_expr(
                e->inner,
                Overloaded{
                    [&](const TExpr::Literal& lit) { return literal(e, lit.literal.inner); },
                    [](const TExpr::FVar& f) { return engine::term<X>(typename E::FVar{f.name}); },
                    [](const TExpr::Tuple& t) {
                        // Components keep their order, and an empty tuple gives a Tuple term with
                        // no items.
                        std::vector<Box> items;
                        items.reserve(t.components.size());
                        for (const auto& c : t.components) items.push_back(convert(c));
                        return engine::term<X>(typename E::Tuple{std::move(items)});
                    },
                    [](const TExpr::IterCategoryLabels& l) { return category_labels_term<X>(std::string(l.name.str())); },
                    [](const TExpr::OverloadedBinaryNumeric& b) {
                        // The fallback to text applies per operand: if the right side of a product
                        // with 2 is of an unsupported kind, the result is still a Bin, with Scalar
                        // 2 on the left and a Str on the right.
                        Box lhs = convert(b.lhs);
                        Box rhs = convert(b.rhs);
                        return engine::term<X>(
                            typename E::Bin{std::move(lhs), engine::math_bin_op(b.op.inner), std::move(rhs)});
                    },
                    // Every other kind stays a leaf holding its text.
                    ast::Otherwise{[&](const auto&) { return text_of(e); }},
                });
        });
    }
};

}  // namespace

template <typename X>
engine::TVExprBox<X> constraint_part_to_term(const TExprBox& part) {
    return PartConverter<X>::convert(part);
}

template <typename X>
std::optional<engine::TVExprBox<X>> domain_type_to_term(const TType& type) {
    return domain_type_to_term<X>(type, [](const TExprBox& bound) { return PartConverter<X>::convert(bound); });
}

// The template bodies are in this source file, so other translation units can link only against
// the extensions instantiated here; another X needs its own pair of lines.
template engine::TVExprBox<engine::PlainExt> constraint_part_to_term<engine::PlainExt>(const TExprBox&);
template std::optional<engine::TVExprBox<engine::PlainExt>> domain_type_to_term<engine::PlainExt>(const TType&);

}  // namespace tovelin::engine
