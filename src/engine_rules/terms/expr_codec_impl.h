// engine_rules/terms/expr_codec_impl.h - the bodies of the expression and type
// codecs.
//
// Included only by the files that instantiate them for an extension
// (engine_rules/terms/expr_codec.cpp, latex/term_codec.cpp); everyone else
// includes expr_codec.h and links against those instances.
//
// Every codec works field by field through the records' `fields()`, so one
// overload per kind of field serves all variants: a sub-expression (a box), a
// list of sub-expressions, of conditions or of pairs, and every other field,
// which its own codec writes and reads.
#pragma once

#include <algorithm>
#include <deque>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include <absl/container/inlined_vector.h>
#include <absl/hash/hash.h>

#include "common/flat_hash.h"
#include "common/visit.h"

#include "common/internal_error.h"
#include "common/stack_room.h"
#include "engine_rules/finite_float/finite_float_sort.h"
#include "engine_rules/terms/expr_codec.h"
#include "engine_rules/terms/rule_expr.h"
#include "engine_rules/terms/term_codec_impl.h"
#include "engine_rules/terms/term_heads.h"
#include "engine_rules/variable_names.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::engine {

namespace expr_codec_detail {

using Error = ZarnicConversionError;

//! The variant `V` holding a value-initialised alternative `index`.
template <typename V, size_t... I>
V make_alternative(size_t index, std::index_sequence<I...>) {
    using Make = V (*)();
    static constexpr Make kMake[] = {+[]() -> V { return V(std::in_place_index<I>); }...};
    return kMake[index]();
}
template <typename V>
V make_alternative(size_t index) {
    return make_alternative<V>(index, std::make_index_sequence<std::variant_size_v<V>>{});
}

//! Calls `f` on the element `index` of a tuple of references.
template <typename Tuple, typename F>
void with_element(const Tuple& t, size_t index, F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((I == index ? (f(std::get<I>(t)), true) : false) || ...);
    }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

//! A list element that the cons and vector walks hand over undecoded: the
//! expression decoder decodes it itself, on its own stack.
template <typename T>
struct TermRef {
    zarnic::TermId id = 0;
};

//! A call of `heads`' variant `index`, with the table's span.
inline zarnic::Expr head_call(const TermHeads& heads, size_t index, std::vector<zarnic::Expr> args) {
    return zarnic::Expr::call(heads.span, heads.heads[index], std::move(args));
}

//! An optional value: (<none>), or (<some> v) with v written by `encode`.
template <typename T, typename Encode>
zarnic::Expr encode_option(const TermHeads& heads, const std::optional<T>& value, Encode&& encode) {
    if (!value) return zarnic::core::expr_call(heads.heads[0], {});
    std::vector<zarnic::Expr> args;
    args.push_back(encode(*value));
    return zarnic::core::expr_call(heads.heads[1], std::move(args));
}
template <typename T>
zarnic::Expr encode_option(const TermHeads& heads, const std::optional<T>& value) {
    return encode_option(heads, value, [](const T& v) { return to_expr(v); });
}

}  // namespace expr_codec_detail

template <typename T>
struct ListSort<expr_codec_detail::TermRef<T>> : ListSort<T> {};

template <typename T>
struct TermCodec<expr_codec_detail::TermRef<T>> {
    static Result<expr_codec_detail::TermRef<T>, ZarnicConversionError> from_term(const zarnic::TermDag&,
                                                                                    zarnic::TermId term) {
        return expr_codec_detail::TermRef<T>{term};
    }
};

namespace expr_codec_detail {

// ---------------------------------------------------------------------------
// Expressions, conditions and pairs.

//! The encoder of expressions, conditions, pairs, types and dimensions. With
//! `open` set, every `Var` node whose variable is in that set is written as the
//! variable's rule variable, wherever it sits: inside conditions, pairs, type
//! hints and signatures, and inside the expressions that types hold.
template <typename X>
struct ExprCodec {
    using E = TVExpr<X>;
    using Box = TVExprBox<X>;
    using Node = typename E::Node;
    using Cond = Condition<X>;
    using CondNode = decltype(Cond::node);
    using Pair = TVExprPair<X>;
    using Type = TVType<X>;
    using TypeBox = TVTypeBox<X>;
    using Dim = ArrayDim<X>;

    //! The variables to leave open; none for the ordinary encoding.
    const RuleVarSet* open = nullptr;

    // -- Expressions. A walk in post-order lists every expression node after
    // its sub-expressions (those inside conditions and pairs included); the
    // nodes are then built in that order, each taking the encodings of its
    // sub-expressions from the top of a stack of results.

    //! Calls `f` on every direct sub-expression of a record, in field order.
    template <typename F>
    static void each_child(const Box& field, F& f) {
        f(*field);
    }
    template <typename F>
    static void each_child(const std::vector<Box>& field, F& f) {
        for (const Box& b : field) f(*b);
    }
    template <typename F>
    static void each_child(const std::vector<Cond>& field, F& f) {
        for (const Cond& c : field) {
            std::visit([&](const auto& v) { std::apply([&](const auto&... x) { (each_child(x, f), ...); }, v.fields()); },
                       c.node);
        }
    }
    template <typename F>
    static void each_child(const std::vector<Pair>& field, F& f) {
        for (const Pair& p : field) {
            f(*p.key);
            f(*p.value);
        }
    }
    template <typename T, typename F>
    static void each_child(const T&, F&) {}

    template <typename F>
    static void each_child_of(const E& e, F&& f) {
        std::visit([&](const auto& v) { std::apply([&](const auto&... x) { (each_child(x, f), ...); }, v.fields()); },
                   e.node());
    }

    //! The encodings of the sub-expressions of the node being built, taken in order.
    struct Encoded {
        std::vector<zarnic::Expr>& results;
        size_t next;
        zarnic::Expr take() { return std::move(results[next++]); }
        std::vector<zarnic::Expr> take(size_t n) {
            std::vector<zarnic::Expr> out(std::make_move_iterator(results.begin() + static_cast<ptrdiff_t>(next)),
                                          std::make_move_iterator(results.begin() + static_cast<ptrdiff_t>(next + n)));
            next += n;
            return out;
        }
    };

    template <typename T>
    static zarnic::Expr list_of(std::vector<zarnic::Expr> items) {
        return slice_to_expr(ListSort<T>::name, ListSort<T>::representation, std::move(items));
    }

    zarnic::Expr encode_field(const Box&, Encoded& in) const { return in.take(); }
    zarnic::Expr encode_field(const std::vector<Box>& field, Encoded& in) const {
        return list_of<E>(in.take(field.size()));
    }
    zarnic::Expr encode_field(const std::vector<Cond>& field, Encoded& in) const {
        std::vector<zarnic::Expr> items;
        items.reserve(field.size());
        for (const Cond& c : field) items.push_back(encode_condition(c, in));
        return list_of<Cond>(std::move(items));
    }
    zarnic::Expr encode_field(const std::vector<Pair>& field, Encoded& in) const {
        std::vector<zarnic::Expr> items;
        items.reserve(field.size());
        for (const Pair& p : field) items.push_back(encode_pair(p, in));
        return list_of<Pair>(std::move(items));
    }
    zarnic::Expr encode_field(const TypeBox& field, Encoded&) const { return encode_type(*field); }
    zarnic::Expr encode_field(const OptionalTVType<X>& field, Encoded&) const { return encode_hint(field); }
    template <typename T>
    zarnic::Expr encode_field(const T& field, Encoded&) const {
        return TermCodec<T>::to_expr(field);
    }

    template <typename Record>
    zarnic::Expr encode_record(const TermHeads& heads, size_t index, const Record& r, Encoded& in) const {
        std::vector<zarnic::Expr> args;
        auto fields = r.fields();
        args.reserve(std::tuple_size_v<decltype(fields)>);
        // The comma fold runs left to right, so the fields take their encodings in order.
        std::apply([&](const auto&... x) { (args.push_back(encode_field(x, in)), ...); }, fields);
        return head_call(heads, index, std::move(args));
    }
    zarnic::Expr encode_condition(const Cond& c, Encoded& in) const {
        return std::visit(
            [&](const auto& v) { return encode_record(term_heads(TermHeadsOf::Condition), c.node.index(), v, in); },
            c.node);
    }
    zarnic::Expr encode_pair(const Pair& p, Encoded& in) const {
        return encode_record(term_heads(TermHeadsOf::TVExprPair), 0, p, in);
    }

    //! A condition or pair: its sub-expressions, then the record.
    template <typename Record, typename Build>
    zarnic::Expr encode_around(const Record& r, Build&& build) const {
        std::vector<zarnic::Expr> results;
        auto encode = [&](const E& c) { results.push_back(encode_expr(c)); };
        std::apply([&](const auto&... x) { (each_child(x, encode), ...); }, r.fields());
        Encoded in{results, 0};
        return build(in);
    }
    zarnic::Expr encode_condition(const Cond& c) const {
        return std::visit(
            [&](const auto& v) { return encode_around(v, [&](Encoded& in) { return encode_condition(c, in); }); },
            c.node);
    }
    zarnic::Expr encode_pair(const Pair& p) const {
        return encode_around(p, [&](Encoded& in) { return encode_pair(p, in); });
    }

    //! The rule variable of a `Var` node whose variable is open.
    std::optional<zarnic::Expr> open_variable(const E& e) const {
        if (open == nullptr) return std::nullopt;
        const auto* v = e.template get_if<typename E::Var>();
        if (v == nullptr || !open->contains(v->var)) return std::nullopt;
        return zarnic::core::expr_var(rule_var_name(v->var).str());
    }

    zarnic::Expr encode_expr(const E& e) const {
        struct Entry {
            const E* node;
            uint32_t children;
            bool expanded;
        };
        std::vector<Entry> stack{{&e, 0, false}};
        std::vector<std::pair<const E*, uint32_t>> order;
        while (!stack.empty()) {
            Entry top = stack.back();
            stack.pop_back();
            if (top.expanded) {
                order.emplace_back(top.node, top.children);
                continue;
            }
            const size_t entry = stack.size();
            stack.push_back({top.node, 0, true});
            uint32_t count = 0;
            each_child_of(*top.node, [&](const E& c) {
                stack.push_back({&c, 0, false});
                ++count;
            });
            stack[entry].children = count;
            std::reverse(stack.begin() + static_cast<ptrdiff_t>(entry + 1), stack.end());
        }
        std::vector<zarnic::Expr> results;
        for (const auto& [node, children] : order) {
            const size_t base = results.size() - children;
            Encoded in{results, base};
            std::optional<zarnic::Expr> variable = open_variable(*node);
            zarnic::Expr built = variable ? std::move(*variable)
                                          : std::visit(
                                                [&](const auto& v) {
                                                    return encode_record(term_heads(TermHeadsOf::TVExpr),
                                                                         node->node().index(), v, in);
                                                },
                                                node->node());
            results.resize(base);
            results.push_back(std::move(built));
        }
        return std::move(results.back());
    }

    // -- Types and dimensions: records that nest through their own fields.
    // Each level moves to a fresh stack segment when the current one runs low.

    zarnic::Expr type_field(const Box& field) const { return encode_expr(*field); }
    zarnic::Expr type_field(const TypeBox& field) const { return encode_type(*field); }
    zarnic::Expr type_field(const std::vector<TypeBox>& field) const {
        return slice_to_expr(ListSort<Type>::name, ListSort<Type>::representation, std::span<const TypeBox>(field),
                             [&](const TypeBox& t) { return encode_type(*t); });
    }
    zarnic::Expr type_field(const std::vector<Dim>& field) const {
        return slice_to_expr(ListSort<Dim>::name, ListSort<Dim>::representation, std::span<const Dim>(field),
                             [&](const Dim& d) { return encode_dim(d); });
    }
    template <typename T>
    zarnic::Expr type_field(const T& field) const {
        return TermCodec<T>::to_expr(field);
    }

    template <typename Value>
    zarnic::Expr encode_type_record(const TermHeads& heads, const Value& value) const {
        return std::visit(
            [&](const auto& v) {
                std::vector<zarnic::Expr> args;
                auto fields = v.fields();
                args.reserve(std::tuple_size_v<decltype(fields)>);
                std::apply([&](const auto&... x) { (args.push_back(type_field(x)), ...); }, fields);
                return head_call(heads, value.index(), std::move(args));
            },
            value);
    }
    zarnic::Expr encode_type(const Type& t) const {
        return with_stack_room([&] { return encode_type_record(term_heads(TermHeadsOf::TVType), t.node); });
    }
    zarnic::Expr encode_dim(const Dim& d) const { return encode_type_record(term_heads(TermHeadsOf::ArrayDim), d.dim); }
    zarnic::Expr encode_hint(const OptionalTVType<X>& hint) const {
        return encode_option(term_heads(TermHeadsOf::OptionalTVType), hint,
                             [&](const TypeBox& t) { return encode_type(*t); });
    }
};

//! Decodes expressions, conditions and pairs with a stack of frames, one per
//! record being decoded, in the order a recursive decoder would: a record's
//! head and arity are checked when it is reached, then its fields are decoded
//! first to last, each sub-expression completely before the next field. A
//! term decoded once is not decoded again: later parents share its box.
template <typename X>
class ExprDecoder {
public:
    using E = TVExpr<X>;
    using Box = TVExprBox<X>;
    using Node = typename E::Node;
    using Cond = Condition<X>;
    using CondNode = decltype(Cond::node);
    using Pair = TVExprPair<X>;
    enum class Kind : uint8_t { Expr, Cond, Pair };

    explicit ExprDecoder(const zarnic::TermDag& dag) : m_dag(dag) {}

    //! Decodes `term` as a `kind` into `*out` (a Box, Cond or Pair). A failed
    //! decoding leaves no frame behind: the decoder can decode again, the
    //! terms it finished before kept.
    std::optional<Error> decode(Kind kind, zarnic::TermId term, void* out) {
        std::optional<Error> e = walk(kind, term, out);
        if (e) m_frames.clear();
        return e;
    }

private:
    std::optional<Error> walk(Kind kind, zarnic::TermId term, void* out) {
        if (auto e = open(kind, term, out)) return e;
        while (!m_frames.empty()) {
            Frame& f = m_frames.back();
            std::optional<Want> want;
            if (auto e = advance(f, want)) return e;
            if (want) {
                if (auto e = open(want->kind, want->term, want->out)) return e;
                continue;
            }
            finish(f);
            m_frames.pop_back();
        }
        return std::nullopt;
    }

private:
    struct Want {
        Kind kind;
        zarnic::TermId term;
        void* out;
    };
    struct Frame {
        Kind kind;
        zarnic::TermId term;
        std::span<const zarnic::TermId> children;
        std::variant<Node, CondNode, Pair> value;
        void* out;
        //! The field being decoded; within a list field, the next element.
        size_t field = 0;
        size_t element = 0;
        bool list_open = false;
        std::vector<zarnic::TermId> elements;
        //! What ended the walk of a cons list, reported after its elements.
        std::optional<Error> list_end;
    };

    const zarnic::TermDag& m_dag;
    std::deque<Frame> m_frames;  // a deque: the fields that children fill stay in place
    FlatHashMap<zarnic::TermId, Box> m_decoded;

    std::optional<Error> open(Kind kind, zarnic::TermId term, void* out) {
        switch (kind) {
            case Kind::Expr: {
                if (auto it = m_decoded.find(term); it != m_decoded.end()) {
                    *static_cast<Box*>(out) = it->second;
                    return std::nullopt;
                }
                auto variant = match_head(term_heads(TermHeadsOf::TVExpr), m_dag, term);
                if (!variant.ok()) return std::move(variant).error();
                push(kind, term, make_alternative<Node>(*variant), out);
                return std::nullopt;
            }
            case Kind::Cond: {
                auto variant = match_head(term_heads(TermHeadsOf::Condition), m_dag, term);
                if (!variant.ok()) return std::move(variant).error();
                push(kind, term, make_alternative<CondNode>(*variant), out);
                return std::nullopt;
            }
            case Kind::Pair: {
                auto variant = match_head(term_heads(TermHeadsOf::TVExprPair), m_dag, term);
                if (!variant.ok()) return std::move(variant).error();
                push(kind, term, Pair{}, out);
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    template <typename V>
    void push(Kind kind, zarnic::TermId term, V value, void* out) {
        Frame& f = m_frames.emplace_back();
        f.kind = kind;
        f.term = term;
        f.children = m_dag.children(term);
        f.value = std::move(value);
        f.out = out;
    }

    void finish(Frame& f) {
        switch (f.kind) {
            case Kind::Expr: {
                Box box(E(std::move(std::get<Node>(f.value))));
                m_decoded.emplace(f.term, box);
                *static_cast<Box*>(f.out) = std::move(box);
                break;
            }
            case Kind::Cond: *static_cast<Cond*>(f.out) = Cond{std::move(std::get<CondNode>(f.value))}; break;
            case Kind::Pair: *static_cast<Pair*>(f.out) = std::move(std::get<Pair>(f.value)); break;
        }
    }

    //! Decodes fields until one needs a record decoded first (`want`), the
    //! record is complete (nothing set) or a field fails.
    std::optional<Error> advance(Frame& f, std::optional<Want>& want) {
        return std::visit(
            [&](auto& value) -> std::optional<Error> {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Pair>) {
                    return advance_fields(f, value.fields(), want);
                } else {
                    return std::visit([&](auto& v) { return advance_fields(f, v.fields(), want); }, value);
                }
            },
            f.value);
    }

    template <typename Tuple>
    std::optional<Error> advance_fields(Frame& f, const Tuple& fields, std::optional<Want>& want) {
        while (f.field < std::tuple_size_v<Tuple>) {
            std::optional<Error> error;
            bool done = false;
            with_element(fields, f.field, [&](auto& field) { done = step(f, field, f.children[f.field], want, error); });
            if (error) return error;
            if (!done) return std::nullopt;
            ++f.field;
            f.element = 0;
            f.list_open = false;
            f.elements.clear();
            f.list_end.reset();
        }
        return std::nullopt;
    }

    //! One step on a field: true when the field is complete; otherwise either
    //! `want` names a record to decode first or `error` is set.
    bool step(Frame& f, Box& field, zarnic::TermId child, std::optional<Want>& want, std::optional<Error>&) {
        if (f.element > 0) return true;
        f.element = 1;
        want = Want{Kind::Expr, child, &field};
        return false;
    }
    bool step(Frame& f, std::vector<Box>& field, zarnic::TermId child, std::optional<Want>& want,
              std::optional<Error>& error) {
        if (!f.list_open) open_cons_list<E>(f, child);
        return step_elements(f, field, Kind::Expr, want, error);
    }
    bool step(Frame& f, std::vector<Cond>& field, zarnic::TermId child, std::optional<Want>& want,
              std::optional<Error>& error) {
        if (!f.list_open) open_cons_list<Cond>(f, child);
        return step_elements(f, field, Kind::Cond, want, error);
    }
    bool step(Frame& f, std::vector<Pair>& field, zarnic::TermId child, std::optional<Want>& want,
              std::optional<Error>& error) {
        if (!f.list_open) {
            f.list_open = true;
            auto ids = vec_of_from_term<TermRef<Pair>>(m_dag, child);
            if (!ids.ok()) {
                error = std::move(ids).error();
                return false;
            }
            for (const TermRef<Pair>& r : *ids) f.elements.push_back(r.id);
        }
        return step_elements(f, field, Kind::Pair, want, error);
    }
    template <typename T>
    bool step(Frame&, T& field, zarnic::TermId child, std::optional<Want>&, std::optional<Error>& error) {
        auto value = TermCodec<T>::from_term(m_dag, child);
        if (!value.ok()) {
            error = std::move(value).error();
            return false;
        }
        field = std::move(value).value();
        return true;
    }

    //! Walks the chain of a cons list; the elements are decoded afterwards,
    //! each in turn, and what ended the chain badly is reported after them.
    template <typename T>
    void open_cons_list(Frame& f, zarnic::TermId list) {
        f.list_open = true;
        constexpr ConsNames names = *ListSort<T>::representation;
        auto push = [&f](TermRef<T>&& r) { f.elements.push_back(r.id); };
        auto walked = detail::walk_cons_list<TermRef<T>>(names.nil, names.cons, m_dag, list, push);
        if (!walked.ok()) f.list_end = std::move(walked).error();
    }

    template <typename T>
    bool step_elements(Frame& f, std::vector<T>& field, Kind kind, std::optional<Want>& want,
                       std::optional<Error>& error) {
        if (field.size() != f.elements.size()) field.resize(f.elements.size());
        if (f.element < f.elements.size()) {
            want = Want{kind, f.elements[f.element], &field[f.element]};
            ++f.element;
            return false;
        }
        if (f.list_end) {
            error = std::move(f.list_end);
            return false;
        }
        return true;
    }
};

// ---------------------------------------------------------------------------
// Types and dimensions: records that nest through their own fields. Each
// level of a type moves to a fresh stack segment when the current one runs low.

template <typename Value>
Result<Value, Error> decode_variant_record(const TermHeads& heads, const zarnic::TermDag& dag, zarnic::TermId term) {
    auto variant = match_head(heads, dag, term);
    if (!variant.ok()) return Err(std::move(variant).error());
    Value value = make_alternative<Value>(*variant);
    const std::span<const zarnic::TermId> children = dag.children(term);
    std::optional<Error> error;
    std::visit(
        [&](auto& v) {
            size_t i = 0;
            auto decode = [&](auto& field) {
                auto r = from_term<std::decay_t<decltype(field)>>(dag, children[i++]);
                if (!r.ok()) {
                    error = std::move(r).error();
                    return false;
                }
                field = std::move(r).value();
                return true;
            };
            // `&&` stops at the first field that fails.
            std::apply([&](auto&... x) { (void)(decode(x) && ...); }, v.fields());
        },
        value);
    if (error) return Err(std::move(*error));
    return value;
}

//! An optional value: (<none>) or (<some> v). Every other shape, either head
//! with another number of children included, is an unexpected term.
template <typename T>
Result<std::optional<T>, Error> decode_option(const TermHeads& heads, const zarnic::TermDag& dag,
                                               zarnic::TermId term) {
    if (dag.kind(term) == zarnic::TermDag::Kind::App) {
        const std::string_view head = dag.name(term);
        const std::span<const zarnic::TermId> children = dag.children(term);
        if (head == heads.heads[0] && children.empty()) return std::optional<T>();
        if (head == heads.heads[1] && children.size() == 1) {
            auto value = from_term<T>(dag, children[0]);
            if (!value.ok()) return Err(std::move(value).error());
            return std::optional<T>(std::move(value).value());
        }
    }
    return Err(unexpected_term(heads.expected, dag, term));
}


//! The `kind` of value that `term` decodes to, or the first error.
template <typename X, typename T>
Result<T, ZarnicConversionError> decode_as(typename ExprDecoder<X>::Kind kind, const zarnic::TermDag& dag,
                                           zarnic::TermId term) {
    T out;
    if (auto e = ExprDecoder<X>(dag).decode(kind, term, &out)) return Err(std::move(*e));
    return out;
}

}  // namespace expr_codec_detail

// ---------------------------------------------------------------------------
// The codecs.

template <typename X>
zarnic::Expr TermCodec<TVExpr<X>>::to_expr(const TVExpr<X>& value) {
    return expr_codec_detail::ExprCodec<X>{}.encode_expr(value);
}

template <typename X>
Result<TVExprBox<X>, ZarnicConversionError> TermCodec<TVExpr<X>>::boxed_from_term(const zarnic::TermDag& dag,
                                                                                    zarnic::TermId term) {
    return StoredExprDecoder<X>(dag).decode(term);
}

template <typename X>
StoredExprDecoder<X>::StoredExprDecoder(const zarnic::TermDag& dag)
    : m_dag(dag), m_decoder(std::make_unique<expr_codec_detail::ExprDecoder<X>>(dag)) {}

template <typename X>
StoredExprDecoder<X>::~StoredExprDecoder() = default;

template <typename X>
Result<TVExprBox<X>, ZarnicConversionError> StoredExprDecoder<X>::decode(zarnic::TermId term) {
    TVExprBox<X> out;
    if (auto e = m_decoder->decode(expr_codec_detail::ExprDecoder<X>::Kind::Expr, term, &out)) return Err(std::move(*e));
    return out;
}

template <typename X>
Result<std::vector<TVExprBox<X>>, ZarnicConversionError> StoredExprDecoder<X>::decode_list(zarnic::TermId list) {
    constexpr ConsNames names = *ListSort<TVExpr<X>>::representation;
    // The elements gather in the decoder's own array, which keeps its room
    // from list to list; the list returned is allocated once, at its size.
    m_list.clear();
    auto push = [this](TVExprBox<X>&& e) { m_list.push_back(std::move(e)); };
    auto walked = detail::walk_cons_list_with<TVExprBox<X>>(
        names.nil, names.cons, m_dag, list, [&](zarnic::TermId e) { return decode(e); }, push);
    if (!walked.ok()) {
        m_list.clear();
        return Err(std::move(walked).error());
    }
    std::vector<TVExprBox<X>> elements(std::make_move_iterator(m_list.begin()), std::make_move_iterator(m_list.end()));
    m_list.clear();
    return elements;
}

template <typename X>
Result<TVExpr<X>, ZarnicConversionError> TermCodec<TVExpr<X>>::from_term(const zarnic::TermDag& dag,
                                                                         zarnic::TermId term) {
    auto box = boxed_from_term(dag, term);
    if (!box.ok()) return Err(std::move(box).error());
    return TVExpr<X>(**box);
}

template <typename X>
zarnic::Expr TermCodec<Condition<X>>::to_expr(const Condition<X>& value) {
    return expr_codec_detail::ExprCodec<X>{}.encode_condition(value);
}

template <typename X>
Result<Condition<X>, ZarnicConversionError> TermCodec<Condition<X>>::from_term(const zarnic::TermDag& dag,
                                                                               zarnic::TermId term) {
    return expr_codec_detail::decode_as<X, Condition<X>>(expr_codec_detail::ExprDecoder<X>::Kind::Cond, dag, term);
}

template <typename X>
zarnic::Expr TermCodec<TVExprPair<X>>::to_expr(const TVExprPair<X>& value) {
    return expr_codec_detail::ExprCodec<X>{}.encode_pair(value);
}

template <typename X>
Result<TVExprPair<X>, ZarnicConversionError> TermCodec<TVExprPair<X>>::from_term(const zarnic::TermDag& dag,
                                                                                 zarnic::TermId term) {
    return expr_codec_detail::decode_as<X, TVExprPair<X>>(expr_codec_detail::ExprDecoder<X>::Kind::Pair, dag, term);
}

template <typename X>
zarnic::Expr TermCodec<TVType<X>>::to_expr(const TVType<X>& value) {
    return expr_codec_detail::ExprCodec<X>{}.encode_type(value);
}

template <typename X>
Result<TVType<X>, ZarnicConversionError> TermCodec<TVType<X>>::from_term(const zarnic::TermDag& dag,
                                                                         zarnic::TermId term) {
    return with_stack_room([&]() -> Result<TVType<X>, ZarnicConversionError> {
        using Node = decltype(TVType<X>::node);
        auto node = expr_codec_detail::decode_variant_record<Node>(term_heads(TermHeadsOf::TVType), dag, term);
        if (!node.ok()) return Err(std::move(node).error());
        return TVType<X>{std::move(node).value()};
    });
}

template <typename X>
zarnic::Expr TermCodec<ArrayDim<X>>::to_expr(const ArrayDim<X>& value) {
    return expr_codec_detail::ExprCodec<X>{}.encode_dim(value);
}

template <typename X>
Result<ArrayDim<X>, ZarnicConversionError> TermCodec<ArrayDim<X>>::from_term(const zarnic::TermDag& dag,
                                                                             zarnic::TermId term) {
    using Dim = decltype(ArrayDim<X>::dim);
    auto dim = expr_codec_detail::decode_variant_record<Dim>(term_heads(TermHeadsOf::ArrayDim), dag, term);
    if (!dim.ok()) return Err(std::move(dim).error());
    return ArrayDim<X>{std::move(dim).value()};
}

template <typename X>
zarnic::Expr TermCodec<OptionalTVType<X>>::to_expr(const OptionalTVType<X>& value) {
    return expr_codec_detail::ExprCodec<X>{}.encode_hint(value);
}

template <typename X>
Result<OptionalTVType<X>, ZarnicConversionError> TermCodec<OptionalTVType<X>>::from_term(const zarnic::TermDag& dag,
                                                                                         zarnic::TermId term) {
    return expr_codec_detail::decode_option<TVTypeBox<X>>(term_heads(TermHeadsOf::OptionalTVType), dag, term);
}

template <typename X>
zarnic::Expr array_dims_to_expr(ExprOr<std::vector<ArrayDim<X>>> dims) {
    return std::move(dims).into_expr();
}

// ---------------------------------------------------------------------------
// The rule form: the same encoders with the open variables handed down.

template <typename X>
zarnic::Expr to_rule_expr(const TVExpr<X>& value, const RuleVarSet& open) {
    return expr_codec_detail::ExprCodec<X>{&open}.encode_expr(value);
}

template <typename X>
zarnic::Expr to_rule_expr(const Condition<X>& value, const RuleVarSet& open) {
    return expr_codec_detail::ExprCodec<X>{&open}.encode_condition(value);
}

template <typename X>
zarnic::Expr to_rule_expr(const TVExprPair<X>& value, const RuleVarSet& open) {
    return expr_codec_detail::ExprCodec<X>{&open}.encode_pair(value);
}

template <typename X>
zarnic::Expr to_rule_expr(const TVType<X>& value, const RuleVarSet& open) {
    return expr_codec_detail::ExprCodec<X>{&open}.encode_type(value);
}

template <typename X>
std::optional<zarnic::Expr> to_rule_expr(const ArrayDim<X>& value, const RuleVarSet& open) {
    if (std::holds_alternative<typename ArrayDim<X>::InferredFromData>(value.dim)) return std::nullopt;
    return expr_codec_detail::ExprCodec<X>{&open}.encode_dim(value);
}

template <typename X>
zarnic::TermId StoredExprEncoder<X>::encode(const TVExprBox<X>& box) {
    using E = TVExpr<X>;
    using Codec = expr_codec_detail::ExprCodec<X>;
    const Place top = place(box.get());
    if (std::optional<zarnic::TermId> known = done(top)) return *known;
    m_held.push_back(box);
    // Post order over the nodes not met before; a node is written once its
    // children's terms are known, as a call whose sub-expressions are
    // variables named by their positions, which stand for those terms.
    const RuleSpan& span = m_batch.span();
    std::vector<zarnic::Expr> holes;
    m_stack.clear();
    m_stack.emplace_back(top, false);
    while (!m_stack.empty()) {
        auto [at, expanded] = m_stack.back();
        const E* node = at.node;
        if (!expanded) {
            // A node pushed twice (a child met twice) may be written by then.
            // An expanded node never is: only its descendants stand above it.
            if (done(at)) {
                m_stack.pop_back();
                continue;
            }
            m_stack.back().second = true;
            Codec::each_child_of(*node, [&](const E& c) {
                const Place child = place(&c);
                if (!done(child)) m_stack.emplace_back(child, false);
            });
            continue;
        }
        m_stack.pop_back();
        const bool leaf = shared_leaf(*node);
        if (leaf) {
            if (auto known = m_leaves.find(node); known != m_leaves.end()) {
                mark_done(at, known->second);
                continue;
            }
        }
        m_children.clear();
        Codec::each_child_of(*node, [&](const E& c) {
            std::optional<zarnic::TermId> child = done(place(&c));
            if (!child) throw InternalError("an expression node encoded before its children");
            m_children.push_back(*child);
        });
        const zarnic::TermId id = std::visit(
            [&](const auto& v) {
                using Record = std::decay_t<decltype(v)>;
                if constexpr (stored_directly<Record>()) {
                    return store_record(node->node().index(), v);
                } else {
                    // Conditions and pairs take their sub-expressions from inside
                    // their own records: the node is written out, its children
                    // standing as variables named by their positions.
                    holes.clear();
                    for (size_t i = 0; i < m_children.size(); ++i) holes.push_back(zarnic::Expr::var(span, std::to_string(i)));
                    typename Codec::Encoded in{holes, 0};
                    const zarnic::Expr written =
                        Codec{}.encode_record(term_heads(TermHeadsOf::TVExpr), node->node().index(), v, in);
                    return m_batch.expr(written, [&](std::string_view name) -> std::optional<zarnic::TermId> {
                        size_t index = 0;
                        for (char c : name) {
                            if (c < '0' || c > '9') return std::nullopt;
                            index = 10 * index + static_cast<size_t>(c - '0');
                        }
                        if (name.empty() || index >= m_children.size()) return std::nullopt;
                        return m_children[index];
                    });
                }
            },
            node->node());
        mark_done(at, id);
        if (leaf) m_leaves.emplace(node, id);
    }
    return *done(top);
}

namespace expr_codec_detail {

template <typename T>
struct IsCondOrPairList : std::false_type {};
template <typename X>
struct IsCondOrPairList<std::vector<Condition<X>>> : std::true_type {};
template <typename X>
struct IsCondOrPairList<std::vector<TVExprPair<X>>> : std::true_type {};

//! A field whose every value is written alike: a box of an empty payload.
template <typename T>
struct IsConstantField : std::false_type {};
template <typename T>
struct IsConstantField<ast::Rc<T>> : std::bool_constant<std::is_empty_v<T>> {};

}  // namespace expr_codec_detail

template <typename X>
template <typename Record>
constexpr bool StoredExprEncoder<X>::stored_directly() {
    using Fields = decltype(std::declval<const Record&>().fields());
    return []<size_t... I>(std::index_sequence<I...>) {
        return (!expr_codec_detail::IsCondOrPairList<std::decay_t<std::tuple_element_t<I, Fields>>>::value && ...);
    }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

template <typename X>
template <typename Record>
zarnic::TermId StoredExprEncoder<X>::store_record(size_t index, const Record& r) {
    auto fields = r.fields();
    std::array<zarnic::TermId, std::tuple_size_v<decltype(fields)>> args{};
    size_t next = 0;  // the next child's term
    size_t k = 0;
    // The comma fold runs left to right, so the fields take their children in order.
    std::apply([&](const auto&... x) { ((args[k] = store_field(index, k, x, next), ++k), ...); }, fields);
    if (m_heads.size() <= index) m_heads.resize(index + 1);
    if (!m_heads[index]) m_heads[index] = m_batch.head(term_heads(TermHeadsOf::TVExpr).heads[index]);
    return m_batch.app(*m_heads[index], args);
}

template <typename X>
template <typename T>
zarnic::TermId StoredExprEncoder<X>::store_field(size_t index, size_t position, const T& field, size_t& next) {
    using List = ListSort<zarnic::Expr>;
    if constexpr (std::is_same_v<T, TVExprBox<X>>) {
        return m_children[next++];
    } else if constexpr (std::is_same_v<T, std::vector<TVExprBox<X>>>) {
        // Every list ends in the one nil term.
        if (!m_empty_list) m_empty_list = m_batch.app(m_batch.head(List::representation->nil), {});
        if (!m_cons) m_cons = m_batch.head(List::representation->cons);
        zarnic::TermId list = *m_empty_list;
        for (size_t i = field.size(); i-- > 0;) {
            const std::array<zarnic::TermId, 2> cell{m_children[next + i], list};
            list = m_batch.app(*m_cons, cell);
        }
        next += field.size();
        return list;
    } else if constexpr (std::is_same_v<T, F64WithFinF64Ops>) {
        // A number is written straight into the store, as its codec writes it:
        // (f64_with_fin_f64_ops <float literal>).
        if (!m_float_head) m_float_head = m_batch.head(kF64WithFinF64OpsConstructor);
        const zarnic::TermId literal = m_batch.lit(zarnic::Literal::floating(field.value));
        return m_batch.app(*m_float_head, std::span<const zarnic::TermId>(&literal, 1));
    } else {
        // Fields without sub-expressions: an operator or an empty payload is
        // written once per place it may take in a node; anything else (a
        // number, a name, a type) by its codec each time.
        std::vector<zarnic::Expr> none;
        typename expr_codec_detail::ExprCodec<X>::Encoded in{none, 0};
        auto written = [&] { return m_batch.expr(expr_codec_detail::ExprCodec<X>{}.encode_field(field, in)); };
        if constexpr (std::is_enum_v<T> || expr_codec_detail::IsConstantField<T>::value) {
            uint64_t value = 0;
            if constexpr (std::is_enum_v<T>) value = static_cast<uint64_t>(field);
            const uint64_t key = (static_cast<uint64_t>(index) << 56) | (static_cast<uint64_t>(position) << 48) | value;
            auto [it, fresh] = m_fields.try_emplace(key, 0);
            if (fresh) it->second = written();
            return it->second;
        } else {
            return written();
        }
    }
}

template <typename X>
bool StoredExprEncoder<X>::shared_leaf(const TVExpr<X>& e) {
    using E = TVExpr<X>;
    if (const auto* s = e.template get_if<typename E::Scalar>()) return s->value.value != 0.0;
    return e.template get_if<typename E::Var>() != nullptr || e.template get_if<typename E::FVar>() != nullptr ||
           e.template get_if<typename E::Str>() != nullptr || e.template get_if<typename E::Bool>() != nullptr;
}

template <typename X>
size_t StoredExprEncoder<X>::LeafHash::operator()(const TVExpr<X>* e) const {
    using E = TVExpr<X>;
    return std::visit(Overloaded{
                          [](const typename E::Var& v) {
                              return absl::HashOf(uint8_t{0}, v.var.name.id(), v.var.suffix, v.var.nonce.value);
                          },
                          [](const typename E::FVar& v) { return absl::HashOf(uint8_t{1}, v.name.id()); },
                          [](const typename E::Scalar& v) { return absl::HashOf(uint8_t{2}, v.value.value); },
                          [](const typename E::Str& v) { return absl::HashOf(uint8_t{3}, std::string_view(v.value)); },
                          [](const typename E::Bool& v) { return absl::HashOf(uint8_t{4}, v.value); },
                          [](const auto&) { return absl::HashOf(uint8_t{5}); },
                      },
                      e->node());
}

namespace expr_codec_detail {

//! Whether a type term holds no expression: its value is then its encoding
//! alone, with no literal the store could merge (a zero's sign, a NaN).
//! `h`, when given, is fed the type's value, node by node.
template <typename X>
bool type_without_exprs(const TVType<X>& type, FxHasher* h = nullptr) {
    using T = TVType<X>;
    absl::InlinedVector<const T*, 8> stack{&type};
    while (!stack.empty()) {
        const T& t = *stack.back();
        stack.pop_back();
        if (h != nullptr) h->add_u64(t.node.index());
        const bool ok = std::visit(
            Overloaded{
                [](const typename T::RangeNat&) { return false; },
                [](const typename T::ElementOf&) { return false; },
                [&](const typename T::LiteralString& l) {
                    if (h != nullptr) {
                        h->add_u64(l.variants.size());
                        for (const std::string& v : l.variants) h->add_str(v);
                    }
                    return true;
                },
                [&](const typename T::CategoryLabel& c) {
                    if (h != nullptr) h->add_str(c.name);
                    return true;
                },
                [&](const typename T::Other& o) {
                    if (h != nullptr) h->add_str(o.text);
                    return true;
                },
                [&](const typename T::Scalar& n) {
                    if (h != nullptr) {
                        h->add_u64(static_cast<uint64_t>(n.kind));
                        h->add_u64(static_cast<uint64_t>(n.mode));
                    }
                    return true;
                },
                [&](const typename T::ArrayLike& a) {
                    if (h != nullptr) {
                        h->add_u64(a.jagged ? 1 : 0);
                        h->add_u64(a.shape.size());
                        for (const ArrayDim<X>& d : a.shape) h->add_u64(d.dim.index());
                    }
                    stack.push_back(a.element.get());
                    for (const ArrayDim<X>& d : a.shape) {
                        if (const auto* f = std::get_if<typename ArrayDim<X>::Fixed>(&d.dim)) stack.push_back(f->type.get());
                        if (const auto* m = std::get_if<typename ArrayDim<X>::AtMost>(&d.dim)) stack.push_back(m->type.get());
                    }
                    return true;
                },
                [&](const typename T::TotalDict& d) {
                    stack.push_back(d.element.get());
                    stack.push_back(d.keys.get());
                    return true;
                },
                [&](const typename T::PartialDict& d) {
                    stack.push_back(d.element.get());
                    stack.push_back(d.keys.get());
                    return true;
                },
                [&](const typename T::Tuple& u) {
                    if (h != nullptr) h->add_u64(u.components.size());
                    for (const TVTypeBox<X>& c : u.components) stack.push_back(c.get());
                    return true;
                },
                [&](const typename T::Stream& s) {
                    stack.push_back(s.element.get());
                    return true;
                },
                [&](const typename T::Arrow& a) {
                    stack.push_back(a.domain.get());
                    stack.push_back(a.codomain.get());
                    return true;
                },
                [&](const typename T::Comparison& c) {
                    stack.push_back(c.lhs.get());
                    stack.push_back(c.rhs.get());
                    return true;
                },
                [](const auto&) { return true; },
            },
            t.node);
        if (!ok) return false;
    }
    return true;
}

}  // namespace expr_codec_detail

template <typename X>
zarnic::TermId StoredExprEncoder<X>::encode_type(const TVType<X>& type) {
    FxHasher h;
    if (!expr_codec_detail::type_without_exprs(type, &h)) {
        return m_batch.expr(expr_codec_detail::ExprCodec<X>{}.encode_type(type));
    }
    constexpr uint32_t kEnd = UINT32_MAX;
    const auto head = m_type_heads.try_emplace(h.finish(), kEnd).first;
    for (uint32_t i = head->second; i != kEnd; i = m_types[i].next) {
        if (m_types[i].type == type) return m_types[i].term;
    }
    const zarnic::TermId id = m_batch.expr(expr_codec_detail::ExprCodec<X>{}.encode_type(type));
    m_types.push_back(KeptType{type, id, head->second});
    head->second = static_cast<uint32_t>(m_types.size() - 1);
    return id;
}

#define TOVELIN_EXPR_CODEC_INSTANTIATE(X)                                                         \
    template struct TermCodec<TVExpr<X>>;                                                         \
    template struct TermCodec<Condition<X>>;                                                      \
    template struct TermCodec<TVExprPair<X>>;                                                     \
    template struct TermCodec<TVType<X>>;                                                         \
    template struct TermCodec<ArrayDim<X>>;                                                       \
    template struct TermCodec<OptionalTVType<X>>;                                                 \
    template struct TermCodec<std::vector<ArrayDim<X>>>;                                          \
    template struct TermCodec<std::vector<TVTypeBox<X>>>;                                         \
    template zarnic::Expr TermCodec<std::vector<TVExprBox<X>>>::to_expr(const std::vector<TVExprBox<X>>&); \
    template struct TermCodec<std::vector<Condition<X>>>;                                         \
    template zarnic::Expr array_dims_to_expr<X>(ExprOr<std::vector<ArrayDim<X>>>);                \
    template zarnic::Expr to_rule_expr<X>(const TVExpr<X>&, const RuleVarSet&);                   \
    template zarnic::Expr to_rule_expr<X>(const Condition<X>&, const RuleVarSet&);                \
    template zarnic::Expr to_rule_expr<X>(const TVExprPair<X>&, const RuleVarSet&);               \
    template zarnic::Expr to_rule_expr<X>(const TVType<X>&, const RuleVarSet&);                   \
    template std::optional<zarnic::Expr> to_rule_expr<X>(const ArrayDim<X>&, const RuleVarSet&);

}  // namespace tovelin::engine
