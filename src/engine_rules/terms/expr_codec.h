// engine_rules/terms/expr_codec.h - expression, condition, pair and type terms
// to engine expressions and back.
//
// One codec per term type, written once over the extension X and instantiated
// for PlainExt and ConstraintDetection (engine_rules/terms/expr_codec.cpp) and
// for the LaTeX extension (latex/term_codec.cpp). Heads and arities are those
// of the vocabulary catalogue, so the encoders write exactly the constructors
// that the engines declare.
//
// Expressions are walked with explicit stacks in both directions, so a chain of
// 10^5 sums encodes and decodes like a short one. A term that the store shares
// between several parents is decoded once per decoding, and the parents share
// the decoded box. Types nest through their own fields; those walks recurse and
// move to a fresh stack segment when the current one runs low.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/flat_hash.h"
#include "engine_rules/terms/term_codec.h"
#include "zarnic/core/term_actions.h"
#include "engine_rules/terms/tv_expr.h"

namespace tovelin::engine {

//! Expressions share the list sort of encoded expressions, "Exprs".
template <typename X>
struct ListSort<TVExpr<X>> : ListSort<zarnic::Expr> {};
template <typename X>
struct ListSort<Condition<X>> {
    static constexpr std::string_view name = "Conditions";
    static constexpr ListRepresentation representation = ConsNames{"NilConditions", "ConsConditions"};
};
template <typename X>
struct ListSort<TVExprPair<X>> {
    static constexpr std::string_view name = "ExprPairs";
    static constexpr ListRepresentation representation = std::nullopt;
};
template <typename X>
struct ListSort<TVType<X>> {
    static constexpr std::string_view name = "Types";
    static constexpr ListRepresentation representation = std::nullopt;
};
template <typename X>
struct ListSort<ArrayDim<X>> {
    static constexpr std::string_view name = "ArrayDims";
    static constexpr ListRepresentation representation = std::nullopt;
};

//! (MkNonce n).
template <>
struct TermCodec<Nonce> {
    static zarnic::Expr to_expr(const Nonce& value);
    //! Only (MkNonce <int literal>): `UnexpectedTerm` "Nonce" for another
    //! term, `ArityMismatch` "Nonce" for another number of children.
    static Result<Nonce, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
};

//! (MkVar name suffix (MkNonce n)).
template <>
struct TermCodec<Var> {
    static zarnic::Expr to_expr(const Var& value);
    //! `UnexpectedTerm` "Var" for another term, `ArityMismatch` "Var" for
    //! MkVar with another number of children; a child's error as it stands.
    static Result<Var, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
};

// The decoders check the head (`UnexpectedTerm` naming the type: "TVExpr",
// "Condition", "TVExprPair", "TVType", "ArrayDim"), then the number of children
// (`ArityMismatch` naming the constructor, the bare variant name for a type,
// "TVExprPair" for a pair), then decode the children first to last; the first
// child's error comes back unchanged.

template <typename X>
struct TermCodec<TVExpr<X>> {
    static zarnic::Expr to_expr(const TVExpr<X>& value);
    static Result<TVExpr<X>, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
    //! The same decoding, into a box of its own.
    static Result<TVExprBox<X>, ZarnicConversionError> boxed_from_term(const zarnic::TermDag& dag,
                                                                       zarnic::TermId term);
};

template <typename X>
struct TermCodec<TVExprBox<X>> {
    static zarnic::Expr to_expr(const TVExprBox<X>& value) { return TermCodec<TVExpr<X>>::to_expr(*value); }
    static Result<TVExprBox<X>, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term) {
        return TermCodec<TVExpr<X>>::boxed_from_term(dag, term);
    }
};

template <typename X>
struct TermCodec<Condition<X>> {
    static zarnic::Expr to_expr(const Condition<X>& value);
    static Result<Condition<X>, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
};

template <typename X>
struct TermCodec<TVExprPair<X>> {
    static zarnic::Expr to_expr(const TVExprPair<X>& value);
    static Result<TVExprPair<X>, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
};

template <typename X>
struct TermCodec<TVType<X>> {
    static zarnic::Expr to_expr(const TVType<X>& value);
    static Result<TVType<X>, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
};

template <typename X>
struct TermCodec<ArrayDim<X>> {
    static zarnic::Expr to_expr(const ArrayDim<X>& value);
    static Result<ArrayDim<X>, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
};

//! (OptionalType_none) or (OptionalType_some t). The decoder reports every
//! other term, those two heads with other children included, as
//! `UnexpectedTerm` "Option<TVType>".
template <typename X>
struct TermCodec<OptionalTVType<X>> {
    static zarnic::Expr to_expr(const OptionalTVType<X>& value);
    static Result<OptionalTVType<X>, ZarnicConversionError> from_term(const zarnic::TermDag& dag,
                                                                      zarnic::TermId term);
};

//! Numbers boxes for an encoder that keeps their terms by number (in an array
//! read in about the order the boxes were numbered) instead of by address: a
//! loader whose boxes some table has already found by address (a type table)
//! lends it that table, so that a node is looked up in one map, not two.
template <typename X>
class BoxNumbering {
public:
    //! The number of the box at `node`, if it has one. Numbers are small and
    //! dense from 0, and name one box each for as long as the numbering
    //! lives, the numbering holding its boxes.
    virtual std::optional<uint32_t> number(const TVExpr<X>* node) const = 0;

protected:
    ~BoxNumbering() = default;
};

//! Encodes expressions into the store of a batch of actions, each distinct
//! node once: a node met again (in the same term or a later one) gives the
//! term it gave the first time, and equal terms from different nodes are one
//! stored term. The terms are those TermCodec<TVExpr<X>>::to_expr writes.
//! The boxes encoded are held until the encoder goes, since their nodes'
//! addresses name what they gave.
template <typename X>
class StoredExprEncoder {
public:
    explicit StoredExprEncoder(zarnic::core::TermActions& batch) : m_batch(batch) {}
    //! Keeps the terms of the boxes `numbering` numbers by their numbers,
    //! those of other boxes by address; given before anything is encoded,
    //! and outliving the encoder.
    StoredExprEncoder(zarnic::core::TermActions& batch, const BoxNumbering<X>* numbering)
        : m_batch(batch), m_numbering(numbering) {}
    zarnic::TermId encode(const TVExprBox<X>& box);
    //! encode() of the box that the encoder's numbering numbers `number`.
    zarnic::TermId encode_numbered(const TVExprBox<X>& box, uint32_t number) {
        if (number < m_numbered.size() && m_numbered[number] != kNotDone) return m_numbered[number];
        return encode(box);
    }
    //! A type term. A type without expressions inside (a scalar, an array of
    //! scalars with fixed sizes, a tuple of those) is written once and its term
    //! given again where an equal type comes back.
    zarnic::TermId encode_type(const TVType<X>& type);
    //! Room for `boxes` distinct boxes encoded in all beside those numbered,
    //! and for the numbers below `numbered`.
    void reserve(size_t boxes, size_t numbered = 0) {
        m_done.reserve(boxes);
        if (m_numbering != nullptr) m_numbered.reserve(numbered);
    }

private:
    static constexpr zarnic::TermId kNotDone = UINT32_MAX;  //!< no term issues it
    //! Where the term of the node at `node` is kept: a place among the
    //! numbered ones (kNotDone: none yet) when the numbering numbers it, else
    //! null, its term then kept in m_done.
    struct Place {
        const TVExpr<X>* node;
        std::optional<uint32_t> number;
    };
    Place place(const TVExpr<X>* node) const {
        return Place{node, m_numbering != nullptr ? m_numbering->number(node) : std::nullopt};
    }
    std::optional<zarnic::TermId> done(const Place& p) const {
        if (p.number) {
            if (*p.number < m_numbered.size() && m_numbered[*p.number] != kNotDone) return m_numbered[*p.number];
            return std::nullopt;
        }
        auto it = m_done.find(p.node);
        if (it == m_done.end()) return std::nullopt;
        return it->second;
    }
    void mark_done(const Place& p, zarnic::TermId id) {
        if (p.number) {
            if (*p.number >= m_numbered.size()) {
                // Up to the room made, else as far as the vector's own growth goes.
                m_numbered.resize(std::max<size_t>(size_t(*p.number) + 1, m_numbered.capacity()), kNotDone);
            }
            m_numbered[*p.number] = id;
        } else {
            m_done.emplace(p.node, id);
        }
    }

    //! Leaves told apart by value (variables, names, strings, booleans and
    //! numbers but zeros, whose signs compare equal): a leaf equal to one
    //! met before, in another node, is not written again.
    struct LeafHash {
        size_t operator()(const TVExpr<X>* e) const;
    };
    struct LeafEq {
        bool operator()(const TVExpr<X>* a, const TVExpr<X>* b) const { return *a == *b; }
    };
    static bool shared_leaf(const TVExpr<X>& e);
    //! Whether a node of this kind is written straight into the store: all
    //! but those holding conditions or pairs.
    template <typename Record>
    static constexpr bool stored_directly();
    //! A node's term from its children's terms (m_children, in field order).
    template <typename Record>
    zarnic::TermId store_record(size_t index, const Record& r);
    template <typename T>
    zarnic::TermId store_field(size_t index, size_t position, const T& field, size_t& next);

    zarnic::core::TermActions& m_batch;
    const BoxNumbering<X>* m_numbering = nullptr;
    //! The terms of the numbered boxes, by number.
    std::vector<zarnic::TermId> m_numbered;
    //! The terms of the other boxes, by address.
    FlatHashMap<const TVExpr<X>*, zarnic::TermId> m_done;
    FlatHashMap<const TVExpr<X>*, zarnic::TermId, LeafHash, LeafEq> m_leaves;
    //! The terms of operator and payload fields, by node kind, field and value.
    FlatHashMap<uint64_t, zarnic::TermId> m_fields;
    //! The terms of the types without expressions written so far.
    //! Chained by the hash of the type's value.
    struct KeptType {
        TVType<X> type;
        zarnic::TermId term;
        uint32_t next;
    };
    std::vector<KeptType> m_types;
    FlatHashMap<uint64_t, uint32_t> m_type_heads;
    //! The interned head of each node kind, once written; then those of the list cells.
    std::vector<std::optional<zarnic::TermDag::Head>> m_heads;
    std::optional<zarnic::TermId> m_empty_list;  //!< the nil term, once stored
    std::optional<zarnic::TermDag::Head> m_cons;
    std::optional<zarnic::TermDag::Head> m_float_head;  //!< the head of a number's payload
    std::vector<TVExprBox<X>> m_held;
    std::vector<zarnic::TermId> m_children;
    //! The walk's nodes, each with its place and whether its children are pushed.
    std::vector<std::pair<Place, bool>> m_stack;
};

namespace expr_codec_detail {
template <typename X>
class ExprDecoder;
}  // namespace expr_codec_detail

//! Decodes the expressions of one term store, each distinct term once: a term
//! met again (in the same expression or a later one) gives the box it gave
//! the first time. The boxes and the errors are those of
//! TermCodec<TVExpr<X>>::boxed_from_term, which decodes through one of these.
template <typename X>
class StoredExprDecoder {
public:
    explicit StoredExprDecoder(const zarnic::TermDag& dag);
    StoredExprDecoder(const StoredExprDecoder&) = delete;
    StoredExprDecoder& operator=(const StoredExprDecoder&) = delete;
    ~StoredExprDecoder();

    const zarnic::TermDag& dag() const { return m_dag; }
    Result<TVExprBox<X>, ZarnicConversionError> decode(zarnic::TermId term);
    //! A list of expressions, read as TermCodec<std::vector<TVExprBox<X>>> reads it.
    Result<std::vector<TVExprBox<X>>, ZarnicConversionError> decode_list(zarnic::TermId list);

private:
    const zarnic::TermDag& m_dag;
    std::unique_ptr<expr_codec_detail::ExprDecoder<X>> m_decoder;
    std::vector<TVExprBox<X>> m_list;  //!< the elements of the list being decoded
};

//! An argument of a pattern that stands for a field of type T: an expression
//! used as it stands (a pattern variable, a sub-pattern), or a value of T that
//! is still to be encoded, by T's codec or, for a vector, by the list encoding
//! of its element type.
template <typename T>
class ExprOr {
public:
    ExprOr(zarnic::Expr expr) : m_operand(std::in_place_index<0>, std::move(expr)) {}
    ExprOr(T value) : m_operand(std::in_place_index<1>, std::move(value)) {}

    //! The expression, when the operand is one.
    const zarnic::Expr* expr() const { return std::get_if<0>(&m_operand); }
    //! The value, when the operand is one.
    const T* value() const { return std::get_if<1>(&m_operand); }

    //! The expression as it stands, or the value's encoding.
    zarnic::Expr into_expr() && {
        if (auto* e = std::get_if<0>(&m_operand)) return std::move(*e);
        if constexpr (std::is_same_v<T, std::vector<zarnic::Expr>>) {
            return slice_to_expr(ListSort<zarnic::Expr>::name, ListSort<zarnic::Expr>::representation,
                                 std::move(std::get<1>(m_operand)));
        } else {
            return TermCodec<T>::to_expr(std::get<1>(m_operand));
        }
    }

private:
    std::variant<zarnic::Expr, T> m_operand;
};

//! The expression as it stands, or the dimensions as an "ArrayDims" list.
template <typename X>
zarnic::Expr array_dims_to_expr(ExprOr<std::vector<ArrayDim<X>>> dims);

#define TOVELIN_EXPR_CODEC_EXTERN(X)                                                       \
    extern template struct TermCodec<TVExpr<X>>;                                           \
    extern template struct TermCodec<Condition<X>>;                                        \
    extern template struct TermCodec<TVExprPair<X>>;                                       \
    extern template struct TermCodec<TVType<X>>;                                           \
    extern template struct TermCodec<ArrayDim<X>>;                                         \
    extern template struct TermCodec<OptionalTVType<X>>;                                   \
    extern template struct TermCodec<std::vector<ArrayDim<X>>>;                            \
    extern template struct TermCodec<std::vector<TVTypeBox<X>>>;                           \
    extern template zarnic::Expr TermCodec<std::vector<TVExprBox<X>>>::to_expr(            \
        const std::vector<TVExprBox<X>>&);                                                 \
    extern template struct TermCodec<std::vector<Condition<X>>>;                           \
    extern template zarnic::Expr array_dims_to_expr<X>(ExprOr<std::vector<ArrayDim<X>>>);
TOVELIN_EXPR_CODEC_EXTERN(PlainExt)
extern template class StoredExprEncoder<ConstraintDetection>;
extern template class StoredExprDecoder<ConstraintDetection>;
TOVELIN_EXPR_CODEC_EXTERN(ConstraintDetection)

}  // namespace tovelin::engine
