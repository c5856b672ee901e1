// engine_rules/terms/term_codec.h - engine-facing values to rule-language
// expressions and back.
//
// Every value that goes into an e-graph is written as a rule-language
// expression (`to_expr`), and every extracted term is read back into a value
// (`from_term`). Each type provides the pair as a specialisation of
// `TermCodec<T>`; this header declares the codecs of the leaf types (literals,
// enumerations, payloads without fields) and of lists.
//
// Encoders cannot fail. Decoders return the value or one ZarnicConversionError:
// `UnexpectedTerm` for a term of the wrong kind or head (`actual` is the term's
// text, `term_text`), `ArityMismatch` for a known head with the wrong number of
// children; an error of a child decoder comes back unchanged.
//
// Lists are held in the engine in one of two forms, fixed per element type by
// `ListSort<T>`: the cons form, (ConsXs a (ConsXs b (NilXs))), or the vector
// form, (MkXs (vec-of a b)) and (MkXs (vec-empty)). The template bodies of the
// list codecs live in term_codec_impl.h, which only the files that instantiate
// them include; the instances for the leaf element types are compiled once.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/finite_float.h"
#include "common/result.h"
#include "common/symbol.h"
#include "ast/zarnic_conversion_error.h"
#include "zarnic/frontend/expr.h"

namespace tovelin::zarnic {
class TermDag;
using TermId = uint32_t;
}  // namespace tovelin::zarnic

namespace tovelin::ast {
enum class OverloadedFoldOp : uint8_t;  // ast/operators.h
enum class ScalarKind : uint8_t;        // ast/scalar.h
enum class Stage : uint8_t;             // ast/scalar.h
enum class SetKind : uint8_t;           // ast/latex_node.h
enum class SubscriptStyle : uint8_t;    // ast/latex_node.h
struct NoExt;                           // ast/annotations.h
}  // namespace tovelin::ast

namespace tovelin::engine {

enum class MathPrimOp : uint8_t;  // engine_rules/terms/math_ops.h
enum class MathBinOp : uint8_t;   // engine_rules/terms/math_ops.h
struct VarCantHappen;             // engine_rules/terms/tv_expr.h

//! The codec of one engine-facing type. Each specialisation has
//!   static zarnic::Expr to_expr(const T& value);
//!   static Result<T, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
template <typename T>
struct TermCodec;

//! The expression of a value.
template <typename T>
zarnic::Expr to_expr(const T& value) {
    return TermCodec<T>::to_expr(value);
}

//! The value of an extracted term.
template <typename T>
Result<T, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term) {
    return TermCodec<T>::from_term(dag, term);
}

//! The text of a term as errors show it: the term rebuilt as a rule-language
//! expression and printed, (f a b), (f), a variable's name, a literal as written.
std::string term_text(const zarnic::TermDag& dag, zarnic::TermId term);

//! `UnexpectedTerm` with `expected` and the text of `term`.
ZarnicConversionError unexpected_term(std::string_view expected, const zarnic::TermDag& dag, zarnic::TermId term);

// ---------------------------------------------------------------------------
// Leaf codecs.

#define TOVELIN_TERM_CODEC(Type)                                                                   \
    template <>                                                                                    \
    struct TermCodec<Type> {                                                                       \
        static zarnic::Expr to_expr(const Type& value);                                            \
        static Result<Type, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term); \
    }

//! An integer literal.
TOVELIN_TERM_CODEC(int64_t);
//! An unsigned size: an integer literal with the same 64-bit pattern.
TOVELIN_TERM_CODEC(uint64_t);
//! A boolean literal.
TOVELIN_TERM_CODEC(bool);
//! A string literal.
TOVELIN_TERM_CODEC(std::string);
//! A string literal of the symbol's text; decoding interns the text.
TOVELIN_TERM_CODEC(Symbol);
//! (Sum), (Prod), (Min), (Max).
TOVELIN_TERM_CODEC(ast::OverloadedFoldOp);
//! (Binary), (Natural), (Integer), (Float).
TOVELIN_TERM_CODEC(ast::ScalarKind);
//! (Static), (Dynamic).
TOVELIN_TERM_CODEC(ast::Stage);
//! (MkNoExt).
TOVELIN_TERM_CODEC(ast::NoExt);
//! (f64_with_fin_f64_ops <float literal>); a bare float literal is read too.
TOVELIN_TERM_CODEC(F64WithFinF64Ops);
//! "P" followed by the operation's name: (PLenAt).
TOVELIN_TERM_CODEC(MathPrimOp);
//! "B" followed by the operation's name: (BPow).
TOVELIN_TERM_CODEC(MathBinOp);
//! (SGeneral), (SNatural).
TOVELIN_TERM_CODEC(ast::SetKind);
//! (Sub), (Sup), (Bracket), (Parens).
TOVELIN_TERM_CODEC(ast::SubscriptStyle);
//! A type without values: decoding always fails, and encoding is never reached.
TOVELIN_TERM_CODEC(VarCantHappen);

#undef TOVELIN_TERM_CODEC

// ---------------------------------------------------------------------------
// Lists.

//! The two constructors of a list sort in the cons form.
struct ConsNames {
    std::string_view nil;   //!< "NilExprs"
    std::string_view cons;  //!< "ConsExprs"
};

//! How a list sort is held: the cons form with its two constructors, or (no
//! names) the vector form, "Mk" followed by the list sort's name around an
//! engine vector.
using ListRepresentation = std::optional<ConsNames>;

//! The list constants of an element type: its list sort's name and form, the
//! names that the vocabulary declares for it (`CatalogueList`,
//! vocabulary/catalogue.h). Each specialisation has
//!   static constexpr std::string_view name;              // "Strs"
//!   static constexpr ListRepresentation representation;  // std::nullopt: the vector form
template <typename T>
struct ListSort;

template <>
struct ListSort<std::string> {
    static constexpr std::string_view name = "Strs";
    static constexpr ListRepresentation representation = std::nullopt;
};

template <>
struct ListSort<ast::SubscriptStyle> {
    static constexpr std::string_view name = "SubscriptStyles";
    static constexpr ListRepresentation representation = std::nullopt;
};

//! Expressions that are already encoded form lists of expressions.
template <>
struct ListSort<zarnic::Expr> {
    static constexpr std::string_view name = "Exprs";
    static constexpr ListRepresentation representation = ConsNames{"NilExprs", "ConsExprs"};
};

//! Boxed elements share the list sort of their values.
template <typename T>
struct ListSort<ast::Rc<T>> : ListSort<T> {};

// Encoding. The items are encoded in their order in the vector form and from
// the last to the first in the cons form; the first item ends up outermost. The
// list sort's name only serves to form the vector form's wrapper.

//! Borrowed values, each encoded by its codec; an expression item is copied.
template <typename T>
zarnic::Expr slice_to_expr(std::string_view list_sort, ListRepresentation representation, std::span<const T> items);

//! Borrowed values, each encoded by `encode(const T&) -> zarnic::Expr`.
template <typename T, typename Encode>
zarnic::Expr slice_to_expr(std::string_view list_sort, ListRepresentation representation, std::span<const T> items,
                           Encode&& encode);

//! Owned expressions, taken over as they are.
zarnic::Expr slice_to_expr(std::string_view list_sort, ListRepresentation representation,
                           std::vector<zarnic::Expr>&& items);

//! Owned values, each encoded by `encode(T&&) -> zarnic::Expr` as it is taken
//! (a symbol becoming a pattern variable, for example).
template <typename T, typename Encode>
zarnic::Expr slice_to_expr(std::string_view list_sort, ListRepresentation representation, std::vector<T>&& items,
                           Encode&& encode);

//! The list of `items` in their element type's own list sort.
template <typename T>
zarnic::Expr list_to_expr(std::span<const T> items) {
    return slice_to_expr<T>(ListSort<T>::name, ListSort<T>::representation, items);
}

// Decoding.

//! The elements of a list in the cons form, decoded front to back, each
//! before the rest of the chain is examined. `UnexpectedTerm` names the
//! element type's list sort; `ArityMismatch` names the Nil (0) or Cons (2)
//! constructor. No recursion per element: chains of any length are read.
template <typename T>
Result<std::deque<T>, ZarnicConversionError> list_from_term(std::string_view nil, std::string_view cons,
                                                            const zarnic::TermDag& dag, zarnic::TermId term);

//! As `list_from_term`, with the elements in a vector.
template <typename T>
Result<std::vector<T>, ZarnicConversionError> list_vec_from_term(std::string_view nil, std::string_view cons,
                                                                 const zarnic::TermDag& dag, zarnic::TermId term);

//! The elements of a list in the vector form, (MkXs (vec-of ...)) or
//! (MkXs (vec-empty)), with Xs the element type's list sort. Any other shape
//! gives `UnexpectedTerm` with `expected` "Vec" and the whole term's text.
template <typename T>
Result<std::vector<T>, ZarnicConversionError> vec_of_from_term(const zarnic::TermDag& dag, zarnic::TermId term);

//! Decodes the terms of `ids` in order with `decode(dag, id)`; the first error
//! ends the walk and comes back unchanged.
template <typename T, typename Decode>
Result<std::vector<T>, ZarnicConversionError> collect_from_terms(const zarnic::TermDag& dag,
                                                                 std::span<const zarnic::TermId> ids, Decode&& decode);

//! The elements of a list term's arguments, each read by its type's codec.
template <typename T>
Result<std::vector<T>, ZarnicConversionError> decode_list_elements(const zarnic::TermDag& dag,
                                                                   std::span<const zarnic::TermId> ids);

//! A list of values in its element type's list sort, as a vector.
template <typename T>
struct TermCodec<std::vector<T>> {
    static zarnic::Expr to_expr(const std::vector<T>& items);
    static Result<std::vector<T>, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
};

// Boxes.

//! A field held in a box: decoded by `decode(dag, term)`, then boxed. An error
//! comes back unchanged and no box is made.
template <typename T, typename Decode>
Result<ast::Rc<T>, ZarnicConversionError> decode_boxed(const zarnic::TermDag& dag, zarnic::TermId term,
                                                       Decode&& decode) {
    Result<T, ZarnicConversionError> value = decode(dag, term);
    if (!value.ok()) return Err(std::move(value).error());
    return ast::Rc<T>(std::move(value).value());
}

//! A field held in a box, decoded by its type's codec.
template <typename T>
Result<ast::Rc<T>, ZarnicConversionError> decode_boxed(const zarnic::TermDag& dag, zarnic::TermId term) {
    return decode_boxed<T>(dag, term, TermCodec<T>::from_term);
}

//! A boxed value is written as the value itself.
template <typename T>
struct TermCodec<ast::Rc<T>> {
    static zarnic::Expr to_expr(const ast::Rc<T>& value) { return TermCodec<T>::to_expr(*value); }
    static Result<ast::Rc<T>, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term) {
        return decode_boxed<T>(dag, term);
    }
};

// The instances of the leaf element types, compiled once in term_codec.cpp.
extern template zarnic::Expr slice_to_expr<std::string>(std::string_view, ListRepresentation,
                                                        std::span<const std::string>);
extern template zarnic::Expr slice_to_expr<ast::SubscriptStyle>(std::string_view, ListRepresentation,
                                                                std::span<const ast::SubscriptStyle>);
extern template zarnic::Expr slice_to_expr<zarnic::Expr>(std::string_view, ListRepresentation,
                                                         std::span<const zarnic::Expr>);
extern template Result<std::vector<std::string>, ZarnicConversionError> vec_of_from_term<std::string>(
    const zarnic::TermDag&, zarnic::TermId);
extern template Result<std::vector<ast::SubscriptStyle>, ZarnicConversionError>
vec_of_from_term<ast::SubscriptStyle>(const zarnic::TermDag&, zarnic::TermId);
extern template Result<std::vector<std::string>, ZarnicConversionError> decode_list_elements<std::string>(
    const zarnic::TermDag&, std::span<const zarnic::TermId>);
extern template Result<std::vector<ast::SubscriptStyle>, ZarnicConversionError>
decode_list_elements<ast::SubscriptStyle>(const zarnic::TermDag&, std::span<const zarnic::TermId>);
extern template struct TermCodec<std::vector<std::string>>;
extern template struct TermCodec<std::vector<ast::SubscriptStyle>>;

}  // namespace tovelin::engine
