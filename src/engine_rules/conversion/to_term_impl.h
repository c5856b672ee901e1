// engine_rules/conversion/to_term_impl.h - the conversion of to_term.h, written
// once over the phase P and the extension X.
//
// Included only by the files that instantiate it: engine_rules/conversion/
// to_term.cpp (plain terms) and latex/to_term.cpp (LaTeX terms). Each supplies
// TermExtension<X>, the payloads and presentation data of its extension:
//
//   static ast::Rc<XFold> fold();
//   static ast::Rc<XSubscript> subscript(const ast::LaTeXMetadata&);
//   static ast::Rc<XBelongTo> belong_to(const AstExpr<P>& set, const TVExpr<X>& set_term, const NamingEnv&);
//   static std::optional<Symbol> name_hint(const ast::LaTeXMetadata&);  // a combinator's bound name
//   static void apply_custom_latex(const ast::LaTeXMetadata&, TVExprBox<X>& term);
//   static constexpr uint64_t kNodeBudget;  // expression nodes one conversion may convert; 0: no bound
//   static void over_budget();              // what passing the bound does (it must not return)
//   static constexpr bool kApartFromFreeNames;  // a lambda's variable never reads like a name free in its body
//   static constexpr uint64_t kMaxRecordedNodes;  // optional, with a node bound: larger terms get no table entry
//   static TVExprBox<X> wide_integer(int64_t);   // optional: an integer literal beyond ±2^53, which
//                                                // a Scalar would round, in the extension's own form
#pragma once

#include <array>
#include <bit>
#include <string>

#include "ast/binders.h"
#include "ast/expr_fields.h"
#include "ast/visit.h"
#include "common/hash.h"
#include "common/internal_error.h"
#include "common/stack_room.h"
#include "engine_rules/conversion/to_term.h"
#include "engine_rules/terms/expr_codec.h"
#include "typing/subtyping.h"
#include "typing/typed.h"

namespace tovelin::engine {

// Turns syntax trees (expressions, types, patterns and streams) into engine terms, giving bound
// variables readable names from a NamingEnv. The free functions near the end build a ToTerm, whose
// expr() dispatches to one node() overload per kind and recurses. Stream combinators go through
// comprehension_row() and conditions_into(), which flatten nested maps and filters into a head
// term with conditions. With a typed phase and a TypeTable, expr() also records the types of
// finished terms; the table hashes terms, shares boxes for literals and free names, and remembers
// earlier recordings to spare repeated type conversions.
template <typename X>
struct TermExtension;

//! Whether type tables keep what recording a type took (TypeTable::remember):
//! on, unless set_type_recordings_kept turned it off.
bool type_recordings_kept();

namespace conversion_detail {

//! The presentation data of a node: a comparison keeps its annotation in its payload.
template <typename P>
const ast::LaTeXMetadata& node_metadata(const ast::AstExpr<P>& e) {
    // Both lambdas spell out a reference return type. Without it they would return a copy, and the
    // function would hand back a reference to a temporary.
    return ast::visit_expr(
        e, Overloaded{
               [](const typename ast::AstExpr<P>::OverloadedComparison& n) -> const ast::LaTeXMetadata& {
                   return ast::metadata_of(n.comparison.ext);
               },
               ast::Otherwise{[](const auto& n) -> const ast::LaTeXMetadata& { return ast::metadata_of(n.ext); }},
           });
}

//! A lambda's pattern's variables as names, one leaf per variable the scope
//! just pushed for that pattern holds.
template <typename P>
NameTree pattern_name_tree(const ast::Pattern<P>& p, const NamingEnv& inner) {
    using Pat = ast::Pattern<P>;
    // `inner` must already hold the scope pushed for this pattern, because variables are looked up
    // at binder index 0, the innermost one. The tree copies the pattern's nesting: ((a, b), c)
    // gives a root with two children, the first of which has two leaves.
    return with_stack_room([&]() -> NameTree {
        if (const auto* v = p.template get_if<typename Pat::BVar>()) {
            std::optional<Var> var = inner.lookup_bound_var(0, v->var_offset);
            if (!var) {
                throw InternalError(
                    "internal error: entered unreachable code: Failed to get unique name for bound variable: " +
                    std::to_string(v->var_offset));
            }
            return NameTree{var, {}};
        }
        // A free variable in a pattern keeps its own name, with suffix 0 and a default nonce; the
        // scope is not consulted.
        if (const auto* f = p.template get_if<typename Pat::FVar>()) return NameTree{Var{f->var, 0, Nonce{}}, {}};
        NameTree out;
        for (const auto& sub : std::get<typename Pat::Tuple>(p.node()).patterns) {
            out.children.push_back(pattern_name_tree(sub->inner, inner));
        }
        return out;
    });
}

// Writes a name tree as a term: a leaf becomes a variable, a branch becomes the tuple of its
// children in order. A node with neither leaf nor children becomes the empty tuple.
template <typename X>
TVExprBox<X> name_tree_term(const NameTree& n) {
    return with_stack_room([&]() -> TVExprBox<X> {
        if (n.leaf) return term<X>(typename TVExpr<X>::Var{*n.leaf});
        std::vector<TVExprBox<X>> items;
        items.reserve(n.children.size());
        for (const NameTree& c : n.children) items.push_back(name_tree_term<X>(c));
        return term<X>(typename TVExpr<X>::Tuple{std::move(items)});
    });
}

// Names a bound variable that no scope holds, so that its node still gets a term where a pattern
// would throw. Offset 3 gives __dangling_bvar_3.
inline Symbol dangling_bvar_name(uint64_t var_offset) {
    return Symbol("__dangling_bvar_" + std::to_string(var_offset));
}

//! The readable names of the components of a product stream, by position.
inline Symbol product_pool_name(size_t k) {
    // Past the sixth component the name is i again: positions 0, 1 and 6 give i, j and i. The name
    // alone therefore does not tell components apart, and the caller has to pass it through
    // fresh_var().
    static const std::array<Symbol, 6> kPool{Symbol("i"), Symbol("j"), Symbol("k"),
                                             Symbol("l"), Symbol("m"), Symbol("n")};
    return k < kPool.size() ? kPool[k] : kPool[0];
}

//! Whether the type term of `t` reads nothing but `t` (see
//! TypeTable::remember): each expression inside it is a literal or a free
//! name of a scalar type.
inline bool type_term_reads_only_types(const TType& t) {
    using Spec = ast::DimensionSpec<ast::TypedPhase>;
    // A bound variable is refused because its term depends on the environment, so one type could
    // give different terms in different places. A compound expression is refused too, without
    // looking at its parts.
    auto leaf = [](const TExprBox& x) {
        return (x->inner.get_if<TExpr::Literal>() != nullptr || x->inner.get_if<TExpr::FVar>() != nullptr) &&
               typing::type_annotation(x).get_if<TType::Scalar>() != nullptr;
    };
    // The walk keeps its own stack of pointers into `t` instead of recursing, so a deeply nested
    // type does not use up the call stack.
    std::vector<const TType*> stack{&t};
    auto push = [&](const TTypeBox& b) { stack.push_back(&b->inner); };
    auto push_array = [&](const std::deque<Spec>& shape, const TTypeBox& element) {
        for (const Spec& d : shape) {
            // Only a dimension with a specified type has something to look into; one without adds
            // nothing to the walk.
            if (const auto* s = std::get_if<ast::Specified<ast::TypedPhase>>(&d)) push(s->type);
        }
        push(element);
    };
    while (!stack.empty()) {
        const TType& top = *stack.back();
        stack.pop_back();
        // A type with a NaN is not equal to itself, so recorded() could never match a recording
        // kept for it.
        if (top.has_nan()) return false;
        if (const auto* r = top.get_if<TType::RangeNat>()) {
            if (!leaf(r->upper_bound)) return false;
        } else if (const auto* e = top.get_if<TType::ElementOf>()) {
            if (!leaf(e->set)) return false;
        } else if (const auto* n = top.get_if<TType::Tensor>()) {
            push_array(n->spec.shape, n->spec.element);
        } else if (const auto* j = top.get_if<TType::Jagged>()) {
            push_array(j->spec.shape, j->spec.element);
        } else if (const auto* u = top.get_if<TType::Tuple>()) {
            for (const TTypeBox& c : u->components) push(c);
        } else if (const auto* st = top.get_if<TType::Stream>()) {
            push(st->element);
        } else if (const auto* a = top.get_if<TType::Arrow>()) {
            push(a->domain);
            push(a->codomain);
        } else if (const auto* c = top.get_if<TType::Comparison>()) {
            push(c->lhs);
            push(c->rhs);
        } else if (const auto* pd = top.get_if<TType::PartialDict>()) {
            push(pd->key);
            push(pd->value);
        } else if (const auto* td = top.get_if<TType::TotalDict>()) {
            push(td->key);
            push(td->value);
        }
    }
    // Kinds without a branch above, such as a scalar or a string, push nothing and so pass. The
    // answer is true once no nested type has been refused.
    return true;
}

// One converter serves one call of the functions near the end. Its only state is the table and the
// node count; the environment travels as an argument, so scopes pushed for a lambda's body never
// reach its siblings.
template <typename P, typename X>
class ToTerm {
    using E = ast::AstExpr<P>;
    using Ty = ast::AstType<P>;
    using Pat = ast::Pattern<P>;
    using T = TVExpr<X>;
    using Box = TVExprBox<X>;
    using Ext = TermExtension<X>;

public:
    explicit ToTerm(TypeTable<X>* table) : m_table(table) {}

    // Converts one expression in a fixed order: count the node, build its term (which converts the
    // children first), let the extension adjust the term, then record its type. Children are thus
    // in the table before their parent.
    Box expr(const E& e, const NamingEnv& env) {
        // The difference from this value is the size of the finished term, its own node included.
        // From 10, a node with two leaf children counts to 13, so its size is 3. Expressions
        // converted inside the children's types count as well.
        [[maybe_unused]] const uint64_t first = m_converted;
        if constexpr (Ext::kNodeBudget != 0) {
            // A part shared in several places is converted at each of them.
            if (++m_converted > Ext::kNodeBudget) Ext::over_budget();
        }
        return with_stack_room([&]() -> Box {
            // One `node` overload per kind: a kind without one has no case.
            Box out = ast::visit_expr(e, [&](const auto& n) -> decltype(this->node(n, e, env)) { return node(n, e, env); });
            const ast::LaTeXMetadata& meta = node_metadata(e);
            // This runs before the recording because it may change `out`: the table has to be
            // keyed by the very term the caller receives.
            Ext::apply_custom_latex(meta, out);
            if constexpr (P::kTyped) {
                // Only a typed phase carries annotations to read, hence the compile-time test
                // around this. A null table turns recording off and leaves the rest of the
                // conversion as it is.
                if (m_table != nullptr && recorded_size(m_converted - first)) record_node_type(e, out, env);
            }
            return out;
        });
    }

    //! Whether a term of `nodes` nodes (as counted under a node bound) has its
    //! type recorded: always, unless the extension records small terms only.
    static constexpr bool recorded_size([[maybe_unused]] uint64_t nodes) {
        // The limit is detected by whether the extension declares it, so an extension without one
        // needs no placeholder value. With a limit of 50, a term of 50 nodes is still recorded and
        // one of 51 is not.
        if constexpr (requires { Ext::kMaxRecordedNodes; }) {
            return nodes <= Ext::kMaxRecordedNodes;
        } else {
            return true;
        }
    }

    // Converts a type by recursing through its parts. Expressions inside a type go through expr()
    // under the same environment, so they count against the node bound and, with a table, have
    // their own types recorded. A call made from record_node_type() can therefore add entries to
    // the table.
    TVType<X> type(const Ty& t, const NamingEnv& env) {
        using TT = TVType<X>;
        auto boxed = [&](const ast::LocatedType<P>& c) { return TVTypeBox<X>(type(c.inner, env)); };
        return with_stack_room([&]() -> TT {
            return ast::visit_type(
                t, Overloaded{
                       [](const typename Ty::Bool&) { return TT{typename TT::Bool{}}; },
                       [](const typename Ty::String&) { return TT{typename TT::String{}}; },
                       [](const typename Ty::LiteralString& n) {
                           std::vector<std::string> values;
                           values.reserve(n.variants.inner.names.size());
                           for (Symbol s : n.variants.inner.names) values.emplace_back(s.str());
                           return TT{typename TT::LiteralString{std::move(values)}};
                       },
                       [](const typename Ty::CategoryLabel& n) {
                           return TT{typename TT::CategoryLabel{std::string(n.name.inner.str())}};
                       },
                       [](const typename Ty::Scalar& n) { return TT{typename TT::Scalar{n.kind, n.mode}}; },
                       [&](const typename Ty::Tensor& n) { return array_like(n.spec.shape, *n.spec.element, false, env); },
                       [&](const typename Ty::Jagged& n) { return array_like(n.spec.shape, *n.spec.element, true, env); },
                       [&](const typename Ty::Tuple& n) {
                           std::vector<TVTypeBox<X>> parts;
                           parts.reserve(n.components.size());
                           for (const auto& c : n.components) parts.push_back(boxed(*c));
                           return TT{typename TT::Tuple{std::move(parts)}};
                       },
                       [&](const typename Ty::Stream& n) { return TT{typename TT::Stream{boxed(*n.element)}}; },
                       [&](const typename Ty::Arrow& n) {
                           TVTypeBox<X> domain = boxed(*n.domain);
                           return TT{typename TT::Arrow{std::move(domain), boxed(*n.codomain)}};
                       },
                       [&](const typename Ty::Comparison& n) {
                           TVTypeBox<X> lhs = boxed(*n.lhs);
                           return TT{typename TT::Comparison{std::move(lhs), boxed(*n.rhs)}};
                       },
                       [&](const typename Ty::RangeNat& n) {
                           return TT{typename TT::RangeNat{expr(n.upper_bound->inner, env)}};
                       },
                       [&](const typename Ty::ElementOf& n) { return TT{typename TT::ElementOf{expr(n.set->inner, env)}}; },
                       [](const typename Ty::Slice&) { return TT{typename TT::Slice{}}; },
                       [](const typename Ty::Bottom&) { return TT{typename TT::Bottom{}}; },
                       // The value type is the element, the key type the keys: named, not positional.
                       [&](const typename Ty::PartialDict& n) {
                           TVTypeBox<X> element = boxed(*n.value);
                           return TT{typename TT::PartialDict{std::move(element), boxed(*n.key)}};
                       },
                       [&](const typename Ty::TotalDict& n) {
                           TVTypeBox<X> element = boxed(*n.value);
                           return TT{typename TT::TotalDict{std::move(element), boxed(*n.key)}};
                       },
                   });
        });
    }

    // Converts a pattern into the term that stands in a lambda's binder position. `env` must be
    // the environment with the pattern's own scope already pushed, since lookups use binder index
    // 0; a missing offset throws.
    Box pattern(const Pat& p, const NamingEnv& env) {
        return with_stack_room([&]() -> Box {
            if (const auto* v = p.template get_if<typename Pat::BVar>()) {
                std::optional<Var> var = env.lookup_bound_var(0, v->var_offset);
                if (!var) {
                    throw InternalError(
                        "internal error: entered unreachable code: Failed to get unique name for bound variable: " +
                        std::to_string(v->var_offset));
                }
                return term<X>(typename T::Var{*var});
            }
            if (const auto* f = p.template get_if<typename Pat::FVar>()) {
                return term<X>(typename T::Var{Var{f->var, 0, Nonce{}}});
            }
            // Only a tuple is left once the two variable kinds are ruled out; std::get would throw
            // on another kind.
            const auto& tuple = std::get<typename Pat::Tuple>(p.node());
            std::vector<Box> items;
            items.reserve(tuple.patterns.size());
            for (const auto& sub : tuple.patterns) items.push_back(pattern(sub->inner, env));
            return term<X>(typename T::Tuple{std::move(items)});
        });
    }

    // Gives the stream as a head term with conditions, or nullopt when it is not a tuple, a
    // combinator over a lambda, or a to-stream wrapper around one of these. Callers then fall back
    // to a plain term.
    std::optional<Comprehension<X>> comprehension(const E& s, const NamingEnv& env) {
        return with_stack_room([&]() -> std::optional<Comprehension<X>> {
            std::optional<Comprehension<X>> built = comprehension_row(s, env);
            if (!built) return std::nullopt;
            ComprehensionSimplifier<X> simplify = comprehension_simplifier<X>();
            // A null simplifier switches simplification off. One that returns nullopt leaves the
            // built row in place, so a failed simplification loses nothing.
            if (simplify == nullptr) return built;
            if (std::optional<Comprehension<X>> simpler = simplify(*built)) return simpler;
            return built;
        });
    }

    // Lists the conditions under which the variables in `names` range over `stream`. The caller
    // must already have minted those names in `env`, so that binders met inside the stream avoid
    // them.
    std::vector<Condition<X>> conditions(const E& stream, const NameTree& names, const NamingEnv& env) {
        std::vector<Condition<X>> out;
        conditions_into(stream, names, env, out);
        return out;
    }

private:
    // Borrowed from the caller and possibly null. Null means that no types are recorded and that
    // literals and free variables get new boxes instead of the table's shared ones.
    TypeTable<X>* m_table;
    //! Expression nodes converted so far (counted only under a bound).
    uint64_t m_converted = 0;

    // ---- typing -------------------------------------------------------------------------------

    void record_node_type(const E& e, const Box& t, const NamingEnv& env) {
        // Recording has three ways out, cheapest first: the same box under the same annotation, a
        // remembered pair of types, and a full join with a type conversion. All three must leave
        // the same entry behind and add the same number of nodes to the count.
        const ast::Rc<TType>& node_box = typing::type_annotation_box(e);
        const TType& node_type = *node_box;
        // A box met again under the same annotation (a literal, a variable's
        // second use) whose recording changed nothing last time changes
        // nothing again.
        typename TypeTable<X>::HashedBox& hashed = m_table->hashed(t);
        if (m_table->leaves_unchanged(hashed, node_box)) {
            if constexpr (Ext::kNodeBudget != 0) {
                // Adds the nodes that the skipped type conversion would have counted, so the bound
                // is passed at the same point whether or not the work was spared. If the earlier
                // recording took 7 nodes, meeting the box again adds 7.
                m_converted += hashed.nodes;
                if (m_converted > Ext::kNodeBudget) Ext::over_budget();
            }
            return;
        }
        // Copied out because the type conversion below may hash further boxes, while this value is
        // still needed for the final set().
        const size_t hash = hashed.hash;
        // The entry already kept for an equal term, or null on the first meeting. Equal terms in
        // different places share one entry, which is why their types have to be joined.
        const TypeTableEntry<X>* known = m_table->find(t, hash);
        // A variable met again (its subscripts, the same literal) joins the
        // same pair of types to the same type term every time: that is done
        // once, and a later meeting counts the nodes the conversion took.
        if (const auto* done = m_table->recorded(known != nullptr ? known->type.get() : nullptr, node_box)) {
            if constexpr (Ext::kNodeBudget != 0) {
                m_converted += done->nodes;
                if (m_converted > Ext::kNodeBudget) Ext::over_budget();
            }
            // The entry's type equals the recording's known type, so it is
            // the recorded type exactly when the recording kept its known type.
            if (known == nullptr || !done->keeps_known) {
                // The type and its term come from the recording as they are, so nothing is joined
                // or converted here.
                m_table->set(t, hash, TypeTableEntry<X>{done->type, done->type_term});
            } else {
                // Nothing hashed a box since `hashed` was found.
                m_table->note_unchanged(hashed, node_box, done->nodes);
            }
            return;
        }
        // A type that the join leaves as the node's is the node's annotation box.
        ast::Rc<TType> recorded = node_box;
        // With no earlier entry the annotation stands as it is. When the join yields no type, the
        // annotation also stands and replaces the entry's type in the set() at the end.
        if (known != nullptr) {
            if (std::optional<TType> joined = typing::join(*known->type, node_type)) {
                // Mostly the entry's type again: its box then stays shared.
                recorded = *joined == *known->type ? known->type : ast::Rc<TType>(std::move(*joined));
            }
        }
        // The entry may move when the conversion below records new ones: its
        // boxes are held first.
        ast::Rc<TType> known_type;
        TVTypeBox<X> known_term;
        if (known != nullptr) {
            known_type = known->type;
            known_term = known->type_term;
        }
        // Decided before the conversion, while `recorded` still holds its box; the final set()
        // moves that box away. Only types that pass are remembered, because for others the term
        // also depends on `env`.
        const bool kept = type_term_reads_only_types(*recorded);
        // The difference from this value is stored in the recording as its node count, which later
        // meetings add without converting. Without a node bound it stays 0.
        const uint64_t before = m_converted;
        TVTypeBox<X> type_term(type(*recorded, env));
        // An entry met again under its own type keeps its type term's box too
        // when that term reads the type alone: the same type then gives the
        // same term, and the two need no comparing (a comparison walks the
        // terms on the stack, as deep as the type). A term that reads bound
        // variables keeps its own box.
        if (kept && !known_type.empty() && recorded.get() == known_type.get()) type_term = known_term;
        if (kept) {
            // Uses the held `known_type` and not `known`, whose entry may have moved during the
            // conversion. A null first argument marks a recording made when the term had no entry
            // yet.
            m_table->remember(known_type.empty() ? nullptr : known_type.get(), node_box,
                              typename TypeTable<X>::Recording{recorded, type_term, m_converted - before});
        }
        // Comes last because it moves both boxes; remember() has taken its copies by then.
        m_table->set(t, hash, TypeTableEntry<X>{std::move(recorded), std::move(type_term)});
    }

    // Serves tensors and jagged arrays alike. A specified dimension becomes Fixed for a tensor and
    // AtMost for a jagged array, and any other dimension becomes InferredFromData. The dimensions
    // keep the order of `shape`.
    TVType<X> array_like(const std::deque<ast::DimensionSpec<P>>& shape, const ast::LocatedType<P>& element,
                         bool jagged, const NamingEnv& env) {
        TVTypeBox<X> element_term(type(element.inner, env));
        std::vector<ArrayDim<X>> dims;
        dims.reserve(shape.size());
        for (const auto& d : shape) {
            if (const auto* s = std::get_if<ast::Specified<P>>(&d)) {
                TVTypeBox<X> t(type(s->type->inner, env));
                if (jagged) {
                    dims.push_back(ArrayDim<X>{typename ArrayDim<X>::AtMost{std::move(t)}});
                } else {
                    dims.push_back(ArrayDim<X>{typename ArrayDim<X>::Fixed{std::move(t)}});
                }
            } else {
                dims.push_back(ArrayDim<X>{typename ArrayDim<X>::InferredFromData{}});
            }
        }
        return TVType<X>{typename TVType<X>::ArrayLike{std::move(element_term), std::move(dims), jagged}};
    }

    // ---- streams ------------------------------------------------------------------------------

    //! The lambda of a combinator's function operand, when it is one.
    static const typename E::Lam* lambda_of(const ast::ExprBox<P>& f) { return f->inner.template get_if<typename E::Lam>(); }

    //! Binds a combinator's lambda: under the node's name hint when it has one
    //! and the lambda binds exactly one variable, else by its pattern.
    BoundScope bind(const E& combinator, const typename E::Lam& lam, const NamingEnv& env, bool hints) {
        // A hint is a single name, so it can only stand for a pattern with exactly one variable. A
        // lambda over (a, b) is bound by its pattern even when the node has a hint.
        if (hints && lam.pattern.inner.binder_count() == 1) {
            if (std::optional<Symbol> hint = Ext::name_hint(node_metadata(combinator))) {
                return bind_hint_variable(env, *hint);
            }
        }
        return bind_lambda(lam, env);
    }
    BoundScope bind_lambda(const typename E::Lam& lam, const NamingEnv& env) {
        // The extension chooses whether binders also avoid the names free in the body. Under that
        // choice the environment is adjusted before the scope is pushed, because the names are
        // settled at the push.
        if constexpr (Ext::kApartFromFreeNames) {
            return bind_scope_variable(env_apart_from_free_names(env, lam.pattern.inner, lam.body->inner),
                                       lam.pattern.inner);
        }
        return bind_scope_variable(env, lam.pattern.inner);
    }

    //! Raises the counts of the names free in `body`, so that binders of those
    //! names inside it are numbered past them.
    void reserve_free_names(const E& body, NamingEnv& inner) {
        // Must run before the body is converted. If the body reads a free x and also holds a
        // lambda over x, minting x here makes the inner binder take a later number, so the two do
        // not read alike.
        auto walk = ast::free_vars(body);
        if constexpr (Ext::kNodeBudget != 0) {
            // Every occurrence is converted with the body: when they alone pass the
            // bound, the conversion stops before it mints a name for each of them.
            std::vector<Symbol> names;
            while (auto v = walk.next()) {
                // With a bound of 100 and 98 nodes converted, two occurrences are collected and
                // the third stops here, as 98 + 2 reaches 100. That matches expr(), which stops at
                // the 101st node.
                if (m_converted + names.size() >= Ext::kNodeBudget) Ext::over_budget();
                names.push_back(v->name);
            }
            // The minted variables are dropped; only the raised counts in `inner` matter. Repeated
            // occurrences are minted each time.
            for (Symbol n : names) inner.fresh_var(n);
        } else {
            while (auto v = walk.next()) inner.fresh_var(v->name);
        }
    }

    // Builds the row without simplifying it. A map gives its lambda's body as the head, a filter
    // the bound names, a flat map a new element variable, a tuple one variable per component.
    // Nullopt means that a function operand is not a lambda or that the node is no stream form.
    std::optional<Comprehension<X>> comprehension_row(const E& s, const NamingEnv& env) {
        if (const auto* t = s.template get_if<typename E::Tuple>()) {
            // A copy, because the component names must not reach the caller's environment. Every
            // component converts under it after all the names are minted, so a binder inside the
            // first component avoids the name of the last.
            NamingEnv product = env;
            NameTree names;
            names.children.reserve(t->components.size());
            std::vector<Box> items;
            items.reserve(t->components.size());
            for (size_t k = 0; k < t->components.size(); ++k) {
                // A component's own hint comes before the positional name. Two components without
                // hints over A and B give the head (i, j) with i in A and j in B.
                std::optional<Symbol> hint = Ext::name_hint(node_metadata(t->components[k]->inner));
                Var v = product.fresh_var(hint ? *hint : product_pool_name(k));
                names.children.push_back(NameTree{v, {}});
                items.push_back(term<X>(typename T::Var{v}));
            }
            // `names` has one child per component and no leaf, so conditions_into() pairs the
            // components with the names one by one.
            std::vector<Condition<X>> conds = conditions(s, names, product);
            return Comprehension<X>{term<X>(typename T::Tuple{std::move(items)}), std::move(conds)};
        }
        if (const auto* m = s.template get_if<typename E::Map>()) {
            const auto* lam = lambda_of(m->func);
            if (lam == nullptr) return std::nullopt;
            BoundScope b = bind(s, *lam, env, true);
            // The source stream lies outside the lambda, so it converts under `outer`, while the
            // body converts under `inner`. Mapping x to x + 1 over S gives the head x + 1 with the
            // one condition x in S.
            std::vector<Condition<X>> conds = conditions(m->arg->inner, b.names, b.outer);
            reserve_free_names(lam->body->inner, b.inner);
            Box body = expr(lam->body->inner, b.inner);
            return Comprehension<X>{std::move(body), std::move(conds)};
        }
        if (const auto* f = s.template get_if<typename E::Filter>()) {
            const auto* lam = lambda_of(f->predicate);
            if (lam == nullptr) return std::nullopt;
            // Bound by the pattern without the hint, unlike the map and flat map rows: the bound
            // names are themselves the head of the row.
            BoundScope b = bind_lambda(*lam, env);
            std::vector<Condition<X>> conds = conditions(f->operand->inner, b.names, b.outer);
            // Pushed after the source's conditions, so the predicate comes after the conditions
            // that introduce the variables it reads.
            conds.push_back(Condition<X>{typename Condition<X>::SuchThat{expr(lam->body->inner, b.inner)}});
            return Comprehension<X>{name_tree_term<X>(b.names), std::move(conds)};
        }
        if (const auto* fm = s.template get_if<typename E::FlatMap>()) {
            const auto* lam = lambda_of(fm->func);
            if (lam == nullptr) return std::nullopt;
            BoundScope b = bind(s, *lam, env, true);
            std::vector<Condition<X>> conds = conditions(fm->arg->inner, b.names, b.outer);
            reserve_free_names(lam->body->inner, b.inner);
            // The element variable is minted in a copy of the lambda's scope, after the body's
            // free names were reserved, so it differs from the lambda's variables and from those
            // names.
            NamingEnv element_env = b.inner;
            static const Symbol kElement("x");
            Var x = element_env.fresh_var(kElement);
            // The lambda's body is itself a stream, and x ranges over it. Taking f(a) for each a
            // in A gives the head x with the conditions a in A, then x in f(a).
            conditions_into(lam->body->inner, NameTree{x, {}}, element_env, conds);
            return Comprehension<X>{term<X>(typename T::Var{x}), std::move(conds)};
        }
        // The wrapper adds nothing to the row, so the operand's row is used. A null answer here
        // makes the caller write a plain call.
        if (const auto* ts = s.template get_if<typename E::ToStream>()) return comprehension(ts->operand->inner, env);
        return std::nullopt;
    }

    // Appends the conditions that make `names` range over `stream`, descending through combinators
    // with lambdas. Conditions that introduce a variable go before those that read it, so the
    // order of the pushes matters. The 0 returned only gives the lambda a value; nothing reads it.
    void conditions_into(const E& stream, const NameTree& names, const NamingEnv& env, std::vector<Condition<X>>& out) {
        with_stack_room([&] {
            const E* s = &stream;
            while (const auto* ts = s->template get_if<typename E::ToStream>()) s = &ts->operand->inner;
            // Splits a product only when the names have the same width. A single name over a
            // tuple, or a tuple of another width, falls through to the membership condition at the
            // end.
            if (const auto* t = s->template get_if<typename E::Tuple>();
                t != nullptr && !names.leaf && names.children.size() == t->components.size()) {
                for (size_t k = 0; k < t->components.size(); ++k) {
                    conditions_into(t->components[k]->inner, names.children[k], env, out);
                }
                return 0;
            }
            if (const auto* m = s->template get_if<typename E::Map>(); m != nullptr && lambda_of(m->func)) {
                const auto& lam = *lambda_of(m->func);
                BoundScope b = bind(*s, lam, env, true);
                // The source comes first, since the equation below reads its variables. For y over
                // the map of x to x + 1 on S, the result is x in S, then y let equal to x + 1.
                conditions_into(m->arg->inner, b.names, b.outer, out);
                Box rhs = expr(lam.body->inner, b.inner);
                out.push_back(Condition<X>{typename Condition<X>::Let{name_tree_term<X>(names), std::move(rhs)}});
                return 0;
            }
            if (const auto* f = s->template get_if<typename E::Filter>(); f != nullptr && lambda_of(f->predicate)) {
                const auto& lam = *lambda_of(f->predicate);
                BoundScope b = bind(*s, lam, env, true);
                conditions_into(f->operand->inner, b.names, b.outer, out);
                out.push_back(Condition<X>{typename Condition<X>::SuchThat{expr(lam.body->inner, b.inner)}});
                // A filter passes elements through unchanged, so the outer names are set equal to
                // the lambda's. For y over S filtered by p the conditions are x in S, p(x), then y
                // let equal to x.
                out.push_back(
                    Condition<X>{typename Condition<X>::Let{name_tree_term<X>(names), name_tree_term<X>(b.names)}});
                return 0;
            }
            if (const auto* fm = s->template get_if<typename E::FlatMap>(); fm != nullptr && lambda_of(fm->func)) {
                const auto& lam = *lambda_of(fm->func);
                BoundScope b = bind(*s, lam, env, true);
                conditions_into(fm->arg->inner, b.names, b.outer, out);
                // The outer `names` range over the body's stream directly, so no extra element
                // variable or equation is needed here. The body converts under `inner`, as it may
                // read the lambda's variables.
                conditions_into(lam.body->inner, names, b.inner, out);
                return 0;
            }
            // Every other stream, including a combinator whose function is not a lambda, is
            // written as one set that the names belong to. The extension builds its payload from
            // the finished set term, before that term is moved into the condition.
            Box set = expr(*s, env);
            auto ext = Ext::belong_to(*s, *set, env);
            out.push_back(Condition<X>{typename Condition<X>::BelongTo{name_tree_term<X>(names), std::move(set), std::move(ext)}});
            return 0;
        });
    }

    // ---- nodes --------------------------------------------------------------------------------

    Box child(const ast::ExprBox<P>& c, const NamingEnv& env) { return expr(c->inner, env); }
    std::vector<Box> children(const std::vector<ast::ExprBox<P>>& cs, const NamingEnv& env) {
        std::vector<Box> out;
        out.reserve(cs.size());
        for (const auto& c : cs) out.push_back(child(c, env));
        return out;
    }
    static Box scalar(double v) { return term<X>(typename T::Scalar{finite_float(v)}); }
    //! Every integer up to 2^53 in magnitude is a double exactly; past that
    //! an extension may keep the literal exact in a form of its own.
    static std::optional<Box> wide_integer([[maybe_unused]] int64_t v) {
        if constexpr (requires { Ext::wide_integer(v); }) {
            // 2^53 is 9007199254740992 and still becomes a Scalar. The next integer,
            // 9007199254740993, has no double of its own and goes to the extension when it offers
            // this form; otherwise nullopt sends it down the ordinary path.
            constexpr int64_t kExact = int64_t{1} << 53;
            if (v > kExact || v < -kExact) return Ext::wide_integer(v);
        }
        return std::nullopt;
    }
    //! A number literal's term: the table's box for its value when recording.
    Box literal_scalar(double v) const { return m_table != nullptr ? m_table->number_term(v) : scalar(v); }
    // The wide form is tried first because the cast to double is where exactness would be lost.
    Box literal_integer(int64_t v) const {
        if (std::optional<Box> wide = wide_integer(v)) return std::move(*wide);
        return literal_scalar(static_cast<double>(v));
    }
    static Box call(MathPrimOp op, std::vector<Box> args) { return term<X>(typename T::Call{op, std::move(args)}); }
    static Box label_name(Symbol name) { return term<X>(typename T::Str{std::string(name.str())}); }

    Box numeric_fold(ast::OverloadedFoldOp op, const E& operand, const NamingEnv& env) {
        // Summing the map of x to x * x over S gives a fold with the term x * x and the condition
        // x in S, not a fold over a map call.
        if (std::optional<Comprehension<X>> c = comprehension(operand, env)) {
            return term<X>(typename T::Fold{op, std::move(c->conditions), std::move(c->term), Ext::fold()});
        }
        // Without a row the operand itself is folded, with an empty list of conditions.
        return term<X>(typename T::Fold{op, {}, expr(operand, env), Ext::fold()});
    }
    // Writes a combinator as a set comprehension when it has a row, else as a call of `op` on its
    // operands. `e` is the combinator node itself, needed for its name hint. `b` is null for the
    // one-operand form.
    Box stream_or(const E& e, const NamingEnv& env, MathPrimOp op, const ast::ExprBox<P>& a,
                  const ast::ExprBox<P>* b) {
        if (std::optional<Comprehension<X>> c = comprehension(e, env)) {
            return term<X>(typename T::SetComprehension{std::move(c->term), std::move(c->conditions)});
        }
        std::vector<Box> args;
        args.push_back(child(a, env));
        if (b != nullptr) args.push_back(child(*b, env));
        return call(op, std::move(args));
    }

    Box node(const typename E::Literal& n, const E&, const NamingEnv&) {
        using L = ast::AstLiteral<P>;
        return ast::visit_literal(
            n.literal.inner,
            Overloaded{
                [&](const typename L::Integer& v) { return literal_integer(v.value.inner); },
                [&](const typename L::Float& v) { return literal_scalar(v.value.inner); },
                [](const typename L::String& v) { return term<X>(typename T::Str{v.value.inner}); },
                [](const typename L::Bool& v) { return term<X>(typename T::Bool{v.value.inner}); },
            });
    }
    //! A free variable's term: the table's box for its name when recording.
    Box node(const typename E::FVar& n, const E&, const NamingEnv&) {
        return m_table != nullptr ? m_table->fvar_term(n.name) : term<X>(typename T::FVar{n.name});
    }
    Box node(const typename E::BVar& n, const E&, const NamingEnv& env) {
        if (std::optional<Var> v = env.lookup_bound_var(n.index.binder_index, n.index.var_offset)) {
            return term<X>(typename T::Var{*v});
        }
        return term<X>(typename T::Var{Var{dangling_bvar_name(n.index.var_offset), 0, Nonce{}}});
    }
    // The signature's type and the body convert under the same environment, as a signature binds
    // nothing.
    Box node(const typename E::Sig& n, const E&, const NamingEnv& env) {
        TVTypeBox<X> sig(type(n.sig->inner, env));
        return term<X>(typename T::Sig{std::move(sig), child(n.body, env)});
    }
    Box node(const typename E::Tuple& n, const E&, const NamingEnv& env) {
        return term<X>(typename T::Tuple{children(n.components, env)});
    }
    Box node(const typename E::List& n, const E&, const NamingEnv& env) {
        return term<X>(typename T::List{children(n.elements, env)});
    }
    Box node(const typename E::Dict& n, const E&, const NamingEnv& env) {
        std::vector<TVExprPair<X>> entries;
        entries.reserve(n.entries.size());
        for (const auto& [k, v] : n.entries) {
            Box key = child(k, env);
            entries.push_back(TVExprPair<X>{std::move(key), child(v, env)});
        }
        return term<X>(typename T::Dict{std::move(entries)});
    }
    // An omitted bound becomes Nothing, so the term keeps three positions in any case: a slice
    // from 1 with no stop and no step gives 1, Nothing, Nothing.
    Box node(const typename E::Slice& n, const E&, const NamingEnv& env) {
        auto part = [&](const std::optional<ast::ExprBox<P>>& p) {
            return p ? child(*p, env) : term<X>(typename T::Nothing{});
        };
        const auto& s = n.spec.inner;
        Box start = part(s.start);
        Box end = part(s.stop);
        return term<X>(typename T::Slice{std::move(start), std::move(end), part(s.step)});
    }
    Box node(const typename E::Lam& n, const E&, const NamingEnv& env) {
        // Both choices push the pattern's scope onto a new environment and leave `env` as it was,
        // which the type hint below relies on. The pattern and the body must share this one
        // environment, or the binder and its uses would get different names.
        NamingEnv inner = Ext::kApartFromFreeNames
                              ? env_push_pattern_scope(env_apart_from_free_names(env, n.pattern.inner, n.body->inner),
                                                       n.pattern.inner)
                              : env_push_pattern_scope(env, n.pattern.inner);
        Box pat = pattern(n.pattern.inner, inner);
        Box body = child(n.body, inner);
        // The hint sees the environment around the lambda, not its own variables.
        OptionalTVType<X> hint;
        if (n.type_hint) hint = TVTypeBox<X>(type((*n.type_hint)->inner, env));
        return term<X>(typename T::Lam{std::move(pat), std::move(body), std::move(hint)});
    }
    Box node(const typename E::App& n, const E&, const NamingEnv& env) {
        Box f = child(n.lhs, env);
        return term<X>(typename T::App{std::move(f), child(n.rhs, env)});
    }
    // A label's name is not an expression node, so it is passed as a string argument and gets no
    // type entry of its own.
    Box node(const typename E::IterCategoryLabels& n, const E&, const NamingEnv&) {
        return call(MathPrimOp::IterCategoryLabels, {label_name(n.name)});
    }
    Box node(const typename E::CategoryLabelCount& n, const E&, const NamingEnv&) {
        return call(MathPrimOp::CategoryLabelCount, {label_name(n.name)});
    }
    Box node(const typename E::OverloadedShapeOp& n, const E&, const NamingEnv& env) {
        if (const auto* l = std::get_if<ast::ShapeOp::LenAt>(&n.op.inner.op)) {
            // The axis is a plain number in the operation, not a node. It therefore gets a new
            // scalar box, and no type is recorded for it.
            return call(MathPrimOp::LenAt, {child(n.arg, env), scalar(static_cast<double>(l->axis.inner))});
        }
        return call(MathPrimOp::Shape, {child(n.arg, env)});
    }
    Box node(const typename E::OverloadedUnaryNumeric& n, const E&, const NamingEnv& env) {
        return call(math_prim_op(n.op.inner), {child(n.arg, env)});
    }
    Box node(const typename E::OverloadedUnaryLogical& n, const E&, const NamingEnv& env) {
        return call(MathPrimOp::Not, {child(n.arg, env)});
    }
    Box node(const typename E::OverloadedBinaryLogical& n, const E&, const NamingEnv& env) {
        Box lhs = child(n.lhs, env);
        return term<X>(typename T::Bin{std::move(lhs), math_bin_op(n.op.inner), child(n.rhs, env)});
    }
    Box node(const typename E::OverloadedBinaryNumeric& n, const E&, const NamingEnv& env) {
        Box lhs = child(n.lhs, env);
        return term<X>(typename T::Bin{std::move(lhs), math_bin_op(n.op.inner), child(n.rhs, env)});
    }
    Box node(const typename E::OverloadedComparison& n, const E&, const NamingEnv& env) {
        Box lhs = child(n.comparison.lhs, env);
        return term<X>(typename T::Bin{std::move(lhs), math_bin_op(n.comparison.op.inner), child(n.comparison.rhs, env)});
    }
    Box node(const typename E::OverloadedNumericFold& n, const E&, const NamingEnv& env) {
        return numeric_fold(n.op.inner, n.operand->inner, env);
    }
    Box node(const typename E::FoldTensorLike& n, const E&, const NamingEnv& env) {
        // Without axes the fold runs over all of the operand, just like a numeric fold, and may
        // become a comprehension. An axis list that is present but empty still gives a TensorFold.
        if (!n.axis) return numeric_fold(n.op.inner, n.arg->inner, env);
        Box operand = child(n.arg, env);
        std::vector<Box> axes;
        axes.reserve(n.axis->size());
        for (const auto& a : *n.axis) axes.push_back(scalar(static_cast<double>(a.inner)));
        return term<X>(typename T::TensorFold{n.op.inner, std::move(operand), std::move(axes), Ext::fold()});
    }
    Box node(const typename E::Map& n, const E& e, const NamingEnv& env) {
        return stream_or(e, env, MathPrimOp::Map, n.func, &n.arg);
    }
    Box node(const typename E::Filter& n, const E& e, const NamingEnv& env) {
        return stream_or(e, env, MathPrimOp::Filter, n.predicate, &n.operand);
    }
    Box node(const typename E::FlatMap& n, const E& e, const NamingEnv& env) {
        return stream_or(e, env, MathPrimOp::FlatMap, n.func, &n.arg);
    }
    // Has a single operand, so a null second operand is passed; the fallback call then has one
    // argument.
    Box node(const typename E::ToStream& n, const E& e, const NamingEnv& env) {
        return stream_or(e, env, MathPrimOp::Stream, n.operand, nullptr);
    }
    Box node(const typename E::Roll& n, const E&, const NamingEnv& env) {
        std::vector<Box> args;
        args.push_back(child(n.array, env));
        args.push_back(child(n.offset, env));
        // The axis is a third argument only when given, so a reader of the term tells the two
        // forms apart by the argument count.
        if (n.axis) args.push_back(scalar(static_cast<double>(*n.axis)));
        return call(MathPrimOp::Roll, std::move(args));
    }
    Box node(const typename E::Rows& n, const E&, const NamingEnv& env) { return call(MathPrimOp::Rows, {child(n.array, env)}); }
    Box node(const typename E::Indices& n, const E&, const NamingEnv& env) {
        return call(MathPrimOp::Indices, {child(n.array, env)});
    }
    Box node(const typename E::Enumerate& n, const E&, const NamingEnv& env) {
        return call(MathPrimOp::Enumerate, {child(n.operand, env)});
    }
    Box node(const typename E::NDEnumerate& n, const E&, const NamingEnv& env) {
        return call(MathPrimOp::NDEnumerate, {child(n.operand, env)});
    }
    Box node(const typename E::Subscript& n, const E& e, const NamingEnv& env) {
        Box base = child(n.body, env);
        std::vector<Box> subs = children(n.subscripts.inner, env);
        // The presentation data is taken from the whole node `e`, since the subscript payload
        // belongs to the node and not to its base.
        return term<X>(typename T::Subscript{std::move(base), std::move(subs), Ext::subscript(node_metadata(e))});
    }
    Box node(const typename E::Unique& n, const E&, const NamingEnv& env) {
        return call(MathPrimOp::Unique, {child(n.operand, env)});
    }
    Box node(const typename E::DictOp& n, const E&, const NamingEnv& env) {
        // Indexed by the numeric value of the operation, so the order must follow that of the
        // enum: keys, values, items. Reordering either side, or adding an operation, means
        // changing both.
        static constexpr MathPrimOp kOps[] = {MathPrimOp::DictKeys, MathPrimOp::DictValues, MathPrimOp::DictItems};
        return call(kOps[static_cast<size_t>(n.op.inner)], {child(n.dict, env)});
    }
    Box node(const typename E::Range& n, const E&, const NamingEnv& env) {
        using R = ast::RangeSpec<P>;
        return std::visit(Overloaded{
                              [&](const typename R::To& s) { return call(MathPrimOp::Range, {child(s.stop, env)}); },
                              [&](const typename R::FromTo& s) {
                                  Box start = child(s.start, env);
                                  return call(MathPrimOp::Range, {std::move(start), child(s.stop, env)});
                              },
                              [&](const typename R::FromToStep& s) {
                                  Box start = child(s.start, env);
                                  Box stop = child(s.stop, env);
                                  return call(MathPrimOp::Range, {std::move(start), std::move(stop), child(s.step, env)});
                              },
                          },
                          n.spec.spec);
    }
    Box node(const typename E::GenArray& n, const E&, const NamingEnv& env) {
        std::vector<Box> args;
        // One place more than the shape has, for the function that comes first. A shape of two
        // extents gives three arguments: function, first extent, second extent.
        args.reserve(n.shape.size() + 1);
        args.push_back(child(n.func, env));
        for (const auto& s : n.shape) args.push_back(child(s, env));
        return call(MathPrimOp::GenArray, std::move(args));
    }
    Box node(const typename E::GenDict& n, const E&, const NamingEnv& env) {
        Box func = child(n.func, env);
        return call(MathPrimOp::GenDict, {std::move(func), child(n.key_set, env)});
    }
};

//! A hash of a term's own node and its direct children's kinds: cheap, never
//! walks deep, and equal for equal terms (equality sorts out the rest).
template <typename X>
size_t shallow_hash(const TVExpr<X>& t) {
    FxHasher h;
    // Kinds without a case below, such as a tuple or a lambda, contribute this index alone. Two
    // tuples of different lengths thus hash alike here, and hashed() adds the children.
    h.add_u64(t.node().index());
    std::visit(Overloaded{
                   [&](const typename TVExpr<X>::Var& v) {
                       // All three parts are needed: variables with the same name but another
                       // suffix or nonce are different and would otherwise collide.
                       h.add_u64(v.var.name.id());
                       h.add_u64(v.var.suffix);
                       h.add_u64(static_cast<uint64_t>(v.var.nonce.value));
                   },
                   [&](const typename TVExpr<X>::FVar& v) { h.add_u64(v.name.id()); },
                   // 0.0 and -0.0 are equal and feed the same bits.
                   [&](const typename TVExpr<X>::Scalar& v) { h.add_u64(std::bit_cast<uint64_t>(v.value.value + 0.0)); },
                   [&](const typename TVExpr<X>::Str& v) { h.add_str(v.value); },
                   [&](const typename TVExpr<X>::Bool& v) { h.add_u64(v.value ? 1 : 0); },
                   [&](const typename TVExpr<X>::Call& v) {
                       h.add_u64(static_cast<uint64_t>(v.function));
                       h.add_u64(v.args.size());
                   },
                   [&](const typename TVExpr<X>::Bin& v) {
                       // Adds the operand kinds but not their contents, which keeps the cost
                       // constant however large the operands are.
                       h.add_u64(static_cast<uint64_t>(v.op));
                       h.add_u64(v.lhs->node().index());
                       h.add_u64(v.rhs->node().index());
                   },
                   [](const auto&) {},
               },
               t.node());
    return static_cast<size_t>(h.finish());
}

}  // namespace conversion_detail

namespace conversion_detail {

//! A 64-bit finaliser: every input bit reaches every output bit.
inline uint64_t spread_bits(uint64_t x) {
    // Each step can be undone: a shift and xor by 33 bits, or a product with an odd constant
    // modulo 2^64. Distinct inputs therefore keep distinct outputs, and 0 stays 0.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

//! Calls `f` on every expression box among a node's fields (those of
//! conditions aside: a hash may leave parts out, equality decides).
template <typename X, typename F>
void for_each_child_box(const TVExpr<X>& t, F&& f) {
    // Works from each node's fields() tuple, so a new term kind is covered without a change here.
    // Fields of other types, such as operators, types and conditions, are passed over at compile
    // time. Two folds that differ only in their conditions thus hash alike and are told apart by
    // equality.
    std::visit(
        [&](const auto& node) {
            std::apply(
                [&](const auto&... field) {
                    auto one = [&](const auto& v) {
                        using V = std::decay_t<decltype(v)>;
                        if constexpr (std::is_same_v<V, TVExprBox<X>>) {
                            // An empty box is skipped because `f` may dereference what it gets, as
                            // the hashing in hashed() does.
                            if (!v.empty()) f(v);
                        } else if constexpr (std::is_same_v<V, std::vector<TVExprBox<X>>>) {
                            for (const TVExprBox<X>& b : v) f(b);
                        } else if constexpr (std::is_same_v<V, std::vector<TVExprPair<X>>>) {
                            // The key goes before the value, so swapping the two changes the
                            // sequence that a hash sees.
                            for (const TVExprPair<X>& p : v) f(p.key), f(p.value);
                        }
                    };
                    (void)one;
                    (one(field), ...);
                },
                node.fields());
        },
        t.node());
}

}  // namespace conversion_detail

// The hash of the whole term. Asking for it also numbers the box in this table, which set()
// depends on.
template <typename X>
size_t TypeTable<X>::tree_hash(const TVExprBox<X>& t) {
    return hashed(t).hash;
}

// Finds the entry of a box by its address and hashes the tree only on the first meeting. Children
// go through tree_hash() and get entries of their own, so a part shared in several places is
// hashed once. Equal terms in different boxes get equal hashes but separate entries.
template <typename X>
typename TypeTable<X>::HashedBox& TypeTable<X>::hashed(const TVExprBox<X>& t) {
    if (std::optional<uint32_t> known = box_number(t.get())) return m_hashes[*known];
    return *with_stack_room([&]() -> HashedBox* {
        FxHasher h;
        h.add_u64(conversion_detail::shallow_hash(*t));
        conversion_detail::for_each_child_box(*t, [&](const TVExprBox<X>& c) { h.add_u64(tree_hash(c)); });
        // The table picks a bucket by the low bits, which the words' high bits
        // (those of small whole numbers as doubles) reach only through a final mix.
        const size_t hash = static_cast<size_t>(conversion_detail::spread_bits(h.finish()));
        // The position plus one has to fit into the low 32 bits of a slot word, which sets this
        // limit.
        if (m_hashes.size() >= UINT32_MAX) throw InternalError("too many terms in one type table");
        // The children's hashing above may have taken the free slot a probe
        // would have found before: the slot is found after it.
        make_box_room(m_hashes.size() + 1);
        const uint32_t tag = box_tag(t.get());
        const size_t slot = box_slot(t.get(), tag);
        HashedBox* kept = &m_hashes.emplace_back(HashedBox{t, hash, {}, 0, 0});
        // The high half is the tag, the low half the position plus one, as the size is read after
        // the entry went in. The first box with tag 5 is stored as 5 * 2^32 + 1. A used slot is
        // thus never 0, the mark of an empty one.
        m_box_slots[slot] = (static_cast<uint64_t>(tag) << 32) | m_hashes.size();
        return kept;
    });
}

// Makes sure that `count` boxes fill at most three quarters of the slots, so that probing finds an
// empty slot and stays short. It must run before a slot is chosen, since growing moves the words.
template <typename X>
void TypeTable<X>::make_box_room(size_t count) {
    // With 64 slots, 48 boxes still fit (192 against 192), and the 49th doubles the table to 128.
    if (count * 4 <= m_box_slots.size() * 3) return;
    // Starts at 64 at least, and doubling keeps the count a power of two, which the mask and the
    // shift below both need.
    size_t places = std::max<size_t>(m_box_slots.size(), 64);
    while (count * 4 > places * 3) places *= 2;
    // A tag picks a slot among 2^32 at most.
    if (places > (size_t(1) << 32)) throw InternalError("too many terms in one type table");
    std::vector<uint64_t> grown(places, 0);
    const size_t mask = places - 1;
    // The slot comes from the top bits of the tag. For 64 places the shift is 26 and leaves six
    // bits, so a slot from 0 to 63.
    const int shift = 32 - std::countr_zero(places);
    for (uint64_t word : m_box_slots) {
        if (word == 0) continue;
        // Only the tag in the word is read, so no box is visited and no hash recomputed. A
        // collision moves on to the next slot and wraps at the end: with 64 places, 63 is followed
        // by 0.
        size_t at = static_cast<uint32_t>(word >> 32) >> shift;
        while (grown[at] != 0) at = (at + 1) & mask;
        grown[at] = word;
    }
    m_box_slots.swap(grown);
}

// Returns one shared box per value, made on first use.
template <typename X>
TVExprBox<X> TypeTable<X>::number_term(double v) {
    // The key is the bit pattern, so 0.0 and -0.0 get separate boxes. Their terms still hash
    // alike, because shallow_hash() adds 0.0 first.
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    if (auto it = m_numbers.find(bits); it != m_numbers.end()) return it->second;
    return m_numbers.emplace(bits, term<X>(typename TVExpr<X>::Scalar{finite_float(v)})).first->second;
}

// Returns one shared box per free name, keyed by the symbol's id. All uses of the name then meet
// the same hash entry.
template <typename X>
TVExprBox<X> TypeTable<X>::fvar_term(Symbol name) {
    if (auto it = m_fvars.find(name.id()); it != m_fvars.end()) return it->second;
    return m_fvars.emplace(name.id(), term<X>(typename TVExpr<X>::FVar{name})).first->second;
}

// Makes room ahead for the expected number of entries and of hashed boxes. The second is counted
// apart because equal terms in different boxes share one entry but are hashed box by box.
template <typename X>
void TypeTable<X>::reserve(size_t terms, size_t boxes) {
    m_entries.reserve(terms);
    m_hashes.reserve(boxes);
    make_box_room(boxes);
}

// Looks a term up by its content, not its box. It hashes the term first, so even a failed lookup
// numbers the box.
template <typename X>
const TypeTableEntry<X>* TypeTable<X>::find(const TVExprBox<X>& t) {
    return find(t, tree_hash(t));
}

template <typename X>
void TypeTable<X>::set(const TVExprBox<X>& t, TypeTableEntry<X> entry) {
    set(t, tree_hash(t), std::move(entry));
}

// `hash` must be the tree_hash() of `t`; another value would search the wrong bucket and miss.
// Returns null when no equal term has an entry.
template <typename X>
const TypeTableEntry<X>* TypeTable<X>::find(const TVExprBox<X>& t, size_t hash) {
    auto it = m_entries.find(HashedTerm<X>{t, hash});
    return it == m_entries.end() ? nullptr : &it->second;
}

// Adds or replaces the entry of a term whose hash the caller already has. The box must have been
// hashed by this table before, or the call throws.
template <typename X>
void TypeTable<X>::set(const TVExprBox<X>& t, size_t hash, TypeTableEntry<X> entry) {
    // The key of a new entry is `t`, which hashing it numbered; an entry
    // already present keeps its key.
    const std::optional<uint32_t> number = box_number(t.get());
    if (!number) throw InternalError("a type table entry set for a term it never hashed");
    if (!m_entries.insert_or_assign(HashedTerm<X>{t, hash, *number}, std::move(entry)).second) {
        // Counted only when an entry was already present, for which insert_or_assign reports
        // false. The rewrite count ends the address shortcut in recorded(), as the replaced type
        // may be gone.
        ++m_rewrites;
        ++m_changes;
    }
}

namespace conversion_detail {

inline uint64_t recording_hash(const TType* known, const TType& node) {
    FxHasher h;
    // Adding 1 keeps an absent known type, fed as 0, apart from a type whose hash is 0. A
    // wrap-around can still collide, and recorded() therefore checks for presence itself.
    h.add_u64(known != nullptr ? known->hash() + 1 : 0);
    h.add_u64(node.hash());
    return h.finish();
}

}  // namespace conversion_detail

// Finds what an earlier recording made of the same pair: the type the entry had (null for none)
// and the node's type. Returns null when the pair is new.
template <typename X>
const typename TypeTable<X>::Recording* TypeTable<X>::recorded(const TType* known, const ast::Rc<TType>& node) const {
    if (m_recordings.empty()) return nullptr;
    auto head = m_recording_heads.find(conversion_detail::recording_hash(known, *node));
    if (head == m_recording_heads.end()) return nullptr;
    // Recordings with the same hash form a chain by index, newest first, ended by UINT32_MAX. Each
    // is compared in full, as different pairs can share a hash.
    for (uint32_t i = head->second; i != UINT32_MAX; i = m_recordings[i].next) {
        const KeptRecording& k = m_recordings[i];
        if (k.known.has_value() != (known != nullptr)) continue;
        // The comparison is spared when this address matched before and no entry has been
        // rewritten since. After a rewrite the old type may have been released and another may sit
        // at its address, so the types are compared again.
        if (known != nullptr && !(k.seen.at == known && k.seen.rewrites == m_rewrites)) {
            if (!(*k.known == *known)) continue;
            k.seen.at = known;
            k.seen.rewrites = m_rewrites;
        }
        // A type holding a NaN differs from itself: only its comparison decides.
        if (k.node_box.get() == node.get() && !node->has_nan()) return &k.recording;
        if (k.node == *node) {
            // Keeps the latest box, so that the next meeting under the same annotation is matched
            // by address alone.
            k.node_box = node;
            return &k.recording;
        }
    }
    return nullptr;
}

// Keeps the outcome of a recording for recorded() to find. It does not look for an equal one
// first: the caller comes here only after recorded() found none.
template <typename X>
void TypeTable<X>::remember(const TType* known, const ast::Rc<TType>& node, Recording recording) {
    // With recordings turned off nothing is kept, and each later meeting of the pair joins and
    // converts its types anew.
    if (!type_recordings_kept()) return;
    auto [head, fresh] =
        m_recording_heads.try_emplace(conversion_detail::recording_hash(known, *node), static_cast<uint32_t>(m_recordings.size()));
    // The new recording becomes the head of its chain and points to the former head. If recordings
    // 0, 4 and 7 share a hash, the chain runs 7, 4, 0 and ends. The index is taken before the
    // push, so it is the place the new one will get.
    const uint32_t next = fresh ? UINT32_MAX : head->second;
    if (!fresh) head->second = static_cast<uint32_t>(m_recordings.size());
    // Tells record_node_type() whether the entry already holds this type and need not be written.
    // It is false when there was no known type, since an entry must then be made.
    recording.keeps_known = known != nullptr && *known == *recording.type;
    // The known type is copied by value, because the caller's pointer lasts no longer than the
    // type it points to.
    m_recordings.push_back(KeptRecording{known != nullptr ? std::optional<TType>(*known) : std::nullopt, {}, *node,
                                         node, std::move(recording), next});
}

namespace conversion_detail {

//! `simplify_comprehension` in the seam's shape: a failure keeps the input.
template <typename X>
std::optional<Comprehension<X>> simplify_or_keep(const Comprehension<X>& comprehension) {
    auto simpler = simplify_comprehension<X>(comprehension, {});
    // The error itself is dropped here; comprehension() reads nullopt as a sign to keep the row it
    // built.
    if (!simpler.ok()) return std::nullopt;
    return std::move(simpler).value();
}

}  // namespace conversion_detail

// Returns the setting itself by reference, so assigning through it changes the simplifier for all
// later conversions with the same extension. Assigning null turns simplification off.
template <typename X>
ComprehensionSimplifier<X>& comprehension_simplifier() {
    static ComprehensionSimplifier<X> simplifier = &conversion_detail::simplify_or_keep<X>;
    return simplifier;
}

// Writes each entry of the table as an action that sets type_of(term) to the entry's type term.
// The facts come in the table's own order of entries.
template <typename X>
std::vector<zarnic::Action> collect_typing_facts(const TypeTable<X>& table) {
    std::vector<zarnic::Action> facts;
    facts.reserve(table.size());
    // All the facts share this one span, which points here, as they come from the host program and
    // not from a rule's text.
    const RuleSpan span = RuleSpan::host(__FILE__, __LINE__, 0);
    for (const auto& [t, entry] : table.entries()) {
        // The term goes into the argument list by move: a braced list would copy its whole tree.
        std::vector<zarnic::Expr> args;
        args.push_back(TermCodec<TVExpr<X>>::to_expr(*t.term));
        facts.push_back(zarnic::Action{typename zarnic::Action::Set{span, "type_of", std::move(args),
                                                                    TermCodec<TVType<X>>::to_expr(*entry.type_term)}});
    }
    return facts;
}

template <typename X>
TVExprBox<X> name_tree_to_tv_expr(const NameTree& names) {
    return conversion_detail::name_tree_term<X>(names);
}

template <typename P, typename X>
TVExprBox<X> expression_to_tv_expr(const ast::AstExpr<P>& expr, NamingEnv env, TypeTable<X>* table) {
    // Thirty nested additions, each adding the one below to itself, are 31 distinct nodes but 2^31
    // - 1 when written out. The check refuses such an input before any term is built. Expressions
    // inside recorded types are left to the running count in expr().
    if constexpr (TermExtension<X>::kNodeBudget != 0) {
        // Shared parts are converted once per place that holds them: measure
        // the written-out size first, in time linear in the distinct nodes.
        if (ast::FieldOps<P>::expanded_size_exceeds(expr, TermExtension<X>::kNodeBudget)) {
            TermExtension<X>::over_budget();
        }
    }
    return conversion_detail::ToTerm<P, X>(table).expr(expr, env);
}

// Converts a type on its own. The table matters only for expressions inside the type; the type
// itself gets no entry.
template <typename P, typename X>
TVType<X> type_to_tv_type(const ast::AstType<P>& type, NamingEnv env, TypeTable<X>* table) {
    return conversion_detail::ToTerm<P, X>(table).type(type, env);
}

// `env` must already have the pattern's scope pushed, see pattern().
template <typename P, typename X>
TVExprBox<X> pattern_to_tv_expr(const ast::Pattern<P>& pattern, NamingEnv env, TypeTable<X>* table) {
    return conversion_detail::ToTerm<P, X>(table).pattern(pattern, env);
}

// Nullopt tells the caller that the stream has no comprehension form; no term is made for it in
// that case.
template <typename P, typename X>
std::optional<Comprehension<X>> stream_to_comprehension(const ast::AstExpr<P>& stream, const NamingEnv& env,
                                                        TypeTable<X>* table) {
    return conversion_detail::ToTerm<P, X>(table).comprehension(stream, env);
}

// The caller chooses the names and must have minted them in `env` already. Their shape decides
// whether a product stream is split into its components.
template <typename P, typename X>
std::vector<Condition<X>> stream_conditions(const ast::AstExpr<P>& stream, const NameTree& names,
                                            const NamingEnv& env, TypeTable<X>* table) {
    return conversion_detail::ToTerm<P, X>(table).conditions(stream, names, env);
}

template <typename P, typename X>
void convert_argument_list(const std::vector<ast::ExprBox<P>>& exprs, const NamingEnv& env, TypeTable<X>* table,
                           std::vector<TVExprBox<X>>& out) {
    // One converter serves the whole list, so the node count runs on from one expression to the
    // next. With a bound of 100 and no table, lists of 60 and 50 nodes go over at the 41st node of
    // the second. Terms already in `out` are kept, and the new ones follow in order.
    conversion_detail::ToTerm<P, X> convert(table);
    out.reserve(out.size() + exprs.size());
    for (const auto& e : exprs) out.push_back(convert.expr(e->inner, env));
}

// Expanded once for each pair of phase and extension, in a source file where TermExtension<X> is
// complete, because the templates above read its constants at compile time.
#define TOVELIN_TO_TERM_INSTANTIATE(P, X)                                                                    \
    template TVExprBox<X> expression_to_tv_expr<P, X>(const ast::AstExpr<P>&, NamingEnv, TypeTable<X>*);     \
    template TVType<X> type_to_tv_type<P, X>(const ast::AstType<P>&, NamingEnv, TypeTable<X>*);             \
    template TVExprBox<X> pattern_to_tv_expr<P, X>(const ast::Pattern<P>&, NamingEnv, TypeTable<X>*);        \
    template std::optional<Comprehension<X>> stream_to_comprehension<P, X>(const ast::AstExpr<P>&,          \
                                                                          const NamingEnv&, TypeTable<X>*);  \
    template void convert_argument_list<P, X>(const std::vector<ast::ExprBox<P>>&, const NamingEnv&,        \
                                              TypeTable<X>*, std::vector<TVExprBox<X>>&);                   \
    template std::vector<Condition<X>> stream_conditions<P, X>(const ast::AstExpr<P>&, const NameTree&,     \
                                                               const NamingEnv&, TypeTable<X>*);
// Holds what depends on the extension alone. It is kept apart from the macro above because an
// extension used with two phases would otherwise instantiate these twice.
#define TOVELIN_TYPE_TABLE_INSTANTIATE(X)                                   \
    template class TypeTable<X>;                                            \
    template ComprehensionSimplifier<X>& comprehension_simplifier<X>();     \
    template std::vector<zarnic::Action> collect_typing_facts<X>(const TypeTable<X>&); \
    template TVExprBox<X> name_tree_to_tv_expr<X>(const NameTree&);

}  // namespace tovelin::engine
