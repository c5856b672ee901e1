// engine_rules/detection/hint_types.cpp - the order of constraint sources and
// the codecs of the detection types.
#include "engine_rules/detection/hint_types.h"

#include <algorithm>
#include <utility>

#include "common/stack_room.h"
#include "common/visit.h"
#include "engine_rules/terms/expr_codec.h"
#include "engine_rules/terms/term_codec_impl.h"
#include "engine_rules/terms/term_heads.h"
#include "engine_rules/terms/term_order.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::engine {

// ---------------------------------------------------------------------------
// Order.

std::strong_ordering operator<=>(const ConstraintDomain& a, const ConstraintDomain& b) {
    using D = ConstraintDomain;
    // Values of different kinds are ordered by their position in the variant. Past this line both
    // hold the same alternative, which is what lets the visitors below call std::get on `b`
    // without a mismatch.
    if (a.node.index() != b.node.index()) return a.node.index() <=> b.node.index();
    return std::visit(Overloaded{
                          [](const D::Single&) { return std::strong_ordering::equal; },
                          [&](const D::Family& fa) {
                              const auto& fb = std::get<D::Family>(b.node);
                              // The domain decides first, and the elements are compared just when
                              // the domains are equal.
                              if (auto c = term_order(*fa.domain, *fb.domain); c != 0) return c;
                              return term_order(*fa.elements, *fb.elements);
                          },
                          [&](const D::Instantiated& ia) {
                              const auto& ib = std::get<D::Instantiated>(b.node);
                              // The boxed subscripts are compared as lists through term_order,
                              // that is by the expressions they hold and not by where the boxes
                              // point.
                              return term_order<ConstraintDetection>(std::span<const DetectionExprBox>(ia.subscripts),
                                                                     std::span<const DetectionExprBox>(ib.subscripts));
                          },
                      },
                      a.node);
}

// Names are compared first and the domain breaks ties, so sources of one constraint name stand
// together in a sorted list. `compare` returns an int, and `<=> 0` turns its sign into an
// ordering.
std::strong_ordering operator<=>(const ConstraintSource& a, const ConstraintSource& b) {
    if (auto c = a.name.compare(b.name) <=> 0; c != 0) return c;
    return a.domain <=> b.domain;
}

// Sets up the invariant that insert relies on: sorted, with no two equal items. The sort must come
// first because std::unique drops equal neighbours only; {b, a, b} becomes {a, b, b} and then {a,
// b}. An empty list stays empty.
ConstraintSources::ConstraintSources(std::vector<ConstraintSource> sources) : m_items(std::move(sources)) {
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const ConstraintSource& a, const ConstraintSource& b) { return a < b; });
    m_items.erase(std::unique(m_items.begin(), m_items.end(),
                              [](const ConstraintSource& a, const ConstraintSource& b) { return (a <=> b) == 0; }),
                  m_items.end());
}

// Returns whether the source was new. The binary search needs the sorted order, and inserting at
// the position found keeps it. With {a, c}, adding b lands at index 1 and gives {a, b, c}; adding
// c again finds an equal item there, changes nothing and returns false.
bool ConstraintSources::insert(ConstraintSource source) {
    auto at = std::lower_bound(m_items.begin(), m_items.end(), source,
                               [](const ConstraintSource& a, const ConstraintSource& b) { return a < b; });
    if (at != m_items.end() && (*at <=> source) == 0) return false;
    m_items.insert(at, std::move(source));
    return true;
}

// ---------------------------------------------------------------------------
// Codecs.

namespace {

using Error = ZarnicConversionError;
using zarnic::TermDag;
using zarnic::TermId;

// Builds the term for one alternative. `variant` indexes the table of heads, so that table must
// list its heads in the order of the variant's alternatives; a type with a single constructor
// passes 0. The arguments become the children in the order given, which the matching from_term
// reads back by position.
template <typename... E>
zarnic::Expr call(TermHeadsOf of, size_t variant, E... args) {
    const TermHeads& heads = term_heads(of);
    std::vector<zarnic::Expr> list;
    list.reserve(sizeof...(args));
    (list.push_back(std::move(args)), ...);
    return zarnic::Expr::call(heads.span, heads.heads[variant], std::move(list));
}

// Conditions go through their own codec, which takes no expression decoder, so the decoder shared
// by the rest of a term is not passed on here.
Result<std::vector<DetectionCondition>, Error> conditions_from_term(const TermDag& dag, TermId term) {
    return TermCodec<std::vector<DetectionCondition>>::from_term(dag, term);
}

//! The unions and families of instances and variable sets nest as deep as the
//! sums they come from; each level checks for stack room first.
template <typename T>
Result<ast::Rc<T>, Error> boxed_child(const TermDag& dag, TermId term, DetectionExprDecoder& exprs) {
    // The lambda hands the caller's decoder to the next level, so a whole nested term is read with
    // one DetectionExprDecoder instead of a new one at each union or family.
    return with_stack_room([&] {
        return decode_boxed<T>(dag, term, [&](const TermDag& d, TermId t) { return TermCodec<T>::from_term(d, t, exprs); });
    });
}

}  // namespace

// The variant's index selects the head and the visitor supplies the children. A family writes its
// domain before its elements, and from_term depends on that order.
zarnic::Expr TermCodec<ConstraintDomain>::to_expr(const ConstraintDomain& value) {
    using D = ConstraintDomain;
    constexpr TermHeadsOf of = TermHeadsOf::ConstraintDomain;
    const size_t variant = value.node.index();
    return std::visit(Overloaded{
                          [&](const D::Single&) { return call(of, variant); },
                          [&](const D::Family& f) {
                              return call(of, variant, engine::to_expr(*f.domain), engine::to_expr(*f.elements));
                          },
                          [&](const D::Instantiated& i) { return call(of, variant, engine::to_expr(i.subscripts)); },
                      },
                      value.node);
}

// Entry point for a domain read on its own: it makes a decoder for this one call. Code that is
// already decoding a larger term calls the overload below with its own decoder, which must belong
// to the same `dag`, since term ids have meaning just within their dag.
Result<ConstraintDomain, Error> TermCodec<ConstraintDomain>::from_term(const TermDag& dag, TermId term) {
    DetectionExprDecoder exprs(dag);
    return from_term(dag, term, exprs);
}

Result<ConstraintDomain, Error> TermCodec<ConstraintDomain>::from_term(const TermDag& dag, TermId term,
                                                                       DetectionExprDecoder& exprs) {
    // match_head returns the position of the term's head in the table, and visit_alternative uses
    // that number as the variant index. Decoding thus rests on the same agreement of table and
    // variant order as to_expr. An unknown head ends here with an error.
    auto variant = match_head(term_heads(TermHeadsOf::ConstraintDomain), dag, term);
    if (!variant.ok()) return Err(std::move(variant).error());
    const std::span<const TermId> children = dag.children(term);
    using D = ConstraintDomain;
    using R = Result<D, Error>;
    // The handler is chosen by the type it accepts, so the order in which the lambdas are written
    // does not matter.
    return visit_alternative<decltype(D::node)>(
        *variant, Overloaded{
                      [](std::type_identity<D::Single>) -> R { return D{D::Single{}}; },
                      [&](std::type_identity<D::Family>) -> R {
                          // Each child is checked before the next one is decoded, so the error
                          // returned is that of the first child that fails, and no half-filled
                          // domain gets out.
                          auto domain = exprs.decode(children[0]);
                          if (!domain.ok()) return Err(std::move(domain).error());
                          auto elements = exprs.decode(children[1]);
                          if (!elements.ok()) return Err(std::move(elements).error());
                          return D{D::Family{std::move(*domain), std::move(*elements)}};
                      },
                      [&](std::type_identity<D::Instantiated>) -> R {
                          auto subscripts = exprs.decode_list(children[0]);
                          if (!subscripts.ok()) return Err(std::move(subscripts).error());
                          return D{D::Instantiated{std::move(*subscripts)}};
                      },
                  });
}

zarnic::Expr TermCodec<ConstraintSource>::to_expr(const ConstraintSource& value) {
    return call(TermHeadsOf::ConstraintSource, 0, engine::to_expr(value.name), engine::to_expr(value.domain));
}

// Standalone form; ConstraintSources uses the overload below, so that all members of a set share
// one decoder.
Result<ConstraintSource, Error> TermCodec<ConstraintSource>::from_term(const TermDag& dag, TermId term) {
    DetectionExprDecoder exprs(dag);
    return from_term(dag, term, exprs);
}

// The name is a plain string and needs no expression decoder; the domain may contain expressions,
// so `exprs` is passed on to it.
Result<ConstraintSource, Error> TermCodec<ConstraintSource>::from_term(const TermDag& dag, TermId term,
                                                                       DetectionExprDecoder& exprs) {
    auto variant = match_head(term_heads(TermHeadsOf::ConstraintSource), dag, term);
    if (!variant.ok()) return Err(std::move(variant).error());
    const std::span<const TermId> children = dag.children(term);
    auto name = engine::from_term<std::string>(dag, children[0]);
    if (!name.ok()) return Err(std::move(name).error());
    auto domain = TermCodec<ConstraintDomain>::from_term(dag, children[1], exprs);
    if (!domain.ok()) return Err(std::move(domain).error());
    return ConstraintSource{std::move(*name), std::move(*domain)};
}

namespace {

// Passing the list through the constructor restores the sorted, duplicate-free form, so the order
// in which the engine lists the members of a set has no effect on the value. A single bad member
// fails the whole set.
Result<ConstraintSources, Error> collect_sources(const TermDag& dag, std::span<const TermId> children,
                                                 DetectionExprDecoder& exprs) {
    auto sources = collect_from_terms<ConstraintSource>(
        dag, children, [&](const TermDag& d, TermId t) { return TermCodec<ConstraintSource>::from_term(d, t, exprs); });
    if (!sources.ok()) return Err(std::move(sources).error());
    return ConstraintSources(std::move(*sources));
}

}  // namespace

// Writes the items in their sorted order, so equal sets produce the same term. An empty set is
// written as (set-of) without arguments, which from_term accepts as well as (set-empty).
zarnic::Expr TermCodec<ConstraintSources>::to_expr(const ConstraintSources& value) {
    std::vector<zarnic::Expr> items;
    items.reserve(value.size());
    for (const ConstraintSource& s : value) items.push_back(engine::to_expr(s));
    return zarnic::core::expr_call("set-of", std::move(items));
}

Result<ConstraintSources, Error> TermCodec<ConstraintSources>::from_term(const TermDag& dag, TermId term) {
    DetectionExprDecoder exprs(dag);
    return from_term(dag, term, exprs);
}

// Sets are engine containers and have no entry in the table of term heads, so their two spellings
// are matched by name.
Result<ConstraintSources, Error> TermCodec<ConstraintSources>::from_term(const TermDag& dag, TermId term,
                                                                         DetectionExprDecoder& exprs) {
    // The kind is tested first because a name and children are wanted from an application, not
    // from a literal or a variable. A (set-empty) with arguments falls through to the error below,
    // while (set-of) may have any number of children, including none.
    if (dag.kind(term) == TermDag::Kind::App) {
        const std::string_view head = dag.name(term);
        if (head == "set-of") return collect_sources(dag, dag.children(term), exprs);
        if (head == "set-empty" && dag.children(term).empty()) return ConstraintSources();
    }
    return Err(unexpected_term("(set-of ...) or (set-empty)", dag, term));
}

// The subscripts are written as a list even when there are none, so an instance of a constraint
// that was stated once still has two children.
zarnic::Expr TermCodec<ConstraintInstance>::to_expr(const ConstraintInstance& value) {
    return call(TermHeadsOf::ConstraintInstance, 0, engine::to_expr(value.name), engine::to_expr(value.subscripts));
}

Result<ConstraintInstance, Error> TermCodec<ConstraintInstance>::from_term(const TermDag& dag, TermId term) {
    DetectionExprDecoder exprs(dag);
    return from_term(dag, term, exprs);
}

// Mirrors the order used by to_expr: child 0 is the name, child 1 the subscript list.
Result<ConstraintInstance, Error> TermCodec<ConstraintInstance>::from_term(const TermDag& dag, TermId term,
                                                                           DetectionExprDecoder& exprs) {
    auto variant = match_head(term_heads(TermHeadsOf::ConstraintInstance), dag, term);
    if (!variant.ok()) return Err(std::move(variant).error());
    const std::span<const TermId> children = dag.children(term);
    auto name = engine::from_term<std::string>(dag, children[0]);
    if (!name.ok()) return Err(std::move(name).error());
    auto subscripts = exprs.decode_list(children[1]);
    if (!subscripts.ok()) return Err(std::move(subscripts).error());
    return ConstraintInstance{std::move(*name), std::move(*subscripts)};
}

zarnic::Expr TermCodec<ConstraintInstances>::to_expr(const ConstraintInstances& value) {
    using C = ConstraintInstances;
    constexpr TermHeadsOf of = TermHeadsOf::ConstraintInstances;
    const size_t variant = value.node.index();
    // Unions and families call back into this codec for their parts, so the depth of the recursion
    // follows the nesting of the value. Asking for stack room at each level keeps a sum of many
    // terms, nested as a long chain of unions, from exhausting the stack.
    return with_stack_room([&] {
        return std::visit(
            Overloaded{
                [&](const C::Instance& i) { return call(of, variant, engine::to_expr(i.instance)); },
                [&](const C::Union& u) { return call(of, variant, engine::to_expr(*u.left), engine::to_expr(*u.right)); },
                [&](const C::Family& f) {
                    return call(of, variant, engine::to_expr(f.conditions), engine::to_expr(*f.body));
                },
                [&](const C::Empty&) { return call(of, variant); },
            },
            value.node);
    });
}

Result<ConstraintInstances, Error> TermCodec<ConstraintInstances>::from_term(const TermDag& dag, TermId term) {
    DetectionExprDecoder exprs(dag);
    return from_term(dag, term, exprs);
}

Result<ConstraintInstances, Error> TermCodec<ConstraintInstances>::from_term(const TermDag& dag, TermId term,
                                                                             DetectionExprDecoder& exprs) {
    auto variant = match_head(term_heads(TermHeadsOf::ConstraintInstances), dag, term);
    if (!variant.ok()) return Err(std::move(variant).error());
    const std::span<const TermId> children = dag.children(term);
    using C = ConstraintInstances;
    using R = Result<C, Error>;
    return visit_alternative<decltype(C::node)>(
        *variant, Overloaded{
                      [&](std::type_identity<C::Instance>) -> R {
                          // An instance is a leaf and is decoded directly; the recursive
                          // alternatives below go through boxed_child, which makes room on the
                          // stack and boxes the result.
                          auto instance = TermCodec<ConstraintInstance>::from_term(dag, children[0], exprs);
                          if (!instance.ok()) return Err(std::move(instance).error());
                          return C{C::Instance{std::move(*instance)}};
                      },
                      [&](std::type_identity<C::Union>) -> R {
                          // The left part is decoded completely before the right one, so when both
                          // are malformed the error comes from the left.
                          auto left = boxed_child<C>(dag, children[0], exprs);
                          if (!left.ok()) return Err(std::move(left).error());
                          auto right = boxed_child<C>(dag, children[1], exprs);
                          if (!right.ok()) return Err(std::move(right).error());
                          return C{C::Union{std::move(*left), std::move(*right)}};
                      },
                      [&](std::type_identity<C::Family>) -> R {
                          // The conditions wrap every instance in `body`, so both have to decode
                          // before a family can be formed.
                          auto conditions = conditions_from_term(dag, children[0]);
                          if (!conditions.ok()) return Err(std::move(conditions).error());
                          auto body = boxed_child<C>(dag, children[1], exprs);
                          if (!body.ok()) return Err(std::move(body).error());
                          return C{C::Family{std::move(*conditions), std::move(*body)}};
                      },
                      [](std::type_identity<C::Empty>) -> R { return C{C::Empty{}}; },
                  });
}

// Reads a variable set on its own, with a decoder that lives as long as this call. Hints use the
// overload below with the decoder they already have.
Result<Variables, Error> TermCodec<Variables>::from_term(const TermDag& dag, TermId term) {
    DetectionExprDecoder exprs(dag);
    return from_term(dag, term, exprs);
}

// Var and Stream are the leaves: the first names a variable with a subscript list, the second
// names a whole collection by its symbol alone. Family and Union recurse through boxed_child.
Result<Variables, Error> TermCodec<Variables>::from_term(const TermDag& dag, TermId term, DetectionExprDecoder& exprs) {
    auto variant = match_head(term_heads(TermHeadsOf::Variables), dag, term);
    if (!variant.ok()) return Err(std::move(variant).error());
    const std::span<const TermId> children = dag.children(term);
    using V = Variables;
    using R = Result<V, Error>;
    return visit_alternative<decltype(V::node)>(
        *variant, Overloaded{
                      [&](std::type_identity<V::Var>) -> R {
                          auto var = engine::from_term<Symbol>(dag, children[0]);
                          if (!var.ok()) return Err(std::move(var).error());
                          // A bare variable arrives with an empty list and is kept as a Var
                          // without subscripts, which is a different alternative from a Stream of
                          // the same symbol.
                          auto subs = exprs.decode_list(children[1]);
                          if (!subs.ok()) return Err(std::move(subs).error());
                          return V{V::Var{*var, std::move(*subs)}};
                      },
                      [&](std::type_identity<V::Family>) -> R {
                          auto conditions = conditions_from_term(dag, children[0]);
                          if (!conditions.ok()) return Err(std::move(conditions).error());
                          auto body = boxed_child<V>(dag, children[1], exprs);
                          if (!body.ok()) return Err(std::move(body).error());
                          return V{V::Family{std::move(*conditions), std::move(*body)}};
                      },
                      [&](std::type_identity<V::Stream>) -> R {
                          auto body = engine::from_term<Symbol>(dag, children[0]);
                          if (!body.ok()) return Err(std::move(body).error());
                          return V{V::Stream{*body}};
                      },
                      [&](std::type_identity<V::Union>) -> R {
                          auto left = boxed_child<V>(dag, children[0], exprs);
                          if (!left.ok()) return Err(std::move(left).error());
                          auto right = boxed_child<V>(dag, children[1], exprs);
                          if (!right.ok()) return Err(std::move(right).error());
                          return V{V::Union{std::move(*left), std::move(*right)}};
                      },
                  });
}

// The usual entry for a hint term. One decoder made here serves the sources, the constraint
// instances and the variable sets below it.
Result<ConstraintHint, Error> TermCodec<ConstraintHint>::from_term(const TermDag& dag, TermId term) {
    DetectionExprDecoder exprs(dag);
    return from_term(dag, term, exprs);
}

Result<ConstraintHint, Error> TermCodec<ConstraintHint>::from_term(const TermDag& dag, TermId term,
                                                                   DetectionExprDecoder& exprs) {
    auto variant = match_head(term_heads(TermHeadsOf::ConstraintHint), dag, term);
    if (!variant.ok()) return Err(std::move(variant).error());
    const std::span<const TermId> children = dag.children(term);
    // Both kinds of hint have their sources as child 0, so these are decoded once, before the kind
    // is considered. Each handler may move `sources` out because just one of them runs.
    auto sources = TermCodec<ConstraintSources>::from_term(dag, children[0], exprs);
    if (!sources.ok()) return Err(std::move(sources).error());
    using H = ConstraintHint;
    using R = Result<H, Error>;
    return visit_alternative<decltype(H::node)>(
        *variant, Overloaded{
                      [&](std::type_identity<H::OneHot>) -> R {
                          // A one-hot hint has two children: the sources and the set of binary
                          // variables whose sum equals 1.
                          auto binary_sum = TermCodec<Variables>::from_term(dag, children[1], exprs);
                          if (!binary_sum.ok()) return Err(std::move(binary_sum).error());
                          return H{H::OneHot{std::move(*sources), std::move(*binary_sum)}};
                      },
                      [&](std::type_identity<H::Sos1>) -> R {
                          // The children follow the order in which the SOS1 rules build the hint:
                          // sources, big-M instances, variables. A hint from sos1-binary has the
                          // empty instance set here, and its variables are the binary ones; a hint
                          // joined with a candidate has the gathered constraints and the bounded
                          // variables.
                          auto big_m = TermCodec<ConstraintInstances>::from_term(dag, children[1], exprs);
                          if (!big_m.ok()) return Err(std::move(big_m).error());
                          auto variables = TermCodec<Variables>::from_term(dag, children[2], exprs);
                          if (!variables.ok()) return Err(std::move(variables).error());
                          return H{H::Sos1{std::move(*sources), std::move(*big_m), std::move(*variables)}};
                      },
                  });
}

}  // namespace tovelin::engine
