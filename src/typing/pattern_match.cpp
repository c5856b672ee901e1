// typing/pattern_match.cpp - binding patterns matched against types.
//
// A variable takes the whole value; a tuple pattern takes apart a tuple, or an
// array along its first dimension, whose size must equal the pattern's arity.
#include "typing/pattern_match.h"

#include <cmath>

#include <fmt/format.h>

#include "ast/print.h"
#include "typing/infer_internal.h"
#include "common/stack_room.h"

namespace tovelin::typing {

namespace {

using Matched = std::pair<TLocatedPattern, ast::LamDict>;

ast::ConversionError could_not_convert(std::string from, std::string to) {
    return ast::ConversionError{ast::ConversionError::CouldNotConvertValue{std::move(from), std::move(to)}};
}

Err<TypeError> arity_mismatch(size_t n, const TType& ty, const ast::SourceSpan& loc) {
    return type_error(te::InstanceNotFound{fmt::format("{}-ary pattern-match", n), ty, loc});
}

TypingResult<Matched> match_one(const ULocatedPattern& p, const TTypeBox& ty, BindingTable& table);

TypingResult<Matched> match_tuple(const ULocatedPattern& p, const UPattern::Tuple& tuple, const TTypeBox& ty,
                                  BindingTable& table) {
    const size_t n = tuple.patterns.size();
    const TType* t = &ty->inner;
    if (const auto* el = t->get_if<TType::ElementOf>()) {
        const TType& set_type = type_annotation(el->set);
        const auto* stream = set_type.get_if<TType::Stream>();
        if (!stream) {
            throw InternalError(fmt::format("internal error: entered unreachable code: ElementOf[{}] must wrap a set type, but got: {}",
                                            ast::to_string(el->set), type_text(set_type)));
        }
        t = &stream->element->inner;
    }
    std::vector<TTypeBox> component_types;
    int dict_kind = 0;  // 0 tuple, 1 tensor, 2 jagged
    auto take_array = [&](const auto& spec, int kind, auto make) -> TypingResult<Unit> {
        if (spec.shape.empty()) return arity_mismatch(n, ty->inner, p.source_span);
        auto size = dimension_to_usize(spec.shape.front());
        if (!size.ok()) return type_error(std::move(size).error());
        if (*size != n) return arity_mismatch(n, ty->inner, p.source_span);
        TTypeBox component;
        if (spec.shape.size() == 1) {
            component = unlocated(spec.element->inner);
        } else {
            auto rest = spec;
            rest.shape.pop_front();
            component = unlocated(make(std::move(rest)));
        }
        component_types.assign(n, component);
        dict_kind = kind;
        return Unit{};
    };
    if (const auto* tensor = t->get_if<TType::Tensor>()) {
        auto r = take_array(tensor->spec, 1, [](auto s) { return TType(TType::Tensor{std::move(s)}); });
        if (!r.ok()) return Err{std::move(r).error()};
    } else if (const auto* jagged = t->get_if<TType::Jagged>()) {
        auto r = take_array(jagged->spec, 2, [](auto s) { return TType(TType::Jagged{std::move(s)}); });
        if (!r.ok()) return Err{std::move(r).error()};
    } else if (const auto* tt = t->get_if<TType::Tuple>()) {
        if (tt->components.size() != n) return arity_mismatch(n, ty->inner, p.source_span);
        component_types = tt->components;
    } else {
        return arity_mismatch(n, ty->inner, p.source_span);
    }
    std::vector<ast::PatternBox<ast::TypedPhase>> typed;
    std::vector<ast::LamDict> dicts;
    typed.reserve(n);
    dicts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        auto r = match_one(*tuple.patterns[i], component_types[i], table);
        if (!r.ok()) return Err{std::move(r).error()};
        typed.push_back(ast::PatternBox<ast::TypedPhase>(std::move(r->first)));
        dicts.push_back(std::move(r->second));
    }
    ast::LamDict dict = dict_kind == 1   ? ast::LamDict{ast::LamDict::Tensor{std::move(dicts)}}
                        : dict_kind == 2 ? ast::LamDict{ast::LamDict::Jagged{std::move(dicts)}}
                                         : ast::LamDict{ast::LamDict::Tuple{std::move(dicts)}};
    TPattern out(TPattern::Tuple{std::move(typed), with_type(shared_type(ty->inner), tuple.ext)});
    return Matched{ast::located(std::move(out), p.source_span), std::move(dict)};
}

TypingResult<Matched> match_node(const ULocatedPattern& p, const TTypeBox& ty, BindingTable& table) {
    const UPattern& pat = p.inner;
    if (const auto* b = pat.get_if<UPattern::BVar>()) {
        if (b->var_offset >= table.size()) {
            throw InternalError(fmt::format("internal error: pattern variable offset {} is beyond the {} binder slots",
                                            b->var_offset, table.size()));
        }
        std::optional<Symbol> name;
        if (b->name_hint) name = b->name_hint->inner.name;
        table[b->var_offset] = {name, ty->inner};
        TPattern out(TPattern::BVar{b->var_offset, b->name_hint, with_type(shared_type(ty->inner), b->ext)});
        ast::LamDict dict{ast::LamDict::WriteTo{b->var_offset, unlocated(ty->inner)}};
        return Matched{ast::located(std::move(out), p.source_span), std::move(dict)};
    }
    if (const auto* f = pat.get_if<UPattern::FVar>()) {
        return type_error(te::DanglingFVarInPattern{f->var, Rc<UPattern>(UPattern(pat)), p.source_span});
    }
    return match_tuple(p, *pat.get_if<UPattern::Tuple>(), ty, table);
}

TypingResult<Matched> match_one(const ULocatedPattern& p, const TTypeBox& ty, BindingTable& table) {
    auto r = with_stack_room([&] { return match_node(p, ty, table); });
    if (!r.ok()) return Err{std::move(r).error().push(frame::CheckPattern{Rc<ULocatedPattern>(ULocatedPattern(p)), ty})};
    return r;
}

}  // namespace

TypingResult<std::pair<TLocatedPattern, ast::LamDict>> match_pattern(const ULocatedPattern& pattern, const TTypeBox& ty,
                                                                     BindingTable& table) {
    return match_one(pattern, ty, table);
}

Result<uint64_t, ast::ConversionError> dimension_to_usize(const Dim& dim) {
    static constexpr const char* kTo = "an array dimension (a non-negative integer)";
    if (std::holds_alternative<ast::InferredFromData>(dim)) return Err{could_not_convert("inferred dimension", "usize")};
    const TType& t = std::get<ast::Specified<ast::TypedPhase>>(dim).type->inner;
    const auto* range = t.get_if<TType::RangeNat>();
    if (!range) return Err{could_not_convert("a non-range type", kTo)};
    auto not_constant = [] {
        return Err{could_not_convert("a range whose upper bound is not a constant non-negative integer", kTo)};
    };
    const auto* lit = range->upper_bound->inner.get_if<TExpr::Literal>();
    if (!lit) return not_constant();
    const auto& value = lit->literal.inner;
    if (const auto* i = value.get_if<ast::AstLiteral<ast::TypedPhase>::Integer>()) {
        if (i->value.inner < 0) return not_constant();
        return static_cast<uint64_t>(i->value.inner);
    }
    if (const auto* f = value.get_if<ast::AstLiteral<ast::TypedPhase>::Float>()) {
        double v = f->value.inner;
        // 2^64 is the first value that no unsigned 64-bit number holds.
        if (!(v >= 0.0) || !(v < 18446744073709551616.0)) return not_constant();
        if (std::abs(v - std::trunc(v)) >= 2.220446049250313e-16) return not_constant();
        return static_cast<uint64_t>(v);
    }
    return not_constant();
}

TypingResult<BoundPattern> bind_pattern_types(const ULocatedPattern& pattern, const TTypeBox& ty) {
    BindingTable table(pattern.inner.binder_count(), {std::nullopt, TType(TType::Bool{})});
    auto r = match_pattern(pattern, ty, table);
    if (!r.ok()) return Err{std::move(r).error()};
    return BoundPattern{std::move(table), std::move(r->first), std::move(r->second)};
}

}  // namespace tovelin::typing
