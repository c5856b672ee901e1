// compiler/compile/hint_sums.cpp - the variables and big-M constraints of a detected hint as ids.
#include "compiler/compile/hint_sums.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <absl/container/inlined_vector.h>

#include "ast/binders.h"
#include "common/internal_error.h"
#include "common/stack_room.h"
#include "common/visit.h"
#include "compiler/compile/compiler.h"
#include "compiler/compile/dvar_namespace.h"
#include "compiler/compile/engine_terms.h"
#include "compiler/eval/eval.h"
#include "compiler/ir/ir_node.h"
#include "compiler/values/condition_scope.h"
#include "compiler/values/pattern_binding.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/value_conversions.h"
#include "typing/infer.h"
#include "typing/pattern_match.h"
#include "typing/typed.h"
#include "typing/typed_node.h"

namespace tovelin::compiler {

namespace {

using U = ast::UntypedPhase;
using T = ast::TypedPhase;
using ConversionError = engine::ZarnicConversionError;

template <typename S>
ir::StructurePtr<S> boxed(S s) {
    return ir::StructurePtr<S>(new S(std::move(s)));
}
template <typename S>
ir::StructurePtr<const S> boxed_const(S s) {
    return ir::StructurePtr<const S>(new S(std::move(s)));
}

//! The model expressions of subscript terms, in order; the first failure ends it.
Result<std::vector<UExprBox>, ConversionError> expressions_from_terms(
    std::span<const engine::DetectionExprBox> terms) {
    std::vector<UExprBox> out;
    out.reserve(terms.size());
    for (const auto& t : terms) {
        auto e = engine::tv_expr_to_expression(*t);
        if (!e.ok()) return Err(std::move(e).error());
        out.push_back(std::move(e).value());
    }
    return out;
}

//! The comprehension of a family's conditions, its source iterated as a stream.
Result<engine::ComprehensionBinder, ConversionError> family_comprehension(
    std::span<const engine::DetectionCondition> conditions) {
    auto binder = engine::comprehension_to_expression(conditions);
    if (!binder.ok()) return binder;
    binder->source = ast::box<U>(UExpr(UExpr::ToStream{binder->source, {}}));
    return binder;
}

Result<BinarySumExpr, ConversionError> convert_sum(const engine::Variables& v) {
    using R = Result<BinarySumExpr, ConversionError>;
    return with_stack_room([&]() -> R {
        using V = engine::Variables;
        return std::visit(
            Overloaded{
                [](const V::Var& var) -> R {
                    if (var.subs.empty()) return BinarySumExpr{BinarySumExpr::Var{var.var}};
                    auto subs = expressions_from_terms(var.subs);
                    if (!subs.ok()) return Err(std::move(subs).error());
                    return BinarySumExpr{BinarySumExpr::SubscriptedVar{var.var, std::move(subs).value()}};
                },
                [](const V::Family& fam) -> R {
                    auto binder = family_comprehension(fam.condition);
                    if (!binder.ok()) return Err(std::move(binder).error());
                    auto body = convert_sum(*fam.body);
                    if (!body.ok()) return body;
                    return BinarySumExpr{
                        BinarySumExpr::Family{std::move(binder).value(), boxed(std::move(body).value())}};
                },
                [](const V::Stream& s) -> R { return BinarySumExpr{BinarySumExpr::Stream{s.body}}; },
                [](const V::Union& u) -> R {
                    auto left = convert_sum(*u.left);
                    if (!left.ok()) return left;
                    auto right = convert_sum(*u.right);
                    if (!right.ok()) return right;
                    return BinarySumExpr{
                        BinarySumExpr::Union{boxed(std::move(left).value()), boxed(std::move(right).value())}};
                },
            },
            v.node);
    });
}

Result<BigMInstances, ConversionError> convert_instances(const engine::ConstraintInstances& c) {
    using R = Result<BigMInstances, ConversionError>;
    return with_stack_room([&]() -> R {
        using C = engine::ConstraintInstances;
        return std::visit(
            Overloaded{
                [](const C::Instance& i) -> R {
                    auto subs = expressions_from_terms(i.instance.subscripts);
                    if (!subs.ok()) return Err(std::move(subs).error());
                    return BigMInstances{BigMInstances::Instance{Symbol(i.instance.name), std::move(subs).value()}};
                },
                [](const C::Union& u) -> R {
                    auto left = convert_instances(*u.left);
                    if (!left.ok()) return left;
                    auto right = convert_instances(*u.right);
                    if (!right.ok()) return right;
                    return BigMInstances{
                        BigMInstances::Union{boxed(std::move(left).value()), boxed(std::move(right).value())}};
                },
                [](const C::Family& fam) -> R {
                    auto binder = family_comprehension(fam.conditions);
                    if (!binder.ok()) return Err(std::move(binder).error());
                    auto body = convert_instances(*fam.body);
                    if (!body.ok()) return body;
                    return BigMInstances{
                        BigMInstances::Family{std::move(binder).value(), boxed(std::move(body).value())}};
                },
                [](const C::Empty&) -> R { return BigMInstances{BigMInstances::Empty{}}; },
            },
            c.node);
    });
}

// ---------------------------------------------------------------------------
// Typing.

//! A family's typed domain and pattern, with its names entered into the
//! environment until restore() puts back what they hid.
class OpenFamily {
public:
    static typing::TypingResult<OpenFamily> open(const engine::ComprehensionBinder& binder, typing::TypingEnv& env) {
        auto domain = typing::infer(env, binder.source);
        if (!domain.ok()) return Err(std::move(domain).error());
        const TType& type = typing::type_annotation(*domain);
        const auto* stream = type.get_if<TType::Stream>();
        if (!stream) {
            return typing::type_error(
                typing::te::TypeMismatch{"stream", typing::type_text(type), std::nullopt, (*domain)->source_span});
        }
        typing::BindingTable table(binder.pattern.inner.binder_count(), {std::nullopt, TType(TType::Bool{})});
        auto matched = typing::match_pattern(binder.pattern, stream->element, table);
        if (!matched.ok()) return Err(std::move(matched).error());
        OpenFamily f;
        f.condition.expr = std::move(domain).value();
        f.condition.pattern = std::move(matched->first);
        f.condition.binding = std::make_shared<const ast::LamDict>(std::move(matched->second));
        f.names = binder.names;
        f.hidden.reserve(f.names.size());
        for (size_t i = 0; i < f.names.size(); ++i) {
            auto it = env.types.find(f.names[i]);
            f.hidden.emplace_back(it == env.types.end() ? std::nullopt : std::optional<TType>(it->second));
            env.types.insert_or_assign(f.names[i], i < table.size() ? table[i].second : TType(TType::Bool{}));
        }
        return f;
    }

    void restore(typing::TypingEnv& env) {
        // Backwards, so that a name entered twice gets its first hidden entry back.
        for (size_t i = names.size(); i-- > 0;) set_scope_entry(env.types, names[i], std::move(hidden[i]));
    }

    ir::FamilyCondition condition;
    std::vector<Symbol> names;

private:
    std::vector<std::optional<TType>> hidden;
};

//! A union of two parts, each typed by `type_part`.
template <class Typed, class Node, class TypePart>
typing::TypingResult<Typed> type_union(const Node& u, typing::TypingEnv& env, TypePart type_part) {
    auto left = type_part(*u.left, env);
    if (!left.ok()) return left;
    auto right = type_part(*u.right, env);
    if (!right.ok()) return right;
    return Typed{typename Typed::Union{boxed_const(std::move(left).value()), boxed_const(std::move(right).value())}};
}

//! A family: its body typed by `type_part` with the comprehension's names in
//! scope, then closed over them.
template <class Typed, class Node, class TypePart>
typing::TypingResult<Typed> type_family(const Node& fam, typing::TypingEnv& env, TypePart type_part) {
    auto open = OpenFamily::open(fam.comprehension, env);
    if (!open.ok()) return Err(std::move(open).error());
    auto body = type_part(*fam.body, env);
    open->restore(env);
    if (!body.ok()) return body;
    Typed closed = abstract_vars(*body, 0, open->names);
    return Typed{typename Typed::Family{std::move(open->condition), boxed_const(std::move(closed))}};
}

typing::TypingResult<ir::TypedVariableSet> type_sum(const BinarySumExpr& s, typing::TypingEnv& env) {
    using R = typing::TypingResult<ir::TypedVariableSet>;
    return with_stack_room([&]() -> R {
        using TS = ir::TypedVariableSet;
        using B = BinarySumExpr;
        return std::visit(
            Overloaded{
                [&](const B::Var& v) -> R {
                    auto it = env.types.find(v.name);
                    if (it == env.types.end()) return typing::type_error(typing::te::UnboundVariable{v.name, {}});
                    return TS{TS::Var{v.name, typing::with_type(typing::shared_type(it->second), {})}};
                },
                [&](const B::SubscriptedVar& v) -> R {
                    if (!env.types.contains(v.name)) return typing::type_error(typing::te::UnboundVariable{v.name, {}});
                    UExprBox var = ast::box<U>(UExpr(UExpr::FVar{v.name, {}}));
                    UExprBox sub = ast::box<U>(UExpr(UExpr::Subscript{var, ast::located(v.subscripts), {}}));
                    auto typed = typing::infer(env, sub);
                    if (!typed.ok()) return Err(std::move(typed).error());
                    if (const auto* t = (*typed)->inner.get_if<TExpr::Subscript>()) {
                        return TS{TS::SubscriptedVar{v.name, t->subscripts.inner, t->ext}};
                    }
                    // The type checker chose another form for the element; it is still one variable.
                    return TS{TS::Expr{std::move(typed).value()}};
                },
                [&](const B::Union& u) -> R { return type_union<TS>(u, env, type_sum); },
                [](const B::Stream& st) -> R { return TS{TS::Stream{st.name}}; },
                [&](const B::Family& fam) -> R { return type_family<TS>(fam, env, type_sum); },
            },
            s.node);
    });
}

typing::TypingResult<ir::TypedConstraintInstances> type_instances(const BigMInstances& s, typing::TypingEnv& env) {
    using R = typing::TypingResult<ir::TypedConstraintInstances>;
    return with_stack_room([&]() -> R {
        using TC = ir::TypedConstraintInstances;
        using B = BigMInstances;
        return std::visit(Overloaded{
                              [&](const B::Instance& i) -> R {
                                  auto typed = typing::infer_all(env, i.subscripts);
                                  if (!typed.ok()) return Err(std::move(typed).error());
                                  return TC{TC::Instance{std::move(typed).value(), i.name}};
                              },
                              [&](const B::Union& u) -> R { return type_union<TC>(u, env, type_instances); },
                              [](const B::Empty&) -> R { return TC{TC::Empty{}}; },
                              [&](const B::Family& fam) -> R { return type_family<TC>(fam, env, type_instances); },
                          },
                          s.node);
    });
}

// ---------------------------------------------------------------------------
// Evaluation.

//! The value in `env` of the bound variable `index`, or null when it has none.
const EvalValue* bound_value(const EvalEnv& env, ast::BoundVar index) {
    const EnvFrame* frame = env.get();
    for (uint64_t i = 0; frame != nullptr && i < index.binder_index; ++i) frame = frame->parent.get();
    if (frame == nullptr || index.var_offset >= frame->values.size()) return nullptr;
    return &frame->values[index.var_offset];
}

//! The value of a lowered root under `env`. A bound variable that has a value
//! is read directly (the general evaluation would return the same value).
EvalResult eval_root(const EvalContextPtr& ctx, ir::LoweredRoot root, const EvalEnv& env) {
    const ir::IrNode& node = ctx->module->node(root.node);
    if (node.kind == ir::IrNodeKind::BVar) {
        if (const EvalValue* v = bound_value(env, ast::BoundVar{node.w1(), node.w2()})) return *v;
    }
    return eval_ir_node(ctx, root.node, root.occurrence, env);
}

//! The decision variable that a bound element names, when it plainly can:
//! one over a shape, without fixed values, with one dimension per subscript.
//! Null in every other case, which the general evaluation then decides (with
//! its errors).
const DVarEntry* plain_element_variable(const Compiler& compiler, const ir::LoweredVariableSet::BoundElement& e) {
    const CompilerState& state = compiler.state();
    // A placeholder of the same name would be what the expression reads.
    if (state.placeholder_values->contains(e.name)) return nullptr;
    auto entry = state.dvar_namespace->get_entry(e.name);
    if (!entry.ok()) return nullptr;
    const DVarEntry& var = **entry;
    const ShapeDomain* shape = var.domain.as_shape();
    if (shape == nullptr || var.fixed || shape->dims.size() != e.subscripts.size()) return nullptr;
    return &var;
}

//! The subscript that `value` gives an axis of `dim` elements: an integer
//! in [0, dim); nothing for no value, a non-integer or one out of range.
std::optional<uint64_t> subscript_in_range(const EvalValue* value, uint64_t dim) {
    const auto* number = value == nullptr ? nullptr : value->get_if<EvalValue::Constant>();
    if (number == nullptr || !number->value.is_integer()) return std::nullopt;
    const int64_t i = number->value.as_integer();
    if (i < 0 || static_cast<uint64_t>(i) >= dim) return std::nullopt;
    return static_cast<uint64_t>(i);
}

//! The id of the element of `var` (from plain_element_variable) at the
//! subscripts of `e`, read by `value_at`; nothing unless every subscript is an
//! in-range integer.
template <typename ValueAt>
std::optional<uint64_t> plain_element_id(const DVarEntry& var, const ir::LoweredVariableSet::BoundElement& e,
                                         ValueAt&& value_at) {
    const ShapeDomain& shape = *var.domain.as_shape();
    uint64_t offset = 0;
    for (size_t axis = 0; axis < e.subscripts.size(); ++axis) {
        const std::optional<uint64_t> i = subscript_in_range(value_at(e.subscripts[axis]), shape.dims[axis]);
        if (!i) return std::nullopt;
        offset = offset * shape.dims[axis] + *i;
    }
    return var.id_start + offset;
}

//! The id of the element that `e` names under `env` when it plainly names
//! one: a decision variable over a shape, without fixed values, at in-range
//! integer subscripts. Nothing in every other case, which the general
//! evaluation then decides (with its errors).
std::optional<uint64_t> bound_element_id(const Compiler& compiler, const ir::LoweredVariableSet::BoundElement& e,
                                         const EvalEnv& env) {
    const DVarEntry* var = plain_element_variable(compiler, e);
    if (var == nullptr) return std::nullopt;
    return plain_element_id(*var, e, [&](ast::BoundVar index) { return bound_value(env, index); });
}

//! A plain element (from plain_element_variable) of a family body read per
//! element of the family: the axes that variables bound outside the family
//! subscript hold one value for every element, so what they add to the
//! element's row-major offset is found once; each element then adds what
//! the axes its own values subscript give. The id is the one
//! plain_element_id gives, and there is none exactly when it gives none.
class PlainFamilyElement {
public:
    PlainFamilyElement(const DVarEntry& var, const ir::LoweredVariableSet::BoundElement& e, const EvalEnv& env)
        : m_id_start(var.id_start) {
        const ShapeDomain& shape = *var.domain.as_shape();
        uint64_t stride = 1;
        for (size_t axis = e.subscripts.size(); axis-- > 0;) {
            const ast::BoundVar index = e.subscripts[axis];
            if (index.binder_index == 0) {
                m_inner.push_back(Axis{index.var_offset, stride, shape.dims[axis]});
            } else {
                const EvalValue* outer = bound_value(env, ast::BoundVar{index.binder_index - 1, index.var_offset});
                const std::optional<uint64_t> i = subscript_in_range(outer, shape.dims[axis]);
                if (!i) m_outer_in_range = false;
                m_base += (i ? *i : 0) * stride;
            }
            stride *= shape.dims[axis];
        }
    }

    //! The id of the element at the family element's values `values`.
    std::optional<uint64_t> id(std::span<const EvalValue> values) const {
        if (!m_outer_in_range) return std::nullopt;
        const std::optional<uint64_t> inner = inner_offset(values);
        if (!inner) return std::nullopt;
        return start() + *inner;
    }
    //! What the axes that the family element's values subscript add to the
    //! offset; the same for every instance, as it reads nothing outside them.
    std::optional<uint64_t> inner_offset(std::span<const EvalValue> values) const {
        uint64_t offset = 0;
        for (const Axis& a : m_inner) {
            const EvalValue* value = a.slot < values.size() ? &values[a.slot] : nullptr;
            const std::optional<uint64_t> i = subscript_in_range(value, a.dim);
            if (!i) return std::nullopt;
            offset += *i * a.stride;
        }
        return offset;
    }
    //! Whether the axes that outer variables subscript are in range: the
    //! element's id is then start() plus its inner offset.
    bool outer_in_range() const { return m_outer_in_range; }
    uint64_t start() const { return m_id_start + m_base; }

private:
    struct Axis {
        uint64_t slot;
        uint64_t stride;
        uint64_t dim;
    };
    uint64_t m_id_start;
    uint64_t m_base = 0;
    bool m_outer_in_range = true;
    absl::InlinedVector<Axis, 4> m_inner;
};

//! Runs `body` once per element of a stream of family elements with the
//! values that the family's pattern binds the element to (the frame a body
//! pushes onto `env` when it evaluates under them); their storage is reused.
//! With `least`, the fewest elements the stream says it has are written
//! there before the first element.
template <typename Body>
Result<void, CompilerError> for_each_streamed_element(const EvalContextPtr& ctx, ir::LoweredRoot domain,
                                                      uint64_t arity, const ir::FamilyBindingInfo& binding,
                                                      const EvalEnv& env, Body&& body, uint64_t* least = nullptr) {
    auto value = eval_root(ctx, domain, env);
    if (!value.ok()) return Err(std::move(value).error());
    auto plan = into_stream(std::move(value).value());
    if (!plan.ok()) return Err(std::move(plan).error());
    auto stream = build_value_stream(**plan);
    if (!stream.ok()) return Err(std::move(stream).error());
    if (least != nullptr) *least = (*stream)->size_hint().lower;
    const auto& pattern = *std::static_pointer_cast<const ast::LamDict>(binding);
    std::vector<EvalValue> values;
    while (std::optional<EvalValue> element = (*stream)->next()) {
        if (const auto* e = element->get_if<EvalValue::Error>()) return Err(CompilerError(*e->error));
        if (auto bound = destructure_value_into(std::move(*element), arity, pattern, values); !bound.ok()) {
            return Err(std::move(bound).error());
        }
        auto done = body(std::span<const EvalValue>(values));
        if (!done.ok()) return done;
    }
    return {};
}

}  // namespace

struct FamilyDomainCache::Entry {
    const void* family = nullptr;
    //! The bound values of the domain's elements, flat; element k's are
    //! values[ends[k - 1] .. ends[k]).
    bool evaluated = false;
    std::vector<EvalValue> values;
    std::vector<size_t> ends;
    //! The failure that ended the domain after those elements.
    std::optional<CompilerError> error;
    //! The decision variable the family's element plainly names, once looked up.
    bool plain_known = false;
    const DVarEntry* plain = nullptr;
    //! With such a variable and the domain kept: whether the first instance
    //! that iterated every element found each element's inner offset (its
    //! values give in-range subscripts), and those offsets in element order.
    bool offsets_known = false;
    bool every_offset = false;
    std::vector<uint64_t> inner_offsets;
};

FamilyDomainCache::FamilyDomainCache() = default;
FamilyDomainCache::~FamilyDomainCache() = default;
FamilyDomainCache::FamilyDomainCache(FamilyDomainCache&&) noexcept = default;
FamilyDomainCache& FamilyDomainCache::operator=(FamilyDomainCache&&) noexcept = default;

FamilyDomainCache::Entry& FamilyDomainCache::entry(const void* family) {
    for (const auto& e : m_entries) {
        if (e->family == family) return *e;
    }
    m_entries.push_back(std::make_unique<Entry>());
    m_entries.back()->family = family;
    return *m_entries.back();
}

namespace {

//! for_each_streamed_element for a family's domain. With a cache entry, a
//! domain that reads no bound variable is evaluated once and its bound values
//! kept; every later call runs `body` on them, then ends with the failure
//! that ended the domain, as iterating it again would.
//! Whether for_each_family_element keeps the domain's elements in `cached`.
bool keeps_domain(const EvalContextPtr& ctx, ir::LoweredRoot domain, const FamilyDomainCache::Entry* cached) {
    return cached != nullptr && ctx->module->free_depth(domain.node) == 0;
}

template <typename Body>
Result<void, CompilerError> for_each_family_element(const EvalContextPtr& ctx, ir::LoweredRoot domain, uint64_t arity,
                                                    const ir::FamilyBindingInfo& binding, const EvalEnv& env,
                                                    FamilyDomainCache::Entry* cached, Body&& body) {
    if (!keeps_domain(ctx, domain, cached)) {
        return for_each_streamed_element(ctx, domain, arity, binding, env, std::forward<Body>(body));
    }
    if (!cached->evaluated) {
        cached->evaluated = true;
        // Room for the elements the stream says it has at least (up to a
        // bound past which growing costs nothing worth saving), taken at the
        // first one, which tells how many values an element binds.
        constexpr uint64_t kMostReserved = uint64_t{1} << 16;
        uint64_t least = 0;
        auto filled = for_each_streamed_element(
            ctx, domain, arity, binding, env,
            [&](std::span<const EvalValue> values) -> Result<void, CompilerError> {
                if (cached->ends.empty() && least > 1) {
                    const size_t room = static_cast<size_t>(std::min(least, kMostReserved));
                    cached->ends.reserve(room);
                    cached->values.reserve(room * values.size());
                }
                cached->values.insert(cached->values.end(), values.begin(), values.end());
                cached->ends.push_back(cached->values.size());
                return {};
            },
            &least);
        if (!filled.ok()) cached->error = std::move(filled).error();
    }
    size_t start = 0;
    for (size_t end : cached->ends) {
        auto done = body(std::span<const EvalValue>(cached->values.data() + start, end - start));
        if (!done.ok()) return done;
        start = end;
    }
    if (cached->error) return Err(CompilerError(*cached->error));
    return {};
}

//! `env` with a frame of `values` pushed.
EvalEnv pushed(const EvalEnv& env, std::span<const EvalValue> values) {
    return push_env_frame(env, std::vector<EvalValue>(values.begin(), values.end()));
}

}  // namespace

Result<BinarySumExpr, engine::ZarnicConversionError> binary_sum_from_variables(const engine::Variables& variables) {
    return convert_sum(variables);
}

Result<BigMInstances, engine::ZarnicConversionError> big_m_instances_from_detection(
    const engine::ConstraintInstances& instances) {
    return convert_instances(instances);
}

typing::TypingResult<ir::TypedVariableSet> infer_binary_sum(const BinarySumExpr& sum, typing::TypingEnv& env) {
    return type_sum(sum, env);
}

typing::TypingResult<ir::TypedConstraintInstances> infer_big_m_instances(const BigMInstances& instances,
                                                                         typing::TypingEnv& env) {
    return type_instances(instances, env);
}

ir::TypedVariableSet abstract_vars(const ir::TypedVariableSet& sum, uint64_t level, std::span<const Symbol> names) {
    return with_stack_room([&]() -> ir::TypedVariableSet {
        using TS = ir::TypedVariableSet;
        return std::visit(
            Overloaded{
                [&](const TS::SubscriptedVar& n) {
                    return TS{TS::SubscriptedVar{n.name, ast::rewrite_located_exprs<T>(n.subscripts, level, names), n.ext}};
                },
                [&](const TS::Expr& n) { return TS{TS::Expr{ast::abstract_vars<T>(n.expr, level, names)}}; },
                [&](const TS::Union& n) {
                    return TS{TS::Union{boxed_const(abstract_vars(*n.left, level, names)),
                                        boxed_const(abstract_vars(*n.right, level, names))}};
                },
                [&](const TS::Family& n) {
                    return TS{TS::Family{abstract_condition_vars(n.condition, level, names),
                                         boxed_const(abstract_vars(*n.body, level + 1, names))}};
                },
                // Variables are global names; ids are fixed.
                []<typename N>(const N& n) requires OneOf<N, TS::Var, TS::FixedId, TS::Stream> { return TS{n}; },
            },
            sum.node);
    });
}

ir::TypedConstraintInstances abstract_vars(const ir::TypedConstraintInstances& instances, uint64_t level,
                                           std::span<const Symbol> names) {
    return with_stack_room([&]() -> ir::TypedConstraintInstances {
        using TC = ir::TypedConstraintInstances;
        return std::visit(
            Overloaded{
                [&](const TC::Instance& n) { return TC{TC::Instance{ast::rewrite_located_exprs<T>(n.exprs, level, names), n.name}}; },
                [&](const TC::Union& n) {
                    return TC{TC::Union{boxed_const(abstract_vars(*n.left, level, names)),
                                        boxed_const(abstract_vars(*n.right, level, names))}};
                },
                [&](const TC::Family& n) {
                    return TC{TC::Family{abstract_condition_vars(n.condition, level, names),
                                         boxed_const(abstract_vars(*n.body, level + 1, names))}};
                },
                [](const TC::Empty& n) { return TC{n}; },
            },
            instances.node);
    });
}

namespace {

//! The variables of a family of binary sums, from every element of its domain.
Result<bool, CompilerError> collect_family_variables(const EvalContextPtr& ctx, const Compiler& compiler,
                                                     const ir::LoweredVariableSet::Family& fam, const EvalEnv& env,
                                                     std::vector<uint64_t>& ids, FamilyDomainCache* cache) {
    using LS = ir::LoweredVariableSet;
    // An element subscripted by bound variables (x[i, k] over k) is read
    // from the family's values without a frame, when it plainly names one.
    const auto* named = std::get_if<LS::Named>(&fam.body->node);
    FamilyDomainCache::Entry* cached = cache != nullptr ? &cache->entry(&fam) : nullptr;
    const DVarEntry* plain = nullptr;
    if (cached != nullptr && cached->plain_known) {
        plain = cached->plain;
    } else {
        plain = named != nullptr && named->element ? plain_element_variable(compiler, *named->element) : nullptr;
        if (cached != nullptr) {
            cached->plain_known = true;
            cached->plain = plain;
        }
    }
    bool complete = true;
    std::optional<PlainFamilyElement> element;
    if (plain != nullptr) element.emplace(*plain, *named->element, env);
    // Once every element's inner offset is known, an instance adds its
    // start to each.
    if (element && element->outer_in_range() && cached != nullptr && cached->every_offset) {
        const uint64_t start = element->start();
        const size_t at = ids.size();
        ids.resize(at + cached->inner_offsets.size());
        uint64_t* out = ids.data() + at;
        for (uint64_t inner : cached->inner_offsets) *out++ = start + inner;
        return true;
    }
    bool record = element && keeps_domain(ctx, fam.domain, cached) && !cached->offsets_known;
    if (record) cached->inner_offsets.clear();
    auto done = for_each_family_element(
        ctx, fam.domain, fam.arity, fam.binding, env, cached,
        [&](std::span<const EvalValue> values) -> Result<void, CompilerError> {
            if (record) {
                // The domain is kept by now: one offset per element at most.
                if (cached->inner_offsets.empty()) cached->inner_offsets.reserve(cached->ends.size());
                const std::optional<uint64_t> inner = element->inner_offset(values);
                if (inner) cached->inner_offsets.push_back(*inner);
                record = inner.has_value();
                if (!record) cached->offsets_known = true;  // an element without one: no shortcut
            }
            if (!complete) return {};
            if (element) {
                if (std::optional<uint64_t> id = element->id(values)) {
                    ids.push_back(*id);
                    return {};
                }
            }
            auto r = collect_binary_sum_variables(ctx, compiler, *fam.body, pushed(env, values), ids, cache);
            if (!r.ok()) return Err(std::move(r).error());
            complete = *r;
            return {};
        });
    if (!done.ok()) return Err(std::move(done).error());
    if (record && cached->inner_offsets.size() == cached->ends.size()) {
        cached->offsets_known = true;
        cached->every_offset = true;
    }
    return complete;
}

}  // namespace

Result<bool, CompilerError> collect_binary_sum_variables(const EvalContextPtr& ctx, const Compiler& compiler,
                                                         const ir::LoweredVariableSet& sum, const EvalEnv& env,
                                                         std::vector<uint64_t>& ids, FamilyDomainCache* cache) {
    return with_stack_room([&]() -> Result<bool, CompilerError> {
        using LS = ir::LoweredVariableSet;
        // A variable or element must be one decision variable (or a fixed
        // one, as its constant); an expression may be.
        auto one_variable = [&](ir::LoweredRoot root, const std::string* text) -> Result<bool, CompilerError> {
            auto value = eval_root(ctx, root, env);
            if (!value.ok()) return Err(std::move(value).error());
            auto term = into_arithmetic_term(std::move(value).value());
            if (!term.ok()) return Err(std::move(term).error());
            const FunctionTerm& t = term->unshared();
            if (const auto* v = t.get_if<FunctionTerm::DecVar>()) {
                ids.push_back(v->id);
                return true;
            }
            if (text == nullptr) return true;
            if (t.get_if<FunctionTerm::Constant>()) return false;
            return Err(compiler_error(
                ce::Impossible{"Expected compiler to evaluate " + *text + " to a decision variable"}));
        };
        using R = Result<bool, CompilerError>;
        return std::visit(
            Overloaded{
                [&](const LS::Named& n) -> R {
                    if (n.element) {
                        if (std::optional<uint64_t> id = bound_element_id(compiler, *n.element, env)) {
                            ids.push_back(*id);
                            return true;
                        }
                    }
                    return one_variable(n.root, &n.text);
                },
                [&](const LS::Expr& e) -> R { return one_variable(e.root, nullptr); },
                [&](const LS::FixedId& f) -> R {
                    ids.push_back(f.id);
                    return true;
                },
                [&](const LS::AllElements& a) -> R {
                    auto entry = compiler.state().dvar_namespace->get_entry(a.name);
                    if (!entry.ok()) return Err(compiler_error(std::move(entry).error()));
                    for (uint64_t id = (*entry)->id_start; id < (*entry)->id_end; ++id) ids.push_back(id);
                    return true;
                },
                [&](const LS::Union& u) -> R {
                    auto left = collect_binary_sum_variables(ctx, compiler, *u.left, env, ids, cache);
                    if (!left.ok() || !*left) return left;
                    return collect_binary_sum_variables(ctx, compiler, *u.right, env, ids, cache);
                },
                [&](const LS::Family& fam) -> R {
                    return collect_family_variables(ctx, compiler, fam, env, ids, cache);
                },
            },
            sum.node);
    });
}

Result<bool, CompilerError> eval_binary_sum(const EvalContextPtr& ctx, const Compiler& compiler,
                                            const ir::LoweredVariableSet& sum, const EvalEnv& env,
                                            std::vector<uint64_t>& ids, FamilyDomainCache* cache) {
    ids.clear();
    auto complete = collect_binary_sum_variables(ctx, compiler, sum, env, ids, cache);
    if (!complete.ok()) return Err(std::move(complete).error());
    if (!*complete) return false;
    // A variable named twice is a coefficient of 2 or more (x + x): the sum is
    // then not a plain sum of distinct binaries, and it has no id set. Ids
    // that come strictly ascending (a family walked in order) need no sort.
    if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<uint64_t>()) == ids.end()) return true;
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

Result<void, CompilerError> eval_big_m_instances(const EvalContextPtr& ctx, const Compiler& compiler,
                                                 const ir::LoweredConstraintInstances& instances, const EvalEnv& env,
                                                 std::vector<uint64_t>& ids, FamilyDomainCache* cache) {
    return with_stack_room([&]() -> Result<void, CompilerError> {
        using LC = ir::LoweredConstraintInstances;
        using R = Result<void, CompilerError>;
        return std::visit(
            Overloaded{
                [](const LC::Empty&) -> R { return {}; },
                [&](const LC::Instance& i) -> R {
                    ConstraintSubscript subscript;
                    subscript.reserve(i.exprs.size());
                    for (ir::LoweredRoot root : i.exprs) {
                        auto value = eval_root(ctx, root, env);
                        if (!value.ok()) return Err(std::move(value).error());
                        auto item = eval_value_to_namespace_value(std::move(value).value());
                        if (!item.ok()) return Err(std::move(item).error());
                        subscript.push_back(std::move(item).value());
                    }
                    std::string name(i.name.str());
                    auto id = compiler.constraint_namespace().find_id(name, subscript);
                    if (!id) {
                        return Err(
                            compiler_error(ConstraintNamespaceError(ConstraintNamespaceError::UnknownName{name})));
                    }
                    ids.push_back(*id);
                    return {};
                },
                [&](const LC::Union& u) -> R {
                    auto left = eval_big_m_instances(ctx, compiler, *u.left, env, ids, cache);
                    if (!left.ok()) return left;
                    return eval_big_m_instances(ctx, compiler, *u.right, env, ids, cache);
                },
                [&](const LC::Family& fam) -> R {
                    FamilyDomainCache::Entry* cached = cache != nullptr ? &cache->entry(&fam) : nullptr;
                    return for_each_family_element(ctx, fam.domain, fam.arity, fam.binding, env, cached,
                                                   [&](std::span<const EvalValue> values) {
                                                       return eval_big_m_instances(ctx, compiler, *fam.body,
                                                                                   pushed(env, values), ids, cache);
                                                   });
                },
            },
            instances.node);
    });
}

void sort_unique_ids(std::vector<uint64_t>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace tovelin::compiler
